// What plans make trains do, on a server that is not started: route wishes checked and queued,
// departures waiting for a release, speed steps, journey states, wagons, run-out and turnouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "einheit/einheit.h"
#include "server/ablauf/ablauf.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/kurve.h"
#include "server/follower/follower.h"
#include "server/server_fixture.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Builds what a plan's block asks for. PlanName and Baustein together make the origin "Ablauf „P“
// / b2" that the log lines and the queued commands carry; Zahl is used for speeds.
ablauf::Schreibwunsch wunsch(std::string objekt, std::string detail, double zahl = 0,
                             std::string baustein = "b2") {
  return {.Objekt = std::move(objekt),
          .Detail = std::move(detail),
          .An = true,
          .Zahl = zahl,
          .PlanID = "p",
          .PlanName = "P",
          .Baustein = std::move(baustein)};
}

// The locomotives are given by id, in order. An empty list gives a train without any.
project::Train zug(std::string id, std::vector<std::string> loks) {
  project::Train t;
  t.ID = std::move(id);
  for (std::string& l : loks) t.Locos.push_back({.ID = std::move(l), .Rev = false});
  return t;
}

// Wishes are called directly and their effects read from the queues, the trace, the remembered
// refusals and the log. The maps for orders, self-driving and train states belong to the fixture,
// so a test can change them between calls.
class AblaufFahren : public ServerFixture {
 protected:
  void SetUp() override {
    // Switches the route dispatcher on. It is set before the server is built; the test with the
    // dispatcher off erases it and builds a second server.
    umgebung["DRAVO_DISPATCHER"] = "1";
    s = bauen();
    ab = &s->ablauf();
    project::Loco l;
    l.ID = "L";
    l.Name = "Ellok";
    // The 28 steps are the upper limit the speed tests run into for this locomotive.
    l.SpeedSteps = 28;
    base::MutexLock lock(s->mu);
    s->project.Locos = {l};
    s->project.Trains = {zug("T", {"L"})};
    // Route wishes are refused while the hardware is offline, so the fixture starts online and the
    // refusal test switches it off itself.
    s->hardwareOnline = true;
  }
  // Counts log lines that contain the text. A line counts once, however often the text occurs in
  // it, which makes it fit for checking that repeats stay silent.
  size_t zeilenMit(std::string_view text) {
    size_t n = 0;
    for (const std::string& z : prozessZeilen())
      if (z.find(text) != std::string::npos) ++n;
    return n;
  }
  // Empties the queue without waiting, so a later call returns just what came in since. This also
  // makes room again in a full queue.
  std::vector<ablaufFahrtCmd> geschlangt() {
    std::vector<ablaufFahrtCmd> aus;
    while (std::optional<ablaufFahrtCmd> c = ab->ablaufFahrtCh.tryRecv()) aus.push_back(*c);
    return aus;
  }
  // The situation holds pointers into the fixture, not copies, so it follows later changes to the
  // maps and must not outlive the test.
  ablaufTaktLage lage() {
    ablaufTaktLage l;
    l.orders = &orders;
    l.autoSt = &autoSt;
    l.trainSt = &trainSt;
    return l;
  }
  std::unique_ptr<Server> s;
  Ablauf* ab = nullptr;
  std::map<std::string, follower::goOrder> orders;
  std::map<std::string, follower::autoState> autoSt;
  follower::ZugStaende trainSt;
};

// --- Route wishes ---

TEST_F(AblaufFahren, RouteWishIsQueuedWithItsViasAndTraced) {
  // Counting the colon-separated fields from 0, field 1 is the destination B4, field 2 the mode,
  // field 3 is empty (no station) and field 4 holds the vias, split at commas. The "@" of a
  // station stays in the via.
  ab->ablaufFahrstrasseSchreiben(wunsch("zug:T", "fahrstrasse:B4:fahren::B3,@S1"), lage());
  const std::vector<ablaufFahrtCmd> c = geschlangt();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].train, "T");
  EXPECT_EQ(c[0].ziel, "B4");
  EXPECT_EQ(c[0].modus, "fahren");
  EXPECT_EQ(c[0].anlass, "Ablauf „P“ / b2");
  EXPECT_FALSE(c[0].bahnhof);
  EXPECT_EQ(c[0].ueber, (std::vector<std::string>{"B3", "@S1"}));
  const std::vector<ablaufSpurZeile> spur = ab->ablaufSpurLesen();
  ASSERT_EQ(spur.size(), 1u);
  EXPECT_EQ(spur[0].Detail.Text, "→ B4 (fahren)");
  // Field 3 must be "bahnhof" exactly; a capital B books a block of that id.
  ab->ablaufFahrstrasseSchreiben(wunsch("zug:T", "fahrstrasse:S1:folgen:bahnhof"), lage());
  ab->ablaufFahrstrasseSchreiben(wunsch("zug:T", "fahrstrasse:S1:folgen:Bahnhof"), lage());
  const std::vector<ablaufFahrtCmd> b = geschlangt();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(b[0].bahnhof);
  EXPECT_FALSE(b[1].bahnhof);
  // Too few fields or no train: nothing at all.
  ab->ablaufFahrstrasseSchreiben(wunsch("zug:T", "fahrstrasse:B4"), lage());
  ab->ablaufFahrstrasseSchreiben(wunsch("zug:", "fahrstrasse:B4:fahren"), lage());
  EXPECT_TRUE(geschlangt().empty());
  // One entry from the first wish and two from the pair above. Wishes that are dropped as
  // incomplete leave neither a trace nor a log line.
  EXPECT_EQ(ab->ablaufSpurLesen().size(), 3u);
  EXPECT_EQ(zeilenMit("nicht gefahren"), 0u);
}

