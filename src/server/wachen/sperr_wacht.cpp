// The lock watch: the probe of the central lock with its hang dump, the tick's stall log and
// the dead-man beat; and what the diagnostics package reads of the watches.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/select.h"
#include "base/stapel.h"
#include "safefile/safefile.h"
#include "server/logbuch/logbuch.h"
#include "server/wachen/wachen.h"

namespace talvor::server {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kSekunde = 1'000'000'000;
// In nanoseconds, like the stamps taktPruefen compares: a gap of exactly 3 s is not yet a stall.
constexpr int64_t kSteht = 3 * kSekunde;
// In bytes. It caps both how much of a log's end is read and how much text stderrUrsache collects
// after a marker.
constexpr int64_t kEndeGrenze = 204'800;
constexpr int64_t kDavorGrenze = 5 * 1024 * 1024;
constexpr size_t kEndeZeilen = 400;
constexpr size_t kUrsacheZeilen = 80;
constexpr size_t kAbzugMax = 8 * 1024 * 1024;
constexpr const char* kAbzugVorn = "sirdal-haenger-";

std::string zweistellig(int v) { return base::sprintf("%02d", static_cast<int64_t>(v)); }

std::string lokalZeit(base::Time t) {
  const base::Civil c = base::civil(t.local());
  return base::sprintf("%04d-%s-%s %s:%s:%s", c.year, zweistellig(c.month), zweistellig(c.day),
                       zweistellig(c.hour), zweistellig(c.minute), zweistellig(c.second));
}

// Zero-padded fields from year down to second make name order equal time order, which the sorting
// and pruning of dumps rely on. 7 March 2025, 09:05:02 gives "sirdal-haenger-20250307-090502.txt".
// Two dumps within one second would share a name.
std::string abzugName(base::Time t) {
  const base::Civil c = base::civil(t.local());
  return base::sprintf("%s%04d%s%s-%s%s%s.txt", kAbzugVorn, c.year, zweistellig(c.month),
                       zweistellig(c.day), zweistellig(c.hour), zweistellig(c.minute),
                       zweistellig(c.second));
}

// Splits at line feeds. All trailing line feeds go first, so blank lines at the end vanish:
// "a\nb\n\n" gives "a" and "b". `gekuerzt` says the text was cut at its front, so the first line
// is probably a fragment and is dropped, unless it is the only one.
std::vector<std::string> zeilenVon(std::string text, bool gekuerzt) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> z;
  size_t ab = 0;
  for (;;) {
    const size_t nl = text.find('\n', ab);
    z.push_back(text.substr(ab, nl == std::string::npos ? std::string::npos : nl - ab));
    if (nl == std::string::npos) break;
    ab = nl + 1;
  }
  // The loop pushes one empty line even for empty text; an empty file must give no lines at all.
  if (text.empty()) z.clear();
  if (gekuerzt && z.size() > 1) z.erase(z.begin());
  return z;
}

// At most `grenze` bytes from the end of the file; false when it cannot be read.
bool endeLesen(const std::string& pfad, int64_t grenze, std::string& text, bool& gekuerzt) {
  std::ifstream f(pfad, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  const int64_t groesse = static_cast<int64_t>(f.tellg());
  // tellg gives -1 when the seek failed.
  if (groesse < 0) return false;
  // With a 500,000-byte file and a limit of 204,800, reading starts at byte 295,200 and `gekuerzt`
  // becomes true.
  const int64_t ab = groesse > grenze ? groesse - grenze : 0;
  gekuerzt = ab > 0;
  f.seekg(ab);
  text.assign(static_cast<size_t>(groesse - ab), '\0');
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that shrank after its size was taken yields fewer bytes; without this the text would
  // end in zero bytes.
  text.resize(static_cast<size_t>(f.gcount()));
  return true;
}

// A line shorter than the prefix compares unequal, so it needs no length check of its own.
bool beginntMit(const std::string& z, std::string_view vorn) {
  return z.compare(0, vorn.size(), vorn) == 0;
}

}  // namespace

