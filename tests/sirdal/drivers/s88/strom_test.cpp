// The feedback stream against the fake S88 controller: on the simulated clock over the in-memory
// network (start requests, keep-alives, current poll, gap watch, watchdog, the end of a stream,
// held requests, rescan), and once per transport on real loopback sockets.
#include <gtest/gtest.h>

#include <functional>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "base/task_group.h"
#include "dravo/packet.h"
#include "fakes/fake_ostrel.h"
#include "fakes/fake_s88.h"
#include "sirdal/drivers/s88/s88.h"

namespace talvor::sirdal::drivers::s88 {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Module 5 has names and an identity, module 9 has type 0 and 16 channels. A full snapshot of both
// is 8 + 16 = 24 events, the number most tests read away first.
std::vector<fakes::S88Modul> zweiModule() {
  fakes::S88Modul smart{.adresse = 5, .typ = 0x31, .name = "Ost"};
  smart.kanalNamen = {"", "Gl1"};
  smart.identitaet = {10, 0x71, 1, 2, 3, 0x36, 0x37, 4, 5, 6, 0x37};
  return {smart, fakes::S88Modul{.adresse = 9, .typ = 0, .kanaele = 16}};
}

// What a request looked like on the wire: command, number and payload.
struct Gesendet {
  uint8_t cmd, pno;
  Bytes p;
  // Compares all three fields, so one EXPECT_EQ can check a whole request.
  bool operator==(const Gesendet&) const = default;
};

class S88Sim : public ::testing::Test {
 protected:
  // The firmware version decides the transport: major 6 talks TCP and major 5 UDP, although the
  // device says "tcp" in both cases. The tests rely on this to choose the path. `wache` switches
  // on the receive watchdog.
  void starten(uint8_t major, uint8_t minor = 2, bool wache = false) {
    fake = std::make_unique<fakes::FakeS88>(fakes::FakeS88::Optionen{
        .net = &netz, .host = "127.0.0.2", .major = major, .minor = minor, .bus1 = zweiModule()});
    dev = {.ID = "s88",
           .ProductID = 10,
           .Host = "127.0.0.2",
           .Port = fake->port(),
           .Firmware = std::to_string(major) + "." + std::to_string(minor),
           .Transport = "tcp",
           .RxWatchdog = wache};
  }
  // Needs starten() first. It keeps the cancel handle in `abo`, the queue in `events` and the
  // module list in `module`, then lets the stream run until it has nothing left to do at the
  // current simulated time.
  void abonnieren(bool rescan = false) {
    abo = base::withCancel(base::Context::background());
    base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(abo.ctx, dev, rescan);
    ASSERT_TRUE(a) << a.error().message();
    events = a->c;
    module = a->module;
    uhr.waitIdle();
  }
  // Returns fewer than `n` events when the queue closes or when 5 s of simulated time pass without
  // one. The wait starts afresh for each event, so callers that depend on the number must check
  // the size.
  std::vector<driver::FeedbackEvent> lesen(size_t n) {
    std::vector<driver::FeedbackEvent> out;
    while (out.size() < n) {
      bool da = false;
      base::select(base::recvCase(events,
                                  [&](std::optional<driver::FeedbackEvent> e) {
                                    // An empty optional means the queue is closed; `da` stays
                                    // false and ends the loop just as the time-out does.
                                    if (!e) return;
                                    da = true;
                                    out.push_back(std::move(*e));
                                  }),
                   base::timeoutCase(uhr, 5s));
      if (!da) break;
    }
    return out;
  }
  // Whether the event queue closes within `frist`; what is still in it is read away.
  bool zu(base::Duration frist) {
    // A fixed end time, so events still in the queue can't prolong the wait.
    const base::Time ende = uhr.now().add(frist);
    for (;;) {
      bool offen = false, da = false;
      base::select(base::recvCase(events,
                                  [&](std::optional<driver::FeedbackEvent> e) {
                                    da = true;
                                    offen = e.has_value();
                                  }),
                   base::timeoutCase(uhr, ende.sub(uhr.now())));
      if (!da) return false;
      if (!offen) {
        // The queue may close before the stream's tasks have wound up. Waiting here lets callers
        // look at heldFor() or start a new fake directly afterwards.
        uhr.waitIdle();
        return true;
      }
    }
  }
  std::vector<Gesendet> gesendet() {
    // Requests still on their way must reach the fake first, or the list would depend on timing.
    uhr.waitIdle();
    std::vector<Gesendet> out;
    for (const fakes::DravoEmpfang& e : fake->empfangen())
      out.push_back({fakes::kommando(e), fakes::paketNummer(e), fakes::nutzlast(e)});
    return out;
  }
  std::vector<base::Time> zeiten(uint8_t cmd) {
    uhr.waitIdle();
    std::vector<base::Time> out;
    for (const fakes::DravoEmpfang& e : fake->anfragen(cmd)) out.push_back(e.at);
    return out;
  }
  template <class T>
  base::Chan<T> nebenher(std::function<T()> fn) {
    // Room for one result lets the task send it and finish even if the test hasn't come to recv()
    // yet.
    base::Chan<T> c = base::Chan<T>::make(1);
    aufgaben.go([c, fn](base::Context) { c.send(fn()); });
    return c;
  }
  // Asks for "tcp" in every case; whether the held stream, a one-shot connection or UDP is used is
  // up to the driver, and that is what the tests look at.
  base::Result<Bytes> via(uint8_t cmd, Bytes p, base::Duration frist = 900ms) {
    return treiber->requestVia("tcp", cmd, p, frist, dev);
  }