TEST_F(AblaufFahren, RouteWishRefusalsAreLoggedOncePerKeyAndRemembered) {
  s->dispatcher = std::make_unique<fahrstrasse::dispatcher>();
  // Gives train T a new held route, replacing the one before. Whether it has arrived decides if T
  // may be given another.
  const auto halten = [&](bool angekommen) {
    auto r = std::make_shared<follower::heldRoute>();
    r->angekommen = angekommen;
    s->dispatcher->held["T"] = r;
  };
  struct Fall {
    const char* was;
    std::function<void()> vorher;
    const char* grund;  // "" : queued
  };
  // The cases build on each other: the second puts the hardware back online, and the fourth keeps
  // the arrived route of the third, so that the drive order alone is the reason for its refusal.
  const std::vector<Fall> faelle{
      {"offline",
       [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
         base::MutexLock lock(s->mu);
         s->hardwareOnline = false;
       },
       "die Hardware ist offline"},
      {"held, not arrived",
       [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
         {
           base::MutexLock lock(s->mu);
           s->hardwareOnline = true;
         }
         halten(false);
       },
       "dieser Zug hält bereits eine Fahrstraße"},
      {"held and arrived", [&] { halten(true); }, ""},
      {"drive order", [&] { orders["T"] = {}; }, "dieser Zug fährt bereits unter Auftrag"},
  };
  for (const Fall& f : faelle) {
    f.vorher();
    // Asking twice tells the two outcomes apart: a refusal is logged a single time, while an
    // accepted wish is queued both times.
    for (int i = 0; i < 2; ++i)
      ab->ablaufFahrstrasseSchreiben(wunsch("zug:T", "fahrstrasse:B4:fahren"), lage());
    const std::map<std::string, std::string> m = ab->absagen.lesen();
    if (*f.grund == 0) {
      // The case before left a refusal for T. A wish that is accepted has to remove it, or the
      // train would go on showing a reason that no longer holds.
      EXPECT_FALSE(m.contains("T")) << f.was;
      EXPECT_EQ(geschlangt().size(), 2u) << f.was;
      continue;
    }
    EXPECT_EQ(m.at("T"), f.grund) << f.was;
    EXPECT_EQ(zeilenMit(std::string("Ablauf „P“ / b2: T → B4 nicht gefahren — ") + f.grund), 1u)
        << f.was << ": repeats stay silent";
    EXPECT_TRUE(geschlangt().empty()) << f.was;
  }
}

TEST_F(AblaufFahren, RouteWishWithTheDispatcherOffOrAFullQueue) {
  {
    // The environment is changed for the second server; ab still points to the one from SetUp,
    // which was built with the dispatcher on and is used further down.
    umgebung.erase("DRAVO_DISPATCHER");
    kanal = "dev";
    std::unique_ptr<Server> aus = bauen();
    aus->ablauf().ablaufFahrstrasseSchreiben(wunsch("zug:T", "fahrstrasse:B4:fahren"), lage());
    EXPECT_EQ(aus->ablauf().absagen.lesen().at("T"),
              "der Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)");
  }
  // A train on self-driving is still accepted. It causes a warning, and the wishes go into the
  // queue all the same.
  autoSt["T"] = {.Mode = "auto", .On = true};
  // Nine wishes for a queue of eight: b0 to b7 fit and b8 is refused. The differing block ids also
  // show that the warning is held back per train and not per block.
  for (int i = 0; i < 9; ++i)
    ab->ablaufFahrstrasseSchreiben(
        wunsch("zug:T", "fahrstrasse:B4:fahren", 0, "b" + std::to_string(i)), lage());
  EXPECT_EQ(ab->absagen.lesen().at("T"), "die Fahr-Schlange ist voll");
  EXPECT_EQ(zeilenMit("steht auf Selbstfahrer „auto“"), 1u) << "one warning per train";
  EXPECT_EQ(geschlangt().size(), 8u);
}

