/*
 * Checks the three-way merge of a track plan, where base is the common starting point, local the
 * incoming edit and current the stored state. The tests go from the parts to the whole: lists of
 * objects, the keys that pair their entries, nested settings, flat maps and counters, then
 * mergeTrackPlans, which combines them. Where both sides changed the same thing differently,
 * current's value stays in the result and a conflict names the collection and the object or path.
 */
#include "server/gleisplan/merge.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace talvor::server {
namespace {

// A literal that does not parse is reported with its text, but the test goes on with whatever v
// holds then.
json::Value js(std::string_view text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v).has_value()) << text;
  return v;
}

// Results are compared as JSON text, which covers order in lists as well as values. Expected
// objects therefore list their keys in sorted order.
std::string text(const json::Value& v) { return *json::marshal(v); }

project::TrackPlan planMit(std::string_view model, int64_t revision = 5) {
  project::TrackPlan p;
  p.Revision = revision;
  p.Model = js(model);
  return p;
}

constexpr std::string_view kObjekt = "Das Objekt wurde gleichzeitig in einem anderen Browser geändert.";
constexpr std::string_view kWert = "Der Wert wurde gleichzeitig in einem anderen Browser geändert.";

struct ListenFall {
  const char* name;
  const char* base;
  const char* local;
  const char* current;
  const char* merged;
  std::vector<std::string> konflikte;  // object ids
};

TEST(PlanMerge, ObjectCollections) {
  // Two rows need tracing. In the positional one, index 0 is 1 in base, 0 in local and 2 in
  // current, hence conflict "0", while index 1 exists only in local and is added. In the last one
  // the null id is passed over and bid 7 becomes the key; current has dropped the null id, which
  // counts as a change, so local's v of 2 collides with it although current's v is still 1.
  const ListenFall faelle[] = {
      {"local change kept at current's position", R"([{"id":4},{"id":5,"x":1}])",
       R"([{"id":5,"x":2},{"id":4}])", R"([{"id":9},{"id":4},{"id":5,"x":1}])",
       R"([{"id":9},{"id":4},{"id":5,"x":2}])", {}},
      {"both changed differently", R"([{"id":5,"x":1}])", R"([{"id":5,"x":2}])",
       R"([{"id":5,"x":3}])", R"([{"id":5,"x":3}])", {"5"}},
      {"both changed alike", R"([{"id":5,"x":1}])", R"([{"id":5,"x":2}])",
       R"([{"id":5,"x":2}])", R"([{"id":5,"x":2}])", {}},
      {"local deleted what current changed", R"([{"id":5,"x":1}])", R"([])",
       R"([{"id":5,"x":3}])", R"([{"id":5,"x":3}])", {"5"}},
      {"local deleted what current left", R"([{"id":5,"x":1},{"id":6}])", R"([{"id":6}])",
       R"([{"id":5,"x":1},{"id":6}])", R"([{"id":6}])", {}},
      {"local additions follow current's list in local's order", R"([{"id":1}])",
       R"([{"id":"b"},{"id":1},{"id":"a"}])", R"([{"id":1},{"id":2}])",
       R"([{"id":1},{"id":2},{"id":"b"},{"id":"a"}])", {}},
      {"duplicate ids keyed by position", R"([{"id":"x","n":1},{"id":"x","n":2}])",
       R"([{"id":"x","n":1},{"id":"x","n":3}])", R"([{"id":"x","n":1},{"id":"x","n":4}])",
       R"([{"id":"x","n":1},{"id":"x","n":4}])", {"x#1"}},
      {"positional objects shift with an insertion", R"([{"a":1}])", R"([{"a":0},{"a":1}])",
       R"([{"a":2}])", R"([{"a":2},{"a":1}])", {"0"}},
      {"later key fields and null ids", R"([{"id":null,"bid":7,"v":1}])",
       R"([{"id":null,"bid":7,"v":2}])", R"([{"bid":7,"v":1},{"bid":8}])",
       R"([{"bid":7,"v":1},{"bid":8}])", {"7"}},
  };
  for (const ListenFall& f : faelle) {
    auto [merged, konflikte] = mergeObjectCollection("insts", js(f.base).asArray(),
                                                     js(f.local).asArray(), js(f.current).asArray());
    EXPECT_EQ(text(json::Value(merged)), text(js(f.merged))) << f.name;
    // The count must match before the loop, which indexes the expected ids by the position of each
    // conflict.
    ASSERT_EQ(konflikte.size(), f.konflikte.size()) << f.name;
    for (size_t i = 0; i < konflikte.size(); ++i) {
      EXPECT_EQ(konflikte[i].Collection, "insts") << f.name;
      EXPECT_EQ(konflikte[i].ObjectID, f.konflikte[i]) << f.name;
      EXPECT_EQ(konflikte[i].Reason, kObjekt) << f.name;
    }
  }
}

