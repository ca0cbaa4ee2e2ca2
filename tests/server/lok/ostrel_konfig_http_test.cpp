// The Ostrel station's settings as the program wires them, over real HTTP on 127.0.0.1 with
// the fake station on loopback: reading them, an apply that writes nothing when the station
// already has them, twice when the standard protocol changes, and the function resend after a
// write; an incomplete body never reaches the station. A connect resends the functions that are
// on to the station itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "fakes/fake_ostrel.h"
#include "project/fixtures.h"
#include "server/lok/eine_zentrale.h"
#include "server/lok/lok.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

constexpr std::string_view kStand =
    R"({"interfaceId":"ost","cde":2,"defaultProtocol":1,"dcc":true,"motorola":true,"mfx":true,)"
    R"("shortCircuitOff":false,"boosterStartStop":false,"accOffset":false})";

// An answer's text without the newline every answer ends with.
std::string text(const Antwort& a) {
  return !a.body.empty() && a.body.back() == '\n' ? a.body.substr(0, a.body.size() - 1) : a.body;
}

std::string mit(std::string_view body, std::string_view von, std::string_view nach) {
  std::string s(body);
  s.replace(s.find(von), von.size(), nach);
  return s;
}

class OstrelKonfigHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    prozessLog = [this](std::string_view z) {
      std::lock_guard l(mu_);
      zeilen_.emplace_back(z);
    };
    projekt = [](project::File& f) {
      project::testing::lokL3UndZugT(f, "ost");
      f.Locos[0].Functions = {project::LocoFunction{.F = 0, .Name = "", .Mode = "", .Icon = ""},
                              project::LocoFunction{.F = 1, .Name = "", .Mode = "", .Icon = ""}};
      f.Trains[0].Placement = project::TrainPlacement{.BlockID = "b1"};
    };
    fake.einstellungenSetzen({0, 0, 2, 0, 1, 0x07});
    starten(ostrelItf(fake.port()));
  }
  void online() {
    ASSERT_EQ(EineZentraleHttp::senden("POST", "/api/hardware/online", "{}").status, 200);
    ASSERT_TRUE(bisWahr([&] { return fake.abonnenten() == 1; }));
  }
  Antwort anwenden(std::string_view body) {
    return EineZentraleHttp::senden("POST", "/api/ostrel/apply", body);
  }
  size_t geschrieben() {
    size_t n = 0;
    for (const fakes::DravoEmpfang& e : fake.anfragen(0x99)) n += fakes::nutzlast(e).size() == 6;
    return n;
  }
  size_t mitText(std::string_view teil) {
    std::lock_guard l(mu_);
    size_t n = 0;
    for (const std::string& z : zeilen_) n += z.find(teil) != std::string::npos;
    return n;
  }
  // Waits until `n` resends after a write are done.
  bool nachgezogen(size_t n) {
    return bisWahr([&] { return mitText("„Ostrel“: Funktionen nachgezogen —") >= n; });
  }
  std::string option(std::string_view key) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(server->mu);
    const json::Value* v = server->project.Interfaces[0].Options.find(key);
    return v ? json::marshal(*v).value_or("") : "";
  }

  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};

 private:
  std::mutex mu_;
  std::vector<std::string> zeilen_;
};

TEST_F(OstrelKonfigHttp, TheSettingsReadAsTheirKeysInAlphabeticalOrder) {
  online();
  Antwort a = EineZentraleHttp::senden("GET", "/api/ostrel/config?id=ost");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(text(a),
            R"({"accOffset":false,"boosterStartStop":false,"cde":2,"dcc":true,)"
            R"("defaultProtocol":1,"mfx":true,"motorola":true,"ok":true,"shortCircuitOff":false})");
  Antwort fremd = EineZentraleHttp::senden("GET", "/api/ostrel/config?id=andere");
  EXPECT_EQ(fremd.status, 400);
  EXPECT_EQ(text(fremd), "kein Dravo-Ostrel als Fahrinterface gefunden");
  fake.skript(0x99, {.payload = {0, 0, 2, 0, 1}});
  Antwort kurz = EineZentraleHttp::senden("GET", "/api/ostrel/config?id=ost");
  EXPECT_EQ(kurz.status, 504);
  EXPECT_EQ(text(kurz), "Ostrel-Config: Antwort zu kurz (5 Byte)");
}