TEST_F(AblaufFahren, ShuntingWithViasIsRefusedBeforeTheEngineHearsOfIt) {
  ablaufFahrtCmd c{.train = "T",
                   .ziel = "B9",
                   .modus = "rangier",
                   .anlass = "A",
                   .bahnhof = false,
                   .ueber = {"B3"}};
  // The result is a pair: the message for the engine, or nothing together with the reason for the
  // refusal.
  auto [msg, absage] = ab->ablaufBuchung(false, true, c);
  EXPECT_FALSE(msg);
  EXPECT_EQ(absage, "Zwischenziele gibt es beim Rangieren nicht");
  // Without a station map a station written with "@" ends the stage: only the station is booked.
  c.ueber = {"B3", "@S1", "B7"};
  // The mode in c still reads "rangier" here; this call passes its two flags the other way round
  // and is booked. B3 stays a via, @S1 becomes the station without its "@", and neither B7 nor the
  // destination B9 is in the message, so To is empty.
  auto [m, nein] = ab->ablaufBuchung(true, false, c);
  ASSERT_TRUE(m) << nein;
  EXPECT_EQ(m->Ueber, (std::vector<std::string>{"B3"}));
  EXPECT_EQ(m->Bahnhof, "S1");
  EXPECT_EQ(m->To, "");
  EXPECT_TRUE(m->AsIs && m->Folge && m->Runde && m->ZielBenannt);
}

// --- Departure release ---

TEST_F(AblaufFahren, TheWatchLetsNoTrainWaitForever) {
  const base::Time jetzt = uhr.now();
  trainSt["T"].BlockID = "B2";
  // Replaces the whole order, which sets up the wait again after the watch has cleared it. Without
  // a value FreigabeSeit keeps its default, the case of a wait whose start was not noted.
  const auto warten = [&](std::optional<base::Duration> seit) {
    follower::goOrder o;
    o.FreigabeWartet = true;
    if (seit) o.FreigabeSeit = jetzt.add(-*seit);
    orders["T"] = o;
  };
  // No engine yet.
  warten(1s);
  // With no engine running nobody could give the release, so the wait ends at once, after 1 s
  // instead of the full minute.
  ab->ablaufFreigabeWacht(orders, trainSt, jetzt);
  EXPECT_FALSE(orders["T"].FreigabeWartet);
  EXPECT_EQ(zeilenMit("Ablaufsteuerung: Zug T fährt ohne Freigabe los — die Ablaufsteuerung "
                      "läuft gerade nicht."),
            1u);
  // A plan with a departure sensor in B2 and a release behind it is responsible.
  ablauf::Plan p;
  p.ID = "p";
  p.Name = "P";
  p.Aktiv = true;
  ablauf::Baustein a;
  a.ID = "a";
  a.Art = "abfahrt";
  a.Objekt = "block:B2";
  ablauf::Baustein f;
  f.ID = "f";
  f.Art = "freigabe";
  f.Objekt = "zug:T";
  p.Bausteine = {a, f};
  // The cable makes the plan responsible: the departure block names B2, and the release block
  // reached from it names train T. This is what the check for T in B2 finds and for B3 does not.
  p.Kabel = {{.Von = "a", .VonAus = "", .Nach = "f", .NachEin = ""}};
  ASSERT_TRUE(ab->ablaufSpeichern({p}));
  ASSERT_TRUE(ab->ablaufFreigabeNoetig("T", "B2"));
  EXPECT_FALSE(ab->ablaufFreigabeNoetig("T", "B3"));
  struct Fall {
    std::optional<base::Duration> seit;
    bool wartetNoch;
  };
  // The limit itself counts as expired: 59.9 s still waits and 60 s does not. A wait with no noted
  // start is not taken for an endlessly old one, so the train goes on waiting.
  for (const Fall& f2 : {Fall{59900ms, true}, Fall{std::nullopt, true}, Fall{60s, false}}) {
    warten(f2.seit);
    ab->ablaufFreigabeWacht(orders, trainSt, jetzt);
    EXPECT_EQ(orders["T"].FreigabeWartet, f2.wartetNoch);
  }
  EXPECT_EQ(zeilenMit("Zug T fährt ohne Freigabe los — kein Ablauf hat innerhalb von 1m0s "
                      "freigegeben."),
            1u);
  // Standing elsewhere, no running plan is responsible any more.
  warten(1s);
  // The plan is unchanged but speaks for B2. Once T stands in B3 the wait ends after 1 s, and the
  // log gives a different reason than the timeout.
  trainSt["T"].BlockID = "B3";
  ab->ablaufFreigabeWacht(orders, trainSt, jetzt);
  EXPECT_EQ(zeilenMit("kein laufender Ablauf ist dafür noch zuständig."), 1u);
}

