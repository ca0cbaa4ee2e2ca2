// The node list cache on the simulated clock with the fake driver: shared reads, generations,
// the patient read, the driver's fault caught, the command-list counter, and the device of a
// request.
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/task_group.h"
#include "fakes/fake_driver.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/follower/follower.h"
#include "server/pravik/pravik.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// The product number pairs an interface with one of the two fakes, each of which is built for
// exactly one number.
project::Interface schaltInterface(const std::string& id, int64_t typ) {
  project::Interface i = project::testing::itf(id, id);
  i.DeviceID = typ;
  i.Host = "127.0.0.1";
  i.Capabilities = {"switch"};
  i.Enabled = true;
  return i;
}

// Output, bus and delay are fixed, so two lists built with this differ only in address, command or
// state. The names, aspects and outputs stay unset; a full read has to fill them in from the
// catalogue and the device's names.
drv::PravikNode knoten(int64_t adresse, int64_t kommando, int64_t zustand) {
  drv::PravikNode n;
  n.Address = adresse, n.Output = 12, n.Bus = 1, n.Command = kommando, n.State = zustand;
  n.DelayMs = 100, n.DelayRaw = 5;
  return n;
}

class PravikCache : public ServerFixture {
 protected:
  // The order matters: the project hook is set before the server is built, the capabilities and
  // the registry come next, and the server counts as online only at the end.
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {schaltInterface("P", drv::kProduktPravik),
                      schaltInterface("S", drv::kProduktS88)};
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    fd->biete<drv::pravikSwitcher>();
    // Node 9 is left incomplete on purpose: it has no free name, and its command 31 is missing
    // from the catalogue, which lists only 27.
    fd->knotenSetzen({knoten(4, 27, 1), knoten(9, 31, 0)}, {{4, "Ausfahrt"}},
                     {{27, 3, 2, 1, "Signal", {"rot", "grün"}}});
    // S can scan and report feedback but offers no switching, which is the combination the request
    // test needs for its own refusal.
    s88->biete<drv::BusScanner>().biete<drv::FeedbackSource>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(fd));
    ASSERT_TRUE(reg->Register(s88));
    // Replaces the server's prompt to rebuild the turnout map with a counter, so a test can tell a
    // stored list that changed something from one that did not.
    s->pravik().nachbarn.pvWeichenAnstossen = [this] { ++weichenAnstoesse; };
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->hardwareOnline = true;
    for (const char* id : {"P", "S"}) s->treiber().interfaceStatuses[id].Online = true;
    // Relies on P still being the first interface after normalizing.
    dev = deviceFromInterface(s->project.Interfaces[0]);
  }

  // Looks the switcher up anew on each call and reads with the background context. `fresh` asks
  // for a read past the cache; without it a cached list may answer.
  base::Result<pravikListe> lesen(bool fresh = false) {
    return s->pravik().pravikListeLesenVoll(base::Context::background(), "P",
                                            s->pravik().pravikSwitcherFor(dev), fresh, dev);
  }
  // Counts over the whole life of the fake, so a later expectation in the same test includes the
  // earlier reads.
  int64_t aufrufe(std::string_view op) {
    int64_t n = 0;
    for (const fakes::FakeAufruf& a : fd->aufrufe()) n += a.op == op;
    return n;
  }
  bool geloggt(std::string_view teil) {
    for (const std::string& z : prozessZeilen())
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }
  int64_t kommandolisten() { return s->follower().seq().kommandolisten.load(); }
  Pravik& p() { return s->pravik(); }

  // Shared with the registry: what a test scripts here acts on the very object the server calls.
  // Both fakes run on the simulated clock.
  std::shared_ptr<fakes::FakeDriver> fd =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{drv::kProduktPravik}, uhr);
  std::shared_ptr<fakes::FakeDriver> s88 =
      std::make_shared<fakes::FakeDriver>("s88f", std::set<int64_t>{drv::kProduktS88}, uhr);
  std::unique_ptr<Server> s;
  drv::Device dev;
  int weichenAnstoesse = 0;
};

