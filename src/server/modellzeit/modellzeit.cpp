/*
 * Keeps an own clock that can lead, and an anchor: the last published time together with the
 * moment it was stored. A background task runs one step at a time, which renews the anchor and
 * broadcasts it to the streams. Minute and weekday are extrapolated from the anchor, so asking for
 * them needs no device call. The own clock is guarded by uhrMu_, the anchor by ankerMu_ and the
 * project by s_.mu; these are taken one after the other, not nested, and project data is copied
 * out before drivers are looked up.
 */
#include "server/modellzeit/modellzeit.h"

#include <algorithm>
#include <cmath>

#include "ablauf/zeit.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/bus/bus.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Fields marked kOmitEmpty are left out when empty or 0. The tempo, the second and the connection
// flag are written regardless, because 0 and false carry meaning there: stopped, midnight, not
// connected.
TALVOR_JSON_FIELDS(ModellzeitAnker, TALVOR_FIELD(quelle, "quelle"),
                   TALVOR_FIELD(quelleName, "quelleName", json::kOmitEmpty),
                   TALVOR_FIELD(verbunden, "verbunden"),
                   TALVOR_FIELD(fehler, "fehler", json::kOmitEmpty),
                   TALVOR_FIELD(sekundeDesTages, "sekundeDesTages"), TALVOR_FIELD(faktor, "faktor"),
                   TALVOR_FIELD(faktorGemerkt, "faktorGemerkt", json::kOmitEmpty),
                   TALVOR_FIELD(aufloesungSek, "aufloesungSek", json::kOmitEmpty),
                   TALVOR_FIELD(faktorMin, "faktorMin", json::kOmitEmpty),
                   TALVOR_FIELD(faktorMax, "faktorMax", json::kOmitEmpty),
                   TALVOR_FIELD(stellbar, "stellbar"),
                   TALVOR_FIELD(fuehrung, "fuehrung", json::kOmitEmpty),
                   TALVOR_FIELD(geraete, "geraete"),
                   TALVOR_FIELD(geraeteFehler, "geraeteFehler", json::kOmitEmpty),
                   TALVOR_FIELD(wochentag, "wochentag", json::kOmitEmpty));

TALVOR_JSON_FIELDS(ModellzeitQuelle, TALVOR_FIELD(id, "id"), TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(wert, "wert"), TALVOR_FIELD(online, "online"),
                   TALVOR_FIELD(stellbar, "stellbar"));

namespace {

constexpr int64_t kTag = 86400;
// Prefix of a time mode that names a device: the interface id follows it. ModellzeitQuellen builds
// such values and modellzeitQuelleID takes them apart.
constexpr std::string_view kZentrale = "zentrale:";

double sekundenSeit(base::Time von, base::Time bis) {
  return std::chrono::duration<double>(bis.sub(von)).count();
}

// A non-empty run of decimal digits, else −1.
int64_t zahlOderMinus(std::string_view t) {
  t = base::trimSpace(t);
  // A leading sign or letter gives −1 before the text is parsed, so "-5" and "+5" are both
  // refused.
  if (t.empty() || t.front() < '0' || t.front() > '9') return -1;
  return base::parseDecimal(t).value_or(-1);
}

// The model seconds of an anchor at `now`, as a float (not folded into the day).
double ankerSekunden(const ModellzeitAnker& a, base::Time gelesen, base::Time now) {
  double s = static_cast<double>(a.sekundeDesTages);
  if (a.faktor > 0) s += sekundenSeit(gelesen, now) * a.faktor;
  return s;
}

}  // namespace

// Turns "7:30" into 27000. A text without a colon, or with an hour or minute out of range, gives
// 28800, which is 08:00.
int64_t modellzeitStartSekunde(std::string_view text) {
  text = base::trimSpace(text);
  const size_t doppel = text.find(':');
  if (doppel == std::string_view::npos) return 28800;
  const int64_t h = zahlOderMinus(text.substr(0, doppel));
  const int64_t m = zahlOderMinus(text.substr(doppel + 1));
  if (h < 0 || h > 23 || m < 0 || m > 59) return 28800;
  return h * 3600 + m * 60;
}

std::string modellzeitQuelleID(std::string_view mode) {
  mode = base::trimSpace(mode);
  if (!mode.starts_with(kZentrale)) return "";
  return std::string(mode.substr(kZentrale.size()));
}

