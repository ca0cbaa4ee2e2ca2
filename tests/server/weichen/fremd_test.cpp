// Turnouts moved outside the program: the adoption with its texts and journal, the queue of
// station events and its worker, the station's turnouts and the positions a report means, and
// the end-position supervision on the simulated clock.
#include "fahrstrasse/fremd.h"

#include <gtest/gtest.h>

#include "server/follower/hub.h"
#include "server/logbuch/logbuch.h"
#include "server/weichen/fixture.h"
#include "server/weichen/schutz.h"
#include "server/weichen/stellzeit_helfer.h"

namespace talvor::server::test {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// W1, W2 (fixed), W7 (inverted, no table, id with the article prefix), W8 (no interface), W9
// (node protocol, no interface), W3 a three-way turnout with a table on address 7.
constexpr std::string_view kPlan = R"({"settings":{"weichenUmlaufS":2},"insts":[
  {"id":"W1","type":"turnout_left","swInterfaceId":"a","swAddr":5},
  {"id":"W2","type":"turnout_left","name":"W2","swInterfaceId":"a","swAddr":6,"festState":"gerade"},
  {"id":"weiche:W7","type":"turnout_left","swInterfaceId":"a","swAddr":3,"swInvert":true},
  {"id":"W8","type":"turnout_left","swAddr":4},
  {"id":"W9","type":"turnout_left","swProto":"pv","swAddr":4},
  {"id":"W3","type":"dreiweg","name":"W3","swInterfaceId":"a","swAddr":7},
  {"id":"H1","type":"turnout_left","swInterfaceId":"a","swAddr":5,"handWeiche":true}]})";

// Positions 0 and 2 agree on address 7 (value 0) and differ only in that position 2 also wants 1
// on address 8. Value 1 on address 7 belongs to position 1 alone, so that report is clear by
// itself, while value 0 is not.
constexpr std::string_view kTabellen = R"({"planRev":1,"blocks":[],"signals":[],"weichen":[
  {"id":"W3","lagen":[[{"a":7,"w":0}],[{"a":7,"w":1}],[{"a":7,"w":0},{"a":8,"w":1}]]}]})";

// Base for the tests of adoption, queue and supervision. The engine stays off after SetUp, so a
// test can pick the answer to the lock question with engine(), or leave the engine out altogether.
class WeichenFremd : public WeichenSim {
 protected:
  void SetUp() override {
    // Must come before WeichenSim::SetUp, which reads the flag and would otherwise start the
    // engine before engine() has put its own answer in place.
    mitEngine = false;
    WeichenSim::SetUp();
    gleisgeometrie::FahrKarte k;
    ASSERT_TRUE(json::unmarshal(kTabellen, k));
    s->weichen().weichenKarteUebernehmen(k);
    json::Value plan;
    ASSERT_TRUE(json::unmarshal(kPlan, plan));
    base::MutexLock lock(s->mu);
    s->project.TrackPlan.Model = plan;
    // The blanks around the name are deliberate: the worker test takes the name from here and
    // expects it trimmed in the log line.
    s->project.Interfaces[0].Name = "  Z21 Halle ";
    s->project.TurnoutPos["W1"] = 0;
    s->project.TurnoutPos["W2"] = 0;
    // W7 starts in position 1 so that the worker's adoption of position 0 is a real change. W3
    // gets no stored position at all.
    s->project.TurnoutPos["W7"] = 1;
  }
  // The lock question answered by a running engine, booked in `gebucht` when set.
  void engine(std::optional<int64_t> gebucht = std::nullopt) {
    // The handler is replaced before the engine starts, so the very first question already gets
    // this answer. The booked position is captured by value and applies to whichever turnout is
    // asked about.
    s->follower().nachbarn.followerAnswerWeicheSperre =
        [gebucht](follower::followerLauf&, follower::followerWeicheSperreQuery& q) {
          auto r = std::make_shared<weicheSperre>();
          if (gebucht) {
            r->Gebucht = true;
            r->GebuchtLage = *gebucht;
          }
          q.Reply.offer(r, base::Offer::reportFull);
        };
    s->follower().startFollowerEngine();
  }
  // Renders each logbook entry as kind, name, msg and sev in JSON, joined by blanks, so one string
  // comparison covers the whole entry. A field that is absent is written as a default json::Value
  // instead of making the helper fail.
  std::vector<std::string> buch() {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      aus.push_back(json::marshal(e.find("kind") ? *e.find("kind") : json::Value()).value() + " " +
                    json::marshal(e.find("name") ? *e.find("name") : json::Value()).value() + " " +
                    json::marshal(e.find("msg") ? *e.find("msg") : json::Value()).value() + " " +
                    json::marshal(e.find("sev") ? *e.find("sev") : json::Value()).value());
    return aus;
  }
  bool zeile(std::string_view z) { return imLog(*s, z); }
  // Counts the log lines that contain the text anywhere, so a prefix is enough. The tests for
  // messages told only once rely on the number, where zeile() merely says whether there is one.
  size_t zeilen(std::string_view z) {
    size_t n = 0;
    for (const std::string& l : s->logRing().zeilen()) n += l.find(z) != std::string::npos;
    return n;
  }
  // Returns a copy made under the lock, so a test can inspect the entries without holding s->mu.
  std::vector<follower::weicheFremdMsg> journal() {
    base::MutexLock lock(s->mu);
    return s->weichen().fremdJournal;
  }
  // Gives -1 when no position is stored, which keeps an unknown turnout apart from one in position
  // 0.
  int64_t lage(const std::string& id) {
    base::MutexLock lock(s->mu);
    auto it = s->project.TurnoutPos.find(id);
    return it == s->project.TurnoutPos.end() ? -1 : it->second;
  }
  WeichenNachbarn::fremdeLage beob(std::string id, std::vector<int64_t> k) {
    WeichenNachbarn::fremdeLage m;
    m.turnoutId = std::move(id);
    m.kandidaten = std::move(k);
    m.zentrale = "Z21 Halle";
    m.detail = "Adresse 5 rot";
    return m;
  }
  // Polls in real time, at most 500 times 2 ms, about one second, and does not advance the
  // simulated clock. It is meant for results that come from another thread; the last call of f
  // decides the outcome.
  template <class F>
  bool bis(F f) {
    for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(2ms);
    return f();
  }
};

