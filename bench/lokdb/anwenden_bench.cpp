// Applying one full pass's plan to a project of 2000 linked locomotives and 500 wagons, each
// with one value taken over and one agreement, and 100 open conflicts that the plan raises
// again, and 50 trains. Besides the time of the whole step (with its save), "gesperrt_ms" is how
// long the applying thread held the central lock per call, as a thread watching the lock's
// holder saw it. The argument is the number of trains driving: a writer standing for the
// follower's and the automation's ticks and the answers' sections of a busy layout moves them
// under the central lock every millisecond.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "project/container.h"
#include "base/stapel.h"
#include "project/file.h"
#include "server/baustand.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
#include "server/server.h"

namespace talvor::server {
namespace {

constexpr int kZuege = 50;

struct Aufbau {
  Aufbau() {
    ordner =
        std::filesystem::temp_directory_path() / ("lokdb-anwenden-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    ServerUmgebung u;
    const std::string konfig = ordner.string();
    u.env = [konfig](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? konfig : std::string();
    };
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.laden = [this](std::string_view version, base::Time jetzt) {
      project::File f = project::Default(version, jetzt);
      for (int i = 0; i < 2500; ++i) {
        const bool wagen = i >= 2000;
        const std::string id = (wagen ? "w" : "l") + std::to_string(i);
        lokSyncPlanFz p{
            .FzID = id, .Name = "Fz " + std::to_string(i), .Wagen = wagen, .LokID = i + 1};
        p.Herunter = {{lokSyncFeldVon("name"), p.Name, p.Name + " neu", ""}};
        p.Stand = {{"number", std::to_string(i)}};
        if (wagen) {
          project::Wagon w;
          w.ID = id;
          w.Name = p.Name;
          w.Number = std::to_string(i);
          w.LokID = i + 1;
          f.Wagons.push_back(w);
        } else {
          project::Loco l;
          l.ID = id;
          l.Name = p.Name;
          l.Number = std::to_string(i);
          l.LokID = i + 1;
          f.Locos.push_back(l);
        }
        if (i % 25 == 0) {
          lokSyncKonflikt k{.Art = "feld",
                            .FzID = id,
                            .Wagen = wagen,
                            .Name = p.Name,
                            .LokID = i + 1,
                            .Feld = "address",
                            .Label = "Adresse",
                            .Lokal = "3",
                            .Drueben = "4",
                            .Text = "hier 3, Datenbank 4",
                            .Seit = "2024-05-17T10:00:00Z"};
          p.Konflikte = {k};
          offen.push_back(k);
        }
        ergebnis.verbunden.insert(id);
        ergebnis.plan.push_back(std::move(p));
      }
      for (int i = 0; i < kZuege; ++i) {
        project::Train t;
        t.ID = "z" + std::to_string(i);
        t.Name = "Zug " + std::to_string(i);
        t.Locos.push_back({.ID = "l" + std::to_string(i)});
        t.Placement = project::TrainPlacement{.BlockID = "b" + std::to_string(i), .PosCm = 0.0};
        f.Trains.push_back(t);
      }
      projekt = f;
      return base::Result<project::File>(std::move(f));
    };
    server = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "token", std::move(u));
    base::MutexLock l(server->mu);
    ergebnis.pfad = server->projectPath;
    ergebnis.serverZeit = "2024-05-17T12:00:00Z";
    ergebnis.stand.Konflikte = json::List<lokSyncKonflikt>(offen);
  }
  ~Aufbau() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(ordner, ec);
  }

  std::filesystem::path ordner;
  project::File projekt;
  std::vector<lokSyncKonflikt> offen;
  lokSyncErgebnis ergebnis;
  std::unique_ptr<Server> server;
};

void BM_lokSyncAnwenden(benchmark::State& state) {
  static Aufbau* a = new Aufbau();
  Server& s = *a->server;
  const int fahrend = static_cast<int>(state.range(0));
  const int64_t ich = base::fadenKennung();
  std::atomic<bool> ende{false};
  std::atomic<int64_t> gesperrtNs{0};
  std::thread fahrt([&] {
    for (int n = 0; fahrend > 0 && !ende.load(std::memory_order_relaxed); ++n) {
      {
        base::MutexLock l(s.mu);
        for (int i = 0; i < fahrend && i < static_cast<int>(s.project.Trains.size()); ++i) {
          project::Train& t = s.project.Trains[static_cast<size_t>(i)];
          if (!t.Placement) t.Placement.emplace();
          t.Placement->PosCm = n % 100;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Watches the central lock's holder and adds up the time the applying thread holds it.
  std::thread wache([&] {
    using uhr = std::chrono::steady_clock;
    bool gehalten = false;
    uhr::time_point seit;
    while (!ende.load(std::memory_order_relaxed)) {
      const bool jetzt = s.mu.halter() == ich;
      if (jetzt && !gehalten) seit = uhr::now();
      if (!jetzt && gehalten)
        gesperrtNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(uhr::now() - seit).count();
      gehalten = jetzt;
    }
  });
  int64_t laeufe = 0;
  int64_t gemessen = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      base::MutexLock l(s.mu);
      s.project.Locos = a->projekt.Locos;
      s.project.Wagons = a->projekt.Wagons;
      s.project.Logbuch = a->projekt.Logbuch;
    }
    lokSyncErgebnis e = a->ergebnis;
    e.passZeit = s.clock().now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int64_t vorher = gesperrtNs.load();
    state.ResumeTiming();
    s.lokdb().sync().lokSyncAnwenden(std::move(e));
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    gemessen += gesperrtNs.load() - vorher;
    ++laeufe;
    state.ResumeTiming();
  }
  ende = true;
  wache.join();
  fahrt.join();
  state.counters["gesperrt_ms"] = laeufe ? static_cast<double>(gemessen) / laeufe / 1e6 : 0;
}
BENCHMARK(BM_lokSyncAnwenden)->Arg(0)->Arg(kZuege / 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::server