// --- File tails ---

std::vector<std::string> dateiEnde(const std::string& pfad, int64_t grenze, bool& gekuerzt) {
  std::string text;
  // endeLesen leaves the flag untouched when it fails, so it is set here. An unreadable file and
  // an empty one both return no lines.
  gekuerzt = false;
  if (!endeLesen(pfad, grenze, text, gekuerzt)) return {};
  return zeilenVon(std::move(text), gekuerzt);
}

std::vector<std::string> letzteZeilen(std::vector<std::string> zeilen, size_t n) {
  if (zeilen.size() > n) zeilen.erase(zeilen.begin(), zeilen.end() - static_cast<ptrdiff_t>(n));
  return zeilen;
}

// Searches backwards, so the last abort, signal or exception marker wins over earlier ones in the
// same log. From that line it collects forwards until the line count or the byte budget is
// reached; without a marker the result is empty.
std::vector<std::string> stderrUrsache(const std::vector<std::string>& zeilen) {
  for (size_t i = zeilen.size(); i-- > 0;) {
    const std::string& z = zeilen[i];
    if (!beginntMit(z, base::kAbbruchMarke) && !beginntMit(z, base::kSignalMarke) &&
        !beginntMit(z, "Exception 0x"))
      continue;
    std::vector<std::string> out;
    int64_t summe = 0;
    for (size_t j = i; j < zeilen.size() && out.size() < kUrsacheZeilen; ++j) {
      // The extra byte stands for the line feed that splitting removed. The line that would exceed
      // the budget is left out whole.
      summe += static_cast<int64_t>(zeilen[j].size()) + 1;
      if (summe > kEndeGrenze) break;
      out.push_back(zeilen[j]);
    }
    return out;
  }
  return {};
}