  // Clock and network stand first because the members below are built on them and must be
  // destroyed before them.
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  std::unique_ptr<fakes::FakeS88> fake;
  driver::Device dev;
  std::shared_ptr<Driver> treiber = New(nullptr, netz);
  base::WithCancel abo;
  base::Chan<driver::FeedbackEvent> events;
  std::vector<driver::BusModule> module;
  base::TaskGroup aufgaben;  // after the driver: its calls end before the driver goes
};

TEST_F(S88Sim, OverTCPTheStreamReadsItsModulesStartsAndKeepsAlive) {
  starten(6);
  const base::Time start = uhr.now();
  abonnieren();
  std::vector<Gesendet> g = gesendet();
  ASSERT_GE(g.size(), 10u);
  // The first six requests read the configuration and the modules: 0xA0 and 0x35 once, then 0xA3,
  // 0xAB and 0xA5 for module 5, but just 0xA3 for module 9.
  const std::vector<Gesendet> liste(g.begin(), g.begin() + 6);
  EXPECT_EQ(liste[0].cmd, 0xA0);
  EXPECT_EQ(liste[1].cmd, 0x35);
  EXPECT_EQ((std::vector<std::pair<uint8_t, Bytes>>{{liste[2].cmd, liste[2].p},
                                                    {liste[3].cmd, liste[3].p},
                                                    {liste[4].cmd, liste[4].p},
                                                    {liste[5].cmd, liste[5].p}}),
            (std::vector<std::pair<uint8_t, Bytes>>{
                {0xA3, {5}}, {0xAB, {5, 1}}, {0xA5, {5}}, {0xA3, {9}}}));
  // Taking the expected number from the request itself leaves it out of the comparison. For 0xA7
  // it is fixed instead: there the packet number is the module address 5.
  EXPECT_EQ(g[6], (Gesendet{0x01, g[6].pno, {1}}));
  EXPECT_EQ(g[7], (Gesendet{0x30, g[7].pno, {}}));
  EXPECT_EQ(g[8], (Gesendet{0xA7, 5, {5}}));
  EXPECT_EQ(g[9], (Gesendet{0x9A, g[9].pno, {1}}));
  ASSERT_EQ(module.size(), 2u);
  EXPECT_EQ(module[0].Name, "Ost");
  EXPECT_EQ(module[1].Channels, 16);

  // The opening snapshot comes in module order: indexes 0 to 7 are module 5, 8 to 23 module 9, so
  // index 23 is channel 16.
  const std::vector<driver::FeedbackEvent> erste = lesen(24);
  ASSERT_EQ(erste.size(), 24u);
  EXPECT_EQ(erste[0].ModuleID, "5");
  EXPECT_EQ(erste[8].ModuleID, "9");
  EXPECT_EQ(erste[23].Channel, 16);

  fake->kontakt(9, 3, true);
  const std::vector<driver::FeedbackEvent> e = lesen(1);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ModuleID, "9");
  EXPECT_EQ(e[0].Channel, 3);
  EXPECT_TRUE(e[0].Occupied);

