// The vehicle synchronisation's pure parts: the field table, the three-way rule, the planner and
// its companions, and the sync state's operations, by tables of cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "server/decoder/kennung.h"
#include "server/lokdb/sync_felder.h"
#include "server/lokdb/sync_plan.h"
#include "server/lokdb/sync_stand.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The key must be one the table knows. The expectation only names a wrong key in the output and
// does not end the test before the dereference.
const lokSyncFeld& feld(std::string_view k) {
  const lokSyncFeld* f = lokSyncFeldVon(k);
  EXPECT_NE(f, nullptr) << k;
  return *f;
}

// The text must be a valid RFC 3339 time, because the parse result is dereferenced unchecked.
base::Time zeit(const char* rfc) { return *base::parseRFC3339(rfc); }

TEST(LokSyncFelder, KanonischeWerteUndTexte) {
  // Pins the size of the field table, so that adding or removing a field fails here and leads the
  // maintainer to the cases below.
  EXPECT_EQ(lokSyncFelder.size(), 20u);
  struct Mass {
    double cm;
    std::string mm;
  };
  // The project keeps centimetres, the comparison uses whole millimetres as text. Halves round up:
  // 12.35 cm is 123.5 mm and gives "124", 12.25 cm is 122.5 mm and gives "123". Exactly 0 means no
  // length and gives an empty text, while 0.04 cm is a length that rounds to "0".
  for (const Mass& m :
       std::vector<Mass>{{12.34, "123"}, {12.35, "124"}, {12.25, "123"}, {0, ""}, {0.04, "0"}}) {
    project::Loco l;
    l.LengthCm = m.cm;
    std::vector<project::Loco> loks{l};
    EXPECT_EQ(feld("lengthCm").lokal(lokdbAusLoks(loks)[0]), m.mm) << m.cm;
  }
  // An entry without a length must also read as empty, not as "0"; otherwise two vehicles without
  // a length would count as different.
  EXPECT_EQ(feld("lengthCm").drueben(lokDbEintrag{}), "");
  // Seconds keep at most two decimals and lose trailing zeros, so 2 gives "2" and 0.125 gives
  // "0.13". As with lengths, 0 is empty but 0.004 is "0".
  for (const auto& [s, text] :
       std::vector<std::pair<double, std::string>>{{1.5, "1.5"},
                                                   {2, "2"},
                                                   {0.125, "0.13"},
                                                   {0.004, "0"},
                                                   {0, ""},
                                                   {1234567.891, "1234567.89"}})
    EXPECT_EQ(kanonSek(s), text) << s;

  struct Kat {
    int64_t id;
    std::string lokTyp, typ;
  };
  // One category number of the database feeds two fields, and each case fills at most one of them:
  // 7 belongs to the wagon's "type", 4 and 5 to the locomotive's "lokTyp". Category 4 is folded
  // into "2" for the comparison, and 0 leaves both empty.
  for (const Kat& k : std::vector<Kat>{{4, "2", ""}, {7, "", "7"}, {0, "", ""}, {5, "5", ""}}) {
    lokDbEintrag e;
    e.CategoryID = k.id;
    EXPECT_EQ(feld("lokTyp").drueben(e), k.lokTyp) << k.id;
    EXPECT_EQ(feld("type").drueben(e), k.typ) << k.id;
  }

  // Which fields apply, and which the user took out.
  project::Loco analog;
  // Spaces and capitals around the protocol must not matter: " Analog " still has to switch off
  // the speed steps below.
  analog.Protocol = " Analog ";
  analog.DbAus = json::List<std::string>({"type"});
  project::Wagon wagen;
  wagen.DbAus = json::List<std::string>({"lokTyp"});
  std::vector<project::Loco> loks{analog};
  std::vector<project::Wagon> wagenListe{wagen};
  const lokdbFahrzeug lok = lokdbAusLoks(loks)[0], wg = lokdbAusWagen(wagenListe)[0];
  EXPECT_FALSE(gilt(feld("speedSteps"), lok));
  // These fields belong to locomotives alone. If one applied to a wagon, the planner would compare
  // a value the wagon does not have.
  for (const char* k :
       {"railcom", "decoder", "accelS", "wartungTage", "wartungMeter", "wartungSekunden", "lokTyp"})
    EXPECT_FALSE(gilt(feld(k), wg)) << k;
  EXPECT_FALSE(gilt(feld("type"), lok));
  EXPECT_TRUE(gilt(feld("speedSteps"), wg));
  // For a locomotive, the opt-out "type" also takes out "lokTyp". The wagon shows the limit: its
  // opt-out "lokTyp" leaves "type" switched on.
  EXPECT_TRUE(feldAus(feld("type"), lok));
  EXPECT_TRUE(feldAus(feld("lokTyp"), lok));
  EXPECT_FALSE(feldAus(feld("type"), wg));

  // The project's decoder text is shortened, the database's is not.
  const std::string lang =
      "Decoder mit einem sehr langen Namen der nicht in vierundsechzig Zeichen passt ganz";
  // Guards the test data: with a text of 64 bytes or fewer, the checks on shortening could prove
  // nothing.
  ASSERT_GT(lang.size(), 64u);
  project::Loco mitDecoder;
  mitDecoder.Decoder = lang;
  std::vector<project::Loco> dl{mitDecoder};
  lokDbEintrag de;
  de.Decoder.text = lang;
  EXPECT_EQ(feld("decoder").lokal(lokdbAusLoks(dl)[0]), decoderKuerzen(lang));
  EXPECT_EQ(feld("decoder").drueben(de), lang);
  EXPECT_NE(feld("decoder").lokal(lokdbAusLoks(dl)[0]), feld("decoder").drueben(de));

  // Canonical values are turned back into what the database interface takes: protocols get their
  // database spelling, numeric fields become JSON numbers. A protocol without a database name
  // becomes an empty string, and "3x" becomes 0 instead of being read as 3.
  EXPECT_EQ(apiWert(feld("protocol"), "motorola"), json::Value("Motorola"));
  EXPECT_EQ(apiWert(feld("protocol"), "m4"), json::Value(""));
  EXPECT_EQ(apiWert(feld("lengthCm"), "123"), json::Value(123.0));
  EXPECT_EQ(apiWert(feld("address"), "3x"), json::Value(0));
  EXPECT_EQ(apiWert(feld("name"), "BR 01"), json::Value("BR 01"));

  project::Loco dampf;
  dampf.Type = "steam";
  // Setting category "4" replaces "steam" by "diesel", yet the same call leaves " other "
  // untouched, including its spaces.
  lokSyncSetzenLok(dampf, "4", feld("lokTyp"));
  EXPECT_EQ(dampf.Type, "diesel");
  project::Loco sonst;
  sonst.Type = " other ";
  lokSyncSetzenLok(sonst, "4", feld("lokTyp"));
  EXPECT_EQ(sonst.Type, " other ");
  project::Wagon w;
  lokSyncSetzenWagen(w, "7", feld("type"));
  EXPECT_EQ(w.Type, "personenwagen");
  // The type was filled just before, so the empty result shows that a category which is none of a
  // wagon's clears it.
  lokSyncSetzenWagen(w, "5", feld("type"));
  EXPECT_EQ(w.Type, "");
  // Comparing the whole serialised wagon also catches a write to some other serialised member,
  // which a check of a single member would miss.
  const std::string vorher = *json::marshal(w);
  lokSyncSetzenWagen(w, "Tams", feld("decoder"));  // not a wagon's field
  EXPECT_EQ(*json::marshal(w), vorher);
  project::Loco l;
  // The way back from the canonical text: 1234 mm become 123.4 cm. The text "nan" must not reach
  // the member as a NaN, which would compare unequal to everything, itself included.
  lokSyncSetzenLok(l, "1234", feld("lengthCm"));
  lokSyncSetzenLok(l, "2.5", feld("accelS"));
  lokSyncSetzenLok(l, "nan", feld("decelS"));
  EXPECT_DOUBLE_EQ(l.LengthCm, 123.4);
  EXPECT_DOUBLE_EQ(l.AccelS, 2.5);
  EXPECT_EQ(l.DecelS, 0);

  struct Text {
    const char* key;
    const char* wert;
    const char* text;
  };
  // Display texts start from canonical values, so "1234" under "lengthCm" is millimetres and shows
  // as 123.4 cm. Kilometres and hours use a decimal comma, centimetres and seconds a point. An
  // empty value and a category without a name, such as 12, show as a dash.
  for (const Text& t : std::vector<Text>{{"lokTyp", "12", "—"},
                                         {"lokTyp", "4", "Dieseltriebzug"},
                                         {"wartungTage", "30", "30 Tage"},
                                         {"wartungMeter", "12345", "12,3 km"},
                                         {"wartungMeter", "999", "999 m"},
                                         {"wartungSekunden", "5400", "1,5 h"},
                                         {"wartungSekunden", "600", "10 min"},
                                         {"lengthCm", "1234", "123.4 cm"},
                                         {"accelS", "2.5", "2.5 s"},
                                         {"name", "", "—"},
                                         {"address", "", "—"},
                                         {"name", "BR 01", "BR 01"}})
    EXPECT_EQ(lokSyncFeldText(t.wert, feld(t.key)), t.text) << t.key << " " << t.wert;
  // From 1000 m on, the text switches to kilometres with at most one decimal, halves rounded up:
  // 1250 m is 1.25 km and gives "1,3 km". A zero decimal is dropped.
  for (const auto& [m, text] : std::vector<std::pair<int64_t, std::string>>{
           {999, "999 m"}, {1000, "1 km"}, {1250, "1,3 km"}, {123456, "123,5 km"}})
    EXPECT_EQ(lokWartungKm(m), text);
  // The unit is chosen before rounding: 3599 s is still under an hour and therefore gives "60
  // min", not "1 h". Minutes round at the half, so 29 s gives 0 and 30 s gives 1.
  for (const auto& [s, text] : std::vector<std::pair<int64_t, std::string>>{
           {29, "0 min"}, {30, "1 min"}, {3599, "60 min"}, {5400, "1,5 h"}, {144000, "40 h"}})
    EXPECT_EQ(lokWartungStunden(s), text);
}

