/*
 * Checks which write wishes the actor blocks give for a sequence of input signals, and when they
 * give none. Most tests are tables whose rows run cycle by cycle through aktorWunsch with one
 * stand, so an expectation depends on the cycles before it. Route blocks go through
 * werteFahrstrasse first, and its unnamed output becomes the input of aktorWunsch with the same
 * stand. The first-cycle test and the distance runs load a plan into a whole Werk instead and feed
 * it pictures made by BildBauer.
 */
#include "ablauf/aktoren.h"

#include <gtest/gtest.h>

#include <ostream>

#include "ablauf/bild_bauer.h"
#include "ablauf/fahrt.h"
#include "ablauf/katalog.h"
#include "ablauf/schalten.h"
#include "ablauf/werk.h"
#include "probe.h"

namespace talvor::ablauf {
namespace {

using testing::an;
using testing::aus;
using testing::baustein;
using testing::bei;
using testing::BildBauer;

// A wish as the tests compare it: without the stamps the engine adds.
struct W {
  std::string objekt;
  std::string detail;
  // The defaults matter to the tables: a row that names just object and detail expects an on wish
  // with the number 0.
  bool an = true;
  double zahl = 0;
  friend bool operator==(const W&, const W&) = default;
  friend std::ostream& operator<<(std::ostream& o, const W& w) {
    return o << "{" << w.objekt << ", " << w.detail << ", " << w.an << ", " << w.zahl << "}";
  }
};

// Keeps the order of the wishes, so the comparisons also check which one comes first. The local
// aus hides the signal helper of the same name in here.
std::vector<W> ws(const std::vector<Schreibwunsch>& v) {
  std::vector<W> aus;
  for (const Schreibwunsch& s : v) aus.push_back({s.Objekt, s.Detail, s.An, s.Zahl});
  return aus;
}

// Works on its own copy, so a block shared by several rows stays unchanged.
Baustein mitDetail(Baustein b, std::string detail) {
  b.Detail = std::move(detail);
  return b;
}

// One actor block, cycle after cycle, fed with the given input summaries.
struct Reihe {
  const char* was;
  Baustein b;
  Bild bild;
  std::vector<signal> ein;
  // One list per entry of ein; an empty list expects that the cycle writes nothing.
  std::vector<std::vector<W>> soll;
};

void pruefe(const Reihe& r) {
  // One stand for the whole row: it carries the last input from cycle to cycle, without which no
  // edge could be seen.
  stand st;
  // Guards the access to soll[i] below. A failure leaves this helper but not the calling test, so
  // the following rows still run.
  ASSERT_EQ(r.ein.size(), r.soll.size()) << r.was;
  for (size_t i = 0; i < r.ein.size(); ++i) {
    const signal& s = r.ein[i];
    EXPECT_EQ(ws(aktorWunsch(st, s.an, s.zug, s.ziel, r.b, r.bild)), r.soll[i])
        << r.was << ", cycle " << i + 1;
  }
}

// Replaces the position tables of the given picture and keeps its other contents, so a row can
// combine tables with marks set by BildBauer.
Bild mitLagen(std::map<std::string, std::vector<std::string>> lagen, Bild b = {}) {
  b.WeichenLagen = std::move(lagen);
  return b;
}

// ---- First cycle ----

// A button standing for train 4 wired to the actor "a".
Plan tasteAuf(Baustein aktor) {
  // Callers rely on the fixed layout: the button is block 0 with the ID "t", which
  // BildBauer::taste presses, and the actor is "a", under which StreckenLauf reads its output.
  Baustein t = baustein("taste", {{"herkunft", "zug:4"}});
  t.ID = "t";
  aktor.ID = "a";
  return testing::planAus({t, aktor}, {{"t", "", "a", ""}});
}

// The button is down in the first cycle, up in the second and down again in the third. The first
// press has no earlier input to differ from and must write nothing; the third cycle shows that the
// same press does write once it is a real edge.
TEST(Aktoren, APlanLoadedWithItsTriggerOnWritesNothingInItsFirstCycle) {
  struct Fall {
    Baustein b;
    std::vector<W> dritter;
    // Stays empty for uncoupler, release and route, which act on the rising edge; turnout and
    // decoder follow their input and write the opposite when the button is let go.
    std::vector<W> zweiter = {};
  };
  const std::vector<Fall> faelle = {
      {baustein("weiche", {}, "weiche:W1"), {{"weiche:W1", "abzweig"}}, {{"weiche:W1", "gerade"}}},
      {baustein("entkuppler", {}, "entkuppler:E1"), {{"entkuppler:E1", "puls"}}},
      {baustein("freigabe"), {{"zug:4", "freigabe"}}},
      {baustein("schaltdecoder", {{"adresse", "12"}}, "zentrale:if_1"),
       {{"schalt:if_1|dcc|12", "gruen"}},
       {{"schalt:if_1|dcc|12", "rot"}}},
      {baustein("fahrstrasse", {{"ziel", "block:B2"}}), {{"zug:4", "fahrstrasse:B2:fahren"}}},
  };
  // Werk is given a pointer to this, so it is declared outside the loop and outlives each Werk
  // built there.
  WerkNachbarn n;
  aktorenEinsetzen(n);
  for (const Fall& f : faelle) {
    // A new engine per case, with a fixed seed, so no case starts with the edge memory of the one
    // before.
    base::Rand r(1);
    Werk w(r, &n);
    ASSERT_TRUE(w.Laden({tasteAuf(f.b)}).empty()) << f.b.Art;
    auto zyklus = [&w](int64_t ms, bool gedrueckt) {
      BildBauer b;
      b.jetzt(bei(ms));
      if (gedrueckt) b.taste("t");
      return ws(w.Zyklus(b.bauen()).Schreiben);
    };
    EXPECT_EQ(zyklus(0, true), std::vector<W>{}) << f.b.Art;
    EXPECT_EQ(zyklus(100, false), f.zweiter) << f.b.Art;
    EXPECT_EQ(zyklus(200, true), f.dritter) << f.b.Art;
  }
}

// Blank object, wrong kind of object, address 0 and no locomotive at all: none of them may write.
// aktorKennt tells whether the input was noted as seen; it stays false for the first three and
// becomes true for the function block.
TEST(Aktoren, ActorsWithoutTheirObjectKeepTheirEdgeAndAFunctionUpdatesItAlways) {
  for (const Baustein& b :
       {baustein("weiche", {}, " "), baustein("entkuppler", {}, "weiche:E1"),
        baustein("schaltdecoder", {{"adresse", "0"}}, "zentrale:if_1"), baustein("lokfunktion")}) {
    stand st;
    EXPECT_TRUE(aktorWunsch(st, true, "", "", b, {}).empty()) << b.Art;
    EXPECT_EQ(st.aktorKennt, b.Art == "lokfunktion") << b.Art;
  }
}

// ---- Turnouts ----

TEST(Aktoren, Turnouts) {
  const Baustein folgt = baustein("weiche", {}, "weiche:W1");
  // The order of the names matters, because toggling moves on to the next one in the list and from
  // the last back to the first.
  const Bild zwei = mitLagen({{"weiche:W1", {"gerade", "abzweig"}}});
  const Bild drei = mitLagen({{"weiche:W1", {"links", "gerade", "rechts"}}});
  // Takes the settings by value and sets "wirkung" last, so the rows add just what differs from a
  // plain toggle.
  auto um = [](std::map<std::string, std::string> werte = {}) {
    werte["wirkung"] = "umschalten";
    return baustein("weiche", werte, "weiche:W1");
  };
  const std::vector<W> gerade = {{"weiche:W1", "gerade"}}, abzweig = {{"weiche:W1", "abzweig"}};
  // The picture of a row does not change between cycles. That is why toggling from a marked
  // "abzweig" gives "gerade" at both edges: the step starts from the picture, not from the block's
  // own last wish. With three positions, going off writes nothing unless "lageAus" names a
  // position, since there is no single opposite. Without a usable table the pair gerade and
  // abzweig is taken, also for "weiche:W1 ", whose trailing blank misses the entry of W1.
  const std::vector<Reihe> reihen = {
      {"follows", folgt, zwei, {aus(), an(), aus()}, {{}, abzweig, gerade}},
      {"three positions, off",
       baustein("weiche", {{"lage", "links"}}, "weiche:W1"),
       drei,
       {aus(), an(), aus()},
       {{}, {{"weiche:W1", "links"}}, {}}},
      {"three positions with an off position",
       baustein("weiche", {{"lage", "links"}, {"lageAus", "gerade"}}, "weiche:W1"),
       drei,
       {aus(), an(), aus()},
       {{}, {{"weiche:W1", "links"}}, gerade}},
      {"toggles from the marked",
       um(),
       mitLagen({}, BildBauer().an("weiche:W1|gerade").bauen()),
       {aus(), an()},
       {{}, abzweig}},
      {"toggles from the last position round to the first",
       um(),
       mitLagen({}, BildBauer().an("weiche:W1|abzweig").bauen()),
       {aus(), an(), aus(), an()},
       {{}, gerade, {}, gerade}},
      {"toggle, nothing marked", um(), zwei, {aus(), an()}, {{}, abzweig}},
      {"toggle, unknown position", um({{"lage", "xyz"}}), zwei, {aus(), an()}, {{}, gerade}},
      {"a single position reads as two",
       folgt,
       mitLagen({{"weiche:W1", {"links"}}}),
       {aus(), an(), aus()},
       {{}, abzweig, gerade}},
      {"no table at all", folgt, {}, {aus(), an(), aus()}, {{}, abzweig, gerade}},
      {"sets on rising edges only",
       baustein("weiche", {{"wirkung", "stellen"}}, "weiche:W1"),
       zwei,
       {aus(), an(), an(), aus(), an()},
       {{}, abzweig, {}, {}, abzweig}},
      // The object is looked up and written as stored.
      {"untrimmed object",
       baustein("weiche", {}, "weiche:W1 "),
       drei,
       {aus(), an(), aus()},
       {{}, {{"weiche:W1 ", "abzweig"}}, {{"weiche:W1 ", "gerade"}}}},
  };
  for (const Reihe& r : reihen) pruefe(r);
}

// ---- Uncouplers and releases ----

TEST(Aktoren, UncouplersAndReleasesActOnRisingEdges) {
  const std::vector<W> puls = {{"entkuppler:E1", "puls"}};
  // Holding the input on adds no second wish: the uncoupler row pulses in cycles 2 and 5 but not
  // in 3. Unlike a turnout's, the object is written without its surrounding blanks. A release
  // needs a train, so "lok:5" as trigger gives nothing, unless the block names its own train,
  // which then takes precedence.
  const std::vector<Reihe> reihen = {
      {"uncoupler",
       baustein("entkuppler", {}, " entkuppler:E1 "),
       {},
       {aus(), an(), an(), aus(), an()},
       {{}, puls, {}, {}, puls}},
      {"release of the triggering train",
       baustein("freigabe"),
       {},
       {aus(), an("zug:4"), an("zug:4")},
       {{}, {{"zug:4", "freigabe"}}, {}}},
      {"a locomotive is not released", baustein("freigabe"), {}, {aus(), an("lok:5")}, {{}, {}}},
      {"the block's own train",
       baustein("freigabe", {}, " zug:9 "),
       {},
       {aus(), an("lok:5")},
       {{}, {{"zug:9", "freigabe"}}}},
  };
  for (const Reihe& r : reihen) pruefe(r);
}

// ---- Speeds ----

TEST(Aktoren, SpeedsAreAskedForEveryCycleAndStopTheLastLocomotive) {
  // Train 3 is pulled by locomotive 12, and "rangier" is given 25, the value the block without
  // settings is expected to use.
  const Bild bild = [] {
    Bild b = BildBauer().zugLok("3", "12").bauen();
    b.Tempi["rangier"] = 25;
    return b;
  }();
  // An off signal names no train, so the stop must go to the locomotive remembered from the last
  // on cycle. It is repeated in each off cycle.
  const W halt{"lok:12", "fahrstufe:vor:kmh", false, 0};
  // The unknown speed "eilig" writes nothing while on, yet the locomotive is remembered and
  // stopped at off. Train 99 has no locomotive in the picture, so there is nobody to write to. A
  // locomotive in the block itself wins over the train's: lok:7 is driven although train 3 would
  // lead to lok:12.
  const std::vector<Reihe> reihen = {
      {"km/h of the triggering train's locomotive",
       baustein("fahrstufe", {{"tempo", "kmh"}}),
       bild,
       {an("zug:3"), aus(), aus()},
       {{{"lok:12", "fahrstufe:vor:kmh", true, 40}}, {halt}, {halt}}},
      {"a raw step backwards",
       baustein("fahrstufe", {{"tempo", "stufe"}, {"richtung", "zurueck"}}),
       bild,
       {an("zug:3")},
       {{{"lok:12", "fahrstufe:zurueck:stufe", true, 30}}}},
      {"an unknown named speed",
       baustein("fahrstufe", {{"tempo", "eilig"}}),
       bild,
       {an("zug:3"), aus()},
       {{}, {halt}}},
      {"the default named speed",
       baustein("fahrstufe"),
       bild,
       {an("lok:5")},
       {{{"lok:5", "fahrstufe:vor:kmh", true, 25}}}},
      {"no locomotive yet", baustein("fahrstufe"), bild, {aus(), an("zug:99")}, {{}, {}}},
      {"the block's locomotive",
       baustein("fahrstufe", {{"tempo", "kmh"}, {"kmh", "60"}}, "lok:7"),
       bild,
       {an("zug:3")},
       {{{"lok:7", "fahrstufe:vor:kmh", true, 60}}}},
  };
  for (const Reihe& r : reihen) pruefe(r);
}

// ---- Functions ----

TEST(Aktoren, LocomotiveFunctions) {
  Bild bild;
  // "name:Pfiff" leads to 5 and is written as "F5". Blanks around the name are ignored, but upper
  // and lower case count: "name:pfiff" finds nothing and writes nothing.
  bild.LokFunktionen["lok:7"] = {{"name:Pfiff", 5}};
  const Baustein folgt = mitDetail(baustein("lokfunktion", {}, "lok:7"), "F2");
  auto fn = [](std::string wirkung, std::string detail) {
    return mitDetail(baustein("lokfunktion", {{"wirkung", wirkung}}, "lok:7"), std::move(detail));
  };
  // The off wish for the same key: followers write it on release, toggles when the picture shows
  // the key on.
  const W f2an{"lok:7", "F2", true}, f2aus{"lok:7", "F2", false};
  // When the trigger changes to another locomotive, the key held on the old one is released first;
  // the lists are compared in order, so f2aus has to stand before the on wish for lok:9. This also
  // holds for the effect "an", whose falling edge alone writes nothing: lok:7 keeps F2 through the
  // off cycle and loses it when lok:9 arrives.
  const std::vector<Reihe> reihen = {
      {"a number in lower case",
       mitDetail(baustein("lokfunktion", {}, "lok:7"), "f0"),
       bild,
       {an()},
       {{{"lok:7", "F0", true}}}},
      {"by name",
       mitDetail(baustein("lokfunktion", {}, "lok:7"), " name:Pfiff "),
       bild,
       {an()},
       {{{"lok:7", "F5", true}}}},
      {"a name it lacks",
       mitDetail(baustein("lokfunktion", {}, "lok:7"), "name:pfiff"),
       bild,
       {an()},
       {{}}},
      {"follows every cycle", folgt, bild, {an(), an(), aus()}, {{f2an}, {f2an}, {f2aus}}},
      {"another locomotive releases the held key first",
       mitDetail(baustein("lokfunktion"), "F2"),
       bild,
       {an("lok:7"), an("lok:9"), aus()},
       {{f2an}, {f2aus, {"lok:9", "F2", true}}, {{"lok:9", "F2", false}}}},
      {"toggles a key that is on",
       fn("umschalten", "F2"),
       BildBauer().an("lok:7|F2").bauen(),
       {aus(), an()},
       {{}, {f2aus}}},
      {"toggles a key that is off",
       fn("umschalten", "F2"),
       bild,
       {aus(), an(), an()},
       {{}, {f2an}, {}}},
      {"on at rising edges",
       fn("an", "F2"),
       bild,
       {aus(), an(), aus(), an()},
       {{}, {f2an}, {}, {f2an}}},
      {"another key releases one switched on",
       mitDetail(baustein("lokfunktion", {{"wirkung", "an"}}), "F2"),
       bild,
       {aus(), an("lok:7"), aus(), an("lok:9")},
       {{}, {f2an}, {}, {f2aus, {"lok:9", "F2", true}}}},
  };
  for (const Reihe& r : reihen) pruefe(r);

  // Either case of the letter is fine, but digits must follow: a sign, a letter or nothing is
  // refused, and so is a number too large to be read.
  const std::vector<std::pair<std::string, bool>> nummern = {
      {"F3", true},  {"f12", true}, {"F0", true},   {"F", false},
      {"Fx", false}, {"G5", false}, {"F-1", false}, {"F99999999999999999999", false}};
  for (const auto& [text, soll] : nummern) EXPECT_EQ(istFNummer(text), soll) << text;
}

// ---- Route details ----

TEST(Aktoren, RouteWishDetails) {
  struct Fall {
    std::map<std::string, std::string> werte;
    signal ausloeser;
    W soll;
  };
  const std::string ueber = "block:B4, bahnhof:S2";
  // The detail is put together from target, mode, "bahnhof" for a station target, and the places
  // on the way, with "@" before stations. For a block target the fourth part is empty, hence "::"
  // before "B4,@S2"; without places the text ends earlier. The mode "rangier" leaves the places
  // out. In the last row the target comes from the signal, and the entries without an id are
  // dropped, so only B4 remains.
  const std::vector<Fall> faelle = {
      {{{"ziel", "bahnhof:S1"}, {"ueber", ueber}},
       an("zug:7"),
       {"zug:7", "fahrstrasse:S1:fahren:bahnhof:B4,@S2"}},
      {{{"ziel", "block:B7"}, {"ueber", ueber}},
       an("zug:7"),
       {"zug:7", "fahrstrasse:B7:fahren::B4,@S2"}},
      {{{"ziel", "block:B7"}, {"ueber", ueber}, {"modus", "rangier"}},
       an("zug:7"),
       {"zug:7", "fahrstrasse:B7:rangier"}},
      {{{"ziel", "bahnhof:S1"}}, an("zug:7"), {"zug:7", "fahrstrasse:S1:fahren:bahnhof"}},
      {{{"ueber", ", block: ,block:B4,"}},
       an("zug:7", "block:B3"),
       {"zug:7", "fahrstrasse:B3:fahren::B4"}},
  };
  for (const Fall& f : faelle) {
    const Baustein b = baustein("fahrstrasse", f.werte);
    stand st;
    // The off cycle comes first so that the trigger is a rising edge; a first cycle that is
    // already on would write nothing.
    const signal ein[] = {aus(), f.ausloeser};
    std::vector<W> letzte;
    for (const signal& s : ein) {
      const eingang e({&s});
      const signale o = werteFahrstrasse(st, e, b, {});
      // A missing unnamed output is read as an off signal, so aktorWunsch runs in both cycles and
      // can note the edge.
      auto it = o.find("");
      const signal sig = it == o.end() ? signal{} : it->second;
      // Overwritten in each cycle; what is compared after the loop is the wish of the trigger's
      // cycle.
      letzte = ws(aktorWunsch(st, sig.an, sig.zug, sig.ziel, b, {}));
    }
    EXPECT_EQ(letzte, std::vector<W>{f.soll}) << f.soll.detail;
  }
}

// ---- Route journeys ----

// One cycle of a route block: its input, the journeys by train, and what it gave: its on
// outputs ("los" for the request), the wishes as train and detail, and "hält" while it holds.
struct Takt {
  signal ein;
  std::map<std::string, ZugFahrt> fahrten = {};
  std::string soll = "";
  // A negative value means no time given; RouteJourneys then counts 100 ms per cycle.
  int64_t ms = -1;
};

// Runs one cycle and gives it as a single line, outputs first, then wishes, then the hold, for
// example "los zug:7 fahrstrasse:B2:fahren hält". A quiet cycle gives an empty text.
std::string nachTakt(stand& st, const Baustein& b, const Takt& t, int64_t ms) {
  Bild bild;
  bild.Jetzt = bei(ms);
  bild.ZugFahrt = t.fahrten;
  const eingang e({&t.ein});
  // Has to run before aktorWunsch: it decides whether a request goes out, and both work on the
  // same st.
  const signale o = werteFahrstrasse(st, e, b, bild);
  std::string text;
  auto dazu = [&text](const std::string& s) { text += (text.empty() ? "" : " ") + s; };
  for (const auto& [name, s] : o)
    if (s.an) dazu(name.empty() ? "los" : name);
  auto it = o.find("");
  const signal sig = it == o.end() ? signal{} : it->second;
  for (const W& w : ws(aktorWunsch(st, sig.an, sig.zug, sig.ziel, b, bild)))
    dazu(w.objekt + " " + w.detail);
  if (st.haelt) dazu("hält");
  return text;
}

TEST(Aktoren, RouteJourneys) {
  const Baustein nachB2 = baustein("fahrstrasse", {{"ziel", "block:B2"}});
  // For the dwell rows. Standing in S2 from 1000 ms with a dwell of 30 s, the train is still held
  // at 30999 ms and asked for again at 31000 ms. Having reached S2 also settles B4 before it, so
  // the new request has no places left. In the fractional row 0.5 s ends at 1500 ms; there just B4
  // is reached and "@S2" stays in the request.
  const Baustein ueberS2 =
      baustein("fahrstrasse", {{"ziel", "bahnhof:S1"}, {"ueber", "block:B4, bahnhof:S2"}});
  // Having been seen booked is what makes a later stand in the target count as arrival.
  const ZugFahrt gebucht{.Gebucht = true};
  const std::string los = "los zug:7 fahrstrasse:B2:fahren hält";
  // Hides the outer Reihe: a route cycle needs journeys and a time besides the input signal.
  struct Reihe {
    const char* was;
    Baustein b;
    std::vector<Takt> takte;
  };
  // Arrival takes three things: the train was seen booked, is no longer booked, and stands in the
  // target. Booked in B2 or free in B1 therefore still gives "hält", and a train that stood in B2
  // from the start does not finish. A refusal text present when the request goes out is ignored in
  // that cycle but counts from the next one on. A booked train is refused at once, and its later
  // stand in B2 gives nothing, because no journey was started.
  const std::vector<Reihe> reihen = {
      {"the train is booked already: the request is refused",
       nachB2,
       {{aus()}, {an("zug:7"), {{"7", gebucht}}, "abgelehnt"}, {aus(), {{"7", {.Block = "B2"}}}}}},
      {"arrives after being seen booked",
       nachB2,
       {{aus()},
        {an("zug:7"), {}, los},
        {aus(), {{"7", gebucht}}, "hält"},
        {aus(), {{"7", {.Gebucht = true, .Block = "B2"}}}, "hält"},
        {aus(), {{"7", {.Block = "B1"}}}, "hält"},
        {aus(), {{"7", {.Block = "B2"}}}, "fertig"},
        {aus(), {{"7", {.Block = "B2"}}}, "fertig"}}},
      {"standing in the target before being seen booked",
       nachB2,
       {{aus()},
        {an("zug:7"), {{"7", {.Block = "B2"}}}, los},
        {aus(), {{"7", {.Block = "B2"}}}, "hält"}}},
      {"refused later",
       nachB2,
       {{aus()}, {an("zug:7"), {}, los}, {aus(), {{"7", {.Absage = "kein Weg"}}}, "abgelehnt"}}},
      {"an old refusal is no answer to a new request",
       nachB2,
       {{aus(), {{"7", {.Absage = "alt"}}}},
        {an("zug:7"), {{"7", {.Absage = "alt"}}}, los},
        {aus(), {{"7", {.Absage = "alt"}}}, "abgelehnt"}}},
      {"no target, no request", baustein("fahrstrasse"), {{aus()}, {an("zug:7")}}},
      {"dwells at an intermediate station",
       ueberS2,
       {{aus(), {}, "", 0},
        {an("zug:7"), {}, "los zug:7 fahrstrasse:S1:fahren:bahnhof:B4,@S2 hält", 100},
        {aus(), {{"7", gebucht}}, "hält", 200},
        {aus(), {{"7", {.Block = "B9", .Bahnhof = "S2", .Haltezeit = 30}}}, "hält", 1000},
        {aus(), {{"7", {.Block = "B9", .Bahnhof = "S2", .Haltezeit = 30}}}, "hält", 30999},
        {aus(),
         {{"7", {.Block = "B9", .Bahnhof = "S2", .Haltezeit = 30}}},
         "los zug:7 fahrstrasse:S1:fahren:bahnhof hält",
         31000},
        {aus(), {{"7", {.Block = "B9", .Bahnhof = "S2", .Haltezeit = 30}}}, "hält", 31100},
        {aus(), {{"7", gebucht}}, "hält", 31200},
        {aus(), {{"7", {.Block = "B1", .Bahnhof = "S1"}}}, "fertig", 40000}}},
      {"a fractional dwell",
       ueberS2,
       {{aus(), {}, "", 0},
        {an("zug:7"), {}, "los zug:7 fahrstrasse:S1:fahren:bahnhof:B4,@S2 hält", 100},
        {aus(), {{"7", gebucht}}, "hält", 200},
        {aus(), {{"7", {.Block = "B4", .Haltezeit = 0.5}}}, "hält", 1000},
        {aus(),
         {{"7", {.Block = "B4", .Haltezeit = 0.5}}},
         "los zug:7 fahrstrasse:S1:fahren:bahnhof:@S2 hält",
         1500}}},
      // A station entry without id names no place, not "outside every station".
      {"an empty station entry",
       baustein("fahrstrasse", {{"ziel", "block:B2"}, {"ueber", "bahnhof:, block:B4"}}),
       {{aus()},
        {an("zug:7"), {}, "los zug:7 fahrstrasse:B2:fahren::B4 hält"},
        {aus(), {{"7", gebucht}}, "hält"},
        {aus(), {{"7", {.Block = "B9"}}}, "hält"}}},
      {"a second edge for the same train is ignored, another train's starts anew",
       nachB2,
       {{aus()},
        {an("zug:7"), {}, los},
        {aus(), {{"7", gebucht}}, "hält"},
        {an("zug:7"), {{"7", gebucht}}, "hält"},
        {aus(), {{"7", gebucht}}, "hält"},
        {an("zug:8"), {{"7", gebucht}}, "los zug:8 fahrstrasse:B2:fahren hält"}}},
  };
  for (const Reihe& r : reihen) {
    stand st;
    for (size_t i = 0; i < r.takte.size(); ++i) {
      const Takt& t = r.takte[i];
      // Goes through the cycles with one stand, so booking, dwell and refusal carry over; a single
      // wrong cycle is named by its number, counted from 1.
      EXPECT_EQ(nachTakt(st, r.b, t, t.ms < 0 ? 100 * static_cast<int64_t>(i) : t.ms), t.soll)
          << r.was << ", cycle " << i + 1;
    }
  }
}

// A request for a busy train does not fire: the block says why, in the train's own words of
// the server, and the timetable's state carries it as the engine's own refusal until the next
// request.
TEST(Aktoren, ARouteRequestForABusyTrainIsRefusedWithTheReason) {
  const Baustein nachB2 = baustein("fahrstrasse", {{"ziel", "block:B2"}});
  stand st;
  EXPECT_EQ(nachTakt(st, nachB2, {aus()}, 0), "");
  // Unlike the plain booking in RouteJourneys, this one brings a reason, which must reach
  // fahrtAbsage word for word.
  const ZugFahrt belegt{.Gebucht = true, .Belegt = "RB 1 hält noch eine Fahrstraße nach L2"};
  EXPECT_EQ(nachTakt(st, nachB2, {an("zug:7"), {{"7", belegt}}}, 100), "abgelehnt");
  EXPECT_EQ(st.fahrtAbsage, "RB 1 hält noch eine Fahrstraße nach L2");
  EXPECT_TRUE(st.fahrtVerworfen);
  // A refused request leaves no journey behind: nothing is held and no train is remembered, so the
  // next edge can start afresh.
  EXPECT_FALSE(st.haelt);
  EXPECT_TRUE(st.fahrtZug.empty());
  // The output "abgelehnt" lasts one cycle, while the reason in st outlives it.
  EXPECT_EQ(nachTakt(st, nachB2, {aus(), {{"7", belegt}}}, 200), "");
  EXPECT_EQ(st.fahrtAbsage, "RB 1 hält noch eine Fahrstraße nach L2") << "kept for the timetable";
  // The next request, with the train free, starts as usual and forgets the refusal.
  EXPECT_EQ(nachTakt(st, nachB2, {an("zug:7"), {}}, 300), "los zug:7 fahrstrasse:B2:fahren hält");
  EXPECT_TRUE(st.fahrtAbsage.empty());
  EXPECT_FALSE(st.fahrtVerworfen);
}

// ---- Distance runs ----

// A button standing for train Z1 drives it a distance; its head moves `schritte` cm a cycle
// of 100 ms. Gives the speed wishes and "fertig" of the last cycle.
struct Strecke {
  // The wishes are those of the last cycle alone, not collected over the run.
  std::vector<W> wuensche;
  bool fertig = false;
};

class StreckenLauf {
 public:
  explicit StreckenLauf(std::map<std::string, std::string> werte, std::vector<double> wagen = {})
      : werk_(rand_, &nachbarn_) {
    aktorenEinsetzen(nachbarn_);
    Plan p = tasteAuf(baustein("fahrstrecke", std::move(werte)));
    // Replaces the origin set by tasteAuf; the button is block 0 there. The train must match the
    // one whose head and locomotive zyklus puts into the picture.
    p.Bausteine[0].Werte["herkunft"] = "zug:Z1";
    EXPECT_TRUE(werk_.Laden({p}).empty());
    wagen_ = std::move(wagen);
  }
  Strecke zyklus(bool gedrueckt, double schritt = 3) {
    // The head moves before the picture is built, so this cycle already sees the step; the clock
    // advances by 100 ms per call.
    kopf_ += schritt;
    BildBauer bb;
    bb.jetzt(bei(100 * n_++)).kopf("B1", "Z1", kopf_).zugLok("Z1", "12");
    if (gedrueckt) bb.taste("t");
    Bild b = bb.bauen();
    // The run-out of 8 cm, together with the setting "vorhalt" of 5, gives the 13 cm that come off
    // in advance.
    b.AuslaufCm["Z1"] = 8;
    if (!wagen_.empty()) b.Wagenlaengen["Z1"] = wagen_;
    Strecke s{ws(werk_.Zyklus(b).Schreiben), false};
    const auto werte = werk_.LetzteWerte("p1");
    // Without values for the plan the run counts as not finished.
    s.fertig = werte && werte->at("a|fertig");
    return s;
  }
  // The first cycle knows no position yet; the step after it is counted.
  Strecke fahre(double erster, int n) {
    zyklus(true, 0);
    // The first counted step already sets the result, so n = 0 returns that cycle. With the
    // default step, fahre(1, 28) covers 1 + 28 * 3 = 85 cm.
    Strecke s = zyklus(true, erster);
    for (int i = 0; i < n; ++i) s = zyklus(true);
    return s;
  }