TEST_F(OstrelKonfigHttp, AnApplyWritesOnlyWhatTheStationDoesNotAlreadyHaveAndRun) {
  online();
  // All equal and running: nothing written, the locomotive stack stays, no resend.
  Antwort gleich = anwenden(kStand);
  ASSERT_EQ(gleich.status, 200) << gleich.body;
  EXPECT_EQ(text(gleich), R"({"ok":true,"unchanged":true})");
  EXPECT_EQ(mitText("Ostrel-Konfig unverändert (CDE 2, Standardprotokoll 1) — nichts "
                    "geschrieben, der Lok-Stapel des Ostrels bleibt."),
            1u);
  EXPECT_EQ(geschrieben(), 0u);
  EXPECT_EQ(fake.anfragen(0xCE).size(), 1u);

  // A new standard protocol: written twice, so that the station runs it at once.
  Antwort neu = anwenden(mit(kStand, R"("defaultProtocol":1)", R"("defaultProtocol":2)"));
  ASSERT_EQ(neu.status, 200) << neu.body;
  EXPECT_EQ(text(neu), R"({"ok":true})");
  EXPECT_EQ(geschrieben(), 2u);
  EXPECT_EQ(fake.laufendesProtokoll(), 2);
  EXPECT_EQ(option("defaultProtocol"), R"("motorola")");
  EXPECT_EQ(option("cde"), "2");
  EXPECT_EQ(mitText("Ostrel-Konfig: Standardprotokoll 1 → 2 — zweites Schreiben"), 1u);
  ASSERT_TRUE(nachgezogen(1));
  EXPECT_EQ(mitText("Ostrel-Konfig gesetzt (CDE 2, Standardprotokoll 2)."), 1u);

  // Stored as wanted but running another: one write.
  const std::string zwei = mit(kStand, R"("defaultProtocol":1)", R"("defaultProtocol":2)");
  fake.skript(0xCE, {.payload = {0x00}});
  ASSERT_EQ(anwenden(zwei).status, 200);
  EXPECT_EQ(geschrieben(), 3u);
  EXPECT_EQ(mitText("Ostrel-Konfig: Ostrel meldet laufendes Standardprotokoll 0 (gespeichert 2) "
                    "— wird neu geschrieben."),
            1u);
  ASSERT_TRUE(nachgezogen(2));

  // A value the station does not know: nothing written, but the resend still runs.
  Antwort falsch = anwenden(mit(kStand, R"("cde":2)", R"("cde":4)"));
  EXPECT_EQ(falsch.status, 504);
  EXPECT_EQ(text(falsch), "ungültiger Ostrel-Konfigwert (CDE 4, Protokoll 1)");
  EXPECT_EQ(geschrieben(), 3u);
  EXPECT_EQ(mitText("Ostrel-Konfig (0x99) fehlgeschlagen: ungültiger Ostrel-Konfigwert"), 1u);
  ASSERT_TRUE(nachgezogen(3));

  // The pre-read fails: both writes follow.
  fake.skript(0x99, {.payload = {0, 0, 2, 0, 2}});
  ASSERT_EQ(anwenden(zwei).status, 200);
  EXPECT_EQ(geschrieben(), 5u);
  EXPECT_EQ(mitText("Ostrel-Konfig: Vorab-Lesen an Ostrel fehlgeschlagen (Ostrel-Config: Antwort "
                    "zu kurz (5 Byte)) — wird ohne Vergleich geschrieben."),
            1u);
  EXPECT_EQ(mitText("Ostrel-Konfig: Standardprotokoll vorher unbekannt — zweites Schreiben"), 1u);
}

TEST_F(OstrelKonfigHttp, AnIncompleteOrWrongApplyNeverReachesTheStation) {
  struct Fall {
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {R"({"interfaceId":"ost"})", 400, "Ostrel-Konfig unvollständig: cde fehlt"},
      {mit(kStand, R"(,"accOffset":false)", ""), 400,
       "Ostrel-Konfig unvollständig: accOffset fehlt"},
      {mit(kStand, R"("mfx":true)", R"("mfx":null)"), 400,
       "Ostrel-Konfig unvollständig: mfx fehlt"},
      {"[1]", 400, "Ostrel-Konfig muss ein JSON-Objekt sein"},
      {mit(kStand, R"("interfaceId":"ost")", R"("interfaceId":"andere")"), 400,
       "kein Dravo-Ostrel als Fahrinterface gefunden"},
  };
  // The hardware offline: refused before the body is read.
  Antwort aus = anwenden(kStand);
  EXPECT_EQ(aus.status, 503);
  EXPECT_EQ(text(aus), "Hardware ist offline. Bitte ein Interface online schalten.");
  online();
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.body);
    Antwort a = anwenden(f.body);
    EXPECT_EQ(a.status, f.status);
    EXPECT_EQ(text(a), f.text);
  }
  // Keys are matched as the decoder matches them.
  Antwort gross = anwenden(mit(kStand, R"("cde":2)", R"("CDE":2)"));
  EXPECT_EQ(gross.status, 200) << gross.body;
  Antwort typ = anwenden(mit(kStand, R"("cde":2)", R"("cde":"2")"));
  EXPECT_EQ(typ.status, 400);
  EXPECT_EQ(EineZentraleHttp::senden("GET", "/api/ostrel/apply").status, 405);
  EXPECT_EQ(geschrieben(), 0u);
  EXPECT_EQ(fake.anfragen(0x99).size(), 1u);
}

TEST_F(OstrelKonfigHttp, AConnectResendsTheFunctionsThatAreOnToTheStation) {
  server->lok().rememberLocoFns(3, {0, 1});
  online();
  ASSERT_TRUE(bisWahr([&] { return fake.anfragen(0xC2).size() >= 2; }));
  std::vector<fakes::DravoEmpfang> c2 = fake.anfragen(0xC2);
  ASSERT_EQ(c2.size(), 2u);
  const std::vector<fakes::DravoEmpfang> abo = fake.anfragen(0x9A);
  ASSERT_FALSE(abo.empty());
  EXPECT_GE(c2[0].at.sub(abo[0].at), 750ms);
  EXPECT_GE(c2[1].at.sub(c2[0].at), 40ms);
  EXPECT_EQ(fakes::nutzlast(c2[0])[1], 3);
  ASSERT_TRUE(bisWahr([&] {
    return mitText("„Ostrel“: Funktionen beim Verbinden nachgezogen — 1 Lok(s), 2 Befehl(e).") == 1;
  }));
  EXPECT_THAT(fake.lokStapel(), ::testing::Contains(3));
}

}  // namespace
}  // namespace talvor::server