TEST_F(WeichenFremd, AdoptionItsTextsItsJournalAndItsSwitchingTime) {
  engine();
  Weichen& w = s->weichen();
  // Already lying so: nothing at all.
  EXPECT_EQ(w.fremdeLageUebernehmen(beob("W1", {1, 0})).geaendert, false);
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(buch().empty());

  // The id is padded on purpose: stored position, texts and switching time must all appear under
  // "W1". As no name is set, the texts say "Weiche W1"; with a name, as for W2 below, the name
  // stands alone.
  WeichenNachbarn::fremdeLage m = beob(" W1 ", {1});
  m.stellzeitBuchen = true;
  // Taken before the call so that the end of the switching time can be compared exactly: 2 s from
  // weichenUmlaufS in the plan, added to this moment.
  const base::Time t = uhr.now();
  WeichenNachbarn::fremdeLageErgebnis e = w.fremdeLageUebernehmen(m);
  EXPECT_EQ(e.pos, 1);
  EXPECT_TRUE(e.geaendert);
  EXPECT_EQ(lage("W1"), 1);
  EXPECT_TRUE(zeile("Weiche W1 von außen umgestellt (Z21 Halle): Lage 1."));
  EXPECT_EQ(buch(), (std::vector<std::string>{
                        R"("stell" "Weiche W1" "von außen umgestellt (Z21 Halle): Lage 1." 2)"}));
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].Pos, 1);
  // The previous position is known because SetUp stored 0 for W1; the entry carries both the value
  // and the fact that it is known.
  EXPECT_EQ(journal()[0].Vorher, 0);
  EXPECT_TRUE(journal()[0].VorherBekannt);
  {
    base::MutexLock lock(w.stellzeit.mu);
    ASSERT_TRUE(w.stellzeit.weichen.count("W1"));
    EXPECT_EQ(w.stellzeit.weichen["W1"].ab, t.add(2s)) << "the plan's switching time";
  }
}

