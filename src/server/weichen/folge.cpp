// Switching-table sequences: the pause between the commands of one position, the slot that
// keeps sequences of one turnout apart, the check before every further command and the half
// set turnout when a sequence stops after its first command.
#include "base/format.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace gg = gleisgeometrie;

namespace {
// Upper limit of the pause between two commands, applied in weichenFolgeWartenLocked.
constexpr base::Duration kFolgePauseHoechstens = std::chrono::seconds(60);
// By hand the wait for the slot is short, so that the person soon gets the busy answer.
constexpr base::Duration kHandFolgeWarten = std::chrono::seconds(1);
// Longer than the longest pause, so an automatic command can outwait a running sequence that
// pauses once for the full 60 seconds.
constexpr base::Duration kAutoFolgeWarten = std::chrono::seconds(70);
constexpr int64_t kAutoPulsMs = 250;

// Null when the context carries no order; callers then go without its questions and its route
// rule.
std::shared_ptr<folgeAuftrag> auftragVon(const base::Context& ctx) {
  const std::shared_ptr<folgeAuftrag>* a = ctx.value<std::shared_ptr<folgeAuftrag>>(kFolgeAuftrag);
  return a ? *a : nullptr;
}
}  // namespace

base::Context mitFolgeAuftrag(const base::Context& ctx, std::shared_ptr<folgeAuftrag> a) {
  return base::withValue(ctx, kFolgeAuftrag, std::move(a));
}

// The order is shared through the context, so its flag holds for all who carry it. It is set
// before asking: a refusal reaches the first caller alone, later calls return success, and that
// caller must therefore stop. With nurFolge set, the question is left for calls that announce a
// sequence.
base::Result<void> umstellFrageEinmal(const base::Context& ctx, bool fuerFolge) {
  std::shared_ptr<folgeAuftrag> a = auftragVon(ctx);
  if (!a || !a->vorher || a->gefragt || (a->nurFolge && !fuerFolge)) return {};
  a->gefragt = true;
  return a->vorher();
}

// Sends the table commands of one position for automatic callers. Everything that can refuse
// without sending comes first; after that folge supplies the pause and the checks between
// commands, and folgeAbschliessen decides what is recorded.
base::Result<void> Weichen::weicheTabelleStellen(const base::Context& ctx, const gg::ViaEintrag& via,
                                                 const drv::Device& dev) {
  const std::string id(base::trimSpace(via.ID));
  const std::string name = weichenName(via);
  std::vector<gg::Schaltbefehl> befehle;
  // The commands are copied because the snapshot is released at the end of this if.
  if (std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot())
    if (auto it = topo->find(id); it != topo->end() && via.Pos >= 0 &&
                                  via.Pos < static_cast<int64_t>(it->second.size()))
      befehle = it->second[via.Pos];
  if (befehle.empty()) return base::fail(ohneBefehlFehler(via));
  if (base::Result<void> r = erweitertRiegel(via.Proto, name, befehle, dev); !r) return r;
  std::shared_ptr<drv::AccessoryController> ctl =
      drv::MatchAccessory(s_.treiber().registry().get(), dev);
  if (!ctl) return base::fail(name + ": Gerät kann Weichen aktuell nicht schalten");
  // The time limit covers waiting for the slot only. Sending uses the caller's own context, so a
  // long pause between commands does not count against it.
  base::Result<weichenFolge> start = [&] {
    base::WithCancel lang = base::withTimeout(ctx, kAutoFolgeWarten, s_.clock());
    base::Result<weichenFolge> f =
        weicheFolgeBeginnen(lang.ctx, id, name, dev.ID, via.Pos, befehle.size());
    lang.cancel();
    return f;
  }();
  if (!start) return base::fail(base::errorf("%s stellt noch — nicht gesendet: %w", name, start.error()));
  weichenFolge& f = *start;
  // Gives the slot back on every way out, errors included. A single command holds no slot, which
  // is why frei may be empty.
  struct Freigabe {
    weichenFolge& f;
    ~Freigabe() {
      if (f.frei) f.frei();
    }
  } freigabe{f};
  std::shared_ptr<folgeAuftrag> auftrag = auftragVon(ctx);
  // Asked after the wait for the slot, which can last over a minute; an answer from before it
  // could be out of date.
  if (base::Result<void> ok = umstellFrageEinmal(ctx, befehle.size() >= 2); !ok) return ok;
  const folgeSchritte schritte = folge(f, auftrag);
  befehleErgebnis erg = weicheSendeBefehleHand(ctx, ctl, via.Proto, kAutoPulsMs, nullptr, dev,
                                               befehle, schritte.pause, schritte.erstesEin,
                                               schritte.weiter);
  // The lambda runs on success alone, so a failed or half finished sequence injects no accessory
  // states. Commands with X set are left out.
  base::Result<void> ende = folgeAbschliessen(f, std::move(erg.fehler), [&] {
    for (const gg::Schaltbefehl& b : befehle)
      if (!b.X) injectAccessory(dev.ID, via.Proto, "", static_cast<int64_t>(b.A), b.W);
  });
  if (!ende) return ende;
  s_.logf("%s gestellt: Lage %d — %s.", name, f.pos, erg.text);
  return {};
}