TEST_F(PravikCache, SimultaneousRequestsShareOneReadAndTheCacheServesTheNext) {
  // Holds the driver call until it is released, which keeps the first read open long enough for
  // the second request to meet it.
  fd->sperren("NodeConfig");
  // Prefilled with failures, so a request that never ran cannot pass for a good one.
  std::vector<base::Result<pravikListe>> ergebnisse(2, base::fail(""));
  {
    base::TaskGroup g;
    g.go([&](base::Context) { ergebnisse[0] = lesen(); });
    // Even a request for a fresh list joins a read already under way instead of starting its own.
    g.go([&](base::Context) { ergebnisse[1] = lesen(true); });
    // Both requests must be blocked before the release. Otherwise the first could finish early and
    // the second would start a read of its own, making two.
    uhr.waitIdle();
    EXPECT_EQ(fd->wartend("NodeConfig"), 1);
    fd->freigeben("NodeConfig");
    // The group has to end before the results are looked at. Its context is ignored by both tasks,
    // so stopping it does not cancel a read.
    g.stop();
  }
  for (const base::Result<pravikListe>& r : ergebnisse) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->cached);
    EXPECT_TRUE(r->complete);
    ASSERT_EQ(r->nodes.size(), 2u);
    const drv::PravikNode& n = r->nodes[0];
    EXPECT_EQ(n.State, 1);
    EXPECT_EQ(n.FreeName, "Ausfahrt");
    EXPECT_EQ(n.Name, "Signal");
    EXPECT_EQ(n.Aspects, 3);
    EXPECT_EQ(n.CmdOutputs, 2);
    EXPECT_EQ(n.Colors, (json::List<std::string>{"rot", "grün"}));
    EXPECT_EQ(r->nodes[1].Name, "");  // a command type the catalogue does not list
  }
  EXPECT_EQ(aufrufe("NodeConfig"), 1);
  EXPECT_EQ(weichenAnstoesse, 1);

  base::Result<pravikListe> c = lesen();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->cached);
  EXPECT_EQ(aufrufe("NodeConfig"), 1);
  // A copy: changing it leaves the cache alone.
  c->nodes[0].State = 9;
  EXPECT_EQ(p().pravikNodesCacheLesen("P")->at(0).State, 1);

  // The server's own switching follows in place; an absent address changes nothing.
  p().pravikKnotenZustandSetzen("P", 4, 2);
  // The list holds addresses 4 and 9 only, so this must neither add a node 5 nor touch a
  // neighbour.
  p().pravikKnotenZustandSetzen("P", 5, 7);
  std::optional<std::vector<drv::PravikNode>> k = p().pravikNodesCacheLesen("P");
  ASSERT_TRUE(k);
  EXPECT_EQ((*k)[0].State, 2);
  EXPECT_EQ((*k)[1].State, 0);
}

// The flag of the drop decides the outcome: false stands for a change of states only, true for a
// change of configuration, after which the list being read is no longer worth handing out.
TEST_F(PravikCache, DropsDuringARead) {
  // A state-only drop: the list is handed out, not cached.
  fd->sperren("NodeConfig");
  base::Result<pravikListe> r = base::fail("");
  {
    base::TaskGroup g;
    g.go([&](base::Context) { r = lesen(); });
    uhr.waitIdle();
    // Dropped while the driver call is held, so the read began under an older generation than the
    // one it finishes in.
    p().pravikNodesCacheVerwerfenMit("P", false);
    fd->freigeben("NodeConfig");
    g.stop();
  }
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->cached);
  EXPECT_EQ(r->nodes.size(), 2u);
  EXPECT_FALSE(p().pravikNodesCacheLesen("P"));
  EXPECT_EQ(aufrufe("NodeConfig"), 1);

  // A configuration drop: the waiter reads again, and that list is cached.
  fd->sperren("NodeConfig");
  {
    base::TaskGroup g;
    g.go([&](base::Context) { r = lesen(); });
    uhr.waitIdle();
    p().pravikNodesCacheVerwerfenMit("P", true);
    fd->freigeben("NodeConfig");
    g.stop();
  }
  ASSERT_TRUE(r) << r.error().message();
  // One read from the first half, the held one here, and its repetition: 1 + 2 = 3.
  EXPECT_EQ(aufrufe("NodeConfig"), 3);
  EXPECT_TRUE(p().pravikNodesCacheLesen("P"));
}