TEST_F(WeichenFremd, TheFlagsDecideTheTexts) {
  // The engine now says booked in position 2 for any turnout. That matters only if 2 is among the
  // candidates: with {1} position 1 is adopted all the same, with {0, 2} the booking picks 2.
  engine(2);
  Weichen& w = s->weichen();
  int vergessen = 0;
  // Counts how often an adoption asks for the fall-back to be forgotten: once for the fixed
  // turnout, and not again for a late command of the program's own.
  w.nachbarn.rueckfallVergessen = [&](const std::string&) { ++vergessen; };

  WeichenNachbarn::fremdeLage fest = beob("W2", {1});
  fest.name = "W2";
  fest.fest = true;
  w.fremdeLageUebernehmen(fest);
  EXPECT_TRUE(
      zeile("W2 ist festgelegt, wurde aber von außen umgestellt (Z21 Halle): liegt jetzt "
            "in Lage 1."));
  // For a fixed turnout the logbook gets severity 3 and a request to check it, while an ordinary
  // adoption is entered with severity 2. The log line leaves the request out.
  EXPECT_EQ(buch().back(), R"("stell" "W2" "ist festgelegt, wurde aber von außen umgestellt )"
                           R"((Z21 Halle): liegt jetzt in Lage 1 — bitte prüfen." 3)");
  {
    base::MutexLock lock(s->mu);
    // The position actually found is kept separately for a fixed turnout, besides the adoption
    // itself.
    EXPECT_EQ(w.fremdFestLage["W2"], 1);
  }
  EXPECT_EQ(vergessen, 1);

  // A late own command: the line only, the fall-back stays.
  WeichenNachbarn::fremdeLage eigen = beob("W1", {1});
  eigen.eigenerSpaeter = true;
  const size_t vorher = buch().size();
  w.fremdeLageUebernehmen(eigen);
  EXPECT_TRUE(
      zeile("Weiche W1: der eigene Schaltbefehl kam doch an (Z21 Halle zeigt Lage 1) — "
            "übernommen."));
  EXPECT_EQ(buch().size(), vorher);
  EXPECT_EQ(vergessen, 1);

  // Two candidates, one booked: the booked one; after connecting wins over fixed.
  WeichenNachbarn::fremdeLage zwei = beob("W1", {0, 2});
  zwei.nachVerbinden = true;
  zwei.fest = true;
  zwei.zentrale = "";
  EXPECT_EQ(w.fremdeLageUebernehmen(zwei).pos, 2);
  EXPECT_TRUE(
      zeile("Weiche W1 lag nach dem Verbinden am Gerät anders (Zentrale): Lage 2 übernommen."));
  // nachVerbinden is carried into the journal as Abgleich. The tick depends on it: for such an
  // entry it reports but makes no emergency stop, because nothing has moved.
  EXPECT_TRUE(journal().back().Abgleich);
}

TEST_F(WeichenFremd, AReportFittingNoPositionIsToldOncePerText) {
  engine();
  Weichen& w = s->weichen();
  WeichenNachbarn::fremdeLage m = beob("W3", {});
  m.name = "W3";
  m.detail = "Adresse 7 grün";
  const std::string satz =
      "W3: Z21 Halle meldet Adresse 7 grün — das passt zu keiner Lage dieser "
      "Weiche; nicht übernommen.";
  // No candidate means nothing to adopt, so the result keeps position 0; this is not a statement
  // that W3 lies in position 0.
  EXPECT_EQ(w.fremdeLageUebernehmen(m).pos, 0);
  w.fremdeLageUebernehmen(m);
  EXPECT_EQ(zeilen(satz), 1u);
  EXPECT_EQ(buch().back(), R"("stell" "W3" "Z21 Halle meldet Adresse 7 grün — das passt zu )"
                           R"(keiner Lage dieser Weiche; nicht übernommen." 2)");
  // An adoption that fits clears the memory of the text already told. The same unfitting report is
  // therefore told again afterwards, which makes two lines in all.
  w.fremdeLageUebernehmen(beob("W3", {1}));
  w.fremdeLageUebernehmen(m);
  EXPECT_EQ(zeilen(satz), 2u);
  // An id of blanks only is trimmed to nothing and changes nothing.
  EXPECT_EQ(w.fremdeLageUebernehmen(beob(" ", {1})).geaendert, false);
}

