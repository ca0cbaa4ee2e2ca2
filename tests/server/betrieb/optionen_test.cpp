// The operating options over real HTTP: defaults, stores, refusals, their place in the state
// and in the snapshot worker, and the start-up switch-on against the fake Z21 station.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/ordner.h"
#include "server/betrieb/optionen.h"
#include "server/projekt/lauf.h"
#include "server/projekt/workspace.h"
#include "server/staende/arbeiter.h"
#include "server/treiber/hardware_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Gives the tests raw access to the stored options section, past the HTTP routes. They can plant
// texts that a POST would refuse and see exactly what a POST has written.
class Optionen : public HardwareHttp {
 protected:
  // Returns the section's text as stored, or an empty string when the project has no such section.
  // The project is shared with the request handlers, hence the lock.
  std::string sektion() {
    base::MutexLock lock(server_->mu);
    auto it = server_->project.Sections.find(std::string(kBetriebSektion));
    return it == server_->project.Sections.end() ? "" : it->second.text();
  }
  // Replaces the whole section without checking it. The lock ends with the method, so the next
  // request can read the new text.
  void sektionSetzen(std::string json) {
    base::MutexLock lock(server_->mu);
    server_->project.Sections[std::string(kBetriebSektion)] = json::Raw(std::move(json));
  }
};

TEST_F(Optionen, WithoutTheSectionEveryRouteShowsItsDefault) {
  // The bodies are listed without the line end that the answers carry; the comparison below adds
  // it.
  const std::vector<std::pair<std::string, std::string>> erwartet{
      {"/api/betrieb/kurzschluss", R"({"mode":"betroffene"})"},
      {"/api/betrieb/reroute", R"({"fullRebook":false,"mode":"off"})"},
      {"/api/betrieb/regler-stop", R"({"modus":"nothalt"})"},
      {"/api/betrieb/halt-standard", R"({"modus":"soft"})"},
      {"/api/betrieb/reissleine-weiche", R"({"stop":true})"},
      {"/api/betrieb/lights", R"({"on":false})"},
      {"/api/betrieb/hardware-start", R"({"on":false})"},
      {"/api/betrieb/rc-eich", R"({"learn":false})"},
      {"/api/betrieb/staende", R"({"auto":true})"},
  };
  for (const auto& [pfad, body] : erwartet) {
    Antwort a = senden("GET", pfad);
    EXPECT_EQ(a.status, 200) << pfad;
    EXPECT_EQ(a.body, body + "\n") << pfad;
    // The path exists but takes no PUT, so the answer is 405.
    EXPECT_EQ(senden("PUT", pfad).status, 405) << pfad;
  }
  // A value written by hand outside the set reads as the default.
  sektionSetzen(R"({"lightsOnConnect":false,"reglerStop":"Fahrstufe0","haltStandard":"Fast"})");
  // "Fahrstufe0" and "Fast" differ from accepted values only in their capitals. The comparison is
  // case-sensitive, so both fall back to the default.
  EXPECT_EQ(senden("GET", "/api/betrieb/regler-stop").body, "{\"modus\":\"nothalt\"}\n");
  EXPECT_EQ(senden("GET", "/api/betrieb/halt-standard").body, "{\"modus\":\"soft\"}\n");
  // So does a section that does not decode.
  sektionSetzen(R"({"rcEichLearn":"ja"})");
  // A string where a bool is expected makes decoding fail, and the route still answers normally
  // instead of reporting an error.
  EXPECT_EQ(senden("GET", "/api/betrieb/rc-eich").body, "{\"learn\":false}\n");
}