TEST(PlanMerge, Keys) {
  // The key is the name of the first usable id field plus its value. The order of fields is fixed
  // by the function and not by the object: uid wins below although bid is written first. A value
  // that is no object falls back to its index.
  EXPECT_EQ(objectKey(js(R"({"id":"w12"})"), 0), "id:w12");
  EXPECT_EQ(objectKey(js(R"({"bid":7,"uid":2.5})"), 0), "uid:2.5");
  EXPECT_EQ(objectKey(js(R"({"sgid":true})"), 1), "sgid:true");
  EXPECT_EQ(objectKey(js(R"({"tid":[1,"a"]})"), 1), R"(tid:[1,"a"])");
  EXPECT_EQ(objectKey(js("3"), 3), "index:3");
  // Numbers are written out in full digits without an exponent, so a large id has one spelling
  // only.
  EXPECT_EQ(scalarKey(js("1e21")), "1000000000000000000000");
  EXPECT_EQ(scalarKey(js("0.1")), "0.1");
  EXPECT_EQ(displayObjectKey("id:w12"), "w12");
  EXPECT_EQ(displayObjectKey("index:3"), "3");
  EXPECT_EQ(displayObjectKey("id:w12#4"), "w12#4");
  // With nothing after the colon there would be no name left to show, so the key stays whole.
  EXPECT_EQ(displayObjectKey("id:"), "id:");
  EXPECT_EQ(displayObjectKey("plain"), "plain");
}

TEST(PlanMerge, SettingsMergeAtAnyDepth) {
  // Local changes only size and current only color inside the same grid object. The merge descends
  // into grid and takes both, where comparing grid as one value would give a conflict.
  auto [neben, k1] = mergeNestedMap("settings", "", js(R"({"grid":{"size":10,"color":"a"}})").asObject(),
                                    js(R"({"grid":{"size":20,"color":"a"}})").asObject(),
                                    js(R"({"grid":{"size":10,"color":"b"}})").asObject());
  EXPECT_EQ(text(json::Value(neben)), R"({"grid":{"color":"b","size":20}})");
  EXPECT_TRUE(k1.empty());

  auto [gleichzeitig, k2] =
      mergeNestedMap("settings", "", js(R"({"grid":{"size":10},"g":"H0"})").asObject(),
                     js(R"({"grid":{"size":20},"g":"N"})").asObject(),
                     js(R"({"grid":{"size":30},"g":"TT"})").asObject());
  EXPECT_EQ(text(json::Value(gleichzeitig)), R"({"g":"TT","grid":{"size":30}})");
  // One conflict for each leaf, in key order, with nested names joined by a dot. Both entries are
  // needed, because the lines below index them.
  ASSERT_EQ(k2.size(), 2u);
  EXPECT_EQ(k2[0], (TrackPlanConflict{"settings", "g", std::string(kWert)}));
  EXPECT_EQ(k2[1].ObjectID, "grid.size");
}