TEST(LokSyncEntscheiden, AlleSiebzehnZeilen) {
  using A = lokSyncAusgang;
  const base::Time t0 = zeit("2024-05-17T10:00:00Z");
  const base::Time t1 = zeit("2024-05-17T10:00:01Z");
  // L is the project's value, D the database's and S the last common one. hatS tells a common
  // value that is empty from none at all, and erst is the vehicle's first-sync mark. zeile is the
  // row of the rule table that the case is meant to hit.
  struct Fall {
    int zeile;
    const char* feld;
    std::string L, D, S;
    bool hatS, erst;
    base::Time lokal, db;
    A ausgang;
    std::string wert, grund;
  };
  // Two kinds of field meet here. "name" may be overwritten, whereas "address", "protocol" and
  // "speedSteps" end in a conflict once both sides hold different, non-empty values. Compare rows
  // 11 and 12: the same change in the project goes up for the name but asks for the address. The
  // first-sync mark makes even the name ask (row 9 against row 10). When both sides changed the
  // name, the database wins only with a later time; equal times or an unset database time favour
  // the project (rows 16 and 17).
  const std::vector<Fall> faelle = {
      {1, "name", "BR 01", "BR 01", "BR 01", true, false, {}, {}, A::keins, "", ""},
      {2, "name", "BR 01", "BR 01", "BR 02", true, false, {}, {}, A::einig, "BR 01", ""},
      {2, "name", "", "", "", false, false, {}, {}, A::einig, "", ""},
      {3, "name", "BR 01", "", "BR 01", true, false, {}, {}, A::keins, "", ""},
      {4,
       "name",
       "BR 01",
       "",
       "BR 02",
       true,
       false,
       {},
       {},
       A::hinauf,
       "BR 01",
       "in der Datenbank leer"},
      {4, "address", "3", "", "", false, false, {}, {}, A::hinauf, "3", "in der Datenbank leer"},
      {5, "name", "", "BR 01", "", false, false, {}, {}, A::herunter, "BR 01", "im Projekt leer"},
      {5, "address", "", "4", "", true, true, {}, {}, A::herunter, "4", "im Projekt leer"},
      {6, "name", "", "BR 01", "BR 01", true, false, {}, {}, A::keins, "", ""},
      {7,
       "address",
       "",
       "4",
       "3",
       true,
       false,
       {},
       {},
       A::konflikt,
       "",
       "hier geleert, in der Datenbank geändert"},
      {8,
       "name",
       "",
       "BR 02",
       "BR 01",
       true,
       false,
       {},
       {},
       A::herunter,
       "BR 02",
       "in der Datenbank geändert"},
      {9,
       "address",
       "3",
       "4",
       "",
       false,
       false,
       {},
       {},
       A::konflikt,
       "",
       "verschieden beim ersten Abgleich"},
      {9,
       "name",
       "A",
       "B",
       "",
       false,
       true,
       {},
       {},
       A::konflikt,
       "",
       "verschieden beim ersten Abgleich"},
      {10, "name", "A", "B", "", false, false, {}, {}, A::herunter, "B", "erster Abgleich"},
      {11, "name", "A", "B", "B", true, false, {}, {}, A::hinauf, "A", "im Projekt geändert"},
      {12, "address", "3", "4", "4", true, false, {}, {}, A::konflikt, "", "im Projekt geändert"},
      {13,
       "name",
       "A",
       "B",
       "A",
       true,
       false,
       {},
       {},
       A::herunter,
       "B",
       "in der Datenbank geändert"},
      {14,
       "protocol",
       "dcc",
       "mfx",
       "dcc",
       true,
       false,
       {},
       {},
       A::konflikt,
       "",
       "in der Datenbank geändert"},
      {15, "speedSteps", "28", "128", "14", true, false, t0, t1, A::konflikt, "",
       "auf beiden Seiten geändert"},
      {16, "name", "A", "B", "C", true, false, t0, t1, A::herunter, "B",
       "auf beiden Seiten geändert, in der Datenbank später"},
      {17, "name", "A", "B", "C", true, false, t0, t0, A::hinauf, "A",
       "auf beiden Seiten geändert, im Projekt später"},
      {17,
       "name",
       "A",
       "B",
       "C",
       true,
       false,
       t0,
       {},
       A::hinauf,
       "A",
       "auf beiden Seiten geändert, im Projekt später"},
      {17, "name", "A", "B", "C", true, false, t1, t0, A::hinauf, "A",
       "auf beiden Seiten geändert, im Projekt später"},
  };
  // Collects distinct row numbers, since several rows have more than one case. Removing a row's
  // last case then fails the count of 17, even if the remaining cases pass.
  std::set<int> erreicht;
  for (const Fall& f : faelle) {
    const lokSyncEntscheid e =
        lokSyncEntscheiden(f.L, f.D, f.S, f.hatS, f.erst, feld(f.feld), f.lokal, f.db);
    EXPECT_EQ(e.ausgang, f.ausgang) << "Zeile " << f.zeile << " " << f.feld;
    EXPECT_EQ(e.wert, f.wert) << "Zeile " << f.zeile;
    EXPECT_EQ(e.grund, f.grund) << "Zeile " << f.zeile;
    erreicht.insert(f.zeile);
  }
  EXPECT_EQ(erreicht.size(), 17u);
}