TEST_F(AblaufFahren, AReleaseClearsTheWaitOnceAndWaitingTrainsAreListedById) {
  // The ids are ordered as text, so Z10 comes before Z2. Z3 has an order but does not wait and
  // must not be listed.
  for (const char* z : {"Z2", "Z10"}) orders[z].FreigabeWartet = true;
  orders["Z3"] = {};
  trainSt["Z10"].BlockID = "B1";
  const std::vector<ablauf::Abfahrt> w = ab->ablaufWartende(orders, trainSt, {{"Z2", "IC"}});
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].ZugID, "Z10");
  EXPECT_EQ(w[0].Block, "block:B1");
  EXPECT_EQ(w[1].Gattung, "IC");
  // Z2 has no train state, so its block is empty. It is still listed, since its departure waits
  // whether or not its place is known.
  EXPECT_EQ(w[1].Block, "");
  // The second release finds the wait already cleared and does nothing, which leaves one log line
  // and one trace entry.
  for (int i = 0; i < 2; ++i)
    ab->ablaufFreigeben("Z2", orders, wunsch("zug:Z2", "freigabe", 0, "b3"));
  ab->ablaufFreigeben("Z3", orders, wunsch("zug:Z3", "freigabe"));
  EXPECT_FALSE(orders["Z2"].FreigabeWartet);
  EXPECT_EQ(zeilenMit("Ablaufsteuerung: Abfahrt von Zug Z2 freigegeben — Ablauf „P“ / b3."), 1u);
  EXPECT_EQ(ab->ablaufSpurLesen().size(), 1u) << "nothing to release writes no trace";
}

// --- Speed steps ---

TEST_F(AblaufFahren, SpeedsBecomeSteps) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  {
    base::MutexLock lock(s->mu);
    // Three kinds of locomotive are needed: L with a learned curve, O with none, and E with an
    // entry whose curve is empty. The last two are refused with different texts. The braces
    // release the lock before the calls below.
    s->project.Eingelernt["L"] = testing::gerade(60);
    project::Loco ohne;
    ohne.ID = "O";
    ohne.Name = "Kleinlok";
    ohne.SpeedSteps = 126;
    s->project.Locos.push_back(ohne);
    s->project.Eingelernt["E"] = project::TrainLearnedCurve{};
    project::Loco leer = ohne;
    leer.ID = "E";
    leer.Name = "Rangierlok";
    s->project.Locos.push_back(leer);
  }
  struct Fall {
    const char* lok;
    const char* zug;
    const char* einheit;
    double tempo;
    int64_t stufe;
    const char* absage;  // start of the refusal
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Plain steps are cut to whole numbers and held between 0 and the locomotive's steps: 30.9 gives
  // 30 with 126 steps but 28 with 28. 1e300 gives 126, so the limit has to apply before the
  // conversion to an integer. O has no curve, yet together with train T it gets the same step 28
  // as L for 87 km/h.
  for (const Fall& f : {
           Fall{"L", "", "stufe", 200, 28, ""},
           Fall{"L", "", "stufe", 30.9, 28, ""},
           Fall{"O", "", "stufe", 30.9, 30, ""},
           Fall{"O", "", "stufe", 1e300, 126, ""},
           Fall{"O", "", "stufe", -5, 0, ""},
           Fall{"lok:L", "", "kmh", 87, 28, ""},
           Fall{"O", "T", "kmh", 87, 28, ""},
           Fall{"O", "", "kmh", 87, 0, "„Kleinlok“ hat noch keine gelernte Kennlinie — 87 km/h"},
           Fall{"E", "", "kmh", 87, 0,
                "87 km/h (27.8 cm/s) liegen außerhalb der gelernten Kennlinie von „Rangierlok“."},
           Fall{"X", "", "kmh", 87, 0, "Lok ohne Namen hat noch keine"},
           Fall{"O", "", "stufe", nan, 0, "NaN ist keine gültige Geschwindigkeit"},
       }) {
    auto [stufe, absage] = ab->ablaufStufeFuer(f.lok, f.zug, f.einheit, f.tempo);
    // Refusals are compared by their beginning, and the step is checked for accepted rows; the 0
    // in a refused row is just a filler.
    EXPECT_TRUE(absage.starts_with(f.absage)) << f.lok << " " << f.tempo << ": " << absage;
    if (*f.absage == 0) {
      EXPECT_EQ(stufe, f.stufe) << f.lok << " " << f.tempo;
    }
  }
  // The unit is a setting for the whole process, so it is put back afterwards or later tests would
  // read mph in their texts. The speed is still given in km/h: 87 / 1.609 = 54.1 mph, with the
  // same 27.8 cm/s on the layout.
  einheit::Setzen(true);
  EXPECT_EQ(ab->ablaufStufeFuer("E", "", "kmh", 87).second,
            "54.1 mph (27.8 cm/s) liegen außerhalb der gelernten Kennlinie von „Rangierlok“.");
  einheit::Setzen(false);
}

