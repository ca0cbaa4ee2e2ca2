// The records' route and the diagnostics package over real HTTP on 127.0.0.1, with frames fed
// through the process's frame tap and the records filed as the streams file them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/net/conn.h"
#include "dravo/frame_tap.h"
#include "server/diagnose/diagnose.h"
#include "server/http_anfrage.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/rollen.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
namespace drv = sirdal::driver;

// Given to the server as its admin key and sent by rufen. The test for secrets searches the
// package for this text, so it must not occur there by chance.
constexpr std::string_view kAdmin = "Adm1nSchluessel-fuer-den-Test";

// Runs a Server whose HOME is a temporary folder and offers two ways in: rufen asks as the
// administrator, fern as a browser on another computer. Interfaces go straight into the project
// and connection records straight into the records store, while the results are read over HTTP.
// Frames are matched to an interface by host, so a test registers the interface and taps the
// frames before it files a record.
class PaketHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda holds its own copy of the path, because the server may ask for HOME after SetUp
    // has returned. Other variables read as empty, so the test does not depend on the real
    // environment.
    const std::string h = heim.pfad();
    server = std::make_unique<Server>(
        "1.0.2", http_.adresse(), kAdmin,
        stilleUmgebung([h](std::string_view n) { return n == "HOME" ? h : std::string(); }));
    http_.starten(server->Routes());
    server->start();
  }
  void TearDown() override {
    http_.beenden();
    server->stop();
  }
  // Sends the admin key, so a 404 or 405 seen through this helper comes from the route and not
  // from the guard.
  Antwort rufen(const std::string& methode, const std::string& ziel) {
    return zerlegen(anfrage(http_.adresse(), adminAnfrage(methode, ziel, "", true, kAdmin)));
  }
  // The project entry and the runtime state are written under one hold of server->mu, so no other
  // holder sees the one without the other. When online is false, no runtime entry is made at all.
  void schnittstelle(const std::string& id, const std::string& host, bool nv = false,
                     bool online = false) {
    project::Interface itf = project::testing::itf(id, "Gerät " + id);
    itf.Host = host;
    itf.IsNV = nv;
    itf.Enabled = true;
    base::MutexLock lock(server->mu);
    server->project.Interfaces.push_back(itf);
    if (online)
      server->treiber().interfaceStatuses[id] =
          InterfaceRuntime{.Status = "online", .Online = true};
  }
  // A request of a browser on another computer, with its session cookie when it has one.
  std::string fern(const std::string& cookie, const std::string& methode, const std::string& pfad,
                   const std::string& body) {
    std::string k =
        methode + " " + pfad + " HTTP/1.1\r\nHost: pc\r\n" + std::string(kFernKopf) + ": 1\r\n";
    // An empty cookie leaves the header out, which is how a test gets a new session from
    // /api/access/me.
    if (!cookie.empty()) k += "Cookie: dravo_sirdal_session=" + cookie + "\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return anfrage(http_.adresse(), k);
  }
  // Needs the raw answer with its header lines. It returns an empty string when no session cookie
  // was set, which callers check before they go on.
  static std::string cookieVon(const std::string& antwort) {
    std::smatch m;
    const std::regex re("Set-Cookie: dravo_sirdal_session=([A-Za-z0-9_-]+);");
    return std::regex_search(antwort, m, re) ? m[1].str() : std::string();
  }
  verbindungsAkten& akten() { return *server->diagnose().akten(); }
  // Files the record of a stream that ended with eof and returns it, so that the caller can use
  // its Nummer.
  VerbindungsAkte abbruch(const std::string& id) {
    return akten().verbindungBeendet(id, "melder", true, false, drv::StreamEnde{.Weg = "eof"});
  }

  // Declared first and so destroyed last: the folder still exists while the server that uses it as
  // HOME is destroyed.
  project::testing::TempOrdner heim;
  EchterHttpServer http_;
  std::unique_ptr<Server> server;
};

