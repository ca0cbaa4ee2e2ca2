// Barriers of level crossings against in-process drivers on the simulated clock: the commands
// of a changed display, their sending as accessory pulses or node aspects with the log
// sentences, failures forgetting the word, the dry run, a reconnect, and the barriers as
// accessory articles and address owners.
#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "server/signale/signale.h"
#include "server/weichen/fixture.h"

namespace talvor::server::test {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// "Nord" over B with both barriers on "a"; b2 (no name) over C with a node barrier on "pv"
// and its right one on "b"; b3 with a node barrier on a device that switches no nodes.
constexpr std::string_view kBues = R"([
 {"id":"b1","name":"Nord","kreuzt":[{"block":"B","cm":50,"von":40,"bis":60}],
  "links":{"itf":"a","addr":30},"rechts":{"itf":"a","proto":"dcc","addr":31}},
 {"id":"b2","kreuzt":[{"block":"C","cm":10}],
  "links":{"itf":"pv","proto":"pv","addr":0,"invert":true},"rechts":{"itf":"b","addr":12}},
 {"id":"b3","kreuzt":[{"block":"D","cm":10}],"links":{"itf":"ohne","proto":"pv","addr":4},
  "rechts":{"itf":"a"}}])";

class Schranken : public WeichenSim {
 protected:
  void SetUp() override {
    // The steps tick the crossings themselves; a running engine would tick them too.
    mitEngine = false;
    WeichenSim::SetUp();
    knoten->biete<drv::pravikSwitcher>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    ASSERT_TRUE(reg->Register(knoten));
    json::List<follower::FollowerBue> liste;
    ASSERT_TRUE(json::unmarshal(kBues, liste));
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    bues.assign(liste.begin(), liste.end());
    s->signale().bueKarteUebernehmenLocked(bues);
    for (const char* b : {"B", "C", "D"}) karte[b].ID = b, karte[b].CmLen = 100;
  }
  // One tick with these blocks held occupied.
  signalBatch takt(std::set<std::string> belegt) {
    follower::BlockBelegung b;
    for (const std::string& id : belegt) b[id] = true;
    base::MutexLock lock(s->mu);
    return s->signale().bueTaktLocked(karte, b, {}, {}, uhr.now());
  }
  static std::vector<std::string> merks(const signalBatch& b) {
    std::vector<std::string> aus;
    for (const signalStellBefehl& c : b) aus.push_back(c.merk + " " + c.begriff);
    return aus;
  }
  std::string gestellt(const std::string& key) {
    base::MutexLock lock(s->mu);
    auto& g = s->signale().signaleGestelltLocked();
    auto it = g.find(key);
    return it == g.end() ? "" : it->second;
  }
  bool zeile(std::string_view z) {
    for (const std::string& l : prozessZeilen())
      if (l.find(z) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> aufrufe(const std::string& op) {
    std::vector<std::string> aus;
    for (const fakes::FakeAufruf& a : treiber->aufrufe())
      if (a.op == op) aus.push_back(a.device + " " + a.detail);
    for (const fakes::FakeAufruf& a : knoten->aufrufe())
      if (a.op == op) aus.push_back(a.device + " " + a.detail);
    return aus;
  }
  void senden(const signalBatch& b) { s->signale().signaleStellen(b); }

  std::shared_ptr<fakes::FakeDriver> knoten =
      std::make_shared<fakes::FakeDriver>("knoten", std::set<int64_t>{drv::kProduktPravik}, uhr);
  std::vector<follower::FollowerBue> bues;
  follower::FahrKarte karte;
};

TEST_F(Schranken, AChangedDisplaySendsOnlyTheChangedWordsWithTheirSentences) {
  // The first tick after the map compares every barrier, the open ones too.
  const signalBatch zu = takt({"B", "C"});
  EXPECT_EQ(merks(zu),
            (std::vector<std::string>{"bue:b1#links zu", "bue:b1#rechts zu", "bue:b2#links zu",
                                      "bue:b2#rechts zu", "bue:b3#links auf"}));
  EXPECT_TRUE(takt({"B", "C"}).empty());
  const base::Time t0 = uhr.now();
  senden(zu);
  EXPECT_EQ(aufrufe("SetAccessory"),
            (std::vector<std::string>{"a 30 1 true", "a 30 1 false", "a 31 1 true", "a 31 1 false",
                                      "b 12 1 true", "b 12 1 false"}));
  EXPECT_GE(uhr.now().sub(t0), 750ms);
  // The inverted node barrier without aspects: closed is 0.
  EXPECT_EQ(aufrufe("SetNode"), std::vector<std::string>{"pv 0 0"});
  EXPECT_TRUE(zeile("Bahnübergang Nord: linke Schranke zu — Anlage A, Adresse 30, Ausgang 1."));
  EXPECT_TRUE(zeile("Bahnübergang Nord: rechte Schranke zu — Anlage A, Adresse 31, Ausgang 1."));
  EXPECT_TRUE(zeile("Bahnübergang Bahnübergang b2: linke Schranke zu — pv, Knoten 1, Aspekt 0."));

  EXPECT_TRUE(
      zeile("Bahnübergang Bahnübergang b3: linke Schranke nicht gestellt — ohne kann sie "
            "nicht schalten."));

  // C free again: after the run-on b2 changes, and b3's forgotten word is built again.
  takt({"B"});
  uhr.sleep(3s);
  const signalBatch auf = takt({"B"});
  EXPECT_EQ(merks(auf), (std::vector<std::string>{"bue:b2#links auf", "bue:b2#rechts auf",
                                                  "bue:b3#links auf"}));
  senden(auf);
  EXPECT_EQ(aufrufe("SetNode"), (std::vector<std::string>{"pv 0 0", "pv 0 1"}));
}

TEST_F(Schranken, FailuresLogAndForgetTheWordSoTheNextChangeSendsItAgain) {
  const signalBatch zu = takt({"B", "C", "D"});
  // b3's right barrier has no address: no command, no message.
  ASSERT_EQ(merks(zu).back(), "bue:b3#links zu");
  treiber->fehlerSkripten("SetAccessory", base::Error("Zentrale weg"));
  {
    base::MutexLock lock(s->mu);
    s->treiber().interfaceStatuses["b"].Online = false;
  }
  knoten->sperren("SetNode");
  const base::Time t0 = uhr.now();
  senden(zu);
  EXPECT_TRUE(zeile("Bahnübergang Nord: linke Schranke an Anlage A fehlgeschlagen: Zentrale weg"));
  EXPECT_TRUE(
      zeile("Bahnübergang Bahnübergang b2: rechte Schranke nicht gestellt — keine "
            "Schalt-Zentrale b."));
  EXPECT_TRUE(
      zeile("Bahnübergang Bahnübergang b3: linke Schranke nicht gestellt — ohne kann sie "
            "nicht schalten."));
  // The hanging node device costs its 5 s and counts as failed.
  EXPECT_TRUE(zeile("Bahnübergang Bahnübergang b2: linke Schranke an pv fehlgeschlagen: "));
  EXPECT_GE(uhr.now().sub(t0), 5s);
  knoten->freigeben("SetNode");
  for (const char* k : {"bue:b1#links", "bue:b2#links", "bue:b2#rechts", "bue:b3#links"})
    EXPECT_EQ(gestellt(k), "") << k;
  EXPECT_EQ(gestellt("bue:b1#rechts"), "zu");
  // Any next change builds the forgotten ones again, with the changed one.
  takt({"B", "C"});
  uhr.sleep(3s);
  EXPECT_EQ(merks(takt({"B", "C"})),
            (std::vector<std::string>{"bue:b1#links zu", "bue:b2#links zu", "bue:b2#rechts zu",
                                      "bue:b3#links auf"}));
}

TEST_F(Schranken, TheDryRunDropsNodeBarriersAndForgetsThem) {
  const signalBatch zu = takt({"C"});
  {
    base::MutexLock lock(s->mu);
    s->simOn = true;
  }
  senden(zu);
  // The node barriers silently, even the one whose device switches no nodes.
  EXPECT_TRUE(aufrufe("SetNode").empty());
  EXPECT_EQ(gestellt("bue:b2#links"), "");
  EXPECT_EQ(gestellt("bue:b3#links"), "");
  EXPECT_FALSE(zeile("linke Schranke zu — pv"));
  EXPECT_FALSE(zeile("b3: linke"));
  // The accessory barriers still go to their driver.
  EXPECT_EQ(aufrufe("SetAccessory"),
            (std::vector<std::string>{"a 30 0 true", "a 30 0 false", "a 31 0 true", "a 31 0 false",
                                      "b 12 1 true", "b 12 1 false"}));
  EXPECT_TRUE(
      zeile("Bahnübergang Bahnübergang b2: rechte Schranke zu — b, Adresse 12, Ausgang 1."));
}

TEST_F(Schranken, AReconnectSendsItsBarriersAndAnyForgottenOne) {
  takt({"B", "C"});
  s->signale().signalStellFehler("bue:b2#rechts");
  // Nothing takes the batches here: a full queue shows how many the reconnect built.
  signalStellBefehl z;
  z.sigID = "Z";
  for (int i = 0; i < 32; ++i) s->signale().enqueueSignalJob({z});
  s->signale().bueBeimVerbinden("a");
  EXPECT_TRUE(zeile("Signal-Sender voll — 3 Bild(er) nicht eingereiht"));
  EXPECT_EQ(gestellt("bue:b2#links"), "zu");
}

TEST_F(Schranken, BarriersAreArticlesAndOwnTheirAddresses) {
  takt({"B"});
  base::MutexLock lock(s->mu);
  const std::vector<zubehoerBueArtikel> artikel = s->signale().zubehoerBueLocked();
  ASSERT_EQ(artikel.size(), 6u);
  EXPECT_EQ(json::marshal(artikel[0]).value(),
            R"({"id":"bue:b1:links","art":"bue","bauform":"links","name":"Nord","objekt":"b1",)"
            R"("objektName":"Nord","itf":"a","itfName":"Anlage A","proto":"dcc","addr":30,)"
            R"("lage":1,"schaltbar":false})");
  EXPECT_EQ(artikel[2].Lage, 0);
  EXPECT_TRUE(artikel[2].Invert);
  EXPECT_EQ(artikel[5].ID, "bue:b3:rechts");
  EXPECT_EQ(artikel[5].Addr, -1);
  EXPECT_EQ(s->signale().bueFuerAdresseLocked("a", " DCC ", 30), "Nord");
  EXPECT_EQ(s->signale().bueFuerAdresseLocked("a", "", 31), "Nord");
  EXPECT_EQ(s->signale().bueFuerAdresseLocked("pv", "pv", 0), "Bahnübergang b2");
  EXPECT_EQ(s->signale().bueFuerAdresseLocked("a", "motorola", 30), "");
  EXPECT_EQ(s->signale().bueFuerAdresseLocked("b", "dcc", 30), "");
  std::vector<std::string> konflikte;
  s->signale().bueBereichKonflikte(
      [](const std::string& itf, const std::string& proto) { return itf == "a" && proto.empty(); },
      [&](int64_t a, const std::string& label) {
        konflikte.push_back(std::to_string(a) + " " + label);
      });
  EXPECT_EQ(konflikte, std::vector<std::string>{"30 der Bahnübergang „Nord“"});
}

}  // namespace
}  // namespace talvor::server::test
