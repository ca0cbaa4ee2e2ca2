// One follower tick in real operation: a server with its own slots and the dispatcher on, the
// simulated layout as the tests build it (a ring of 1,000 blocks of 200 cm, one sensor each, a
// turnout on every tenth hop), trains placed 20 blocks apart, and some of them booked 8 blocks
// ahead and sent off at 20 cm/s over real HTTP on loopback. The engine ticks on the real clock;
// one tick is the engine thread's CPU time from the first to the last step of its tick, and
// "allok/takt" the heap allocations that thread makes in between. "faden_ms/s" is all the CPU
// time of the engine thread per second, the tick and everything between (the feedback
// pictures first of all); "wacht_ms/s" the CPU time per second of the curve watch's task, which
// builds the curves package apart from the tick.
//
// Arguments: trains placed, trains driving.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "allokationen.h"
#include "base/format.h"
#include "base/http/server.h"
#include "base/net/conn.h"
#include "base/task_group.h"
#include "fakes/sim_anlage/sim_anlage.h"
#include "follower/auskunft.h"
#include "project/fixtures.h"
#include "project/kurven.h"
#include "server/follower/follower.h"
#include "server/kurven/paket.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

constexpr int kBloecke = 1000;
constexpr double kBlockCm = 200;
constexpr int kAbstand = 20;
constexpr int kVoraus = 8;
constexpr auto kMessdauer = 20s;
// By then every train has left the block it started in.
constexpr auto kEingeschwungen = 30s;

std::string blockId(int i) { return base::sprintf("B%d", (i + kBloecke) % kBloecke); }

std::string ringKarte() {
  follower::FollowerTopo t;
  auto via = [](int i) {
    json::List<follower::FollowerVia> v;
    if (i % 10 != 0) return v;
    follower::FollowerVia w;
    w.ID = base::sprintf("W%d", i);
    w.Name = w.ID;
    w.Itf = "s";
    w.Addr = 100 + i;
    w.Proto = "dcc";
    w.Pos = 0;
    v.push_back(w);
    return v;
  };
  for (int i = 0; i < kBloecke; ++i) {
    follower::FollowerBlock b;
    b.ID = blockId(i);
    b.CmLen = kBlockCm;
    b.Melders.push_back({"s", base::sprintf("%d.1", i + 1), kBlockCm, ""});
    b.Ends.resize(2);
    follower::FollowerHop vor;
    vor.Block = blockId(i + 1);
    vor.ToEnd = 0;
    vor.Via = via((i + 1) % kBloecke);
    b.Ends[1].push_back(vor);
    follower::FollowerHop zurueck;
    zurueck.Block = blockId(i - 1);
    zurueck.ToEnd = 1;
    zurueck.Via = via(i);
    b.Ends[0].push_back(zurueck);
    t.Blocks.push_back(std::move(b));
  }
  return json::marshal(t).value();
}

// Train Zk of 60 cm led by locomotive Lk (DCC 10 + k, 2 cm/s per step), its head 150 cm into
// block 20 k. `lagen` stored turnout positions W0, W1, ...: the ring's turnouts among them in
// the position their routes need, the others as a large layout keeps them for its other parts.
project::File projekt(const std::string& karte, int zuege, int lagen) {
  return fakes::simProjekt(karte, [zuege, lagen](project::File& f) {
    for (int i = 0; i < lagen; ++i) f.TurnoutPos[base::sprintf("W%d", i)] = 0;
    const project::Loco lok = f.Locos.front();
    const project::Train zug = f.Trains.front();
    f.Locos.clear();
    f.Trains.clear();
    for (int k = 0; k < zuege; ++k) {
      project::Loco l = lok;
      l.ID = base::sprintf("L%d", k);
      l.Name = l.ID;
      l.Address = 10 + k;
      l.SpeedSteps = 28;
      f.Locos.push_back(l);
      project::Train t = zug;
      t.ID = base::sprintf("Z%d", k);
      t.Name = t.ID;
      t.BodyLenCm = 60;
      t.Locos = {project::testing::fz(l.ID)};
      t.Placement = project::TrainPlacement{};
      t.Placement->BlockID = blockId(k * kAbstand);
      t.Placement->PosCm = 150;
      t.Placement->ForwardEnd = 1;
      f.Trains.push_back(t);
      project::TrainLearnedCurve c;
      for (int j = 1; j <= 28; ++j) {
        c.CmPerS[std::to_string(j)] = 2.0 * j;
        c.Samples[std::to_string(j)] = 3;
      }
      project::LokKurveSetzen(&f, l.ID, c);
    }
  });
}