TEST_F(PaketHttp, TheRecordsRouteListsWithoutFramesAndGivesOneRecordWhole) {
  // With no records yet, the unfiltered list is null but the list of one interface is an empty
  // array.
  EXPECT_EQ(rufen("GET", "/api/diagnostics/verbindungen").body, "{\"akten\":null}\n");
  EXPECT_EQ(rufen("GET", "/api/diagnostics/verbindungen?interface=z").body, "{\"akten\":[]}\n");

  schnittstelle("z", "10.0.0.5");
  for (int i = 0; i < 3; ++i) dravo::TapFrame("10.0.0.5", 21105, "udp", "rx", "\x01\x02\x03");
  // This record gets number 1 and the next one, for y, number 2: the numbering runs across
  // interfaces.
  const int64_t n = abbruch("z").Nummer;
  (void)akten().verbindungBeendet("y", "lok", false, true, {});

  const Antwort liste = rufen("GET", "/api/diagnostics/verbindungen");
  EXPECT_EQ(liste.status, 200);
  EXPECT_EQ(liste.kopf.at("cache-control"), "no-store");
  EXPECT_THAT(liste.body, HasSubstr("\"rohdatenAnzahl\":3"));
  // The closing quote matters: without it the search would also hit "rohdatenAnzahl", which the
  // list does carry.
  EXPECT_THAT(liste.body, Not(HasSubstr("\"rohdaten\"")));
  // Newest first: record 2 must stand before record 1 in the text.
  EXPECT_LT(liste.body.find("\"nummer\":2"), liste.body.find("\"nummer\":1"));
  // A missing akte, 0 and a value that is not a number all give the list form. The spaces around z
  // are trimmed, and the record of y is filtered out.
  for (const char* akte : {"", "&akte=0", "&akte=x"}) {
    const Antwort a =
        rufen("GET", std::string("/api/diagnostics/verbindungen?interface=%20z%20") + akte);
    // MatchesRegex has to match the whole body, so this also fixes programm as the last key and
    // the record as the last one in the list.
    EXPECT_THAT(a.body,
                MatchesRegex("\\{\"akten\":\\[\\{\"nummer\":1,.*\"rohdatenAnzahl\":3,"
                             "\"programm\":\"[0-9a-f]{16}\"\\}\\]\\}\n"))
        << akte;
  }
  // A valid number changes the form: the key is akte instead of akten, and the frames themselves
  // replace their count.
  const Antwort eine =
      rufen("GET", "/api/diagnostics/verbindungen?interface=z&akte=" + std::to_string(n));
  EXPECT_THAT(eine.body, HasSubstr("{\"akte\":{\"nummer\":1,\"interfaceId\":\"z\""));
  EXPECT_THAT(eine.body, HasSubstr("\"rohdaten\":[{\"seq\":1,"));
  EXPECT_THAT(eine.body, Not(HasSubstr("rohdatenAnzahl")));

  // An unknown number is an error with 404, unlike an interface without records, which gets an
  // empty list.
  const Antwort fehlt = rufen("GET", "/api/diagnostics/verbindungen?interface=z&akte=9");
  EXPECT_EQ(fehlt.status, 404);
  EXPECT_EQ(fehlt.body, "Akte nicht gefunden\n");
  EXPECT_EQ(rufen("POST", "/api/diagnostics/verbindungen").status, 405);
}