TEST_F(AblaufFahren, AStepIsSentOnceUntilItChanges) {
  driveSender& q = s->fahrauftraege().sender;
  // The server is not started, so the queue is not emptied and the drop in free places is the
  // number of commands sent so far.
  const size_t frei = q.frei();
  const auto schreiben = [&](const char* detail, double zahl) {
    ab->ablaufFahrstufeSchreiben(wunsch("lok:L", detail, zahl), "L", lage());
  };
  schreiben("fahrstufe:vor:stufe", 10);
  schreiben("fahrstufe:vor:stufe", 10);
  EXPECT_EQ(frei - q.frei(), 1u) << "the same step goes out once";
  schreiben("fahrstufe:zurueck:stufe", 10);
  EXPECT_EQ(frei - q.frei(), 2u) << "a new direction goes out again";
  // Under a drive order a stop goes out, a start is refused once and never sent.
  orders["T"] = {};
  for (int i = 0; i < 3; ++i) schreiben("fahrstufe:vor:stufe", 12);
  EXPECT_EQ(frei - q.frei(), 2u);
  EXPECT_EQ(zeilenMit("Ablauf „P“ / b2: L fährt unter Auftrag (Zug T) — die Fahrstufe bleibt bei "
                      "der Engine."),
            1u);
  // A stop is let through even under an order, so a plan can still halt a locomotive that the
  // engine is driving.
  schreiben("fahrstufe:vor:stufe", 0);
  EXPECT_EQ(frei - q.frei(), 3u);
  // A full queue: the step is not remembered, so the next cycle tries again; one line.
  orders.clear();
  for (driveCmd d{.trainID = "X", .locoID = "X"}; q.frei() > 0;) ASSERT_TRUE(q.enqueueDriveCmd(d));
  for (int i = 0; i < 2; ++i) schreiben("fahrstufe:vor:stufe", 20);
  // Had the failed attempt been remembered as sent, step 20 would count as done and the locomotive
  // would never get it.
  EXPECT_TRUE(ab->ablaufFahrstufeMussRaus("L", 20, 1));
  EXPECT_EQ(zeilenMit("Ablaufsteuerung: Ablauf „P“ / b2 — Fahr-Schlange voll, Fahrstufe 20 nicht "
                      "gesendet."),
            1u);
}

TEST_F(AblaufFahren, NamedSpeedsListAndFindings) {
  // No driving map and no engine settings: only shunting, at 40 km/h.
  EXPECT_EQ(ab->ablaufTempi(), (std::map<std::string, double>{{"rangier", 40}}));
  const ablaufObjektListe liste = ab->ablaufTempoListe();
  // The named speed comes first, followed by the two entries for a typed number, in km/h or as a
  // step.
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste[0].Name, "Rangieren (40 km/h)");
  EXPECT_EQ(liste[1].ID, "kmh");
  EXPECT_EQ(liste[2].ID, "stufe");
  ablauf::Plan p;
  // Of the four, "creep" is a named speed with no value in this server's settings. "kmh" and
  // "stufe" bring their own number, and "rangier" has its 40 km/h.
  for (const char* tempo : {"creep", "kmh", "stufe", "rangier"}) {
    ablauf::Baustein b;
    b.ID = tempo;
    b.Art = "fahrstufe";
    b.Werte =
        json::Map<std::string, std::string>(std::map<std::string, std::string>{{"tempo", tempo}});
    p.Bausteine.push_back(b);
  }
  const std::vector<ablauf::Warnung> w = ab->ablaufTempoBefunde(p);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Baustein, "creep");
  EXPECT_TRUE(w[0].satz.Text.starts_with(
      "Das Tempo „creep“ ist in den Anlagen-Einstellungen nicht gesetzt — "));
}