  // Sleeps to 30.5 s after the start, half a second past the last expected keep-alive: one at the
  // beginning and three more at 10 s steps make four.
  uhr.sleep(start.add(30500ms).sub(uhr.now()));
  const std::vector<base::Time> leben = zeiten(0x9A);
  ASSERT_EQ(leben.size(), 4u);
  for (size_t i = 1; i < leben.size(); ++i) EXPECT_EQ(leben[i].sub(leben[i - 1]), 10s);
  // With this firmware neither the current poll 0xAA nor GetVersion 0x0F may appear.
  EXPECT_TRUE(zeiten(0xAA).empty());
  EXPECT_TRUE(zeiten(0x0F).empty());
}

TEST_F(S88Sim, OverUDPTheStreamKeepsAliveWithGetVersionAndPollsCurrents) {
  starten(5, 12);
  abonnieren();
  const base::Time start = uhr.now();
  std::vector<Gesendet> g = gesendet();
  ASSERT_GE(g.size(), 10u);
  EXPECT_EQ(g[6].cmd, 0x01);
  EXPECT_EQ(g[7].cmd, 0x30);
  EXPECT_EQ(g[8], (Gesendet{0xA7, 5, {5}}));
  // GetVersion stands where the TCP stream sends 0x9A.
  EXPECT_EQ(g[9].cmd, 0x0F);
  for (const fakes::DravoEmpfang& e : fake->empfangen()) EXPECT_EQ(e.transport, "udp");
  // In 20.5 s the keep-alive comes at about 0, 10 and 20 s, three times, and the current poll
  // every 2 s from 2 to 20 s, ten times.
  uhr.sleep(20500ms);
  const std::vector<base::Time> leben = zeiten(0x0F);
  ASSERT_EQ(leben.size(), 3u);
  EXPECT_EQ(leben[2].sub(leben[1]), 10s);
  const std::vector<base::Time> strom = zeiten(0xAA);
  ASSERT_EQ(strom.size(), 10u);
  EXPECT_EQ(strom[0].sub(start), 2s);
  EXPECT_EQ(strom[1].sub(strom[0]), 2s);
  for (const fakes::DravoEmpfang& e : fake->anfragen(0xAA)) {
    // The poll uses the module address as packet number too. Module 9 is not polled.
    EXPECT_EQ(fakes::paketNummer(e), 5);
    EXPECT_EQ(fakes::nutzlast(e), Bytes{5});
  }
}

TEST_F(S88Sim, AGapInTheEventNumbersReadsTheSnapshotOnceASecond) {
  starten(5, 12);
  abonnieren();
  lesen(24);
  fake->kontakt(9, 1, true);
  fake->kontakt(9, 1, false);
  // Skips an event number; the driver can notice this only when the next contact change arrives,
  // hence the change that follows.
  fake->luecke();
  fake->kontakt(9, 2, true);
  lesen(3);
  // One 0x30 request from the start of the stream and one because of the gap.
  EXPECT_EQ(zeiten(0x30).size(), 2u);
  fake->luecke();
  fake->kontakt(9, 2, false);
  // The second gap falls into the same second, so the count stays at 2. A missing event would make
  // lesen() wait out its 5 s, and the gap would no longer lie within that second.
  lesen(1);
  EXPECT_EQ(zeiten(0x30).size(), 2u);
}

