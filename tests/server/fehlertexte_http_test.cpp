// What a user reads when a body is wrong, over real HTTP on 127.0.0.1: a field of the wrong type
// and a broken text sent to one route of every area are answered in German, naming the field,
// what was expected and what came, or the line and column, and never in the decoder's library
// words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/zustand/http_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

class FehlertexteHttp : public StateHttp {
 protected:
  // The routes behind the route dispatcher and the hardware switch read their bodies too.
  void SetUp() override {
    umgebung = [](std::string_view name) { return std::string(name == "DRAVO_DISPATCHER" ? "1" : ""); };
    StateHttp::SetUp();
    base::MutexLock lock(server->mu);
    server->hardwareOnline = true;
  }
  Antwort post(std::string_view pfad, std::string_view body) {
    std::string k = "POST " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dravo-Sirdal-Admin: token\r\n"
                    "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                    std::string(body);
    return zerlegen(anfrage(k));
  }
};

constexpr const char* kBibliothek[] = {"unmarshal", "Go value", "parse error", "syntax error",
                                       "expected", "literal", "float64", "int64", "int32",
                                       "uint", "JSON-Feld", "passt nicht zum Typ"};

void ohneBibliothek(const Antwort& a, std::string_view pfad) {
  for (const char* w : kBibliothek)
    EXPECT_THAT(a.body, ::testing::Not(HasSubstr(w))) << pfad << " → " << a.body;
}

TEST_F(FehlertexteHttp, WrongTypesAndBrokenBodiesAreAnsweredInGermanOnEveryArea) {
  // One route of each area and every route that once threw the decoder's answer away; the body
  // gives the members these routes read the wrong type. Each answers with the decoder's text.
  const std::vector<std::string> routen = {
      "/api/ablauf/taste",        "/api/ostrel/analog/freigabe",
      "/api/buehne/stellen",
      "/api/interfaces/dravobus/tachrin/settings",
      "/api/loco/cv/read",        "/api/loco/einmessen/start",
      "/api/loco/delete",         "/api/device/firmware/start",
      "/api/interfaces/dravobus/firmware/info",
      "/api/licht/schalten",
      "/api/loco/speed",
      "/api/lokwartung/eintragen", "/api/feedback/module/name",
      "/api/loco/mfx/config/read", "/api/modellzeit",
      "/api/project/rename",      "/api/projekt/sicherung/holen",
      "/api/signal/hand",         "/api/sim/aufgleisen",
      "/api/sirdal/sessions/kick", "/api/update/einstellung",
      "/api/turnout/switch",      "/api/zubehoer/decoder/zuordnen",
      "/api/follower/place",      "/api/train/placement",
      "/api/train/auto",          "/api/messfahrt",
      "/api/follower/curve/reset", "/api/follower/curve/step",
      "/api/train/einlernen",     "/api/loco/kennlinie/stufe",
      "/api/loco/kennlinie/loeschen", "/api/loco/haltkorrektur",
      "/api/dispatch/plan",       "/api/update/marke",
      "/api/zubehoer/decoder/ort", "/api/zubehoer/decoder/cv/read",
      "/api/loco/adresse/start",  "/api/loco/aus-railcom",
      "/api/loco/cv/abgleich",
  };
  const std::string falsch =
      R"({"id":1,"itf":1,"interfaceId":1,"locoId":1,"loco":1,"on":"ja","address":"x","addr":"x",)"
      R"("cv":"1","faktor":"2","fassung":1e20,"name":1,"value":"x","speed":"x","state":"x",)"
      R"("block":1,"train":1,"zug":1,"role":1,"rolle":1,"automatisch":"ja","text":1,)"
      R"("station":1,"aktion":1,"gewaehlt":1,"power":"x","stelle":"x","ziel":1,"hand":1,)"
      R"("trainId":1,"baustein":1,"action":1,"step":"x","marke":1,"ort":1,"method":1,"index":"x"})";
  for (const std::string& pfad : routen) {
    Antwort a = post(pfad, falsch);
    ohneBibliothek(a, pfad);
    EXPECT_TRUE(a.status == 400 && a.body.find("Feld „") != std::string::npos)
        << pfad << " → " << a.status << " " << a.body;
    Antwort b = post(pfad, R"({"on":ja)");
    ohneBibliothek(b, pfad);
    EXPECT_TRUE(b.status == 400 && b.body.find("JSON ungültig in Zeile 1, Spalte ") != std::string::npos)
        << pfad << " → " << b.status << " " << b.body;
  }

  struct Fall {
    const char* pfad;
    const char* body;
    const char* text;
  } faelle[] = {
      {"/api/project/rename", R"({"name":true})", "Feld „name“: erwartet einen Text, bekommen: ja (true)"},
      {"/api/loco/mfx/config/read", R"({"locoId":["l1"]})",
       "Feld „locoId“: erwartet einen Text, bekommen: Liste"},
      {"/api/modellzeit", R"({"faktor":"2"})", "Feld „faktor“: erwartet eine Zahl, bekommen: Text „2“"},
      {"/api/follower/place", R"({"trainId":"T","block":5})",
       "Feld „block“: erwartet einen Text, bekommen: Zahl 5"},
      {"/api/update/einstellung", R"({"automatisch":"ja"})",
       "Feld „automatisch“: erwartet ja/nein (true/false), bekommen: Text „ja“"},
      {"/api/projekt/sicherung/holen", R"({"fassung":1e20})",
       "Feld „fassung“: Zahl 1e20 liegt außerhalb des Bereichs"},
  };
  for (const Fall& f : faelle) {
    Antwort a = post(f.pfad, f.body);
    EXPECT_EQ(a.status, 400) << f.pfad << " → " << a.body;
    EXPECT_THAT(a.body, HasSubstr(f.text)) << f.pfad;
  }
}

}  // namespace
}  // namespace talvor::server
