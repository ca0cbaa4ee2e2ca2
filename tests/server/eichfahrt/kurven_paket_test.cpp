// The learned-curves package over HTTP on 127.0.0.1 with its ETag, and the curve watch on the
// simulated clock with its "kurven" patches on the follower feed.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "project/kurven.h"
#include "project/zug.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/kurven/kurven.h"
#include "server/kurven/paket.h"
#include "server/projekt/api.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// T is led by L3, whose curve has the single step 5 at 10 cm/s. With so little in it, the start of
// the package can be compared as literal text and a patch can be checked leaf by leaf.
project::File paketAnlage() {
  project::File f = project::Default("1.0.2");
  project::testing::lokL3UndZugT(f, "s");
  project::Loco l9 = f.Locos.front();
  l9.ID = "L9";
  f.Locos.push_back(l9);  // neither gate points nor a learned curve: not in the package
  project::TrainLearnedCurve c;
  c.CmPerS["5"] = 10;
  c.Samples["5"] = 3;
  // The 28 steps show up again as the 28 entries of "fahrt" in the package.
  c.Steps = 28;
  project::LokKurveSetzen(&f, "L3", c);
  // Other locos make the package large against a one-step patch.
  for (int i = 0; i < 10; ++i) {
    project::Loco l = f.Locos.front();
    l.ID = "X" + std::to_string(i);
    f.Locos.push_back(l);
    project::LokKurveSetzen(&f, l.ID, c);
  }
  return f;
}

// The server is built but not started here, so the tests call the curve watch themselves and
// choose the time it sees.
class KurvenPaket : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      return paketAnlage();
    };
    s = bauen();
  }
  // Writes the value and then sets the change mark under one lock. Without the mark the watch
  // would not look at the curve. L3 must have a curve, since the pointer is not checked.
  void cmS(double v) {
    base::MutexLock lock(s->mu);
    project::LokKurve(&s->project, "L3")->CmPerS["5"] = v;
    project::KurvenGeaendert(s->project);
  }
  // The number of the last curve message; it stays 0 until the first patch goes out.
  int64_t seq() { return s->follower().seq().kurven.load(); }
  std::unique_ptr<Server> s;
};

TEST_F(KurvenPaket, ThePackageWithItsTagAndA304OnAMatch) {
  EchterHttpServer http;
  std::thread([&] { http.starten(s->Routes()); }).join();
  Antwort a = zerlegen(anfrage(http.adresse(), adminAnfrage("GET", "/api/follower/curves")));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf["cache-control"], "no-store");
  // Compared as text, not parsed, so the order of the keys and the closing line break are pinned
  // down as well.
  EXPECT_TRUE(a.body.starts_with(R"({"curves":{"T":{"cmPerS":{"5":10})")) << a.body;
  EXPECT_TRUE(a.body.ends_with("}}\n")) << a.body;
  EXPECT_NE(a.body.find(R"(,"reifegrad":{"T":)"), std::string::npos) << a.body;
  json::Value v = a.json();
  EXPECT_EQ(v.find("lokKurven")->find("L9"), nullptr);
  const json::Value* l3 = v.find("lokKurven")->find("L3");
  ASSERT_NE(l3, nullptr);
  EXPECT_EQ(l3->find("fahrt")->asArray().size(), 28u);
  EXPECT_FALSE(l3->find("perDirection")->asBool());
  const std::string etag = a.kopf["etag"];
  EXPECT_TRUE(etag.starts_with("\"curves-")) << etag;
  std::string k = adminAnfrage("GET", "/api/follower/curves");
  // The first line break ends the request line, so two characters after it the header lines begin;
  // the condition goes in as the first of them.
  k.insert(k.find("\r\n") + 2, "If-None-Match: " + etag + "\r\n");
  Antwort b = zerlegen(anfrage(http.adresse(), k));
  EXPECT_EQ(b.status, 304);
  EXPECT_TRUE(b.body.empty());
  // The 304 carries the tag again but no body.
  EXPECT_EQ(b.kopf["etag"], etag);
  http.beenden();
}

