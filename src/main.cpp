// The program's entry: the host (which sets up the crash log once it serves) and the run until
// a shutdown is asked for (SIGINT, SIGTERM, or the server's own shutdown request). Without a
// status window the program runs as a plain server.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/net/limits.h"
#include "server/prozess_log.h"
#include "sirdalhost/absturz_log.h"
#include "sirdalhost/host.h"
#include "sirdalhost/optionen.h"

namespace {

using namespace talvor;

constexpr auto kSchliessFrist = std::chrono::seconds(3);
constexpr auto kAnkuendigung = std::chrono::milliseconds(250);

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

  // Blocked before any task starts, so every task inherits the mask and only the waiter below
  // takes these signals.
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
  umgebung.beimDienen = [&log] {
    base::Result<std::string> absturzLog = sirdalhost::AbsturzLogEinrichten();
    if (!absturzLog) {
      log(base::sprintf("Absturz-Protokoll konnte nicht angelegt werden: %v", absturzLog.error()));
    } else if (!absturzLog->empty()) {
      log(base::sprintf("Ausgabe dieses Laufs: %s (der vorige Lauf liegt daneben als .1)",
                        *absturzLog));
    }
  };
  std::unique_ptr<sirdalhost::Host> host = sirdalhost::Start(TALVOR_VERSION, std::move(umgebung));

  if (host->Zweitstart()) {
    log("Dravo-Talvor laeuft bereits — das vorhandene Fenster wurde nach vorn geholt.");
    return 0;
  }
  if (!host->Owned()) {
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

  std::thread waechter([&signale, &host] {
    int signal = 0;
    sigwait(&signale, &signal);
    host->requestShutdown();
  });
  (void)host->ShutdownRequested().recv();

  // As when the window closes: the browsers hear of the end before the server stops.
  host->BeendenAnkuendigen();
  std::this_thread::sleep_for(kAnkuendigung);

  auto [ctx, cancel] =
      base::withTimeout(base::Context::background(), kSchliessFrist, base::realClock());
  if (base::Result<void> r = host->Close(ctx); !r)
    log(base::sprintf("Sirdal beim Beenden: %v", r.error()));
  cancel();
  // The waiter may still wait for a signal: one more ends its wait.
  pthread_kill(waechter.native_handle(), SIGTERM);
  waechter.join();
  host.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return lauf(argc, argv); }
