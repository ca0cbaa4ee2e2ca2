// Signal commands built for the signal parts whose picture changed and sent to an in-process
// driver on the simulated clock: DCC basic pulses with their switch-offs, extended commands of
// device type 3, the failure book and the bounded send queue.
#include <gtest/gtest.h>

#include <mutex>

#include "base/json_codec.h"
#include "server/betrieb/optionen.h"
#include "server/signale/signale.h"
#include "server/weichen/fixture.h"

namespace talvor::server::test {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;
using Aufrufe = std::vector<std::pair<std::string, base::Duration>>;

// Writes down every accessory command with its time; the calls named in `scheitern` fail with
// the given text (counted from 1).
class Zubehoerpult final : public drv::Driver, public drv::AccessoryController {
 public:
  Zubehoerpult(std::set<int64_t> produkte, base::Clock& uhr)
      : produkte_(std::move(produkte)), uhr_(uhr) {}
  std::string ID() const override { return "pult"; }
  bool Supports(const drv::Device& dev) const override { return produkte_.contains(dev.ProductID); }
  base::Result<void> SetAccessory(const drv::Ctx&, drv::Device, drv::AccessoryCommand c) override {
    std::lock_guard l(mu_);
    befehle.push_back(c);
    zeiten.push_back(uhr_.now());
    if (auto it = scheitern.find(static_cast<int>(befehle.size())); it != scheitern.end())
      return base::fail(it->second);
    return {};
  }
  size_t anzahl() {
    std::lock_guard l(mu_);
    return befehle.size();
  }
  // The calls from the n-th on, with their time since t0.
  Aufrufe ab(size_t n, base::Time t0) {
    std::lock_guard l(mu_);
    Aufrufe aus;
    for (size_t i = n; i < befehle.size(); ++i)
      aus.emplace_back(base::sprintf("%d %d %t%s", befehle[i].Address, befehle[i].State,
                                     befehle[i].Active, befehle[i].Extended ? " ext" : ""),
                       zeiten[i].sub(t0));
    return aus;
  }
  std::map<int, std::string> scheitern;
  std::vector<drv::AccessoryCommand> befehle;
  std::vector<base::Time> zeiten;

 private:
  std::set<int64_t> produkte_;
  base::Clock& uhr_;
  std::mutex mu_;
};

// S1: basic, three pulses for "fahrt". S2: combined with its own distant decoder. S3: extended
// aspects at address 40 on the station of type 3 ("o"). S4: aspect numbers only, on "a".
constexpr std::string_view kSignale = R"([
 {"id":"S1","block":"A","endIdx":1,"art":"haupt","itf":"a","proto":"dcc",
  "basic":{"halt":[{"a":20,"p":0}],"fahrt":[{"a":20,"p":1},{"a":21,"p":1},{"a":22,"p":0}]}},
 {"id":"S2","block":"A","endIdx":0,"art":"kombi","itf":"a","proto":"dcc",
  "basic":{"fahrt":[{"a":30,"p":1}]},
  "vor":{"itf":"a","proto":"dcc","basic":{"vrHalt":[{"a":31,"p":0}]}}},
 {"id":"S3","block":"B","endIdx":1,"art":"haupt","itf":"o","proto":"dcc","addr":40,
  "modus":"ext","aspekte":{"fahrt":5,"halt":1}},
 {"id":"S4","block":"C","endIdx":1,"art":"haupt","name":"Einfahrt","itf":"a","proto":"dcc",
  "addr":50,"modus":"ext","aspekte":{"fahrt":7}}])";

class SignalSenden : public WeichenSim {
 protected:
  void SetUp() override {
    mitEngine = false;
    WeichenSim::SetUp();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(pult));
    base::MutexLock lock(s->mu);
    s->project.Interfaces.push_back(schaltInterface("o", "Ostrel", 3));
    s->treiber().interfaceStatuses["o"].Online = true;
    s->drivers = reg;
    json::List<follower::FollowerSignal> liste;
    ASSERT_TRUE(json::unmarshal(kSignale, liste));
    signale.assign(liste.begin(), liste.end());
    s->signale().karteUebernehmenLocked(signale);
  }
  static signale::SignalStand stand(const char* id, const char* haupt, const char* vor = "") {
    signale::SignalStand r;
    r.ID = id;
    r.Haupt = haupt;
    r.Vor = vor;
    return r;
  }
  signalBatch bauen(const signale::SignalMap& records) {
    base::MutexLock lock(s->mu);
    return s->signale().signaleStellBefehleLocked(records);
  }
  std::vector<std::string> logbuch(const std::string& kind) {
    base::MutexLock lock(s->mu);
    std::vector<std::string> aus;
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->isString() && k->asString() == kind)
        if (const json::Value* m = e.find("msg"); m && m->isString()) aus.push_back(m->asString());
    return aus;
  }
  bool zeile(std::string_view z) {
    for (const std::string& l : prozessZeilen())
      if (l.find(z) != std::string::npos) return true;
    return false;
  }
  std::string gestellt(const std::string& key) {
    base::MutexLock lock(s->mu);
    auto& g = s->signale().signaleGestelltLocked();
    auto it = g.find(key);
    return it == g.end() ? "" : it->second;
  }
  std::shared_ptr<Zubehoerpult> pult =
      std::make_shared<Zubehoerpult>(std::set<int64_t>{kFakeProdukt, 3}, uhr);
  std::vector<follower::FollowerSignal> signale;
};

