/*
 * Checks how docked signals become the records and findings of the graph, comparing both as exact
 * text. A helper wraps signal texts in a plan with one straight piece; the plan is parsed, a graph
 * is built on it and given the switching nodes, and its records are serialised again. The order of
 * members in that JSON is therefore part of what the tests pin down. The choice of a signal's kind
 * and the point at a share of a polyline are checked by direct calls, without a plan.
 */
#include "gleisgeometrie/signal.h"

#include <gtest/gtest.h>

#include "gleisgeometrie/projektion.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::lies;
using test::stueck;

// One straight piece (0,0)–(120,0) with block B; the signals as JSON texts.
std::string planMit(const std::vector<std::string>& signale) {
  // The signal texts are pasted in as they are, so a test can pass incomplete or contradictory
  // ones, such as a signal without a dock.
  return R"({"insts":[)" + stueck(1, "straight", 0, 0) + R"(],"blocks":[)" + test::block("B", 1) +
         R"(],"signals":[)" + test::verbunden(signale) + "]}";
}

// mehr holds bare JSON members without braces or a leading comma. The comma is added only when
// mehr is not empty, because a trailing one would make the text invalid. By default the signal
// stands at px 60, halfway along the 120 long piece, which agrees with "t":0.5 in its dock.
std::string signal(std::string_view id, std::string_view mehr, double px = 60,
                   std::string_view dock = R"({"pieceId":1,"line":0,"t":0.5,"side":1})") {
  return "{\"id\":\"" + std::string(id) + "\",\"px\":" + zahlText(px) + ",\"py\":15,\"dock\":" +
         std::string(dock) + (mehr.empty() ? "" : ",") + std::string(mehr) + "}";
}

struct Liste {
  std::vector<std::string> karten;  // each record as JSON
  std::vector<std::string> befunde;
};

// Takes the signals through the whole route from plan text to serialised record. knoten is keyed
// by the interface id that a signal names in "swInterfaceId"; left empty, no node is known.
Liste signalListe(const std::vector<std::string>& signale,
                  std::map<std::string, std::vector<Schaltknoten>> knoten = {}) {
  Plan plan = lies(planMit(signale));
  graph g(plan);
  // Has to come before SignalListe(), which looks up the aspect presets in these nodes.
  g.SchaltknotenSetzen(std::move(knoten));
  auto [karten, befunde] = g.SignalListe();
  Liste out{{}, befunde};
  for (const SignalKarte& k : karten) out.karten.push_back(*json::marshal(k));
  return out;
}

// Reading keeps what it can. S2 and S3 stay in the list although their docks name no existing
// piece, and that is only reported. The bare 7 cannot become a signal, so four entries give three
// signals, and its finding uses the zero-based index 3.
TEST(Signale, ReadFromThePlan) {
  Plan p = lies(R"({"insts":[)" + stueck(1, "straight", 0, 0) + R"(],"signals":[
      {"id":"S1","art":"vor","name":"N","sys":"hv_vs","px":1.5,"py":2,
       "dock":{"pieceId":1,"line":1.7,"t":0.25}},
      {"id":"S2","dock":{"pieceId":99,"side":-2}},
      {"id":"S3","dock":{"pieceId":"x","side":0}},
      7]})");
  ASSERT_EQ(p.Signale.size(), 3u);
  const Signal& s1 = p.Signale[0];
  EXPECT_EQ(s1.Art, "vor");
  EXPECT_EQ(s1.Name, "N");
  EXPECT_EQ(s1.Sys, "hv_vs");
  EXPECT_EQ(s1.PX, 1.5);
  ASSERT_TRUE(s1.Dock);
  // 1.7 is cut to 1, not rounded to 2.
  EXPECT_EQ(s1.Dock->Line, 1);
  EXPECT_EQ(s1.Dock->T, 0.25);
  EXPECT_EQ(s1.Dock->Seite, 1);  // missing side
  // A negative side keeps its size as well as its sign at this stage.
  EXPECT_EQ(p.Signale[1].Dock->Seite, -2);
  EXPECT_EQ(p.Signale[2].Dock->Seite, 1);  // side 0
  EXPECT_EQ(p.Befunde, (std::vector<std::string>{
                           "Signal S2 haengt an Bauteil 99, das es nicht gibt",
                           "Signal S3 haengt an Bauteil x, das es nicht gibt",
                           "signals[3] ist kein Objekt"}));
}