// A small fixture: locomotives and wagons with the views over them.
struct Bestand {
  std::vector<project::Loco> loks;
  std::vector<project::Wagon> wagen;
  // The views are built anew at each call. Tests that change a vehicle call this again, so that
  // the planner sees the new value.
  std::vector<lokdbFahrzeug> lokViews() const { return lokdbAusLoks(loks); }
  std::vector<lokdbFahrzeug> wagenViews() const { return lokdbAusWagen(wagen); }
};

// The address defaults to 3 here and in eintrag(), so that a vehicle and its entry differ in the
// name alone unless a test asks for more.
project::Loco lok(const std::string& id, int64_t lokId, const std::string& name,
                  int64_t adresse = 3) {
  project::Loco l;
  l.ID = id;
  l.LokID = lokId;
  l.Name = name;
  l.Address = adresse;
  return l;
}

// The default owner 7 is the user the tests hand to the planner, which gives write right to the
// entry. Another owner takes it away unless a tag grants it.
lokDbEintrag eintrag(int64_t id, const std::string& name, int64_t adresse = 3, int64_t userId = 7) {
  lokDbEintrag e;
  e.ID = id;
  e.Name = name;
  e.Address = adresse;
  e.UserID = userId;
  return e;
}

// The state in which every applying field of the vehicle has its present value as common value.
void allesEinig(lokSyncAnlage& st, const lokdbFahrzeug& f) {
  // Fields that do not apply or are opted out get no common value here.
  for (const lokSyncFeld& x : lokSyncFelder)
    if (gilt(x, f) && !feldAus(x, f)) st.Stand[f.ID][std::string(x.Schluessel)] = x.lokal(f);
}