 private:
  // The order of these members matters: werk_ is constructed from the two before it and must be
  // destroyed before them.
  base::Rand rand_{1};
  WerkNachbarn nachbarn_;
  Werk werk_;
  std::vector<double> wagen_;
  // Starts away from 0, so a run that took the head's position for the distance driven would show
  // up.
  double kopf_ = 10;
  int64_t n_ = 0;
};

TEST(Aktoren, DistanceRuns) {
  const W faehrt{"lok:12", "fahrstufe:vor:kmh", true, 40},
      halt{"lok:12", "fahrstufe:vor:kmh", false, 0};
  // 100 cm less the 13 in advance leaves 87 to drive. After 85 cm the remaining 2 are more than
  // half a cycle's travel of 1.5 and the train goes on; after 85.6 the remaining 1.4 are less and
  // it stops.
  const std::map<std::string, std::string> cm100 = {
      {"cm", "100"}, {"vorhalt", "5"}, {"tempo", "kmh"}};
  // Three wagons of 40 cm make 120 cm, far from reached after 7. If a length is missing or 0 the
  // distance is unknown: the train is stopped, but the run does not count as finished.
  const std::map<std::string, std::string> wagen3 = {
      {"mass", "wagen"}, {"wagen", "3"}, {"tempo", "kmh"}};
  struct Fall {
    const char* was;
    std::map<std::string, std::string> werte;
    std::vector<double> wagen;
    double erster;
    int schritte;
    W wunsch;
    bool fertig;
  };
  // 30 cm/s in cycles of 0.1 s: half a cycle's travel is 1.5 cm; 13 cm come off in advance.
  const std::vector<Fall> faelle = {
      {"85 cm driven, 2 cm left", cm100, {}, 1, 28, faehrt, false},
      {"85.6 cm driven, 1.4 cm left", cm100, {}, 1.6, 28, halt, true},
      {"a wagon without length", wagen3, {40, 40, 0}, 1, 2, halt, false},
      {"too few wagons", wagen3, {40, 40}, 1, 2, halt, false},
      {"three wagons", wagen3, {40, 40, 40}, 1, 2, faehrt, false},
      // An overflowing distance reads as the default 10 cm, not as a run that never ends.
      {"an overflowing distance",
       {{"cm", "1e999"}, {"vorhalt", "5"}, {"tempo", "kmh"}},
       {},
       1,
       0,
       halt,
       true},
  };
  for (const Fall& f : faelle) {
    StreckenLauf l(f.werte, f.wagen);
    const Strecke s = l.fahre(f.erster, f.schritte);
    EXPECT_EQ(s.wuensche, std::vector<W>{f.wunsch}) << f.was;
    EXPECT_EQ(s.fertig, f.fertig) << f.was;
  }

  // Off and on again measures from zero; the locomotive is stopped while off.
  StreckenLauf l(cm100);
  // The second run means something only if the first one ended, so the test stops here otherwise.
  ASSERT_TRUE(l.fahre(1.6, 28).fertig);
  EXPECT_EQ(l.zyklus(false).wuensche, std::vector<W>{halt});
  // Covers 31 cm of the 87. Had the first run's 85.6 cm been kept, it would be finished at once.
  const Strecke neu = l.fahre(1, 10);
  EXPECT_FALSE(neu.fertig);
  EXPECT_EQ(neu.wuensche, std::vector<W>{faehrt});
}

// ---- Switching decoders ----

TEST(Aktoren, SwitchingDecoders) {
  // The object has blanks around it on purpose; the expected wishes name "if_1" without them, so
  // the rows check the trimming as well.
  auto schalt = [](std::map<std::string, std::string> werte) {
    return baustein("schaltdecoder", std::move(werte), " zentrale:if_1 ");
  };
  // Marks the green output of address 12 as on, which is what toggling looks at to choose red.
  const Bild gruenAn = BildBauer().an("schalt:if_1|dcc|12|gruen").bauen();
  const std::vector<W> rot = {{"schalt:if_1|dcc|12", "rot"}},
                       gruen = {{"schalt:if_1|dcc|12", "gruen"}};
  // The limits lie between the rows: address 2049 and node 257 write nothing, node 256 does. A
  // state of 16 is out of range and is replaced by 1, with 0 for off. Toggling a node goes back to
  // 0 when its state, here 5, is marked as on. A follower set to red writes green when it goes
  // off.
  const std::vector<Reihe> reihen = {
      {"address out of range", schalt({{"adresse", "2049"}}), {}, {aus(), an()}, {{}, {}}},
      {"node state out of range",
       schalt({{"protokoll", "pv"}, {"knoten", "256"}, {"zustand", "16"}}),
       {},
       {aus(), an(), aus()},
       {{}, {{"schalt:if_1|pv|256", "1"}}, {{"schalt:if_1|pv|256", "0"}}}},
      {"node 257", schalt({{"protokoll", "pv"}, {"knoten", "257"}}), {}, {aus(), an()}, {{}, {}}},
      {"an unknown protocol",
       schalt({{"protokoll", "abc"}, {"adresse", "5"}}),
       {},
       {aus(), an()},
       {{}, {}}},
      {"extended aspects follow",
       schalt({{"protokoll", "dccext"}, {"adresse", "12"}}),
       {},
       {aus(), an(), aus()},
       {{}, {{"schalt:if_1|dccext|12", "1"}}, {{"schalt:if_1|dccext|12", "0"}}}},
      {"toggles off what is on",
       schalt({{"adresse", "12"}, {"wirkung", "umschalten"}}),
       gruenAn,
       {aus(), an()},
       {{}, rot}},
      {"toggles on what is off",
       schalt({{"adresse", "12"}, {"wirkung", "umschalten"}}),
       {},
       {aus(), an()},
       {{}, gruen}},
      // A stored red output would otherwise write red at every edge.
      {"toggles whatever the output setting",
       schalt({{"adresse", "12"}, {"wirkung", "umschalten"}, {"ausgang", "rot"}}),
       {},
       {aus(), an()},
       {{}, gruen}},
      {"toggles a node state",
       schalt({{"protokoll", "pv"}, {"knoten", "3"}, {"zustand", "5"}, {"wirkung", "umschalten"}}),
       BildBauer().an("schalt:if_1|pv|3|5").bauen(),
       {aus(), an()},
       {{}, {{"schalt:if_1|pv|3", "0"}}}},
      {"sets red on every rising edge",
       schalt({{"adresse", "12"}, {"wirkung", "stellen"}, {"ausgang", "rot"}}),
       gruenAn,
       {aus(), an(), aus(), an()},
       {{}, rot, {}, rot}},
      {"motorola follows red",
       schalt({{"protokoll", "motorola"}, {"adresse", "12"}, {"ausgang", "rot"}}),
       {},
       {aus(), an(), aus()},
       {{}, {{"schalt:if_1|motorola|12", "rot"}}, {{"schalt:if_1|motorola|12", "gruen"}}}},
  };
  for (const Reihe& r : reihen) pruefe(r);

  struct Teile {
    const char* text;
    std::optional<SchaltZiel> soll;
  };
  // The parts are taken from the right, so the first one may itself contain "|": "a|b" stays
  // whole. The number is read but not checked against the address range, which lets -4 through; an
  // empty first part, an unknown protocol or a missing part gives nullopt.
  const std::vector<Teile> teile = {
      {"schalt:if_1|dcc|12", SchaltZiel{"if_1", "dcc", 12}},
      {"schalt:a|b|pv|3", SchaltZiel{"a|b", "pv", 3}},
      {"schalt:if_1|motorola|-4", SchaltZiel{"if_1", "motorola", -4}},
      {"schalt:|dcc|5", std::nullopt},
      {"schalt:if_1|abc|5", std::nullopt},
      {"schalt:if_1|dcc|x", std::nullopt},
      {"schalt:dcc|5", std::nullopt},
      {"weiche:if_1|dcc|5", std::nullopt},
  };
  for (const Teile& t : teile) EXPECT_EQ(TeileSchaltBezeichner(t.text), t.soll) << t.text;

  const std::vector<ArtOption> wahl = schaltZustandsWahl();
  // Stops the test on a wrong size, because front and back must not be called on an empty vector.
  // The states 0 to 15 match the decoder rows, where 16 is out of range.
  ASSERT_EQ(wahl.size(), 16u);
  EXPECT_EQ(wahl.front(), (ArtOption{"0", "Zustand 0"}));
  EXPECT_EQ(wahl.back(), (ArtOption{"15", "Zustand 15"}));
  // The on state and the off state must offer the same choice as schaltZustandsWahl, so that the
  // catalogue and the function cannot drift apart.
  for (const ArtWert& w : artInfo("schaltdecoder")->Werte)
    if (w.Schluessel == "zustand" || w.Schluessel == "zustandAus") {
      EXPECT_EQ(std::vector<ArtOption>(w.Auswahl.begin(), w.Auswahl.end()), wahl);
    }
}

TEST(Aktoren, UncouplerTargets) {
  // Surrounding blanks are dropped; the prefix has to be there and an id has to follow it,
  // otherwise there is no target.
  EXPECT_EQ(EntkupplerVon(baustein("entkuppler", {}, " entkuppler:E1 ")), "E1");
  EXPECT_EQ(EntkupplerVon(baustein("entkuppler", {}, "entkuppler:")), std::nullopt);
  EXPECT_EQ(EntkupplerVon(baustein("entkuppler", {}, "E1")), std::nullopt);
}

}  // namespace
}  // namespace talvor::ablauf