// The turnout's own time goes before the general one: own 0 and general 1.5 give 1.5 seconds, and
// 75 is cut to 60. Turnouts not listed in weichenWartenTopo_ get no pause.
base::Duration Weichen::weichenFolgeWartenLocked(std::string_view turnoutId) {
  s_.mu.assertHeld();
  const std::string id(base::trimSpace(turnoutId));
  if (id.empty() || !weichenWartenTopo_ || !weichenWartenTopo_->contains(id))
    return base::Duration::zero();
  double sek = weichenUmlaufEigenLocked(id);
  if (sek <= 0) sek = weichenUmlaufSLocked();
  // Written as a negation so that a value that is not a number also ends in no pause.
  if (!(sek > 0)) return base::Duration::zero();
  // Capped before the conversion, which a huge time would overflow.
  if (sek >= std::chrono::duration<double>(kFolgePauseHoechstens).count()) return kFolgePauseHoechstens;
  return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(sek));
}

base::Duration Weichen::weichenFolgeWarten(std::string_view turnoutId) {
  base::MutexLock lock(s_.mu);
  return weichenFolgeWartenLocked(turnoutId);
}

// True means that the track power is off. A station's own flag can settle this; otherwise the
// judgement decides, asked after the lock has been released.
bool Weichen::stellGleisstrom(std::string_view itf) {
  {
    // A station the project does not know has no judgement; its own flag still counts.
    base::MutexLock lock(s_.mu);
    auto it = trackPower.find(std::string(itf));
    if (it != trackPower.end() && !it->second) return true;
  }
  return stellGleisstromUrteil(itf).first;
}

// Takes the slot, then records the state that later steps compare against. The caller must call
// frei when it is set, or the turnout's slot stays taken.
base::Result<Weichen::weichenFolge> Weichen::weicheFolgeBeginnen(const base::Context& ctx,
                                                                 std::string_view idRoh,
                                                                 std::string name, std::string itf,
                                                                 int64_t pos, size_t befehle) {
  weichenFolge f;
  f.id = std::string(base::trimSpace(idRoh));
  f.name = std::move(name);
  f.itf = std::move(itf);
  f.pos = pos;
  // A single command has no pause into which another sequence could fall, so it needs no slot.
  if (befehle > 1 && !f.id.empty()) {
    base::Result<std::function<void()>> frei = weichenFolgeReihe.belegen(ctx, f.id);
    if (!frei) return base::fail(frei.error());
    f.frei = std::move(*frei);
  }
  // Read after the wait for the slot, so the position recorded by the sequence before is already
  // included.
  const std::map<std::string, int64_t> lagen = turnoutPosSnapshot();
  if (auto it = lagen.find(f.id); it != lagen.end()) f.vorher = {it->second, true};
  f.stromAusBeimStart = !f.itf.empty() && stellGleisstrom(f.itf);
  f.welt = s_.projektLauf().projektNummer();
  base::MutexLock lock(s_.mu);
  f.sim = s_.simOn;
  return f;
}

// True once another project is loaded or the simulation has been switched on or off since the
// start; positions from the sequence then no longer belong to the current layout.
bool Weichen::weltWeg(const weichenFolge& f) {
  if (s_.projektLauf().projektNummer() != f.welt) return true;
  base::MutexLock lock(s_.mu);
  return s_.simOn != f.sim;
}