// A fixed pass time lets the tests compare stamped times as exact text.
const base::Time kPass = *base::parseRFC3339("2024-05-17T12:00:00Z");

TEST(LokSyncPlanen, RechtSperrenRuheUndZeiten) {
  Bestand b;
  // One vehicle per situation: l1 gets a foreign entry, l2 an entry number that is absent from the
  // list, l3 an entry of the user's own, and l4 has no link, which is link number 0.
  b.loks = {lok("l1", 11, "Neu"), lok("l2", 12, "Weg"), lok("l3", 13, "Frei"),
            lok("l4", 0, "Ohne")};
  const std::vector<lokdbFahrzeug> v = b.lokViews();
  lokSyncAnlage st;
  for (const lokdbFahrzeug& f : v) allesEinig(st, f);
  // With "Alt" as the common value and in the database, the new names are changes of the project
  // alone, so they would go up if nothing stood against it.
  for (const char* fz : {"l1", "l2", "l3"}) st.Stand[fz]["name"] = "Alt";

  lokDbEintraege e;
  e[11] = eintrag(11, "Alt", 3, 9);  // a foreign owner, no editable tag
  e[13] = eintrag(13, "Alt");
  lokSyncDrueben d;
  // Vehicle 11 without write right: only the label.
  std::vector<lokSyncPlanFz> plan = lokSyncPlanen(v, false, e, st, 7, d, kPass);
  ASSERT_EQ(plan.size(), 2u);  // l2's entry is missing, l4 is not linked
  EXPECT_EQ(plan[0].FzID, "l1");
  // OhneRecht carries the label for display, "Name", while Gesperrt further down carries the key,
  // "name".
  EXPECT_THAT(plan[0].OhneRecht, ElementsAre("Name"));
  EXPECT_THAT(plan[0].Hinauf, IsEmpty());
  EXPECT_EQ(plan[1].FzID, "l3");
  ASSERT_EQ(plan[1].Hinauf.size(), 1u);
  EXPECT_EQ(plan[1].Hinauf[0].Vorher, "Alt");
  EXPECT_EQ(plan[1].Hinauf[0].Wert, "Frei");
  EXPECT_EQ(plan[1].Hinauf[0].Grund, "im Projekt geändert");
  // An editable tag gives the right.
  lokDbTag frei;
  frei.editable = true;
  e[11].Tags = json::List<lokDbTag>({frei});
  plan = lokSyncPlanen(v, false, e, st, 7, d, kPass);
  ASSERT_EQ(plan[0].Hinauf.size(), 1u);

  // The first sight of a local difference stamps the pass time; later passes keep it.
  EXPECT_EQ(st.LokalSeit["l3"]["name"], "2024-05-17T12:00:00Z");
  (void)lokSyncPlanen(v, false, e, st, 7, d, kPass.add(std::chrono::hours(1)));
  EXPECT_EQ(st.LokalSeit["l3"]["name"], "2024-05-17T12:00:00Z");

  // A refused value stays blocked until the project value changes.
  st.Konflikte.push_back(
      lokSyncKonflikt{.Art = "abgelehnt", .FzID = "l3", .Feld = "name", .Lokal = "Frei"});
  // The block compares the refused project value with the present one. "Frei" equals "Frei" and
  // stays blocked; the record is still returned so that it can report the blocked field.
  plan = lokSyncPlanen(v, false, e, st, 7, d, kPass);
  EXPECT_THAT(plan[1].Gesperrt, ElementsAre("name"));
  EXPECT_THAT(plan[1].Hinauf, IsEmpty());
  // The refusal remains in the state, but its value "Frei" no longer matches "Frei 2", and so the
  // field goes up again.
  b.loks[2].Name = "Frei 2";
  plan = lokSyncPlanen(b.lokViews(), false, e, st, 7, d, kPass);
  EXPECT_THAT(plan[1].Gesperrt, IsEmpty());
  ASSERT_EQ(plan[1].Hinauf.size(), 1u);
  EXPECT_EQ(plan[1].Hinauf[0].Wert, "Frei 2");

  // Nothing to record: no record.
  lokSyncAnlage still;
  allesEinig(still, v[2]);
  // v[2] was built while the name was "Frei". Giving the entry the same name makes project,
  // database and common value agree.
  e[13].Name = "Frei";
  EXPECT_THAT(lokSyncPlanen({v[2]}, false, e, still, 7, d, kPass), IsEmpty());
}

