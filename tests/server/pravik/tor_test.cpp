// The lock gate of node switching against the engine's lock answer: the test stands in for the
// engine's computation (a train on the turnout, a booked route, the switching run, a switch back
// into the booked position, or no answer at all), the fake's packet log shows what reached the
// device, and the switching-time book shows what the node's turnouts share.
#include "server/pravik/tor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "server/follower/follower.h"
#include "server/pravik/inspektor_fixture.h"
#include "server/weichen/schutz.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

// Compared byte for byte and also sent back as the forcing reason, so a change of wording in the
// server has to be repeated here.
const std::string kFestSatz =
    "W3 ist festgelegt — nicht schaltbar. Aufheben: Bearbeiten → Weiche → „Festgelegt“.";
// Names the train as "Eilzug" although the engine's answer carries only the ID "T": the gate has
// to look the name up among the project's trains.
const std::string kZugSatz = "W3 liegt unter Eilzug — nicht schaltbar.";

// Encodes every byte, letters too, so the dashes, quotes and line breaks of the sentences survive
// the query string: "W3" becomes "%57%33", the three bytes of "—" become "%E2%80%94". The unsigned
// char keeps bytes above 0x7F positive for the hex format.
std::string prozent(std::string_view text) {
  std::string aus;
  for (unsigned char c : text) aus += base::sprintf("%%%02X", c);
  return aus;
}

// The engine's kind "zugkoerper" reaches the client as sperreArt "zug"; the tests check the
// translated word.
weicheSperre zugDarauf() {
  weicheSperre r;
  r.Gesperrt = true;
  r.Art = "zugkoerper";
  r.Zug = "T";
  return r;
}

// Stands in for the engine: mitEngine() plugs in the callback, antwort() swaps what it answers,
// and fragen_ keeps each question in order of arrival. engineMu_ guards both, so the callback may
// run on another thread than the test body.
class PvTor : public PvInspektor {
 protected:
  // The engine answers with what `antwort` gives for the turnout; nothing: it stays silent.
  void mitEngine(std::string_view weicheExtra = "}",
                 const std::function<void(fakes::PravikModell&)>& anders = {}) {
    // Without this train the ID "T" in the answers would have no name to show in the sentences.
    projekt_ = [](project::File& f) {
      project::Train t;
      t.ID = "T";
      t.Name = "Eilzug";
      f.Trains.push_back(t);
    };
    vorStart_ = [this](Server& s) {
      s.follower().nachbarn.followerAnswerWeicheSperre =
          [this](follower::followerLauf&, follower::followerWeicheSperreQuery& q) {
            std::optional<weicheSperre> r;
            {
              // The answer function runs under this lock, which is not recursive: one that called
              // fragen() or antwort() itself would deadlock.
              std::lock_guard lock(engineMu_);
              fragen_.push_back(q);
              // Three cases: no function set means an unlocked turnout, a value is sent as it is,
              // and nullopt leaves the question recorded but without a reply.
              r = antwort_ ? antwort_(q.ID) : weicheSperre{};
            }
            if (r) q.Reply.offer(std::make_shared<const weicheSperre>(*r), base::Offer::reportFull);
          };
    };
    los(weicheExtra, anders);
  }
  // Can be called while the server runs; it holds from the next question on.
  void antwort(std::function<std::optional<weicheSperre>(const std::string&)> a) {
    std::lock_guard lock(engineMu_);
    antwort_ = std::move(a);
  }
  // Returns a copy, so callers can walk through it without the lock while further questions
  // arrive.
  std::vector<follower::followerWeicheSperreQuery> fragen() {
    std::lock_guard lock(engineMu_);
    return fragen_;
  }
  // The node keys asked for since the `ab`-th question; the target watch's own questions about
  // the plan's turnouts carry none.
  std::vector<std::string> kachelFragen(size_t ab) {
    // `ab` counts in the full list, keyless questions included, so take it from fragen().size().
    // With the keys "", "P|3|pv", "" and ab = 1 the result is the one key "P|3|pv".
    std::vector<std::string> aus;
    const std::vector<follower::followerWeicheSperreQuery> f = fragen();
    for (size_t i = ab; i < f.size(); ++i)
      if (!f[i].Key.empty()) aus.push_back(f[i].Key);
    return aus;
  }
  // Switches node 3 of interface P, which is W3's. `extra` is appended unchanged and therefore has
  // to begin with "&".
  Antwort schalten(int zustand, std::string_view extra = "") {
    return senden("POST", base::sprintf("/api/pravik/switch?id=P&addr=3&state=%d", zustand) +
                              std::string(extra));
  }
  // The logbook's forcing entries of W3: text and severity.
  std::vector<std::pair<std::string, int64_t>> erzwungenImLogbuch() {
    base::MutexLock lock(server_->mu);
    std::vector<std::pair<std::string, int64_t>> aus;
    for (const json::Value& e : server_->project.Logbuch)
      if (e.find("kind")->asString() == "stell" && e.find("name")->asString() == "W3" &&
          e.find("msg")->asString().find("erzwungen") != std::string::npos)
        aus.emplace_back(e.find("msg")->asString(),
                         static_cast<int64_t>(json::numericValue(*e.find("sev")).value_or(-1)));
    return aus;
  }

