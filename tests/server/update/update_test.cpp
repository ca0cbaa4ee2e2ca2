// Self-update: the pure pieces of the check and the helper script, then the check, the hints
// and the install run through the program's server over real HTTP against the local HTTPS
// update server, whose lists are signed with a key the test makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/crypto.h"
#include "base/format.h"
#include "base/sim_clock.h"
#include "fakes/update_server.h"
#include "follower/lauf.h"
#include "project/fixtures.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/logbuch/logbuch.h"
#include "server/server.h"
#include "server/sirdal/betrieb.h"
#include "server/update/update.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/sitzung.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

// Tests the self-update from single functions up to a whole run. The fixture publishes a signed
// version list and a setup file on a local server; a check fetches and judges the list, and an
// install run goes on to load the file, verify it, write the helper script and end the program.
// Since the run works in the background, the tests start it with a POST and then step the
// simulated clock until it reaches a given phase. They judge it by its final state, the scripts
// handed to the starter, the logbook and the requests the server saw. This text is the refusal for
// an unsigned list.
constexpr std::string_view kUnsigniert =
    "Die Versionsliste ist nicht signiert — ein Selbst-Update gibt es nur mit gültiger Signatur. "
    "Bitte herunterladen und von Hand installieren.";

// --- Pure pieces ---

TEST(UpdatePur, BaseAddressChannelAndFileChoice) {
  // The address is trimmed and ends in exactly one slash, since file paths are appended to it. A
  // blank setting means the built-in address, just like an empty one.
  EXPECT_EQ(appUpdateBasis(" https://h/x/ "), "https://h/x/");
  EXPECT_EQ(appUpdateBasis("https://h/x"), "https://h/x/");
  EXPECT_EQ(appUpdateBasis("   "), kUpdateBasisStandard);
  EXPECT_EQ(appUpdateBasis(""), kUpdateBasisStandard);

  for (const char* k : {"kunde", "beta", "release", "customer"}) {
    // These four builds follow the stable list unless the beta setting is on. "dev" and "live"
    // below use the beta list even with the setting off.
    EXPECT_EQ(bauUpdateKanal(k, false), "stable") << k;
    EXPECT_EQ(bauUpdateKanal(k, true), "beta") << k;
  }
  EXPECT_EQ(bauUpdateKanal("dev", false), "beta");
  EXPECT_EQ(bauUpdateKanal("live", false), "beta");

  auto datei = [](std::string plattform, std::string rel) {
    appUpdateResource r;
    r.Platform = std::move(plattform);
    r.RelativeURL = std::move(rel);
    return r;
  };
  struct Fall {
    std::vector<appUpdateResource> dateien;
    // Holds the relative address of the file expected to be chosen; nullopt means that no file
    // fits.
    std::optional<std::string> gewaehlt;
  };
  const auto pruefen = [](std::string_view plattform, const std::vector<Fall>& faelle) {
    for (const Fall& f : faelle) {
      std::optional<appUpdateResource> r = appUpdatePassendeDatei(f.dateien, plattform);
      // ASSERT leaves only this lambda, so after a failure the remaining rows of this call are
      // skipped but the next call still runs.
      ASSERT_EQ(r.has_value(), f.gewaehlt.has_value()) << plattform;
      if (r) {
        EXPECT_EQ(r->RelativeURL, *f.gewaehlt);
      }
    }
  };
  // The exact platform beats the family whatever the order, and " WINDOWS/AMD64 " matches despite
  // its spaces and capitals. In the second row the exact entry has a blank address and drops out,
  // so "win" is taken.
  pruefen(kUpdatePlattform,
          {
              {{datei("", "alle"), datei("windows", "win"), datei(" WINDOWS/AMD64 ", "amd64")}, "amd64"},
              {{datei("windows/amd64", "  "), datei("windows", "win")}, "win"},
              {{datei("linux/amd64", "l"), datei("", "alle")}, "alle"},
              {{datei("linux/amd64", "l")}, std::nullopt},
              {{}, std::nullopt},
          });
  // For another system its own file, then its family's, then one for any; never Windows'.
  pruefen("linux/amd64",
          {
              {{datei("windows/amd64", "w"), datei("linux", "l"), datei("linux/amd64", "la")}, "la"},
              {{datei("windows/amd64", "w"), datei("Linux", "l")}, "l"},
              {{datei("windows/amd64", "w"), datei("", "alle")}, "alle"},
              {{datei("windows/amd64", "w"), datei("windows", "win")}, std::nullopt},
          });
}

TEST(UpdatePur, NewestEntryUrlJoinAndVersionOrder) {
  // An empty repo leaves the list of repositories empty, while "  " adds a blank entry; in both
  // cases the base address has to be used. The checksum is filled in so that its absence never
  // becomes the reason for a refusal.
  auto eintrag = [](std::string repo, std::string rel, std::string plattform = "windows") {
    appUpdateVersion v;
    if (!repo.empty()) v.AppFileRepo.Repositories.push_back(repo);
    appUpdateResource r;
    r.Platform = std::move(plattform);
    r.RelativeURL = std::move(rel);
    r.Sha256 = "ab";
    v.AppFileRepo.Resources.push_back(r);
    return v;
  };
  struct Fall {
    std::map<std::string, appUpdateVersion> versionen;
    std::string installiert, neuste, url;
    bool verfuegbar;
  };
  // Versions compare number by number: 1.0.10 is newer than 1.0.9, although as text it would sort
  // before it. In "1.3-beta" the part "3-beta" counts 0, which gives 1.0 against an installed 1.2.
  // The addresses join with one slash whether the repository ends with one, the file begins with
  // one, both or neither.
  for (const Fall& f : std::vector<Fall>{
           {{{"1.0.9", eintrag("", "a")}, {"1.0.10", eintrag("https://r/dl/", "/b.exe")}},
            "1.0.9", "1.0.10", "https://r/dl/b.exe", true},
           {{{"1.0.10", eintrag("https://r/dl", "b.exe")}}, "1.0.9", "1.0.10", "https://r/dl/b.exe", true},
           {{{"1.0.10", eintrag("  ", "b.exe")}}, "1.0.9", "1.0.10", "https://basis/b.exe", true},
           // Equal in value: not newer.
           {{{"1.1", eintrag("", "x")}}, "1.1.0", "1.1", "https://basis/x", false},
           // A part that is no number counts 0.
           {{{"1.3-beta", eintrag("", "x")}}, "1.2", "1.3-beta", "https://basis/x", false},
           // The highest version without a file for this platform takes no part.
           {{{"9.0", eintrag("", "l", "linux/amd64")}, {"1.2", eintrag("", "w")}},
            "1.0", "1.2", "https://basis/w", true},
       }) {
    appUpdateManifest m;
    for (const auto& [k, v] : f.versionen) m.Versions[k] = v;
    AppUpdateStand st;
    st.Installiert = f.installiert;
    // The evaluation takes the result of the signature check as given, so the test sets it by
    // hand.
    st.Signiert = true;
    appUpdateAuswerten(st, m, "https://basis/", "kunde");
    EXPECT_EQ(st.Neuste, f.neuste) << f.installiert;
    EXPECT_EQ(st.URL, f.url) << f.neuste;
    EXPECT_EQ(st.Verfuegbar, f.verfuegbar) << f.neuste;
    EXPECT_EQ(st.Installierbar, f.verfuegbar) << f.neuste;
    // The reason stays empty also where nothing newer exists; it explains why an available version
    // cannot be installed, not that there is none.
    EXPECT_EQ(st.InstallGrund, "") << f.neuste;
  }
}