// Computes the second from the base and the time since `seit`, without changing the clock. At
// second 28800 and tempo 10, 3 s later gives 28830. A stopped clock or tempo 0 returns the base
// unchanged.
modellzeitEigenWert modellzeitEigenUm(const modellzeitEigen& u, base::Time now) {
  int64_t s = u.sekundeDesTages;
  if (u.laeuft && !u.seit.isZero() && u.faktor > 0)
    s = modellzeitImTag(u.sekundeDesTages + static_cast<int64_t>(sekundenSeit(u.seit, now) * u.faktor));
  return {s, u.laeuft, u.faktor};
}

// Returns −1 until a first anchor was stored. From second 86340 at tempo 60, 2 s later is 86460,
// which folds to 60 and so to minute 1. Folding with floor also handles a negative value, and the
// clamp keeps a rounding result at the day's end from becoming minute 1440.
int64_t modellzeitMinuteAus(const ModellzeitAnker& a, base::Time gelesen, base::Time now) {
  if (gelesen.isZero()) return -1;
  const double s = ankerSekunden(a, gelesen, now);
  const double imTagS = s - std::floor(s / kTag) * kTag;
  return std::clamp<int64_t>(static_cast<int64_t>(std::floor(imTagS)) / 60, 0, 1439);
}

// Adds the full days passed since the anchor to its weekday; 0 means unknown. For weekday 7 and
// second 86460, d is 1 and the result is 1. The second modulo keeps the result within 1 to 7 if d
// is negative, as after the system clock was set back: d −1 with weekday 1 gives 7.
int64_t modellzeitWochentagAus(const ModellzeitAnker& a, base::Time gelesen, base::Time now) {
  if (gelesen.isZero() || a.wochentag < 1 || a.wochentag > 7) return 0;
  const int64_t d = static_cast<int64_t>(std::floor(ankerSekunden(a, gelesen, now) / kTag));
  return ((d + a.wochentag - 1) % 7 + 7) % 7 + 1;
}

Modellzeit::Modellzeit(Server& s) : s_(s) {}

// The background task uses this object, so it is stopped before the members are destroyed.
Modellzeit::~Modellzeit() { stop(); }

// Further calls do nothing. The flag is not reset by stop(), so the task cannot be started a
// second time.
void Modellzeit::StartModellzeit() {
  {
    base::MutexLock lock(ankerMu_);
    if (gestartet_) return;
    gestartet_ = true;
  }
  aufgaben_.go([this](base::Context ctx) { schleife(ctx); });
}

void Modellzeit::stop() { aufgaben_.stop(); }

// Runs the first step at once. The wait begins only when a step has finished, so a slow device
// delays the next step instead of overlapping with it.
void Modellzeit::schleife(const base::Context& ctx) {
  modellzeitLesenUndFunken(ctx);
  for (bool weiter = true; weiter;)
    base::select(base::timeoutCase(s_.clock(), kModellzeitTakt, [&] { modellzeitLesenUndFunken(ctx); }),
                 base::recvCase(ctx.done(), [&] { weiter = false; }));
}

// --- Own clock ---

void Modellzeit::modellzeitEigenLaden() {
  // The loader fills the defaults (08:00, tempo 1, running), also for the empty project.
  std::string start;
  int64_t faktor = 1;
  bool laeuft = true;
  {
    base::ReadOnlyLock lock(s_.mu);
    start = s_.project.ModelTime.StartTime;
    faktor = s_.project.ModelTime.Factor;
    laeuft = s_.project.ModelTime.Running;
  }
  const base::Time now = s_.clock().now();
  base::MutexLock lock(uhrMu_);
  // Only the first call after a reset has an effect. Callers can therefore load before each use
  // without throwing a running clock back to its start time.
  if (uhr_.geladen) return;
  uhr_.sekundeDesTages = modellzeitStartSekunde(start);
  // A project factor below 1 is raised to 1, so a freshly loaded clock never has tempo 0.
  uhr_.faktor = static_cast<double>(std::max<int64_t>(faktor, 1));
  uhr_.faktorGemerkt = uhr_.faktor;
  uhr_.laeuft = laeuft;
  uhr_.seit = now;
  uhr_.geladen = true;
  // With no device counted as seen, the master is given the loaded time before it is read.
  uhr_.gesehen.clear();
}

modellzeitEigenWert Modellzeit::modellzeitEigenStand() {
  const base::Time now = s_.clock().now();
  base::MutexLock lock(uhrMu_);
  return modellzeitEigenUm(uhr_, now);
}