TEST_F(PaketHttp, ThePackageIsADownloadWithEverythingForSupport) {
  schnittstelle("z", "10.0.0.5");
  for (int i = 0; i < 250; ++i) dravo::TapFrame("10.0.0.5", 21105, "udp", "rx", "\x01\x02\x03");
  dravo::TapFrame("10.0.0.6", 21105, "udp", "tx", "\x04");
  (void)abbruch("z");
  {
    base::MutexLock lock(server->mu);
    // Starts from an empty list, so the 310 entries run exactly from "Eintrag 0" to "Eintrag 309".
    server->project.Logbuch = json::List<json::Value>::makeEmpty();
    for (int i = 0; i < 310; ++i) {
      json::Value::Object e;
      e["msg"] = json::Value("Eintrag " + std::to_string(i));
      server->project.Logbuch.push_back(json::Value(std::move(e)));
    }
  }
  // Logged last before the request, because the check below looks at the final line of
  // sirdalProtokoll.
  server->logf("Zeile für das Protokoll");

  const Antwort a = rufen("GET", "/api/diagnostics/paket");
  ASSERT_EQ(a.status, 200);
  EXPECT_THAT(
      a.kopf.at("content-disposition"),
      MatchesRegex("attachment; filename=\"Dravo-Talvor-Diagnosepaket-[0-9]{8}-[0-9]{6}\\.json\""));
  EXPECT_EQ(a.kopf.at("cache-control"), "no-store");
  // Keys in byte order.
  size_t vorher = 0;
  // find returns the first hit in the whole body, so a nested key of the same name further up
  // would upset this check. The closing quote and colon keep sirdalStderrDavor from matching
  // sirdalStderrDavorUrsache.
  for (const char* k :
       {"erstellt", "flugschreiber", "format", "geraetestand", "haengerAbzug", "logbuch",
        "programm", "schnittstellen", "sirdalProtokoll", "sirdalStderrDavor",
        "sirdalStderrDavorUrsache", "sirdalStderrEnde", "system", "verbindungsakten"}) {
    const size_t p = a.body.find("\"" + std::string(k) + "\":");
    ASSERT_NE(p, std::string::npos) << k;
    EXPECT_GT(p, vorher) << k;
    vorher = p;
  }
  const json::Value p = a.json();
  EXPECT_EQ(p.find("format")->asString(), "dravo-talvor-diagnosepaket/1");
  // The only interface was added without the online flag, so no device state is collected. The
  // section is then an empty object and not left out.
  EXPECT_EQ(*p.find("geraetestand"), json::Value(json::Value::Object{}));
  // The watch facts without any hang: no dump, no time of the last one.
  const json::Value& haenger = *p.find("haengerAbzug");
  EXPECT_EQ(haenger.find("haengerEpisoden")->asNumber(), 0);
  EXPECT_EQ(haenger.find("totmannAusgeloest")->asNumber(), 0);
  EXPECT_FALSE(haenger.find("datei"));
  EXPECT_FALSE(haenger.find("letzteUm"));
  // With nothing to report these are empty arrays, not null and not missing.
  for (const char* k : {"sirdalStderrEnde", "sirdalStderrDavor", "sirdalStderrDavorUrsache"})
    EXPECT_EQ(*p.find(k), json::Value(json::Value::Array{})) << k;
  const json::Value::Array& buch = p.find("logbuch")->asArray();
  // The package takes the newest 300 of 310 entries, so the first one is number 310 - 300 = 10.
  ASSERT_EQ(buch.size(), 300u);
  EXPECT_EQ(buch.front().find("msg")->asString(), "Eintrag 10");
  EXPECT_EQ(buch.back().find("msg")->asString(), "Eintrag 309");
  // The section groups frames by host and holds 200 of the 250, with seq running from 1 to 200.
  const json::Value::Array& flug = p.find("flugschreiber")->find("10.0.0.5")->asArray();
  ASSERT_EQ(flug.size(), 200u);
  EXPECT_EQ(flug.front().find("seq")->asNumber(), 1);
  EXPECT_EQ(flug.back().find("seq")->asNumber(), 200);
  EXPECT_EQ(p.find("flugschreiber")->find("10.0.0.6")->asArray().size(), 1u);
  const json::Value::Array& akten = p.find("verbindungsakten")->asArray();
  ASSERT_EQ(akten.size(), 1u);
  // The connection record keeps the full 250 and is not cut to the 200 of the recorder section.
  EXPECT_EQ(akten[0].find("rohdaten")->asArray().size(), 250u);
  const json::Value& itf = p.find("schnittstellen")->asArray().at(0);
  EXPECT_EQ(itf.find("id")->asString(), "z");
  EXPECT_EQ(itf.find("transport")->asString(), "udp");
  EXPECT_TRUE(itf.find("laufzeit")->isObject());
  EXPECT_THAT(p.find("sirdalProtokoll")->asArray().back().asString(),
              HasSubstr("Zeile für das Protokoll"));
  const json::Value& sys = *p.find("system");
  // Ties the test to a Linux host.
  EXPECT_EQ(sys.find("os")->asString(), "linux");
  EXPECT_FALSE(sys.find("arch")->asString().empty());
  const json::Value& f = *p.find("programm");
  EXPECT_EQ(f.find("appVersion")->asString(), "1.0.2");
  EXPECT_EQ(f.find("channel")->asString(), "dev");
  EXPECT_EQ(f.find("versionLabel")->asString(), "Live");
  // The address handed to the constructor in SetUp, reported back unchanged.
  EXPECT_EQ(f.find("httpAddr")->asString(), http_.adresse());
  EXPECT_EQ(f.find("hardwareOnline")->asBool(), false);
  EXPECT_EQ(f.find("leader")->asBool(), false);
  EXPECT_EQ(f.find("allHalt")->asString(), "");
  // The same watch facts as in haengerAbzug, again without a dump.
  EXPECT_EQ(f.find("sirdalWacht")->find("haengerEpisoden")->asNumber(), 0);
  EXPECT_FALSE(f.find("sirdalWacht")->find("datei"));
  EXPECT_EQ(*f.find("unbekannteGeraeteEvents"), json::Value(json::Value::Object{}));

  // The diagnostics log route carries the same facts.
  const json::Value log = rufen("GET", "/api/diagnostics/log").json();
  EXPECT_EQ(log.find("facts")->find("talvorVersion")->asString(), "1.0.2");

  EXPECT_EQ(rufen("POST", "/api/diagnostics/paket").status, 405);
  // A request in another second gets another name.
  const std::string erst = a.kopf.at("content-disposition");
  // The file name resolves time to one second, so after a full second it has to differ.
  std::this_thread::sleep_for(1s);
  EXPECT_NE(rufen("GET", "/api/diagnostics/paket").kopf.at("content-disposition"), erst);
}