// A device whose configuration changes during every read.
class staendigGeaendert final : public drv::pravikSwitcher {
 public:
  explicit staendigGeaendert(Pravik& p) : p_(p) {}
  int lesungen = 0;
  // Catalogue, names and states all succeed with empty answers, so only the drop in NodeConfig can
  // make the read start over.
  base::Result<std::vector<drv::PravikCommand>> CommandCatalog(const drv::Ctx&,
                                                               drv::Device) override {
    return std::vector<drv::PravikCommand>{};
  }
  base::Result<std::vector<drv::PravikNode>> NodeConfig(const drv::Ctx&, drv::Device) override {
    ++lesungen;
    // The drop falls inside the read itself, so every list is already outdated when it is
    // returned.
    p_.pravikNodesCacheVerwerfenMit("P", true);
    return std::vector<drv::PravikNode>{knoten(1, 1, 0)};
  }
  base::Result<std::map<int64_t, std::string>> NodeNames(const drv::Ctx&, drv::Device,
                                                         std::vector<int64_t>) override {
    return std::map<int64_t, std::string>{};
  }
  base::Result<std::vector<int64_t>> NodeStatus(const drv::Ctx&, drv::Device) override {
    return std::vector<int64_t>{};
  }
  base::Result<void> SetNode(const drv::Ctx&, drv::Device, int64_t, int64_t) override { return {}; }

 private:
  Pravik& p_;
};

TEST_F(PravikCache, AtMostFourPassesWhileTheConfigurationKeepsChanging) {
  auto sw = std::make_shared<staendigGeaendert>(p());
  // The switcher is passed in directly, bypassing the lookup, so the fixture's fake is not asked
  // at all.
  base::Result<pravikListe> r =
      p().pravikListeLesenVoll(base::Context::background(), "P", sw, false, dev);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Kommandoliste änderte sich während des Lesens — bitte erneut laden");
  EXPECT_EQ(sw->lesungen, 4);
  EXPECT_FALSE(p().pravikNodesCacheLesen("P"));
}