// One request with the administrator's key on a fresh connection: the whole answer.
std::string anfrage(const std::string& adresse, std::string_view methode, std::string_view pfad) {
  base::Result<net::ConnPtr> c = net::dial(adresse, 5s);
  if (!c) return base::sprintf("dial: %s", c.error().message());
  const std::string kopf = base::sprintf(
      "%s %s HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: geheim\r\nContent-Length: "
      "0\r\nConnection: close\r\n\r\n",
      methode, pfad);
  if (!(*c)->write(kopf)) return "write failed";
  (*c)->setReadDeadline(base::realClock().now().add(10s));
  std::string antwort;
  std::array<char, 4096> buf;
  while (base::Result<size_t> n = (*c)->read(buf)) antwort.append(buf.data(), *n);
  return antwort;
}

double fadenCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class Fahrbetrieb {
 public:
  Fahrbetrieb(int zuege, int lagen) {
    net::ListenerPtr l = net::listen("127.0.0.1:0").value();
    adresse_ = l->addr().toString();
    ServerUmgebung u;
    u.env = [this](std::string_view name) {
      if (name == "DRAVO_DISPATCHER") return std::string("1");
      if (name == "XDG_CONFIG_HOME") return konfig_.pfad();
      return std::string();
    };
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.laden = [karte = ringKarte(), zuege, lagen](std::string_view, base::Time) {
      return base::Result<project::File>(projekt(karte, zuege, lagen));
    };
    s_ = std::make_unique<Server>("1.0.2", adresse_, "geheim", std::move(u));
    http_ = std::make_unique<http::Server>(http::ServerConfig{.handler = s_->Routes()});
    tasks_.go([this, l](base::Context) { (void)http_->serve(l); });
    bank_ = std::make_unique<fakes::SimAnlage>(*s_);

    FollowerNachbarn& n = s_->follower().nachbarn;
    n.taktStempeln = [this, vor = n.taktStempeln](follower::followerLauf& lauf, base::Time now) {
      ab_ = fadenCpuMs();
      allokAb_ = bench::allokationenDiesesFadens();
      if (vor) vor(lauf, now);
    };
    n.automatikTakt = [this, nach = n.automatikTakt](base::Time takt, base::Time start,
                                                     base::Duration kern) {
      if (nach) nach(takt, start, kern);
      const double ms = fadenCpuMs() - ab_;
      const uint64_t allok = bench::allokationenDiesesFadens() - allokAb_;
      std::lock_guard lock(mu_);
      if (!messen_) return;
      if (takte_.empty()) {
        fadenAb_ = ab_;
        fadenAbZeit_ = std::chrono::steady_clock::now();
      }
      fadenBis_ = ab_ + ms;
      fadenBisZeit_ = std::chrono::steady_clock::now();
      takte_.push_back(ms);
      allok_ += allok;
    };
    // The watch's task makes its thread's CPU clock known when it starts.
    n.sender.at(kKurvenWachtAufgabe) = [this, aufgabe = n.sender.at(kKurvenWachtAufgabe)](
                                            base::Context ctx) {
      clockid_t uhr{};
      if (pthread_getcpuclockid(pthread_self(), &uhr) == 0) {
        std::lock_guard lock(mu_);
        wachtUhr_ = uhr;
      }
      aufgabe(std::move(ctx));
      std::lock_guard lock(mu_);
      wachtUhr_.reset();
    };
    s_->follower().startFollowerEngine();
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    (void)json::unmarshal(ringKarte(), *m.topo);
    s_->follower().inbox().send(std::move(m));
    for (int k = 0; k < zuege; ++k) {
      auto antwort = base::Chan<follower::followerZugStand>::make(1);
      follower::followerInput q;
      q.zugStand = follower::followerZugStandQuery{base::sprintf("Z%d", k), blockId(k * kAbstand),
                                                   antwort};
      s_->follower().inbox().send(std::move(q));
      (void)antwort.recv();
    }
    s_->follower().reconcileFollowerFeeds();
  }

  ~Fahrbetrieb() {
    auto [ctx, cancel] = base::withTimeout(base::Context::background(), 5s, base::realClock());
    (void)http_->shutdown(ctx);
    cancel();
    tasks_.stop();
    bank_.reset();
    s_->stop();
  }

  // Books train k 8 blocks ahead and sends it off; the refusal when either is not taken.
  std::optional<std::string> losfahren(int k) {
    const std::string zug = base::sprintf("Z%d", k);
    const std::string b = anfrage(adresse_, "POST",
                                  base::sprintf("/api/follower/book?train=%s&to=%s", zug,
                                                blockId(k * kAbstand + kVoraus)));
    if (b.find(R"("booked":true)") == std::string::npos) return base::sprintf("Buchung %s: %s", zug, b);
    const std::string g =
        anfrage(adresse_, "POST", base::sprintf("/api/follower/go?train=%s&maxCmS=20", zug));
    if (g.find(R"("ok":true)") == std::string::npos) return base::sprintf("Abfahrt %s: %s", zug, g);
    return std::nullopt;
  }

  // The blocks the first `n` trains are ahead of where they were placed, as the engine tracks
  // them.
  int gefahreneBloecke(int n) {
    auto antwort = base::Chan<json::Value>::make(1);
    follower::followerInput m;
    m.debug = antwort;
    s_->follower().inbox().send(std::move(m));
    const json::Value d = antwort.recv().value_or(json::Value());
    const json::Value* st = d.find("trainSt");
    int summe = 0;
    for (int k = 0; k < n && st; ++k) {
      const json::Value* z = st->find(base::sprintf("Z%d", k));
      const json::Value* b = z ? z->find("block") : nullptr;
      if (b && b->isString() && b->asString().size() > 1)
        summe += (std::stoi(b->asString().substr(1)) - k * kAbstand + kBloecke) % kBloecke;
    }
    return summe;
  }

  struct Messung {
    double mittelMs = 0, medianMs = 0, p99Ms = 0, allokJeTakt = 0, fadenMsJeS = 0,
           wachtMsJeS = 0;
    size_t takte = 0;
  };
  Messung messen(base::Duration dauer) {
    double wachtAb = 0;
    const auto ab = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      takte_.clear();
      allok_ = 0;
      messen_ = true;
      wachtAb = wachtCpuMsLocked();
    }
    std::this_thread::sleep_for(dauer);
    std::vector<double> t;
    uint64_t allok = 0;
    Messung m;
    {
      std::lock_guard lock(mu_);
      messen_ = false;
      t.swap(takte_);
      allok = allok_;
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - ab).count();
      m.wachtMsJeS = (wachtCpuMsLocked() - wachtAb) / s;
    }
    m.takte = t.size();
    if (t.empty()) return m;
    std::sort(t.begin(), t.end());
    m.mittelMs = std::accumulate(t.begin(), t.end(), 0.0) / static_cast<double>(t.size());
    m.medianMs = t[t.size() / 2];
    m.p99Ms = t[std::min(t.size() - 1, t.size() * 99 / 100)];
    m.allokJeTakt = static_cast<double>(allok) / static_cast<double>(t.size());
    std::lock_guard lock(mu_);
    const double s = std::chrono::duration<double>(fadenBisZeit_ - fadenAbZeit_).count();
    if (s > 0) m.fadenMsJeS = (fadenBis_ - fadenAb_) / s;
    return m;
  }

 private:
  project::testing::TempOrdner konfig_;
  std::string adresse_;
  std::unique_ptr<Server> s_;
  std::unique_ptr<http::Server> http_;
  base::TaskGroup tasks_;
  std::unique_ptr<fakes::SimAnlage> bank_;
  // Written by the engine's task only.
  double ab_ = 0;
  uint64_t allokAb_ = 0;
  std::mutex mu_;
  bool messen_ = false;
  std::vector<double> takte_;
  uint64_t allok_ = 0;
  std::optional<clockid_t> wachtUhr_;
  double wachtCpuMsLocked() const {
    timespec t{};
    if (!wachtUhr_ || clock_gettime(*wachtUhr_, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  // The engine thread's CPU clock at the start of the first measured tick and the end of the
  // last one, and when they were read.
  double fadenAb_ = 0;
  double fadenBis_ = 0;
  std::chrono::steady_clock::time_point fadenAbZeit_;
  std::chrono::steady_clock::time_point fadenBisZeit_;
};

void taktMessen(benchmark::State& state, int lagen) {
  const int zuege = static_cast<int>(state.range(0));
  const int fahrend = static_cast<int>(state.range(1));
  Fahrbetrieb f(zuege, lagen);
  const auto gestartet = std::chrono::steady_clock::now();
  // The feedback streams subscribe and the first pictures arrive.
  std::this_thread::sleep_for(2s);
  for (int k = 0; k < fahrend; ++k)
    if (std::optional<std::string> fehler = f.losfahren(k)) {
      state.SkipWithError(fehler->c_str());
      return;
    }
  // Past the start ramp, past the sensor information's grace after the start (its end builds
  // the availability map once, which is no tick of a running layout), and past the first blocks
  // every train leaves: only from then on are bookings given back and made anew, and the
  // trains' curves learnt, as on a layout in steady running.
  std::this_thread::sleep_for(3s);
  std::this_thread::sleep_until(gestartet + follower::kAuskunftKarenz + 2s);
  std::this_thread::sleep_until(gestartet + kEingeschwungen);
  Fahrbetrieb::Messung m;
  const int vorher = f.gefahreneBloecke(fahrend);
  for (auto _ : state) m = f.messen(kMessdauer);
  state.counters["bloecke_gefahren"] = f.gefahreneBloecke(fahrend) - vorher;
  state.counters["mittel_ms"] = m.mittelMs;
  // Apart from the mean: a few long ticks (the curve watch's) move the mean, not the median.
  state.counters["median_ms"] = m.medianMs;
  state.counters["p99_ms"] = m.p99Ms;
  state.counters["allok/takt"] = m.allokJeTakt;
  state.counters["faden_ms/s"] = m.fadenMsJeS;
  state.counters["wacht_ms/s"] = m.wachtMsJeS;
  state.counters["takte"] = static_cast<double>(m.takte);
}

void BM_TaktImFahrbetrieb(benchmark::State& state) { taktMessen(state, 0); }
BENCHMARK(BM_TaktImFahrbetrieb)
    ->ArgNames({"platziert", "fahrend"})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Args({50, 0})
    ->Args({50, 10})
    ->Args({50, 25})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The same with the 2,000 stored turnout positions of a large layout's project.
void BM_TaktMitWeichenlagen(benchmark::State& state) { taktMessen(state, 2000); }
BENCHMARK(BM_TaktMitWeichenlagen)
    ->ArgNames({"platziert", "fahrend"})
    ->Args({50, 25})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace talvor::server
