// The record a Prograv firmware update leaves in the diagnostics folder: a copy of the HEX file
// that was sent, a manifest of the job, and a journal in JSON Lines with one line per event of
// the server's and the driver's work. The program writes these files and never reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "sirdal/drivers/ostrel/busfw.h"

namespace talvor::server {

inline constexpr int kRangBusFwJournal = 987;

// The target of an update.
struct busFwZiel {
  std::string Ostrel;
  std::string InterfaceID{};
  int64_t Adresse = 0;
  int64_t Typ = 0;
  std::string Name{};
  std::string Version{};
  std::string ZielVersion{};
  std::string Quelle;
};

class busFwJournal {
 public:
  // Creates the folder "Busupdate" in `diagnose`, the HEX copy and the manifest (each
  // atomically) and the journal (exclusively), and writes its first line.
  static base::Result<std::shared_ptr<busFwJournal>> oeffnen(const std::string& diagnose,
                                                            std::string_view hex,
                                                            const busFwZiel& ziel,
                                                            const sirdal::drivers::ostrel::BusModuleImage& img,
                                                            base::Clock& uhr);
  ~busFwJournal();

  // The transfer's entries; dropped once the journal is closed.
  void treiber(sirdal::drivers::ostrel::BusFwJournalEntry e) TALVOR_EXCLUDES(mu_);
  void ereignis(const std::string& art, const std::string& hinweis) TALVOR_EXCLUDES(mu_);
  // The entry "ende" with the reason, then the file is closed.
  void schliessen(const std::string& grund) TALVOR_EXCLUDES(mu_);

  const std::string& name() const { return name_; }
  // The folder and the journal's path.
  const std::string& pfad() const { return pfad_; }

 private:
  busFwJournal(int fd, std::string name, std::string pfad, busFwZiel ziel, base::Time start,
               base::Duration startMono, base::Clock& uhr);

  base::Mutex mu_{"busFwJournal", kRangBusFwJournal};
  int fd_ TALVOR_GUARDED_BY(mu_) = -1;
  std::string name_;
  std::string pfad_;
  busFwZiel ziel_;
  base::Time start_;
  base::Duration startMono_;
  base::Clock& uhr_;
};

// The job name: "busfw-YYYYMMDD-HHMMSS-aNN-xxxxxx".
std::string busFwJobName(base::Time lokal, int64_t adresse, std::string_view zufallHex);
// "t_ms": whole microseconds divided by 1000.
std::string busFwMillis(base::Duration d);

// The journal calls of the job, none when no journal could be opened.
inline void busFwEreignis(const std::shared_ptr<busFwJournal>& j, const std::string& art,
                          const std::string& hinweis) {
  if (j) j->ereignis(art, hinweis);
}
inline void busFwSchliessen(const std::shared_ptr<busFwJournal>& j, const std::string& grund) {
  if (j) j->schliessen(grund);
}

}  // namespace talvor::server