TEST_F(S88Sim, ASilentControllerEndsTheStreamAfter25sOnlyWithTheWatchdog) {
  for (bool wache : {true, false}) {
    SCOPED_TRACE(wache);
    starten(6, 2, wache);
    abonnieren();
    lesen(24);
    // From here on the fake answers nothing while the driver goes on sending.
    fake->stumm(true);
    uhr.waitIdle();
    const base::Time still = uhr.now();
    if (wache) {
      ASSERT_TRUE(zu(40s));
      const base::Duration nach = uhr.now().sub(still);
      // The limit is 25 s of silence; the upper bound grants one more second for the stream to
      // notice.
      EXPECT_GE(nach, 25s);
      EXPECT_LE(nach, 26s);
      // Silence doesn't stop the keep-alives: those at about 0, 10 and 20 s were still received.
      EXPECT_GE(zeiten(0x9A).size(), 3u);
      std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
      ASSERT_TRUE(ende);
      EXPECT_EQ(ende->Weg, "wache");
      EXPECT_EQ(treiber->heldFor(dev.Host), nullptr);
    } else {
      // Without the watchdog the stream outlives 60 s of silence, so the test has to cancel it
      // itself.
      EXPECT_FALSE(zu(60s));
      abo.cancel();
      ASSERT_TRUE(zu(5s));
    }
    fake.reset();
  }
}

TEST_F(S88Sim, CancellingEndsLocallyAndStoresTheEndBeforeTheQueueCloses) {
  starten(6);
  // Before the first stream has ended there is no stored end.
  EXPECT_FALSE(treiber->LetztesStreamEnde(dev));
  abonnieren();
  lesen(24);
  abo.cancel();
  ASSERT_TRUE(zu(5s));
  // Read right after the queue closed: a consumer that sees the close must already find the
  // reason.
  std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, "lokal");
  EXPECT_EQ(ende->Grund, "");
  EXPECT_GE(ende->Ereignisse, 24);
  EXPECT_EQ(treiber->heldFor(dev.Host), nullptr);
  // Afterwards a request goes one-shot.
  const size_t vorher = fake->anfragen(0xA8).size();
  base::Result<Bytes> a = via(0xA8, {5});
  // The handle is gone, so this answer can't have come over the stream; exactly one more 0xA8
  // shows that it wasn't sent twice.
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->size(), 25u);
  EXPECT_EQ(fake->anfragen(0xA8).size(), vorher + 1);
}

TEST_F(S88Sim, HeldRequestsGoThroughTheStream) {
  starten(6);
  abonnieren();
  lesen(24);
  // The source port of the keep-alive identifies the stream's connection. A later request from the
  // same port went through it.
  const int streamPort = fake->anfragen(0x9A).at(0).vonPort;
  // An ACK with another packet number is the answer.
  fake->skript(0xA8, fakes::DravoSkript{.payload = Bytes(25, 3), .nurFalschePno = true});
  base::Result<Bytes> a = via(0xA8, {5});
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, Bytes(25, 3));
  EXPECT_EQ(fake->anfragen(0xA8).back().vonPort, streamPort);

  fake->skript(0xA8, fakes::DravoSkript{.nack = true});
  a = via(0xA8, {5});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "NACK für 0xA8: vom Gerät abgelehnt (NACK)");
  // The error keeps its cause beneath the text, so callers can test for a refusal without
  // comparing messages.
  EXPECT_TRUE(a.error().is(dravo::kNACKAbgelehnt));

  // A second request while one is pending is refused at once.
  fake->skript(0xA8, fakes::DravoSkript{.payload = Bytes(25, 1), .verzoegerung = 500ms});
  // via() blocks until the answer comes 500 ms later, so it runs in a task while the test goes on.
  base::Chan<base::Result<Bytes>> erste =
      nebenher<base::Result<Bytes>>([&] { return via(0xA8, {5}); });
  // The first request must be pending in the stream before the second is queued, or the order
  // would be open.
  uhr.waitIdle();
  std::shared_ptr<heldHandle> h = treiber->heldFor(dev.Host);
  ASSERT_TRUE(h);
  base::Chan<heldResp> antwort = base::Chan<heldResp>::make(1);
  // Put straight into the handle's queue, past requestVia(), to reach the stream loop while it is
  // waiting for an answer.
  h->reqs.send(heldReq{.cmd = 0xA3, .payload = {5}, .timeout = 900ms, .reply = antwort});
  std::optional<heldResp> zweite = antwort.recv();
  ASSERT_TRUE(zweite && zweite->err);
  EXPECT_EQ(zweite->err->message(), "gehaltene Verbindung beendet");
  std::optional<base::Result<Bytes>> r = erste.recv();
  // The refused second request leaves the first one alone; it still gets its own payload.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, Bytes(25, 1));

  // No answer: the loop gives up after the time-out on its next second.
  fake->skript(0xA8, fakes::DravoSkript{.still = true});
  const base::Time vor = uhr.now();
  a = via(0xA8, {5});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "keine Antwort auf 0xA8 über die gehaltene Verbindung");
  // 900 ms time-out plus at most one second until the loop's next look makes 1900 ms.
  EXPECT_LE(uhr.now().sub(vor), 1900ms);
}