// The rows run in order on one server and build on each other: the same text twice, then a changed
// one, an undecodable one, another value and finally none. A record left over from an earlier row
// would show up in the next.
TEST_F(Optionen, TheDecodedRecordFollowsEveryTextOfTheSection) {
  struct Fall {
    const char* text;  // null: the section removed
    bool simExakt;
    const char* kurzschluss;
  };
  // In the fifth row "melden" would be valid on its own, but the wrong type of simExakt spoils the
  // whole record, so both fields come back as defaults.
  const Fall faelle[] = {
      {nullptr, false, ""},
      {R"({"simExakt":true})", true, ""},
      {R"({"simExakt":true})", true, ""},
      {R"({"simExakt":true,"kurzschlussVerhalten":"melden"})", true, "melden"},
      {R"({"simExakt":"ja","kurzschlussVerhalten":"melden"})", false, ""},
      {R"({"kurzschlussVerhalten":"alle"})", false, "alle"},
      {nullptr, false, ""},
  };
  for (const Fall& f : faelle) {
    // Held over both the change and the read: betriebOptionsLocked is called with the lock taken,
    // and nothing can alter the section in between.
    base::MutexLock lock(server_->mu);
    if (f.text)
      server_->project.Sections[std::string(kBetriebSektion)] = json::Raw(f.text);
    else
      server_->project.Sections.erase(std::string(kBetriebSektion));
    const betriebOptions o = betriebOptionsLocked(*server_);
    // A null text can't be streamed into the failure message, so it gets a printable name.
    const char* was = f.text ? f.text : "none";
    EXPECT_EQ(o.SimExakt, f.simExakt) << was;
    EXPECT_EQ(o.KurzschlussVerhalten, f.kurzschluss) << was;
  }
}

TEST_F(Optionen, PostsStoreOneOptionAndRefuseWhatTheyCannotRead) {
  Antwort a = senden("POST", "/api/betrieb/kurzschluss", R"({"mode": "alle"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"mode\":\"alle\",\"ok\":true}\n");
  // The first POST creates the section. lightsOnConnect is written even when false, while the
  // other options at their defaults are left out.
  EXPECT_EQ(sektion(), R"({"lightsOnConnect":false,"kurzschlussVerhalten":"alle"})");
  EXPECT_EQ(senden("GET", "/api/betrieb/kurzschluss").body, "{\"mode\":\"alle\"}\n");
  EXPECT_TRUE(geloggt("Betriebs-Option: Verhalten bei Kurzschluss = alle."));

  // Only fullRebook is posted; the answer and the log still show the mode, here at its default.
  Antwort rebook = senden("POST", "/api/betrieb/reroute", R"({"fullRebook": true})");
  EXPECT_EQ(rebook.body, "{\"fullRebook\":true,\"mode\":\"off\",\"ok\":true}\n");
  EXPECT_TRUE(
      geloggt("Umweg-Automatik: Modus AUS (nur warten), Komplett-Neubuchung im Stand: true."));

  struct Fall {
    std::string pfad, body, antwort;
  };
  // An unreadable body gets the "erwarte" sentence, and a readable value outside the set gets the
  // list of values. For a missing field the routes differ: kurzschluss answers "{}" with the list,
  // regler-stop with the "erwarte" sentence.
  for (const Fall& f : std::vector<Fall>{
           {"/api/betrieb/reroute", R"({"mode": "SOFORT"})", "mode: off | instant | standing"},
           {"/api/betrieb/reroute", "{}",
            "erwarte {\"mode\": off|instant|standing} und/oder {\"fullRebook\": bool}"},
           {"/api/betrieb/kurzschluss", "{}", "mode: betroffene | alle | melden"},
           {"/api/betrieb/kurzschluss", "[", "erwarte {\"mode\": betroffene|alle|melden}"},
           {"/api/betrieb/kurzschluss", R"({"mode": "Alle"})", "mode: betroffene | alle | melden"},
           {"/api/betrieb/regler-stop", "{}", "erwarte {\"modus\": nothalt|fahrstufe0|boosterAus}"},
           {"/api/betrieb/regler-stop", R"({"modus": "aus"})",
            "modus: nothalt | fahrstufe0 | boosterAus"},
           {"/api/betrieb/halt-standard", R"({"modus": "heim"})",
            "modus: soft | fast | nothalt (Heimfahren kann kein Einmalklick sein — es setzt den "
            "Riegel nicht, der zweite Druck fände dann kein „hält schon\" vor)"},
           {"/api/betrieb/lights", R"({"on": "ja"})", "erwarte {\"on\": true|false}"},
           {"/api/betrieb/staende", "{}", "erwarte {\"auto\": true|false}"},
       }) {
    Antwort r = senden("POST", f.pfad, f.body);
    EXPECT_EQ(r.status, 400) << f.pfad << " " << f.body;
    EXPECT_EQ(r.body, f.antwort + "\n") << f.pfad << " " << f.body;
  }

  EXPECT_EQ(senden("POST", "/api/betrieb/reissleine-weiche", R"({"stop": false})").status, 200);
  EXPECT_EQ(senden("GET", "/api/betrieb/reissleine-weiche").body, "{\"stop\":false}\n");
  // The stored flag is the reverse of the one sent: "stop": false is kept as ReissleineWeicheOff =
  // true.
  EXPECT_TRUE(readBetriebOptions(*server_).ReissleineWeicheOff);

  Antwort aus = senden("POST", "/api/betrieb/staende", R"({"auto": false})");
  EXPECT_EQ(aus.body, "{\"auto\":false,\"ok\":true}\n");
  // The snapshot worker reports the new setting without a restart, again reversed: auto false
  // means off.
  EXPECT_TRUE(server_->staende().staendeAus());
  const json::Value st = senden("GET", "/api/state").json();
  // The pointer leads into st, so st has to stay alive while it is used. It is null when the
  // member is missing, hence the ASSERT before the access.
  const json::Value* auto_ = pfadIn(st, {"staendeAuto"});
  ASSERT_TRUE(auto_);
  EXPECT_FALSE(auto_->asBool());
  EXPECT_EQ(pfadIn(st, {"kurzschlussVerhalten"})->asString(), "alle");
  // Each POST changed its own field and kept the others.
  const betriebOptions o = readBetriebOptions(*server_);
  // These values come from the first two POSTs and have outlived the refused ones as well as the
  // two later stores.
  EXPECT_EQ(o.KurzschlussVerhalten, "alle");
  EXPECT_TRUE(o.RerouteFullRebook);
}

