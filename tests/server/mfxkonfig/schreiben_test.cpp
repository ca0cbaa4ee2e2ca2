// The pure parts of the mfx writes: the setup record, the refusals of a write start and their
// user messages, the request's fields and the decoder's ramp times.
#include "server/mfxkonfig/schreiben.h"

#include <gtest/gtest.h>

#include "sirdal/driver/errors.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

TEST(MfxSetup, RecordParsesAndAppliesOnlyItsValidValues) {
  // The bytes are version, result, the UID with its high byte first, the mask, the five values and
  // the two-byte tacho: 0x01 0x2C gives 300. Mask 0x05 has bits 0 and 2 set, so Acc 10 and Vmin 3
  // count, while Dec 20, Vmax 200 and volume 180 are in the record but not valid.
  base::Result<mfxSetup> s = parseMfxSetup(
      {0x01, 0x00, 0x12, 0x34, 0x56, 0x78, 0x05, 0x0A, 0x14, 0x03, 0xC8, 0xB4, 0x01, 0x2C});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Result, 0);
  EXPECT_EQ(s->UID, 0x12345678u);
  EXPECT_EQ(s->ValidMask, 5);
  EXPECT_EQ(s->Tacho, 300);
  // mfxDec is preset to 99 to show that applyTo leaves an option alone when its mask bit is clear;
  // the record's own 20 must not replace it.
  json::Value o = json::Value::Object{{"mfxDec", 99}};
  s->applyTo(o);
  EXPECT_EQ(*json::marshal(o), R"({"mfxAcc":10,"mfxDec":99,"mfxVmin":3})");
  EXPECT_EQ(s->kurzfassung(), "Anfahren 10, Bremsen —, Mindest 3, Hoechst —, Lautstaerke —");

  mfxSetup nurAcc;
  nurAcc.ValidMask = 1;
  nurAcc.Acc = 12;
  EXPECT_EQ(nurAcc.kurzfassung(), "Anfahren 12, Bremsen —, Mindest —, Hoechst —, Lautstaerke —");

  // Thirteen bytes of 1 carry a valid version byte, so the refusal can come from the length alone.
  // The all-zero record below has the right length and fails on version 2.
  std::vector<uint8_t> kurz(13, 1);
  EXPECT_EQ(parseMfxSetup(kurz).error().message(), "0x34: erwarte 14 Byte, bekam 13");
  std::vector<uint8_t> v2(14, 0);
  v2[0] = 2;
  EXPECT_EQ(parseMfxSetup(v2).error().message(), "0x34: unbekannte Body-Version 0x02");
  EXPECT_EQ(mfxSetupAnfrage(0x12345678), (std::vector<uint8_t>{1, 0x12, 0x34, 0x56, 0x78}));
}

TEST(MfxSchreibFelder, KindsAreCaseBlindAndOthersRefused) {
  // The spellings differ in case on purpose. The kinds become 1 for name, 2 for setup and 3 for
  // function.
  std::vector<mfxSchreibFeld> f{{.kind = "SETUP", .validMask = 1, .acc = 4},
                                {.kind = "Name", .name = "BR 86"},
                                {.kind = "function", .function = 3, .momentary = true}};
  base::Result<std::vector<drv::MfxLogicalField>> l = mfxFelderAus(f);
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)[0].Kind, 2);
  EXPECT_EQ((*l)[1].Kind, 1);
  EXPECT_EQ((*l)[1].Name, "BR 86");
  EXPECT_EQ((*l)[2].Kind, 3);
  EXPECT_TRUE((*l)[2].Momentary);
  EXPECT_FALSE(mfxNurEinrichten(*l));
  // A list counts as setup only when it holds nothing but kind 2; the mixed list above does not
  // qualify.
  EXPECT_TRUE(mfxNurEinrichten({(*l)[0]}));
  f.push_back({.kind = "cv"});
  EXPECT_EQ(mfxFelderAus(f).error().message(),
            R"(unbekannte Schreib-Art "cv" (name|setup|function))");
}

// Builds a refused write start. Its Text is what message() shows when no hint is added, and it
// stands in brackets at the end of the longer hints.
drv::MfxWriteStartRejected abgelehnt(int64_t result, int64_t fehler, int64_t flags = 0,
                                     bool erstes = true) {
  return {.Result = result, .FwError = fehler, .Flags = flags, .Text = "Start abgelehnt",
          .ErstesFeld = erstes};
}

