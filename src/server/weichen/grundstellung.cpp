// The callers of switching runs: the basic-position request of the operator and the turnouts,
// signals and crossings set again after a command station connected.

#include <set>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/follower/follower.h"
#include "server/follower/nachbarn.h"
#include "server/logbuch/logbuch.h"
#include "server/pravik/pravik.h"
#include "server/signale/signale.h"
#include "server/treiber/hardware.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

namespace {

// 64 * 1024 is 65536 bytes; the refusal text below names the same limit and has to change with it.
constexpr size_t kGrundKoerper = 64 * 1024;
constexpr std::string_view kZuGrossText = "Anfrage zu groß (höchstens 64 KiB)";
// The delay passes before a connect run begins, the gap is handed to `beginnen` along with the
// run's key, and the last value limits the wait for track power.
constexpr base::Duration kVerbindenVerzug = std::chrono::seconds(2);
constexpr base::Duration kVerbindenAbstand = std::chrono::seconds(10);
constexpr base::Duration kStromFrist = std::chrono::seconds(180);

struct grundAnfrage {
  std::string bereich;
};
TALVOR_JSON_FIELDS(grundAnfrage, TALVOR_FIELD(bereich, "bereich", json::kOmitEmpty));

// "weichenBeimVerbinden" of the plan's settings: "letzte" unless "grund" or "nicht".
std::string verbindenModusLocked(Server& s) TALVOR_REQUIRES(s.mu) {
  const json::Value& model = s.project.TrackPlan.Model;
  const json::Value* settings = model.isObject() ? model.find("settings") : nullptr;
  const json::Value* v =
      settings && settings->isObject() ? settings->find("weichenBeimVerbinden") : nullptr;
  // A missing setting, a value of another type and an unknown word all end up as "letzte".
  if (v && v->isString() && (v->asString() == "grund" || v->asString() == "nicht"))
    return v->asString();
  return "letzte";
}

}  // namespace

// Only checks, claims and starts the run; the answer goes out without waiting for the turnouts,
// and the task reports the outcome.
void handleWeichenGrundstellung(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  grundAnfrage anfrage;
  // A body that does not decode is empty.
  base::Result<std::string> body = r.body(kGrundKoerper);
  if (koerperZuGross(w, body, kZuGrossText)) return;
  // Reset after a failed decode so that no half-filled field survives. An unreadable body then
  // acts like an empty one and means the whole layout.
  if (body && !base::trimSpace(*body).empty() && !json::unmarshal(*body, anfrage)) anfrage = {};
  const std::string bereich(base::trimSpace(anfrage.bereich));
  if (!bereich.empty() && bereich != "anlage")
    return writeJSONError(w, 400, "bereich_unbekannt",
                          "Grundstellung gibt es nur für die ganze Anlage.");
  // Checked before the run is claimed; a refusal after `beginnen` would leave the run marked as
  // active.
  if (!s.hardware().requireHardwareOnline(w)) return;
  // From here on the key is taken, and only `ende` gives it back. A second request in the meantime
  // gets 409.
  if (!s.weichen().stellLaeufe.beginnen(kLaufGrundAnlage, {}, s.clock().now()))
    return writeJSONError(w, 409, "grundstellung_laeuft",
                          "Die Grundstellung läuft schon — das Ergebnis steht gleich im Logbuch.");
  auto [lauf, hand] = neuerStellLauf(s, false, "grund", "");
  // Counted before the task starts, because from then on the run belongs to the task.
  const int64_t weichen = static_cast<int64_t>(lauf->posten.size());
  s.weichen().aufgabeStarten([&s, lauf = lauf](base::Context ctx) {
    lauf->ctx = ctx;
    bool sauber = false;
    // The destructor releases the key on every way out of the task. It holds `sauber` by
    // reference, so the value at the exit counts: false unless the run finished without an abort
    // reason.
    struct ende {
      Server& s;
      bool& sauber;
      ~ende() { s.weichen().stellLaeufe.ende(kLaufGrundAnlage, sauber, s.clock().now()); }
    } e{s, sauber};
    const stellErgebnis erg = lauf->laufen();
    stellBericht(s, *lauf, "", 0, erg);
    sauber = erg.abbruch.empty();
  });
  writeJSONKodiert(
      w, 200, geordnet().mit("ok", true).mit("weichen", weichen).mit("handweichen", hand).fertig());
}