TEST_F(S88Sim, AHeldRequestWhileTheModuleListIsReadEndsAfterItsTimeOut) {
  starten(6);
  // Holds the subscription in its module list for 3 s, much longer than the 900 ms the held
  // request will wait.
  fake->skript(0xA0, fakes::DravoSkript{.payload = {0}, .verzoegerung = 3s});
  base::Chan<bool> fertig = nebenher<bool>([&] {
    abo = base::withCancel(base::Context::background());
    base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(abo.ctx, dev, false);
    if (a) events = a->c;
    return a.has_value();
  });
  uhr.sleep(100ms);
  // The handle is registered before the module list is complete, so requests can already arrive
  // that no loop serves yet.
  ASSERT_TRUE(treiber->heldFor(dev.Host));
  const base::Time vor = uhr.now();
  base::Result<Bytes> a = via(0xA8, {5});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "gehaltene Verbindung beendet");
  // Exactly the request's own time-out, without the extra second of the running loop.
  EXPECT_EQ(uhr.now().sub(vor), 900ms);
  // The expired request doesn't harm the subscription, which still succeeds.
  EXPECT_EQ(fertig.recv(), std::optional<bool>(true));
}

TEST_F(S88Sim, AUDPControllerNeverUsesTheHeldStream) {
  starten(5, 12);
  abonnieren();
  // A handle exists for UDP as well, so its presence alone must not send a request through the
  // stream.
  ASSERT_TRUE(treiber->heldFor(dev.Host));
  base::Result<Bytes> a = via(0xA8, {5});
  ASSERT_TRUE(a) << a.error().message();
  const fakes::DravoEmpfang anfrage = fake->anfragen(0xA8).back();
  EXPECT_EQ(anfrage.transport, "udp");
  // A source port other than that of the stream's start request proves a socket of its own.
  EXPECT_NE(anfrage.vonPort, fake->anfragen(0x01).at(0).vonPort);
}

TEST_F(S88Sim, RescanAsksTheControllerTwiceThreeSecondsApart) {
  starten(6);
  const base::Time vor = uhr.now();
  abonnieren(true);
  // The pause lies inside SubscribeFeedback(), so a rescan blocks its caller for at least 3 s.
  EXPECT_GE(uhr.now().sub(vor), 3s);
  const std::vector<base::Time> t = zeiten(0xA0);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_GE(t[1].sub(t[0]), 3s);
  for (const fakes::DravoEmpfang& e : fake->anfragen(0xA0)) EXPECT_EQ(fakes::nutzlast(e), Bytes{1});
  EXPECT_EQ(module.size(), 2u);
}