// Brings the own clock up to now, then overwrites only the given fields and restarts counting from
// now. Without the first part a new tempo would also apply to time already passed: from 28800,
// after 60 s at tempo 1, a change to tempo 10 must continue from 28860, not from 29400.
void Modellzeit::modellzeitEigenSetzen(std::optional<int64_t> sekunde, std::optional<double> faktor,
                                       std::optional<bool> laeuft) {
  const base::Time now = s_.clock().now();
  modellzeitEigenWert neu;
  {
    base::MutexLock lock(uhrMu_);
    uhr_.sekundeDesTages = modellzeitEigenUm(uhr_, now).sekunde;
    if (sekunde) uhr_.sekundeDesTages = modellzeitImTag(*sekunde);
    if (faktor) {
      // NaN, infinite and negative values become 0, and the clock then stands even if laeuft is
      // true. The last positive tempo stays remembered.
      uhr_.faktor = std::isfinite(*faktor) && *faktor > 0 ? *faktor : 0;
      if (uhr_.faktor > 0) uhr_.faktorGemerkt = uhr_.faktor;
    }
    if (laeuft) uhr_.laeuft = *laeuft;
    uhr_.seit = now;
    uhr_.geladen = true;
    neu = {uhr_.sekundeDesTages, uhr_.laeuft, uhr_.faktor};
  }
  // Called after the lock is released, since eigenSchreiben takes uhrMu_ again.
  eigenSchreiben(neu);
}

// Records the clock in the project section and schedules a save. The JSON is built before the
// project lock is taken, which keeps that lock short.
void Modellzeit::eigenSchreiben(const modellzeitEigenWert& w) {
  double gemerkt = 0;
  {
    base::MutexLock lock(uhrMu_);
    gemerkt = uhr_.faktorGemerkt;
  }
  json::Value::Object o{{"faktor", w.faktor},
                        {"faktorGemerkt", gemerkt},
                        {"laeuft", w.laeuft},
                        {"sekundeDesTages", w.sekunde}};
  base::Result<std::string> text = json::marshal(json::Value(std::move(o)));
  if (!text) return;
  {
    base::MutexLock lock(s_.mu);
    // Without a project there is nothing to record it in.
    if (s_.projectPath.empty()) return;
    s_.project.Sections["modellzeit/v1"] = json::Raw(*text);
  }
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

// Changes only the tempo used for resuming, not the running one. Zero, negative and non-finite
// values leave the previous one in place.
void Modellzeit::modellzeitFaktorMerken(double faktor) {
  if (!(faktor > 0) || !std::isfinite(faktor)) return;
  base::MutexLock lock(uhrMu_);
  uhr_.faktorGemerkt = faktor;
}

double Modellzeit::modellzeitFaktorZumWeiter() {
  base::MutexLock lock(uhrMu_);
  return uhr_.faktorGemerkt > 0 ? uhr_.faktorGemerkt : 1;
}

// The clock of the new project starts from its own settings. The published anchor stays as it was
// until the next step.
void Modellzeit::modellzeitProjektWechsel() {
  {
    base::MutexLock lock(uhrMu_);
    uhr_.geladen = false;
  }
  modellzeitEigenLaden();
}

// --- Sources ---

namespace {

// The ids of the interfaces that take part in model time, in project order.
std::vector<std::string> teilnehmer(const project::File& p) {
  std::vector<std::string> ids;
  for (const project::Interface& i : p.Interfaces)
    if (i.Enabled && !i.ModellzeitAus) ids.push_back(i.ID);
  return ids;
}

}  // namespace

// Model time applies only if the mode asks for it and at least one participating interface has a
// clock driver. Being online is not required, so a device dropping out does not switch over to the
// system time.
bool Modellzeit::modellzeitSystemzeitGilt() {
  std::string mode;
  std::vector<std::string> ids;
  {
    base::ReadOnlyLock lock(s_.mu);
    mode = std::string(base::trimSpace(s_.project.ModelTime.Mode));
    ids = teilnehmer(s_.project);
  }
  if (mode != "model" && !mode.starts_with(kZentrale)) return true;
  for (const std::string& id : ids) {
    const geraet g = modellzeitGeraet(id);
    if (g.gefunden && modellzeitUhrFuer(g.dev)) return false;
  }
  return true;
}

// An explicitly set master wins over a device named in the mode. Empty means nobody was chosen.
std::string Modellzeit::modellzeitQuelleAusProjekt() {
  base::ReadOnlyLock lock(s_.mu);
  const std::string_view master = base::trimSpace(s_.project.ModelTime.Master);
  if (!master.empty()) return std::string(master);
  return modellzeitQuelleID(s_.project.ModelTime.Mode);
}

// Copies the device out under the lock so that callers can use drivers without holding it. For an
// unknown id, gefunden is not set here and callers have to test it.
Modellzeit::geraet Modellzeit::modellzeitGeraet(const std::string& id) {
  geraet g;
  g.id = id;
  base::ReadOnlyLock lock(s_.mu);
  for (const project::Interface& i : s_.project.Interfaces) {
    if (i.ID != id) continue;
    g.gefunden = true;
    g.dev = deviceFromInterface(i);
    // The same central lock, seen through the driver area's own server reference.
    const bool laeuft = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      auto it = s_.treiber().interfaceStatuses.find(id);
      return it != s_.treiber().interfaceStatuses.end() && it->second.Online;
    }();
    g.online = s_.hardwareOnline && laeuft && i.Enabled;
    break;
  }
  return g;
}

