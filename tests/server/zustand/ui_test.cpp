// The interface-language routes, the call-out and the language store of this computer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/http/recorder.h"
#include "safefile/safefile.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/oberflaeche.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test works on a real language file in a folder of its own, through the server's routes. The
// tests switch between this computer and a foreign one with `lokal`.
class UiTest : public ServerFixture {
 protected:
  void SetUp() override {
    // Test processes run side by side: one folder per process and test.
    ordner = std::filesystem::path(::testing::TempDir()) /
             ("ui-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(ordner);
    // The subfolder does not exist yet, so the store has to create it when it first saves.
    pfad = (ordner / "Dravo-TALVOR" / "sprache.json").string();
    s = bauen();
    neueAblage("");
    // Reads the member at each request, so a test can change sides without building the server
    // again.
    s->oberflaeche().lokal = [this](const http::Request&) { return lokal; };
    s->stroeme().startStreamMux();
    routen = s->Routes();
  }
  void TearDown() override { std::filesystem::remove_all(ordner); }

  // Puts a fresh store on the same file, as a restart would: what the old one had in memory is
  // gone, what it saved remains. `system` is the language the computer reports, with "" for none.
  void neueAblage(std::string system) {
    s->oberflaeche().setSprache(std::make_unique<SprachAblage>(pfad, [system] { return system; }));
  }

  http::Recorder anfrage(const std::string& methode, const std::string& pfadZiel,
                         std::string body = "") {
    http::Request r = http::newRequest(methode, pfadZiel, std::move(body));
    http::Recorder w;
    w.serve(routen, r);
    return w;
  }

  // A missing or unreadable file gives "", which the tests take as nothing stored.
  std::string datei() {
    base::Result<std::string> t = safefile::ReadFile(pfad);
    return t ? *t : "";
  }

  std::filesystem::path ordner;
  std::string pfad;
  bool lokal = true;
  std::unique_ptr<Server> s;
  http::Handler routen;
};

// With no choice and no system language, German applies. A foreign computer learns just that it is
// not this one; the answer then has no "gilt" at all.
TEST_F(UiTest, ScriptTellsOnlyThisComputerItsLanguage) {
  http::Recorder w = anfrage("GET", "/api/ui/sprache.js");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_EQ(w.body(), "window.DRAVO_SPRACHE={\"gilt\":\"de\",\"rechner\":true};\n");
  lokal = false;
  EXPECT_EQ(anfrage("GET", "/api/ui/sprache.js").body(),
            "window.DRAVO_SPRACHE={\"rechner\":false};\n");
  EXPECT_EQ(anfrage("HEAD", "/api/ui/sprache.js").status(), 200);
  EXPECT_EQ(anfrage("POST", "/api/ui/sprache.js").status(), 405);
}

TEST_F(UiTest, ThisComputerChoosesAndOthersOnlyRead) {
  neueAblage("en");
  EXPECT_EQ(anfrage("GET", "/api/ui/sprache").body(),
            R"({"gewaehlt":"","gilt":"en","lokal":true,"sprache":"en","system":"en"})"
            "\n");
  lokal = false;
  // A foreign computer's choice is not an error: the answer says ok, but with "geaendert" false
  // and the state as it was.
  EXPECT_EQ(anfrage("POST", "/api/ui/sprache", R"({"sprache":"de"})").body(),
            R"({"geaendert":false,"gewaehlt":"","gilt":"en","lokal":false,"ok":true,)"
            R"("sprache":"en","system":"en"})"
            "\n");
  EXPECT_EQ(datei(), "");

  lokal = true;
  // The choice is trimmed and lowercased before it is stored, so " DE " becomes "de" and wins over
  // the system's "en".
  http::Recorder w = anfrage("POST", "/api/ui/sprache", R"({"sprache":" DE "})");
  EXPECT_EQ(w.body(), R"({"geaendert":true,"gewaehlt":"de","gilt":"de","lokal":true,"ok":true,)"
                      R"("sprache":"de","system":"en"})"
                      "\n");
  // A choice by hand also marks the one-time takeover from the layout as decided.
  EXPECT_EQ(datei(),
            "{\n  \"version\": 1,\n  \"sprache\": \"de\",\n  \"uebernahmeGeprueft\": true\n}");
  EXPECT_THAT(s->logRing().zeilen().back(),
              HasSubstr("Sprache dieses Rechners: Deutsch — alle seine Fenster stellen um."));
  // An unsupported language changes nothing, so it must not add a log line either.
  size_t zeilen = s->logRing().zeilen().size();
  EXPECT_THAT(anfrage("POST", "/api/ui/sprache", R"({"sprache":"fr"})").body(),
              HasSubstr(R"("geaendert":false)"));
  EXPECT_EQ(s->logRing().zeilen().size(), zeilen);

  // A new store reads the file once.
  neueAblage("");
  // The new store has no system language, so "de" as the chosen one can only come from the file.
  EXPECT_THAT(anfrage("GET", "/api/ui/sprache").body(), HasSubstr(R"("gewaehlt":"de")"));
}

TEST_F(UiTest, RefusesBrokenBodiesAndAFailedStore) {
  EXPECT_EQ(anfrage("POST", "/api/ui/sprache", "{").body(), "kaputtes JSON\n");
  // Valid JSON of 1123 bytes, so it is the size that gets it refused, although the text of the
  // answer is the same as for broken JSON.
  std::string lang = R"({"sprache":"en","x":")" + std::string(1100, 'a') + "\"}";
  http::Recorder zuLang = anfrage("POST", "/api/ui/sprache", lang);
  EXPECT_EQ(zuLang.status(), 413);
  EXPECT_EQ(zuLang.body(), "kaputtes JSON\n");
  EXPECT_EQ(anfrage("DELETE", "/api/ui/sprache").status(), 405);

