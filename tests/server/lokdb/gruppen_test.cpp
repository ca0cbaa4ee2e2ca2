// The group sync's pure steps: the short hashes of function keys, CVs and speed curves, the
// planning of which side's data a group takes, and the merge of the portal's data into one
// group change.
#include "server/lokdb/gruppen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/json.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Icon comes before name in the arguments, while the initializers must follow the order in which
// the struct declares its members. Both are strings, so swapping them in a call still compiles and
// shows up only in the hashes.
project::LocoFunction fn(int64_t f, std::string icon, std::string name, std::string mode) {
  return project::LocoFunction{
      .F = f, .Name = std::move(name), .Mode = std::move(mode), .Icon = std::move(icon)};
}

// Index and read time default to 0, the value cvText leaves out, so cv(29, 6) reads "29=6" and
// cv(29, 6, 0, 1234) reads "29=6@1234".
project::LocoCV cv(int64_t nr, int64_t wert, int64_t index = 0, int64_t gelesen = 0) {
  return project::LocoCV{.CV = nr, .Index = index, .Value = wert, .ReadAt = gelesen};
}

// "cv=value" with "/index" and "@read time" where set.
std::string cvText(const std::vector<project::LocoCV>& liste) {
  // The entries are written in list order, unsorted, so a comparison against this text also pins
  // the order of the merged list.
  std::string aus;
  for (const project::LocoCV& c : liste) {
    if (!aus.empty()) aus += " ";
    aus += std::to_string(c.CV) + "=" + std::to_string(c.Value);
    if (c.Index != 0) aus += "/" + std::to_string(c.Index);
    if (c.ReadAt != 0) aus += "@" + std::to_string(c.ReadAt);
  }
  return aus;
}

// The other helpers rely on these values: LokID 5 is the id of the entry in rechnen and the
// default tables, and 28 steps match that entry's throttle mode. Changing either leaves groups
// unplanned or defers the curve.
project::Loco lok(std::string id = "L12") {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = "BR 01";
  l.LokID = 5;
  l.Protocol = "dcc";
  l.SpeedSteps = 28;
  return l;
}

// Hashes keys through the same vehicle view the planner gets. The names in aus go into DbAus,
// where "fkey:5" keeps key F5 out of the sync.
std::string tastenHash(std::vector<project::LocoFunction> fns, std::vector<std::string> aus = {}) {
  project::Loco l = lok();
  l.Functions = std::move(fns);
  l.DbAus = std::move(aus);
  return lokSyncTastenHash(lokdbVon(l));
}

TEST(LokSyncGruppenHash, KurzHashUndTasten) {
  // An empty list gives an empty text, not the SHA-1 of nothing, so "no data" can be stored and
  // compared as "". Otherwise the first 16 hex digits are kept.
  EXPECT_EQ(kurzHash({}), "");
  // SHA-1("a") = 86f7e437faa5a7fce15d…
  EXPECT_EQ(kurzHash({"a"}), "86f7e437faa5a7fc");
  // A key becomes number, icon, name and mode joined by bars, with the spaces around the name cut
  // off.
  EXPECT_EQ(tastenHash({fn(3, "horn", " Pfeife ", "moment")}), kurzHash({"3|horn|Pfeife|moment"}));
  // The project's word for a momentary key hashes like the database's.
  EXPECT_EQ(tastenHash({fn(3, "horn", "Pfeife", "momentary")}), kurzHash({"3|horn|Pfeife|moment"}));
  EXPECT_EQ(tastenHash({}), "");
  const std::string zwei =
      tastenHash({fn(1, "", "Licht", "toggle"), fn(2, "horn", "Horn", "moment")});
  // Neither the order of the list nor outer spaces in a name may count as a change: F2 before F1
  // gives the same hash.
  EXPECT_EQ(tastenHash({fn(2, "horn", "  Horn", "moment"), fn(1, "", "Licht ", "toggle")}), zwei);
  // The mode does count: F1 turned from toggle to moment, with all else equal, changes the hash.
  EXPECT_NE(tastenHash({fn(1, "", "Licht", "moment"), fn(2, "horn", "Horn", "moment")}), zwei);
  // A key kept out of the database sync counts for nothing, whatever it holds.
  for (const project::LocoFunction& f5 : {fn(5, "", "", ""), fn(5, "horn", "Schall", "moment")})
    EXPECT_EQ(
        tastenHash({fn(1, "", "Licht", "toggle"), fn(2, "horn", "Horn", "moment"), f5}, {"fkey:5"}),
        zwei);
}