// Runs before each further command. The flag set on a refusal later tells folgeAbschliessen and
// halbGestellt which reason to report. The change of layout is checked first, since the other
// answers would already describe the new one.
base::Result<void> Weichen::folgeWeiter(weichenFolge& f, const std::function<base::Result<void>()>& weiter) {
  if (weltWeg(f)) {
    f.weltGewechselt = true;
    return base::fail(folgeHalb("Anlage gewechselt"));
  }
  // Only a loss of power during the sequence stops it. If the power was already off at the start,
  // the remaining commands still go out.
  if (!f.stromAusBeimStart && !f.itf.empty() && stellGleisstrom(f.itf)) {
    f.strom = true;
    return base::fail(folgeHalb("Gleisstrom aus vor dem zweiten Befehl"));
  }
  if (weiter) {
    if (base::Result<void> ok = weiter(); !ok) {
      f.belegt = true;
      return base::fail(folgeHalb(ok.error().message(), ok.error()));
    }
  }
  if (nachbarn.endlagenStellen) nachbarn.endlagenStellen(f.id, s_.clock().now());
  return {};
}

// The returned functions hold f by reference, so f must outlive the sending.
Weichen::folgeSchritte Weichen::folge(weichenFolge& f,
                                      const std::shared_ptr<folgeAuftrag>& auftrag) {
  folgeSchritte st;
  st.pause = weichenFolgeWarten(f.id);
  // The turnout already lies for the route: the commands still go out, without waiting.
  if (auftrag && auftrag->fahrstrasse && f.vorher.bekannt && f.vorher.pos == f.pos)
    st.pause = base::Duration::zero();
  if (st.pause > base::Duration::zero()) {
    // Needed only with a pause: the switching time is noted at the first command and the moment
    // kept in f, so that a half set turnout can have that entry deleted again.
    st.erstesEin = [this, &f](base::Time t) {
      f.erstesEin = t;
      if (nachbarn.stellzeitZentraleFolge) nachbarn.stellzeitZentraleFolge(f.id, f.pos, f.vorher, t, t);
    };
  }
  std::function<base::Result<void>()> weiter = auftrag ? auftrag->weiter : nullptr;
  st.weiter = [this, &f, weiter] { return folgeWeiter(f, weiter); };
  return st;
}

// A zero time means that no first command was noted, so there is no entry to delete.
void Weichen::stellzeitFolgeVergessen(const std::string& turnoutId, base::Time erstesEin) {
  if (erstesEin.isZero()) return;
  if (nachbarn.stellzeitEintragLoeschen) nachbarn.stellzeitEintragLoeschen(turnoutId, erstesEin);
  if (nachbarn.umlaufAnstossen) nachbarn.umlaufAnstossen();
}

// As a Result, fehler is true on success. Success in a layout that has changed meanwhile is turned
// into a failure, so that nothing is recorded in the new one.
base::Result<void> Weichen::folgeAbschliessen(weichenFolge& f, base::Result<void> fehler,
                                              const std::function<void()>& erfolg) {
  if (fehler && weltWeg(f)) {
    f.weltGewechselt = true;
    fehler = base::fail(folgeHalb("Anlage gewechselt"));
  }
  if (!fehler) {
    // Other errors are passed on without touching the stored position. After a change of layout a
    // half set turnout is only logged, because its id may mean another turnout there.
    if (fehler.error().is(kFolgeHalb)) {
      if (f.weltGewechselt) {
        s_.logf("%s: Anlage gewechselt, während sie stellte — nichts übernommen.", f.name);
      } else {
        halbGestellt(f, fehler.error());
      }
    }
    return fehler;
  }
  // Reached only when all commands went out in the same layout; the new position is recorded last.
  if (erfolg) erfolg();
  if (nachbarn.stellzeitZentraleFolge)
    nachbarn.stellzeitZentraleFolge(f.id, f.pos, f.vorher, f.erstesEin, s_.clock().now());
  recordTurnoutPos(f.id, f.pos);
  return {};
}