// Returns the full paths of the finished dumps, oldest first, so callers take the newest with
// back(). A folder that cannot be opened gives an empty list.
std::vector<std::string> haengerAbzuege(const std::string& ordner) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(ordner, ec);
  if (ec) return out;
  for (const fs::directory_entry& e : it) {
    if (e.is_directory(ec)) continue;
    const std::string name = e.path().filename().string();
    // 19 is the 15 characters of the prefix plus the 4 of ".txt", which keeps the suffix
    // comparison within the name. Temporary files of a dump being written end in ".tmp" and are
    // skipped.
    if (name.size() < 19 || !beginntMit(name, kAbzugVorn) ||
        name.compare(name.size() - 4, 4, ".txt") != 0)
      continue;
    out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Wachen::ordner() const {
  return s_.konfigOrdner().empty() ? std::string(".") : s_.konfigOrdner();
}

std::vector<std::string> Wachen::paketStderr(const std::string& datei) {
  bool gekuerzt = false;
  return letzteZeilen(dateiEnde((fs::path(ordner()) / datei).string(), kEndeGrenze, gekuerzt),
                      kEndeZeilen);
}

// Returns the log's last lines first and the crash cause second. The cause is searched in up to 5
// MiB, because a long stack listing or later output can push the marker out of the short tail that
// is returned beside it.
std::pair<std::vector<std::string>, std::vector<std::string>> Wachen::paketStderrDavor() {
  std::string text;
  bool gekuerzt = false;
  if (!endeLesen((fs::path(ordner()) / "sirdal-stderr.log.1").string(), kDavorGrenze, text,
                 gekuerzt))
    return {};
  // Passes a copy, since the text is still needed for the tail below.
  std::vector<std::string> ursache = stderrUrsache(zeilenVon(text, gekuerzt));
  bool endeGekuerzt = gekuerzt;
  if (static_cast<int64_t>(text.size()) > kEndeGrenze) {
    text.erase(0, text.size() - kEndeGrenze);
    // The cut falls at any byte, so the tail's first line must count as a fragment even when the
    // file was read whole.
    endeGekuerzt = true;
  }
  return {letzteZeilen(zeilenVon(std::move(text), endeGekuerzt), kEndeZeilen), std::move(ursache)};
}

// --- Facts ---

json::Value Wachen::wachtFakten() {
  json::Value::Object f;
  {
    // mu_ guards the episode numbers, which the watch loop writes. During a hang that is still
    // going on, the duration reads 0.
    base::MutexLock lock(mu_);
    f["haengerEpisoden"] = json::Value(episoden_);
    f["letzteDauerS"] = json::Value(static_cast<double>(letzteDauer_.count()) / 1e9);
    f["totmannAusgeloest"] = json::Value(totmann.ausgeloest.load());
    if (letzteUm_) f["letzteUm"] = json::Value(lokalZeit(*letzteUm_));
  }
  // Zero means that no tick has been stamped yet; the age is then left out rather than counted
  // from zero.
  if (const int64_t l = taktZuletzt.load(); l != 0)
    f["taktAlterS"] = json::Value(static_cast<double>(stempel() - l) / 1e9);
  automatik.fakten(f, "takt", true);
  simulation.fakten(f, "simTakt", false);
  return json::Value(std::move(f));
}

// Adds the newest dump's name and its beginning to the facts. When the file cannot be opened, the
// name stays and "anfang" is missing.
json::Value Wachen::paketHaengerAbzug() {
  json::Value v = wachtFakten();
  json::Value::Object f = v.asObject();
  const std::vector<std::string> alle = haengerAbzuege(ordner());
  if (!alle.empty()) {
    f["datei"] = json::Value(fs::path(alle.back()).filename().string());
    std::string text;
    std::ifstream d(alle.back(), std::ios::binary);
    if (d) {
      text.assign(1024 * 1024, '\0');
      d.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<size_t>(d.gcount()));
      // Read from the start of the file, so the first line is whole and must not be dropped.
      std::vector<std::string> z = zeilenVon(std::move(text), false);
      if (z.size() > 300) z.resize(300);
      json::Value::Array anfang;
      for (std::string& l : z) anfang.emplace_back(std::move(l));
      f["anfang"] = json::Value(std::move(anfang));
    }
  }
  return json::Value(std::move(f));
}

// --- Hang dump ---

base::Result<std::string> Wachen::haengerAbzugSchreiben(base::Time jetzt) {
  // Runs in a task of its own while the central lock is blocked, so nothing here may wait for
  // s_.mu; it only asks the mutex for its holder.
  const fs::path dir(ordner());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fail(base::Error(base::sprintf("mkdir %s: %s", dir.string(), ec.message())));
  std::string text = base::sprintf("Dravo-Talvor Sirdal %s (%s, %s/%s) — Abzug aller Threads, %s\n",
                                   s_.bau.version, s_.bau.kanal, base::systemName(),
                                   base::prozessorName(), lokalZeit(jetzt));
  text += "Die zentrale Sperre war seit 2 s nicht zu bekommen.\n";
  text += "Wer sie hält, steht unten als Thread, dessen Stapel nicht im Sperren-Aufruf wartet.\n\n";
  text += base::alleStapel(s_.mu.halter(), kAbzugMax, 500ms);
  const fs::path pfad = dir / abzugName(jetzt);
  if (base::Result<void> r = safefile::Write(pfad, text, 0644, "sirdal-haenger-*.tmp"); !r)
    return base::fail(r.error());
  std::vector<std::string> alle = haengerAbzuege(dir.string());
  // Removes the oldest first. `alle` keeps its size and `i` counts the removals: with 7 files and
  // a limit of 5, the files at 0 and 1 go. The new dump counts towards the limit. A failed removal
  // is ignored, and the file is tried again after the next dump.
  for (size_t i = 0; alle.size() - i > kHaengerBehalten; ++i) fs::remove(alle[i], ec);
  return pfad.string();
}

// --- Stall log ---