// A curve at 2 cm/s per step whose middle, slow and fast steps are set forward by agreeing
// block passes, for T's lead loco; W has no loco.
TEST_F(KurvenPaket, TheMaturityPerTrainFollowsTheMeasuringStateAtTheLayoutsScale) {
  {
    base::MutexLock lock(s->mu);
    project::TrainLearnedCurve c;
    // Seven points, steps 4 to 28, on a straight line: 8 cm/s at step 4, 40 at step 20, 56 at step
    // 28. Step 21 has no point of its own and lies between 40 and 48 at 42 cm/s.
    for (int64_t st = 4; st <= 28; st += 4) {
      c.CmPerS[std::to_string(st)] = 2.0 * static_cast<double>(st);
      c.Samples[std::to_string(st)] = 1;
      c.MessRichtung[std::to_string(st)] = 1;
    }
    c.EinmessPlan = 1;
    c.Steps = 28;
    c.Einlernen = false;
    // Two equal forward values per step and none backward. That is why "vor" below has steps set
    // while "rueck" still lacks all of them.
    for (const auto& [st, v] : {std::pair{14, 28.0}, {7, 14.0}, {18, 36.0}})
      c.BlockBelege[std::to_string(st)] = project::BlockBeleg{{v, v}, {}};
    project::LokKurveSetzen(&s->project, "L3", c);
    s->project.Locos.front().SpeedSteps = 28;
    // A copy of T under another id with its locos taken away, for the case of a train without any
    // curve.
    project::Train w = s->project.Trains.front();
    w.ID = "W";
    w.Locos = {};
    s->project.Trains.push_back(w);
  }
  EchterHttpServer http;
  std::thread([&] { http.starten(s->Routes()); }).join();
  // Fetches the package anew on each call, so changes made to the project in between show up.
  // Returns a null value if the part is absent.
  auto reife = [&] {
    Antwort a = zerlegen(anfrage(http.adresse(), adminAnfrage("GET", "/api/follower/curves")));
    EXPECT_EQ(a.status, 200);
    json::Value v = a.json();
    const json::Value* r = v.find("reifegrad");
    return r != nullptr ? *r : json::Value();
  };
  auto liste = [](const json::Value& v) {
    std::vector<int64_t> out;
    for (const json::Value& x : v.asArray()) out.push_back(static_cast<int64_t>(x.asNumber()));
    return out;
  };
  json::Value r = reife();
  // No loco: empty, yet present, the nominal support steps all missing.
  ASSERT_NE(r.find("W"), nullptr);
  const json::Value& w = *r.find("W");
  EXPECT_EQ(w.find("state")->asString(), "leer");
  EXPECT_EQ(w.find("phase")->asString(), "leer");
  EXPECT_EQ(w.find("pct")->asNumber(), 0);
  EXPECT_EQ(w.find("gesamt")->asNumber(), 27);
  EXPECT_TRUE(w.find("einlernen")->asBool());
  // The probe step 4 comes first, then the middle 14, its half 7 and one and a half times it, 21.
  EXPECT_EQ(liste(*w.find("vor")->find("fehlt")), (std::vector<int64_t>{4, 14, 7, 21}));
  EXPECT_TRUE(w.find("vor")->find("gesetzt")->asArray().empty());
  // 42 cm/s at step 21 is above the 40 cm/s cap at 1:87: the fast step is cut to 20, and the
  // pass at 18 is out of its window.
  const json::Value* t = r.find("T");
  EXPECT_EQ(t->find("state")->asString(), "lernt");
  EXPECT_EQ(t->find("phase")->asString(), "stuetz");
  EXPECT_FALSE(t->find("einlernen")->asBool());
  // The passes at 14 and 7 count. The one at 18 does not, so the fast step stays open along with
  // the probe step, and the forward side is not yet usable.
  EXPECT_EQ(liste(*t->find("vor")->find("gesetzt")), (std::vector<int64_t>{14, 7}));
  EXPECT_EQ(liste(*t->find("vor")->find("fehlt")), (std::vector<int64_t>{4, 20}));
  EXPECT_FALSE(t->find("vor")->find("brauchbar")->asBool());
  EXPECT_EQ(liste(*t->find("rueck")->find("fehlt")), (std::vector<int64_t>{4, 14, 7, 20}));
  // The layout's speed from the stored map cuts the middle step.
  {
    // 36 cm/s times 87 is 31.32 m/s, and times 3.6 that is the 112.752 km/h stored below.
    base::MutexLock lock(s->mu);
    // 36 cm/s at 1:87.
    ASSERT_TRUE(
        s->project.PutSection("followerTopo/v1", json::Raw(R"({"speed":{"layout":112.752}})")));
  }
  r = reife();
  t = r.find("T");
  const std::vector<int64_t> fehlt = liste(*t->find("vor")->find("fehlt"));
  // Asserted because the next line reads index 1, the place of the middle step behind the probe
  // step.
  ASSERT_GE(fehlt.size(), 2u);
  EXPECT_LT(fehlt[1], 14) << "middle step";
  // At 1:22.5 the cap is faster than 60 cm/s: no probe step.
  {
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(projektSpurweiteSetzen(s->project, "G"));
  }
  r = reife();
  // Asked of W, whose steps are the nominal ones, so the only difference from the first list is
  // the probe step 4 gone.
  EXPECT_EQ(liste(*r.find("W")->find("vor")->find("fehlt")), (std::vector<int64_t>{14, 7, 21}));
  http.beenden();
}