TEST(LokSyncGruppenHash, CvsUndKennlinie) {
  EXPECT_EQ(lokSyncCvHash(nullptr), "");
  EXPECT_EQ(lokSyncKennlinieHash(nullptr), "");
  project::Loco l = lok();
  // Two of the five entries count. The second 29 loses to the first, CV 4 is dropped for its index
  // 3, and 0 is no CV number, which leaves 1=3 and 29=6 whatever their order in the list.
  l.CVs = {cv(29, 6), cv(29, 38), cv(4, 9, 3), cv(0, 1), cv(1, 3)};
  EXPECT_EQ(lokSyncCvHash(&l), kurzHash({"1=3", "29=6"}));

  // Curve values are tenths and steps count from 1. The 0 at step 1 is skipped, 125 at step 2
  // becomes "2=12.5" and 250 at step 3 becomes "3=25.0". The reverse points are ignored as long as
  // PerDirection is off.
  l.SpeedCurve.Forward = {0, 125, 250};
  l.SpeedCurve.Reverse = {30, 40};
  const std::string vor = kurzHash({"false:2=12.5", "false:3=25.0"});
  EXPECT_EQ(lokSyncKennlinieHash(&l), vor);
  // With PerDirection set, the reverse points join under the prefix "true": 30 at step 1 becomes
  // "true:1=3.0".
  l.SpeedCurve.PerDirection = true;
  EXPECT_EQ(lokSyncKennlinieHash(&l),
            kurzHash({"false:2=12.5", "false:3=25.0", "true:1=3.0", "true:2=4.0"}));
  // An empty reverse curve adds nothing, so the flag alone does not change the hash.
  l.SpeedCurve.Reverse = {};
  EXPECT_EQ(lokSyncKennlinieHash(&l), vor);
  // Negative values are skipped like zeros, so of 5, -3 and 0 only step 1 with 0.5 remains.
  l.SpeedCurve.Forward = {5, -3, 0};
  EXPECT_EQ(lokSyncKennlinieHash(&l), kurzHash({"false:1=0.5"}));

  project::Wagon w;
  w.ID = "W1";
  const lokdbFahrzeug sicht = lokdbVon(w);
  // The second value tells whether the group applies to the vehicle at all. A wagon without keys
  // has a valid, empty key hash, whereas CVs and curve exist for locos alone; an unknown group
  // name applies to neither.
  EXPECT_EQ(lokSyncGruppenHash("#tasten", sicht), std::make_pair(std::string(), true));
  EXPECT_FALSE(lokSyncGruppenHash("#cvs", sicht).second);
  EXPECT_FALSE(lokSyncGruppenHash("#kennlinie", sicht).second);
  EXPECT_FALSE(lokSyncGruppenHash("#andere", lokdbVon(l)).second);
}

constexpr int64_t kPass = 1715947200;  // 2024-05-17T12:00:00Z

lokSyncDrueben druebenMit(int64_t lokId, std::map<std::string, base::Time> zeiten) {
  lokSyncDrueben d;
  d.zeiten[lokId] = std::move(zeiten);
  return d;
}

