// Per-vehicle block rules: reading a train's rules from the plan, their meaning at the gate,
// the clean-up after deleted vehicles and the logbook's words.
#include "fahrstrasse/fahrzeug.h"

#include <gtest/gtest.h>

#include "aufbau.h"
#include "fahrstrasse/tor.h"

namespace talvor::fahrstrasse {
namespace {

json::Value modell(std::string_view bloecke) {
  json::Value m;
  EXPECT_TRUE(json::unmarshal(std::string("{\"blocks\":") + std::string(bloecke) + "}", m));
  return m;
}

const fzgFahrzeuge kT{"T", "Tee", {{"A", "Lok A"}, {"B", "Lok B"}}};

TEST(FzgRegeln, TrainWinsLocosIntersect) {
  struct fall {
    const char* fzg;
    const char* regel;  // "" = no rule for the block
    const char* wer;
  };
  const fall faelle[] = {
      {R"({"zug:T":"both","lok:A":"no"})", "both", "Zug „Tee“"},
      {R"({"lok:A":"ab","lok:B":"ba"})", "no", "Lok „Lok A“/„Lok B“"},
      {R"({"lok:A":"both","lok:B":"ab"})", "ab", "Lok „Lok A“/„Lok B“"},
      {R"({"lok:B":"ab"})", "ab", "Lok „Lok B“"},
      {R"({"lok:A":"no","lok:B":"both"})", "no", "Lok „Lok A“/„Lok B“"},
      // Capitals and unknown words are not rules; other vehicles do not count.
      {R"({"zug:T":"AB","lok:A":"x"})", "", ""},
      {R"({"zug:U":"no","lok:C":"no"})", "", ""},
      {R"({"zug:T":"AB","lok:A":"ba"})", "ba", "Lok „Lok A“"},
  };
  for (const fall& f : faelle) {
    const fzgRegeln r =
        fzgRegelnAus(modell(std::string(R"([{"id":"X","fzg":)") + f.fzg + "}]"), kT);
    EXPECT_EQ(r.fzg.contains("X") ? r.fzg.at("X") : "", f.regel) << f.fzg;
    EXPECT_EQ(r.fzgWer.contains("X") ? r.fzgWer.at("X") : "", f.wer) << f.fzg;
  }
}

TEST(FzgRegeln, MalformedBlocksSkipped) {
  const fzgRegeln r =
      fzgRegelnAus(modell(R"([7, {"fzg":{"zug:T":"no"}}, {"id":"","fzg":{"zug:T":"no"}},
    {"id":3,"fzg":{"zug:T":"no"}}, {"id":"Y","fzg":[]}, {"id":"Z","fzg":{"zug:T":"no"}}])"),
                   kT);
  EXPECT_EQ(r.fzg, (std::map<std::string, std::string>{{"Z", "no"}}));
}

TEST(FzgRegeln, KeptRuleBlocksAnswerAsTheModel) {
  // Of two blocks with one id the later rule stands, as the walk over the model leaves it.
  const json::Value m = modell(R"([7, {"id":"A"}, {"id":"X","fzg":{"zug:T":"ab"}},
    {"id":"Y","fzg":{}}, {"id":"","fzg":{"zug:T":"no"}}, {"id":"Z","fzg":{"lok:B":"ba"}},
    {"id":"X","fzg":{"lok:A":"no"}}, {"id":"W","fzg":{"zug:U":"no"}}])");
  std::vector<const json::Value*> bloecke;
  fzgRegelBloeckeIn(bloecke, m);
  std::vector<std::string> ids;
  for (const json::Value* b : bloecke) ids.push_back(b->find("id")->asString());
  EXPECT_EQ(ids, (std::vector<std::string>{"X", "Z", "X", "W"}));
  const fzgFahrzeuge u{"U", "Uhu", {}};
  for (const fzgFahrzeuge& f : {kT, u}) {
    const fzgRegeln walk = fzgRegelnAus(m, f);
    const fzgRegeln kept = fzgRegelnUeber(bloecke, f);
    EXPECT_EQ(kept.fzg, walk.fzg) << f.zugID;
    EXPECT_EQ(kept.fzgWer, walk.fzgWer) << f.zugID;
  }
  EXPECT_EQ(fzgRegelnAus(m, kT).fzg,
            (std::map<std::string, std::string>{{"X", "no"}, {"Z", "ba"}}));
  fzgRegelBloeckeIn(bloecke, json::Value());
  EXPECT_TRUE(bloecke.empty());
}