TEST(PlanMerge, BridgeFlipAndCounters) {
  // Each key shows one case: a was changed by local only and becomes false, b was removed by local
  // and left alone by current and so disappears, c went from 1 to 2 and to 3 and is a conflict, d
  // is new in local.
  auto [flip, k] = mergeKeyedMap("bridgeFlip", js(R"({"a":true,"b":true,"c":1})").asObject(),
                                 js(R"({"a":false,"c":2,"d":true})").asObject(),
                                 js(R"({"a":true,"b":true,"c":3})").asObject());
  EXPECT_EQ(text(json::Value(flip)), R"({"a":false,"c":3,"d":true})");
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0], (TrackPlanConflict{"bridgeFlip", "c", std::string(kWert)}));

  // Counters yield no conflicts. For uid the largest of 10, 40 and 38 is kept, so numbers already
  // handed out on either side stay below it. Text is not compared as a number: sid takes current's
  // 9 over "7", and tag takes current's "c". The key neu is absent from current and comes out with
  // base's "x".
  json::Value::Object zaehler =
      mergeCounters(js(R"({"uid":10,"tag":"b","neu":"x"})").asObject(),
                    js(R"({"uid":40,"sid":"7","tag":"l","neu":"y"})").asObject(),
                    js(R"({"uid":38,"sid":9,"tag":"c"})").asObject());
  EXPECT_EQ(text(json::Value(zaehler)), R"({"neu":"x","sid":9,"tag":"c","uid":40})");
}

TEST(PlanMerge, WholePlan) {
  project::TrackPlan base = planMit(R"({"insts":[{"id":1}],"extra":1,"settings":{"s":1}})", 5);
  project::TrackPlan local =
      planMit(R"({"insts":[{"id":1},{"id":2}],"extra":2,"counters":{"inst":3}})", 5);
  local.View = js(R"({"zoom":3})");
  local.EditorVersion = "9.0.0";
  local.SchemaVersion = 7;
  project::TrackPlan current = planMit(R"({"insts":[{"id":1}],"extra":1,"settings":{"s":1}})", 6);
  current.View = js(R"({"zoom":1})");
  current.SchemaVersion = 3;
  current.GeometryProfile = "profil-b";

  auto [merged, konflikte] = mergeTrackPlans(base, local, current);
  EXPECT_TRUE(konflikte.empty());
  // The revision is current's 6 and not the 5 local started from, while the editor version comes
  // from local.
  EXPECT_EQ(merged.Revision, 6);
  EXPECT_EQ(merged.SchemaVersion, 7);
  EXPECT_EQ(merged.EditorVersion, "9.0.0");
  const json::Value::Object& m = merged.Model.asObject();
  // Most of these lists appear in none of the three inputs, yet the merged model holds each of
  // them as an array, so a reader need not test for a missing list.
  for (const char* s : {"insts", "blocks", "separators", "signals", "modules", "cables",
                        "tunnels", "stations", "buildings"})
    EXPECT_TRUE(m.contains(s) && m.at(s).isArray()) << s;
  EXPECT_EQ(text(m.at("insts")), R"([{"id":1},{"id":2}])");
  EXPECT_TRUE(m.at("bridgeFlip").isObject());
  EXPECT_EQ(m.at("counters").find("inst")->asNumber(), 3);
  // The local side removed "settings"; an empty result leaves current's value in place.
  EXPECT_EQ(text(m.at("settings")), R"({"s":1})");
  // Model keys outside the merged ones and the view stay current's.
  EXPECT_EQ(m.at("extra").asNumber(), 1);
  EXPECT_EQ(merged.View.find("zoom")->asNumber(), 1);

  // A conflict in any part is reported with its collection.
  project::TrackPlan local2 = planMit(R"({"insts":[{"id":1,"x":1}]})");
  // Base has no x at all, so both sides added it, with 1 and 2. That counts as a change on both
  // sides of object 1.
  project::TrackPlan current2 = planMit(R"({"insts":[{"id":1,"x":2}]})", 6);
  auto [_, k2] = mergeTrackPlans(base, local2, current2);
  ASSERT_EQ(k2.size(), 1u);
  EXPECT_EQ(k2[0].Collection, "insts");
  EXPECT_EQ(k2[0].ObjectID, "1");
}

}  // namespace
}  // namespace talvor::server