TEST_F(WeichenFremd, AFullInboxIsToldAndTheJournalStillHasTheEntry) {
  // No engine: the inbox fills up and stays full.
  while (s->follower().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  s->weichen().fremdeLageUebernehmen(beob("W1", {1}));
  EXPECT_TRUE(
      zeile("Weiche Weiche W1 von außen umgestellt: Fahrsteuerung hat nicht geantwortet — "
            "der nächste Takt prüft die Fahrstraßen."));
  // The journal entry does not depend on the inbox accepting the message, so the next tick can
  // still deal with the moved turnout.
  EXPECT_EQ(journal().size(), 1u);
}

TEST_F(WeichenFremd, TheStationsTurnoutsAndThePositionsAReportMeans) {
  Weichen& w = s->weichen();
  const auto ids = [&](const std::string& itf, const std::string& proto, int64_t a) {
    std::vector<std::string> aus;
    for (const auto& z : w.zentraleWeichenAn(itf, proto, a)) aus.push_back(z.id);
    return aus;
  };
  // W1 and the hand turnout H1 share address 5, so this lookup would return two ids if hand
  // turnouts counted. The trailing blank and capitals in the protocol must not matter either.
  EXPECT_EQ(ids("a", "DCC ", 5), std::vector<std::string>{"W1"}) << "hand turnouts never";
  EXPECT_EQ(ids("a", "dcc", 3), std::vector<std::string>{"W7"}) << "the article prefix goes";
  EXPECT_TRUE(ids("a", "dcc", 4).empty()) << "two standard interfaces: no default";
  EXPECT_EQ(ids("pv", "pv", 4), std::vector<std::string>{"W9"}) << "the one node interface";
  EXPECT_TRUE(ids("a", "dcc", 0).empty());

  const WeichenNachbarn::zentraleWeiche w7 = w.zentraleWeichenAn("a", "dcc", 3).at(0);
  EXPECT_TRUE(w7.invert);
  // W7 is inverted, so the reported wire value 1 means position 0.
  EXPECT_EQ(w.zentraleKandidaten("a", "dcc", 3, 1, w7), std::vector<int64_t>{0});
  // The three-way turnout asks the live states; without any there is no candidate.
  const WeichenNachbarn::zentraleWeiche w3 = w.zentraleWeichenAn("a", "dcc", 7).at(0);
  EXPECT_EQ(w3.lagen, 3);
  EXPECT_TRUE(w.zentraleKandidaten("a", "dcc", 7, 0, w3).empty());
  const drv::Device dev{.ID = "a", .ProductID = kFakeProdukt};
  // Live states have to be fed in before the question is asked, since a turnout with a table is
  // judged by all outputs of a position. With 1 on address 7 only position 1 fits.
  w.injectAccessoryGemeldet("a", "dcc", 7, 1, dev);
  EXPECT_EQ(w.zentraleKandidaten("a", "dcc", 7, 1, w3), std::vector<int64_t>{1});
  // Positions 0 and 2 both fit, and they differ on the wire: none.
  w.injectAccessoryGemeldet("a", "dcc", 7, 0, dev);
  // Position 0 asks for 0 on address 7 and nothing else; position 2 asks for that and 1 on address
  // 8. With both reported neither can be ruled out.
  w.injectAccessoryGemeldet("a", "dcc", 8, 1, dev);
  EXPECT_TRUE(w.zentraleKandidaten("a", "dcc", 7, 0, w3).empty());
}

TEST_F(WeichenFremd, TheQueueKeepsTheFirstPlaceAndTheNewestEvent) {
  fremdZubehoerStand q;
  const auto ev = [](int64_t adresse, int64_t wert) {
    return drv::ZubehoerEreignis{
        .Protocol = "dcc", .Adresse = adresse, .Wert = wert, .Aktiv = true};
  };
  // The event has value 1 and is active, yet neither shows in the key. Two events for the same
  // output with different values therefore meet in one queue entry.
  EXPECT_EQ(fremdZubehoerKey("a", ev(5, 1)), "a|dcc|5|0|false");
  ASSERT_TRUE(q.ablegen({"a", {}, ev(5, 0)}));
  ASSERT_TRUE(q.ablegen({"a", {}, ev(6, 0)}));
  // Replaces the waiting event for address 5 in its place instead of joining the end. Fetching
  // then gives address 5 with value 1 first and address 6 second, and leaves the queue empty.
  ASSERT_TRUE(q.ablegen({"a", {}, ev(5, 1)}));
  std::vector<fremdZubehoerJob> jobs = q.abholen();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].z.Adresse, 5);
  EXPECT_EQ(jobs[0].z.Wert, 1);
  EXPECT_EQ(jobs[1].z.Adresse, 6);
  EXPECT_TRUE(q.abholen().empty());
}

TEST_F(WeichenFremd, TheWorkerAdoptsStationEventsAndDropsReleases) {
  engine();
  Weichen& w = s->weichen();
  const drv::Device dev{.ID = "a", .ProductID = kFakeProdukt};
  w.zubehoerVonAussenEinreihen("a", dev,
                               {.Protocol = "dcc", .Adresse = 3, .Wert = 0, .Aktiv = false});
  w.zubehoerVonAussenEinreihen("a", dev,
                               {.Protocol = "dcc", .Adresse = 3, .Wert = 1, .Aktiv = true});
  // The worker adopts on its own thread, so both results are waited for. They get separate waits
  // because the stored position can be visible before the log line is.
  ASSERT_TRUE(bis([&] { return lage("W7") == 0; })) << "inverted: red is position 0";
  EXPECT_TRUE(bis([&] { return zeile("Weiche W7 von außen umgestellt (Z21 Halle): Lage 0."); }));
  // TearDown stops the server a second time, so stop() has to stand being called twice.
  s->stop();
  w.zubehoerVonAussenEinreihen("a", dev,
                               {.Protocol = "dcc", .Adresse = 3, .Wert = 0, .Aktiv = true});
  base::MutexLock lock(w.fremdZub.mu);
  EXPECT_TRUE(w.fremdZub.offen.empty()) << "dropped after the stop";
}