// --- Journey states, wagons, run-out ---

TEST_F(AblaufFahren, JourneyStates) {
  s->dispatcher = std::make_unique<fahrstrasse::dispatcher>();
  // R has a refusal and nothing else, neither position nor route nor order. It must still get a
  // journey, with all other fields at their defaults.
  ab->absagen.setzen("R", "kein Weg");
  trainSt["T"].BlockID = "B1";
  trainSt["T"].tempoStufe = "langsam";
  // Builds a held route from B1 over B2, B3 and B4. bookedTo is the index of the last booked hop,
  // so the block waited for is the one at bookedTo + 1: with 0 that is B3, and with 2 there is no
  // hop left.
  auto route = [&](std::string zug, int64_t bookedTo, std::string why, bool angekommen) {
    auto r = std::make_shared<follower::heldRoute>();
    r->from = "B1";
    for (const char* b : {"B2", "B3", "B4"}) r->hops.push_back({.Block = b});
    r->bookedTo = bookedTo;
    r->waitWhy = std::move(why);
    r->angekommen = angekommen;
    s->dispatcher->held[zug] = r;
  };
  route("T", 0, "belegt", false);
  route("V", 2, "belegt", false);
  route("A", 0, "belegt", true);
  orders["A"] = {};
  const std::map<std::string, ablauf::ZugFahrt> f = ab->ablaufZugFahrten(&orders, &trainSt);
  EXPECT_EQ(f.at("R"), (ablauf::ZugFahrt{.Absage = "kein Weg"}));
  EXPECT_EQ(f.at("T").Block, "B1");
  EXPECT_EQ(f.at("T").Stufe, "langsam");
  EXPECT_TRUE(f.at("T").Gebucht);
  EXPECT_EQ(f.at("T").Ziel, "B4");
  EXPECT_EQ(f.at("T").WartetVor, "B3") << "the hop after the booked one";
  EXPECT_EQ(f.at("V").WartetVor, "") << "booked to the last hop: no wait block";
  EXPECT_TRUE(f.at("A").Gebucht) << "an arrived route does not book, the drive order does";
  // The arrived route still lies in the dispatcher, but its destination B4 must not show as one
  // the train is heading for.
  EXPECT_EQ(f.at("A").Ziel, "");
}

TEST_F(AblaufFahren, WagonLengthsRunOutAndTheirFindings) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  {
    base::MutexLock lock(s->mu);
    // W3 has length 0, which stands for a wagon whose length was not entered.
    for (auto [id, cm] : {std::pair{"W1", 20.0}, {"W2", 25.0}, {"W3", 0.0}}) {
      project::Wagon w;
      w.ID = id;
      w.LengthCm = cm;
      s->project.Wagons.push_back(w);
    }
    project::Train r = zug("R", {"L"});
    // R has a marshalling order, so its lengths follow that and skip the locomotive: W2, W1 gives
    // 25, 20. U has none and its wagon list is used instead.
    r.Reihung = {"L", "W2", "W1"};
    project::Train u = zug("U", {});
    u.Wagons = {{.ID = "W1", .Rev = false}, {.ID = "W3", .Rev = false}, {.ID = "??", .Rev = false}};
    s->project.Trains.push_back(r);
    s->project.Trains.push_back(u);
  }
  EXPECT_EQ(ab->ablaufWagenlaengen(),
            (std::map<std::string, std::vector<double>>{{"R", {25, 20}}, {"U", {20, 0, 0}}}));
  ablauf::Plan p;
  // R has two wagons, so asking for 3 is a finding and asking for 2 is not. For U the count fits,
  // but the second wagon has no length, and the finding names it by counting from 1.
  for (auto [id, zugID, n] :
       {std::tuple{"zwei", "zug:R", "3"}, {"luecke", "zug:U", "3"}, {"gut", "zug:R", "2"}}) {
    ablauf::Baustein b;
    b.ID = id;
    b.Art = "fahrstrecke";
    b.Name = id;
    b.Objekt = zugID;
    b.Werte = json::Map<std::string, std::string>(
        std::map<std::string, std::string>{{"mass", "wagen"}, {"wagen", n}});
    p.Bausteine.push_back(b);
  }
  const std::vector<ablauf::Warnung> w = ab->ablaufWagenBefunde(p);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].satz.Text,
            "„zwei“ soll 3 Wagenlängen weit fahren — an diesem Zug hängen nur 2 Wagen. So wird gar "
            "nicht gefahren.");
  EXPECT_TRUE(w[1].satz.Text.starts_with("Wagen 2 dieses Zuges hat keine gepflegte Länge — "));
  // Run-out: nothing below half a step.
  trainSt["T"].EffStep = 0.4;
  EXPECT_TRUE(ab->ablaufAuslauf(&trainSt).empty());
}