TEST(LokSyncGruppenPlan, DruebenUndHierGeaendert) {
  // The 0.7 s are there to show that the answer is cut to whole seconds: kPass, not kPass + 1.
  const base::Time t = base::Time::fromUnix(kPass, 700'000'000);
  // The bare "fkey:" without a key number is 50 s later, yet its time must not come through in the
  // result for "#tasten". "name" belongs to none of the three groups.
  const lokSyncDrueben d = druebenMit(
      5, {{"fkey:3", t}, {"fkey:", t.add(std::chrono::seconds(50))}, {"cv", t}, {"name", t}});
  EXPECT_EQ(lokSyncGruppeDrueben("#tasten", 5, d), std::make_pair(true, kPass));
  EXPECT_EQ(lokSyncGruppeDrueben("#cvs", 5, d), std::make_pair(true, kPass));
  // Without a time for the group, or for the loco as in the next check with id 6, the answer is
  // false with time 0.
  EXPECT_EQ(lokSyncGruppeDrueben("#kennlinie", 5, d), std::make_pair(false, int64_t{0}));
  EXPECT_EQ(lokSyncGruppeDrueben("#cvs", 6, d), std::make_pair(false, int64_t{0}));
  EXPECT_TRUE(lokSyncGruppeDrueben("#kennlinie", 5, druebenMit(5, {{"speed", t}})).first);

  project::Loco l = lok();
  l.SpeedCurve.Forward = {10};
  const lokdbFahrzeug f = lokdbVon(l);
  lokSyncAnlage st;
  // Nothing is stored yet, so the curve's hash has no agreed value to match and counts as changed
  // here.
  EXPECT_TRUE(lokSyncGruppeHierGeaendert(st, f));
  // A stored "" is an agreed value too: it equals the hash of a loco without keys or CVs. The
  // suffix "|aufgeschoben" is disregarded in the comparison, otherwise a deferred curve would look
  // changed on every pass.
  st.Stand["L12"]["#tasten"] = "";
  st.Stand["L12"]["#cvs"] = "";
  st.Stand["L12"]["#kennlinie"] = lokSyncKennlinieHash(&l) + "|aufgeschoben";
  EXPECT_FALSE(lokSyncGruppeHierGeaendert(st, f));
  // One differing group is enough, although the other two still match.
  st.Stand["L12"]["#cvs"] = "alt";
  EXPECT_TRUE(lokSyncGruppeHierGeaendert(st, f));
}

// One row of the three-way decision between agreed value, project and portal, played through with
// CV 1=3.
struct PlanFall {
  const char* name;
  bool vereinbart;    // an agreed value is stored
  bool hier;          // the project's CVs changed since
  int64_t druebenNs;  // portal change of "cv" this long after the stored local time; <0: none
  // The expected directions, and whether the group is planned at all; with geplant false the plan
  // must be empty and the two directions are not read.
  bool herunter, hinauf, geplant;
};

TEST(LokSyncGruppenPlan, DreiWegeTabelle) {
  // The text and lokal below name the same moment, one hour before the pass (12:00 less 3600 s is
  // 11:00). They must be changed together, since the portal times are counted from lokal.
  const char* lokalSeit = "2024-05-17T11:00:00Z";
  const int64_t lokal = kPass - 3600;
  // When both sides changed, whole seconds decide and a tie goes to the project. 1'000'000'000 ns
  // makes the portal's time 11:00:01, later than 11:00:00, so its data is taken; 600'000'000 ns
  // still falls in 11:00:00, so the project's data is sent.
  const PlanFall faelle[] = {
      {"keiner", false, false, -1, true, true, true},
      {"beide, Portal spaeter", true, true, 1'000'000'000, true, false, true},
      {"beide, dieselbe Sekunde", true, true, 600'000'000, false, true, true},
      {"nur hier", true, true, -1, false, true, true},
      {"nur Portal", true, false, 0, true, false, true},
      {"keine Seite", true, false, -1, false, false, false},
  };
  for (const PlanFall& c : faelle) {
    SCOPED_TRACE(c.name);
    project::Loco l = lok();
    l.CVs = {cv(1, 3)};
    const lokdbFahrzeug f = lokdbVon(l);
    lokSyncAnlage st;
    // Keys and curve are stored as agreed, which leaves "#cvs" as the only group that can be open.
    // Without these two lines the plan would hold more than one group.
    st.Stand["L12"]["#tasten"] = lokSyncTastenHash(f);
    st.Stand["L12"]["#kennlinie"] = lokSyncKennlinieHash(&l);
    // Without an agreed value the row stands for a first sync, which goes both ways. "alt" can
    // match no hash and so makes the project's side changed.
    if (c.vereinbart) st.Stand["L12"]["#cvs"] = c.hier ? "alt" : lokSyncCvHash(&l);
    // The local time is given only where both sides changed. For "nur hier" it stays unset, so
    // that the planner has to write it into st itself.
    if (c.hier && c.druebenNs >= 0) st.LokalSeit["L12"]["#cvs"] = lokalSeit;
    lokSyncDrueben d;
    if (c.druebenNs >= 0) d = druebenMit(5, {{"cv", base::Time::fromUnix(lokal, c.druebenNs)}});
    // The entry's 28 steps equal the loco's, so no curve is deferred. The planner may change st,
    // which is why each row builds its own.
    const std::vector<lokSyncGruppenTat> plan = lokSyncGruppenPlanen(
        {f}, false, {{5, lokDbEintrag{.ID = 5, .ThrottleMode = 28}}}, st, kPass, d);
    if (!c.geplant) {
      EXPECT_THAT(plan, IsEmpty());
      continue;
    }
    // An ASSERT, because the lines below index plan[0]; on a failure the remaining rows are not
    // run.
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].Gruppe, "#cvs");
    EXPECT_EQ(plan[0].Herunter, c.herunter);
    EXPECT_EQ(plan[0].Hinauf, c.hinauf);
    // The plan carries the hash of the project's CVs as they are before anything is merged.
    EXPECT_EQ(plan[0].Hash, lokSyncCvHash(&l));
    EXPECT_EQ(plan[0].FzID, "L12");
    EXPECT_EQ(plan[0].Name, "BR 01");
    EXPECT_EQ(plan[0].LokID, 5);
    if (c.hier && c.druebenNs < 0) {
      // The first sighting is recorded with the pass time.
      const base::Result<base::Time> gesehen = base::parseRFC3339(st.LokalSeit["L12"]["#cvs"]);
      ASSERT_TRUE(gesehen);
      EXPECT_EQ(gesehen->unix(), kPass);
    }
  }
}