// --- End-position supervision ---

gleisgeometrie::KartenEndlagen w1Kontakte() {
  // One drive with green contact 2.1 and red contact 2.2. Position 0 wants green and position 1
  // wants red, so a picture with only 2.2 occupied means position 1. The contacts sit on interface
  // "s", not on the switching interface "a".
  gleisgeometrie::KartenEndlagen e;
  e.Name = "W1";
  e.Itf = "s";
  e.Antriebe.push_back({"2.1", "2.2"});
  e.Soll.push_back(json::List<int64_t>{0});
  e.Soll.push_back(json::List<int64_t>{1});
  return e;
}

// Adds contacts for W1 and a known start in position 0. A test feeds contact pictures with bild()
// and lets time count with takt(); moving the clock alone reports no failure in these tests.
class Endlagen : public WeichenFremd {
 protected:
  void SetUp() override {
    WeichenFremd::SetUp();
    engine();
    s->weichen().stellzeit.endlagen.karteSetzen({{"W1", w1Kontakte()}}, {{"W1", 0}});
  }
  void bild(std::map<std::string, bool> b, bool abgleich = false) {
    s->weichen().endlagenBild("s", b, abgleich, uhr.now());
  }
  // The supervision step expects s->mu to be held by its caller, whereas bild() hands in a picture
  // without it.
  void takt() {
    base::MutexLock lock(s->mu);
    s->weichen().endlagenTaktLocked(uhr.now());
  }
  std::string stand() {
    // Starts from an explicitly empty map so that a state without entries is written as "{}",
    // which the tests compare with.
    json::Map<std::string, EndlageStand> m = json::Map<std::string, EndlageStand>::makeEmpty();
    for (auto& [id, e] : s->weichen().endlagenStand()) m[id] = e;
    return json::marshal(m).value();
  }
};

TEST_F(Endlagen, ALostEndPositionAfter500msAndItsReturn) {
  // Both contacts occupied at once fit neither position. This starts the wait: the tick at 499 ms
  // must stay silent and the one at exactly 500 ms reports the loss.
  bild({{"2.1", true}, {"2.2", true}});
  uhr.sleep(499ms);
  takt();
  EXPECT_TRUE(journal().empty());
  uhr.sleep(1ms);
  takt();
  const std::string text = "Antrieb 1: grün 2.1 meldet, rot 2.2 meldet";
  EXPECT_TRUE(zeile("W1 meldet ihre Endlage nicht mehr (" + text +
                    ") — Züge davor halten, ein Zug darauf hält sofort."));
  EXPECT_EQ(buch().back(), R"("stoerung" "W1" "meldet ihre Endlage nicht mehr ()" + text +
                               R"() — Züge davor halten, bis sie wieder gemeldet wird." 3)");
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_TRUE(journal()[0].Verloren);
  EXPECT_EQ(journal()[0].Quelle, "Endlagenschalter");
  EXPECT_EQ(stand(), R"({"W1":{"stoerung":true,"text":")" + text + R"("}})");
  EXPECT_TRUE(s->weichen().stellzeit.endlagen.stoert("W1"));
  takt();
  EXPECT_EQ(journal().size(), 1u) << "once per failure";

  // The fitting picture ends the failure by itself, with no tick in between, and the entry
  // disappears from the state.
  bild({{"2.1", true}, {"2.2", false}});
  EXPECT_EQ(zeilen("W1 meldet die Endlage wieder — die Fahrt kann weitergehen."), 1u);
  EXPECT_EQ(stand(), "{}");
}

TEST_F(Endlagen, ANewMapSendsTheStateItStartsWith) {
  // Subscribed before the map is set, because the frame goes out while it is being set.
  base::Chan<followerFrame> abo = s->follower().hub().subscribe();
  gleisgeometrie::FahrKarte karte;
  karte.Endlagen["W1"] = w1Kontakte();
  s->weichen().endlagenKarteSetzen(karte);
  std::optional<followerFrame> f = abo.recv();
  ASSERT_TRUE(f && *f);
  // Contacts without a picture are described in the text, but there is no "stoerung" field: not
  // having heard from them yet is not a failure.
  EXPECT_EQ(**f, R"({"follower":{"kind":"endlagen","stand":{"W1":{"text":")"
                 R"(Antrieb 1: grün 2.1 kein Bild, rot 2.2 kein Bild"}}}})");
  s->follower().hub().unsubscribe(abo);
}

