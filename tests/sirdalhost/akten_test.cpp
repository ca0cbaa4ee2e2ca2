// End to end with the connection records: the built program with a project whose one command
// station is the fake Ostrel program on loopback. Going online and offline ends the station's
// streams ("Vom Sirdal beendet."); the records lie in the diagnostics folder's
// "verbindungsakten.json" after a quit and after a SIGKILL, and a restart lists them again,
// numbering on from the highest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/json.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"
#include "sirdalhost/programm.h"
#include "sirdalhost/zentrale_anlage.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The numbers of the records the program lists, and their texts.
std::vector<std::pair<int64_t, std::string>> akten(const std::string& basis) {
  std::vector<std::pair<int64_t, std::string>> out;
  base::Result<LokaleAntwort> a = abrufen(basis + "/api/diagnostics/verbindungen");
  if (!a || a->status != 200) return out;
  json::Value v;
  if (!json::unmarshal(a->koerper, v)) return out;
  const json::Value* l = v.find("akten");
  if (!l || !l->isArray()) return out;
  for (const json::Value& x : l->asArray())
    out.emplace_back(static_cast<int64_t>(x.find("nummer")->asNumber()), x.find("text")->asString());
  return out;
}

int64_t hoechste(const std::vector<std::pair<int64_t, std::string>>& l) {
  int64_t n = 0;
  for (const auto& [nr, _] : l) n = std::max(n, nr);
  return n;
}

// The numbers in the file.
std::set<int64_t> imFile(const fs::path& datei) {
  std::set<int64_t> out;
  json::Value v;
  if (!json::unmarshal(lies(datei), v)) return out;
  const json::Value* l = v.find("akten");
  if (!l || !l->isArray()) return out;
  for (const json::Value& x : l->asArray()) out.insert(static_cast<int64_t>(x.find("nummer")->asNumber()));
  return out;
}

TEST(Verbindungsakten, KeptOnDiskOverAQuitAndASigkill) {
  TempKonfig temp("sirdal-akten");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();
  const std::string host = eigeneAdresse(97);
  const std::string stationsPort = freierPort();
  Programm station(konfig, {"--host", host, "--port", stationsPort}, {}, FAKE_OSTREL_STATION,
                   "station.txt");
  ASSERT_TRUE(bis([&] { return station.ausgabe().starts_with("ostrel " + host + ":"); }, 10s))
      << station.ausgabe();
  project::File f = zentralenAnlage("Akten", "o", "Ostrel", sirdal::driver::kProduktOstrel, host,
                                    {"drive", "switch"});
  f.Interfaces[0].Port = std::stoi(stationsPort);
  f.Interfaces[0].Transport = "udp";
  project::Normalize(f, "1.0.2");
  const std::string ordner = (konfig / "Akten").string();
  ASSERT_TRUE(project::SaveFolder(ordner, f));
  const fs::path log = alsArbeitsbereich(konfig, ordner);
  const fs::path datei = konfig / "Documents" / "Dravo-TALVOR" / "Diagnose" / "verbindungsakten.json";
  const std::vector<std::string> env = {"TALVOR_TEST_ADAPTER=127.62.0.1/24"};

  // Online until the station's stream is up.
  const auto online = [&](const std::string& basis) {
    const size_t aktiv = zaehle(lies(log), "Lok-Event-Stream o aktiv");
    base::Result<LokaleAntwort> a = senden(basis + "/api/hardware/online", "");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 200) << a->koerper;
    ASSERT_TRUE(bis([&] { return zaehle(lies(log), "Lok-Event-Stream o aktiv") > aktiv; }, 20s))
        << lies(log);
  };
  // Online and offline again: records of ends the program made itself.
  const auto einmalVerbinden = [&](const std::string& basis) {
    online(basis);
    if (::testing::Test::HasFatalFailure()) return;
    base::Result<LokaleAntwort> a = senden(basis + "/api/hardware/offline", "");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 200) << a->koerper;
  };

  std::vector<std::pair<int64_t, std::string>> erste;
  {
    const std::string port = freierPort();
    const std::string basis = "http://127.0.0.1:" + port;
    Programm p(konfig, {"--port", port}, env);
    ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
    EXPECT_TRUE(akten(basis).empty());
    einmalVerbinden(basis);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(bis([&] { return !akten(basis).empty(); }, 10s)) << lies(log);
    erste = akten(basis);
    for (const auto& [nr, text] : erste) EXPECT_EQ(text, "Vom Sirdal beendet.") << nr;
    // A quit writes them.
    p.signal(SIGTERM);
    ASSERT_EQ(p.warten(60s), 0);
  }
  ASSERT_TRUE(fs::exists(datei)) << "kein " << datei;
  EXPECT_THAT(lies(datei), HasSubstr(R"({"format":"dravo-talvor-verbindungsakten/1","gespeichert":")"));
  std::set<int64_t> nummern;
  for (const auto& [nr, _] : erste) nummern.insert(nr);
  EXPECT_EQ(imFile(datei), nummern);

  // After a restart the card lists them; the next ones number on, and a SIGKILL some time
  // after them keeps them too.
  int64_t bisher = hoechste(erste);
  {
    const std::string port = freierPort();
    const std::string basis = "http://127.0.0.1:" + port;
    Programm p(konfig, {"--port", port}, env);
    ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
    EXPECT_EQ(akten(basis), erste);
    einmalVerbinden(basis);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(bis([&] { return hoechste(akten(basis)) > bisher; }, 10s)) << lies(log);
    for (const auto& [nr, _] : akten(basis)) nummern.insert(nr);
    // The records of an end the program made itself are saved shortly after (700 ms).
    ASSERT_TRUE(bis([&] { return imFile(datei) == nummern; }, 10s)) << lies(datei);
    p.signal(SIGKILL);
    p.warten(30s);
  }
  EXPECT_EQ(imFile(datei), nummern);
  bisher = *nummern.rbegin();
  {
    // Quitting while the station is online: the ends of the quit itself are written too,
    // numbered on from the highest in the file.
    const std::string port = freierPort();
    const std::string basis = "http://127.0.0.1:" + port;
    Programm p(konfig, {"--port", port}, env);
    ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
    std::set<int64_t> jetzt;
    for (const auto& [nr, _] : akten(basis)) jetzt.insert(nr);
    EXPECT_EQ(jetzt, nummern);
    online(basis);
    if (HasFatalFailure()) return;
    p.signal(SIGTERM);
    EXPECT_EQ(p.warten(60s), 0);
  }
  const std::set<int64_t> zuletzt = imFile(datei);
  ASSERT_GT(zuletzt.size(), nummern.size()) << lies(datei);
  EXPECT_TRUE(std::includes(zuletzt.begin(), zuletzt.end(), nummern.begin(), nummern.end()));
  EXPECT_EQ(*zuletzt.upper_bound(bisher), bisher + 1);
  station.signal(SIGTERM);
  EXPECT_EQ(station.warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