TEST(LokSyncGruppenPlan, WagenFremdeIdUndAufschub) {
  project::Wagon w;
  w.ID = "W1";
  w.Name = "Gw";
  w.LokID = 8;
  // LokID 99 has no entry in the table below, so nothing can be planned for this loco, even though
  // nothing is stored for it.
  project::Loco fremd = lok("L2");
  fremd.LokID = 99;
  lokSyncAnlage st;
  const lokDbEintraege eintraege = {{8, lokDbEintrag{.ID = 8}},
                                    {5, lokDbEintrag{.ID = 5, .ThrottleMode = 128}}};
  std::vector<lokSyncGruppenTat> plan =
      lokSyncGruppenPlanen({lokdbVon(w)}, true, eintraege, st, kPass, {});
  ASSERT_EQ(plan.size(), 1u);
  // Nothing is stored for the wagon, so a first sync in both directions is due, but for its keys
  // only, as it has neither CVs nor a curve.
  EXPECT_EQ(plan[0].Gruppe, "#tasten");
  EXPECT_TRUE(plan[0].Wagen);
  EXPECT_TRUE(plan[0].Herunter && plan[0].Hinauf);
  EXPECT_THAT(lokSyncGruppenPlanen({lokdbVon(fremd)}, false, eintraege, st, kPass, {}), IsEmpty());

  // A deferred curve waits until the loco's steps match the entry's.
  project::Loco l = lok();
  l.SpeedCurve.Forward = {0, 40};
  st.Stand["L12"]["#tasten"] = lokSyncTastenHash(lokdbVon(l));
  st.Stand["L12"]["#cvs"] = "";
  st.Stand["L12"]["#kennlinie"] = lokSyncKennlinieHash(&l) + "|aufgeschoben";
  EXPECT_THAT(lokSyncGruppenPlanen({lokdbVon(l)}, false, eintraege, st, kPass, {}), IsEmpty());
  // The loco now has the 128 steps of entry 5. The deferral ends and the curve is planned both
  // ways, like a first sync, although its hash is unchanged.
  l.SpeedSteps = 128;
  plan = lokSyncGruppenPlanen({lokdbVon(l)}, false, eintraege, st, kPass, {});
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].Gruppe, "#kennlinie");
  EXPECT_TRUE(plan[0].Herunter && plan[0].Hinauf);
}

// Hash and Wagen keep their defaults, so these tasks always describe a loco.
lokSyncGruppenTat tat(std::string gruppe, bool herunter, bool hinauf) {
  return lokSyncGruppenTat{.FzID = "L12",
                           .Name = "BR 01",
                           .LokID = 5,
                           .Gruppe = std::move(gruppe),
                           .Herunter = herunter,
                           .Hinauf = hinauf};
}