TEST_F(KurvenPaket, TheWatchPushesAPatchOfAChangedStep) {
  // Subscribed before the first check, so that no frame can be missed.
  const base::Chan<followerFrame> abo = s->follower().hub().subscribe();
  kurvenWacht w;
  const base::Time t0 = uhr.now();
  // The first check only takes the state to compare with; it sends nothing.
  w.pruefen(*s, t0);
  EXPECT_EQ(s->follower().seq().kurven.load(), 0);
  cmS(12.5);
  w.pruefen(*s, t0.add(600ms));  // within the second: not even looked at
  EXPECT_EQ(s->follower().seq().kurven.load(), 0);
  w.pruefen(*s, t0.add(1s));
  EXPECT_EQ(s->follower().seq().kurven.load(), 1);
  // Does not wait: pruefen has already put the frame into the channel when it returns. Both the
  // optional and the frame it holds are checked before the double dereference.
  std::optional<followerFrame> f = abo.tryRecv();
  ASSERT_TRUE(f && *f);
  json::Value m;
  ASSERT_TRUE(json::unmarshal(**f, m));
  const json::Value* inhalt = m.find("follower");
  EXPECT_EQ(inhalt->find("kind")->asString(), "kurven");
  EXPECT_EQ(inhalt->find("seq")->asNumber(), 1);
  const json::Value* patch = inhalt->find("patch");
  json::Value soll;
  ASSERT_TRUE(json::unmarshal(R"({"T":{"cmPerS":{"5":12.5}}})", soll));
  // The patch holds nothing but the changed leaf: neither the samples nor the other trains' values
  // are repeated.
  EXPECT_EQ(*patch->find("curves"), soll);
  EXPECT_NE(patch->find("lokKurven")->find("L3"), nullptr);
  // The tag is the endpoint's.
  kurvenPaket p;
  {
    base::MutexLock lock(s->mu);
    // Built under the lock into a value of its own; the tag is then computed without the lock.
    p = kurvenPaketLocked(*s);
  }
  EXPECT_EQ(inhalt->find("etag")->asString(),
            kennlinie::kurvenETag(kennlinie::kurvenPruefwert(p.curves, p.reifegrad, p.lokKurven)));
  // Unchanged: nothing; a loco removed from the package is sent as null.
  w.pruefen(*s, t0.add(2s));
  EXPECT_EQ(s->follower().seq().kurven.load(), 1);
  {
    base::MutexLock lock(s->mu);
    // L3 has no gate points either, so without its curve it leaves the package altogether. Unlike
    // the direct write in cmS, this needs no separate call to set the change mark.
    project::LokKurveSetzen(&s->project, "L3", std::nullopt);
  }
  w.pruefen(*s, t0.add(3s));
  f = abo.tryRecv();
  ASSERT_TRUE(f && *f);
  ASSERT_TRUE(json::unmarshal(**f, m));
  EXPECT_TRUE(m.find("follower")->find("patch")->find("lokKurven")->find("L3")->isNull());
  s->follower().hub().unsubscribe(abo);
}

