#include "sirdalhost/absturz_log.h"

#include <fmt/chrono.h>
#include <fmt/core.h>

#include <ctime>
#include <filesystem>

#include "base/clock.h"
#include "base/stapel.h"
#include "base/task_group.h"

namespace talvor::sirdalhost {
namespace {

constexpr const char* kDateiname = "sirdal-stderr.log";

// Never closed: standard error refers to it until the process ends, crash report included.
std::FILE* gehalteneDatei = nullptr;

constexpr base::Duration kPruefTakt = std::chrono::seconds(1);

// The size watch lives as long as the log it watches: the whole process, like the real clock
// it sleeps on (stopping it among the static destructors would race the ones it uses).
base::TaskGroup& waechter() {
  static auto* gruppe = new base::TaskGroup();
  return *gruppe;
}

void groesseUeberwachen(std::string pfad) {
  waechter().go([pfad = std::move(pfad)](base::Context ctx) {
    while (base::realClock().sleepCtx(ctx, kPruefTakt)) absturzLogKuerzen(pfad, kAbsturzLogGrenze);
  });
}

}  // namespace

std::string AbsturzLogPfad(const base::EnvLookup& env) {
  std::string ordner = base::configDir(env);
  if (ordner.empty()) ordner = std::string(base::kConfigFolderName);
  return ordner + "/" + kDateiname;
}

base::Result<std::string> AbsturzLogEinrichten() {
  if (stderrIstTerminal()) return std::string();
  return absturzLogAnlegen(AbsturzLogPfad());
}

base::Result<std::string> absturzLogAnlegen(const std::string& pfad) {
  base::Result<Datei> datei = absturzLogOeffnen(pfad);
  if (!datei) return base::fail(datei.error());
  if (auto r = stderrAufDatei(datei->get()); !r) return base::fail(r.error());
  gehalteneDatei = datei->release();
  // A crash then leaves its marker line in the log, for the next run's diagnostics package.
  base::absturzMeldungenEinrichten();
  groesseUeberwachen(pfad);
  return pfad;
}

bool absturzLogKuerzen(const std::string& pfad, long long grenze) {
  if (stderrGroesse() <= grenze) return false;
  std::error_code ec;
  std::filesystem::rename(pfad, pfad + ".1", ec);
  if (ec) return false;
  base::Result<Datei> datei = dateiNeuOeffnen(pfad, 0644);
  if (!datei) return false;
  std::time_t jetzt = std::time(nullptr);
  fmt::print(datei->get(),
             "=== Dravo-Talvor Sirdal: Fortsetzung {:%Y-%m-%d %H:%M:%S} (PID {}), das Vorige liegt "
             "daneben als .1 ===\n",
             fmt::localtime(jetzt), prozessNummer());
  std::fflush(datei->get());
  if (!stderrAufDatei(datei->get())) return false;
  if (gehalteneDatei) std::fclose(gehalteneDatei);
  gehalteneDatei = datei->release();
  return true;
}

base::Result<Datei> absturzLogOeffnen(const std::string& pfad) {
  namespace fs = std::filesystem;
  if (auto r = ordnerAnlegen(fs::path(pfad).parent_path().string(), 0755); !r)
    return base::fail(r.error());

  std::error_code ec;
  if (fs::is_regular_file(pfad, ec) && fs::file_size(pfad, ec) > 0 && !ec) {
    // A failed move only means the old content is overwritten below.
    fs::rename(pfad, pfad + ".1", ec);
  }

  base::Result<Datei> datei = dateiNeuOeffnen(pfad, 0644);
  if (!datei) return datei;
  std::time_t jetzt = std::time(nullptr);
  fmt::print(datei->get(), "=== Dravo-Talvor Sirdal gestartet {:%Y-%m-%d %H:%M:%S} (PID {}) ===\n",
             fmt::localtime(jetzt), prozessNummer());
  std::fflush(datei->get());
  return datei;
}

}  // namespace talvor::sirdalhost