TEST(LokSyncPlanen, RuhemarkeUndDatenbankzeit) {
  Bestand b;
  b.loks = {lok("l1", 11, "Hier")};
  const std::vector<lokdbFahrzeug> v = b.lokViews();
  lokSyncAnlage st;
  allesEinig(st, v[0]);
  // Without a common value, the differing names would count as a first sync and the database's
  // name would come down. Only the rest mark prevents that.
  st.Stand["l1"].erase("name");
  lokDbEintraege e;
  e[11] = eintrag(11, "Dort");
  lokSyncDrueben d;
  // A rest mark of the present pair skips the field even without a common value.
  st.Ruhe["l1"]["name"] = std::string("Hier") + '\0' + "Dort";
  EXPECT_THAT(lokSyncPlanen(v, false, e, st, 7, d, kPass), IsEmpty());
  // The mark holds for the exact pair of values. Once the database says "Dort 2" it no longer
  // matches, and the first-sync rule applies.
  e[11].Name = "Dort 2";
  std::vector<lokSyncPlanFz> plan = lokSyncPlanen(v, false, e, st, 7, d, kPass);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(plan[0].Herunter.size(), 1u);
  EXPECT_EQ(plan[0].Herunter[0].Grund, "erster Abgleich");

  // Both sides changed: the database time comes from the feed by API name, else updated_at.
  st.Ruhe.clear();
  st.Stand["l1"]["name"] = "Alt";
  // A stored time keeps the planner from stamping the pass time of 12:00, which would be later
  // than the database times used below and let the project win each time.
  st.LokalSeit["l1"]["name"] = "2024-05-17T10:00:00Z";
  e[11].UpdatedAt = "2024-05-17T09:00:00Z";
  plan = lokSyncPlanen(v, false, e, st, 7, d, kPass);
  EXPECT_EQ(plan[0].Hinauf.at(0).Grund, "auf beiden Seiten geändert, im Projekt später");
  // One second later than the local change is enough to turn the direction.
  e[11].UpdatedAt = "2024-05-17T10:00:01Z";
  plan = lokSyncPlanen(v, false, e, st, 7, d, kPass);
  EXPECT_EQ(plan[0].Herunter.at(0).Grund, "auf beiden Seiten geändert, in der Datenbank später");
  // The feed's time for the field beats the entry's: 09:59:00 counts although updated_at says
  // 10:00:01, so the project's name goes up again.
  d.zeiten[11]["name"] = zeit("2024-05-17T09:59:00Z");
  plan = lokSyncPlanen(v, false, e, st, 7, d, kPass);
  EXPECT_THAT(plan[0].Herunter, IsEmpty());
  EXPECT_EQ(plan[0].Hinauf.at(0).Wert, "Hier");
}