  // The folder is a file: the choice cannot be stored.
  std::filesystem::create_directories(ordner);
  // A file in the place of the store's folder makes saving fail whatever rights the test process
  // has.
  ASSERT_TRUE(safefile::Write(ordner / "Dravo-TALVOR", "x", 0644, ".t-*"));
  http::Recorder w = anfrage("POST", "/api/ui/sprache", R"({"sprache":"en"})");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "Die Sprache konnte nicht gespeichert werden.\n");
  EXPECT_THAT(s->logRing().zeilen().back(),
              HasSubstr("Sprache dieses Rechners nicht gespeichert: "));
  // A choice that could not be saved must not stay in memory, or it would apply until the next
  // start and then vanish.
  EXPECT_THAT(anfrage("GET", "/api/ui/sprache").body(), HasSubstr(R"("gewaehlt":"")"));
}

TEST_F(UiTest, TakesEnglishOverFromTheLayoutOnce) {
  {
    // The project belongs to the central lock; the block gives it back before the takeover runs.
    base::MutexLock lock(s->mu);
    s->project.UI.Language = " EN ";
  }
  s->oberflaeche().spracheEinmalUebernehmen();
  EXPECT_THAT(s->logRing().zeilen().back(),
              HasSubstr("Englisch — einmal aus der Anlagendatei übernommen"));
  EXPECT_EQ(s->oberflaeche().sprache().Lesen().gilt, "en");
  // The second call finds the takeover decided and must stay silent.
  size_t zeilen = s->logRing().zeilen().size();
  s->oberflaeche().spracheEinmalUebernehmen();
  EXPECT_EQ(s->logRing().zeilen().size(), zeilen);

  // A computer that chose before keeps its choice; the takeover is decided all the same.
  std::filesystem::remove_all(ordner);
  neueAblage("");
  // The manual choice comes first, so the takeover returns false and leaves it alone.
  ASSERT_TRUE(s->oberflaeche().sprache().Waehlen("de"));
  EXPECT_FALSE(s->oberflaeche().sprache().UebernimmEinmal("en"));

  // The takeover is already decided at this point, and the missing start layout is reported
  // nevertheless.
  s->oberflaeche().startAnlageFehltLocked = [] { return true; };
  s->oberflaeche().spracheEinmalUebernehmen();
  EXPECT_THAT(s->logRing().zeilen().back(), HasSubstr("die Startanlage ist nicht geladen"));
}