  std::mutex engineMu_;
  std::function<std::optional<weicheSperre>(const std::string&)> antwort_;
  std::vector<follower::followerWeicheSperreQuery> fragen_;
};

TEST_F(PvTor, ATrainOnTheTurnoutIsRefusedThenForced) {
  mitEngine();
  antwort([](const std::string&) { return zugDarauf(); });
  Antwort a = schalten(1);
  ASSERT_EQ(a.status, 409) << a.body;
  json::Value v = a.json();
  EXPECT_EQ(v.find("code")->asString(), "turnout_locked");
  EXPECT_EQ(v.find("sperreArt")->asString(), "zug");
  EXPECT_EQ(v.find("message")->asString(), kZugSatz);
  EXPECT_TRUE(v.find("erzwingbar")->asBool());
  EXPECT_EQ(gesendet(kSchalten), 0u);

  // Forcing has to repeat the sentence of the refusal: it shows which lock the caller has seen and
  // agreed to override.
  Antwort f = schalten(1, "&erzwingen=1&grund=" + prozent(kZugSatz));
  ASSERT_EQ(f.status, 200) << f.body;
  v = f.json();
  EXPECT_TRUE(v.find("erzwungen")->asBool());
  EXPECT_EQ(v.find("sperreArt")->asString(), "zug");
  ASSERT_EQ(v.find("betroffen")->asArray().size(), 1u);
  EXPECT_EQ(v.find("betroffen")->asArray()[0].asString(), "Eilzug");
  EXPECT_EQ(gesendet(kSchalten), 1u);
  EXPECT_EQ(erzwungenImLogbuch(), (std::vector<std::pair<std::string, int64_t>>{
                                      {"von Hand im PV-Bus-Editor erzwungen — " + kZugSatz, 3}}));
}

TEST_F(PvTor, TwoLocksAreForcedOnlyWithBothSentencesInTheirOrder) {
  // The extra text continues inside W3's JSON object, so it starts with a comma and must bring the
  // closing brace itself.
  mitEngine(R"(,"festState":0})");
  antwort([](const std::string&) { return zugDarauf(); });
  Antwort a = schalten(1);
  ASSERT_EQ(a.status, 409) << a.body;
  const json::Value v = a.json();
  EXPECT_EQ(v.find("code")->asString(), "turnout_fixed");
  ASSERT_EQ(v.find("saetze")->asArray().size(), 2u);
  EXPECT_EQ(v.find("saetze")->asArray()[0].asString(), kFestSatz);
  EXPECT_EQ(v.find("saetze")->asArray()[1].asString(), kZugSatz);

  // Both sentences are right but swapped. That already counts as a changed lock, so the order of
  // `saetze` belongs to what the client has to send back.
  Antwort falsch = schalten(1, "&erzwingen=1&grund=" + prozent(kZugSatz + "\n" + kFestSatz));
  ASSERT_EQ(falsch.status, 409) << falsch.body;
  EXPECT_EQ(falsch.json().find("code")->asString(), "turnout_lock_changed");
  EXPECT_TRUE(
      imLog("Zwingen abgelehnt — die Sperre hat sich seit der Rückfrage geändert: " + kFestSatz));
  EXPECT_EQ(gesendet(kSchalten), 0u);

  Antwort f = schalten(1, "&erzwingen=1&grund=" + prozent(kFestSatz + "\n" + kZugSatz));
  ASSERT_EQ(f.status, 200) << f.body;
  // With several locks, sperreArt gives the first one's kind, while the logbook below gets one
  // entry for each lock, with its own severity: 2 for the fixed turnout, 3 for the train.
  EXPECT_EQ(f.json().find("sperreArt")->asString(), "festgelegt");
  EXPECT_EQ(gesendet(kSchalten), 1u);
  EXPECT_EQ(erzwungenImLogbuch(), (std::vector<std::pair<std::string, int64_t>>{
                                      {"von Hand im PV-Bus-Editor erzwungen — " + kFestSatz, 2},
                                      {"von Hand im PV-Bus-Editor erzwungen — " + kZugSatz, 3}}));
}