TEST_F(SignalSenden, BasicPulsesGoOutOneAfterAnotherAndTheSamePictureOnce) {
  signalBatch b = bauen({{"S1", stand("S1", "fahrt")}});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(gestellt("S1"), "b:20/1:21/1:22/0");
  const base::Time t0 = uhr.now();
  s->signale().signaleStellen(b);
  EXPECT_EQ(pult->ab(0, t0), (Aufrufe{{"20 1 true", 0ms},
                                      {"20 1 false", 250ms},
                                      {"21 1 true", 250ms},
                                      {"21 1 false", 500ms},
                                      {"22 0 true", 500ms},
                                      {"22 0 false", 750ms}}));
  EXPECT_TRUE(zeile("Signal S1: Fahrt frei → 3 Zubehörbefehl(e) (DCC Basic)"));
  EXPECT_TRUE(bauen({{"S1", stand("S1", "fahrt")}}).empty());

  // A combined signal with its own distant decoder: two parts, the distant one remembered and
  // named apart.
  b = bauen({{"S2", stand("S2", "fahrt", "vrHalt")}});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].bild, "fahrt");
  EXPECT_EQ(b[1].bild, "vrHalt");
  EXPECT_EQ(b[1].merk, "S2#vor");
  EXPECT_EQ(b[1].name, "S2 (Vorsignal)");
}

TEST_F(SignalSenden, AFailedSwitchOnStillSwitchesOffAndMarksTheSignalNotSet) {
  pult->scheitern[3] = "Zentrale antwortet nicht: timeout";
  const base::Time t0 = uhr.now();
  s->signale().signaleStellen(bauen({{"S1", stand("S1", "fahrt")}}));
  EXPECT_EQ(
      pult->ab(0, t0),
      (Aufrufe{
          {"20 1 true", 0ms}, {"20 1 false", 250ms}, {"21 1 true", 250ms}, {"21 1 false", 500ms}}));
  EXPECT_EQ(gestellt("S1"), "");
  EXPECT_EQ(logbuch("stell"),
            std::vector<std::string>{"Signal S1: Fahrt frei nicht gestellt — Anlage A hat nicht "
                                     "geantwortet."});
  // A failed switch-off alone is tried once more and counts as set; the success clears the
  // failure mark.
  pult->scheitern = {{6, "weg"}};
  const base::Time t1 = uhr.now();
  s->signale().signaleStellen(bauen({{"S1", stand("S1", "halt")}}));
  EXPECT_EQ(pult->ab(4, t1),
            (Aufrufe{{"20 0 true", 0ms}, {"20 0 false", 250ms}, {"20 0 false", 350ms}}));
  EXPECT_EQ(gestellt("S1"), "b:20/0");
  base::MutexLock lock(s->mu);
  EXPECT_FALSE(s->signale().signaleGestoertLocked().contains("S1"));
}

TEST_F(SignalSenden, DeviceTypeThreeSendsOneExtendedCommand) {
  const base::Time t0 = uhr.now();
  s->signale().signaleStellen(bauen({{"S3", stand("S3", "fahrt")}}));
  EXPECT_EQ(pult->ab(0, t0), (Aufrufe{{"40 5 false ext", 0ms}}));
  EXPECT_EQ(pult->befehle.at(0).Protocol, "dcc");
  EXPECT_TRUE(zeile("Signal S3: Fahrt frei → Aspekt 5 (DCC erweitert, Adresse 40)"));
}