// Each scripted error is used up by one call, so the number scripted must match the number of
// attempts; one left over would spoil the next section.
TEST_F(PravikCache, FailingReads) {
  // Names missing three times: the last list, incomplete, not cached.
  for (int i = 0; i < 3; ++i) fd->fehlerSkripten("NodeNames", base::Error("weg"));
  base::Result<pravikListe> r = lesen();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->nodes.size(), 2u);
  EXPECT_FALSE(p().pravikNodesCacheLesen("P"));
  EXPECT_TRUE(
      geloggt("Pravik-Vortell P: Kommandoliste nur teilweise gelesen (Namen oder Katalog "
              "fehlen) — nicht gemerkt."));
  // A failing state read does not count against the list.
  fd->fehlerSkripten("NodeStatus", base::Error("weg"));
  r = lesen();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->complete);
  EXPECT_EQ(r->nodes[0].State, 0);  // as the node list brought it
  // The read above was complete and therefore cached. Without this drop the next call would be
  // answered from the cache and never meet the scripted errors.
  p().pravikNodesCacheVerwerfenMit("P", true);

  // The node list failing three times: its last error, the reads 250 ms apart.
  for (const char* e : {"eins", "zwei", "drei"}) fd->fehlerSkripten("NodeConfig", base::Error(e));
  // Marks the place in the call log, so that only the attempts of this section are timed.
  const size_t vorher = fd->aufrufe().size();
  r = lesen();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "drei");
  std::vector<base::Time> zeiten;
  std::vector<fakes::FakeAufruf> alle = fd->aufrufe();
  for (size_t i = vorher; i < alle.size(); ++i)
    if (alle[i].op == "NodeConfig") zeiten.push_back(alle[i].zeit);
  ASSERT_EQ(zeiten.size(), 3u);
  // The simulated clock allows an exact comparison instead of a tolerance.
  EXPECT_EQ(zeiten[1].sub(zeiten[0]), 250ms);
  EXPECT_EQ(zeiten[2].sub(zeiten[1]), 250ms);

  // A fault escaping the driver: caught, the waiter gets its error, the server goes on.
  fd->werfen("NodeStatus");
  // A state read that returns an error was tolerated above; one that throws ends the whole read.
  r = lesen();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Kommandoliste nicht gelesen — Fehler im Treiber (siehe Protokoll)");
  EXPECT_TRUE(
      geloggt("Pravik-Vortell P: Absturz beim Lesen der Kommandoliste abgefangen "
              "(NodeStatus ist abgestürzt) — der Sirdal läuft weiter."));
  // The fault must not leave a dead read behind that later requests would join and wait on.
  r = lesen();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->complete);

  // An empty list is never cached.
  EXPECT_FALSE(p().pravikNodesCacheSchreibenAb("P", {}, std::nullopt));
  // A list without a device id is refused too, even though it has a node.
  EXPECT_FALSE(p().pravikNodesCacheSchreibenAb("", {knoten(1, 1, 0)}, std::nullopt));
}

// Each step builds on the list stored by the one before, so the steps cannot be reordered. The
// counter is compared with its value at the start, not with zero.
TEST_F(PravikCache, CountsChangesFromOutsideOnceAndKeepsNotesOfAnEqualList) {
  // Same address and state, but command 27 against 31: a difference in configuration. The copy
  // below differs in state alone.
  const std::vector<drv::PravikNode> a{knoten(4, 27, 1)}, b{knoten(4, 31, 1)};
  std::vector<drv::PravikNode> aZustand = a;
  aZustand[0].State = 2;
  const int64_t k0 = kommandolisten();
  ASSERT_TRUE(p().pravikNodesCacheSchreibenAb("P", a, std::nullopt));
  EXPECT_EQ(kommandolisten(), k0);  // nothing known before
  EXPECT_EQ(weichenAnstoesse, 1);

  // Equal in every field: notes kept, no new map.
  p().gemeldetSetzen("P", "w1", "gemeldet");
  ASSERT_TRUE(p().pravikNodesCacheSchreibenAb("P", a, std::nullopt));
  EXPECT_EQ(p().gemeldet("P").size(), 1u);
  EXPECT_EQ(weichenAnstoesse, 1);
  // Another state: notes emptied, the map rebuilt, not counted as a configuration change.
  ASSERT_TRUE(p().pravikNodesCacheSchreibenAb("P", aZustand, std::nullopt));
  EXPECT_TRUE(p().gemeldet("P").empty());
  EXPECT_EQ(weichenAnstoesse, 2);
  EXPECT_EQ(kommandolisten(), k0);

  // Another configuration from outside: counted once.
  ASSERT_TRUE(p().pravikNodesCacheSchreibenAb("P", b, std::nullopt));
  EXPECT_EQ(kommandolisten(), k0 + 1);
  // The server's own change was counted by its drop, not again by the next list.
  p().pravikNodesCacheVerwerfenMit("P", true);
  EXPECT_EQ(kommandolisten(), k0 + 2);
  // This list differs from the one stored before the drop, yet the count stays at k0 + 2 because
  // the drop has already announced the change.
  ASSERT_TRUE(p().pravikNodesCacheSchreibenAb("P", a, std::nullopt));
  EXPECT_EQ(kommandolisten(), k0 + 2);
  // A write begun before a drop is refused.
  p().pravikNodesCacheVerwerfenMit("P", false);
  // The last argument is the generation the write began with; 0 is outdated after the drops above.
  // With no value, as in the other calls, nothing is compared.
  EXPECT_FALSE(p().pravikNodesCacheSchreibenAb("P", b, 0));

  // A drop of every device: all caches emptied, every remembered device announced.
  ASSERT_TRUE(p().pravikNodesCacheSchreibenAb("P", a, std::nullopt));
  ASSERT_TRUE(p().pravikNodesCacheSchreibenAb("Q", a, std::nullopt));
  // An empty id addresses every device.
  p().pravikNodesCacheVerwerfenMit("", true);
  EXPECT_FALSE(p().pravikNodesCacheLesen("P"));
  EXPECT_FALSE(p().pravikNodesCacheLesen("Q"));
  // Taken after the drop, so only the two lists that follow are judged. Both differ from what was
  // cached, and neither may count again.
  const int64_t k1 = kommandolisten();
  ASSERT_TRUE(p().pravikNodesCacheSchreibenAb("P", b, std::nullopt));
  ASSERT_TRUE(p().pravikNodesCacheSchreibenAb("Q", b, std::nullopt));
  EXPECT_EQ(kommandolisten(), k1);
}