// The default "DCC" is in capitals while lok() says "dcc", so the plain cases also rely on
// protocols being compared without regard to case.
lokDbCv pcv(int64_t nr, int64_t wert, std::string protokoll = "DCC") {
  return lokDbCv{.CV = nr, .Value = wert, .Protocol = std::move(protokoll)};
}

// The second value tells whether the result can be used. The entry's steps default to lok()'s 28;
// another number forces the deferral of a curve.
std::pair<lokSyncGruppenAenderung, bool> rechnen(const lokSyncGruppenDrueben& d,
                                                 const lokSyncGruppenTat& t, const project::Loco& l,
                                                 int64_t stufen = 28) {
  return lokSyncGruppenRechnen(d, t, lokdbVon(l), lokDbEintrag{.ID = 5, .ThrottleMode = stufen});
}

std::string datenText(const lokSyncExtra& x) { return *json::marshal(json::Value(x.Daten)); }

TEST(LokSyncGruppenRechnen, Cvs) {
  project::Loco l = lok();
  // The read time 1234 makes visible whether the loco's own entry survives the merge or is
  // replaced.
  l.CVs = {cv(29, 6, 0, 1234)};
  lokSyncGruppenDrueben d;
  d.cvs[5] = {pcv(29, 14), pcv(3, 5)};
  // First sync: the portal fills in what the loco lacks, the loco's own values are sent.
  auto [a, gut] = rechnen(d, tat("#cvs", true, true), l);
  ASSERT_TRUE(gut);
  ASSERT_TRUE(a.CVs);
  // CV 29 keeps the loco's 6 and its read time against the portal's 14, CV 3 is added, and the
  // list is sorted by number. Only the added CV is counted below.
  EXPECT_EQ(cvText(*a.CVs), "3=5 29=6@1234");
  EXPECT_EQ(a.Herunter, "1 CVs");
  ASSERT_EQ(a.Hinauf.size(), 1u);
  EXPECT_EQ(a.Hinauf[0].LocalID, "L12|#cvs");
  EXPECT_EQ(a.Hinauf[0].EntityID, 5);
  EXPECT_EQ(a.Hinauf[0].Typ, "cv");
  EXPECT_EQ(a.Hinauf[0].Aktion, "update");
  EXPECT_EQ(a.Hinauf[0].Label, "CVs");
  // The upload holds the whole merged list, including CV 3, which just came from the portal, and
  // not merely the difference.
  EXPECT_EQ(
      datenText(a.Hinauf[0]),
      R"({"cvs":[{"cv":3,"protocol":"DCC","value":5},{"cv":29,"protocol":"DCC","value":6}],"protocol":"DCC"})");
  // NachHash must describe the loco with CV 3 added, not the loco that was passed in.
  project::Loco nach = l;
  nach.CVs = *a.CVs;
  EXPECT_EQ(a.NachHash, lokSyncCvHash(&nach));

  // A later change on the portal only: taken over, its read time cleared, nothing sent.
  d.cvs[5] = {pcv(29, 14)};
  std::tie(a, gut) = rechnen(d, tat("#cvs", true, false), l);
  ASSERT_TRUE(gut && a.CVs);
  EXPECT_EQ(cvText(*a.CVs), "29=14");
  EXPECT_EQ(a.Herunter, "1 CVs");
  EXPECT_THAT(a.Hinauf, IsEmpty());

  // Protocol words compare trimmed and in any case; values no CV can hold are not taken.
  project::Loco m = lok();
  m.Protocol = "mfx";
  // Only 1=7 fits: CV 2 is for another protocol, 256 and -1 lie outside 0 to 255, and 0 is no CV
  // number.
  d.cvs[5] = {pcv(1, 7, " MFX "), pcv(2, 8, "dcc"), pcv(3, 256, "mfx"), pcv(4, -1, "mfx"),
              pcv(0, 1, "mfx")};
  std::tie(a, gut) = rechnen(d, tat("#cvs", true, false), m);
  ASSERT_TRUE(gut && a.CVs);
  EXPECT_EQ(cvText(*a.CVs), "1=7");

  // Only to be sent: nothing fetched, the whole list goes; a loco without CVs sends nothing.
  std::tie(a, gut) = rechnen({}, tat("#cvs", false, true), l);
  ASSERT_TRUE(gut);
  EXPECT_FALSE(a.CVs);
  ASSERT_EQ(a.Hinauf.size(), 1u);
  std::tie(a, gut) = rechnen({}, tat("#cvs", false, true), lok());
  ASSERT_TRUE(gut);
  EXPECT_THAT(a.Hinauf, IsEmpty());
  EXPECT_EQ(a.NachHash, "");
  // To be taken but not fetched: not usable.
  EXPECT_FALSE(rechnen({}, tat("#cvs", true, true), l).second);
  // Both ways and already equal on the portal: nothing sent.
  d.cvs[5] = {pcv(29, 6), pcv(30, 1)};
  std::tie(a, gut) = rechnen(d, tat("#cvs", true, true), l);
  EXPECT_TRUE(gut);
  EXPECT_THAT(a.Hinauf, IsEmpty());
}

