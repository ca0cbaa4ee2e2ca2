// The state answer's fast 304 path (with the heap allocations one request costs, and with the
// sessions that 20,000 cookie-less requests leave behind), the full answer, the delivery of
// one event to 300 open streams, and the server's cost of 200 such events (CPU per delivery,
// threads, memory per open stream), each on one server over real HTTP on 127.0.0.1.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "allokationen.h"
#include "../grossprojekt/grossprojekt.h"
#include "base/context.h"
#include "base/http/recorder.h"
#include "base/http/server.h"
#include "base/net/conn.h"
#include "base/task_group.h"
#include "server/server.h"
#include "server/zustand/zustand.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {
namespace {

// One server for the whole run, serving on a free port: with 200 locomotives, or with the
// large benchmark project.
struct Aufbau {
  explicit Aufbau(bool gross) {
    net::ListenerPtr l = *net::listen("127.0.0.1:0");
    adresse = l->addr().toString();
    ServerUmgebung u;
    u.env = [](std::string_view) { return std::string(); };
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.laden = [gross](std::string_view version, base::Time jetzt) {
      if (gross) return base::Result<project::File>(project::grossesProjekt());
      project::File f = project::Default(version, jetzt);
      for (int i = 0; i < 200; ++i) {
        project::Loco lok;
        lok.ID = "l" + std::to_string(i);
        lok.Name = "Lok " + std::to_string(i);
        f.Locos.push_back(lok);
      }
      return base::Result<project::File>(std::move(f));
    };
    server = std::make_unique<Server>("1.0.2", adresse, "token", std::move(u));
    http = std::make_unique<http::Server>(http::ServerConfig{.handler = server->Routes()});
    tasks.go([this, l](base::Context) { (void)http->serve(l); });
    server->start();
  }

  std::string adresse;
  std::unique_ptr<Server> server;
  std::unique_ptr<http::Server> http;
  base::TaskGroup tasks;
};

// A browser keeps its session cookie; without it every request would make a new session.
std::string keks(Aufbau& a) {
  http::Request r = http::newRequest("GET", "/api/state");
  r.remoteAddr = "127.0.0.1:5000";
  r.host = "127.0.0.1";
  http::Recorder w;
  w.serve(a.server->Routes(), r);
  std::string c = w.resultHeader().get("Set-Cookie");
  return c.substr(0, c.find(';'));
}

// Requests without a cookie, as a script or a health check sends them: each makes a session.
void alteSitzungen(Aufbau& a, int anzahl) {
  const http::Handler kette = a.server->Routes();
  for (int i = 0; i < anzahl; ++i) {
    http::Request r = http::newRequest("GET", "/api/state");
    r.remoteAddr = "127.0.0.1:5000";
    r.host = "127.0.0.1";
    r.header.set("If-None-Match", "\"alt\"");
    http::Recorder w;
    w.serve(kette, r);
  }
}

// Each lives until the process ends; made when a benchmark first asks for it.
Aufbau& aufbau(int alte = 0) {
  static Aufbau* ohne = new Aufbau(false);
  if (alte == 0) return *ohne;
  static Aufbau* mit = [alte] {
    auto* a = new Aufbau(false);
    alteSitzungen(*a, alte);
    return a;
  }();
  return *mit;
}

Aufbau& grossAufbau() {
  static Aufbau* a = new Aufbau(true);
  return *a;
}

// Heap allocations per iteration, when one thread ran (other threads' would be counted too).
void allokationenMelden(benchmark::State& state, uint64_t vorher) {
  if (state.threads() != 1 || state.iterations() == 0) return;
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(bench::allokationen() - vorher) / static_cast<double>(state.iterations()));
}

bool lesenBis(net::Conn& c, std::string& puffer, std::string_view text) {
  std::array<char, 16384> buf;
  while (puffer.find(text) == std::string::npos) {
    base::Result<size_t> n = c.read(buf);
    if (!n) return false;
    puffer.append(buf.data(), *n);
  }
  return true;
}