TEST(LokSyncPlanen, KonfliktUndLeerGesendetesProtokoll) {
  Bestand b;
  b.loks = {lok("l1", 11, "Lok", 3)};
  b.loks[0].Protocol = "m4";
  std::vector<lokdbFahrzeug> v = b.lokViews();
  lokSyncAnlage st;
  allesEinig(st, v[0]);
  st.Stand["l1"]["address"] = "3";
  // Without a common value and with no protocol in the entry, "m4" would normally go up. This
  // brings the planner to the point where it has to hold the value back.
  st.Stand["l1"].erase("protocol");
  lokDbEintraege e;
  e[11] = eintrag(11, "Lok", 4);
  lokSyncDrueben d;
  std::vector<lokSyncPlanFz> plan = lokSyncPlanen(v, false, e, st, 7, d, kPass);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(plan[0].Konflikte.size(), 1u);
  // The address is 3 here and in the common value but 4 in the database. Only the database changed
  // it, yet an address is not overwritten without asking.
  const lokSyncKonflikt& k = plan[0].Konflikte[0];
  EXPECT_EQ(k.Art, "feld");
  EXPECT_EQ(k.Feld, "address");
  EXPECT_EQ(k.Label, "Adresse");
  EXPECT_EQ(k.Text, "hier 3, Datenbank 4");
  EXPECT_EQ(k.Grund, "in der Datenbank geändert");
  EXPECT_EQ(k.LokID, 11);
  // The planner leaves the time of the conflict empty.
  EXPECT_EQ(k.Seit, "");
  // "m4" has no name in the database: it would clear the entry's protocol, so it is not sent.
  EXPECT_THAT(plan[0].Gesperrt, ElementsAre("protocol"));
  EXPECT_THAT(plan[0].Hinauf, IsEmpty());
  // "mfx" can be sent, so the block ends. The plan carries the canonical value, not the database's
  // spelling.
  b.loks[0].Protocol = "mfx";
  v = b.lokViews();
  plan = lokSyncPlanen(v, false, e, st, 7, d, kPass);
  ASSERT_EQ(plan[0].Hinauf.size(), 1u);
  EXPECT_EQ(plan[0].Hinauf[0].Wert, "mfx");
}

