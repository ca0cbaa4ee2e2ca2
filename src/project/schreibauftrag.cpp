/*
 * Runs prepared save jobs one at a time and keeps an older job from overwriting what a newer one
 * wrote. neuerAuftrag numbers a job, ordner and eimer append its steps as closures, and Schreiben
 * runs them under gSchreibMu, noting in gRegister which job last wrote a target. The number
 * decides who wins, so it must be taken when the data is fixed, not when the job runs.
 */
#include "project/schreibauftrag.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "project/datei.h"
#include "safefile/safefile.h"

namespace talvor::project {
namespace {

std::atomic<uint64_t> gZaehler{0};

// The write lock and the register it guards. The register lives as long as the process.
std::mutex gSchreibMu;
std::map<std::string, uint64_t>* gRegister = nullptr;

std::mutex gHakenMu;
std::function<void(const std::string&)> gHaken;

// Needs gSchreibMu held and gRegister created. A target not written yet gives 0, below every job
// number, since those start at 1.
uint64_t registerNummer(const std::string& ziel) {
  auto it = gRegister->find(ziel);
  return it == gRegister->end() ? 0 : it->second;
}

}  // namespace

Schreibauftrag neuerAuftrag() {
  Schreibauftrag a;
  a.nummer = gZaehler.fetch_add(1) + 1;
  return a;
}

void NachSpeichernHakenSetzen(std::function<void(const std::string&)> haken) {
  std::lock_guard lock(gHakenMu);
  gHaken = std::move(haken);
}

base::Result<void> Schreibauftrag::geordnetSchreiben() const {
  std::lock_guard lock(gSchreibMu);
  if (gRegister == nullptr) gRegister = new std::map<std::string, uint64_t>();
  bool laeuft = false;
  // With 7 registered for a target, job 5 may not write it, jobs 7 and 8 may. When no target is
  // left to the job, not even its folder steps run.
  for (const schreibSchritt& s : schritte)
    if (!s.ziel.empty() && nummer >= registerNummer(s.ziel)) laeuft = true;
  if (!laeuft) return {};
  for (const schreibSchritt& s : schritte) {
    if (!s.ziel.empty() && registerNummer(s.ziel) > nummer) continue;
    if (auto r = s.tun(); !r) return r;
    // Registered only after success: a failed step ends the job, but the steps before it stay
    // written and registered.
    if (!s.ziel.empty()) (*gRegister)[s.ziel] = nummer;
  }
  return {};
}

bool Schreibauftrag::nichtsNeu() const {
  std::lock_guard lock(gSchreibMu);
  for (const schreibSchritt& s : schritte)
    if (!s.ziel.empty() && (!s.gleich || !s.gleich())) return false;
  return true;
}

base::Result<void> Schreibauftrag::Schreiben() const {
  if (auto r = geordnetSchreiben(); !r) return r;
  if (haken.empty()) return {};
  std::function<void(const std::string&)> h;
  {
    // Copied so that the hook runs outside gHakenMu; a hook that installs another would otherwise
    // lock it twice.
    std::lock_guard lock(gHakenMu);
    h = gHaken;
  }
  if (h) h(haken);
  return {};
}

void Schreibauftrag::ordner(std::string folder) {
  schritte.push_back({"",
                      [folder = std::move(folder)]() -> base::Result<void> {
                        if (auto r = ordnerAnlegen(folder, 0755); !r) return r;
                        // Leftovers of saves cut short, before this one adds its own.
                        (void)alteTempDateienRaeumen(folder);
                        return {};
                      },
                      {}});
}

void Schreibauftrag::eimer(std::string target, std::string bytes, bool wrap) {
  auto inhalt = std::make_shared<const std::string>(std::move(bytes));
  schritte.push_back({target,
                      [target, inhalt, wrap]() -> base::Result<void> {
                        auto r = writeIfChanged(target, *inhalt);
                        if (r || !wrap) return r;
                        return base::fail(base::errorf("%s: %w", pfadName(target), r.error()));
                      },
                      [target, inhalt] { return haeltSchon(target, *inhalt); }});
}

base::Result<void> riegelSchreiben(std::string target, std::function<base::Result<void>()> tun) {
  Schreibauftrag a = neuerAuftrag();
  // Numbered at the call, so jobs prepared earlier skip this target afterwards; the after-save
  // hook is not run.
  a.schritte.push_back({std::move(target), std::move(tun), {}});
  return a.geordnetSchreiben();
}

bool haeltSchon(const std::string& path, std::string_view bytes) {
  // A file that cannot be read counts as different, so the write is still tried.
  auto alt = dateiLesenFallsDa(path);
  return alt && *alt && **alt == bytes;
}

base::Result<void> writeIfChanged(const std::string& path, std::string_view bytes) {
  if (haeltSchon(path, bytes)) return {};
  return safefile::Write(path, bytes, 0644, ".dravotalvor-*.tmp");
}

}  // namespace talvor::project