void BM_State304(benchmark::State& state) {
  Aufbau& a = aufbau(static_cast<int>(state.range(0)));
  // The push task refreshes the cache every second; make sure it is filled before measuring.
  a.server->zustand().stateHashPushRunde();
  const std::string etag = a.server->zustand().stateHash().lesen();
  const std::string anfrage =
      "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + etag +
      "\r\nCookie: " + keks(a) + "\r\n\r\n";
  net::ConnPtr c = *net::dial(a.adresse, std::chrono::seconds(5));
  std::string puffer;
  puffer.reserve(1 << 16);
  uint64_t vorher = bench::allokationen();
  for (auto _ : state) {
    (void)c->write(anfrage);
    if (!lesenBis(*c, puffer, "\r\n\r\n") || !puffer.starts_with("HTTP/1.1 304")) {
      state.SkipWithError("no 304");
      break;
    }
    puffer.erase(0, puffer.find("\r\n\r\n") + 4);
  }
  allokationenMelden(state, vorher);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_State304)
    ->ArgName("alteSitzungen")
    ->Arg(0)
    ->Arg(20000)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// The same request through the handler chain in memory: what the transport adds is the rest.
void BM_State304Kette(benchmark::State& state) {
  Aufbau& a = aufbau(static_cast<int>(state.range(0)));
  a.server->zustand().stateHashPushRunde();
  const std::string etag = a.server->zustand().stateHash().lesen();
  const http::Handler kette = a.server->Routes();
  const std::string cookie = keks(a);
  uint64_t inKette = 0;
  for (auto _ : state) {
    http::Request r = http::newRequest("GET", "/api/state");
    r.remoteAddr = "127.0.0.1:5000";
    r.host = "127.0.0.1";
    r.header.set("If-None-Match", etag);
    r.header.set("Cookie", cookie);
    http::Recorder w;
    uint64_t vorher = bench::allokationen();
    w.serve(kette, r);
    inKette += bench::allokationen() - vorher;
    if (w.status() != 304) {
      state.SkipWithError("no 304");
      break;
    }
  }
  // Only what the chain allocates; building the request and the recorder is left out.
  if (state.threads() == 1 && state.iterations() > 0)
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(inKette) /
                                                  static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_State304Kette)
    ->ArgName("alteSitzungen")
    ->Arg(0)
    ->Arg(20000)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

