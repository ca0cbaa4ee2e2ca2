/*
 * Collects stacks by letting each thread record its own, and marks crashes on standard error.
 * alleStapel lists the threads, publishes one table slot per asked thread and signals them;
 * beimSignal finds its slot by thread id and fills in the return addresses. That table is all the
 * two share, and the atomics in each slot decide who may touch its frames. Names are looked up
 * only after the waiting is over, outside the handler. The crash handlers do not use the table.
 */
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/stapel.h"

namespace talvor::base {

namespace {

constexpr int kFrames = 64;
// Threads beyond this many are listed without frames: the table is reserved once.
constexpr size_t kFaeden = 512;

// A slot's count: the frames written (0 or more), or one of these.
constexpr int kGefragt = -1;
constexpr int kSchreibt = -2;
constexpr int kAufgegeben = -3;

// One thread's answer. The handler moves `n` from kGefragt to kSchreibt and then to the frame
// count; the capture moves it from kGefragt to kAufgegeben. Both leave kGefragt by
// compare-exchange, so only one of them can win. `frames` may be read once `n` is 0 or more.
struct platz {
  std::atomic<int64_t> tid{0};
  std::atomic<int> n{kGefragt};
  std::array<void*, kFrames> frames{};
};

// alleStapel calls this before it sends the first signal, so the handler finds the table already
// constructed.
std::array<platz, kFaeden>& plaetze() {
  static std::array<platz, kFaeden> p;
  return p;
}

int signalNummer() { return SIGRTMIN + 7; }

// Runs on the asked thread: only the thread id, the reserved table and the unwinder, which was
// loaded before the first signal.
void beimSignal(int, siginfo_t*, void*) {
  // The signal may land between a failed call and the interrupted code's look at errno, so the
  // value is put back at the end.
  const int fehler = errno;
  const int64_t ich = static_cast<int64_t>(::syscall(SYS_gettid));
  for (platz& p : plaetze()) {
    if (p.tid.load(std::memory_order_acquire) != ich) continue;
    // A capture that gave up on this thread reads no frames of it any more.
    int erwartet = kGefragt;
    if (!p.n.compare_exchange_strong(erwartet, kSchreibt, std::memory_order_acquire)) break;
    const int n = ::backtrace(p.frames.data(), kFrames);
    // The release makes the frames visible to the capture, which loads the count with acquire.
    p.n.store(n, std::memory_order_release);
    break;
  }
  errno = fehler;
}

void einrichten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    // The first backtrace loads the unwinder, which may allocate: never in the handler.
    std::array<void*, 4> vorab{};
    (void)::backtrace(vorab.data(), static_cast<int>(vorab.size()));
    struct sigaction sa {};
    sa.sa_sigaction = beimSignal;
    // With SA_RESTART many interrupted system calls, such as a blocking read, resume instead of
    // failing with EINTR in code that knows nothing of the dump.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(signalNummer(), &sa, nullptr);
  });
}

std::vector<int64_t> faeden() {
  std::vector<int64_t> out;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* ende = nullptr;
    const long long tid = std::strtoll(e->d_name, &ende, 10);
    // Only entries that are numbers to their end count, which drops "." and "..".
    if (ende != e->d_name && *ende == 0 && tid > 0) out.push_back(tid);
  }
  ::closedir(d);
  return out;
}

std::string fadenName(int64_t tid) {
  std::string pfad = "/proc/self/task/" + std::to_string(tid) + "/comm";
  std::FILE* f = std::fopen(pfad.c_str(), "r");
  // A thread may end between the listing and this call; its file is then gone.
  if (f == nullptr) return "?";
  char puffer[64] = {};
  const size_t n = std::fread(puffer, 1, sizeof(puffer) - 1, f);
  std::fclose(f);
  std::string name(puffer, n);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

void framesAnhaengen(std::string& out, void* const* frames, int n) {
  if (n <= 0) {
    out += "  (keine Antwort des Threads)\n";
    return;
  }
  // The names come in one allocated block, hence the single free. If that allocation fails, the
  // bare addresses are printed.
  char** namen = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += namen != nullptr
               ? std::string(namen[i])
               : sprintf("0x%x", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(frames[i])));
    out += '\n';
  }
  std::free(namen);
}