TEST(LokSyncPlanen, HierGeaendertBrauchtUndGeloescht) {
  Bestand b;
  b.loks = {lok("l1", 11, "Lok", 3), lok("l2", 0, "Frei")};
  const std::vector<lokdbFahrzeug> v = b.lokViews();
  lokSyncAnlage st;
  allesEinig(st, v[0]);
  // An empty group question: with it, the fields alone decide.
  const lokSyncGruppeFrage keine;
  EXPECT_FALSE(lokSyncHierGeaendert(v, st, keine));
  // A yes from the group question is enough, even though the fields of l1 all agree with the
  // common values.
  EXPECT_TRUE(lokSyncHierGeaendert(
      v, st, [](const lokSyncAnlage&, const lokdbFahrzeug& f) { return f.ID == "l1"; }));
  st.Stand["l1"]["address"] = "4";
  EXPECT_TRUE(lokSyncHierGeaendert(v, st, keine));
  // Explained by an open question with that project value, or a rest mark that begins with it.
  st.Konflikte.push_back(
      lokSyncKonflikt{.Art = "feld", .FzID = "l1", .Feld = "address", .Lokal = "3"});
  // The difference between 3 and the common value 4 is still there, but the user has already been
  // asked about this very value, so it is no new change.
  EXPECT_FALSE(lokSyncHierGeaendert(v, st, keine));
  st.Konflikte.clear();
  st.Ruhe["l1"]["address"] = std::string("3") + '\0' + "4";
  EXPECT_FALSE(lokSyncHierGeaendert(v, st, keine));
  // "30" begins with "3" as well. The comparison must therefore include the zero byte that
  // separates the two values, or a mark for address 30 would hide a change to address 3.
  st.Ruhe["l1"]["address"] = std::string("30") + '\0' + "4";
  EXPECT_TRUE(lokSyncHierGeaendert(v, st, keine));
  st.Ruhe.clear();
  // Restores agreement, so that the checks below depend on their own inputs and not on a leftover
  // local change.
  st.Stand["l1"]["address"] = "3";

  lokSyncDrueben d;
  EXPECT_FALSE(lokSyncBraucht(false, v, st, d, keine));
  EXPECT_TRUE(lokSyncBraucht(true, v, st, d, keine));
  d.zeiten[99]["name"] = kPass;  // an entry no vehicle links
  EXPECT_FALSE(lokSyncBraucht(false, v, st, d, keine));
  // Indexing alone creates an empty list of times for entry 11. That the feed names a linked entry
  // is enough to need a pass, even without a time for a field.
  d.zeiten[11];
  EXPECT_TRUE(lokSyncBraucht(false, v, st, d, keine));
  d.zeiten.clear();
  // The times are cleared first, so the deletion by itself must make the pass necessary.
  d.geloescht[11] = kPass;
  EXPECT_TRUE(lokSyncBraucht(false, v, st, d, keine));

  b.loks[0].LokID = 42;
  // The deletion's time is carried over with its offset, +02:00, and not converted to UTC. Feld
  // stays empty because the question concerns the whole vehicle.
  const std::vector<lokSyncKonflikt> g =
      lokSyncGeloeschtKonflikte(b.lokViews(), false, {{42, zeit("2024-05-17T11:59:00+02:00")}});
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].Art, "geloescht");
  EXPECT_EQ(g[0].FzID, "l1");
  EXPECT_EQ(g[0].Text, "in der Datenbank gelöscht (#42)");
  EXPECT_EQ(g[0].Seit, "2024-05-17T11:59:00+02:00");
  EXPECT_EQ(g[0].Feld, "");
}