TEST(MfxAblehnung, OnlyThreeRefusalsOfTheFirstFieldAllowAPreRead) {
  struct Fall {
    drv::MfxWriteStartRejected r;
    std::optional<std::string> grund;
  };
  // Result and error byte choose the reason together, and for 3/2 the flags decide as well: flag 2
  // allows the pre-read, flag 1 does not. The same 4/2 that allows it on the first field is
  // refused on a later one.
  const std::vector<Fall> faelle{
      {abgelehnt(4, 2), "Schreibgrundlage abgelaufen oder andere SID (STALE_JOB)"},
      {abgelehnt(3, 2, 2), "Operationsbudget des Katalogs erschöpft"},
      {abgelehnt(3, 2, 1), std::nullopt},
      {abgelehnt(3, 1), "keine Schreibgrundlage vom Lesen (NOT_READY, SnapshotUnavailable)"},
      {abgelehnt(4, 2, 0, false), std::nullopt},
      {abgelehnt(9, 0), std::nullopt},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(mfxVorlesenErlaubt(f.r.Error()), f.grund) << f.r.Result << "/" << f.r.FwError;
  EXPECT_FALSE(mfxVorlesenErlaubt(base::Error("anderer Fehler")));
}

TEST(MfxAblehnung, UserMessagesKeepTheDriversRefusalAsCause) {
  drv::MfxWriteStartRejected b = abgelehnt(9, 6);
  // The wait is shown in whole seconds, so 20400 ms reads as 20 s in the text.
  b.Gewartet = 20400ms;
  base::Error e = mfxAblehnungHinweis(b.Error(), false);
  EXPECT_EQ(e.message(),
            "Der Prograv ist weiterhin belegt (Sende-Queue oder Reservierung belegt, 20 s "
            "gewartet) — kein Vorlesen, kein Stromzyklus; bitte etwas später erneut speichern. "
            "(Start abgelehnt)");
  ASSERT_TRUE(e.as<drv::MfxWriteStartRejected>());
  EXPECT_EQ(e.as<drv::MfxWriteStartRejected>()->Result, 9);

  // The second argument says that a pre-read has already happened. The hint then rules out a
  // second attempt instead of saying that no pre-read is made.
  EXPECT_EQ(mfxAblehnungHinweis(abgelehnt(3, 1).Error(), true).message(),
            "Der Prograv ist nicht bereit: auch nach dem Vorlesen liegt keine Schreibgrundlage vor; "
            "läuft am Programmer ein anderer Auftrag, kurz warten — nach dem Vorlesen kein zweiter "
            "Versuch, kein Stromzyklus. (Start abgelehnt)");
  drv::MfxWriteStartRejected w = abgelehnt(3, 5);
  w.Gewartet = 6s;
  EXPECT_EQ(mfxAblehnungHinweis(w.Error(), false).message(),
            "Der Prograv ist nicht bereit: Auftrag läuft noch (Fehlerbyte 0x05) (auch nach 6 s "
            "Warten); läuft dort noch ein Auftrag, kurz warten — kein Vorlesen, kein Stromzyklus. "
            "(Start abgelehnt)");
  EXPECT_TRUE(mfxAblehnungHinweis(abgelehnt(1, 1).Error(), false)
                  .message()
                  .starts_with("Unerwartete Ablehnung des Programmers (NO_JOB) — kein Vorlesen"));
  // Results outside the table, and other errors, stay as they are.
  EXPECT_EQ(mfxAblehnungHinweis(abgelehnt(4, 2).Error(), false).message(), "Start abgelehnt");
  EXPECT_EQ(mfxAblehnungHinweis(base::Error("weg"), false).message(), "weg");
}

TEST(MfxRampen, DecoderTimesAreWholeSecondsOfNumbers) {
  struct Fall {
    const char* optionen;
    mfxRampen r;
  };
  // Both ramps must be present as numbers, otherwise the default result with vorhanden false comes
  // back. Fractions are cut, 7.9 to 7, and negative times are raised to 0.
  const std::vector<Fall> faelle{
      {R"({"mfxAcc":12,"mfxDec":30})", {true, 12, 30}},
      {R"({"mfxAcc":7.9,"mfxDec":-3})", {true, 7, 0}},
      {R"({"mfxAcc":"12","mfxDec":30})", {}},
      {R"({"mfxAcc":12})", {}},
      {"null", {}},
  };
  for (const Fall& f : faelle) {
    json::Value o;
    ASSERT_TRUE(json::unmarshal(f.optionen, o));
    const mfxRampen r = mfxRampenAusOptions(o);
    EXPECT_EQ(r.vorhanden, f.r.vorhanden) << f.optionen;
    EXPECT_EQ(r.accelS, f.r.accelS) << f.optionen;
    EXPECT_EQ(r.decelS, f.r.decelS) << f.optionen;
  }
}

}  // namespace
}  // namespace talvor::server