// Claims and starts the connect run for one command station. It returns at once and stays silent
// if the mode is "nicht", the simulation is on, the interface does not qualify or `beginnen`
// refuses.
void weichenBeimVerbinden(Server& s, const std::string& itf) {
  // A node device has its watch's connect time noted before this runs (the node part's hook, the
  // watch's own restart).
  std::string modus;
  bool sim = false;
  bool passt = false;
  {
    base::MutexLock lock(s.mu);
    modus = verbindenModusLocked(s);
    sim = s.simOn;
    for (const project::Interface& i : s.project.Interfaces) {
      if (i.ID != itf) continue;
      // The interface must be enabled and able to switch; for this one product it must also be the
      // standard interface for switching.
      passt = i.Enabled && weichen_schalten_intern::kann(i, "switch") &&
              (i.DeviceID != sirdal::driver::kProduktOstrel ||
               weichen_schalten_intern::istStandardFuer(i, "switch"));
    }
  }
  if (modus == "nicht" || sim || !passt) return;
  // The key is specific to the interface, so runs of different stations do not block each other.
  const std::string key = verbindenLaufKey(itf);
  if (!s.weichen().stellLaeufe.beginnen(key, kVerbindenAbstand, s.clock().now())) return;
  s.weichen().aufgabeStarten([&s, itf, modus, key](base::Context ctx) {
    bool sauber = false;
    struct ende {
      Server& s;
      const std::string& key;
      bool& sauber;
      ~ende() { s.weichen().stellLaeufe.ende(key, sauber, s.clock().now()); }
    } e{s, key, sauber};
    // A cancelled sleep leaves `sauber` false, and the run is released as not completed.
    if (!s.clock().sleepCtx(ctx, kVerbindenVerzug)) return;
    sauber = verbindenLauf(s, ctx, itf, modus);
  });
}

// Runs inside the task and may block for minutes. True means that the turnouts were run through
// without an abort reason; each early exit gives false.
bool verbindenLauf(Server& s, const base::Context& ctx, const std::string& itf,
                   const std::string& modus) {
  if (s.pravik().nachbarn.pvModellAlt) s.pravik().nachbarn.pvModellAlt(itf, true);
  auto [lauf, hand] = neuerStellLauf(s, true, modus, itf);
  lauf->ctx = ctx;
  if (!lauf->abbruch(itf).empty()) return false;
  std::string name;
  {
    base::MutexLock lock(s.mu);
    name = zentraleNameLocked(s, itf);
  }
  if (s.weichen().stellGleisstromUrteil(itf).first) {
    const bool mitWeichen = !lauf->posten.empty();
    if (mitWeichen)
      s.logf(
          "Stell-Lauf an %s: Gleisstrom aus — die Weichen werden gestellt, sobald er "
          "eingeschaltet ist.",
          name);
    // Waits up to 180 seconds for track power. The condition also holds on cancellation, which is
    // why `ctx.err()` is checked again below even when no reason came back.
    const std::string grund =
        lauf->warteAuf([&] { return ctx.err() || !s.weichen().stellGleisstromUrteil(itf).first; },
                       itf, s.clock().now().add(kStromFrist));
    // Compares the text that `warteAuf` returns, so the wording must match there. Without turnouts
    // to set, the timeout passes without a log line.
    if (grund == "Frist vorbei" && mitWeichen) {
      s.logbuch().logbuchAppendServer(
          "geraet", name, "Weichen beim Verbinden: nicht gestellt — Gleisstrom blieb aus.", 2);
      s.logf("Stell-Lauf an %s: Weichen beim Verbinden: nicht gestellt — Gleisstrom blieb aus.",
             name);
    }
    if (!grund.empty() || ctx.err()) return false;
  }
  // Signals and crossings come after the wait for power, and before the turnouts, whose run may
  // take longer.
  const int64_t signale = signaleBeimVerbinden(s, itf);
  s.signale().bueBeimVerbinden(itf);
  const stellErgebnis erg = lauf->laufen();
  stellBericht(s, *lauf, name, signale, erg);
  return erg.abbruch.empty();
}