TEST_F(PravikCache, WritePathDropsTheListOnceAtItsEnd) {
  fd->biete<drv::pravikWriter>();
  ASSERT_TRUE(lesen());
  // The path wraps the writer and remembers whether a write touched the nodes; the drop itself
  // waits for the end call.
  pravikSchreibBahn bahn(p().pravikWriterFor(dev));
  ASSERT_TRUE(bahn.DimmSet(base::Context::background(), dev, 3, {{1, 2}}));
  pravikSchreibBahnEnde(p(), "P", &bahn);
  EXPECT_TRUE(p().pravikNodesCacheLesen("P"));  // dimming changes no node
  fd->fehlerSkripten("SetNodeName", base::Error("abgelehnt"));
  // A refused name write still leads to a drop: after an error the cached name can no longer be
  // relied on.
  EXPECT_FALSE(bahn.SetNodeName(base::Context::background(), dev, 4, "x"));
  const int64_t k = kommandolisten();
  pravikSchreibBahnEnde(p(), "P", &bahn);
  // Ending the same path twice must not count twice, hence k + 1 below.
  pravikSchreibBahnEnde(p(), "P", &bahn);
  EXPECT_FALSE(p().pravikNodesCacheLesen("P"));
  EXPECT_EQ(kommandolisten(), k + 1);
}

TEST_F(PravikCache, TheDeviceOfARequest) {
  struct Fall {
    std::string id;
    std::string antwort;
  } faelle[] = {
      {"X", "Pravik-Interface nicht online\n"},
      {" P ", "Gerät unterstützt keinen Bus-Scan\n"},
      {"S", "Dieses Gerät liefert Module über /api/feedback\n"},
  };
  // On refusal the answer is already written to the recorder and no device is returned. The id
  // with blanks around it gets past the online check, so it was matched to P.
  for (const Fall& f : faelle) {
    http::Recorder w;
    EXPECT_FALSE(p().pravikDevice(w, f.id)) << f.id;
    EXPECT_EQ(w.status(), 400) << f.id;
    EXPECT_EQ(w.body(), f.antwort) << f.id;
  }
  // Offered only now, because the case of P above depends on the scan being absent.
  fd->biete<drv::BusScanner>();
  http::Recorder w;
  std::optional<drv::Device> d = p().pravikDevice(w, "P");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ID, "P");
  EXPECT_TRUE(p().pravikSwitcherFor(*d));
  // The fake never offered LEDs, so this lookup comes back empty while the one for switching
  // succeeds.
  EXPECT_FALSE(p().pravikLEDFor(*d));
}

}  // namespace
}  // namespace talvor::server