// The side of the dock decides which end of the block a signal belongs to: 1, 0 and a missing side
// give end 1, and -1 gives end 0. A dock on an unknown piece covers no block and is reported,
// while "frei", which has no dock at all, leaves neither a record nor a finding. Seven signals
// thus give four records and two findings, both in plan order.
TEST(Signale, BlockEndAndFindings) {
  Liste l = signalListe({
      signal("eins", ""),
      signal("null", "", 60, R"({"pieceId":1,"line":0,"t":0.5,"side":0})"),
      signal("ohne", "", 60, R"({"pieceId":1,"line":0,"t":0.5})"),
      signal("zurueck", "", 60, R"({"pieceId":1,"line":0,"t":0.5,"side":-1})"),
      // Beyond the run's end, looking further out: 6 px along the view do not move it.
      signal("ende", "", 200),
      signal("anderswo", "", 60, R"({"pieceId":99,"line":0,"t":0.5})"),
      R"({"id":"frei","px":60,"py":15})",
  });
  EXPECT_EQ(l.karten, (std::vector<std::string>{
                          R"({"id":"eins","block":"B","endIdx":1,"art":"haupt"})",
                          R"({"id":"null","block":"B","endIdx":1,"art":"haupt"})",
                          R"({"id":"ohne","block":"B","endIdx":1,"art":"haupt"})",
                          R"({"id":"zurueck","block":"B","endIdx":0,"art":"haupt"})",
                      }));
  EXPECT_EQ(l.befunde,
            (std::vector<std::string>{
                "Signal ende (Block B): Blickrichtung nicht bestimmbar \u2014 es reist nicht mit",
                "Signal anderswo deckt keinen Block \u2014 es reist nicht mit"}));
}

// An explicit "art" wins over what the system implies, then "sys" counts, and "base" is used when
// "sys" is missing or unknown. Case does not matter in "base", as "VS" and "Sh" show, but the
// ending has to match as a whole: "Sh" gives "sperr", while "sh1" falls back to "haupt".
TEST(Signale, Kind) {
  struct {
    const char* roh;
    const char* art;
  } faelle[] = {
      {R"({"art":"sperr","sys":"hv_as_vsf"})", "sperr"},
      {R"({"sys":"hv_as_vsf"})", "kombi"},
      {R"({"sys":"hl_vs"})", "vor"},
      {R"({"sys":"hv_fsh"})", "sperr"},
      {R"({"sys":"ks_as"})", "haupt"},
      {R"({"base":"hv_as_VSF"})", "kombi"},
      {R"({"base":"vs"})", "vor"},
      {R"({"base":"Sh"})", "sperr"},
      {R"({"base":"sh1"})", "haupt"},
      {R"({"sys":"unbekannt","base":"VS"})", "vor"},
  };
  for (const auto& f : faelle) {
    // Built without the plan reader, so the fields that the reader would fill are copied from the
    // raw object here; "base" is left in Rohes alone.
    Signal s;
    s.Rohes = test::jsonWert(f.roh).asObject();
    s.Art = text(feld(s.Rohes, "art"));
    s.Sys = text(feld(s.Rohes, "sys"));
    EXPECT_EQ(SignalArt(s), f.art) << f.roh;
  }
}