TEST(FzgRegeln, MeaningAtTheGate) {
  follower::FollowerBlock b = probe::block("E");
  b.Oneway = "ab";
  routeRequest req;
  // Without a rule the one-way setting holds the train.
  EXPECT_EQ(blockPassWhy(b, 1, req).second, "einbahn");
  req.fzg = fzgRegelnAus(modell(R"([{"id":"E","fzg":{"zug:T":"both"}}])"), kT).fzg;
  EXPECT_TRUE(blockPassWhy(b, 1, req).first);

  const fzgRegeln ab = fzgRegelnAus(modell(R"([{"id":"E","fzg":{"lok:A":"ab"}}])"), kT);
  const fzgRegeln no = fzgRegelnAus(modell(R"([{"id":"E","fzg":{"zug:T":"no"}}])"), kT);
  EXPECT_FALSE(fahrzeugRegelSperrt(ab, b, 0, false));
  const auto gegen = fahrzeugRegelSperrt(ab, b, 1, false);
  ASSERT_TRUE(gegen);
  EXPECT_EQ(gegen->Code, "fahrzeug-richtung");
  EXPECT_EQ(gegen->Block, "E");
  EXPECT_TRUE(gegen->LokRegel);
  // Shunting ignores directions, never a closed block.
  EXPECT_FALSE(fahrzeugRegelSperrt(ab, b, 1, true));
  const auto zu = fahrzeugRegelSperrt(no, b, 0, true);
  ASSERT_TRUE(zu);
  EXPECT_EQ(zu->Code, "fahrzeug");
  EXPECT_FALSE(zu->LokRegel);
  // No rule for the block: the vehicle check has nothing to say, the one-way setting is the
  // core gate's.
  EXPECT_FALSE(fahrzeugRegelSperrt(fzgRegeln{}, b, 1, false));
}

TEST(FzgAufraeumen, DropsGoneVehiclesAndOtherForms) {
  json::Value m = modell(R"([{"id":"A","fzg":{"lok:L1":"no","lok:L9":"ab","zug:T":"ba","zug:X":"no",
    "LOK:L1":"no","7":"ab"}}, {"id":"B","fzg":{"lok:L9":"no"}}, {"id":"C"}])");
  EXPECT_TRUE(fzgAufraeumen(m, {"L1"}, {"T"}));
  const auto& bl = m.find("blocks")->asArray();
  EXPECT_EQ(json::marshal(*bl[0].find("fzg")).value(), R"({"lok:L1":"no","zug:T":"ba"})");
  EXPECT_EQ(bl[1].find("fzg"), nullptr);
  EXPECT_FALSE(fzgAufraeumen(m, {"L1"}, {"T"}));
}

TEST(FzgRichtungWorte, Table) {
  follower::FollowerBlock b = probe::block("B");
  follower::FollowerHop c;
  c.Block = "C";
  b.Ends[1].push_back(c);
  const auto label = [](const std::string& id) { return "Gleis " + id; };
  EXPECT_EQ(fzgRichtungWorte(&b, "", label), "keine eigene Regel mehr");
  EXPECT_EQ(fzgRichtungWorte(&b, "no", label), "gesperrt");
  EXPECT_EQ(fzgRichtungWorte(&b, "both", label), "beide Richtungen");
  EXPECT_EQ(fzgRichtungWorte(&b, "ab", label), "nur Richtung „Gleis C“");
  EXPECT_EQ(fzgRichtungWorte(&b, "ba", label), "nur eine Richtung");
  EXPECT_EQ(fzgRichtungWorte(nullptr, "ab", label), "nur eine Richtung");
}

}  // namespace
}  // namespace talvor::fahrstrasse
