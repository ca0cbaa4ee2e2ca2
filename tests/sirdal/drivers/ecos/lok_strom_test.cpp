/*
 * Checks the stream of locomotive events: a snapshot on subscribing, then one event per change,
 * and a stored reason once the stream ends. The driver subscribes to the locomotive list and to
 * each locomotive, reads their state and afterwards asks for the station's status at intervals,
 * which also shows that the line is alive. Events are turned into short texts so that whole
 * sequences can be compared. Stream tests drain the snapshot first, since later events queue up
 * behind it.
 */
#include "sirdal/drivers/ecos/lok_strom.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "sirdal/drivers/ecos/hilfe.h"

namespace talvor::sirdal::drivers::ecos::test {
namespace {

using Strs = std::vector<std::string>;

std::string text(const driver::LocoEvent& e) {
  if (e.Kind == "speed")
    return base::sprintf("speed %s %d %d %s /%d", e.Protocol, e.Address, e.Speed, e.Direction,
                         e.SpeedSteps);
  if (e.Kind == "function")
    return base::sprintf("function %d F%d %t", e.Address, e.Function, e.FunctionOn);
  // Without station data the event falls through to the last line and appears as the bare word
  // "zentrale".
  if (e.Kind == "zentrale" && e.Zentrale)
    return base::sprintf("zentrale %t %d", e.Zentrale->FahrstromAn, e.Zentrale->StromgrenzeMA);
  return e.Kind;
}

class EcosLokStrom : public EcosSim {
 protected:
  void SetUp() override {
    // The base class has to run first because it creates the fake. Locomotive 1005 is then set up
    // again with a direction, a speed and functions, so that the snapshot has something to report.
    EcosSim::SetUp();
    fake->lokAnlegen(
        {.id = 1005, .addr = 3, .protocol = "DCC28", .dir = 1, .speedstep = 5, .funcset = "101"});
    fake->boosterLimit(65000, 4000);
  }
  base::Chan<driver::LocoEvent> abonniere() {
    auto q = treiber->SubscribeLocoEvents(abo.ctx, dev);
    EXPECT_TRUE(q) << q.error().message();
    // EXPECT does not stop the test, so a failed subscription returns an empty channel in place of
    // a dereferenced error.
    return q ? *q : base::Chan<driver::LocoEvent>{};
  }
  // The events that arrive within `frist`.
  Strs ereignisse(const base::Chan<driver::LocoEvent>& q, base::Duration frist = 500ms) {
    Strs alle;
    const base::Time bis = uhr.now().add(frist);
    while (uhr.now().before(bis)) {
      // Each wait gets only what is left of the window, so a steady flow of events cannot stretch
      // it. A missing event means either timeout or a closed queue, and both end the collection.
      std::optional<driver::LocoEvent> e = naechstes(q, bis.sub(uhr.now()));
      if (!e) break;
      alle.push_back(text(*e));
    }
    return alle;
  }
  // A context of its own lets a test cancel the stream while ctx stays usable for other calls.
  base::WithCancel abo = base::withCancel(ctx);
};

TEST_F(EcosLokStrom, SnapshotStatusAndLiveChanges) {
  base::Chan<driver::LocoEvent> q = abonniere();
  // The function set "101" switches on F0 and F2. F1 is off and is not reported, and neither is
  // locomotive 1006, which has no speed yet.
  EXPECT_EQ(ereignisse(q), (Strs{"speed dcc 3 5 reverse /28", "function 3 F0 true",
                                 "function 3 F2 true", "zentrale true 4000"}));
  EXPECT_EQ(neueZeilen(),
            (Strs{"queryObjects(10, addr, protocol)", "request(10, view)", "request(1005, view)",
                  "request(1006, view)", "get(1005, dir, speedstep, funcset)",
                  "get(1006, dir, speedstep, funcset)", "request(1, view)", "queryObjects(27)",
                  "get(65000, limit)", "get(1, status)"}));

  struct Schritt {
    std::function<void()> tue;
    Strs erwartet;
  };
  // The steps build on each other. SHUTDOWN after STOP gives nothing because the track power is
  // already off, and a repeated speed is dropped, while a repeated function event is passed on. In
  // "1001" F0 and F3 are already on, so only F2 changes. Object 1009 is not in the list. The mfx
  // locomotive has address 0 and is reported as 33774, which equals 32768 plus its object ID 1006.
  const std::vector<Schritt> schritte{
      {[&] { fake->setzeStatus("STOP"); }, {"zentrale false 4000"}},
      {[&] { fake->setzeStatus("SHUTDOWN"); }, {}},
      {[&] { fake->fremdeFahrt(1005, 20); }, {"speed dcc 3 20 reverse /28"}},
      {[&] { fake->fremdeFahrt(1005, 20); }, {}},
      {[&] { fake->fremdeRichtung(1005, 0); }, {"speed dcc 3 20 forward /28"}},
      {[&] { fake->fremdeFunktion(1005, 3, true); }, {"function 3 F3 true"}},
      {[&] { fake->fremdeFunktion(1005, 3, true); }, {"function 3 F3 true"}},
      {[&] {
         fake->sende({"<EVENT 1005>", "1005 funcset[1001]", "<END 0 (OK)>"});
       },
       {"function 3 F2 false"}},
      {[&] {
         fake->sende({"<EVENT 1009>", "1009 speedstep[9]", "<END 0 (OK)>"});
       },
       {}},
      {[&] { fake->fremdeFahrt(1006, 7); }, {"speed mfx 33774 7 forward /126"}},
  };
  for (size_t i = 0; i < schritte.size(); ++i) {
    schritte[i].tue();
    EXPECT_EQ(ereignisse(q), schritte[i].erwartet) << "Schritt " << i;
  }
  neueZeilen();
  uhr.sleep(kStatusAbstand);
  EXPECT_EQ(neueZeilen(), (Strs{"get(1, status)"}));
}

TEST_F(EcosLokStrom, ANewLocomotiveIsSubscribedAfterTheListSettles) {
  base::Chan<driver::LocoEvent> q = abonniere();
  ereignisse(q);
  neueZeilen();
  fake->neueLok({.id = 1007, .addr = 7, .protocol = "DCC14"});
  // Stops just short of the delay to show that a changed list is not read at once.
  uhr.sleep(kResyncVerzug - 100ms);
  EXPECT_TRUE(neueZeilen().empty());
  uhr.sleep(kStromTakt + 100ms);
  // The whole list is queried again, but only the new locomotive gets a subscription; the known
  // ones keep theirs.
  EXPECT_EQ(neueZeilen(), (Strs{"queryObjects(10, addr, protocol)", "request(1007, view)"}));
  fake->fremdeFahrt(1007, 4);
  EXPECT_EQ(ereignisse(q), (Strs{"speed dcc 7 4 forward /14"}));
}

TEST_F(EcosLokStrom, TheEndIsStoredBeforeTheQueueCloses) {
  base::Chan<driver::LocoEvent> q = abonniere();
  ereignisse(q);
  fake->schliessen();
  for (;;) {
    std::optional<driver::LocoEvent> e = naechstes(q);
    if (!e) break;
  }
  // Read right after the queue ran dry, without polling: a consumer that sees the close must find
  // the reason already stored.
  std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, "eof");
  EXPECT_EQ(treiber->client(dev)->senkenAnzahl(), 0u);
}

TEST_F(EcosLokStrom, ANoAnswerEndsTheStreamWithWache) {
  base::Chan<driver::LocoEvent> q = abonniere();
  ereignisse(q);
  fake->zurueckhalten("get(1, status)");
  // Covers the pause until the next status query, the limit for its answer and a second to spare.
  uhr.sleep(kStatusAbstand + kAntwortFrist + 1s);
  EXPECT_FALSE(naechstes(q));
  std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, "wache");
  EXPECT_EQ(ende->Grund, "ECoS 127.0.0.2: keine Antwort auf get(1) binnen 5s");
}

