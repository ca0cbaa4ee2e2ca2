/*
 * Answers questions about the Prograv from stored bus states, in two layers. The functions in the
 * inner namespace work on a state, module or version handed to them and touch no server. The
 * server functions fetch the stored state under the central lock, pass it to the inner ones and
 * return plain values, so no pointer into a state leaves the lock.
 */
#include "server/bus/prograv.h"

#include <charconv>

#include "base/mutex.h"
#include "base/text_trim.h"
#include "server/bus/bus.h"

namespace talvor::server {

namespace db = sirdal::dravobus;

namespace bus {

namespace {

bool laeuft(const db::Module& m) { return !m.WaitingForAddress && !m.Bootloader; }

bool istPrograv(const db::Module& m) {
  return db::DefinitionFor(static_cast<int>(m.Type)).Kind == "prograv";
}

std::optional<int64_t> ganzzahl(std::string_view s) {
  s = base::trimSpace(s);
  // from_chars rejects a plus sign, so it is removed here. The second test keeps "+-5" from then
  // being read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t n = 0;
  const auto [ende, fehler] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || fehler != std::errc() || ende != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

// The pointer leads into the given state and is valid only as long as that state is.
const db::Module* erstesPrograv(const db::State* st) {
  if (!st) return nullptr;
  for (const db::Module& m : st->Modules)
    if (laeuft(m) && istPrograv(m)) return &m;
  return nullptr;
}

std::pair<bool, bool> cvProgrammerPresentIn(const BusStates& states) {
  bool module = false;
  for (const auto& [_, st] : states) {
    if (!st) continue;
    if (!st->Modules.empty()) module = true;
    // Ends the search at once: a Prograv is itself a listed module, so both answers are true.
    if (erstesPrograv(st.get())) return {true, true};
  }
  return {false, module};
}

bool cvHoererMoeglichIn(const db::State* st) {
  // Without a state or with an empty list nothing speaks against a listener, so the answer is yes.
  // Only a list that has modules but no running Prograv gives no.
  if (!st || st->Modules.empty()) return true;
  return erstesPrograv(st) != nullptr;
}

// Accepts null, so the result of erstesPrograv can be passed straight in.
bool aufProgGleis(const db::Module* m) {
  return m && m->Booster && m->Booster->ChannelA == 0 && m->Booster->ChannelB == 1;
}

std::optional<std::pair<int64_t, int64_t>> parseModulVersion(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (t.starts_with('v')) t = base::trimSpace(t.substr(1));
  const size_t punkt = t.find('.');
  if (punkt == std::string_view::npos) return std::nullopt;
  std::optional<int64_t> major = ganzzahl(t.substr(0, punkt));
  // The split is at the first point, so "1.2.3" leaves "2.3" here, which ganzzahl refuses.
  std::optional<int64_t> minor = ganzzahl(t.substr(punkt + 1));
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

bool abVersion(std::optional<std::pair<int64_t, int64_t>> v, int64_t major, int64_t minor) {
  if (!v) return false;
  // The parts compare as integers, not as a decimal fraction: 0.14 satisfies 0.9 because 14 >= 9,
  // and 1.0 satisfies 0.14 through its major number.
  return v->first > major || (v->first == major && v->second >= minor);
}

}  // namespace bus

namespace {

// The stored states are named through the server's own reference to the central lock.
const db::State* zustandLocked(Server& s, const std::string& itf) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // The raw pointer does not keep the state alive. Use it only while the central lock is held,
  // since the stored entry can be replaced afterwards.
  return s.bus().busStateLocked(itf).get();
}

}  // namespace

std::pair<bool, bool> cvProgrammerPresent(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s.mu);
  return bus::cvProgrammerPresentIn(s.bus().dravoBusStates);
}

std::optional<int64_t> cvProgrammerLocationFor(Server& s, const std::string& itf) {
  base::MutexLock lock(s.mu);
  const db::Module* m = bus::erstesPrograv(zustandLocked(s, itf));
  if (!m) return std::nullopt;
  return m->Address;
}

bool cvHoererMoeglichLocked(Server& s, const std::string& itf) {
  // The caller already holds the lock, so it is checked here and not taken.
  s.mu.assertHeld();
  return bus::cvHoererMoeglichIn(zustandLocked(s, itf));
}

bool cvProgrammerAufProgGleis(Server& s, const std::string& itf) {
  base::MutexLock lock(s.mu);
  return bus::aufProgGleis(bus::erstesPrograv(zustandLocked(s, itf)));
}

std::optional<std::pair<int64_t, int64_t>> cvProgrammerFirmwareFor(Server& s,
                                                                   const std::string& itf) {
  base::MutexLock lock(s.mu);
  const db::Module* m = bus::erstesPrograv(zustandLocked(s, itf));
  if (!m) return std::nullopt;
  // Parsed while the lock is held, because m points into the stored state; the result is a copy.
  return bus::parseModulVersion(m->Firmware);
}

bool cvProgrammerAbVersionFor(Server& s, const std::string& itf, int64_t major, int64_t minor) {
  // False also when there is no running Prograv or its version cannot be read. The lock is taken
  // inside cvProgrammerFirmwareFor, so the comparison runs without it.
  return bus::abVersion(cvProgrammerFirmwareFor(s, itf), major, minor);
}

}  // namespace talvor::server