TEST_F(PaketHttp, AnOnlineDeviceThatStaysSilentIsListedWithItsError) {
  // Accepts connections and never answers.
  base::Result<net::ListenerPtr> stumm = net::listen("127.0.0.1:0");
  ASSERT_TRUE(stumm);
  // Both entries are NV devices, but only the first is online. The listener's real address is used
  // as host because port 0 let the system pick a free one.
  schnittstelle("nv", (*stumm)->addr().toString(), true, true);
  schnittstelle("aus", "127.0.0.1:1", true, false);
  const auto start = std::chrono::steady_clock::now();
  const json::Value p = rufen("GET", "/api/diagnostics/paket").json();
  const auto dauer = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the route really waited for the silent device, the upper one that a
  // dead device cannot hold up the package for long.
  EXPECT_GE(dauer, 2400ms);
  EXPECT_LT(dauer, 5s);
  const json::Value& stand = *p.find("geraetestand");
  // The offline device is left out altogether and does not show up with an error.
  ASSERT_EQ(stand.asObject().size(), 1u);
  const json::Value& nv = *stand.find("nv");
  EXPECT_EQ(nv.find("host")->asString(), (*stumm)->addr().toString());
  // The error stands in place of the values: werte is absent, not empty.
  EXPECT_FALSE(nv.find("fehler")->asString().empty());
  EXPECT_EQ(nv.find("werte"), nullptr);
}

TEST_F(PaketHttp, ThePackageHoldsNoSecrets) {
  browserSessionRegistry& reg = server->zugriff().browserSessions();
  // Makes the registry judge by the header that fern sends; by address alone these requests would
  // come from this computer.
  reg.setLokalTest(lokalOhneFernKopf);
  ASSERT_TRUE(reg.setAccessPassword("Passwort-4711", "edit"));
  auto browser = [&](const std::string& cookie, const std::string& methode, const std::string& pfad,
                     const std::string& body) { return fern(cookie, methode, pfad, body); };
  // Two requests without a cookie open two separate sessions, one to unlock and one to kick.
  const std::string eins = cookieVon(browser("", "GET", "/api/access/me", ""));
  const std::string zwei = cookieVon(browser("", "GET", "/api/access/me", ""));
  // An empty string is contained in every text, so without these checks a missing cookie would
  // make the searches at the end fail for the wrong reason.
  ASSERT_FALSE(eins.empty());
  ASSERT_FALSE(zwei.empty());
  // The unlock carries the password and the kick concerns a live session, so both happen before
  // the package is fetched, giving the log its chance to pick them up.
  EXPECT_THAT(browser(eins, "POST", "/api/access/unlock", R"({"password":"Passwort-4711"})"),
              HasSubstr("200 OK"));
  EXPECT_TRUE(reg.kick(zwei));

  const Antwort a = rufen("GET", "/api/diagnostics/paket");
  ASSERT_EQ(a.status, 200);
  EXPECT_THAT(a.body, Not(HasSubstr(std::string(kAdmin))));
  EXPECT_THAT(a.body, Not(HasSubstr(eins)));
  EXPECT_THAT(a.body, Not(HasSubstr(zwei)));
  EXPECT_THAT(a.body, Not(HasSubstr("Passwort-4711")));
}

