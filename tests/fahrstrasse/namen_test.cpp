/*
 * Checks the words and labels shown to users and the small rules beside them, with every input
 * built in memory and no state carried from one test to the next. Block names are read in two
 * ways, by walking the JSON model and by an index filled beforehand, and both must answer alike.
 * The contact tests feed a map of stations and their reporting contacts through the track
 * topology, once by walking every block and once from a prepared contact list. The remaining tests
 * pin the start ends a block allows and the exact German sentences, which drop their contact part
 * when the station cannot be named.
 */
#include "fahrstrasse/namen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/json.h"
#include "base/json_codec.h"
#include "fahrstrasse/welt.h"

namespace talvor::fahrstrasse {
namespace {

using follower::FollowerBlock;

// A parse failure is only recorded, with the text in the message; the test then goes on with
// whatever v holds.
json::Value modell(std::string_view text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v)) << text;
  return v;
}

// The first entry with an id decides, even when its name is blank: "doppelt" is labelled by its id
// and "Zweiter" is never used. A blank name, a missing one and a number all fall back to the id,
// as does an id the plan lacks, while the spaces around " Gleis 2 " are kept. The bare 7 in the
// list must not stop the walk.
TEST(BlockLabel, NamesFromTheTrackPlan) {
  const json::Value m = modell(R"({"blocks":[
      7, {"id":"leer","name":"   "}, {"id":"rand","name":" Gleis 2 "},
      {"id":"doppelt","name":" "}, {"id":"doppelt","name":"Zweiter"},
      {"id":"ohne"}, {"id":"zahl","name":3}, {"id":"B1","name":"Bahnhof"}]})");
  struct Fall {
    const char* id;
    const char* label;
  } faelle[] = {
      {"leer", "leer"},       {"rand", " Gleis 2 "}, {"doppelt", "doppelt"},
      {"ohne", "ohne"},       {"zahl", "zahl"},      {"B1", "Bahnhof"},
      {"fehlt", "fehlt"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(blockLabelIn(m, f.id), f.label) << f.id;
  // Blocks given as an object instead of an array count as no list at all, so the id comes back,
  // as it does for a null model below.
  EXPECT_EQ(blockLabelIn(modell(R"({"blocks":{"B1":{}}})"), "B1"), "B1");
  EXPECT_EQ(blockLabelIn(json::Value(), "B1"), "B1");
}

TEST(BlockLabel, NamesReadAlikeCarryTheirIds) {
  // A named block's id is read nowhere, so the user's "B1" for B5 stands alone beside the id B1;
  // names read alike (spaces aside) and a name that is an unnamed block's id carry their ids.
  const json::Value m = modell(R"({"blocks":[
      {"id":"B1","name":"A2"}, {"id":"B5","name":"B1"}, {"id":"B2","name":"Gleis 3"},
      {"id":"B3","name":" Gleis 3"}, {"id":"B4"}, {"id":"B6","name":"B4"}, {"id":"B7","name":"B7"},
      {"id":"B8","name":"B7"}, {"id":"B9","name":"Solo"}, {"id":"B9","name":"Gleis 3"}]})");
  struct Fall {
    const char* id;
    const char* label;
  };
  // B7 bears its own id as its name and stays plain, while B8, also named "B7", has to carry its
  // id. For B9 the first entry counts, so "Solo" stands alone and the later "Gleis 3" is not its
  // label.
  const Fall faelle[] = {
      {"B1", "A2"},  {"B5", "B1"}, {"B2", "Gleis 3 (B2)"}, {"B3", " Gleis 3 (B3)"},
      {"B4", "B4"},  {"B6", "B4 (B6)"}, {"B7", "B7"},           {"B8", "B7 (B8)"},
      {"B9", "Solo"}, {"fehlt", "fehlt"},
  };
  // The index answers from what neu read, so it must be filled before label is asked. Both ways
  // are held against the literal label, since comparing them only with each other would miss an
  // error they share.
  blockLabelIndex index;
  index.neu(m);
  for (const Fall& f : faelle) {
    EXPECT_EQ(blockLabelIn(m, f.id), f.label) << f.id;
    EXPECT_EQ(index.label(f.id), f.label) << f.id;
  }
}