TEST_F(S88Sim, WhileTheFirmwareIsBusyNothingIsSent) {
  starten(6);
  // Set by hand; no update runs. Each of the four calls below must refuse with the same text
  // before it opens anything.
  treiber->fwBusy = true;
  const std::string text = "Firmware-Update läuft – S88.2-Bus gesperrt";
  base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback({}, dev, false);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), text);
  EXPECT_EQ(treiber->FeedbackSnapshot({}, dev).error().message(), text);
  EXPECT_EQ(treiber->ScanBus({}, dev, 0).error().message(), text);
  EXPECT_EQ(treiber->RescanBus({}, dev).error().message(), text);
  EXPECT_TRUE(gesendet().empty());
  EXPECT_EQ(treiber->heldFor(dev.Host), nullptr);
}

TEST_F(S88Sim, TheSnapshotAndTheScanGoOneShot) {
  starten(6);
  fake->kontakt(5, 2, true);
  base::Result<std::vector<driver::FeedbackEvent>> s = treiber->FeedbackSnapshot({}, dev);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(s->size(), 24u);
  // Index 1 is channel 2 of module 5, the contact set above.
  EXPECT_TRUE((*s)[1].Occupied);
  // Bus 1 holds one module by the controller's configuration.
  fake->konfiguration({1, 1, 0, 0, 0, 0, 0, 0});
  const base::Time vor = uhr.now();
  base::Result<std::vector<driver::BusModule>> b = treiber->ScanBus({}, dev, 2);
  ASSERT_TRUE(b) << b.error().message();
  ASSERT_EQ(b->size(), 1u);
  // The controller lists modules 5 and 9 in one row; with one module on bus 1, the 5 belongs there
  // and the 9 to bus 2, the bus asked for.
  EXPECT_EQ((*b)[0].Address, 9);
  EXPECT_GE(uhr.now().sub(vor), 4 * 80ms);
}

TEST_F(S88Sim, SettingsSendNothingOrGiveUpWithTheirTexts) {
  starten(6);
  // Turns success into "<ok>", so a test that expects an error fails readably instead of touching
  // a missing error.
  const auto text = [](const base::Result<void>& r) {
    return r ? std::string("<ok>") : r.error().message();
  };
  // An unreadable controller: nothing is written.
  fake->skript(0x35, fakes::DravoSkript{.still = true});
  const std::string w = text(treiber->WriteDeviceConfig({}, dev, json::Raw("{}")));
  // Only the beginning is compared, since the cause of the failed read follows it.
  EXPECT_TRUE(w.starts_with("Ist-Stand des S88-Vortells nicht lesbar, es wurde nichts geändert: "))
      << w;
  EXPECT_EQ(fake->anfragen(0x35).at(0).transport, "udp");
  fake->skript(0x35, fakes::DravoSkript{.payload = Bytes(7, 0)});
  EXPECT_EQ(text(treiber->WriteDeviceConfig({}, dev, json::Raw("{}"))),
            "Ist-Stand des S88-Vortells nicht lesbar, es wurde nichts geändert: Config-Antwort zu "
            "kurz (7 Bytes)");
  // Neither the silent nor the short answer may lead to a write, as the current settings weren't
  // known.
  EXPECT_TRUE(fake->anfragen(0x37).empty());
  // An empty object keeps the controller's split, addresses and RailCom switch.
  fake->skript(0x35, fakes::DravoSkript{
                         .payload = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 3, 1, 1, 0x26, 0x48, 0}});
  ASSERT_EQ(text(treiber->WriteDeviceConfig({}, dev, json::Raw("{}"))), "<ok>");
  EXPECT_EQ(fakes::nutzlast(fake->anfragen(0x37).at(0)),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x25, 0xE4, 0, 0}));
  // The settings are read over UDP but written over TCP.
  EXPECT_EQ(fake->anfragen(0x37).at(0).transport, "tcp");

  fake->skript(0xA2, fakes::DravoSkript{.still = true});
  const std::string n = text(treiber->SetModuleName({}, dev, "5", "Nord"));
  EXPECT_TRUE(n.starts_with("vom S88-Vortell abgelehnt (Modul 5 an Adresse bekannt?): ")) << n;
  // An unanswered name is sent three times before the driver gives up.
  EXPECT_EQ(fake->anfragen(0xA2).size(), 3u);
  std::string umlaute;
  for (int i = 0; i < 16; ++i) umlaute += "ü";
  ASSERT_EQ(text(treiber->SetChannelName({}, dev, "5", 2, umlaute)), "<ok>");
  // The length byte counts UTF-8 bytes, not characters: 16 times "ü" at two bytes each is 32.
  EXPECT_EQ(fakes::nutzlast(fake->anfragen(0xA4).at(0))[2], 32);
  EXPECT_EQ(text(treiber->SetChannelName({}, dev, "5", 17, "x")), "ungültiger Kanal 17 (1–16)");

  EXPECT_EQ(text(treiber->AssignAddress({}, dev, 0)), "ungültige Adresse 0 (1–127)");
  EXPECT_EQ(text(treiber->AssignAddress({}, dev, 128)), "ungültige Adresse 128 (1–127)");
  // 7 is within range, so unlike 0 and 128 this request does go out and fails at the controller.
  const std::string a = text(treiber->AssignAddress({}, dev, 7));
  EXPECT_TRUE(
      a.starts_with("keine Antwort/abgelehnt — Modul im Programmiermodus? (Prog-Taste ~3 s): "))
      << a;
  EXPECT_EQ(fake->anfragen(0xA1).at(0).transport, "udp");
  // Thresholds count channels from 0 while SetChannelName() counts from 1, so 8 is the first
  // invalid index here.
  EXPECT_EQ(text(treiber->WriteThresholds({}, dev, "5", {8}, {})),
            "ungültiger Kanal-Index 8 (0–7)");
  EXPECT_TRUE(fake->anfragen(0xA9).empty());
}