TEST_F(KurvenPaket, TheWatchBuildsThePackageOnlyWhenWhatItIsMadeOfChanged) {
  kurvenWacht w;
  base::Time t = uhr.now();
  w.pruefen(*s, t);
  // Moves a full second on each time, so the limit of one look per second never hides a change.
  auto pruefen = [&] {
    t = t.add(1s);
    w.pruefen(*s, t);
  };
  // A curve written without the change mark is not looked at: the package is not built.
  {
    base::MutexLock lock(s->mu);
    // This 11 stays unsent and is what the first case below delivers: that case sets only the
    // mark, and with no differing value there would be no patch to send.
    project::LokKurve(&s->project, "L3")->CmPerS["5"] = 11;
  }
  pruefen();
  EXPECT_EQ(seq(), 0);
  // Each change is made on top of the ones before it; the last replaces the whole project.
  const std::vector<std::pair<std::string, std::function<void(project::File&)>>> aenderungen{
      {"change mark", [](project::File& f) { project::KurvenGeaendert(f); }},
      {"gate curve", [](project::File& f) { f.Locos.front().SpeedCurve.Forward.push_back(7); }},
      {"gate curve source", [](project::File& f) { f.Locos.front().SpeedCurve.Quelle = "hand"; }},
      {"train top speed", [](project::File& f) { f.Trains.front().SpeedKmh = 50; }},
      {"map speed settings",
       [](project::File& f) {
         ASSERT_TRUE(f.PutSection("followerTopo/v1", json::Raw(R"({"speed":{"layout":20}})")));
       }},
      {"gauge", [](project::File& f) { ASSERT_TRUE(projektSpurweiteSetzen(f, "G")); }},
      {"lead loco", [](project::File& f) { f.Trains.front().Locos.front().ID = "L9"; }},
      {"new project", [](project::File& f) { f = paketAnlage(); }},
  };
  int64_t erwartet = 0;
  for (const auto& [name, aendern] : aenderungen) {
    {
      base::MutexLock lock(s->mu);
      const kurvenGrundlage vorher = kurvenGrundlageLocked(*s);
      // Checks first that the base holds for an unchanged project, since otherwise the refusal
      // after the change would prove nothing.
      ASSERT_TRUE(kurvenGrundlageGiltLocked(*s, vorher)) << name;
      aendern(s->project);
      // The comparison in place says what building the base anew and comparing it says.
      EXPECT_FALSE(kurvenGrundlageLocked(*s) == vorher) << name;
      EXPECT_FALSE(kurvenGrundlageGiltLocked(*s, vorher)) << name;
    }
    pruefen();
    // Exactly one message per change, and none from the second look that follows.
    EXPECT_EQ(seq(), ++erwartet) << name;
    pruefen();
    EXPECT_EQ(seq(), erwartet) << name << ", unchanged after it";
  }
}

TEST_F(KurvenPaket, TheCurveWritersSetTheChangeMark) {
  // The writers run one after another on the same project. Those ending in Locked are called with
  // s->mu held, while einlernSetzen is called without it.
  const std::vector<std::pair<std::string, std::function<void()>>> schreiber{
      {"learning",
       [&] {
         base::MutexLock lock(s->mu);
         s->kurven().zentralGehalten();
         s->kurven().lerneStufeLocked(project::LokKurve(&s->project, "L3"), 6, true, "block", 12);
       }},
      {"learning switch", [&] { ASSERT_TRUE(s->kurven().einlernSetzen("T", false)); }},
      {"remeasure",
       [&] {
         base::MutexLock lock(s->mu);
         s->kurven().zentralGehalten();
         s->kurven().kurveNeuEinmessenLocked(project::zugMit(s->project, "T"));
       }},
      {"delete",
       [&] {
         base::MutexLock lock(s->mu);
         s->kurven().zentralGehalten();
         s->kurven().kurveLoeschenLocked(project::zugMit(s->project, "T"));
       }},
      {"curve for a new train",
       [&] {
         base::MutexLock lock(s->mu);
         s->kurven().zentralGehalten();
         s->kurven().zugKurveAnlegenLocked(project::zugMit(s->project, "T"));
       }},
  };
  for (const auto& [name, schreiben] : schreiber) {
    uint64_t vorher = 0;
    {
      // Released before schreiben runs, because writers such as "learning" take the same mutex
      // themselves.
      base::MutexLock lock(s->mu);
      vorher = s->project.KurvenStand.wert();
    }
    schreiben();
    base::MutexLock lock(s->mu);
    // Only a different value is required; by how much the mark moves is left open.
    EXPECT_NE(s->project.KurvenStand.wert(), vorher) << name;
  }
}

TEST(KurvenNachricht, OnlyBelowAQuarterOfThePackage) {
  const std::map<std::string, std::string> delta{{"curves", R"({"T":{"x":1}})"}};
  std::optional<std::string> m = kurvenNachricht(delta, 1, 1, 100000);
  ASSERT_TRUE(m);
  // The boundary is derived from the real length of the message. With a package of 4n bytes the
  // message is exactly a quarter and is refused; with 4n + 1 it is just below and goes out.
  const size_t n = m->size();
  EXPECT_FALSE(kurvenNachricht(delta, 1, 1, 4 * n));
  EXPECT_TRUE(kurvenNachricht(delta, 1, 1, 4 * n + 1));
  // An empty delta gives no message however large the package is, and nothing lies below a quarter
  // of a package of size 0.
  EXPECT_FALSE(kurvenNachricht({}, 1, 1, 100000));
  EXPECT_FALSE(kurvenNachricht(delta, 1, 1, 0));
}

}  // namespace
}  // namespace talvor::server