TEST(BlockLabel, IndexAnswersAsTheWalk) {
  const json::Value m = modell(R"({"blocks":[
      7, {"id":"leer","name":"   "}, {"id":"doppelt","name":" "}, {"id":"B1","name":"Bahnhof"},
      {"id":"doppelt","name":"Zweiter"}, {"id":"ohne"}, {"id":"zahl","name":3}, {"id":5},
      {"id":"B1","name":"Später"}, {"id":"A","name":"Anfang"}]})");
  blockLabelIndex index;
  index.neu(m);
  // The empty id is asked because the model has an entry whose id is the number 5: both ways must
  // treat that entry alike.
  for (const char* id : {"leer", "doppelt", "B1", "ohne", "zahl", "A", "fehlt", ""})
    EXPECT_EQ(index.label(id), blockLabelIn(m, id)) << id;
  // As many blocks in another order: other blocks come first.
  json::Value umgestellt = m;
  json::Value::Array& liste = umgestellt.asObject()["blocks"].asArray();
  std::reverse(liste.begin(), liste.end());
  // The refill sees the same number of entries, so an index that took an equal count for an
  // unchanged model would still answer "Bahnhof" for B1. After the reversal "Später" is the first
  // entry for B1 and wins.
  index.neu(umgestellt);
  for (const char* id : {"doppelt", "B1", "A"})
    EXPECT_EQ(index.label(id), blockLabelIn(umgestellt, id)) << id;
  EXPECT_EQ(index.label("B1"), "Später");
  // A refill forgets the last model's blocks.
  const json::Value kleiner = modell(R"({"blocks":[{"id":"B1","name":"Neu"}]})");
  index.neu(kleiner);
  for (const char* id : {"B1", "A", "doppelt"})
    EXPECT_EQ(index.label(id), blockLabelIn(kleiner, id));
  // A null model has to empty the index too: B1 falls back to its id instead of keeping "Neu".
  index.neu(json::Value());
  EXPECT_EQ(index.label("B1"), "B1");
}

// Two codes may share one wording. A code without words is returned as it stands, so the reader
// still sees something, and an empty code stays empty.
TEST(HopFailWords, WordsAndUnknownCodes) {
  EXPECT_EQ(hopFailWords("turnout-locked-occupied"), "die Weiche dorthin ist belegt");
  EXPECT_EQ(hopFailWords("turnout-occupied"), "die Weiche dorthin ist belegt");
  EXPECT_EQ(hopFailWords("heck-im-weg"), "heck-im-weg");
  EXPECT_EQ(hopFailWords("locked"), "gesperrt 🔒");
  EXPECT_EQ(hopFailWords("ohne-auskunft"), "seine Melder geben keine Auskunft");
  EXPECT_EQ(hopFailWords("weiche-mitlaeufer-belegt"),
            "an derselben Schaltadresse hängt eine belegte Weiche — sie liefe beim Stellen unter "
            "dem Zug mit");
  EXPECT_EQ(hopFailWords(""), "");
}