std::string Modellzeit::modellzeitName(const std::string& id) {
  base::ReadOnlyLock lock(s_.mu);
  return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { return s_.bus().interfaceNameLocked(id); }();
}

// Null if no driver for the device offers a clock, which callers use as the test for one. The
// local pointer keeps the registry alive during the lookup.
std::shared_ptr<drv::ModelClock> Modellzeit::modellzeitUhrFuer(const drv::Device& d) {
  std::shared_ptr<drv::Registry> reg = s_.treiber().registry();
  return drv::erstesMit<drv::ModelClock>(reg.get(), d);
}

std::shared_ptr<drv::ModelClockWriter> Modellzeit::modellzeitSchreiberFuer(const drv::Device& d) {
  std::shared_ptr<drv::Registry> reg = s_.treiber().registry();
  return drv::erstesMit<drv::ModelClockWriter>(reg.get(), d);
}

// The ids are copied first because modellzeitGeraet takes the project lock for each one.
std::vector<Modellzeit::geraet> Modellzeit::modellzeitUhrenGeraete() {
  std::vector<std::string> ids;
  {
    base::ReadOnlyLock lock(s_.mu);
    ids = teilnehmer(s_.project);
  }
  std::vector<geraet> out;
  for (const std::string& id : ids) {
    geraet g = modellzeitGeraet(id);
    if (g.gefunden && g.online && modellzeitUhrFuer(g.dev)) out.push_back(std::move(g));
  }
  return out;
}

// Unlike modellzeitUhrenGeraete, this also lists clocks that are offline or not taking part, with
// their online state. An interface removed between the two lookups is skipped.
std::vector<ModellzeitQuelle> Modellzeit::ModellzeitQuellen() {
  std::vector<std::pair<std::string, std::string>> itfs;
  {
    base::ReadOnlyLock lock(s_.mu);
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      for (const project::Interface& i : s_.project.Interfaces)
        itfs.emplace_back(i.ID, s_.bus().interfaceNameLocked(i.ID));
    }();
  }
  std::vector<ModellzeitQuelle> out;
  for (const auto& [id, name] : itfs) {
    const geraet g = modellzeitGeraet(id);
    if (!g.gefunden || !modellzeitUhrFuer(g.dev)) continue;
    out.push_back({id, name, std::string(kZentrale) + id, g.online,
                   modellzeitSchreiberFuer(g.dev) != nullptr});
  }
  return out;
}

// Tries the chosen device, then the interface marked for "model_time", then the first reachable
// clock in project order. An unreachable choice thus falls through to another device. Without a
// result the own clock leads.
std::optional<Modellzeit::geraet> Modellzeit::modellzeitQuelleGeraet() {
  const std::string gewaehlt = modellzeitQuelleAusProjekt();
  if (!gewaehlt.empty()) {
    geraet g = modellzeitGeraet(gewaehlt);
    if (g.gefunden && g.online && modellzeitUhrFuer(g.dev)) return g;
  }
  const std::vector<geraet> uhren = modellzeitUhrenGeraete();
  if (uhren.empty()) return std::nullopt;
  std::vector<std::string> vorzug;
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.Enabled &&
          std::find(i.StandardFor.begin(), i.StandardFor.end(), "model_time") != i.StandardFor.end())
        vorzug.push_back(i.ID);
  }
  // Only the first marked interface counts; if it is not reachable, a second marked one gets no
  // preference.
  if (!vorzug.empty())
    for (const geraet& g : uhren)
      if (g.id == vorzug.front()) return g;
  std::shared_ptr<drv::Registry> reg = s_.treiber().registry();
  for (const geraet& g : uhren) {
    std::shared_ptr<drv::ModelClockNurAufWunsch> n =
        drv::erstesMit<drv::ModelClockNurAufWunsch>(reg.get(), g.dev);
    // A device that wants to be used only on request is passed over here; it becomes master only
    // through the choice or the mark above.
    if (!n || !n->NurAufWunsch()) return g;
  }
  return std::nullopt;
}