TEST(UpdatePur, MarksFileNamesAndTheHelperScript) {
  // A mark covers its own version and older ones: 1.3 covers 1.2, and 1.2.0 equals 1.2. A blank
  // mark covers nothing, not even "0", which it would equal if it were read as zero.
  EXPECT_TRUE(markeDeckt(" 1.3 ", "1.2"));
  EXPECT_TRUE(markeDeckt("1.2.0", "1.2"));
  EXPECT_FALSE(markeDeckt("1.1", "1.2"));
  EXPECT_FALSE(markeDeckt("  ", "0"));

  // The query has to be cut off before the last slash is looked for; otherwise "token=a/b" would
  // give the file name "b".
  EXPECT_EQ(appUpdateDateiname("https://h/dl/Setup-1.2.exe?token=a/b"), "Setup-1.2.exe");
  EXPECT_EQ(appUpdateDateiname("https://h/dl/"), "update");
  // ".." would lead out of the download folder, so it gets the same fixed name as an address
  // without a file.
  EXPECT_EQ(appUpdateDateiname("https://h/dl/.."), "update");
  // Inside single quotes PowerShell needs only the quote itself doubled; the backslashes stay as
  // they are.
  EXPECT_EQ(appUpdatePsQuote("C:\\Users\\O'Brien"), "'C:\\Users\\O''Brien'");

  // The checksum goes in as "abcdef" and has to appear in capitals, the form in which Get-FileHash
  // returns it.
  const std::string s = appUpdateWindowsSkript(4242, "C:\\T\\it's.exe", "C:\\P\\talvor.exe",
                                               "C:\\T\\update.log", "abcdef");
  // The steps in their order.
  std::vector<std::string> schritte = {
      "laeuft mit Administratorrechten",
      "$ErrorActionPreference = 'Continue'",
      "$log = 'C:\\T\\update.log'",
      "$exe = 'C:\\P\\talvor.exe'",
      "$setup = 'C:\\T\\it''s.exe'",
      "$sha256 = 'ABCDEF'",
      "Get-Date -Format 'yyyy-MM-dd HH:mm:ss'",
      "'Helfer laeuft (erhoeht), warte auf das Ende von ' + '4242'",
      "Get-Process -Id 4242",
      "WaitForExit(120000)",
      "alte Fassung endet nicht - kein Update'; exit 1",
      "Start-Sleep -Seconds 1",
      "Split-Path -Parent $exe",
      "VersionInfo.ProductVersion",
      "Get-FileHash -LiteralPath $setup -Algorithm SHA256",
      "Pruefsumme passt nicht - kein Update'; exit 1",
      "'starte Setup still nach ' + $ordner + ' (bisher ' + $bisher + ')'",
      "-ArgumentList '/S', ('/D=' + $ordner) -Wait",
      "'Setup beendet, Code ' + $p.ExitCode",
      "'Setup nicht ausgefuehrt: ' + $_",
      "'installiert ist jetzt ' + (Get-Item",
      "starte Dravo-Talvor ueber den Explorer (ohne Adminrechte)",
      "Join-Path $env:WINDIR 'explorer.exe') -ArgumentList ('\"' + $exe + '\"')",
  };
  // Each search starts where the previous hit ended, so a step that exists but stands too early
  // fails the test as well.
  size_t pos = 0;
  for (const std::string& schritt : schritte) {
    const size_t p = s.find(schritt, pos);
    ASSERT_NE(p, std::string::npos) << schritt << "\n" << s;
    pos = p + schritt.size();
  }
  // The file's checksum is compared before the setup is started.
  EXPECT_LT(s.find("Get-FileHash"), s.find("Start-Process -FilePath $setup"));
}

// The key and the extra authority come from the environment only where the build allows it
// (vertrauenAusUmgebung); otherwise the built-in key and the system's authorities.
TEST(UpdatePur, KeyAndAuthorityFromTheEnvironmentOnlyWhereTheBuildAllows) {
  const base::EnvLookup env = [](std::string_view n) -> std::string {
    if (n == "DRAVO_UPDATE_SCHLUESSEL") return " AAAA ";
    if (n == "TALVOR_TEST_CA") return "pruef-ca.pem ";
    return "";
  };
  // With false as the second argument the values from the environment have no effect, although the
  // look-up would supply both.
  EXPECT_EQ(updateSchluessel(env, false), kUpdateSchluesselStandard);
  EXPECT_EQ(updateZertifikatStelle(env, false), "");
  // The values are given with spaces around them, so these lines also show that they are trimmed.
  EXPECT_EQ(updateSchluessel(env, true), "AAAA");
  EXPECT_EQ(updateZertifikatStelle(env, true), "pruef-ca.pem");
  const base::EnvLookup leer = [](std::string_view) { return std::string(); };
  EXPECT_EQ(updateSchluessel(leer, true), kUpdateSchluesselStandard);
  // A null look-up has to count as an empty environment; it must not be called.
  EXPECT_EQ(updateSchluessel(nullptr, true), kUpdateSchluesselStandard);
  EXPECT_EQ(updateZertifikatStelle(nullptr, true), "");
}