TEST(LokSyncGruppenRechnen, Tasten) {
  project::Loco l = lok();
  l.Functions = {fn(0, "", "Licht", "toggle")};
  lokSyncGruppenDrueben d;
  // Pulse 1 is the portal's mark for a momentary key. F0 is on both sides, so F12 alone is added
  // and counted.
  d.tasten[5] = {lokFkey{.Nr = 0, .Name = "Licht"}, lokFkey{.Nr = 12, .Pulse = 1, .Name = "Pfiff"}};
  auto [a, gut] = rechnen(d, tat("#tasten", true, false), l);
  ASSERT_TRUE(gut && a.Funktionen);
  ASSERT_EQ(a.Funktionen->size(), 2u);
  EXPECT_EQ((*a.Funktionen)[1].F, 12);
  EXPECT_EQ((*a.Funktionen)[1].Name, "Pfiff");
  // The project's own word for a momentary key.
  EXPECT_EQ((*a.Funktionen)[1].Mode, "momentary");
  EXPECT_EQ(a.Herunter, "1 Funktionstasten");
  project::Loco nach = l;
  nach.Functions = *a.Funktionen;
  EXPECT_EQ(a.NachHash, lokSyncTastenHash(lokdbVon(nach)));
  // Taken over, a momentary key is no difference any more.
  EXPECT_EQ(lokSyncTastenHerunter(d.tasten[5], lokdbVon(nach)).second, 0);

  // Sending: one upload per differing key, numbered by position; a key kept out is skipped.
  project::Loco h = lok();
  // None of these keys is among the portal's F0 and F12, so F1 and F4 go up as inserts. The
  // position counts the skipped F2 too, which gives F4 the number 2. The portal's own two keys
  // cause no upload.
  h.Functions = {fn(1, "", "Glocke", "momentary"), fn(2, "", "Horn", "toggle"),
                 fn(4, "", "Kuppeln", "toggle")};
  h.DbAus = {"fkey:2"};
  std::tie(a, gut) = rechnen(d, tat("#tasten", false, true), h);
  ASSERT_TRUE(gut);
  std::vector<std::string> ids, labels;
  for (const lokSyncExtra& x : a.Hinauf) {
    ids.push_back(x.LocalID);
    labels.push_back(x.Label);
    EXPECT_EQ(x.Typ, "fkey");
    EXPECT_EQ(x.Aktion, "insert");
  }
  EXPECT_THAT(ids, ElementsAre("L12|#tasten|0", "L12|#tasten|2"));
  EXPECT_THAT(labels, ElementsAre("Taste F1", "Taste F4"));
  EXPECT_EQ(datenText(a.Hinauf[0]), R"({"fkey_nr":1,"name":"Glocke","pulse":1})");
  // Sending needs the portal's keys to compare; without them nothing is usable.
  EXPECT_FALSE(rechnen({}, tat("#tasten", false, true), h).second);
}

lokDbSpeed punkt(int64_t step, double speed, std::string richtung = "forward") {
  return lokDbSpeed{.Step = step, .Speed = speed, .Direction = std::move(richtung)};
}