TEST_F(Endlagen, AReconciliationPictureAdoptsAndStartsNoTimer) {
  bild({}, true);
  // Twice the 500 ms after which the first test reports a loss, so a timer started by the
  // reconciliation picture would show here.
  uhr.sleep(1s);
  takt();
  EXPECT_TRUE(journal().empty());
  bild({{"2.1", false}, {"2.2", true}}, true);
  ASSERT_TRUE(bis([&] { return lage("W1") == 1; }));
  EXPECT_TRUE(bis([&] {
    return zeile(
        "W1 lag nach dem Verbinden am Gerät anders (Endlagenschalter): Lage 1 übernommen.");
  }));
}

TEST_F(Endlagen, AnUnconfirmedOwnSwitchingIsToldOnce) {
  bild({{"2.1", true}, {"2.2", false}});
  // Booked for 2 s: told 2 s after its end.
  s->weichen().stellzeitZentrale("W1", 1, {0, true}, uhr.now());
  // The stored position becomes 1 while the contacts still show position 0, and no new picture
  // follows. That is the state of a command whose end position never arrives.
  s->weichen().recordTurnoutPos("W1", 1);
  const std::string satz = "W1 meldet die Endlage nicht (";
  // 2 s of switching time plus 2 s of waiting make 4 s, so 3999 ms is one step short and the next
  // millisecond brings the message.
  uhr.sleep(3999ms);
  takt();
  EXPECT_EQ(zeilen(satz), 0u);
  uhr.sleep(1ms);
  takt();
  EXPECT_EQ(zeilen(satz), 1u);
  // rfind with start 0 tests for a prefix only, because the text goes on after this part.
  EXPECT_EQ(
      buch().back().rfind(R"("stoerung" "W1" "meldet nach dem Stellen ihre Endlage nicht)", 0), 0u);
  uhr.sleep(5s);
  takt();
  EXPECT_EQ(zeilen(satz), 1u);

  // Without any end: 2 s from the first tick that sees none.
  {
    base::MutexLock lock(s->weichen().stellzeit.mu);
    // Removes the booked switching time, leaving the supervision without an end to count from.
    s->weichen().stellzeit.weichen.erase("W1");
  }
  s->weichen().stellzeit.endlagen.stellen("W1", uhr.now());
  // This second shows where the count begins: the tick after it starts the 2 s, so at 2.999 s
  // after the command there is still no new message and at 3 s there is.
  uhr.sleep(1s);
  takt();
  uhr.sleep(1999ms);
  takt();
  EXPECT_EQ(zeilen(satz), 1u);
  uhr.sleep(1ms);
  takt();
  EXPECT_EQ(zeilen(satz), 2u);
}

// --- The journal in the tick ---

// A (100 cm) leaves by end 1 over W1 (own sensor s 3.1) into B.
constexpr std::string_view kTaktKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[],"ends":[[],[{"block":"B","toEnd":0,"connCm":10,
  "via":[{"id":"W1","itf":"a","addr":5,"proto":"dcc","pos":0,"name":"W1","fbItf":"s","fbAddr":"3.1"}]}]]},
 {"id":"B","cmLen":100,"melders":[],"ends":[[],[]]}]})";

// One journal entry with the state of T it meets. platz is what the drive queue answers, melder
// says whether W1's own sensor is occupied; zeile and buch are compared only when not empty.
struct JournalFall {
  const char* name;
  double posCm;
  bool auftrag;
  bool platz;
  bool abgleich;
  bool verloren;
  bool melder;
  std::string zeile;
  std::string buch;
};

// Calls the tick's journal step directly on a run of its own, with no engine started that could
// work on the same journal. Drive commands and auto mode broadcasts are caught in lists instead of
// being carried out.
class FremdTakt : public WeichenFremd {
 protected:
  void SetUp() override {
    WeichenFremd::SetUp();
    follower::FollowerTopo topo;
    ASSERT_TRUE(json::unmarshal(kTaktKarte, topo));
    for (const follower::FollowerBlock& b : topo.Blocks) lauf.topo[b.ID] = b;
    Follower& f = s->follower();
    // The command is recorded even when platz is false, so a test can see an attempt that the full
    // queue refused.
    f.takt.enqueueDriveCmd = [this](const driveCmd& c) {
      befehle.push_back(c);
      return platz;
    };
    f.followerBroadcastAutoMode = [this](const std::string& train, const std::string&, bool,
                                         bool departed, const std::string& wait) {
      auto_.push_back(base::sprintf("%s %v %s", train, departed, wait));
    };
    base::MutexLock lock(s->mu);
    project::Train t;
    t.ID = "T";
    t.Name = "T";
    t.Locos.push_back({.ID = "L3"});
    s->project.Trains.push_back(t);
  }
  // Entry and evaluation happen under one lock. The journal must be empty afterwards whatever
  // became of the entry, including one for a turnout the map does not know.
  void anwenden(const follower::weicheFremdMsg& e, const follower::MelderBelegung& melder = {}) {
    base::MutexLock lock(s->mu);
    s->weichen().fremdJournal.push_back(e);
    s->follower().fremdJournalLocked(lauf, melder);
    EXPECT_TRUE(s->weichen().fremdJournal.empty());
  }
  follower::followerLauf lauf;
  std::vector<driveCmd> befehle;
  std::vector<std::string> auto_;
  bool platz = true;
};