TEST(Signale, Bindings) {
  // Each node is address, command type and number of aspects offered. A signal with "swAddr":3 on
  // "pv1" therefore gets its presets from command type 15 with four aspects, numbered 0 to 3.
  const std::map<std::string, std::vector<Schaltknoten>> knoten = {
      {"pv1", {{3, 15, 4}, {4, 11, 4}, {5, 17, 8}}}};
  // In these cases "motorola" always ends in mode "basic", "dcc" in "ext" unless "dccModus" says
  // otherwise, and "pv" carries no mode. Without an interface id, neither "itf" nor "proto" is
  // written. Where user aspects are keyed by image names, a state key among them is dropped:
  // "fahrt":1 beside "Hp 2":2 leaves just "langsam":2. The distances follow the kind: a main
  // signal loses "vorAbstandCm", a distant one loses "hauptAbstandCm" and "abfahrS".
  struct {
    std::string mehr;
    std::string karte;  // after "id","block","endIdx","art"
  } faelle[] = {
      // Presets from the node.
      {R"("sys":"hv_as","swProto":"pv","swInterfaceId":"pv1","swAddr":3)",
       R"("sys":"hv_as","itf":"pv1","proto":"pv","addr":3,)"
       R"("aspekte":{"fahrt":1,"halt":0,"langsam":2,"rangier":3})"},
      // Basic commands: no aspects, even though a node has this address.
      {R"("sys":"hv_as","swProto":"motorola","swInterfaceId":"pv1","swAddr":3,
          "basic":{"halt":[{"a":12,"p":0}]},"aspekte":{"halt":1})",
       R"("sys":"hv_as","itf":"pv1","proto":"motorola","addr":3,"modus":"basic",)"
       R"("basic":{"halt":[{"a":12,"p":0}]})"},
      {R"("sys":"hv_as","swProto":"dcc","dccModus":"basic")", R"("sys":"hv_as","modus":"basic")"},
      // Extended commands keep the user's aspects and the basic settings.
      {R"("sys":"hv_as","swProto":"dcc","swInterfaceId":"z","aspekte":{"fahrt":5},
          "basic":{"halt":[]})",
       R"("sys":"hv_as","itf":"z","proto":"dcc","modus":"ext","basic":{"halt":[]},)"
       R"("aspekte":{"fahrt":5})"},
      // A combined signal switched as one: combined states.
      {R"("sys":"hv_as_vsf","swProto":"pv","swInterfaceId":"pv1","swAddr":5)",
       R"("sys":"hv_as_vsf","itf":"pv1","proto":"pv","addr":5,"aspekte":{)"
       R"("fahrt / vrFahrt":1,"fahrt / vrHalt":6,"fahrt / vrLangsam":4,"halt / vrDunkel":0,)"
       R"("langsam / vrFahrt":2,"langsam / vrHalt":7,"langsam / vrLangsam":5,)"
       R"("rangier / vrDunkel":3})"},
      // Its distant part switched separately: main states here, distant ones in "vor".
      {R"("sys":"hv_as_vsf","swProto":"pv","swInterfaceId":"pv1","swAddr":3,
          "vorSchalten":{"swProto":"pv","swInterfaceId":"pv1","swAddr":4,"id":"x"})",
       R"("sys":"hv_as_vsf","itf":"pv1","proto":"pv","addr":3,)"
       R"("aspekte":{"fahrt":1,"halt":0,"langsam":2,"rangier":3},)"
       R"("vor":{"itf":"pv1","proto":"pv","addr":4,)"
       R"("aspekte":{"vrDunkel":3,"vrFahrt":1,"vrHalt":0,"vrLangsam":2}})"},
      // The user's aspects by image, laid over the presets.
      {R"("sys":"hv_as","aspekte":{"Hp 1":3})", R"("sys":"hv_as","aspekte":{"fahrt":3})"},
      {R"("sys":"hv_as","aspekte":{"fahrt":1,"Hp 2":2,"Sh 1":null})",
       R"("sys":"hv_as","aspekte":{"langsam":2})"},
      {R"("sys":"hv_as","swProto":"pv","swInterfaceId":"pv1","swAddr":3,"aspekte":{"halt":9})",
       R"("sys":"hv_as","itf":"pv1","proto":"pv","addr":3,)"
       R"("aspekte":{"fahrt":1,"halt":9,"langsam":2,"rangier":3})"},
      {R"("sys":"hl_hs","hauptAbstandCm":"x","abfahrS":null,"vorAbstandCm":5)",
       R"("hauptAbstandCm":0,"sys":"hl_hs","stufen":[40,60,100])"},
      {R"("art":"vor","sys":"hv_vs","vorAbstandCm":12,"abfahrS":3,"hauptAbstandCm":1)",
       R"("vorAbstandCm":12,"sys":"hv_vs")"},
  };
  for (const auto& f : faelle) {
    Liste l = signalListe({signal("S", f.mehr)}, knoten);
    ASSERT_EQ(l.karten.size(), 1u) << f.mehr;
    std::string j = l.karten[0];
    // Finds the comma before "art" and then the next one, which ends its value, so the comparison
    // starts at the first member after "art". The closing brace stays in the rest, hence the "}"
    // added to the expected text.
    size_t ab = j.find(",\"art\":\"");
    ab = j.find(',', ab + 1);
    EXPECT_EQ(ab == std::string::npos ? "" : j.substr(ab + 1), f.karte + "}") << f.mehr;
    // front() is reached only when the list is not empty, because gtest evaluates the streamed
    // message after a failure.
    EXPECT_TRUE(l.befunde.empty()) << f.mehr << ": " << l.befunde.front();
  }
}