TEST_F(UiTest, CallOutReachesOpenStreamsOnly) {
  auto conn = std::make_shared<muxConn>();
  s->stroeme().mux()->attach(conn);
  // An observer on the network may not call out to every window; the status window may.
  EXPECT_EQ(anfrage("POST", "/api/ui/zeige", R"({"art":"weiche","id":"w1"})").status(), 403);
  // Asks as the status window does: with the admin header and from the loopback address. The plain
  // request above has neither and gets 403.
  auto zeige = [&](std::string body, std::string_view methode = "POST") {
    http::Request r = http::newRequest(methode, "/api/ui/zeige", std::move(body));
    r.header.set("X-Dravo-Sirdal-Admin", "geheim");
    r.remoteAddr = "127.0.0.1:40000";
    http::Recorder w;
    w.serve(routen, r);
    return w;
  };
  EXPECT_EQ(zeige(R"({"art":" weiche ","id":"w1"})").status(), 204);
  // The type arrives trimmed, and the server adds "lokal" itself, as the request did not send it.
  EXPECT_EQ(*conn->drain().pending->at("ui"),
            R"({"ui":{"kind":"zeige","art":"weiche","id":"w1","lokal":false}})");
  // The call-out is volatile: a stream that connects afterwards must not replay it.
  EXPECT_EQ(s->stroeme().mux()->attach(std::make_shared<muxConn>()).count("ui"), 0u);

  EXPECT_EQ(zeige(R"({"art":"  ","id":"w1"})").body(), "art und id sind nötig\n");
  EXPECT_EQ(zeige("[").body(), "kaputtes JSON\n");
  EXPECT_EQ(zeige("", "GET").status(), 405);
  // The connection was drained after the good call-out, so an empty mailbox shows that none of the
  // three refused requests sent anything.
  EXPECT_FALSE(conn->drain().pending);
}

TEST(Systemsprache, TheEnvironmentNamesThisComputersLanguage) {
  struct Fall {
    std::map<std::string, std::string> env;
    SprachStand stand;
  };
  for (const Fall& f : {
           // Expected values are the chosen, the system and the applied language. A real language
           // other than German counts as English, so French gives "en", but in the list "fr:de"
           // the German entry is found. "C", "POSIX" and empty values say nothing: the next
           // variable is asked, and with none left the system language is "" and German applies.
           Fall{{{"LANG", "de_DE.UTF-8"}}, {"", "de", "de"}},
           Fall{{{"LANG", "fr_FR.UTF-8"}}, {"", "en", "en"}},
           Fall{{{"LANG", "C"}}, {"", "", "de"}},
           Fall{{}, {"", "", "de"}},
           Fall{{{"LANGUAGE", "fr:de"}, {"LANG", "en_US.UTF-8"}}, {"", "de", "de"}},
           Fall{{{"LANGUAGE", ""}, {"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", "en_GB"}},
                {"", "en", "en"}},
           Fall{{{"LC_ALL", "POSIX"}, {"LANG", "de_AT"}}, {"", "de", "de"}},
       }) {
    // An unset variable reads as "", so the lookup does not tell it from an empty one.
    base::EnvLookup env = [&f](std::string_view name) {
      auto it = f.env.find(std::string(name));
      return it == f.env.end() ? std::string() : it->second;
    };
    SprachAblage a("", [env] { return AusSprachliste(systemSprachen(env)); });
    SprachStand s = a.Lesen();
    EXPECT_EQ(s.gewaehlt, f.stand.gewaehlt);
    EXPECT_EQ(s.system, f.stand.system) << (f.env.empty() ? "" : f.env.begin()->second);
    EXPECT_EQ(s.gilt, f.stand.gilt);
  }
  // Quotes, commas, blanks, case and the region are stripped: what remains of this entry is "en".
  EXPECT_EQ(AusSprachliste({" \"'EN-gb,'\" "}), "en");
  EXPECT_EQ(AusSprachliste({"", "c", "Posix"}), "");
}

TEST(Systemsprache, TheServerAsksTheSystemForThisComputersScript) {
  EchterHttpServer http;
  // Only LANG is answered, so the "en" in the script must have come through the server's own
  // environment lookup.
  Server s("1.0.2", http.adresse(), "token", stilleUmgebung([](std::string_view name) {
             return name == "LANG" ? std::string("en_GB.UTF-8") : std::string();
           }));
  http.starten(s.Routes());
  s.start();
  // The Host header names this computer, as a browser on it would.
  std::string antwort =
      anfrage(http.adresse(), "GET /api/ui/sprache.js HTTP/1.1\r\nHost: " + http.adresse() +
                                  "\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(antwort, HasSubstr(R"(window.DRAVO_SPRACHE={"gilt":"en","rechner":true};)"));
  // The HTTP side ends first, so no request reaches a server that has stopped.
  http.beenden();
  s.stop();
}

}  // namespace
}  // namespace talvor::server