// --- Turnouts ---

class AblaufWeichen : public AblaufFahren {
 protected:
  // Adds a track plan that covers the kinds of turnout: an id written as a number, a hand-thrown
  // one, a fixed one, one without an address, and a signal that is no turnout at all.
  void SetUp() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    AblaufFahren::SetUp();
    const char* insts = R"({"insts":[
      {"id":"W3","type":"turnoutL","name":"Einfahrt","swInterfaceId":"s","swAddr":12,"swProto":"dcc","swInvert":true},
      {"id":4,"type":"dreiweg","swInterfaceId":"s","swAddr":13,"swInvert":true},
      {"id":"Y","type":"y","name":"Einfahrt","swAddr":14,"swInvert":true},
      {"id":"H","type":"turnoutR","handWeiche":true,"swAddr":15},
      {"id":"F","type":"turnoutR","festState":0,"swAddr":16},
      {"id":"N","type":"turnoutR"},
      {"id":"D","type":"dkw","swAddr":17},
      {"id":"S","type":"signal"}]})";
    base::MutexLock lock(s->mu);
    // A model that cannot be read ends SetUp with a fatal failure, and the test body is then not
    // run, so no test works on an empty plan.
    ASSERT_TRUE(json::unmarshal(insts, s->project.TrackPlan.Model));
  }
  // Empties the switching queue without waiting, as geschlangt does for the drive queue.
  std::vector<weicheCmd> gestellt() {
    std::vector<weicheCmd> aus;
    while (std::optional<weicheCmd> c = ab->weicheSendCh.tryRecv()) aus.push_back(*c);
    return aus;
  }
};

TEST_F(AblaufWeichen, TypesRouteTurnoutsAndTheEditorList) {
  // The types cover each turnout of the plan, including those that cannot be switched, and leave
  // out the signal. The id 4 is a number in the plan and a text here.
  EXPECT_EQ(ab->ablaufWeichenTypen(), (std::map<std::string, std::string>{{"4", "dreiweg"},
                                                                          {"D", "dkw"},
                                                                          {"F", "turnoutR"},
                                                                          {"H", "turnoutR"},
                                                                          {"N", "turnoutR"},
                                                                          {"W3", "turnoutL"},
                                                                          {"Y", "y"}}));
  struct Fall {
    const char* id;
    bool invert;
    int64_t npos;
  };
  // All three have swInvert set, yet the three-way turnout reports no inversion. Swapping is a
  // matter of two positions; with three there is no single opposite.
  for (const Fall& f : {Fall{"W3", true, 2}, Fall{"4", false, 3}, Fall{"Y", true, 2}}) {
    auto v = ab->ablaufWeicheVia(f.id, 1);
    ASSERT_TRUE(v) << f.id;
    EXPECT_EQ(v->second.Invert, f.invert) << f.id;
    EXPECT_EQ(v->second.NPos, f.npos) << f.id;
  }
  EXPECT_EQ(ab->ablaufWeicheVia("4", 0)->first, "Weiche 4");
  EXPECT_FALSE(ab->ablaufWeicheVia("S", 0));
  std::vector<std::string> namen;
  // The list offers what a plan can switch, so hand-thrown H, fixed F and N without an address are
  // missing. Two turnouts are called Einfahrt, so both get their address added to tell them apart;
  // a turnout without a name is called by its id.
  for (const ablaufObjekt& o : ab->ablaufWeichen()) namen.push_back(o.ID + "=" + o.Name);
  EXPECT_EQ(namen,
            (std::vector<std::string>{"weiche:W3=Einfahrt · Adr. 12", "weiche:Y=Einfahrt · Adr. 14",
                                      "weiche:4=Weiche 4", "weiche:D=Weiche D"}));
}