// One run per transport on the machine's loopback sockets.
TEST(S88Loopback, AContactChangeArrivesOverEachTransport) {
  for (uint8_t major : {uint8_t{6}, uint8_t{5}}) {
    SCOPED_TRACE(major);
    fakes::FakeS88 fake({.major = major, .bus1 = zweiModule()});
    // Without a network argument, and with none given to the fake, both sides use real sockets and
    // real time.
    std::shared_ptr<Driver> treiber = New(nullptr);
    const driver::Device dev{.ID = "s88",
                             .ProductID = 10,
                             .Host = fake.host(),
                             .Port = fake.port(),
                             .Firmware = std::to_string(major) + ".0"};
    base::WithCancel abo = base::withCancel(base::Context::background());
    base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(abo.ctx, dev, false);
    ASSERT_TRUE(a) << a.error().message();
    // Empty both when the queue has closed and when 5 s pass without an event.
    const auto naechstes = [&]() -> std::optional<driver::FeedbackEvent> {
      std::optional<driver::FeedbackEvent> e;
      base::select(base::recvCase(a->c, [&](std::optional<driver::FeedbackEvent> x) { e = x; }),
                   base::timeoutCase(base::realClock(), 5s));
      return e;
    };
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(naechstes()) << i;
    // Real time has no waitIdle(), so the test polls for up to 100 * 10 ms until the fake counts a
    // subscriber. A contact change sent earlier might reach nobody.
    for (int i = 0; i < 100 && fake.abonnenten() == 0; ++i) base::realClock().sleep(10ms);
    fake.kontakt(5, 4, true);
    std::optional<driver::FeedbackEvent> e = naechstes();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ModuleID, "5");
    EXPECT_EQ(e->Channel, 4);
    EXPECT_TRUE(e->Occupied);
    EXPECT_EQ(fake.anfragen(0x01).at(0).transport, major >= 6 ? "tcp" : "udp");
    abo.cancel();
    // Reads away what is left after the cancel, until the queue closes or stays silent.
    while (naechstes()) {
    }
  }
}

}  // namespace
}  // namespace talvor::sirdal::drivers::s88