// --- Anchor ---

ModellzeitAnker Modellzeit::modellzeitSystemAnker(base::Time t) {
  // Uses local time: 14:05:09 becomes second 50709.
  const base::Civil c = base::civil(t.local());
  ModellzeitAnker a;
  a.verbunden = true;
  a.sekundeDesTages = c.hour * 3600 + c.minute * 60 + c.second;
  a.faktor = 1;
  a.faktorGemerkt = 1;
  a.aufloesungSek = 1;
  a.fuehrung = "system";
  return a;
}

// Also resets the own clock, so that a later change to model time starts from the project's start
// time and the master is set before it is read.
ModellzeitAnker Modellzeit::modellzeitSystemzeitTakt() {
  {
    base::MutexLock lock(uhrMu_);
    uhr_.geladen = false;
    uhr_.gesehen.clear();
  }
  return modellzeitAnkerSetzen(modellzeitSystemAnker(s_.clock().now()));
}

// Stores the anchor and its time under one lock, because extrapolating from a mismatched pair
// would give a wrong time.
ModellzeitAnker Modellzeit::modellzeitAnkerSetzen(ModellzeitAnker a) {
  const base::Time now = s_.clock().now();
  base::MutexLock lock(ankerMu_);
  anker_ = a;
  gelesen_ = now;
  return a;
}

// Returns the anchor as stored; its second is not advanced to now.
ModellzeitAnker Modellzeit::ModellzeitAnkerJetzt() {
  base::MutexLock lock(ankerMu_);
  return anker_;
}

std::pair<ModellzeitAnker, base::Time> Modellzeit::ankerMitZeit() {
  base::MutexLock lock(ankerMu_);
  return {anker_, gelesen_};
}

int64_t Modellzeit::modellzeitMinuteJetzt() {
  const auto [a, gelesen] = ankerMitZeit();
  return modellzeitMinuteAus(a, gelesen, s_.clock().now());
}

int64_t Modellzeit::modellzeitWochentagJetzt() {
  const auto [a, gelesen] = ankerMitZeit();
  return modellzeitWochentagAus(a, gelesen, s_.clock().now());
}

// Counts from 0, so the model weekday is reduced by one. An unknown model weekday falls back to
// the calendar day of `t`.
int64_t Modellzeit::anlagenWochentag(base::Time t, bool modellBevorzugt) {
  if (modellBevorzugt)
    if (const int64_t w = modellzeitWochentagJetzt(); w > 0) return w - 1;
  return ablauf::wochentag(t.local());
}

// Does nothing while no stream multiplexer exists or if the anchor cannot be written as JSON.
void Modellzeit::modellzeitFunken(const ModellzeitAnker& a) {
  streamMux* mux = s_.stroeme().mux();
  if (!mux) return;
  base::Result<std::string> text = json::marshal(a);
  if (!text) return;
  mux->dispatch("modellzeit", std::move(*text));
}

void Modellzeit::modellzeitLesenUndFunken(const base::Context& ctx) {
  base::WithCancel frist = base::withTimeout(ctx, kModellzeitSchrittFrist, s_.clock());
  // Has to be read before the step, which replaces the stored anchor. Comparing the two logs a
  // change of connection once instead of on each step.
  const ModellzeitAnker alt = ModellzeitAnkerJetzt();
  const ModellzeitAnker neu = modellzeitTaktSchritt(frist.ctx);
  frist.cancel();
  if (alt.verbunden != neu.verbunden && !neu.quelle.empty()) {
    if (neu.verbunden)
      s_.logf("Modellzeit: Quelle %s liefert wieder", neu.quelleName);
    else
      s_.logf("Modellzeit: Quelle %s antwortet nicht (%s)", neu.quelleName, neu.fehler);
  }
  // Sent after each step even if nothing changed, so that streams which got no greeting learn the
  // time.
  modellzeitFunken(neu);
}

}  // namespace talvor::server