TEST(DedupeStrings, OnceAndSorted) {
  EXPECT_EQ(dedupeStrings({"B", "A", "B"}), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(dedupeStrings({}).empty());
}

// The known forward end is open whatever the rule says; the other end needs a push-pull train, a
// start that permits reversing and a rule that allows it. Under "ab" a train leaves through end 1,
// under "ba" through end 0. Without a forward end the rule alone decides: "ab" gives {1}, an
// unreadable word gives nothing.
TEST(DepartEnds, StartRules) {
  struct Fall {
    const char* name;
    std::string oneway;
    // Index of the end the train faces, 0 or 1; -1 when it is unknown.
    int64_t forwardEnd;
    bool cab;
    bool noReverseStart;
    bool rangier;
    std::string fzg;           // per-vehicle rule of the block, "" none
    std::string gattRegel;     // the block's rule for category "G", "" none
    // Expected ends in ascending order; the comparison is sensitive to order.
    std::vector<int64_t> enden;
  } faelle[] = {
      {"vorwärts gegen die Einbahn", "ba", 1, false, false, false, "", "", {1}},
      {"Wendezug darf hinten raus, wo erlaubt", "ba", 1, true, false, false, "", "", {0, 1}},
      {"Wendezug gegen die Einbahn nicht", "ab", 1, true, false, false, "", "", {1}},
      {"Wendezug ohne Wenden am Start", "", 1, true, true, false, "", "", {1}},
      {"ohne Vorwärtsende entscheidet die Regel", "ab", -1, false, false, false, "", "", {1}},
      {"beide Richtungen", "both", -1, false, false, false, "", "", {0, 1}},
      {"unlesbare Regel sperrt alles", "abc", -1, false, false, false, "", "", {}},
      {"Fahrzeugregel vor der Einbahn", "ab", -1, false, false, false, "ba", "", {0}},
      {"Fahrzeugregel no zählt nicht als Richtung", "ab", -1, false, false, false, "no", "",
       {0, 1}},
      {"Gattungsregel vor der Einbahn", "ab", -1, false, false, false, "", "ba", {0}},
      {"Rangieren kennt keine Richtung", "ab", -1, false, false, true, "", "", {0, 1}},
  };
  for (const Fall& f : faelle) {
    FollowerBlock b;
    b.ID = "A";
    b.Oneway = f.oneway;
    b.Ends.resize(2);
    // An empty column means no entry in the map, which differs from an entry holding an empty
    // rule. The request names category "G" in every row, so the category rule takes part only
    // where this line adds one.
    if (!f.gattRegel.empty()) b.Gatt["G"] = f.gattRegel;
    routeRequest req;
    req.forwardEnd = f.forwardEnd;
    req.cab = f.cab;
    req.noReverseStart = f.noReverseStart;
    req.rangier = f.rangier;
    req.gattung = "G";
    if (!f.fzg.empty()) req.fzg["A"] = f.fzg;
    EXPECT_EQ(departEnds(b, req), f.enden) << f.name;
  }
  // Without a block there is no rule to forbid the exit, so the answer is yes.
  EXPECT_TRUE(blockAusfahrtErlaubt(nullptr, 0, routeRequest{}));
}

TEST(MelderKontakte, ReportingSetsAndLookup) {
  const melderBelegung occ = {
      {"c", {{"3.1", true}}}, {"a", {{"3.1", true}, {"9", false}}}, {"b", {{"3.1", true}}},
      {"z", {{"4.2", true}}}};
  // The literal is split after each \x1f because a hex escape takes in every hex digit that
  // follows, and b and c are hex digits. The stations come back in sorted order, although c is
  // written first above.
  EXPECT_EQ(melderMeldende("", "3.1", occ), "a\x1f" "b\x1f" "c");
  EXPECT_EQ(melderMeldende("b", "3.1", occ), "b");
  // A named station is asked alone: z does not report 3.1, and the three others that do are not
  // put in its place. The next line shows that a contact present but false is not reporting.
  EXPECT_EQ(melderMeldende("z", "3.1", occ), "");
  EXPECT_EQ(melderMeldende("", "9", occ), "");
  EXPECT_EQ(melderMeldende("", "", occ), "");

  follower::FollowerHop hop;
  hop.Block = "B";
  follower::FollowerVia w1;
  w1.Itf = "z";
  w1.Addr = 5;
  w1.Proto = "dcc";
  w1.FbAddr = "3.1";
  // This turnout's contact names no station of its own, so all stations reporting 3.1 count, not
  // just the turnout's interface z.
  follower::FollowerVia still = w1;
  still.Addr = 6;
  still.FbAddr = "9";
  hop.Via = {w1, still};
  // A piece without an id gets no entry, even though its contact 4.2 is reported occupied, as
  // there is nothing to build its key from.
  follower::FollowerPiece ohneId;
  ohneId.FbAddr = "4.2";
  follower::FollowerPiece stueck;
  stueck.ID = "P1";
  stueck.FbItf = "z";
  stueck.FbAddr = "4.2";
  hop.Pieces = {ohneId, stueck};
  FollowerBlock a;
  a.ID = "A";
  a.Ends = {json::List<follower::FollowerHop>{}, json::List<follower::FollowerHop>{hop}};
  const auto k = melderKontakteAusTopo({{"A", a}}, occ);
  // Turnouts are keyed by interface, address and protocol, pieces by "stueck|" and their id. The
  // turnout at address 6 is absent because its contact 9 is only listed as false.
  EXPECT_EQ(k, (std::map<std::string, std::string>{{"z|5|dcc", "a\x1f" "b\x1f" "c"},
                                                    {"stueck|P1", "z"}}));
}

// The contact views read from the map's contact list give what the walk over every block gives;
// a list made for another map is passed over.
TEST(KartenKontakte, TheListGivesWhatTheWalkGives) {
  follower::FollowerVia mit;
  mit.Itf = "z";
  mit.Addr = 5;
  mit.Proto = "dcc";
  mit.FbAddr = "3.1";
  follower::FollowerVia ohne = mit;
  ohne.Addr = 6;
  ohne.FbAddr.clear();
  follower::FollowerPiece stueck;
  stueck.ID = "P1";
  stueck.FbAddr = "4.2";
  follower::FollowerHop hop;
  hop.Block = "B";
  hop.Via = {ohne, mit};
  hop.Pieces = {stueck};
  FollowerBlock a, b;
  a.ID = "A";
  a.Ends = {json::List<follower::FollowerHop>{}, json::List<follower::FollowerHop>{hop}};
  b.ID = "B";
  follower::FahrKarte karte{{"A", a}, {"B", b}};
  const melderBelegung occ{{"z", {{"3.1", true}, {"4.2", true}}}};
  const auto liste = follower::kartenKontakteAus(karte);
  // Only the turnout with a contact address and the piece are listed; the turnout without one,
  // placed first in the hop, is left out.
  ASSERT_EQ(liste->kontakte.size(), 2u);
  EXPECT_EQ(turnoutOccFromTopo(karte, occ, liste.get()), turnoutOccFromTopo(karte, occ));
  EXPECT_EQ(pieceOccFromTopo(karte, occ, liste.get()), pieceOccFromTopo(karte, occ));
  EXPECT_EQ(melderKontakteAusTopo(karte, occ, liste.get()), melderKontakteAusTopo(karte, occ));
  // Pins the actual content, since the comparisons above would also hold if both ways returned
  // nothing.
  EXPECT_EQ(turnoutOccFromTopo(karte, occ, liste.get()),
            (std::map<std::string, bool>{{"z|5|dcc", true}}));

  // Another map of the same size, with the contact gone: its own walk counts.
  follower::FahrKarte andere = karte;
  // Only the turnout without a contact remains, while the list still holds the old one. A result
  // taken from the list would therefore contain "z|5|dcc" and fail the check.
  andere["A"].Ends[1][0].Via = {ohne};
  EXPECT_TRUE(turnoutOccFromTopo(andere, occ, liste.get()).empty());
}

TEST(MeldetSatz, WithAndWithoutStations) {
  namenSicht namen;
  // Stands in for the station lookup: only "za" has a display name, any other station yields an
  // empty one.
  namen.kontakt = [](const std::string& kontakt, const std::string& an) {
    return an == "za" ? kontaktAnzeigeText{kontakt, "ZA"} : kontaktAnzeigeText{kontakt, ""};
  };
  // The sentence carries its finished text and the pattern with named placeholders, and both must
  // have the same form. The contact part disappears when the station has no name, the contact is
  // empty or no lookup is set.
  const satz::Satz s = weicheMeldetSatz(namen, "W1", "3.1", "za");
  EXPECT_EQ(s.Text, "Weiche W1 meldet belegt (Kontakt 3.1 an ZA)");
  EXPECT_EQ(s.Muster, "Weiche {weiche} meldet belegt (Kontakt {kontakt} an {zentrale})");
  EXPECT_EQ(weicheMeldetSatz(namen, "W1", "3.1", "weg").Text, "Weiche W1 meldet belegt");
  EXPECT_EQ(weicheMeldetSatz(namen, "W1", "", "za").Text, "Weiche W1 meldet belegt");
  EXPECT_EQ(weicheMeldetSatz(namenSicht{}, "W1", "3.1", "za").Text, "Weiche W1 meldet belegt");
  // Any type with these two members will do as the reason, so a local one is enough here.
  struct grund {
    std::string Kontakt = "3.1";
    std::string KontaktAn = "za";
  };
  EXPECT_EQ(stueckMeldetSatz(namen, "P1", grund{}).Text,
            "Gleisstück P1 meldet belegt (Kontakt 3.1 an ZA)");
  EXPECT_EQ(stueckMeldetSatz(namen, "P1", grund{"3.1", ""}).Text, "Gleisstück P1 meldet belegt");
}

TEST(SperreMeldetText, FourForms) {
  const kontaktAnzeigeText mit{"3.1", "ZA, ZB"};
  EXPECT_EQ(sperreMeldetTextMit("W1", "belegt", mit),
            "W1 meldet belegt (Kontakt 3.1 an ZA, ZB) und ist „bei Belegung sperren“ — nicht "
            "schaltbar.");
  EXPECT_EQ(sperreMeldetTextMit("W1", "zurueck-belegt", mit),
            "W1 meldet belegt (Kontakt 3.1 an ZA, ZB) — zurück in die gebuchte Lage erst, wenn "
            "sie frei ist.");
  EXPECT_EQ(sperreMeldetTextMit("W1", "belegt", {}),
            "W1 meldet belegt und ist „bei Belegung sperren“ — nicht schaltbar.");
  // A contact without a station name is treated like no contact: the whole bracket goes, not just
  // the station.
  EXPECT_EQ(sperreMeldetTextMit("W1", "zurueck-belegt", {"3.1", ""}),
            "W1 meldet belegt — zurück in die gebuchte Lage erst, wenn sie frei ist.");
}

}  // namespace
}  // namespace talvor::fahrstrasse