TEST_F(PvTor, TheSwitchingRunsLockCannotBeForced) {
  mitEngine();
  antwort([](const std::string&) {
    weicheSperre r;
    r.Gesperrt = true;
    // A route lock whose owner is "stelllauf" means the switching run, not a train of that name;
    // the gate reports it as a kind of its own.
    r.Art = "fahrstrasse";
    r.Zug = "stelllauf";
    return r;
  });
  const std::string satz =
      "W3 wird gerade vom Weichen-Stelllauf gestellt — gleich wieder schaltbar.";
  // The second round sends the exact sentence and is still refused with the same answer, so what
  // blocks it is the kind of lock, not a wrong reason.
  for (const std::string& extra : {std::string(), "&erzwingen=1&grund=" + prozent(satz)}) {
    Antwort a = schalten(1, extra);
    ASSERT_EQ(a.status, 409) << extra << a.body;
    const json::Value v = a.json();
    EXPECT_EQ(v.find("code")->asString(), "turnout_locked");
    EXPECT_EQ(v.find("sperreArt")->asString(), "stelllauf");
    EXPECT_EQ(v.find("message")->asString(), satz);
    EXPECT_FALSE(v.find("erzwingbar")->asBool());
  }
  EXPECT_EQ(gesendet(kSchalten), 0u);
}

TEST_F(PvTor, ForcingAfterTheLockWentIsAnOrdinarySwitch) {
  mitEngine();
  // No answer function is set, so the turnout is free. An outdated reason does no harm then: it is
  // compared only while a lock exists, and nothing is reported or logged as forced.
  Antwort a = schalten(1, "&erzwingen=1&grund=" + prozent(kZugSatz));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json().find("erzwungen"), nullptr);
  EXPECT_EQ(gesendet(kSchalten), 1u);
  EXPECT_TRUE(erzwungenImLogbuch().empty());
}

TEST_F(PvTor, ASilentEngineSwitchesNothing) {
  mitEngine();
  antwort([](const std::string&) { return std::nullopt; });
  const auto ab = std::chrono::steady_clock::now();
  Antwort a = schalten(1);
  EXPECT_LT(std::chrono::steady_clock::now() - ab, 8s);  // 2 s + 2 s, on a loaded machine
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "Follower-Engine antwortet nicht — Weiche nicht geschaltet\n");
  EXPECT_EQ(gesendet(kSchalten), 0u);
}

TEST_F(PvTor, IntoTheBookedPositionIsLogged) {
  mitEngine();
  antwort([](const std::string&) {
    weicheSperre r;
    // Gesperrt stays false, so the gate lets the command through; the booking only adds the log
    // line, which shows the owner "T" by name.
    r.Gebucht = true;
    r.GebuchtLage = 1;
    r.Besitzer = "T";
    r.Zurueck = true;
    return r;
  });
  ASSERT_EQ(schalten(1).status, 200);
  EXPECT_TRUE(imLog("W3: von Hand in die gebuchte Lage 1 gestellt (Fahrstraße von Eilzug)."));
  EXPECT_EQ(gesendet(kSchalten), 1u);
}

TEST_F(PvTor, AHandTurnoutIsNotAsked) {
  mitEngine(R"(,"handWeiche":true})");
  ASSERT_EQ(schalten(1).status, 200);
  // Counts from the first question on, so the start of the server is covered too.
  EXPECT_TRUE(kachelFragen(0).empty());
  EXPECT_EQ(gesendet(kSchalten), 1u);
}

// Begins by closing W3's object and then adds two more turnouts on the same node 3.
constexpr std::string_view kDreiAnEinem =
    R"(}, {"id":"W4","name":"W4","type":"turnoutL","px":80,"py":0,"rot":0,"swProto":"pv",
         "swInterfaceId":"P","pvNode":3},
       {"id":"W5","name":"W5","type":"turnoutL","px":160,"py":0,"rot":0,"swProto":"pv",
         "swInterfaceId":"P","pvNode":3})";