TEST_F(AblaufWeichen, TurnoutWishes) {
  s->dispatcher = std::make_unique<fahrstrasse::dispatcher>();
  // Unknown position for the type: nothing.
  ab->ablaufWeicheSchreiben(wunsch("weiche:W3", "links"), lage());
  EXPECT_TRUE(gestellt().empty());
  // Reserved: refused, also when it lies right already; a new holder is reported again.
  s->weichen().recordTurnoutPos("W3", 1);
  // The key is made of interface, address and protocol, here those of W3. The reserved position 1
  // is the very one the wish asks for, and the wish is refused all the same.
  s->dispatcher->resTurnout["s|12|dcc"] = {.owner = "T", .pos = 1};
  for (int i = 0; i < 2; ++i) ab->ablaufWeicheSchreiben(wunsch("weiche:W3", "abzweig"), lage());
  // The new holder makes this a new refusal, so it is logged although the wish is the same as
  // before. This owner has a text of its own and is not called a train.
  s->dispatcher->resTurnout["s|12|dcc"] = {.owner = "stelllauf", .pos = 1};
  ab->ablaufWeicheSchreiben(wunsch("weiche:W3", "abzweig"), lage());
  EXPECT_EQ(zeilenMit("Ablauf „P“ / b2: Einfahrt ist von Zug T gebucht — nicht gestellt."), 1u);
  EXPECT_EQ(zeilenMit("Einfahrt wird gerade vom Weichen-Stelllauf gestellt — nicht gestellt."), 1u);
  // The reservation must be gone first, since it is checked before the stored position and would
  // otherwise answer the next wish.
  s->dispatcher->resTurnout.clear();
  // The stored position: nothing, not even a trace line.
  ab->ablaufWeicheSchreiben(wunsch("weiche:W3", "abzweig"), lage());
  EXPECT_TRUE(gestellt().empty());
  EXPECT_TRUE(ab->ablaufSpurLesen().empty());
  // Fixed: once.
  for (int i = 0; i < 2; ++i) ab->ablaufWeicheSchreiben(wunsch("weiche:F", "abzweig"), lage());
  EXPECT_EQ(zeilenMit("Ablauf „P“ / b2: Weiche F ist festgelegt — nicht gestellt. Aufheben: "
                      "Bearbeiten → Weiche → „Festgelegt“."),
            1u);
  // Switched: queued with its index and reason, traced.
  ab->ablaufWeicheSchreiben(wunsch("weiche:W3", "gerade"), lage());
  const std::vector<weicheCmd> c = gestellt();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].via.Pos, 0);
  EXPECT_EQ(c[0].lage, "gerade");
  EXPECT_EQ(c[0].grund, "Ablauf „P“ / b2");
  EXPECT_EQ(ab->ablaufSpurLesen().size(), 1u);
  // A full queue says so.
  while (ab->weicheEinreihen(weicheCmd{})) {
  }
  ab->ablaufWeicheSchreiben(wunsch("weiche:4", "links"), lage());
  EXPECT_EQ(zeilenMit("Ablaufsteuerung: Ablauf „P“ / b2 — Schaltschlange voll, Weiche 4 nicht "
                      "gestellt."),
            1u);
}

TEST_F(AblaufWeichen, TurnoutFindings) {
  ablauf::Plan p;
  // Adds a turnout block whose id is also its name, so a finding can be recognised by either.
  // Values left out of werte are what several of the cases are about.
  const auto block = [&](std::string id, std::string objekt,
                         std::map<std::string, std::string> werte) {
    ablauf::Baustein b;
    b.ID = id;
    b.Name = id;
    b.Art = "weiche";
    b.Objekt = std::move(objekt);
    b.Werte = json::Map<std::string, std::string>(std::move(werte));
    p.Bausteine.push_back(b);
  };
  block("dkw", "weiche:D", {{"wirkung", "umschalten"}});
  // Sets one position to "ad" and leaves the other open. The finding complains about "abzweig",
  // which the plan does not contain: it is the default, and a dkw knows no such position.
  block("dkwAbzweig", "weiche:D", {{"lageAus", "ad"}});
  block("drei", "weiche:4", {{"lage", "links"}});
  block("gerade", "weiche:W3", {});
  const std::vector<ablauf::Warnung> w = ab->ablaufWeichenBefunde(p);
  // Two blocks pass: "dkw" switches over and names no position, and "gerade" falls back on
  // defaults that an ordinary turnout has. The findings come in the order of the blocks.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].Baustein, "dkwAbzweig");
  EXPECT_EQ(w[0].satz.Text,
            "„dkwAbzweig“ hat die Lage „abzweig“ nicht — dieses Bauteil kennt „A–D“, „B–C“, "
            "„A–C“, „B–D“. Der Kasten würde nichts stellen.");
  EXPECT_EQ(w[1].Baustein, "drei");
  EXPECT_TRUE(w[1].satz.Text.starts_with("„drei“ hat 3 Lagen — ")) << w[1].satz.Text;
}

}  // namespace
}  // namespace talvor::server