TEST(LokSyncGruppenRechnen, Kennlinie) {
  // Steps 0 and 5 lie outside the four. 0.25 becomes 2.5 tenths and rounds to 3; at step 2 the
  // 1e300 is ignored and 0 stays; at step 3 the -1 is ignored and the later 1.1 replaces 1.04,
  // giving 11. Step 4 has no forward point and stays 0, while " Reverse " is trimmed and read in
  // any case, giving 70.
  std::optional<project::LocoSpeedCurve> k =
      lokSyncKurveAus({punkt(1, 0.25), punkt(2, 0), punkt(3, -1), punkt(0, 9), punkt(5, 9),
                       punkt(2, 1e300), punkt(4, 7.0, " Reverse "), punkt(3, 1.04), punkt(3, 1.1)},
                      4);
  ASSERT_TRUE(k);
  EXPECT_THAT(k->Forward, ElementsAre(3, 0, 11, 0));
  EXPECT_TRUE(k->PerDirection);
  EXPECT_THAT(k->Reverse, ElementsAre(0, 0, 0, 70));
  EXPECT_EQ(k->Quelle, "import");
  k = lokSyncKurveAus({punkt(1, 2)}, 2);
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->PerDirection);
  // A curve needs forward points; reverse points alone give none.
  EXPECT_FALSE(lokSyncKurveAus({punkt(1, 2, "reverse")}, 4));

  project::Loco l = lok();
  l.SpeedCurve.Forward = {125};
  // 12.54 is within half a tenth of the loco's 12.5 and counts as equal, 12.56 is not. The
  // portal's extra point at step 2 does no harm, but a reverse point cannot stand in for a forward
  // one.
  EXPECT_TRUE(lokSyncKurveDrueben({punkt(1, 12.54), punkt(2, 3)}, l));
  EXPECT_FALSE(lokSyncKurveDrueben({punkt(1, 12.56)}, l));
  EXPECT_FALSE(lokSyncKurveDrueben({punkt(1, 12.5, "reverse")}, l));

  // A loco with a curve never takes the portal's; it sends its own.
  lokSyncGruppenDrueben d;
  // The portal's 40 at step 1 contradicts the loco's 12.5. Unlike CVs, curves are not merged point
  // by point: one side's curve counts as a whole.
  d.speeds[5] = {punkt(1, 40)};
  auto [a, gut] = rechnen(d, tat("#kennlinie", true, true), l);
  ASSERT_TRUE(gut);
  EXPECT_FALSE(a.Kurve);
  EXPECT_EQ(a.Herunter, "");
  ASSERT_EQ(a.Hinauf.size(), 1u);
  EXPECT_EQ(a.Hinauf[0].LocalID, "L12|#kennlinie|speedForward");
  EXPECT_EQ(a.Hinauf[0].Typ, "speed");
  EXPECT_EQ(a.Hinauf[0].Label, "Kennlinie");

  // A loco without a curve takes the portal's and sends nothing.
  std::tie(a, gut) = rechnen(d, tat("#kennlinie", true, true), lok());
  ASSERT_TRUE(gut && a.Kurve);
  EXPECT_EQ(a.Herunter, "Kennlinie (importiert)");
  EXPECT_THAT(a.Hinauf, IsEmpty());
  // The curve gets one value for each of the loco's 28 steps, although the portal holds a single
  // point.
  EXPECT_EQ(a.Kurve->Forward.size(), 28u);
  // Reverse points only: no curve, nothing taken.
  d.speeds[5] = {punkt(1, 40, "reverse")};
  std::tie(a, gut) = rechnen(d, tat("#kennlinie", true, false), lok());
  EXPECT_TRUE(gut);
  EXPECT_FALSE(a.Kurve);
  EXPECT_FALSE(rechnen({}, tat("#kennlinie", true, false), lok()).second);

  // Steps that differ from the entry's: deferred, nothing taken or sent.
  d.speeds[5] = {punkt(1, 40)};
  // The loco has 28 steps and the entry 128, so step 1 means a different speed on each side. The
  // result is still usable, and Aufschub tells the caller to wait.
  std::tie(a, gut) = rechnen(d, tat("#kennlinie", true, true), lok(), 128);
  ASSERT_TRUE(gut);
  EXPECT_TRUE(a.Aufschub);
  EXPECT_FALSE(a.Kurve);
  EXPECT_THAT(a.Hinauf, IsEmpty());
  EXPECT_EQ(a.NachHash, "");
}

}  // namespace
}  // namespace talvor::server