TEST_F(PvTor, TheTurnoutsOfOneNodeShareTheFirstOnesSwitchingTime) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  mitEngine(kDreiAnEinem);
  const size_t ab = fragen().size();
  ASSERT_EQ(schalten(1).status, 200);
  // One question per turnout, yet three equal keys, because the key names the node and not the
  // turnout.
  EXPECT_EQ(kachelFragen(ab), (std::vector<std::string>{"P|3|pv", "P|3|pv", "P|3|pv"}));
  {
    // The block releases the book's lock before pvStellzeitTeilen() works on the same book below.
    stellBuch& b = server_->weichen().stellzeit;
    base::MutexLock lock(b.mu);
    ASSERT_TRUE(b.weichen.contains("W3"));
    for (const char* id : {"W4", "W5"}) {
      ASSERT_TRUE(b.weichen.contains(id)) << id;
      EXPECT_EQ(b.weichen.at(id).seq, b.weichen.at("W3").seq) << id;
      EXPECT_EQ(b.weichen.at(id).ab, b.weichen.at("W3").ab) << id;
    }
  }

  // Without an entry of the first one the others keep none either.
  std::vector<pvKnotenWeicheTreffer> treffer;
  // W9 has no entry in the book and stands first, so it is the source to share from: W4 and W5
  // lose the entries that the switch above gave them.
  for (const char* id : {"W9", "W4", "W5"}) treffer.push_back({id, id, 1, {1}, {}});
  pvStellzeitTeilen(*server_, treffer);
  stellBuch& b = server_->weichen().stellzeit;
  base::MutexLock lock(b.mu);
  EXPECT_FALSE(b.weichen.contains("W4"));
  EXPECT_FALSE(b.weichen.contains("W5"));
}

// The tile asks for the node's next aspect: after the last one comes 0, and a node without an
// aspect count counts two.
TEST_F(PvTor, TilesAskForTheNextAspect) {
  mitEngine(R"(}, {"id":"W4","name":"W4","type":"turnoutL","px":80,"py":0,"rot":0,
              "swProto":"pv","swInterfaceId":"P","pvNode":4})",
            [](fakes::PravikModell& m) {
              // Type 9 has three aspects and node 3 shows the last, 2, so the next is (2 + 1) % 3
              // = 0. Node 4 shows 1 and counts two aspects: (1 + 1) % 2 = 0. Without the wrap the
              // questions would carry 3 and 2.
              m.katalog = {{1, 2, 1, 0, "Weiche|gerade|rechts"}, {9, 3, 1, 0, "Drei|a|b|c"}};
              m.knoten[3] = {10, 9, 25, 2, "W3"};
              m.knoten[4] = {20, 7, 25, 1, "W4"};  // a type the catalogue lacks: no aspects
            });
  const size_t ab = fragen().size();
  Antwort a = senden("GET", "/api/pravik/nodeconfig?id=P&fresh=1");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(kachelFragen(ab), (std::vector<std::string>{"P|3|pv", "P|4|pv"}));
  const std::vector<follower::followerWeicheSperreQuery> f = fragen();
  for (size_t i = ab; i < f.size(); ++i) {
    // The target watch's questions may fall in between and are not the tiles'.
    if (f[i].Key.empty()) continue;
    ASSERT_TRUE(f[i].Lage.has_value()) << f[i].ID;
    EXPECT_EQ(*f[i].Lage, 0) << f[i].ID;
  }
}

TEST_F(PvTor, ASilentEngineCostsTheTilesOneWait) {
  mitEngine(R"(}, {"id":"W4","name":"W4","type":"turnoutL","px":80,"py":0,"rot":0,
              "swProto":"pv","swInterfaceId":"P","pvNode":4})");
  antwort([](const std::string&) { return std::nullopt; });
  const size_t ab = fragen().size();
  Antwort a = senden("GET", "/api/pravik/nodeconfig?id=P");
  ASSERT_EQ(a.status, 200) << a.body;
  // W4 is not asked any more once the question for W3 went unanswered, so the wait does not grow
  // with the number of nodes. Unlike a switch command, the list is still delivered with status
  // 200.
  EXPECT_EQ(kachelFragen(ab), (std::vector<std::string>{"P|3|pv"}));
  const json::Value v = a.json();
  for (const json::Value& k : v.find("nodes")->asArray()) {
    EXPECT_EQ(k.find("sperre")->asString(), "");
    EXPECT_EQ(k.find("sperreArt")->asString(), "");
  }
}

}  // namespace
}  // namespace talvor::server