TEST_F(Optionen, HardwareOnStartConnectsTheLastProject) {
  // Port 0 lets the system choose a free port, so the project has to take its address from the
  // running station.
  auto station = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0", {});
  ASSERT_TRUE(station) << station.error().message();
  project::File f = project::Default("1.0.2");
  f.Interfaces = json::List<project::Interface>(
      std::vector{schnittstelleVon("z", 122, (*station)->host())});
  betriebOptions an;
  an.HardwareOnStart = true;
  // The section must be in the project before SaveFolder, because the server gets the option from
  // the saved folder.
  ASSERT_TRUE(f.PutSection(kBetriebSektion, an));
  const std::string pfad = arbeit_ / "Start";
  ASSERT_TRUE(project::SaveFolder(pfad, f));
  ASSERT_TRUE(saveWorkspaceConfig(konfig_ / "workspace.json", arbeit_.pfad(), pfad));

  // Follows the workspace file to the project folder and loads it, which is where the option takes
  // effect.
  server_->projektLauf().LoadProjectWorkspaceSettings();
  bool online = false;
  // The connection may come up after the call has returned. The loop waits up to 500 times 10 ms,
  // about five seconds, and stops as soon as the station is online.
  for (int i = 0; i < 500 && !online; ++i) {
    online = laufzeit("z").Online;
    if (!online) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(online);
  EXPECT_TRUE(geloggt("Option „Geräte beim Start verbinden“ ist an — Anlage wird verbunden."));
  EXPECT_TRUE(hardwareOnline());
}

}  // namespace
}  // namespace talvor::server
