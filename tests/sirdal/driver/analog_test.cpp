/*
 * Checks how the analog records become words, bits and JSON: a refusal builds its message from
 * reason, locks and detail, and unknown words get a fallback instead of failing. The last test
 * carries the view number through a request context.
 */
#include "sirdal/driver/analog.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace talvor::sirdal::driver {
namespace {

TEST(AnalogVocabulary, RefusalMessages) {
  struct Fall {
    AnalogAbsage absage;
    std::string text;
  };
  // Locks keep their given order and are joined by "; ", and an unknown one is quoted by its name.
  // An unknown reason appears in brackets, even when it is empty, and the detail goes last.
  const Fall faelle[] = {
      {{.Grund = "gesperrt", .Sperren = {"stop", "update"}},
       "Analog gesperrt — Gleisspannung ist aus (STOP).; Ein Firmware-Update läuft."},
      {{.Grund = "gesperrt", .Sperren = {"x", "stop"}},
       "Analog gesperrt — Sperre „x“.; Gleisspannung ist aus (STOP)."},
      {{.Grund = ""}, "Analog-Befehl nicht ausgeführt ()."},
      {{.Grund = "neu_erfunden"}, "Analog-Befehl nicht ausgeführt (neu_erfunden)."},
      {{.Grund = "cv", .Detail = "(CV 29)"},
       "Eine Analoglok hat keinen Decoder — CV, POM, RailCom und mfx gibt es dort nicht. (CV 29)"},
      {{.Grund = "booster", .Sperren = {"booster"}, .Detail = "B2"},
       "Die Booster dieses Ostrels sind für Analog nicht freigegeben — Die Ausgangskette "
       "(Booster) ist für Analog nicht freigegeben. B2"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(f.absage.Error().message(), f.text) << f.absage.Grund;
  }
}

TEST(AnalogVocabulary, ReleaseSentencesAndLockBits) {
  EXPECT_EQ(AnalogFreigabeErgebnis{.Grund = "gespeichert_an"}.Satz(),
            "Analog ist am Ostrel jetzt erlaubt und gespeichert.");
  EXPECT_EQ(AnalogFreigabeErgebnis{.Grund = ""}.Satz(),
            "Der Ostrel hat das Schalten der Analog-Freigabe abgelehnt.");
  EXPECT_EQ(SperreBit("ausgang"), 2048);
  EXPECT_EQ(SperreBit("nicht_bereit"), 16);
  // An unknown lock has bit 0, so adding it to a mask changes nothing.
  EXPECT_EQ(SperreBit("x"), 0);
}

TEST(AnalogVocabulary, StateJSONLeavesTheInterruptionOut) {
  AnalogStand s{.Freigabe = "an", .Unterbrechung = 7, .UnterbrechungGrund = "Halt"};
  base::Result<std::string> j = json::marshal(s);
  ASSERT_TRUE(j);
  // The first letter is left out so that the search finds the key in either case. A list that was
  // not set is written as null, not as [].
  EXPECT_EQ(j->find("nterbrechung"), std::string::npos) << *j;
  EXPECT_EQ(*j,
            R"({"faehigkeiten":0,"fahrweg":false,"gueltig":false,"frisch":false,"freigabe":"an",)"
            R"("fahrstufe":0,"fahrer":"","sperren":null,"halt":{},"verbunden":false,)"
            R"("booster":{"gelesen":false,"frei":false,"liste":null}})");
}

TEST(AnalogVocabulary, ViewOfARequest) {
  base::Context ohne;
  // A context without a view gives no value, which stays distinct from view number 0.
  EXPECT_FALSE(AnalogSicht(ohne));
  base::Context mit = MitAnalogSicht(ohne, 42);
  ASSERT_TRUE(AnalogSicht(mit));
  EXPECT_EQ(*AnalogSicht(mit), 42u);
}

}  // namespace
}  // namespace talvor::sirdal::driver