// Uses nothing but write, since it also runs in a signal handler. A short write continues with the
// rest; an error drops it.
void schreiben(const char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  while (n > 0) {
    const ssize_t w = ::write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void beiSchweremFehler(int sig) {
  schreiben(kSignalMarke);
  // Digits are filled in from the right and the last byte stays 0 as terminator. Signal 11 sets
  // places 14 and 13, and the text starts at 13.
  char zahl[16] = {};
  int i = 14;
  int v = sig;
  do {
    zahl[i--] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && i >= 0);
  schreiben(&zahl[i + 1]);
  schreiben("\n");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void absturzMeldungenEinrichten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    // Static, because a terminate handler is a plain function pointer and its lambda can capture
    // nothing.
    static const std::terminate_handler vorher = std::get_terminate();
    std::set_terminate([] {
      schreiben(kAbbruchMarke);
      schreiben(" (Sirdal)\n");
      if (vorher != nullptr) vorher();
      std::abort();
    });
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
      struct sigaction alt {};
      if (::sigaction(sig, nullptr, &alt) != 0) continue;
      // The two handler fields may share storage, so the flag is tested before sa_handler is read.
      if ((alt.sa_flags & SA_SIGINFO) != 0 || alt.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = beiSchweremFehler;
      // The default action returns as the handler is entered, so a second fault of the same kind
      // during the report does not enter it again.
      sa.sa_flags = SA_RESETHAND;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

int64_t fadenKennung() { return static_cast<int64_t>(::syscall(SYS_gettid)); }

std::string alleStapel(int64_t halter, size_t max, Duration frist) {
  static std::mutex einer;  // one capture at a time: the table is shared
  std::lock_guard lock(einer);
  einrichten();
  const int64_t ich = fadenKennung();
  std::vector<int64_t> alle = faeden();
  auto& p = plaetze();
  const size_t gefragt = std::min(alle.size(), kFaeden);
  for (size_t i = 0; i < gefragt; ++i) {
    // The count is reset before the id is published. In the other order a thread could find its id
    // beside an old count and not answer.
    p[i].n.store(kGefragt, std::memory_order_relaxed);
    p[i].tid.store(alle[i], std::memory_order_release);
  }
  const pid_t pid = ::getpid();
  for (size_t i = 0; i < gefragt; ++i)
    if (alle[i] != ich) ::syscall(SYS_tgkill, pid, static_cast<pid_t>(alle[i]), signalNummer());
  // The caller's own stack needs no signal.
  for (size_t i = 0; i < gefragt; ++i)
    if (alle[i] == ich) p[i].n.store(::backtrace(p[i].frames.data(), kFrames));
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    bool offen = false;
    // Negative means asked or still writing. A thread that ended after the listing stays at
    // kGefragt, so the loop then runs to the deadline.
    for (size_t i = 0; i < gefragt; ++i)
      offen = offen || p[i].n.load(std::memory_order_acquire) < 0;
    if (!offen) break;
    timespec jetzt{};
    ::clock_gettime(CLOCK_MONOTONIC, &jetzt);
    // The nanosecond part may be negative: from 5 s 900 ms to 6 s 100 ms it is 1000 ms - 800 ms =
    // 200 ms.
    const int64_t vergangen =
        (jetzt.tv_sec - start.tv_sec) * 1'000'000'000LL + (jetzt.tv_nsec - start.tv_nsec);
    if (vergangen >= frist.count()) break;
    timespec kurz{0, 1'000'000};
    ::nanosleep(&kurz, nullptr);
  }
  // Threads that have not begun by now are given up; one already writing is waited for
  // briefly, the unwinder does not block.
  std::vector<int> anzahl(gefragt, kAufgegeben);
  for (size_t i = 0; i < gefragt; ++i) {
    int n = kGefragt;
    // On success the thread had not begun, and its entry stays kAufgegeben. On failure `n`
    // receives the value found: a finished count or kSchreibt.
    if (p[i].n.compare_exchange_strong(n, kAufgegeben, std::memory_order_acquire)) continue;
    for (int warten = 0; n == kSchreibt && warten < 100; ++warten) {
      timespec kurz{0, 1'000'000};
      ::nanosleep(&kurz, nullptr);
      n = p[i].n.load(std::memory_order_acquire);
    }
    anzahl[i] = n;
  }
  std::string out;
  // Stops once `max` is reached, which spares the name lookups for the remaining threads; the last
  // block may overshoot and is cut below.
  for (size_t i = 0; i < alle.size() && out.size() < max; ++i) {
    out += sprintf("Thread %d (%s)%s:\n", alle[i], fadenName(alle[i]),
                   alle[i] == halter ? " — HÄLT DIE ZENTRALE SPERRE" : "");
    if (i < gefragt) {
      framesAnhaengen(out, p[i].frames.data(), anzahl[i]);
    } else {
      out += "  (nicht abgefragt)\n";
    }
    out += '\n';
  }
  // A late answer must not write into a slot that another capture reuses for another thread.
  for (size_t i = 0; i < gefragt; ++i) p[i].tid.store(0, std::memory_order_release);
  if (out.size() > max) out.resize(max);
  return out;
}

const char* systemName() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unix";
#endif
}

// Fixed at compile time by the target's macros, in the spelling of Go's GOARCH: "386" is 32-bit
// x86.
const char* prozessorName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace talvor::base