namespace {

// The signal part guards its records with the same central lock, which the analysis cannot
// equate through the part's own server reference; checked at run time instead.
signalBatch signaleNeuStellenLocked(Server& s, const std::string& itf)
    TALVOR_REQUIRES(s.mu) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  Signale& sig = s.signale();
  const signale::SignalMap jetzt = sig.signaleLocked();
  // Keyed by signal id, so a signal whose main and distant parts both hang on this station is
  // entered once.
  signale::SignalMap senden;
  std::map<std::string, std::string>& gestellt = sig.signaleGestelltLocked();
  for (const follower::FollowerSignal& f : sig.signalTopoLocked()) {
    auto it = jetzt.find(f.ID);
    if (it == jetzt.end()) continue;
    if (f.Itf == itf) {
      // Erasing the remembered state makes the unchanged aspect count as not yet set. The distant
      // part has its own entry, for example "S1" and "S1#vor", and only the part on this station
      // is forgotten.
      gestellt.erase(f.ID);
      senden[f.ID] = it->second;
    }
    if (f.Vor && f.Vor->Itf == itf) {
      gestellt.erase(f.ID + "#vor");
      senden[f.ID] = it->second;
    }
  }
  return senden.empty() ? signalBatch{} : sig.signaleStellBefehleLocked(senden);
}

}  // namespace

int64_t signaleBeimVerbinden(Server& s, const std::string& itf) {
  signalBatch befehle;
  {
    base::MutexLock lock(s.mu);
    befehle = signaleNeuStellenLocked(s, itf);
  }
  // Counts signals, not commands: commands for S1, S1 and S2 give 2. The ids must be gathered
  // before the batch is moved into the queue.
  std::set<std::string> ids;
  for (const signalStellBefehl& b : befehle) ids.insert(b.sigID);
  if (!befehle.empty()) s.signale().enqueueSignalJob(std::move(befehle));
  return static_cast<int64_t>(ids.size());
}

}  // namespace talvor::server

namespace talvor::server {

// Connects the hooks through which the other parts reach the switching runs. The lambdas keep a
// reference to the server, which must therefore outlive them.
void stellLaufAnschliessen(Server& s) {
  FollowerNachbarn& f = s.follower().nachbarn;
  f.rueckfallTakt = [&s](follower::followerLauf& lauf, base::Time now) {
    rueckfallTakt(s, lauf, now);
  };
  f.stellLaufVerfallen = [&s](follower::followerLauf&, base::Time now) {
    stellLaufVerfallen(s.dispatcher.get(), now);
  };
  f.followerAnswerStellHalt = [&s](follower::followerLauf& lauf,
                                   follower::followerStellHaltMsg& m) {
    followerAnswerStellHalt(s, lauf, m);
  };
  f.followerStellFrei = [&s](follower::followerLauf&, const follower::followerStellFreiMsg& m) {
    stellFreiAnwenden(s.dispatcher.get(), m.Keys);
  };
  // Passes on only the id; `weichenBeimVerbinden` looks the interface up again under the lock and
  // so judges its current settings.
  s.hardware().nachbarn.weichenBeimVerbinden = [&s](const project::Interface& itf) {
    weichenBeimVerbinden(s, itf.ID);
  };
  // This is the hook that `fremdeLageUebernehmen` calls after an outside move.
  s.weichen().nachbarn.rueckfallVergessen = [&s](const std::string& id) {
    rueckfallVergessen(s, id);
  };
}

}  // namespace talvor::server