// The package holds the whole server log with paths, addresses and session ids: a browser of
// the LAN that may operate or edit gets the guard's refusal, the administrator the package.
TEST_F(PaketHttp, OnlyTheAdministratorGetsThePackage) {
  browserSessionRegistry& reg = server->zugriff().browserSessions();
  reg.setLokalTest(lokalOhneFernKopf);
  auto browser = [&](const std::string& cookie, const std::string& methode, const std::string& pfad,
                     const std::string& body) { return zerlegen(fern(cookie, methode, pfad, body)); };
  // Each round sets the password again with the next role and opens a new session, so no rights
  // carry over from the round before.
  for (const char* rolle : {"operate", "edit"}) {
    SCOPED_TRACE(rolle);
    ASSERT_TRUE(reg.setAccessPassword("Passwort-4711", rolle));
    // Calls fern directly, because cookieVon needs the raw header text and the lambda above
    // returns a parsed answer.
    const std::string cookie = cookieVon(fern("", "GET", "/api/access/me", ""));
    ASSERT_FALSE(cookie.empty());
    ASSERT_EQ(browser(cookie, "POST", "/api/access/unlock", R"({"password":"Passwort-4711"})").status,
              200);
    // The session may do what its role gives (the logbook), but not take the package.
    EXPECT_EQ(browser(cookie, "GET", "/api/logbuch", "").status, 200);
    // Besides the status, the body must not contain any of the package, here checked by one of its
    // keys.
    const Antwort a = browser(cookie, "GET", "/api/diagnostics/paket", "");
    EXPECT_EQ(a.status, 403) << a.body;
    EXPECT_THAT(a.body, Not(HasSubstr("sirdalProtokoll")));
  }
  // The same route answers the administrator, so the refusals above come from the role and not
  // from a broken route.
  EXPECT_EQ(rufen("GET", "/api/diagnostics/paket").status, 200);

  // Asks the guard directly with the capabilities derived from a role, which also covers observe,
  // a role the HTTP rounds leave out.
  const auto sitzung = [](std::string_view rolle) {
    BrowserSession s;
    s.role = rolle;
    s.capabilities = capabilitiesFor(rolle, false, kHostOnly);
    return s;
  };
  for (const char* rolle : {"observe", "operate", "edit"})
    EXPECT_FALSE(sessionAllowedForRequest("/api/diagnostics/paket", "GET", sitzung(rolle))) << rolle;
  EXPECT_TRUE(sessionAllowedForRequest("/api/diagnostics/paket", "GET", sitzung("admin")));
}

// dev and live share the label "Live" and beta has its own. kunde, release, customer and an empty
// channel show no label, and an unknown channel such as x is shown as it is.
TEST(DiagnoseFakten, TheVersionLabelFollowsTheChannel) {
  for (auto [kanal, label] :
       {std::pair{"dev", "Live"}, std::pair{"live", "Live"}, std::pair{"beta", "Beta"},
        std::pair{"kunde", ""}, std::pair{"release", ""}, std::pair{"customer", ""},
        std::pair{"", ""}, std::pair{"x", "x"}}) {
    // Built anew for each channel, because the environment is moved into the server. The server is
    // not started; the facts are read from it directly.
    ServerUmgebung u = stilleUmgebung();
    u.bau = baustandFuer("1.0.2", kanal);
    Server s("1.0.2", "127.0.0.1:0", "token", std::move(u));
    const json::Value f = s.diagnose().diagnoseFakten();
    EXPECT_EQ(f.find("versionLabel")->asString(), label) << kanal;
    EXPECT_EQ(f.find("channel")->asString(), kanal);
  }
}

}  // namespace
}  // namespace talvor::server