TEST_F(FremdTakt, ATrainOnTheMovedTurnoutStopsAtOnce) {
  const std::string umgestellt = "🛑 W1 wurde unter T von außen umgestellt (Z21 Halle) — ";
  // A is 100 cm long and T heads for end 1, with W1 behind it. At 85 cm the head is 15 cm from the
  // end and counts as on the turnout; at 84 cm it is 16 cm and does not.
  const JournalFall faelle[] = {
      {"head 15 cm before the end, with an order", 85, true, true, false, false, false,
       umgestellt + "Zug sofort angehalten, Automatik aus.",
       R"("stoerung" "W1" "wurde unter T von außen umgestellt (Z21 Halle) — Zug sofort )"
       R"(angehalten, Automatik aus. Weiche prüfen, dann neu abfahren." 3)"},
      {"a full queue", 85, true, false, false, false, false,
       umgestellt + "Zug sofort angehalten, Automatik aus.", ""},
      {"without order", 85, false, true, false, false, false,
       umgestellt + "kein Fahrauftrag des Sirdal, nur gemeldet.",
       R"("stoerung" "W1" "wurde unter T von außen umgestellt (Z21 Halle) — bitte sofort prüfen." 3)"},
      {"16 cm: not by the head rule", 84, true, true, false, false, false, "", ""},
      {"after connecting", 85, true, true, true, false, false,
       "⚠ W1 lag nach dem Verbinden unter T anders als gedacht (Z21 Halle) — kein Nothalt "
       "(nichts hat sich bewegt), bitte prüfen.",
       ""},
      {"lost, sensor occupied, no train", 50, false, true, false, true, true, "",
       R"("stoerung" "W1" "meldet ihre Endlage nicht mehr, während ihr Melder belegt meldet — )"
       R"(bitte sofort prüfen." 3)"},
  };
  // All cases share one run and one server, so train state, orders, commands and broadcasts are
  // set anew each time. The logbook keeps growing and is therefore compared with its size before
  // the case.
  for (const JournalFall& f : faelle) {
    SCOPED_TRACE(f.name);
    befehle.clear();
    auto_.clear();
    platz = f.platz;
    lauf.trainSt["T"] = {};
    lauf.trainSt["T"].BlockID = "A";
    lauf.trainSt["T"].ForwardEnd = 1;
    lauf.trainSt["T"].PosCm = f.posCm;
    lauf.orders.clear();
    if (f.auftrag) lauf.orders["T"].Dir = 1;
    lauf.autoSt["T"].On = true;
    lauf.autoSt["T"].Departed = true;
    const size_t buchVorher = buch().size();
    follower::MelderBelegung melder;
    // Interface "s" and address 3.1 are W1's own sensor in the map, so this reports the turnout
    // itself as occupied.
    if (f.melder) melder["s"]["3.1"] = true;
    anwenden({.ID = "W1",
              .Name = "W1",
              .Quelle = "Z21 Halle",
              .Pos = 1,
              .Vorher = 0,
              .VorherBekannt = true,
              .Abgleich = f.abgleich,
              .Verloren = f.verloren},
             melder);
    if (!f.zeile.empty()) {
      EXPECT_TRUE(zeile(f.zeile));
    }
    if (!f.buch.empty()) {
      ASSERT_EQ(buch().size(), buchVorher + 1);
      EXPECT_EQ(buch().back(), f.buch);
    }
    const bool stopp = f.posCm == 85 && f.auftrag && !f.abgleich;
    EXPECT_EQ(befehle.size(), stopp ? 1u : 0u);
    if (stopp) {
      EXPECT_EQ(befehle[0].reason, "Weiche unter dem Zug von außen umgestellt — Sofort-Stopp");
      EXPECT_TRUE(befehle[0].emergency);
      EXPECT_EQ(befehle[0].locoID, "L3");
      // If the queue takes the command, the order is removed. If it is full, the order stays and
      // carries StopWanted and StopEmergency, so the demand to stop is not lost with the refused
      // command.
      EXPECT_EQ(lauf.orders.count("T"), f.platz ? 0u : 1u);
      if (!f.platz) {
        EXPECT_TRUE(lauf.orders["T"].StopWanted);
        EXPECT_TRUE(lauf.orders["T"].StopEmergency);
      }
      // Auto mode is ended and announced in both cases, whether or not the queue had room.
      EXPECT_EQ(auto_, std::vector<std::string>{"T false Weichen-Stopp: W1 wurde unter dem Zug "
                                                "von außen umgestellt — Weiche prüfen, dann neu "
                                                "abfahren"});
      EXPECT_FALSE(lauf.autoSt["T"].Departed);
    }
    // This case has no expected texts, so the absence of a logbook entry needs a check of its own.
    if (f.posCm == 84) {
      EXPECT_EQ(buch().size(), buchVorher);
    }
  }
  // A turnout the map does not know is skipped.
  anwenden({.ID = "W9", .Name = "W9"});
}