TEST(UpdatePur, SignatureNeedsTheRightLengthsAndBytes) {
  fakes::TestSignaturSchluessel k;
  const std::string liste = R"({"versions":{}})";
  const std::string sig = k.signieren(liste);
  // White space around the signature and the key is ignored, but the list itself counts byte for
  // byte: one added space makes the signature fail.
  EXPECT_TRUE(appUpdateSignaturGueltig(liste, sig + "\r\n", " " + k.oeffentlich() + "\n"));
  EXPECT_FALSE(appUpdateSignaturGueltig(liste + " ", sig, k.oeffentlich()));
  // Four Base64 characters stand for three bytes, so this signature is too short. The next line
  // has a key of the wrong length, and the last one a different key.
  EXPECT_FALSE(appUpdateSignaturGueltig(liste, sig.substr(4), k.oeffentlich()));
  EXPECT_FALSE(appUpdateSignaturGueltig(liste, sig, "AAAA"));
  EXPECT_FALSE(appUpdateSignaturGueltig(liste, sig, kUpdateSchluesselStandard));
}

// --- Through the server ---

std::string liste(const std::string& version, const std::string& sha256, int64_t groesse,
                  const std::string& rel = "/talvor/Setup.exe") {
  std::string datei = R"({"platform":"windows/amd64","relativeUrl":")" + rel + "\"";
  // An empty checksum or a size of 0 leaves the field out altogether, so tests can offer a list
  // that lacks it.
  if (!sha256.empty()) datei += R"(,"sha256":")" + sha256 + "\"";
  if (groesse) datei += R"(,"size":)" + std::to_string(groesse);
  datei += "}";
  // The entry of the installed version, unless it is the one offered.
  const std::string alt =
      version == "1.0.9" ? "" : R"(,"1.0.9":{"appFileRepo":{"resources":[]},"neues":"Alt"})";
  // REPO is a placeholder. Callers that let a file be loaded, or compare its address, replace it
  // with the server's address, and they must do so before signing, since the signature covers the
  // final text.
  return R"({"versions":{")" + version +
         R"(":{"appFileRepo":{"repositories":["REPO"],"resources":[)" + datei +
         R"(]},"erschienen":"März 2026","neues":"Neu: Drehscheiben","neuesEn":"New: turntables"})" +
         alt + "}}";
}

// Owns the update server, the program's server and the folders both work with. bauen reads kanal,
// windows and starten once, so a test that changes them calls abbauen first and bauen afterwards.
// umgebung is looked up anew at each question and can be changed while the server stands.
class UpdateHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    bauen();
  }
  void TearDown() override { abbauen(); }

  void bauen() {
    // Names that are not in the map give an empty text, so no variable of the machine running the
    // tests gets in.
    ServerUmgebung u = stilleUmgebung([this](std::string_view n) -> std::string {
      if (auto it = umgebung.find(std::string(n)); it != umgebung.end()) return it->second;
      return "";
    });
    u.clock = &uhr;
    u.bau = baustandFuer("1.0.9", kanal);
    u.update.windows = windows;
    // Stands in for the start with administrator rights: it records the script's path and then
    // fails if starterFehler is set. Both members are read at the call, so a test can set the
    // error after bauen.
    u.update.erhoehtStarten = [this](const std::string& skript) -> base::Result<void> {
      gestartet.push_back(skript);
      if (!starterFehler.empty()) return base::fail(starterFehler);
      return {};
    };
    // The HTTP server comes first because the program's server is constructed with its address.
    http_ = std::make_unique<EchterHttpServer>();
    server = std::make_unique<Server>("1.0.9", http_->adresse(), "geheim", std::move(u));
    server->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    // Served from outside the simulated clock's threads: a wait in accept() must not hold the
    // clock back.
    std::thread([&] { http_->starten(server->Routes()); }).join();
    if (starten) server->start();
  }
  // Returns at once when nothing is built, so TearDown may follow a test that has already called
  // it.
  void abbauen() {
    if (!server) return;
    // HTTP ends before the server stops, so no request arrives at a server that is going down. The
    // admin session belonged to this server and is forgotten with it.
    http_->beenden();
    server->stop();
    adminId.clear();
    server.reset();
    http_.reset();
  }

  Antwort rufen(const std::string& methode, const std::string& ziel, const std::string& body = "") {
    return zerlegen(anfrage(http_->adresse(), adminAnfrage(methode, ziel, body)));
  }
  // A browser's request, from this computer or (told so by a header) from another one, with
  // its session cookie when it has one.
  Antwort browser(const std::string& methode, const std::string& ziel, const std::string& id,
                  bool fern = false) {
    std::string k = methode + " " + ziel +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n";
    if (fern) k += std::string(kFernKopf) + ": 1\r\n";
    if (!id.empty()) k += "Cookie: " + std::string(kSessionCookie) + "=" + id + "\r\n";
    return zerlegen(anfrage(http_->adresse(), k + "\r\n"));
  }
  // A new browser session with the role.
  std::string sitzung(const std::string& rolle = "admin", bool fern = false) {
    Antwort me = browser("GET", "/api/access/me", "", fern);
    std::string id = me.kopf["set-cookie"];
    // Cuts the value out between the first "=" and the first ";": in "k=abc; Path=/" these stand
    // at 1 and 5, so three characters from position 2 give "abc".
    id = id.substr(id.find('=') + 1, id.find(';') - id.find('=') - 1);
    // The browser at this computer is always administrator.
    if (fern) {
      EXPECT_TRUE(server->zugriff().browserSessions().setRole(id, rolle));
    }
    return id;
  }
  // The install POST of the administrator at this computer.
  Antwort installieren() {
    // The session is made at the first install and reused, so several POSTs of one test come from
    // the same browser.
    if (adminId.empty()) adminId = sitzung("admin");
    return browser("POST", "/api/update/install", adminId);
  }
  json::Value pruefen() {
    Antwort a = rufen("GET", "/api/update");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
  // A missing field, and one that is no text, both come back as "". Tests that need the field to
  // be absent ask hat instead.
  std::string text(const json::Value& v, const char* k) {
    const json::Value* x = v.find(k);
    return x && x->isString() ? x->asString() : "";
  }
  bool wahr(const json::Value& v, const char* k) {
    const json::Value* x = v.find(k);
    return x && x->isBool() && x->asBool();
  }
  bool hat(const json::Value& v, const char* k) { return v.find(k) != nullptr; }

  // A signed list with a file of `inhalt` on the server.
  void anbieten(const std::string& inhalt, std::string sha = "", int64_t groesse = -1,
                const std::string& kanalName = "stable") {
    // Without arguments the list describes the file truthfully. A size below 0 means "take the
    // real one", while 0 is passed on and leaves the size out of the list.
    if (sha.empty()) sha = base::sha256Hex(inhalt);
    if (groesse < 0) groesse = static_cast<int64_t>(inhalt.size());
    std::string l = liste("1.0.10", sha, groesse);
    l.replace(l.find("REPO"), 4, srv.basis());
    fakes::updateListeSetzen(srv, schluessel, kanalName, l);
    srv.setzen("/talvor/Setup.exe", {.body = inhalt});
  }

  std::string hinweisPfad() const { return konfig.pfad() + "/Dravo-TALVOR/update.json"; }
  std::string dateiLesen(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Waits, letting the simulated time run, until the run has left its phase for one of `ziel`.
  appUpdateLaufStand laufBis(std::initializer_list<std::string_view> ziel) {
    // At most 3000 rounds: 30 s of simulated time and at least 6 s of real time.
    for (int i = 0; i < 3000; ++i) {
      appUpdateLaufStand l = server->update().appUpdateLaufLesen();
      for (std::string_view z : ziel)
        if (l.Phase == z) return l;
      uhr.sleep(10ms);
      // The download uses real sockets, which the simulated clock does not move, so the run's
      // threads need some real time as well.
      std::this_thread::sleep_for(2ms);
    }
    // After the last round the current state is returned, so a run that hangs fails the caller's
    // check instead of blocking the test.
    return server->update().appUpdateLaufLesen();
  }
  // Reports n locomotives, numbered 1 to n, as driving at step 10. With 0 the map is empty, which
  // clears an earlier count.
  void fahren(int n) {
    std::map<int64_t, follower::followerLoco> loks;
    for (int i = 0; i < n; ++i) loks[i + 1].Step = 10;
    server->follower().betriebsstandPushWennGeaendert({}, loks);
  }
  size_t setupAbrufe() {
    size_t n = 0;
    for (const fakes::FirmwareAnfrage& a : srv.anfragen()) n += a.pfad == "/talvor/Setup.exe";
    return n;
  }
  // Joins text and severity, so that "…|2" checks both in one comparison.
  std::vector<std::string> logbuch() {
    std::vector<std::string> aus;
    base::MutexLock l(server->mu);
    for (const json::Value& e : server->project.Logbuch)
      aus.push_back(e.find("msg")->asString() + "|" + *json::marshal(*e.find("sev")));
    return aus;
  }

  // The order of the members matters: they are initialised from top to bottom, umgebung asks the
  // update server, the authority, the key and the folders for their values, and the program's
  // server, declared last, is destroyed first.
  base::SimClock uhr;
  fakes::TestZertifikatStelle ca;
  fakes::FakeFirmwareServer srv{ca};
  fakes::TestSignaturSchluessel schluessel;
  project::testing::TempOrdner konfig;
  project::testing::TempOrdner tmp;
  std::map<std::string, std::string> umgebung{
      {"DRAVO_UPDATE_BASIS", fakes::updateBasis(srv)},
      {"TALVOR_TEST_CA", ca.datei()},
      {"DRAVO_UPDATE_SCHLUESSEL", schluessel.oeffentlich()},
      {"XDG_CONFIG_HOME", konfig.pfad()},
      {"TMPDIR", tmp.pfad()}};
  std::string kanal = "kunde";
  std::optional<bool> windows = true;
  std::vector<std::string> gestartet;
  std::string starterFehler;
  std::string adminId;
  // The background tasks (engine, state push) run; without them the simulated days pass
  // quickly and nothing overwrites the driving count a test sets.
  bool starten = true;
  std::unique_ptr<EchterHttpServer> http_;
  std::unique_ptr<Server> server;
};

TEST_F(UpdateHttp, SignedListOffersTheNewerVersion) {
  anbieten("setup");
  json::Value v = pruefen();
  EXPECT_EQ(text(v, "installiert"), "1.0.9");
  EXPECT_EQ(text(v, "kanal"), "stable");
  EXPECT_EQ(text(v, "plattform"), "windows/amd64");
  EXPECT_EQ(text(v, "neuste"), "1.0.10");
  EXPECT_EQ(text(v, "url"), srv.basis() + "/talvor/Setup.exe");
  EXPECT_EQ(text(v, "neues"), "Neu: Drehscheiben");
  EXPECT_EQ(text(v, "neuesEn"), "New: turntables");
  EXPECT_EQ(text(v, "installiertNeues"), "Alt");
  EXPECT_TRUE(wahr(v, "signiert"));
  EXPECT_TRUE(wahr(v, "verfuegbar"));
  EXPECT_TRUE(wahr(v, "installierbar"));
  // The field is absent, not empty; text alone could not tell the two apart.
  EXPECT_FALSE(hat(v, "installGrund"));
  EXPECT_FALSE(hat(v, "fehler"));
  std::map<std::string, std::string> ua;
  for (const fakes::FirmwareAnfrage& a : srv.anfragen()) ua[a.pfad] = a.userAgent;
  EXPECT_EQ(ua["/talvor/versions.json.stable"], "Dravo-Talvor/1.0.9 (Update)");
  // Has to come before the access by key, which would add an empty entry and let the next check
  // pass without any request.
  ASSERT_TRUE(ua.count("/talvor/versions.json.stable.sig"));
  EXPECT_THAT(ua["/talvor/versions.json.stable.sig"], Not(HasSubstr("Dravo-Talvor")));
}

TEST_F(UpdateHttp, SignatureAndChecksumDecideWhetherItInstalls) {
  const std::string l = liste("1.0.10", "aa", 5);
  // One byte changed after signing.
  std::string anders = l;
  // The changed letter sits in the release text, so the list is still valid JSON and still offers
  // 1.0.10. Only the signature fails: the version is shown but cannot be installed.
  anders[anders.find("Neu")] = 'n';
  srv.setzen("/talvor/versions.json.stable", {.body = anders});
  srv.setzen("/talvor/versions.json.stable.sig", {.body = schluessel.signieren(l)});
  json::Value v = pruefen();
  EXPECT_FALSE(wahr(v, "signiert"));
  EXPECT_TRUE(wahr(v, "verfuegbar"));
  EXPECT_EQ(text(v, "installGrund"), kUnsigniert);

  // A line break after the Base64 text still verifies.
  srv.setzen("/talvor/versions.json.stable", {.body = l});
  srv.setzen("/talvor/versions.json.stable.sig", {.body = schluessel.signieren(l) + "\n"});
  EXPECT_TRUE(wahr(pruefen(), "signiert"));

  // Signed, without a checksum.
  fakes::updateListeSetzen(srv, schluessel, "stable", liste("1.0.10", "", 5));
  v = pruefen();
  EXPECT_TRUE(wahr(v, "signiert"));
  EXPECT_TRUE(wahr(v, "verfuegbar"));
  // The signature covers the list, not the file. Without a checksum in the list the file could not
  // be compared with anything, so it may be shown but not installed.
  EXPECT_FALSE(wahr(v, "installierbar"));
  EXPECT_THAT(text(v, "installGrund"), HasSubstr("keine Prüfsumme"));

  // Installed equals the newest.
  fakes::updateListeSetzen(srv, schluessel, "stable", liste("1.0.9", "aa", 5));
  v = pruefen();
  EXPECT_EQ(text(v, "neuste"), "1.0.9");
  // The address is given even for the version already installed; only the offer and the reason are
  // missing.
  EXPECT_NE(text(v, "url"), "");
  EXPECT_FALSE(wahr(v, "verfuegbar"));
  EXPECT_FALSE(wahr(v, "installierbar"));
  EXPECT_FALSE(hat(v, "installGrund"));
}

TEST_F(UpdateHttp, FailuresAreTextsOfTheAnswer) {
  struct Fall {
    fakes::FirmwareAntwort antwort;
    std::string fehler;
  };
  // A 404 counts as "no list there" and gives no error text, while other HTTP errors name their
  // code. The long body is one byte over the limit and gets the same text as broken JSON; a
  // dropped connection gets the text for an unreachable server.
  for (const Fall& f : std::vector<Fall>{
           {{.status = 404}, ""},
           {{.status = 500}, "Update-Server antwortet mit HTTP 500."},
           {{.body = std::string(kUpdateListeMax + 1, ' ')}, "Die Versionsliste des Servers ist unlesbar."},
           {{.body = "{kein json"}, "Die Versionsliste des Servers ist unlesbar."},
           {{.schliessen = true}, "Update-Server nicht erreichbar — Internetverbindung prüfen."},
       }) {
    srv.setzen("/talvor/versions.json.stable", f.antwort);
    json::Value v = pruefen();
    EXPECT_EQ(text(v, "fehler"), f.fehler) << f.antwort.status;
    EXPECT_FALSE(hat(v, "neuste"));
    EXPECT_FALSE(wahr(v, "verfuegbar"));
  }
  // Nobody listens.
  umgebung["DRAVO_UPDATE_BASIS"] = "https://127.0.0.1:1/talvor";
  EXPECT_EQ(text(pruefen(), "fehler"), "Update-Server nicht erreichbar — Internetverbindung prüfen.");
}

TEST_F(UpdateHttp, ACertificateOfAnotherAuthorityIsNotTrusted) {
  fakes::TestZertifikatStelle fremd("Fremde CA");
  fakes::FakeFirmwareServer anderer(fremd);
  // The list is properly signed with the right key, which leaves the certificate as the only thing
  // that can make this check fail.
  fakes::updateListeSetzen(anderer, schluessel, "stable", liste("1.0.10", "aa", 5));
  umgebung["DRAVO_UPDATE_BASIS"] = fakes::updateBasis(anderer);
  json::Value v = pruefen();
  EXPECT_EQ(text(v, "fehler"), "Update-Server nicht erreichbar — Internetverbindung prüfen.");
  EXPECT_FALSE(hat(v, "neuste"));
  // The connection ended during the TLS handshake, so the server never saw a request.
  EXPECT_TRUE(anderer.anfragen().empty());
}

TEST_F(UpdateHttp, ADevelopmentBuildAsksBetaAndDoesNotSwapItself) {
  // The build's channel is fixed when the server is constructed, hence the rebuild.
  abbauen();
  kanal = "dev";
  bauen();
  // Published under beta, since that is the list a development build asks for; under stable the
  // check would find nothing.
  anbieten("setup", "", -1, "beta");
  json::Value v = pruefen();
  EXPECT_EQ(text(v, "kanal"), "beta");
  EXPECT_TRUE(wahr(v, "verfuegbar"));
  EXPECT_THAT(text(v, "installGrund"), HasSubstr("Entwicklungsbau"));
  // And the run refuses with the same reason, without downloading.
  EXPECT_EQ(installieren().status, 200);
  appUpdateLaufStand l = laufBis({"fehler"});
  EXPECT_THAT(l.Fehler, HasSubstr("Entwicklungsbau"));
  EXPECT_EQ(setupAbrufe(), 0u);
}

// --- Hints ---

TEST_F(UpdateHttp, HintsFollowChecksMarksAndTheSetting) {
  auto stand = [&] { return server->update().updateHinweisStand(); };
  // Empty fields are left out of the answer, so a fresh state shows the setting alone. Asking for
  // it writes no file.
  EXPECT_EQ(*json::marshal(stand()), R"({"automatisch":true})");
  EXPECT_FALSE(fs::exists(hinweisPfad()));

  // A failed check changes nothing.
  srv.setzen("/talvor/versions.json.stable", {.status = 500});
  pruefen();
  EXPECT_FALSE(fs::exists(hinweisPfad()));

  anbieten("setup");
  pruefen();
  EXPECT_EQ(stand().Verfuegbar, "1.0.10");
  // The file is readable and writable for its owner only.
  EXPECT_EQ((fs::status(hinweisPfad()).permissions() & fs::perms::all), fs::perms(0600));
  EXPECT_THAT(dateiLesen(hinweisPfad()), HasSubstr("\n  \"verfuegbar\": \"1.0.10\""));
  // The state answer carries the summary.
  EXPECT_THAT(rufen("GET", "/api/state").body, HasSubstr(R"("update":{"verfuegbar":"1.0.10","automatisch":true})"));

  struct Fall {
    std::string body;
    int status;
    std::string antwort;
  };
  // The rows build on each other. A mark for 1.0.8 does not reach the visible 1.0.10 and changes
  // nothing; " 1.0.10 " is trimmed and sets the first mark; the second mark joins it; repeating
  // the first one changes nothing. The last body exceeds 1024 bytes and is refused for its size.
  for (const Fall& f : std::vector<Fall>{
           {R"({"marke":"gesehen","version":"1.0.8"})", 200, R"("geaendert":false)"},
           {R"({"marke":"angekuendigt","version":" 1.0.10 "})", 200,
            R"({"ok":true,"geaendert":true,"update":{"verfuegbar":"1.0.10","angekuendigt":true,"automatisch":true}})"},
           {R"({"marke":"gesehen","version":"1.0.10"})", 200,
            R"("update":{"verfuegbar":"1.0.10","angekuendigt":true,"gesehen":true,"automatisch":true})"},
           {R"({"marke":"angekuendigt","version":"1.0.10"})", 200, R"("geaendert":false)"},
           {R"({"marke":"weg","version":"1.0.10"})", 400, "Unbekannte Marke für den Update-Hinweis."},
           {R"({"marke":"gesehen","version":")" + std::string(1100, '1') + "\"}", 413,
            "Anfrage zu groß: höchstens 1024 Bytes"},
       }) {
    Antwort a = rufen("POST", "/api/update/marke", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_THAT(a.body, HasSubstr(f.antwort)) << f.body;
  }
  EXPECT_EQ(rufen("GET", "/api/update/marke").status, 405);

  // Nothing newer: the hint goes, the marks stay.
  fakes::updateListeSetzen(srv, schluessel, "stable", liste("1.0.9", "aa", 5));
  pruefen();
  EXPECT_EQ(*json::marshal(stand()), R"({"automatisch":true})");
  EXPECT_THAT(dateiLesen(hinweisPfad()), HasSubstr("\"gesehen\": \"1.0.10\""));

  // null and a missing field are both refused. Reading them as false would switch the daily check
  // off by an incomplete request.
  for (auto [body, status, antwort] : std::vector<std::tuple<std::string, int, std::string>>{
           {R"({"automatisch":false})", 200, R"("geaendert":true)"},
           {R"({"automatisch":false})", 200, R"("geaendert":false)"},
           {R"({"automatisch":null})", 400, "Feld „automatisch“ fehlt."},
           {"{}", 400, "Feld „automatisch“ fehlt."},
           {R"({"automatisch":"ja"})", 400,
            "Feld „automatisch“: erwartet ja/nein (true/false), bekommen: Text „ja“"},
       }) {
    Antwort a = rufen("POST", "/api/update/einstellung", body);
    EXPECT_EQ(a.status, status) << body;
    EXPECT_THAT(a.body, HasSubstr(antwort)) << body;
  }
  EXPECT_FALSE(server->update().updateHinweisStand().Automatisch);
  // The state answer kept for 2 s takes the change with the next push.
  uhr.sleep(3s);
  EXPECT_THAT(rufen("GET", "/api/state").body, HasSubstr(R"("update":{"automatisch":false})"));
}

TEST_F(UpdateHttp, StoredHintsAcrossChannelsAndForeignFiles) {
  // The file is written while no server exists, so that the next one finds it at its start.
  abbauen();
  fs::create_directories(fs::path(hinweisPfad()).parent_path());
  // A hint of the beta channel is not shown on stable; a mark of 1.3 covers a visible 1.2.
  {
    std::ofstream(hinweisPfad())
        << R"({"version":1,"automatisch":false,"verfuegbar":"1.2","kanal":"beta","angekuendigt":"1.3"})";
  }
  bauen();
  UpdateHinweisStand st = server->update().updateHinweisStand();
  EXPECT_EQ(st.Verfuegbar, "");
  // The setting holds for both channels, although the hint stored beside it belongs to beta and
  // stays hidden.
  EXPECT_FALSE(st.Automatisch);
  // Switching the channel shows the stored hint without a new check.
  server->update().updateBeta = true;
  st = server->update().updateHinweisStand();
  EXPECT_EQ(st.Verfuegbar, "1.2");
  EXPECT_TRUE(st.Angekuendigt);
  EXPECT_FALSE(st.Gesehen);

  // A file of another version and one that cannot be parsed are treated like no file: even the
  // stored automatisch = false gives way to the default.
  for (const char* fremd : {R"({"version":2,"automatisch":false})", "{kaputt"}) {
    abbauen();
    { std::ofstream(hinweisPfad()) << fremd; }
    bauen();
    EXPECT_EQ(*json::marshal(server->update().updateHinweisStand()), R"({"automatisch":true})") << fremd;
    anbieten("setup");
    pruefen();
    // The next successful check replaces the foreign file with one in the known version.
    EXPECT_THAT(dateiLesen(hinweisPfad()), HasSubstr("\"version\": 1")) << fremd;
  }
}

TEST_F(UpdateHttp, TheDailyCheckRunsTwoMinutesAfterStartThenDaily) {
  abbauen();
  starten = false;
  bauen();
  anbieten("setup");
  auto listenAbrufe = [&] {
    size_t n = 0;
    for (const fakes::FirmwareAnfrage& a : srv.anfragen()) n += a.pfad == "/talvor/versions.json.stable";
    return n;
  };
  // The second call must not start a second loop, which would show as two requests where one is
  // expected below.
  server->update().StartUpdateAutomatik();
  server->update().StartUpdateAutomatik();
  // One second before the two minutes are up nothing may have been asked; the next 2 s bring the
  // time to 121 s.
  uhr.sleep(119s);
  EXPECT_EQ(listenAbrufe(), 0u);
  uhr.sleep(2s);
  // The check itself runs over real sockets, so its result is awaited in real time, for up to 5 s.
  for (int i = 0; i < 500 && server->update().updateHinweisStand().Verfuegbar.empty(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(listenAbrufe(), 1u);
  EXPECT_EQ(server->update().updateHinweisStand().Verfuegbar, "1.0.10");

  // Switched off: the loop still wakes daily but asks nothing, and switching on asks nothing
  // at once.
  EXPECT_EQ(rufen("POST", "/api/update/einstellung", R"({"automatisch":false})").status, 200);
  uhr.sleep(24h);
  EXPECT_EQ(listenAbrufe(), 1u);
  EXPECT_EQ(rufen("POST", "/api/update/einstellung", R"({"automatisch":true})").status, 200);
  // The hour lies between two wake-ups: the loop woke at about 120 s plus one day and does so
  // again a day later. The 24 h that follow reach that point.
  uhr.sleep(1h);
  EXPECT_EQ(listenAbrufe(), 1u);
  uhr.sleep(24h);
  for (int i = 0; i < 500 && listenAbrufe() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(listenAbrufe(), 2u);
  server->update().StopUpdateAutomatik();
}

// --- The install run ---

TEST_F(UpdateHttp, InstallRefusalsBeforeAnyDownload) {
  abbauen();
  starten = false;
  bauen();
  // From another computer (the session registry told so by a header), even as administrator.
  const std::string fern = sitzung("admin", true);
  // Refused because of the place, not the role: the session is an administrator's. Reading the
  // run's state from there is allowed, as the GET below shows.
  EXPECT_EQ(browser("POST", "/api/update/install", fern, true).status, 403);
  Antwort g = browser("GET", "/api/update/install", fern, true);
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, "{\"laeuft\":false,\"phase\":\"\",\"prozent\":0}\n");
  // The window's own token is no browser session at this computer either.
  EXPECT_EQ(rufen("POST", "/api/update/install").status, 403);
  EXPECT_EQ(rufen("PUT", "/api/update/install").status, 405);

  // Unsigned list.
  std::string l = liste("1.0.10", "aa", 5);
  // The last argument publishes the list without its signature.
  fakes::updateListeSetzen(srv, schluessel, "stable", l, false);
  EXPECT_EQ(installieren().body, "{\"ok\":true}\n");
  EXPECT_EQ(laufBis({"fehler"}).Fehler, kUnsigniert);

  // Trains driving.
  anbieten("setup");
  fahren(2);
  installieren();
  EXPECT_EQ(laufBis({"fehler"}).Fehler,
            "Gerade fahren 2 Zug/Züge — erst anhalten, dann aktualisieren.");
  // Clears the count, or the next run would be refused for the trains again and never reach the
  // check for the shutdown handler.
  fahren(0);

  // No shutdown handler (the program runs without its window).
  installieren();
  EXPECT_THAT(laufBis({"fehler"}).Fehler,
              HasSubstr("Diese Fassung kann sich nicht selbst beenden (kein Anwendungsfenster) — "));
  // None of the three refusals fetched the setup file, so the conditions are checked before the
  // download.
  EXPECT_EQ(setupAbrufe(), 0u);
  EXPECT_THAT(logbuch(), ::testing::Contains("Update abgebrochen — " + std::string(kUnsigniert) + "|2"));
  EXPECT_THAT(server->logRing().zeilen().back(), HasSubstr("SELBST-UPDATE abgebrochen: Diese Fassung"));
}

TEST_F(UpdateHttp, OffWindowsTheRunIsRefusedAtItsStart) {
  abbauen();
  windows = std::nullopt;  // the build's own platform: this one is no Windows
  bauen();
  anbieten("setup");
  // With a handler set, its absence cannot be the reason for the refusal expected here.
  server->sirdal().SetShutdownHandler([] {});
  installieren();
  EXPECT_EQ(laufBis({"fehler"}).Fehler,
            "Das Selbst-Update gibt es nur unter Windows — bitte die neue Fassung von Hand "
            "installieren.");
  EXPECT_EQ(setupAbrufe(), 0u);
  EXPECT_TRUE(gestartet.empty());
}

// Off Windows the download is the file for this system, never another system's setup.
TEST_F(UpdateHttp, OffWindowsOnlyAFileForThisSystemIsOffered) {
  abbauen();
  windows = std::nullopt;
  bauen();
  anbieten("setup");
  json::Value v = pruefen();
  EXPECT_EQ(text(v, "neuste"), "1.0.10");
  EXPECT_TRUE(wahr(v, "verfuegbar"));
  EXPECT_EQ(text(v, "plattform"), std::string(kLaufPlattform));
  // The newer version is still announced, but the list holds only a Windows file, so there is no
  // address to offer.
  EXPECT_FALSE(hat(v, "url"));
  std::string l = liste("1.0.10", "aa", 5);
  l.replace(l.find("REPO"), 4, srv.basis());
  const std::string win = R"({"platform":"windows/amd64")";
  // Puts an entry for this system in front of the Windows one by replacing the start of that entry
  // with the new entry followed by the same start.
  l.replace(l.find(win), win.size(),
            R"({"platform":")" + std::string(kLaufPlattform) +
                R"(","relativeUrl":"/talvor/talvor.tar.gz","sha256":"bb"},)" + win);
  fakes::updateListeSetzen(srv, schluessel, "stable", l);
  v = pruefen();
  EXPECT_EQ(text(v, "url"), srv.basis() + "/talvor/talvor.tar.gz");
}

TEST_F(UpdateHttp, DownloadChecksSizeAndChecksum) {
  server->sirdal().SetShutdownHandler([] {});
  // Lets the start of the helper fail, so that even the row with a correct file ends in "fehler"
  // and the loop can go on with the same server.
  starterFehler = "die Windows-Rückfrage wurde abgelehnt — es wurde nichts geändert, Dravo-Talvor läuft weiter";
  const std::string inhalt(600000, 'x');
  struct Fall {
    std::string sha;
    int64_t groesse;
    fakes::FirmwareAntwort datei;
    std::string fehler;
  };
  const std::string richtig = base::sha256Hex(inhalt);
  std::string gross = richtig;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : gross) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The file has 600000 bytes. Announced as 500000 it is too large, announced as 700000 it is
  // incomplete. The first row has the right size and fails at the checksum alone.
  for (const Fall& f : std::vector<Fall>{
           {std::string(64, '0'), 600000, {.body = inhalt},
            "Die Prüfsumme stimmt nicht — die Datei wird nicht installiert."},
           {richtig, 500000, {.body = inhalt}, "Die Datei ist größer als angekündigt — abgebrochen."},
           {richtig, 700000, {.body = inhalt}, "Die Datei ist unvollständig (600000 von 700000 Byte)."},
           {richtig, 600000, {.status = 404}, "Download: der Server antwortet mit HTTP 404."},
           // Unknown size, upper-case digits: it verifies and reaches the prompt.
           {gross, 0, {.body = inhalt}, "Der Update-Helfer startet nicht: " + starterFehler},
       }) {
    gestartet.clear();
    anbieten(inhalt, f.sha, f.groesse);
    // Follows anbieten, which has already stored a plain answer under this path; the row's own
    // answer replaces it.
    srv.setzen("/talvor/Setup.exe", f.datei);
    installieren();
    appUpdateLaufStand l = laufBis({"fehler"});
    EXPECT_EQ(l.Fehler, f.fehler) << f.groesse;
    EXPECT_EQ(l.Meldung, f.fehler);
    EXPECT_FALSE(l.Laeuft);
    EXPECT_EQ(l.Version, "1.0.10");
    // The starter may be reached only by the file that passed both checks; in the other rows
    // nothing may have been started.
    EXPECT_EQ(gestartet.size(), f.fehler.starts_with("Der Update-Helfer") ? 1u : 0u) << f.fehler;
    if (f.groesse == 0) {
      // Without an announced size no share can be worked out during the download, yet a complete
      // file still has to end at 100.
      EXPECT_EQ(l.Prozent, 100);
    }
  }
}