// After the first command neither the old nor the new position can be relied on, so the stored
// position is forgotten and the noted switching time withdrawn. The logbook text follows the flags
// from folgeWeiter; with neither set, the sending itself failed.
void Weichen::halbGestellt(const weichenFolge& f, const base::Error& e) {
  turnoutPosVergessen(f.id);
  stellzeitFolgeVergessen(f.id, f.erstesEin);
  std::string grund = e.message();
  s_.logf("%s nur halb gestellt (Lage %d): %s — Lage unbekannt.", f.name, f.pos, grund);
  std::string text;
  if (f.strom) {
    text = "nur halb gestellt — vor dem zweiten Befehl war der Gleisstrom aus. Lage unbekannt; "
           "das nächste Stellen sendet wieder beide Befehle.";
  } else if (f.belegt) {
    text = base::sprintf(
        "nur halb gestellt — vor dem zweiten Befehl durfte sie nicht mehr umgestellt werden (%s). "
        "Lage unbekannt; das nächste Stellen sendet wieder beide Befehle.",
        grund);
  } else {
    text = "nur halb gestellt — der zweite Befehl ging nicht hinaus. Lage unbekannt; das nächste "
           "Stellen sendet wieder beide Befehle.";
  }
  s_.logbuch().logbuchAppendServer("stoerung", f.name, text, 3);
}

// The manual counterpart of weicheTabelleStellen, with the same slot, pause and closing step. It
// returns the text of the sent commands. An empty result tells the caller to write no success
// answer.
std::optional<std::string> Weichen::weicheTabelleVonHand(
    http::ResponseWriter& w, const base::Context& ctx, const std::string& turnoutId,
    const std::string& nameRoh, int64_t pos, std::string_view protokoll, int64_t pulsMs,
    const std::function<base::Result<void>()>& vorEin,
    std::shared_ptr<drv::AccessoryController> ctl, const drv::Device& dev,
    const std::vector<gg::Schaltbefehl>& befehle) {
  const std::string id(base::trimSpace(turnoutId));
  const std::string name0(base::trimSpace(nameRoh));
  const std::string name = name0.empty() ? "Weiche " + id : name0;
  if (base::Result<void> r = erweitertRiegel(protokoll, name, befehle, dev); !r) {
    writeJSONError(w, 409, "turnout_extended", r.error().message());
    return std::nullopt;
  }
  // The raw name is passed on so that the busy answer can say "Die Weiche" when there is none;
  // f.name gets its substitute afterwards.
  base::Result<weichenFolge> start = [&] {
    base::WithCancel kurz = base::withTimeout(ctx, kHandFolgeWarten, s_.clock());
    base::Result<weichenFolge> f = weicheFolgeBeginnen(kurz.ctx, id, name0, dev.ID, pos,
                                                       befehle.size());
    kurz.cancel();
    return f;
  }();
  if (!start) {
    writeJSONError(w, 409, "turnout_busy",
                   (name0.empty() ? std::string("Die Weiche") : name0) +
                       " stellt gerade noch — bitte gleich noch einmal.");
    return std::nullopt;
  }
  weichenFolge& f = *start;
  struct Freigabe {
    weichenFolge& f;
    ~Freigabe() {
      if (f.frei) f.frei();
    }
  } freigabe{f};
  if (f.name.empty()) f.name = "Weiche " + f.id;
  // Without an order the route rule does not apply: the pause is kept even if the turnout already
  // lies in the wanted position.
  const folgeSchritte schritte = folge(f, nullptr);
  befehleErgebnis erg =
      weicheSendeBefehleHand(ctx, ctl, base::trimSpace(protokoll), pulsMs, vorEin, dev, befehle,
                             schritte.pause, schritte.erstesEin, schritte.weiter);
  // A refusal by vorEin ends here without an answer or a log line of its own, and the stored
  // position stays as it was.
  if (!erg.fehler && erg.fehler.error().is(kVorEinAbgelehnt)) return std::nullopt;
  base::Result<void> ende = folgeAbschliessen(f, std::move(erg.fehler), [&] {
    for (const gg::Schaltbefehl& b : befehle)
      if (!b.X) injectAccessory(dev.ID, protokoll, nameRoh, static_cast<int64_t>(b.A), b.W);
  });
  if (!ende) {
    s_.logf("Weichenbefehl fehlgeschlagen: %v", ende.error());
    textAntwort(w, 504, ende.error().message());
    return std::nullopt;
  }
  return erg.text;
}

}  // namespace talvor::server