TEST(LokSyncStand, BereinigenErstUndLeereMitglieder) {
  Bestand b;
  b.loks = {lok("l1", 11, "Eins"), lok("l2", 12, "Zwei"), lok("l3", 0, "Frei")};
  project::Wagon w;
  w.ID = "w1";
  w.LokID = 21;
  b.wagen = {w};
  // Captures the fixture by reference, so each call reflects the vehicles as they are then, after
  // the deletion and the relinking too.
  auto alle = [&b] {
    std::vector<lokdbFahrzeug> v = b.lokViews();
    for (const lokdbFahrzeug& x : b.wagenViews()) v.push_back(x);
    return v;
  };
  lokSyncAnlage st;
  // The first clean-up records the links and marks each linked vehicle for its first sync; l3 has
  // no link and appears in neither map. The second call finds nothing to change and returns false.
  EXPECT_TRUE(lokSyncBereinigen(st, alle()));
  EXPECT_TRUE(st.Gesehen);
  EXPECT_EQ(st.Verbunden, (json::Map<std::string, int64_t>({{"l1", 11}, {"l2", 12}, {"w1", 21}})));
  EXPECT_EQ(st.Erst, (json::Map<std::string, bool>({{"l1", true}, {"l2", true}, {"w1", true}})));
  EXPECT_FALSE(lokSyncBereinigen(st, alle()));

  // l2 deleted, l1 relinked to another entry.
  st.Stand["l1"]["name"] = "Eins";
  st.Stand["l2"]["name"] = "Zwei";
  st.LokalSeit["l2"]["name"] = "2024-05-17T10:00:00Z";
  st.Ruhe["l2"]["name"] = "x";
  st.Konflikte.push_back(lokSyncKonflikt{.Art = "feld", .FzID = "l2"});
  st.Konflikte.push_back(lokSyncKonflikt{.Art = "ohneId", .FzID = "l3"});
  b.loks.erase(b.loks.begin() + 1);
  b.loks[0].LokID = 15;
  EXPECT_TRUE(lokSyncBereinigen(st, alle()));
  EXPECT_FALSE(st.Stand.contains("l2"));
  EXPECT_FALSE(st.LokalSeit.contains("l2"));
  EXPECT_FALSE(st.Ruhe.contains("l2"));
  EXPECT_FALSE(st.Erst.contains("l2"));
  // The common values of l1 came from entry 11 and mean nothing for entry 15. Keeping them would
  // make differences from the new entry look like changes. The relinked vehicle does not get a new
  // first-sync mark.
  EXPECT_FALSE(st.Stand.contains("l1"));
  EXPECT_FALSE(st.Erst.contains("l1"));
  EXPECT_EQ(st.Verbunden, (json::Map<std::string, int64_t>({{"l1", 15}, {"w1", 21}})));
  // The question about the deleted l2 goes with it, while the one about l3 stays because that
  // vehicle still exists, linked or not.
  ASSERT_EQ(st.Konflikte.size(), 1u);
  EXPECT_EQ(st.Konflikte[0].FzID, "l3");
  // Both entries that lost their vehicle are remembered as ignored: 11 through the relinking and
  // 12 through the deletion. In JSON the numeric keys become strings.
  EXPECT_EQ(st.Ignoriert, (json::Map<int64_t, bool>({{11, true}, {12, true}})));
  const std::string text = *json::marshal(st);
  EXPECT_THAT(text, ::testing::HasSubstr(R"("ignoriert":{"11":true,"12":true})"));

  // The first-sync mark stays while an applying field lacks a common value.
  lokSyncAnlage e;
  e.Erst["w1"] = true;
  e.Erst["l1"] = true;
  const std::vector<lokdbFahrzeug> v = alle();
  // After the deletion the list is l1, l3, w1, so index 2 is the wagon.
  allesEinig(e, v[0]);
  allesEinig(e, v[2]);
  e.Stand["l1"].erase("address");
  e.erstErledigen(v);
  EXPECT_TRUE(e.Erst.contains("l1"));
  EXPECT_FALSE(e.Erst.contains("w1"));  // "railcom" does not apply to a wagon
  e.Stand["l1"]["address"] = "3";
  e.erstErledigen(v);
  EXPECT_FALSE(e.Erst.contains("l1"));

  // An unreadable stored time is replaced.
  e.LokalSeit["l1"]["name"] = "gestern";
  // "gestern" does not parse. The pass time is returned and also written back, so the next call
  // finds a readable time.
  EXPECT_EQ(e.lokalSeit("l1", "name", kPass), kPass);
  EXPECT_EQ(e.LokalSeit["l1"]["name"], "2024-05-17T12:00:00Z");

  lokSyncAnlage leer;
  leer.Seit = "2024-05-17T12:00:00Z";
  // Members that are empty or false are left out of the JSON, so a fresh state with a time set
  // stores that time alone.
  EXPECT_EQ(*json::marshal(leer), R"({"seit":"2024-05-17T12:00:00Z"})");
  // The identifier includes both values, so a question about the same field with a changed value
  // on either side counts as a different question.
  EXPECT_EQ(lokSyncKennung(lokSyncKonflikt{
                .Art = "feld", .FzID = "l1", .Feld = "name", .Lokal = "a", .Drueben = "b"}),
            "feld|l1|name|a|b");
}

}  // namespace
}  // namespace talvor::server