TEST_F(UpdateHttp, AWholeRunEndsTheProgramAndOnlyOneRuns) {
  // Atomic, because the handler may run on another thread while the test reads the count.
  std::atomic<int> beendet = 0;
  server->sirdal().SetShutdownHandler([&] { ++beendet; });
  const std::string inhalt(300000, 's');
  anbieten(inhalt);
  std::string l = liste("1.0.10", base::sha256Hex(inhalt), 300000, "/talvor/Setup%201.exe?sig=abc");
  l.replace(l.find("REPO"), 4, srv.basis());
  fakes::updateListeSetzen(srv, schluessel, "stable", l);
  // The delay keeps the first run busy with its download, so the second POST meets a run in
  // progress. The file is stored under the path without its query.
  srv.setzen("/talvor/Setup%201.exe", {.body = inhalt, .verzoegerungMs = 300});
  EXPECT_EQ(installieren().status, 200);
  Antwort zweiter = installieren();
  EXPECT_EQ(zweiter.status, 409);
  EXPECT_EQ(zweiter.code(), "laeuft");
  EXPECT_THAT(zweiter.body, HasSubstr("Ein Update läuft bereits."));

  // Waits for the failure phase too, so a broken run shows its error text at once instead of using
  // up all the rounds.
  appUpdateLaufStand st = laufBis({"neustart", "fehler"});
  ASSERT_EQ(st.Phase, "neustart") << st.Fehler;
  // The run still counts as running while the restart is pending, which is why another install at
  // the end of the test gets 409.
  EXPECT_TRUE(st.Laeuft);
  EXPECT_EQ(st.Meldung, "Dravo-Talvor startet neu …");
  ASSERT_EQ(gestartet.size(), 1u);
  const fs::path skript = gestartet[0];
  EXPECT_EQ(skript.filename(), "update.ps1");
  EXPECT_THAT(skript.parent_path().filename().string(), ::testing::StartsWith("dravo-talvor-update-"));
  const std::string text = dateiLesen(skript.string());
  // The script begins with a UTF-8 byte order mark. Windows PowerShell would otherwise read the
  // file in the system's code page and spoil paths with umlauts.
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF# Dravo-Talvor"));
  // The local name keeps "%20" as it stands in the address and loses the query; the script has to
  // name the very file that was saved.
  EXPECT_THAT(text, HasSubstr(appUpdatePsQuote((skript.parent_path() / "Setup%201.exe").string())));
  EXPECT_EQ(dateiLesen((skript.parent_path() / "Setup%201.exe").string()), inhalt);
  EXPECT_EQ((fs::status(skript).permissions() & fs::perms::all), fs::perms(0600));
  // The program ends some time after the phase is reached, so the simulated clock is moved on, by
  // at most 300 s, until the handler has been called.
  for (int i = 0; i < 3000 && beendet == 0; ++i) {
    uhr.sleep(100ms);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(beendet, 1);
  EXPECT_EQ(server->sirdal().sirdalRuntimeSnapshot().status, "stopping");
  EXPECT_THAT(logbuch(), ::testing::Contains(
                             "Update 1.0.9 → 1.0.10: geladen und geprüft, Dravo-Talvor startet neu.|1"));
  EXPECT_EQ(installieren().status, 409);
}

TEST_F(UpdateHttp, ATrainStartingDuringTheDownloadStopsTheRunBeforeThePrompt) {
  abbauen();
  starten = false;
  bauen();
  server->sirdal().SetShutdownHandler([] {});
  const std::string inhalt = "setup";
  anbieten(inhalt);
  // The delay holds the run in the download long enough for the train to start in the middle of
  // it.
  srv.setzen("/talvor/Setup.exe", {.body = inhalt, .verzoegerungMs = 1500});
  installieren();
  // At this point the check before the download has passed with no train driving, so a later
  // refusal must come from a second check.
  ASSERT_EQ(laufBis({"laden", "fehler"}).Phase, "laden");
  fahren(1);
  // The later phases are listed too: a run that wrongly went on would end the wait and fail on the
  // error text below.
  appUpdateLaufStand l = laufBis({"fehler", "rueckfrage", "neustart"});
  EXPECT_THAT(l.Fehler, ::testing::StartsWith("Inzwischen fahren 1 Zug/Züge — Update nicht eingespielt."));
  // The count is read again after the download and before the prompt for administrator rights, so
  // no script was started.
  EXPECT_TRUE(gestartet.empty());
}

}  // namespace
}  // namespace talvor::server