TEST_F(FremdTakt, WithoutTrainsTheTickDropsTheJournal) {
  {
    base::MutexLock lock(s->mu);
    s->weichen().fremdJournal.push_back({.ID = "W1"});
  }
  // A run without trains has nobody the entry could concern; the tick empties the journal rather
  // than keep it for a train that turns up later.
  follower::followerLauf leer;
  s->follower().followerTick(leer, {}, {});
  base::MutexLock lock(s->mu);
  EXPECT_TRUE(s->weichen().fremdJournal.empty());
}

TEST_F(FremdTakt, TheMessageHoldsTheTrainThatBookedTheTurnout) {
  s->dispatcher = std::make_unique<fahrstrasse::dispatcher>();
  fahrstrasse::dispatcher& d = *s->dispatcher;
  auto r = std::make_shared<follower::heldRoute>();
  r->trainID = "T";
  r->from = "X";
  r->gen = 1;
  r->hops = {{.Block = "A"}, {.Block = "B", .Via = lauf.topo["A"].Ends[1][0].Via}};
  // Both marks are hop indices: 1 is the hop into B, the one that leads over W1 and needs it in
  // position 0.
  r->bookedTo = r->confirmedTo = 1;
  d.held["T"] = r;
  const std::string key = follower::turnoutKey(lauf.topo["A"].Ends[1][0].Via[0]);
  const follower::weicheFremdMsg m{.ID = "W1", .Name = "W1", .Pos = 1};

  // A switching run's reservation: nothing happens.
  d.resTurnout[key] = {fahrstrasse::kStelllaufZug, 0};
  {
    base::MutexLock lock(s->mu);
    // W1 now lies wrong for the route, so only the owner of the reservation keeps the first call
    // from holding T.
    s->project.TurnoutPos["W1"] = 1;
  }
  s->follower().followerAnswerWeicheFremd(lauf, m);
  EXPECT_FALSE(r->fremd);

  d.resTurnout[key] = {"T", 0};
  s->follower().followerAnswerWeicheFremd(lauf, m);
  ASSERT_TRUE(r->fremd);
  // The confirmed window ends at the hop before W1's, index 1 - 1 = 0, which is what makes the
  // train stop short of the turnout.
  EXPECT_EQ(r->confirmedTo, 0);
  EXPECT_TRUE(
      zeile("T: W1 wurde von außen umgestellt — der Zug hält davor und wartet, bis sie "
            "wieder in Lage 0 liegt; die Fahrstraße bleibt gebucht."));
  EXPECT_EQ(buch().back().rfind(R"("block" "T" "hält vor W1 — sie wurde von außen umgestellt.)", 0),
            0u);
  // The suffix of the wait code is the block behind the turnout, B, not the one T waits in.
  EXPECT_EQ(fahrstrasse::warteCode(r.get()), "weiche-fremd-umgestellt:B");

  // Put back and standing: the window comes back, once told.
  {
    base::MutexLock lock(s->mu);
    // The message sent next is the same one and still says position 1. The hold ends nevertheless,
    // because the answer goes by the stored position and not by the message's Pos.
    s->project.TurnoutPos["W1"] = 0;
  }
  s->follower().followerAnswerWeicheFremd(lauf, m);
  EXPECT_FALSE(r->fremd);
  EXPECT_EQ(r->confirmedTo, 1);
  EXPECT_TRUE(zeile("T: W1 liegt wieder richtig — die Fahrt geht weiter."));
  EXPECT_EQ(buch().back(), R"("block" "T" "W1 liegt wieder richtig — die Fahrt geht weiter." 1)");
}

}  // namespace
}  // namespace talvor::server::test
