#include "sirdalhost/absturz_log.h"

#include <fmt/chrono.h>
#include <fmt/core.h>

#include <ctime>
#include <filesystem>

namespace talvor::sirdalhost {
namespace {

constexpr const char* kDateiname = "sirdal-stderr.log";

// Never closed: standard error refers to it until the process ends, crash report included.
std::FILE* gehalteneDatei = nullptr;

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
  return pfad;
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
