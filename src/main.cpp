// The program's entry: the host (which sets up the crash log once it serves), then the status
// window on the main thread until it closes, or, without a display, the run as a plain server
// until a shutdown is asked for (SIGINT, SIGTERM, or the server's own shutdown request; with the
// window these end its loop).
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/net/limits.h"
#include "base/speicher.h"
#include "desktop/app.h"
#include "desktop/fenster.h"
#include "server/prozess_log.h"
#include "server/prozess_log_zugriffe.h"
#include "sirdalhost/absturz_log.h"
#include "sirdalhost/host.h"
#include "sirdalhost/optionen.h"
#include "talvorfenster/fenster.h"

namespace {

using namespace talvor;

constexpr auto kSchliessFrist = std::chrono::seconds(3);
constexpr auto kAnkuendigung = std::chrono::milliseconds(250);
constexpr auto kAbbauFrist = std::chrono::seconds(2);

// SIGINT and SIGTERM end the run through this pipe. A blocked mask alone does not hold them off:
// a library may start a thread before main (the web view's engine does), and a signal that lands
// there would end the process at once, without closing the layout and its devices.
int endeRohr[2] = {-1, -1};

extern "C" void beimEndeSignal(int) {
  const int fehler = errno;
  const char b = 1;
  ssize_t n;
  do {
    n = ::write(endeRohr[1], &b, 1);
  } while (n < 0 && errno == EINTR);
  errno = fehler;
}

bool endeSignaleEinrichten() {
  if (::pipe2(endeRohr, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // The reading end waits; only the handler's write must never block.
  const int fl = ::fcntl(endeRohr[0], F_GETFL);
  if (fl < 0 || ::fcntl(endeRohr[0], F_SETFL, fl & ~O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = beimEndeSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

// Waits for one byte of the pipe: a signal, or the run's own end.
void endeAbwarten() {
  char b = 0;
  while (::read(endeRohr[0], &b, 1) < 0 && errno == EINTR) {
  }
}

// Whether every request ended within the time.
bool schliessen(sirdalhost::Host& host, const server::ProzessLog& log) {
  auto [ctx, cancel] =
      base::withTimeout(base::Context::background(), kSchliessFrist, base::realClock());
  base::Result<void> r = host.Close(ctx);
  if (!r) log(base::sprintf("Sirdal beim Beenden: %v", r.error()));
  cancel();
  return r.has_value();
}

// Takes the host down. A request that still computes after the shutdown's time (its context is
// cancelled by then, but a computation may not ask it) would hold the teardown, which joins its
// thread, for as long as it runs: what is to be kept was written by the close, so after a short
// grace the process ends without it.
void abbauen(std::unique_ptr<sirdalhost::Host>& host, bool sauber, const server::ProzessLog& log) {
  std::optional<std::jthread> notausgang;
  if (!sauber) {
    notausgang.emplace([&log](std::stop_token halt) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      (void)cv.wait_for(lock, halt, kAbbauFrist, [] { return false; });
      if (halt.stop_requested()) return;
      log("Sirdal beim Beenden: eine Anfrage läuft noch — das Programm endet ohne sie.");
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(0);
    });
  }
  host.reset();
}

// The window shows this start's server, the busy port's error, or the instance that serves here
// already (watched without the admin token). The browser application opens in an app window or
// the default browser by the stored choice.
int fensterLauf(sirdalhost::Host& host, desktop::Fenster& fenster, const server::ProzessLog& log,
                bool& sauber) {
  talvorfenster::Oeffner oeffner(talvorfenster::jetzigeUmgebung());
  base::Result<void> lauf;
  {
    desktop::AppUmgebung u;
    u.oeffneNachWahl = [&oeffner](const std::string& a) { return oeffner.OeffneNachWahl(a); };
    u.browserOeffnen = [&oeffner](const std::string& a) { return oeffner.BrowserOeffnen(a); };
    u.nachVorne = [&oeffner] { return oeffner.NachVorne(); };
    u.wahl = [&oeffner] { return oeffner.Wahl(); };
    u.waehlen = [&oeffner](std::string_view m) { return oeffner.Waehlen(m); };
    desktop::App app(host, std::move(u));
    lauf = fenster.laufen(app);
  }
  oeffner.Stop();
  sauber = schliessen(host, log);
  if (!lauf) {
    log(base::sprintf("Statusfenster: %v", lauf.error()));
    return 1;
  }
  return 0;
}

int lauf(int argc, char** argv) {
  std::vector<std::string> argumente(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Help and a line not understood end here, before anything is read, made or started.
  const sirdalhost::Befehlszeile zeile = sirdalhost::befehlszeilePruefen(argumente);
  if (zeile.art == sirdalhost::Befehlszeile::Art::hilfe) {
    std::fwrite(sirdalhost::aufrufHilfe().data(), 1, sirdalhost::aufrufHilfe().size(), stdout);
    return 0;
  }
  if (zeile.art == sirdalhost::Befehlszeile::Art::falsch) {
    std::fprintf(stderr, "sirdal: %s\n\n", zeile.fehler.c_str());
    std::fwrite(sirdalhost::aufrufHilfe().data(), 1, sirdalhost::aufrufHilfe().size(), stderr);
    return 2;
  }

  base::speicherArenenBegrenzen();
  // Blocked before any task starts, so every task inherits the mask and no wait of theirs is
  // cut short by them; the waiter below takes them.
  if (!endeSignaleEinrichten()) {
    std::fprintf(stderr, "sirdal: Signale konnten nicht eingerichtet werden: %s\n",
                 std::strerror(errno));
    return 1;
  }
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGINT);
  sigaddset(&signale, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every browser stream holds two descriptors; the soft default would run out long before.
  net::raiseDescriptorLimit();

  server::ProzessLog log = server::stderrLog();
  sirdalhost::HostUmgebung umgebung;
  umgebung.argumente = std::move(argumente);
  // The crash log is set up only once this start has its port: a second start (or one that
  // finds the port taken) would otherwise move the running program's log aside, and the next
  // one would delete it while it is still written.
  std::string ausgabeDatei;
  umgebung.beimDienen = [&log, &ausgabeDatei] {
    base::Result<std::string> absturzLog = sirdalhost::AbsturzLogEinrichten();
    if (!absturzLog) {
      log(base::sprintf("Absturz-Protokoll konnte nicht angelegt werden: %v", absturzLog.error()));
    } else if (!absturzLog->empty()) {
      ausgabeDatei = *absturzLog;
      log(base::sprintf("Ausgabe dieses Laufs: %s (der vorige Lauf liegt daneben als .1)",
                        *absturzLog));
    }
  };
  std::unique_ptr<sirdalhost::Host> host = sirdalhost::Start(TALVOR_VERSION, std::move(umgebung));
  // Standard error may now go to the log file; whoever started the program learns on standard
  // output where to open it and where its output goes.
  if (host->Owned() && !host->StartError()) {
    std::string hinweis = base::sprintf("Dravo-Talvor läuft: im Browser %s öffnen.\n", host->URL());
    if (!ausgabeDatei.empty()) hinweis += base::sprintf("Ausgabe dieses Laufs: %s\n", ausgabeDatei);
    if (server::zugriffeNichtImTerminal() && !server::zugriffLogPfad().empty())
      hinweis += base::sprintf("Zugriffe dieses Laufs: %s\n", server::zugriffLogPfad());
    std::fputs(hinweis.c_str(), stdout);
    std::fflush(stdout);
  }

  if (host->Zweitstart()) {
    log("Dravo-Talvor laeuft bereits — das vorhandene Fenster wurde nach vorn geholt.");
    return 0;
  }

  std::thread waechter([&signale, &host] {
    pthread_sigmask(SIG_UNBLOCK, &signale, nullptr);
    endeAbwarten();
    host->requestShutdown();
  });
  // The waiter may still wait for a signal: a byte of our own ends its wait.
  auto waechterEnde = [&waechter] {
    beimEndeSignal(0);
    waechter.join();
  };

  std::string ohneFenster;
  std::unique_ptr<desktop::Fenster> fenster = desktop::fensterOeffnen(ohneFenster);
  if (fenster) {
    bool sauber = true;
    int status = fensterLauf(*host, *fenster, log, sauber);
    waechterEnde();
    abbauen(host, sauber, log);
    return status;
  }
  if (!host->Owned()) {
    waechterEnde();
    if (std::optional<base::Error> fehler = host->StartError()) {
      log(fehler->message());
      return 1;
    }
    // Another instance serves here but has no window to bring forward; it keeps serving.
    log(
        base::sprintf("Dravo-Talvor laeuft bereits unter %s — dieser Start endet, der laufende "
                      "Sirdal dient weiter.",
                      host->URL()));
    return 0;
  }
  log(base::sprintf("Kein Statusfenster (%s): der Sirdal läuft als Server unter %s.", ohneFenster,
                    host->URL()));

  (void)host->ShutdownRequested().recv();

  // As when the window closes: the browsers hear of the end before the server stops.
  host->BeendenAnkuendigen();
  std::this_thread::sleep_for(kAnkuendigung);

  const bool sauber = schliessen(*host, log);
  waechterEnde();
  abbauen(host, sauber, log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return lauf(argc, argv); }