void Wachen::taktPruefen(int64_t jetzt) {
  // Logs only the change between running and stalled, with lw_.steht as the memory, so a long
  // stall gives one line and not one per check. Example: last tick at 10 s, check at 14 s: 4 s is
  // over the limit and is logged. Next tick at 20 s, check at 21 s: the tick runs again and the
  // stall is given as 10 s, from the old tick to the new one.
  const int64_t start = taktStart.load();
  const int64_t zuletzt = taktZuletzt.load();
  if (start == 0 || zuletzt == 0) return;
  if (jetzt - zuletzt > kSteht && !lw_.steht) {
    lw_.steht = true;
    lw_.stehtVon = zuletzt;
    s_.logf("Automatik-Takt steht seit %.1f s — der Sirdal führt die Züge gerade nicht.",
            static_cast<double>(jetzt - zuletzt) / 1e9);
  } else if (jetzt - zuletzt <= kSteht && lw_.steht) {
    lw_.steht = false;
    s_.logf("Automatik-Takt läuft wieder (stand %.1f s).",
            static_cast<double>(zuletzt - lw_.stehtVon) / 1e9);
  }
}

// --- The loop ---

void Wachen::sperrWachtSchleife(const base::Context& ctx, base::Duration periode,
                                base::Duration grenze) {
  // One attempt to take the central lock. The task gets its own copies of `erhalten` and `fertig`,
  // so it never touches the loop's `p`, which may be reset while the task still exists.
  struct probe {
    base::Time start;
    std::shared_ptr<std::atomic<int64_t>> erhalten = std::make_shared<std::atomic<int64_t>>(0);
    base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
  };
  // This and the following locals are touched only by the loop's own handlers and need no lock;
  // what other threads read goes through mu_.
  std::optional<probe> p;
  base::Timer haengUhr;
  base::Chan<base::Time> haengKanal;  // nil while no hang timer is armed
  bool haengt = false;
  std::string pfad;
  // The dump runs in a task of its own; its result comes back here.
  auto abzugErgebnis = base::Chan<base::Result<std::string>>::make(1);
  // Allows one dump at a time, so the single slot of the result channel is enough.
  bool abzugLaeuft = false;
  std::optional<base::Duration> freiNach;  // the lock came free while the dump was written

  auto eintragen = [&](base::Duration dauer) {
    const double sek = static_cast<double>(dauer.count()) / 1e9;
    logbuchAufgabe(
        "system",
        pfad.empty()
            ? base::sprintf("Sirdal hing %.1f s — die zentrale Sperre war blockiert; kein Abzug "
                            "geschrieben. Bitte das Diagnosepaket an Dravo schicken.",
                            sek)
            : base::sprintf("Sirdal hing %.1f s — die zentrale Sperre war blockiert; Abzug der "
                            "Threads in %s. Bitte Datei und Diagnosepaket an Dravo schicken.",
                            sek, pfad),
        3);
    // Otherwise the next episode without a dump would name this one's file.
    pfad.clear();
  };

  base::Ticker t = s_.clock().newTicker(periode);
  for (bool weiter = true; weiter;) {
    // Taken anew each round, because the handlers start and end probes. Without a probe the
    // channel is nil and its case never fires.
    base::Chan<base::Unit> fertig = p ? p->fertig : base::Chan<base::Unit>();
    base::select(
        base::recvCase(ctx.done(), [&] { weiter = false; }),
        base::recvCase(t.c(),
                       [&] {
                         // While a probe is still waiting no second one starts, so a long hang
                         // blocks one task and not one per period. The two checks below still run
                         // on every tick.
                         if (!p) {
                           p.emplace();
                           p->start = s_.clock().now();
                           auto erhalten = p->erhalten;
                           auto signal = p->fertig;
                           if (base::Result<void> r =
                                   tasks_.tryGo([this, erhalten, signal](base::Context) {
                                     {
                                       base::MutexLock lock(s_.mu);
                                       // Stored before the channel closes, so the loop finds the
                                       // time as soon as it sees the signal. It is the moment the
                                       // lock was obtained, not the moment the loop noticed.
                                       erhalten->store(s_.clock().now().unixNano());
                                     }
                                     signal.close();
                                   });
                               !r) {
                             // The task was refused: without the reset, `p` would wait for a
                             // signal that never comes and no later tick would probe again.
                             p.reset();
                           } else {
                             haengUhr = s_.clock().newTimer(grenze);
                             haengKanal = haengUhr.c();
                           }
                         }
                         const int64_t jetzt = stempel();
                         taktPruefen(jetzt);
                         totmannPruefen(jetzt);
                       }),
        base::recvCase(haengKanal,
                       [&] {
                         // From here the episode counts, though its length is still unknown; it
                         // stays 0 until the probe gets the lock.
                         haengKanal = base::Chan<base::Time>();
                         haengt = true;
                         {
                           base::MutexLock lock(mu_);
                           ++episoden_;
                           letzteDauer_ = base::Duration(0);
                           letzteUm_ = p->start;
                         }
                         // A dump from an earlier hang is still being written, so this episode
                         // gets none of its own.
                         if (abzugLaeuft) return;
                         abzugLaeuft = true;
                         // Taken before the task starts, so the dump's name and heading carry the
                         // time the hang was noticed.
                         const base::Time jetzt = s_.clock().now();
                         aufgabe([this, jetzt, abzugErgebnis](base::Context) {
                           (void)abzugErgebnis.offer(haengerAbzugSchreiben(jetzt),
                                                     base::Offer::reportFull);
                         });
                       }),
        base::recvCase(abzugErgebnis,
                       [&](std::optional<base::Result<std::string>> r) {
                         if (!r) return;
                         abzugLaeuft = false;
                         // This is the limit in whole seconds, not the measured length, which is
                         // not known yet.
                         const int64_t sek = grenze.count() / kSekunde;
                         if (*r) {
                           pfad = **r;
                           {
                             base::MutexLock lock(mu_);
                             letzterAbzug_ = pfad;
                           }
                           s_.logf(
                               "Sirdal hängt: die zentrale Sperre ist seit %.0f s nicht zu "
                               "bekommen — Abzug in %s",
                               static_cast<double>(sek), pfad);
                         } else {
                           pfad.clear();
                           s_.logf(
                               "Sirdal hängt: die zentrale Sperre ist seit %.0f s nicht zu "
                               "bekommen — Abzug nicht geschrieben: %v",
                               static_cast<double>(sek), r->error());
                         }
                         // The lock came free first and the log entry waited for the path. With a
                         // 2 s limit, a lock free after 3 s and a dump ready after 4 s, the entry
                         // is made at 4 s and reports 3 s.
                         if (freiNach) eintragen(*freiNach);
                         freiNach.reset();
                       }),
        base::recvCase(fertig, [&] {
          haengUhr.stop();
          // The timer may have fired just before the stop; dropping its channel keeps that late
          // signal from being taken for a hang of a later probe.
          haengKanal = base::Chan<base::Time>();
          // Copied before the reset, because the duration below still needs its two times.
          const probe fertigeProbe = *p;
          p.reset();
          if (!haengt) return;
          haengt = false;
          // Measured from the probe's start, so blocking that began before the probe is not
          // included.
          const base::Duration dauer =
              base::Time::fromUnix(0, fertigeProbe.erhalten->load()).sub(fertigeProbe.start);
          {
            base::MutexLock lock(mu_);
            letzteDauer_ = dauer;
          }
          s_.logf("Sirdal läuft wieder: die zentrale Sperre war %.1f s blockiert.",
                  static_cast<double>(dauer.count()) / 1e9);
          // While the dump is still being written its path is unknown, so the result handler makes
          // the entry later.
          if (abzugLaeuft) {
            freiNach = dauer;
          } else {
            eintragen(dauer);
          }
        }));
  }
  t.stop();
  haengUhr.stop();
}

}  // namespace talvor::server