TEST_F(EcosLokStrom, CancellingEndsLocal) {
  base::Chan<driver::LocoEvent> q = abonniere();
  ereignisse(q);
  abo.cancel();
  EXPECT_FALSE(naechstes(q));
  EXPECT_EQ(treiber->LetztesStreamEnde(dev)->Weg, "lokal");
  // Cancelling ends only this stream; the shared connection stays open.
  EXPECT_EQ(fake->verbindungen(), 1u);
}

TEST_F(EcosLokStrom, ARefusedSubscriptionLeavesNoSink) {
  fake->ablehnen("request(10, view)", 25);
  auto q = treiber->SubscribeLocoEvents(ctx, dev);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "ECoS lehnt request(10, view) ab: Code 25 (refused by script)");
  EXPECT_EQ(treiber->client(dev)->senkenAnzahl(), 0u);
}

TEST(EcosLokZustand, FoldingOptions) {
  lokZustand z{.eintrag = {.objektID = 1005, .adresse = 3, .proto = "dcc", .stufen = 28}};
  // The values cover trimming (" 7 "), a function with a state ("4, 1"), a number that cannot be
  // read, a missing state and an option the stream does not use. The function set "01" sets F0 and
  // F1 only, so F4 keeps the value it had before.
  for (Option o : std::vector<Option>{{"dir", "1"},
                                      {"speedstep", " 7 "},
                                      {"func", "4, 1"},
                                      {"func", "x,1"},
                                      {"func", "9"},
                                      {"funcset", "01"},
                                      {"name", "egal"}})
    z.falte(o);
  EXPECT_EQ(z.dir, "reverse");
  EXPECT_EQ(z.stufe, 7);
  EXPECT_EQ(z.fns, (std::map<int64_t, bool>{{0, false}, {1, true}, {4, true}}));
  EXPECT_TRUE(lokZustand{}.schnappschuss(base::Time{}).empty());
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ecos::test
