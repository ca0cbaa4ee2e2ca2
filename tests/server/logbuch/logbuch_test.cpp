// The logbook: its flood guard, its route over real HTTP on 127.0.0.1, the announcement on the
// event stream, the delayed save and the migration notes of an opened project.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "server/http_anfrage.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/projekt/workspace.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Builds an entry as it lies in the stored list. The id comes from the whole milliseconds, so
// entries with the same time share an id; the flood guard is asked about kind, name, message and
// time.
json::Value eintrag(std::string kind, std::string name, std::string msg, double ts) {
  json::Value::Object e;
  e["id"] = "e" + std::to_string(static_cast<int64_t>(ts));
  e["kind"] = std::move(kind);
  e["name"] = std::move(name);
  e["msg"] = std::move(msg);
  e["ts"] = ts;
  return json::Value(std::move(e));
}

// The guard is asked before an entry is added: true means that three equal ones are already there
// and the new one would be the fourth. Lists run from oldest to newest, and the guard walks them
// from the end.
TEST(LogbuchFlut, AtMostThreeEqualEntriesWithinTenSeconds) {
  const base::Time jetzt = base::Time::fromUnixMilli(1'000'000);
  const double ms = 1'000'000;
  auto gleich = [](double ts) { return eintrag("fahr", "ICE", "angekommen", ts); };
  auto anderes = [](double ts) { return eintrag("fahr", "ICE", "abgefahren", ts); };
  struct Fall {
    const char* was;
    std::vector<json::Value> liste;
    bool flut;
  };
  // Three equal entries followed by 30 others lie just behind the newest 30 and are not seen. With
  // 27 others, 3 + 27 = 30 and all three are still in reach.
  std::vector<json::Value> dreissigDazwischen = {gleich(ms), gleich(ms), gleich(ms)};
  for (int i = 0; i < 30; ++i) dreissigDazwischen.push_back(anderes(ms));
  std::vector<json::Value> neunundzwanzig = {gleich(ms), gleich(ms), gleich(ms)};
  for (int i = 0; i < 27; ++i) neunundzwanzig.push_back(anderes(ms));
  // One copy has no time at all and the other has it as text. Neither counts as a young entry, so
  // only the two with a proper number remain, one short of a flood.
  json::Value ohneZeit = gleich(0);
  ohneZeit.asObject().erase("ts");
  json::Value zeitAlsText = gleich(0);
  zeitAlsText["ts"] = std::to_string(ms);
  // An entry exactly 10,000 ms old still counts, one of 10,001 ms does not. In the case with
  // fractions the time is 989,999.6: cut to 989,999 it is 10,001 ms old and falls out, while
  // rounding to 990,000 would have kept it in and made a flood.
  const std::vector<Fall> faelle = {
      {"two equal", {gleich(ms - 100), gleich(ms - 50)}, false},
      {"three equal", {gleich(ms - 9000), gleich(ms - 100), gleich(ms)}, true},
      {"the first is just 10 s old", {gleich(ms - 10'000), gleich(ms), gleich(ms)}, true},
      {"the first is over 10 s old", {gleich(ms - 10'001), gleich(ms), gleich(ms)}, false},
      // The walk stops at the first old entry, even with young ones before it.
      {"an old one between", {gleich(ms), gleich(ms), anderes(ms - 20'000), gleich(ms)}, false},
      {"fractional times are truncated, not rounded",
       {gleich(ms - 10'000.4), gleich(ms), gleich(ms)},
       false},
      {"equal entries beyond 30 others", dreissigDazwischen, false},
      {"equal entries within the newest 30", neunundzwanzig, true},
      {"browser entry without or with an unreadable time",
       {ohneZeit, zeitAlsText, gleich(ms), gleich(ms)}, false},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(logbuchFlut(f.liste, "fahr", "ICE", "angekommen", jetzt), f.flut) << f.was;
}

// The real clock, shifted by what the test sets: the flood window passes without waiting.
class VersetzteUhr final : public base::Clock {
 public:
  // The shift is atomic because the test sets it while the server's threads read the time.
  base::Time now() override { return base::realClock().now().add(versatz.load()); }
  std::atomic<base::Duration> versatz{base::Duration(0)};

 protected:
  // Timers stay on the real clock's queue. Moving versatz changes what now() returns but does not
  // make waiting timers fire.
  std::shared_ptr<base::detail::TimerQueue> timerQueue() override {
    return timerQueueOf(base::realClock());
  }
};

class LogbuchHttp : public ::testing::Test {
 protected:
  // The server runs on the shifted clock and behind a real HTTP listener. Replacing the delayed
  // save with a counter keeps the tests off the disk and lets them check how often a save is asked
  // for.
  void SetUp() override {
    ServerUmgebung u = stilleUmgebung();
    u.clock = &uhr;
    server = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    // The delayed saves of these tests are counted; the real one is tested on its own.
    server->projektLauf().scheduleFollowerSave = [this] { ++saves; };
    http_.starten(server->Routes());
    server->start();
  }
  void TearDown() override {
    // The listener goes first, so that no request is still coming in while the server stops.
    http_.beenden();
    server->stop();
  }

  // Extra header lines in zeilen must each end with their own CRLF, because the text added after
  // them is only the blank line that closes the header.
  Antwort holen(const std::string& ziel, const std::string& zeilen = "") {
    return zerlegen(anfrage(http_.adresse(), "GET " + ziel +
                                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                                                 "close\r\n" +
                                                 zeilen + "\r\n"));
  }
  // Content-Length counts bytes, which size() gives also for texts with umlauts.
  Antwort posten(const std::string& body, const std::string& ziel = "/api/logbuch") {
    return zerlegen(anfrage(http_.adresse(),
                            "POST " + ziel +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
  }
  // The logbook as GET answers it.
  std::vector<json::Value> liste() {
    // Goes through the route on purpose, so the tests see what a browser sees. The entries are
    // copied out and stay valid after the reply is gone.
    Antwort a = holen("/api/logbuch");
    EXPECT_EQ(a.status, 200) << a.body;
    const json::Value v = a.json();
    const json::Value* l = v.find("logbuch");
    return l && l->isArray() ? l->asArray() : std::vector<json::Value>{};
  }
  uint64_t seq() {
    // The number belongs to state guarded by the server's lock, and HTTP threads may change it at
    // the same time.
    base::MutexLock lock(server->mu);
    return server->logbuch().logbuchSeq;
  }
  // Opens the event stream and leaves it open, hence no "Connection: close". On a failed dial it
  // returns null, which the callers check before reading.
  net::ConnPtr strom() {
    base::Result<net::ConnPtr> c = net::dial(http_.adresse(), 5s);
    EXPECT_TRUE(c);
    if (!c) return nullptr;
    EXPECT_TRUE((*c)->write("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    return *c;
  }

  // The server holds a pointer to this clock, so the clock is declared first and destroyed last.
  VersetzteUhr uhr;
  EchterHttpServer http_;
  std::unique_ptr<Server> server;
  std::atomic<int> saves{0};
};

TEST_F(LogbuchHttp, AFourthEqualEntryWithinTenSecondsIsDroppedSilently) {
  net::ConnPtr c = strom();
  ASSERT_TRUE(c);
  std::string gelesen;
  ASSERT_TRUE(lesenBis(*c, gelesen, "\r\n\r\n"));
  // The stream must be registered before the first entry is written. Otherwise the event could go
  // out before this connection is there to receive it.
  ASSERT_TRUE(verbindungenWerden(*server, 1));
  Logbuch& lb = server->logbuch();
  for (int i = 0; i < 3; ++i) lb.logbuchAppendServer("block", "B7", "besetzt ohne Zug", 2);
  // Three equal entries are still allowed, and each one raises the sequence number and asks for a
  // save.
  ASSERT_TRUE(lesenBis(*c, gelesen, "event: logbuch\ndata: {\"logbuch\":{\"seq\":3}}\n\n"));
  EXPECT_EQ(liste().size(), 3u);
  EXPECT_EQ(saves.load(), 3);

  // The three entries are now a little over 9 s old and still inside the window, so the fourth
  // leaves list, number and save count untouched.
  uhr.versatz = 9s;
  lb.logbuchAppendServer("block", "B7", "besetzt ohne Zug", 2);
  EXPECT_EQ(seq(), 3u);
  EXPECT_EQ(liste().size(), 3u);
  EXPECT_EQ(saves.load(), 3);
  // Another message is no flood; its event is the next one on the stream.
  lb.logbuchAppendServer("block", "B7", "frei", 1);
  // Emptied so that the next event found is a new one. If the dropped entry had sent an event or
  // used up a number, this would not be 4.
  gelesen.clear();
  ASSERT_TRUE(lesenBis(*c, gelesen, "event: logbuch\n"));
  ASSERT_TRUE(lesenBis(*c, gelesen, "\n\n"));
  EXPECT_THAT(gelesen, HasSubstr("{\"logbuch\":{\"seq\":4}}")) << "the dropped entry counted";

  // More than 10 s after the three equal entries the same message is accepted again: 3 + 1 + 1 = 5
  // entries.
  uhr.versatz = 10s + 100ms;
  lb.logbuchAppendServer("block", "B7", "besetzt ohne Zug", 2);
  const std::vector<json::Value> l = liste();
  ASSERT_EQ(l.size(), 5u);
  const json::Value& e = l.back();
  EXPECT_EQ(e.find("kind")->asString(), "block");
  EXPECT_EQ(e.find("cat")->asString(), "");
  EXPECT_EQ(e.find("sev")->asNumber(), 2);
  // Without detail sentences the key is left out altogether, not stored as an empty list.
  EXPECT_EQ(e.find("mehr"), nullptr);
  const auto ts = static_cast<int64_t>(e.find("ts")->asNumber());
  // The id contains the entry's own time, which comes from the shifted clock.
  EXPECT_THAT(e.find("id")->asString(), ::testing::StartsWith(base::sprintf("srv-%d-", ts)));
}

TEST_F(LogbuchHttp, NoEventBeforeTheFirstChangeAndDetailSentencesAreKept) {
  net::ConnPtr c = strom();
  ASSERT_TRUE(c);
  std::string gelesen;
  ASSERT_TRUE(lesenBis(*c, gelesen, "\r\n\r\n"));
  ASSERT_TRUE(verbindungenWerden(*server, 1));
  // Number 0 means that nothing has changed yet and must send no event. The check is indirect: the
  // first event read from the stream already carries 1.
  server->logbuch().broadcastLogbuchSeq(0);
  server->logbuch().logbuchAppendServerMehr("einmess", "V 100", "Länge gemessen", 1,
                                            {satz::S("{cm} cm", "cm", "21")});
  ASSERT_TRUE(lesenBis(*c, gelesen, "event: logbuch\n"));
  EXPECT_THAT(gelesen, HasSubstr("event: logbuch\ndata: {\"logbuch\":{\"seq\":1}}"));
  const std::vector<json::Value> l = liste();
  ASSERT_EQ(l.size(), 1u);
  const json::Value* mehr = l[0].find("mehr");
  ASSERT_TRUE(mehr && mehr->isArray());
  ASSERT_EQ(mehr->asArray().size(), 1u);
  // The placeholder is filled in before storing, so a reader that knows nothing of templates can
  // show the text.
  EXPECT_EQ(mehr->asArray()[0].find("text")->asString(), "21 cm");
}

TEST_F(LogbuchHttp, PostAppendsOrReplacesAndKeepsTheNewest500) {
  std::string viele = R"({"append":[)";
  // 501 entries in one request: b1 is cut off at the front. The number rises once per request and
  // not once per entry, so the reply says 1.
  for (int i = 1; i <= 501; ++i) viele += (i > 1 ? "," : "") + base::sprintf(R"({"id":"b%d"})", i);
  Antwort a = posten(viele + "]}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"count\":500,\"seq\":1}\n");
  std::vector<json::Value> l = liste();
  ASSERT_EQ(l.size(), 500u);
  EXPECT_EQ(l.front().find("id")->asString(), "b2");
  EXPECT_EQ(l.back().find("id")->asString(), "b501");

  // A further one drops the oldest again.
  a = posten(R"({"append":[{"id":"b502","frei":{"x":[1,2]}}]})");
  EXPECT_EQ(a.json().find("count")->asNumber(), 500);
  l = liste();
  EXPECT_EQ(l.front().find("id")->asString(), "b3");
  // Fields the server does not know, nested ones included, come back unchanged.
  EXPECT_EQ(*l.back().find("frei")->find("x"), json::Value(json::Value::Array{1, 2}));

  // The empty id, the null and the numeric id are passed over without failing the request. Only
  // "x" is added, and the list stays at 500 because the oldest entry makes room.
  a = posten(R"({"append":[{"id":""},null,{"id":"x"},{"id":7}]})");
  EXPECT_EQ(a.json().find("count")->asNumber(), 500);
  EXPECT_EQ(liste().back().find("id")->asString(), "x");

  // "logbuch" wins over "append", and an empty list counts.
  a = posten(R"({"append":[{"id":"y"}],"logbuch":[],"seq":)" + std::to_string(seq()) + "}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"count\":0,\"seq\":4}\n");
  EXPECT_TRUE(liste().empty());
  // Four accepted requests, four saves.
  EXPECT_EQ(saves.load(), 4);
}

TEST_F(LogbuchHttp, PostRefusesBodiesWithoutAListAndOtherMethods) {
  const std::string erwartet = "erwarte {\"append\":[…]} oder {\"logbuch\":[…]}\n";
  // A plain number in "append" makes the whole body unusable, unlike the null in the test above,
  // which is only passed over.
  for (const std::string body : {"{}", "kein json", R"({"append":null})", R"({"append":{}})",
                                 R"({"append":[1]})"}) {
    Antwort a = posten(body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, erwartet) << body;
  }
  // A body over 1 MiB is refused unread, with the route's text.
  std::string gross = R"({"append":[{"id":"a","t":")" + std::string(1u << 20, 'x') + "\"}]}";
  Antwort zuGross = posten(gross);
  EXPECT_EQ(zuGross.status, 413);
  EXPECT_EQ(zuGross.body, erwartet);
  // None of the refused bodies may have raised the number, for that would make browsers fetch an
  // unchanged list.
  EXPECT_EQ(seq(), 0u);
  Antwort a = zerlegen(anfrage(http_.adresse(),
                               "DELETE /api/logbuch HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                               "close\r\n\r\n"));
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body, "Methode nicht erlaubt\n");
}

TEST_F(LogbuchHttp, AnEntryOver16KiBIsRefusedTheOthersAreTaken) {
  // The text alone fills 16 * 1024 = 16384 bytes; the 23 bytes around it put the entry over the
  // cap.
  const std::string gross = R"({"id":"gross","msg":")" + std::string(16 * 1024, 'x') + "\"}";
  Antwort a = posten(R"({"append":[{"id":"a"},)" + gross + R"(,{"id":"b"}]})");
  // The status is 400 although "a" and "b" are stored, so a sender that repeats the whole request
  // after this error would add them a second time.
  EXPECT_EQ(a.status, 400);
  EXPECT_THAT(a.body, HasSubstr("größer als 16 KiB abgewiesen"));
  const std::vector<json::Value> l = liste();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].find("id")->asString(), "a");
  EXPECT_EQ(l[1].find("id")->asString(), "b");
  EXPECT_EQ(seq(), 1u);
  // Just below the cap is still taken.
  const std::string knapp =
      R"({"id":"k","msg":")" + std::string(16 * 1024 - 20, 'x') + "\"}";
  // 17 bytes before the text, 16364 in it and 2 after it make 16383, one below the cap.
  ASSERT_LE(knapp.size(), 16u * 1024);
  EXPECT_EQ(posten(R"({"seq":)" + std::to_string(seq()) + R"(,"logbuch":[)" + knapp + "]}").status,
            200);
  // Sent as "logbuch", the list replaces "a" and "b" instead of joining them.
  EXPECT_EQ(liste().size(), 1u);
}

TEST_F(LogbuchHttp, GetAfterTheNewestIdAndTheETag) {
  ASSERT_EQ(posten(R"({"append":[{"id":"a"},{"id":"b"},{"id":"c"}]})").status, 200);
  // "ab" names the last entry the browser has, and the reply holds only what came after it. The id
  // is decoded and trimmed, so "%20c%20" finds c. For an id that is not in the list the whole list
  // comes with "voll" true, which tells the browser to replace its copy and not to append.
  Antwort a = holen("/api/logbuch?ab=b");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf["cache-control"], "no-store");
  EXPECT_EQ(a.body, "{\"logbuch\":[{\"id\":\"c\"}],\"seq\":1,\"voll\":false}\n");
  a = holen("/api/logbuch?ab=%20c%20");
  EXPECT_EQ(a.body, "{\"logbuch\":[],\"seq\":1,\"voll\":false}\n");
  a = holen("/api/logbuch?ab=fehlt");
  EXPECT_EQ(a.json().find("logbuch")->asArray().size(), 3u);
  EXPECT_TRUE(a.json().find("voll")->asBool());

  a = holen("/api/logbuch");
  const std::string etag = a.kopf["etag"];
  EXPECT_THAT(etag, ::testing::MatchesRegex("\"lb:[0-9a-f]{16}:3-[0-9]+-1\""));
  // The weak form with W/ must match too, since the comparison for If-None-Match ignores that
  // prefix. The 304 carries no body.
  Antwort nochmal = holen("/api/logbuch", "If-None-Match: W/" + etag + "\r\n");
  EXPECT_EQ(nochmal.status, 304);
  EXPECT_EQ(nochmal.body, "");
  // With "ab" the tag is another one.
  EXPECT_EQ(holen("/api/logbuch?ab=c", "If-None-Match: " + etag + "\r\n").status, 200);
  // Any append has to change the tag, otherwise the browser would keep showing its old list.
  server->logbuch().logbuchAppendServer("geraet", "Z21", "offline", 3);
  Antwort danach = holen("/api/logbuch", "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(danach.status, 200);
  EXPECT_NE(danach.kopf["etag"], etag);
}

// Many lines at once leave the logbook as that many single appends: the flood guard per line
// (the list's newest entries and the batch's own earlier lines count), the list cut to 500.
TEST(LogbuchViele, ManyLinesAtOnceAsOneByOne) {
  auto s = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "token", stilleUmgebung());
  using Zeilen = std::vector<std::pair<std::string, std::string>>;
  const auto verschiedene = [](int n) {
    Zeilen z;
    for (int i = 0; i < n; ++i) z.emplace_back("Lok " + std::to_string(i), "übernommen");
    return z;
  };
  // Takes the first list by value, so the lists passed in by the table stay as they are.
  const auto mit = [](Zeilen z, const Zeilen& dazu) {
    z.insert(z.end(), dazu.begin(), dazu.end());
    return z;
  };
  const Zeilen fuenfGleiche(5, {"ICE", "angekommen"});
  struct Fall {
    const char* was;
    int gleicheVorher;  // equal system entries already in the list
    Zeilen zeilen;
  };
  // In the first case three of the five equal lines are taken and two dropped. In the second, ICE
  // is refused because three equal entries are already stored, and IC still gets in. In the last,
  // 600 different lines push the stored equal entry out of the newest 30, so three of the five are
  // taken again.
  const std::vector<Fall> faelle = {
      {"a fourth equal line in the batch", 0, mit(fuenfGleiche, {{"IC", "angekommen"}})},
      {"the list's newest entries count", 3, {{"ICE", "angekommen"}, {"IC", "angekommen"}}},
      {"more lines than the list keeps", 2, verschiedene(700)},
      {"floods behind the cut", 1, mit(verschiedene(600), fuenfGleiche)},
  };
  // Compares kind, name and message only. Time and id depend on when an entry was written and
  // would differ between the two runs.
  const auto bild = [](const std::vector<json::Value>& liste) {
    std::vector<std::string> aus;
    for (const json::Value& e : liste)
      aus.push_back(e.find("kind")->asString() + "|" + e.find("name")->asString() + "|" +
                    e.find("msg")->asString());
    return aus;
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    std::vector<std::string> ergebnis[2];
    uint64_t dazu[2] = {0, 0};
    // Run 0 uses the batch call and run 1 the single calls, each on a freshly built list. The lock
    // is held for the whole run, as both methods expect it from the caller.
    for (int weg = 0; weg < 2; ++weg) {
      base::MutexLock lock(s->mu);
      const double ms = static_cast<double>(s->clock().now().unixMilli());
      std::vector<json::Value> liste;
      // Older entries with different messages but a present time, so the guard walks past them
      // instead of stopping at an old one.
      for (int i = 0; i < 20; ++i) liste.push_back(eintrag("system", "Alt", std::to_string(i), ms));
      for (int i = 0; i < f.gleicheVorher; ++i)
        liste.push_back(eintrag("system", "ICE", "angekommen", ms));
      s->project.Logbuch = json::List<json::Value>(std::move(liste));
      // The number keeps counting across cases and runs, so only its increase can be compared.
      const uint64_t vorher = s->logbuch().logbuchSeq;
      if (weg == 0)
        s->logbuch().logbuchAnhaengenVieleLocked("system", f.zeilen, 0);
      else
        for (const auto& [name, msg] : f.zeilen)
          s->logbuch().logbuchAnhaengenLocked("system", name, msg, 0, {});
      ergebnis[weg] = bild(s->project.Logbuch);
      dazu[weg] = s->logbuch().logbuchSeq - vorher;
    }
    EXPECT_EQ(ergebnis[0], ergebnis[1]);
    EXPECT_EQ(dazu[0], dazu[1]);
  }
  s->stop();
}

// The program's own delayed save writes the appended entry into the project folder.
TEST(LogbuchSpeichern, AnAppendReachesTheProjectsJournal) {
  project::testing::TempOrdner ordner;
  const std::string anlage = ordner / "Anlage";
  auto s = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "token", stilleUmgebung());
  {
    base::MutexLock lock(s->mu);
    // The delayed save writes to this path, so it must be set before the entry is appended.
    s->projectPath = anlage;
  }
  s->logbuch().logbuchAppendServer("geraet", "Z21", "Kurzschluss", 3);
  std::string journal;
  // Waits at most 500 * 10 ms = 5 s and stops as soon as the text is found. The file is looked for
  // first because it does not exist until the first save.
  for (int i = 0; i < 500 && journal.find("Kurzschluss") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    if (project::testing::gibtEs(anlage + "/journal.json"))
      journal = project::testing::inhalt(anlage + "/journal.json");
  }
  EXPECT_THAT(journal, HasSubstr("Kurzschluss"));
  s->stop();
}

// Opening a project whose normalisation left notes: one "system" entry per note, and the
// notes are gone from the project.
TEST(LogbuchWanderNotizen, TheActivationMovesTheNotesIntoTheLogbook) {
  project::testing::TempOrdner ordner;
  auto s = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "token", stilleUmgebung());
  // The delayed save is switched off; this test looks only at the project in memory.
  s->projektLauf().scheduleFollowerSave = [] {};
  project::File f = project::Default("1.0.2", base::realClock().now());
  f.WanderNotizen = {{"V 100", "Brems-Vorhalt entfernt"}, {"ICE", "Zuglast abgeleitet"}};
  s->projektLauf().projektAktivieren(std::move(f), ordner / "A", "Projekt öffnen");
  base::MutexLock lock(s->mu);
  EXPECT_TRUE(s->project.WanderNotizen.empty());
  ASSERT_EQ(s->project.Logbuch.size(), 2u);
  // The entries keep the order of the notes, and each note's pair becomes the entry's name and
  // message.
  for (size_t i = 0; i < 2; ++i) {
    const json::Value& e = s->project.Logbuch[i];
    EXPECT_EQ(e.find("kind")->asString(), "system");
    EXPECT_EQ(e.find("sev")->asNumber(), 1);
  }
  EXPECT_EQ(s->project.Logbuch[0].find("name")->asString(), "V 100");
  EXPECT_EQ(s->project.Logbuch[1].find("msg")->asString(), "Zuglast abgeleitet");
  EXPECT_EQ(s->logbuch().logbuchSeq, 2u);
}

// A layout whose locomotive still has the old brake lead: normalising it leaves one note.
project::File anlageMitNotiz(const std::string& name) {
  // No note is put in here. The tests write this layout to disk and leave it to the opening to
  // find the old value.
  project::File f = project::Default("1.0.2", base::realClock().now());
  f.Project.Name = name;
  project::Loco l = project::testing::lok("l1", "V 100");
  l.Brake.VorhaltS = 0.5;
  f.Locos.push_back(l);
  return f;
}

// The pointers refer to entries inside l, so the caller must keep that list alive and unchanged
// while using them.
std::vector<const json::Value*> systemEintraege(const std::vector<json::Value>& l) {
  std::vector<const json::Value*> treffer;
  for (const json::Value& e : l)
    if (e.find("kind") && e.find("kind")->asString() == "system") treffer.push_back(&e);
  return treffer;
}

TEST_F(LogbuchHttp, AProjectOpenedWithAMigrationNoteGetsOneSystemEntry) {
  project::testing::TempOrdner arbeit;
  const std::string pfad = arbeit / "Bahnhof";
  ASSERT_TRUE(project::SaveFolder(pfad, anlageMitNotiz("Bahnhof")));
  {
    base::MutexLock lock(server->mu);
    // The project lies inside this folder, so the path sent to the route is one within the
    // workspace.
    server->workspaceDir = arbeit.pfad();
    server->workspaceConfigPath = "";
  }
  Antwort a = posten(R"({"path":")" + pfad + R"("})", "/api/project/open");
  ASSERT_EQ(a.status, 200) << a.body;
  std::vector<json::Value> l = liste();
  // Filtering by kind keeps the count right even if opening a project writes other entries as
  // well.
  std::vector<const json::Value*> system = systemEintraege(l);
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0]->find("name")->asString(), "V 100");
  EXPECT_EQ(system[0]->find("sev")->asNumber(), 1);
  EXPECT_THAT(system[0]->find("msg")->asString(), HasSubstr("Brems-Vorhalt"));
}

// The resume at start-up moves the notes too; its project stays the same afterwards.
TEST(LogbuchWanderNotizen, TheResumeAtStartMovesTheNotes) {
  project::testing::TempOrdner ordner;
  const std::string pfad = ordner / "Anlagen/Bahnhof";
  ASSERT_TRUE(project::SaveFolder(pfad, anlageMitNotiz("Bahnhof")));
  // The stored settings name the workspace folder and the project opened last; this is what the
  // resume reads.
  ASSERT_TRUE(saveWorkspaceConfig(ordner / "workspace.json", ordner / "Anlagen", pfad));
  auto s = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "token", stilleUmgebung());
  s->projektLauf().scheduleFollowerSave = [] {};
  {
    base::MutexLock lock(s->mu);
    // Must be set before the settings are loaded, or the resume would not find the file written
    // above.
    s->workspaceConfigPath = ordner / "workspace.json";
  }
  s->projektLauf().LoadProjectWorkspaceSettings();
  base::MutexLock lock(s->mu);
  // The path shows that the project was really resumed; without this check an empty list of notes
  // would prove nothing.
  EXPECT_EQ(s->projectPath, pfad);
  EXPECT_TRUE(s->project.WanderNotizen.empty());
  EXPECT_EQ(systemEintraege(s->project.Logbuch).size(), 1u);
}

}  // namespace
}  // namespace talvor::server