// The node list knows address 3 alone, while the main part asks for 8 and the distant part for 9.
// Each part is looked up on its own and gets its own finding, the main one first.
TEST(Signale, MissingNodeIsReported) {
  Liste l = signalListe(
      {signal("S", R"("sys":"hv_as_vsf","swProto":"pv","swInterfaceId":"pv1","swAddr":8,
                     "aspekte":{"fahrt / vrHalt":2},
                     "vorSchalten":{"swProto":"pv","swInterfaceId":"pv1","swAddr":9})")},
      {{"pv1", {{3, 15, 4}}}});
  ASSERT_EQ(l.karten.size(), 1u);
  // Still written, with the user's own aspects only.
  EXPECT_NE(l.karten[0].find(R"("addr":8)"), std::string::npos) << l.karten[0];
  EXPECT_EQ(l.befunde,
            (std::vector<std::string>{
                "Signal S: kein Knoten in der Liste der Zentrale \u2014 ohne ihn gibt es keine "
                "Aspekt-Vorbelegung (geraten wird nicht)",
                "Signal S (Vorsignal): kein Knoten in der Liste der Zentrale \u2014 ohne ihn gibt "
                "es keine Aspekt-Vorbelegung (geraten wird nicht)"}));
}

// The train logic reads "addr" and the aspects only as whole numbers and "basic" only as lists
// of {"a","p"} whole numbers; anything else would make the whole map unreadable.
TEST(Signale, ValuesTheTrainLogicCannotReadAreLeftOut) {
  // A value is dropped as narrowly as its shape allows: one bad aspect costs that entry, but one
  // bad command costs the whole "basic". Nulls pass without a finding, and further members of a
  // command such as "n" are kept. Text is treated differently by place: "swAddr":"12" silently
  // becomes 0, whereas the aspect "2" is reported.
  struct {
    std::string mehr;
    std::string karte;
    std::vector<std::string> befunde;
  } faelle[] = {
      {R"("swProto":"dcc","swInterfaceId":"z","swAddr":12.5)",
       R"("itf":"z","proto":"dcc","modus":"ext")",
       {"Signal S: \"swAddr\" ist keine ganze Zahl \u2014 die Adresse reist nicht mit"}},
      {R"("swProto":"dcc","swInterfaceId":"z","swAddr":"12")",
       R"("itf":"z","proto":"dcc","addr":0,"modus":"ext")",
       {}},
      {R"("sys":"hv_as","aspekte":{"halt":1.5,"fahrt":"2","rangier":3,"langsam":null})",
       R"("sys":"hv_as","aspekte":{"rangier":3})",
       {"Signal S: \"aspekte\" \"fahrt\" ist keine ganze Zahl \u2014 der Eintrag reist nicht mit",
        "Signal S: \"aspekte\" \"halt\" ist keine ganze Zahl \u2014 der Eintrag reist nicht mit"}},
      {R"("swProto":"motorola","basic":{"halt":"x"})", R"("modus":"basic")",
       {"Signal S: \"basic\" ist keine Liste von Befehlen mit ganzen Zahlen \"a\" und \"p\" "
        "\u2014 der Wert reist nicht mit"}},
      {R"("swProto":"motorola","basic":{"halt":[{"A":1,"p":0.5}]})", R"("modus":"basic")",
       {"Signal S: \"basic\" ist keine Liste von Befehlen mit ganzen Zahlen \"a\" und \"p\" "
        "\u2014 der Wert reist nicht mit"}},
      {R"("swProto":"motorola","basic":{"halt":[7]})", R"("modus":"basic")",
       {"Signal S: \"basic\" ist keine Liste von Befehlen mit ganzen Zahlen \"a\" und \"p\" "
        "\u2014 der Wert reist nicht mit"}},
      {R"("swProto":"motorola","basic":{"halt":[{"a":1,"p":0,"n":"x"},null],"fahrt":null})",
       R"("modus":"basic","basic":{"fahrt":null,"halt":[{"a":1,"n":"x","p":0},null]})",
       {}},
  };
  for (const auto& f : faelle) {
    // No nodes are passed, and the "dcc" cases still expect no finding about a missing one.
    Liste l = signalListe({signal("S", f.mehr)});
    ASSERT_EQ(l.karten.size(), 1u) << f.mehr;
    EXPECT_EQ(l.karten[0], R"({"id":"S","block":"B","endIdx":1,"art":"haupt",)" + f.karte + "}")
        << f.mehr;
    EXPECT_EQ(l.befunde, f.befunde) << f.mehr;
  }
}

// The angle comes from the segment that is hit, not from the points, whose own angle is 0 here:
// share 0.75 lies on the upright part and gives 90. Half of the total 20.000001 is 10.0000005,
// which falls inside the tiny middle segment and gives angle 0. Shares outside 0 to 1 are clamped
// to the ends.
TEST(Polylinie, PointAtShare) {
  std::vector<Punkt> l = {{0, 0, 0, 0}, {10, 0, 0, 0}, {10, 0, 0, 0}, {10, 10, 0, 0}};
  struct {
    double anteil, x, y, a;
  } faelle[] = {{0, 0, 0, 0}, {0.25, 5, 0, 0}, {0.5, 10, 0, 0}, {0.75, 10, 5, 90},
                {1, 10, 10, 90}, {-1, 0, 0, 0}, {7, 10, 10, 90}};
  // The zero-length segment counts as 1e-6 long.
  for (const auto& f : faelle) {
    Punkt p = ProbeBeiAnteil(l, f.anteil);
    EXPECT_NEAR(p.X, f.x, 1e-5) << f.anteil;
    EXPECT_NEAR(p.Y, f.y, 1e-5) << f.anteil;
    EXPECT_NEAR(p.A, f.a, 1e-9) << f.anteil;
  }
  // With no points the result is a zero point instead of an access past the end.
  EXPECT_EQ(ProbeBeiAnteil({}, 0.5).X, 0);
  // A single point has no segment to take a direction from, so its own 45 is not passed on and the
  // angle is 0.
  Punkt eins = ProbeBeiAnteil({{3, 4, 45, 0}}, 0.5);
  EXPECT_EQ(eins.X, 3);
  EXPECT_EQ(eins.A, 0);
}

}  // namespace
}  // namespace talvor::gleisgeometrie