TEST_F(SignalSenden, FailuresAreBookedOncePerKind) {
  // Aspect numbers only on a station without extended commands: nothing sent, one entry.
  EXPECT_TRUE(bauen({{"S4", stand("S4", "fahrt")}}).empty());
  EXPECT_TRUE(bauen({{"S4", stand("S4", "fahrt")}}).empty());
  EXPECT_EQ(logbuch("stell"),
            std::vector<std::string>{
                "Signal Einfahrt: Fahrt frei nicht gestellt — Anlage A kann den erweiterten "
                "Zubehörbefehl nicht. Im Signal-Inspektor die Standard-Adressen eintragen."});
  // A picture in neither table: one entry per change of picture.
  EXPECT_TRUE(bauen({{"S1", stand("S1", "rangier")}}).empty());
  EXPECT_TRUE(bauen({{"S1", stand("S1", "rangier")}}).empty());
  EXPECT_FALSE(bauen({{"S1", stand("S1", "halt")}}).empty());
  EXPECT_TRUE(bauen({{"S1", stand("S1", "rangier")}}).empty());
  EXPECT_EQ(logbuch("block").size(), 2u);

  // No switching interface: only logged, the signature stays.
  signalStellBefehl c = bauen({{"S1", stand("S1", "fahrt")}}).at(0);
  c.itf = "x";
  s->signale().signaleStellen({c});
  EXPECT_TRUE(zeile("Signal S1: kein Schaltinterface \"x\" — Bild \"fahrt\" nicht gestellt"));
  EXPECT_EQ(gestellt("S1"), "b:20/1:21/1:22/0");

  // No accessory support and no node device: kind 2; a refused connection: kind 1.
  c.itf = "ohne";
  s->signale().signaleStellen({c});
  c.itf = "pv";
  c.merk = "S1#vor";
  s->signale().signaleStellen({c});
  c.itf = "a";
  c.merk = "S9";
  c.name = "S9";
  c.begriff = c.bild = "halt";
  pult->scheitern = {{1, "dial: connection refused"}};
  s->signale().signaleStellen({c});
  const std::vector<std::string> stell = logbuch("stell");
  ASSERT_EQ(stell.size(), 4u);
  EXPECT_NE(stell[1].find("kann kein Zubehör schalten"), std::string::npos) << stell[1];
  EXPECT_NE(stell[2].find("kann kein Zubehör schalten"), std::string::npos) << stell[2];
  EXPECT_EQ(stell[3], "Signal S9: Halt nicht gestellt — Anlage A hat nicht geantwortet.");
}

TEST_F(SignalSenden, AFullQueueDropsTheBatchAndItsMarks) {
  // Nothing takes the batches: the sender does not run in this fixture.
  signalStellBefehl z;
  z.sigID = "Z";
  for (int i = 0; i < 32; ++i) s->signale().enqueueSignalJob({z});
  s->signale().enqueueSignalJob({});
  signalBatch b = bauen({{"S1", stand("S1", "fahrt")}, {"S2", stand("S2", "fahrt", "vrHalt")}});
  ASSERT_EQ(b.size(), 3u);
  s->signale().enqueueSignalJob(b);
  EXPECT_TRUE(
      zeile("Signal-Sender voll — 3 Bild(er) nicht eingereiht; der nächste Tick stellt "
            "sie erneut"));
  EXPECT_EQ(gestellt("S1"), "");
  EXPECT_EQ(gestellt("S2#vor"), "");
  EXPECT_EQ(bauen({{"S1", stand("S1", "fahrt")}}).size(), 1u);
  // A new map drops every mark and keeps fault marks of parts with an interface only.
  base::MutexLock lock(s->mu);
  s->signale().karteUebernehmenLocked({});
  EXPECT_TRUE(s->signale().signaleGestelltLocked().empty());
}

TEST_F(SignalSenden, TheAccessoryListSeesTheDistantDecoder) {
  base::MutexLock lock(s->mu);
  std::optional<json::Value::Object> vor = s->signale().zubehoerVorDecoderLocked(signale.at(1));
  ASSERT_TRUE(vor);
  EXPECT_EQ(json::marshal(json::Value(*vor)).value(),
            R"({"addr":-1,"itf":"a","itfName":"Anlage A","modus":"basic","proto":"dcc"})");
  EXPECT_FALSE(s->signale().zubehoerVorDecoderLocked(signale.at(0)));
}

// The short-circuit option the derivation reads follows the options section; after every
// change it must be what the options say.
TEST_F(SignalSenden, TheKeptShortCircuitOptionFollowsTheOptionsSection) {
  const std::string sektion(kBetriebSektion);
  const std::vector<std::pair<const char*, std::optional<std::string>>> schritte = {
      {"no section", std::nullopt},
      {"report only", R"({"kurzschlussVerhalten":"melden"})"},
      {"the same text", R"({"kurzschlussVerhalten":"melden"})"},
      {"another option beside it", R"({"lightsOnConnect":true,"kurzschlussVerhalten":"melden"})"},
      {"all blocks", R"({"kurzschlussVerhalten":"alle"})"},
      {"does not decode", "["},
      {"report only again", R"({"kurzschlussVerhalten":"melden"})"},
      {"gone", std::nullopt},
      {"back with the text last read", R"({"kurzschlussVerhalten":"melden"})"},
      {"the default", "{}"},
  };
  for (const auto& [name, text] : schritte) {
    SCOPED_TRACE(name);
    base::MutexLock lock(s->mu);
    if (text)
      s->project.Sections[sektion] = json::Raw(*text);
    else
      s->project.Sections.erase(sektion);
    EXPECT_EQ(s->signale().kurzschlussMeldenLocked(),
              betriebOptionsLocked(*s).KurzschlussVerhalten == "melden");
  }
}

}  // namespace
}  // namespace talvor::server::test