// The full answer of the large project over HTTP: what a browser fetches after "projekt".
void BM_StateVoll(benchmark::State& state) {
  Aufbau& a = grossAufbau();
  const std::string anfrage =
      "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + keks(a) + "\r\n\r\n";
  net::ConnPtr c = *net::dial(a.adresse, std::chrono::seconds(5));
  std::string puffer;
  for (auto _ : state) {
    (void)c->write(anfrage);
    if (!lesenBis(*c, puffer, "\r\n\r\n") || !puffer.starts_with("HTTP/1.1 200")) {
      state.SkipWithError(("no 200: " + puffer.substr(0, 120)).c_str());
      break;
    }
    size_t kopf = puffer.find("\r\n\r\n") + 4;
    size_t laenge = puffer.find("Content-Length: ");
    size_t n = laenge == std::string::npos ? 0 : std::stoul(puffer.substr(laenge + 16));
    std::array<char, 16384> buf;
    while (puffer.size() < kopf + n) {
      base::Result<size_t> m = c->read(buf);
      if (!m) break;
      puffer.append(buf.data(), *m);
    }
    puffer.erase(0, kopf + n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateVoll)->Threads(1)->Threads(4)->UseRealTime();

void BM_Dispatch300(benchmark::State& state) {
  constexpr int kStroeme = 300;
  Aufbau& a = aufbau();
  std::vector<net::ConnPtr> conns;
  for (int i = 0; i < kStroeme; ++i) {
    conns.push_back(*net::dial(a.adresse, std::chrono::seconds(5)));
    (void)conns.back()->write("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  while (a.server->stroeme().mux()->verbindungen() < static_cast<size_t>(kStroeme))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::mutex mu;
  std::condition_variable cv;
  int angekommen = 0;
  std::atomic<int> runde{0};
  std::vector<std::thread> leser;
  for (net::ConnPtr& c : conns) {
    leser.emplace_back([&, c] {
      std::string puffer;
      for (int r = 1;; ++r) {
        std::string marke = "\"id\":\"" + std::to_string(r) + "\"}}\n\n";
        if (!lesenBis(*c, puffer, marke)) return;
        puffer.erase(0, puffer.find(marke) + marke.size());
        std::lock_guard lock(mu);
        if (++angekommen == kStroeme) cv.notify_one();
      }
    });
  }
  for (auto _ : state) {
    int r = ++runde;
    a.server->stroeme().mux()->dispatchFluechtig(
        "ui", R"({"ui":{"kind":"zeige","art":"b","id":")" + std::to_string(r) + "\"}}");
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return angekommen == kStroeme; });
    angekommen = 0;
  }
  for (net::ConnPtr& c : conns) (void)c->close();
  for (std::thread& t : leser) t.join();
}
BENCHMARK(BM_Dispatch300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The process's threads and resident memory (KiB).
size_t faeden() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
  return n;
}
long rssKb() {
  std::ifstream f("/proc/self/status");
  for (std::string zeile; std::getline(f, zeile);)
    if (zeile.starts_with("VmRSS:")) return std::stol(zeile.substr(6));
  return 0;
}
double cpuSekunden() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double threadCpuSekunden() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 300 open streams and 200 events of about 66 bytes to all of them, each event once every
// stream has the one before. Reported: the server's CPU per delivery (the process's CPU less
// the one thread that reads for all clients), the threads the process has with the streams
// open, and the resident memory each open stream adds.
void BM_Fanout300x200(benchmark::State& state) {
  constexpr int kStroeme = 300;
  constexpr int kEreignisse = 200;
  Aufbau& a = aufbau();
  sockaddr_in ziel{};
  ziel.sin_family = AF_INET;
  ziel.sin_port =
      htons(static_cast<uint16_t>(std::stoi(a.adresse.substr(a.adresse.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &ziel.sin_addr);
  // One browser's session, as the browser's tabs share it.
  const std::string anfrage =
      "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + keks(a) + "\r\n\r\n";
  const size_t faedenVorher = faeden();
  const long rssVorher = rssKb();
  std::vector<int> fds;
  for (int i = 0; i < kStroeme; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel) != 0) {
      state.SkipWithError("connect");
      return;
    }
    (void)::send(fd, anfrage.data(), anfrage.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  while (a.server->stroeme().mux()->verbindungen() < static_cast<size_t>(kStroeme))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Threads that gave their place to a stream's thread leave once their turn has ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t faedenOffen = faeden();
  const long rssOffen = rssKb();

  // One reader for every client: counts the event frames each stream brought.
  std::mutex mu;
  std::condition_variable cv;
  int64_t angekommen = 0;
  std::atomic<bool> aus{false};
  double leserCpu = 0;
  std::atomic<bool> messen{false};
  std::thread leser([&] {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < fds.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
    }
    constexpr std::string_view marke = "event: ui\n";
    std::vector<std::string> rest(fds.size());
    std::array<char, 16384> buf;
    double start = 0;
    bool gemessen = false;
    while (!aus) {
      if (messen && !gemessen) {
        gemessen = true;
        start = threadCpuSekunden();
      }
      epoll_event evs[64];
      int n = epoll_wait(ep, evs, 64, 50);
      int64_t neu = 0;
      for (int k = 0; k < n; ++k) {
        size_t i = evs[k].data.u64;
        ssize_t m = ::recv(fds[i], buf.data(), buf.size(), MSG_DONTWAIT);
        if (m <= 0) continue;
        std::string& r = rest[i];
        r.append(buf.data(), static_cast<size_t>(m));
        size_t pos = 0;
        for (size_t f; (f = r.find(marke, pos)) != std::string::npos; pos = f + marke.size()) ++neu;
        r.erase(0, std::max(pos, r.size() > marke.size() ? r.size() - marke.size() : 0));
      }
      if (neu > 0) {
        std::lock_guard lock(mu);
        angekommen += neu;
        cv.notify_one();
      }
    }
    if (gemessen) leserCpu = threadCpuSekunden() - start;
    ::close(ep);
  });

  int64_t runde = 0;
  double serverCpu = 0;
  for (auto _ : state) {
    messen = true;
    const double vorher = cpuSekunden();
    for (int e = 0; e < kEreignisse; ++e) {
      ++runde;
      a.server->stroeme().mux()->dispatchFluechtig(
          "ui", R"({"ui":{"kind":"zeige","art":"b","id":")" + std::to_string(runde) + "\"}}");
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, std::chrono::seconds(10),
                       [&] { return angekommen >= runde * kStroeme; })) {
        state.SkipWithError("events missing");
        break;
      }
    }
    serverCpu += cpuSekunden() - vorher;
  }
  aus = true;
  leser.join();
  serverCpu -= leserCpu;
  for (int fd : fds) ::close(fd);
  const double zustellungen = static_cast<double>(state.iterations()) * kEreignisse * kStroeme;
  state.counters["us_per_delivery"] = serverCpu / zustellungen * 1e6;
  state.counters["threads_open"] = static_cast<double>(faedenOffen);
  state.counters["threads_added"] =
      static_cast<double>(faedenOffen) - static_cast<double>(faedenVorher);
  state.counters["rss_kb_per_stream"] =
      static_cast<double>(rssOffen - rssVorher) / static_cast<double>(kStroeme);
}
BENCHMARK(BM_Fanout300x200)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::server
