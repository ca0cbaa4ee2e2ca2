#include "server/signale/signale.h"

#include <algorithm>
#include <cassert>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "base/knoten.h"
#include "base/net/errors.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "base/vorladen.h"
#include "project/lokindex.h"
#include "server/betrieb/optionen.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahren/tempo.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/follower/hub.h"
#include "server/logbuch/logbuch.h"
#include "server/treiber/treiber.h"
#include "server/zustand/zustand.h"
#include "signale/nebeneinander.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using signale::SignalMap;
using signale::SignalStand;

namespace {

std::string zentraleName(const project::Interface& itf) {
  std::string n(base::trimSpace(itf.Name));
  return n.empty() ? std::string(base::trimSpace(itf.Host)) : n;
}

// The own main aspect for the cab, as a type of its own: the cab records keep what it gave
// only while the slot still holds this one.
struct eigenerFahrerBegriff {
  Signale* sig;
  Server* s;
  signale::hauptBegriff operator()(const signale::signalUmfeld& u, const std::string& block,
                                   int64_t ende, const signale::HandSperren& sperren,
                                   const signale::LangsamKarte& langsam) const
      TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s->mu.assertHeld();
    return sig->signalBegriffFuerFahrerLocked(u, block, ende, sperren, langsam);
  }
};

}  // namespace

Signale::Signale(Server& s) : s_(s), signalJobs_(base::Chan<signalBatch>::make(kSignalJobsPlatz)) {}

void Signale::log(const std::string& zeile) { s_.logf("%s", zeile); }

// The follower's slots run with the central lock held (checked at run time; the other parts
// name it through their own server reference).
void Signale::anschliessen() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Follower& f = s_.follower();
  f.takt.signaleUndBueLocked = [this](follower::followerLauf& lauf,
                                      const follower::BlockBelegung& bloecke,
                                      const follower::MelderBelegung& melder, base::Time now)
                                   TALVOR_NO_THREAD_SAFETY_ANALYSIS {
                                     s_.mu.assertHeld();
                                     signaleUndBueLocked(lauf, bloecke, melder, now);
                                   };
  f.takt.signaleUndBueSenden = [this] { signaleUndBueSenden(); };
  f.nachbarn.bueAnzeigeKopie = [this] {
    signale::BueAnzeigen kopie = bueAnzeigeKopie();
    // Most layouts have no crossing: their empty table is the empty object without a text
    // written and read back in every signal frame.
    if (kopie.empty()) return json::Value(json::Value::Object{});
    json::Value v;
    if (base::Result<std::string> t =
            json::marshal(json::Map<std::string, signale::BueAnzeige>(std::move(kopie))))
      if (!json::unmarshal(*t, v)) v = json::Value();
    return v;
  };
  nachbarn.bueSchrankeStellen = [this](const signalStellBefehl& b) { bueSchrankeStellen(b); };
  f.nachbarn.fahrbegriffLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS
      -> const std::map<int64_t, follower::FahrreglerBegriff>& {
    s_.mu.assertHeld();
    return fahrbegriffLocked();
  };
  nachbarn.signaleHand = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS -> const SignalMap& {
    s_.mu.assertHeld();
    return signaleHand_;
  };
  nachbarn.signalHandSperrenAus = [](const std::vector<follower::FollowerSignal>& signale,
                                     const SignalMap& hand) {
    return signale::signalHandSperrenAus(signale, hand);
  };
  nachbarn.signalBegriffFuerFahrerLocked = eigenerFahrerBegriff{this, &s_};
  nachbarn.signalAbfahrten = [](const follower::signalAbfahrt& a, base::Time now) {
    return signale::signalAbfahrtUhr(a, now);
  };
  fahrstrasse::regelSlots& regeln = f.nachbarn.regeln;
  regeln.signalHandSperren = [this] { return signalHandSperren(); };
  regeln.signalVorHop = [](const follower::FahrKarte& karte, const std::string& from,
                           const std::vector<follower::routeHop>& hops, int64_t i, bool rangier,
                           const fahrstrasse::dispatchWorld& w) {
    return signale::signalVorHop(karte, from, hops, i, rangier, w.signalHalt);
  };
  regeln.signalSperreAusfahrt = [](const std::string& block, int64_t ende, bool rangier,
                                   const fahrstrasse::dispatchWorld& w) {
    return signale::signalSperreAusfahrt(block, ende, rangier, w.signalHalt);
  };
  regeln.signalSperreSatz = [](const follower::torGrund& g) {
    return signale::signalSperreText(g.Signal, g.Code == "signal-rangier");
  };
  std::vector<std::function<void(base::Context)>>& sender = f.nachbarn.sender;
  if (sender.size() < 7) sender.resize(7);
  sender[6] = [this](base::Context ctx) { laufen(ctx); };
  s_.zustand().liveErgaenzer.push_back([this](LiveResponse& l) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    // Empty maps are left out, as the answer's other optional members.
    if (!st_.signale.empty())
      if (std::optional<json::Raw> r = glied(json::Map<std::string, SignalStand>(st_.signale)))
        l.signale = *r;
    if (!fahrbegriff_.empty())
      if (std::optional<json::Raw> r =
              glied(json::Map<int64_t, follower::FahrreglerBegriff>(fahrbegriff_)))
        l.fahrbegriff = *r;
  });
}

// --- Tick ---

void Signale::signaleUndBueLocked(follower::followerLauf& lauf,
                                  const follower::BlockBelegung& bloecke,
                                  const follower::MelderBelegung& melder, base::Time now) {
  zuSendenDa_ = false;
  befehle_.clear();
  // The crossings first: a changed display marks the signals dirty, so the frame below
  // carries it.
  bueBefehle_ = bueTaktLocked(lauf.topo, bloecke, melder, lauf.trainSt, now);
  if (!signaleAbleitenLocked(lauf, bloecke, now)) return;
  base::angleichen(zuSenden_, st_.signaleSent);
  zuSendenDa_ = true;
  befehle_ = signaleStellBefehleLocked(st_.signaleSent);
}

void Signale::signaleUndBueSenden() {
  if (zuSendenDa_) {
    s_.follower().followerBroadcastSignale(zuSenden_, fahrbegriffSent_);
    zuSendenDa_ = false;
    enqueueSignalJob(std::move(befehle_));
    befehle_.clear();
  }
  enqueueSignalJob(std::move(bueBefehle_));
  bueBefehle_.clear();
}

bool Signale::signaleAbleitenLocked(follower::followerLauf& lauf,
                                    const follower::BlockBelegung& belegt, base::Time now) {
  const std::shared_ptr<const stationMap> stationen = s_.bahnhoefe().stationsByBlockLocked();
  const follower::FollowerSpeed* speed = lauf.speedCfg ? &*lauf.speedCfg : nullptr;
  const tickNachbarn& t = s_.follower().takt;
  signale::signalUmfeld u;
  u.topo = &lauf.topo;
  u.belegt = &belegt;
  u.speed = speed;
  if (s_.follower().nachbarn.dispatcher && *s_.follower().nachbarn.dispatcher)
    u.held = &(*s_.follower().nachbarn.dispatcher)->held;
  // The contacts are made anew with every load of the map: while they are the same, so are
  // the map's block ends.
  std::shared_ptr<const void> karte;
  if (follower::kontakteFuer(lauf.kontakte.get(), lauf.topo)) karte = lauf.kontakte;
  // The trains' blocks as the last derivation found them, loaded while the routes are compared
  // below: the cab records read their length and braking points first. A hint only.
  for (const begriffMerk& bm : begriffMerk_)
    if (bm.blockDaten && bm.karte == lauf.topo.gefuegeStand()) {
      __builtin_prefetch(&bm.blockDaten->CmLen);
      __builtin_prefetch(&bm.blockDaten->BrakeCm);
    }
  hopMerk_.einsetzen(u, karte);
  // What the cab records' aspects read through their kept entries, loaded meanwhile (the
  // entries themselves were started before the train pass).
  fahrerStellenLaden(signale::stelleFolgeVorladen);
  u.blockLabel = [this](const std::string& b) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return blockLabelLocked(s_, b);
  };
  // The reason text of an unpowered block comes with the drive locks; the signal needs only
  // whether it is one, so no text is made for it. The option "melden" counts only for such a
  // block, and reading it copies the options: it is asked there, in the power's answer.
  const auto ohneStrom = [this, &lauf, &t](const std::string& b) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return t.blockPowerKnownOffLocked && t.blockPowerKnownOffLocked(lauf.topo, b) &&
           !kurzschlussMeldenLocked();
  };
  u.stromlos = [&ohneStrom](const std::string& b) { return ohneStrom(b); };
  u.kurzschlussMelden = false;
  // The functions below hold one reference each, so they need no heap block.
  const auto auskunftHalt = [this, &lauf, &u](const follower::routeHop& hop) {
    return nachbarn.auskunftSignalHalt
               ? nachbarn.auskunftSignalHalt(lauf.karte.get(), lauf.topo, hop, u.blockLabel)
               : std::string();
  };
  u.auskunftHalt = [&auskunftHalt](const follower::routeHop& hop) { return auskunftHalt(hop); };
  // Walking every block for its power once per derivation, not once per signal.
  StromlosMerk stromlos;
  const auto vorDurchfahrblock = [this, &lauf, &belegt, &stromlos](
                                     const follower::heldRoute& r, int64_t idx,
                                     const follower::FollowerBlock* b) {
    return nachbarn.signalVorDurchfahrblockHaltLocked &&
           nachbarn.signalVorDurchfahrblockHaltLocked(lauf.topo, r, idx, b, belegt, stromlos);
  };
  u.vorDurchfahrblockHalt = [&vorDurchfahrblock](const follower::heldRoute& r, int64_t idx,
                                                 const follower::FollowerBlock* b) {
    return vorDurchfahrblock(r, idx, b);
  };
  u.weichenLimitCmS = [speed](const follower::routeHop& hop) {
    return hopWeichenLimitCmS(speed, hop);
  };
  u.stationLimitCmS = [speed, &stationen](const std::string& b) {
    return stationLimitCmS(stationen.get(), b, speed);
  };

  static const SignalMap keineHand;
  const SignalMap& hand = nachbarn.signaleHand ? nachbarn.signaleHand() : keineHand;
  // The own settings' locks and slow map are kept while the settings and the list stay.
  const handMerk* merk = &hand == &signaleHand_ ? &handMerkLocked() : nullptr;
  signale::HandSperren eigeneSperren;
  if (!merk && !hand.empty() && nachbarn.signalHandSperrenAus)
    eigeneSperren = nachbarn.signalHandSperrenAus(signalTopo_, hand);
  const signale::HandSperren& sperren = merk ? merk->sperren : eigeneSperren;
  signale::signaleUpdate(u, signalTopo_, sperren, hand, now, st_);
  // The slow map the driving decisions of this tick got; the no-train pass builds its own.
  std::shared_ptr<const signale::LangsamKarte> langsam = std::exchange(tempoTakt_, nullptr);
  if (!langsam && !hand.empty())
    langsam = merk ? merk->langsam
                   : std::make_shared<const signale::LangsamKarte>(
                         signale::signalHandTempoAus(signalTopo_, hand));
  static const signale::LangsamKarte keine;
  // The kept hand maps only when both maps given are theirs.
  const uint64_t handNummer = merk && langsam.get() == merk->langsam.get() ? merk->nummer : 0;
  const bool gleicheAdressen =
      fahrreglerBegriffeLocked(lauf, u, sperren, langsam ? *langsam : keine, handNummer, now);
  if (!st_.signaleDirty) {
    // Every tick ends with each sent record equal to its kept one but for the dwell and the
    // distances: they are sent when they are not. So while the addresses stay, only the
    // records changed in this tick need comparing, and the others their dwell.
    bool textGleich = gleicheAdressen;
    for (size_t i = 0; textGleich && i < fahrbegriffGeaendert_.size(); ++i) {
      auto alt = fahrbegriffSent_.find(fahrbegriffGeaendert_[i]);
      auto neu = fahrbegriff_.find(fahrbegriffGeaendert_[i]);
      textGleich = alt != fahrbegriffSent_.end() && neu != fahrbegriff_.end() &&
                   signale::fahrbegriffTextGleich(alt->second, neu->second);
    }
    if (!gleicheAdressen)
      textGleich = signale::fahrbegriffeTextGleich(fahrbegriffSent_, fahrbegriff_);
    assert(signale::fahrbegriffeDwellGleich(dwellGesendet_, fahrbegriff_) ==
           signale::fahrbegriffeDwellGleich(fahrbegriffSent_, fahrbegriff_));
    assert(dwellGleich_ == signale::fahrbegriffeDwellGleich(dwellGesendet_, fahrbegriff_));
    if (!textGleich) {
      st_.signaleDirty = true;
    } else if (!dwellGleich_ &&
               now.sub(fahrbegriffAt_) > std::chrono::nanoseconds(199'999'999)) {
      // Only the dwell countdowns moved: at most one broadcast per 200 ms.
      st_.signaleDirty = true;
    }
  }
  if (!st_.signaleDirty) return false;
  st_.signaleDirty = false;
  // In place: the kept records' nodes and strings are reused.
  base::angleichen(st_.signaleSent, st_.signale);
  base::angleichen(fahrbegriffSent_, fahrbegriff_);
  assert(st_.signaleSent.size() == st_.signale.size());
  assert(fahrbegriffSent_.size() == fahrbegriff_.size());
  signale::dwellStaendeSetzen(fahrbegriffSent_, dwellGesendet_);
  fahrbegriffAt_ = now;
  return true;
}

bool Signale::kurzschlussMeldenLocked() {
  return betriebOptionsLocked(s_).KurzschlussVerhalten == "melden";
}

bool Signale::fahrreglerBegriffeLocked(follower::followerLauf& lauf, const signale::signalUmfeld& u,
                                       const signale::HandSperren& sperren,
                                       const signale::LangsamKarte& langsam, uint64_t handNummer,
                                       base::Time now) {
  // Last tick's records are written over in place; one a train no longer has goes.
  std::map<int64_t, follower::FahrreglerBegriff>& aus = fahrbegriff_;
  fahrbegriffGeaendert_.clear();
  bool gleicheAdressen = true;
  // Kept by the engine's thread for its storage.
  thread_local std::vector<int64_t> neuPuffer;
  std::vector<int64_t>& neu = neuPuffer;
  neu.clear();
  neu.reserve(s_.project.Trains.size());
  const eigenerFahrerBegriff* eigen =
      nachbarn.signalBegriffFuerFahrerLocked.funktion().target<eigenerFahrerBegriff>();
  const bool eigenDa = eigen && eigen->sig == this;
  // The train's block end with its entry in the kept row, when the loop below knows it: the own
  // aspect function is then asked past the slot, without looking the end up again.
  struct {
    const std::string* block = nullptr;
    int64_t ende = -1;
    const signale::hopStelle* stelle = nullptr;
  } jetzt;
  const auto begriff = [this, &u, &sperren, &langsam, &jetzt](
                           const std::string& b, int64_t e) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    if (jetzt.block == &b && jetzt.ende == e)
      return signalBegriffFuerFahrerAnLocked(u, jetzt.stelle, b, e, sperren, langsam);
    return nachbarn.signalBegriffFuerFahrerLocked(u, b, e, sperren, langsam);
  };
  // One reference: no heap block.
  const signale::fahrerBegriffFn fuerFahrer =
      nachbarn.signalBegriffFuerFahrerLocked
          ? signale::fahrerBegriffFn(
                [&begriff](const std::string& b, int64_t e) { return begriff(b, e); })
          : signale::fahrerBegriffFn();
  const signale::haltRestFn rest = [](const follower::FollowerBlock& b, int64_t e, double pos) {
    return remainingToHalt(b, e, pos);
  };
  loks_.neu(s_.project.Locos);
  // The states keyed by train id, found side by side in the order of the ids; kept by the
  // engine's thread for their storage, the order while the ids keep it.
  thread_local std::vector<std::string_view> ids;
  thread_local signale::schluesselFolge ordnung;
  thread_local std::vector<const follower::followerTrainState*> staende;
  thread_local std::vector<const follower::autoState*> autos;
  thread_local std::vector<const follower::goOrder*> auftraege;
  ids.clear();
  for (const project::Train& z : s_.project.Trains) {
    ids.push_back(z.ID);
    // Read first by the pass over the places below; the walks meanwhile wait for their nodes.
    __builtin_prefetch(&z.Locos);
    __builtin_prefetch(&z.Placement);
  }
  ordnung.ordnen(ids);
  signale::nebeneinanderSuchen(ids, ordnung.ordnung(),
                               signale::nebenKarte<decltype(lauf.trainSt)>{lauf.trainSt, staende},
                               signale::nebenKarte<decltype(lauf.autoSt)>{lauf.autoSt, autos},
                               signale::nebenKarte<decltype(lauf.orders)>{lauf.orders, auftraege});
  // What the passes below read first of each train's records, loaded together: each would
  // otherwise wait for its own.
  for (size_t zi = 0; zi < ids.size(); ++zi) {
    const project::Train& z = s_.project.Trains[zi];
    if (!z.Locos.empty()) __builtin_prefetch(&z.Locos.front().ID);
    if (const follower::followerTrainState* st = staende[zi]) {
      base::felderVorladen(st->BlockID, st->ForwardEnd);
      __builtin_prefetch(&st->PosCm);
    }
    if (const follower::goOrder* o = auftraege[zi]) {
      __builtin_prefetch(&o->SignalAbfahrt.Signal);
      __builtin_prefetch(&o->Grenze.TempoArt);
    }
    // Last tick's record, compared and written over member by member.
    if (zi < platzMerk_.size() && platzMerk_[zi] != aus.end())
      base::bereichVorladen(&*platzMerk_[zi], sizeof *platzMerk_[zi]);
  }
  // The kept entries and the ones beyond have arrived meanwhile: what the aspects read through
  // them is loaded while the trains' places are read below.
  fahrerStellenLaden(signale::stelleHopVorladen);
  static const std::string keinBlock;
  static const follower::TempoGrenze keineGrenze;
  const size_t anzahl = s_.project.Trains.size();
  platzMerk_.resize(anzahl, aus.end());
  begriffMerk_.resize(anzahl);
  const signale::signalOrte& orte = signalOrteLocked();
  assert(u.topo == &lauf.topo);
  // Where each train stands and its address (0: no record), first for all: whether two share
  // an address decides whether any kept main part may stand.
  struct platz {
    const std::string* block = &keinBlock;
    int64_t ende = -1;
    double pos = 0;
    int64_t adresse = 0;
  };
  thread_local std::vector<platz> plaetze;
  plaetze.assign(anzahl, platz{});
  for (size_t zi = 0; zi < anzahl; ++zi) {
    const project::Train& z = s_.project.Trains[zi];
    platz& p = plaetze[zi];
    if (z.Placement) {
      p.block = &z.Placement->BlockID;
      p.ende = z.Placement->ForwardEnd.value_or(-1);
      p.pos = z.Placement->PosCm.value_or(0);
    }
    if (staende[zi] && !staende[zi]->BlockID.empty()) {
      const follower::followerTrainState* st = staende[zi];
      p.block = &st->BlockID;
      p.ende = st->ForwardEnd;
      p.pos = st->PosCm;
    }
    if (p.block->empty() || (p.ende != 0 && p.ende != 1)) continue;
    if (!z.Locos.empty())
      if (const project::Loco* l = begriffMerk_[zi].lok.mit(loks_, z.Locos.front().ID))
        p.adresse = l->Address;
    if (p.adresse > 0) neu.push_back(p.adresse);
  }
  // Mostly in order already.
  if (!std::is_sorted(neu.begin(), neu.end())) std::sort(neu.begin(), neu.end());
  const size_t geschrieben = neu.size();
  // Every address written is in the map: as many distinct ones as records, and none goes.
  const size_t verschieden =
      static_cast<size_t>(std::distance(neu.begin(), std::unique(neu.begin(), neu.end())));
  const uint64_t ableitung = ++ableitung_;
  // A main part is kept only from the derivation just before, in which this train alone wrote
  // its record, made by the own aspect function with the kept hand maps.
  const uint64_t tafel = hopMerk_.nummer();
  const bool behalten = handNummer != 0 && eigenDa && verschieden == geschrieben && !doppeltVorher_;
  doppeltVorher_ = verschieden != geschrieben;
  bool dwellAlleGleich = true;
  size_t dwellAb = 0;
  for (size_t zi = 0; zi < anzahl; ++zi) {
    const project::Train& z = s_.project.Trains[zi];
    const platz& p = plaetze[zi];
    const int64_t adresse = p.adresse;
    if (adresse <= 0) continue;
    const std::string* block = p.block;
    const int64_t ende = p.ende;
    const double pos = p.pos;
    // Last tick's place of the train's record, while it holds the same address.
    auto& merk = platzMerk_[zi];
    bool eingefuegt = false;
    if (merk == aus.end() || merk->first != adresse)
      std::tie(merk, eingefuegt) = aus.try_emplace(adresse);
    assert(merk == aus.find(adresse));
    gleicheAdressen = gleicheAdressen && !eingefuegt;
    bool anders = eingefuegt;
    follower::FahrreglerBegriff& f = merk->second;
    // The block once, for the halt distance and the braking distance of the train's kind; kept
    // while the train stays in it and no block of the map came or went.
    begriffMerk& bm = begriffMerk_[zi];
    bool blockNeu = false;
    if (bm.karte != lauf.topo.gefuegeStand() || bm.block != *block) {
      blockNeu = true;
      bm.blockDaten = nullptr;
      if (bm.naechsteKarte == lauf.topo.gefuegeStand() && bm.naechster == *block)
        bm.blockDaten = bm.naechsterDaten;
      else if (auto b = lauf.topo.find(*block); b != lauf.topo.end())
        bm.blockDaten = &b->second;
      bm.karte = lauf.topo.gefuegeStand();
      bm.block = *block;
      bm.stelleTafel = 0;
    }
    const follower::FollowerBlock* blockDaten = bm.blockDaten;
#ifndef NDEBUG
    {
      auto b = lauf.topo.find(*block);
      assert(blockDaten == (b != lauf.topo.end() ? &b->second : nullptr));
    }
#endif
    // The signal at the train's end, kept while the block, the end and the signal list stay.
    if (blockNeu || bm.orteStand != orteStand_ || bm.signalEnde != ende) {
      bm.signalAmEnde = orte.anEnde(*block, ende);
      bm.orteStand = orteStand_;
      bm.signalEnde = ende;
    }
    const follower::FollowerSignal* signal = bm.signalAmEnde;
    assert(signal == orte.anEnde(*block, ende));
    const bool stehtNoch =
        behalten && bm.ohne && !eingefuegt && bm.ableitung + 1 == ableitung &&
        bm.adresse == adresse && bm.hand == handNummer && bm.signal == signal && f.End == ende &&
        f.Block == *block && f.Train == z.Name &&
        ((tafel != 0 && bm.tafel == tafel) || signale::signalOhneStrasse(u, *block, ende));
    if (stehtNoch) {
#ifndef NDEBUG
      follower::FahrreglerBegriff frisch = f;
      const bool frischAnders = signale::fahrreglerBegriffSetzen(
          u, signal, fuerFahrer, rest, z.Name, *block, blockDaten, ende, pos, frisch);
#endif
      anders =
          signale::fahrreglerBegriffAbstaendeSetzen(u, signal, rest, blockDaten, ende, pos, f) ||
          anders;
#ifndef NDEBUG
      assert(frischAnders == anders);
      assert(frisch == f);
#endif
    } else {
      // The end's entry in the kept row, looked up again only when the row, the block or the
      // end changed.
      jetzt = {};
      if (eigenDa && tafel != 0) {
        if (bm.stelleTafel != tafel || bm.stelleEnde != ende) {
          bm.stelle = signale::signalStelle(u, *block, ende);
          bm.stelleTafel = tafel;
          bm.stelleEnde = ende;
          // The block the route enters next, as the entry looked it up: where the train is
          // found next once it moves on.
          const follower::FollowerBlock* daten = nullptr;
          if (const follower::routeHop* hop = signale::stelleHop(bm.stelle, daten)) {
            if (bm.naechster != hop->Block) bm.naechster = hop->Block;
            bm.naechsterDaten = daten;
            bm.naechsteKarte = lauf.topo.gefuegeStand();
#ifndef NDEBUG
            auto b = lauf.topo.find(hop->Block);
            assert(daten == (b != lauf.topo.end() ? &b->second : nullptr));
#endif
          }
        }
        assert(bm.stelle == signale::signalStelle(u, *block, ende));
        jetzt = {block, ende, bm.stelle};
      }
      anders = signale::fahrreglerBegriffSetzen(u, signal, fuerFahrer, rest, z.Name, *block,
                                                blockDaten, ende, pos, f) ||
               anders;
      // Its main part stands while nothing leaves or ends at this end; the end's entry, when in
      // hand, answers without another probe.
      bm.ohne = behalten && (jetzt.block
                                 ? signale::signalOhneStrasseAn(u, jetzt.stelle, *block, ende)
                                 : signale::signalOhneStrasse(u, *block, ende));
      jetzt = {};
      bm.hand = handNummer;
      bm.signal = signal;
    }
    bm.tafel = tafel;
    bm.ableitung = ableitung;
    bm.adresse = adresse;
    // A train without a kind has no braking distance of its own.
    if (!z.Gattung.empty() && blockDaten)
      if (auto g = blockDaten->BrakeGatt.find(z.Gattung);
          g != blockDaten->BrakeGatt.end() && (g->second.BrakeCm || g->second.BrakeCmRev)) {
        f.HaltCm = remainingToHalt(
            follower::BlockHalt{blockDaten->CmLen, g->second.BrakeCm, g->second.BrakeCmRev}, ende,
            pos);
      }
    const dwellStand d = dwellFields(autos[zi], now);
    // The speed limit and the signal departure of the train's order, read in place.
    follower::AbfahrtUhr uhr;
    const follower::TempoGrenze* grenze = &keineGrenze;
    if (const follower::goOrder* o = auftraege[zi]) {
      if (!o->SignalAbfahrt.Signal.empty() && nachbarn.signalAbfahrten)
        uhr = nachbarn.signalAbfahrten(o->SignalAbfahrt, now);
      if (!o->Grenze.TempoArt.empty()) grenze = &o->Grenze;
    }
    anders =
        signale::fahrbegriffZusatzSetzen(f, d.restMs, d.bahnhof, d.totalS, uhr, *grenze) || anders;
    if (anders) fahrbegriffGeaendert_.push_back(adresse);
    // The sent dwell of the same address, compared while the record is in hand: the addresses
    // mostly come in order, so the next one mostly stands right after the last one.
    if (dwellAlleGleich) {
      if (dwellAb >= dwellGesendet_.size() || dwellGesendet_[dwellAb].first != adresse)
        dwellAb = static_cast<size_t>(
            std::lower_bound(dwellGesendet_.begin(), dwellGesendet_.end(), adresse,
                             [](const auto& e, int64_t a) { return e.first < a; }) -
            dwellGesendet_.begin());
      dwellAlleGleich = dwellAb < dwellGesendet_.size() &&
                        dwellGesendet_[dwellAb].first == adresse &&
                        signale::dwellGleich(dwellGesendet_[dwellAb].second, f.DwellMs);
      ++dwellAb;
    }
  }
  if (verschieden != aus.size()) {
    neu.resize(verschieden);
    std::erase_if(aus, [&neu](const auto& e) {
      return !std::binary_search(neu.begin(), neu.end(), e.first);
    });
    // The kept places may point at erased records.
    std::fill(platzMerk_.begin(), platzMerk_.end(), aus.end());
    gleicheAdressen = false;
  }
  // With one writer per address, each record was compared above with the sent one of its
  // address: as many records as sent ones then means the same addresses. Two trains on one
  // address leave the record of the later one, so then the records are walked.
  dwellGleich_ = verschieden == geschrieben
                     ? dwellAlleGleich && aus.size() == dwellGesendet_.size()
                     : signale::fahrbegriffeDwellGleich(dwellGesendet_, aus);
  assert(dwellGleich_ == signale::fahrbegriffeDwellGleich(dwellGesendet_, aus));
  return gleicheAdressen;
}

void Signale::fahrerStellenVorladenLocked() { fahrerStellenLaden(signale::stelleVorladen); }

void Signale::fahrerStellenLaden(void (*laden)(const signale::hopStelle*)) {
  // An entry is the kept row's while the row's number is the one it was looked up in; the row
  // is replaced only in the signal step.
  if (const uint64_t tafel = hopMerk_.nummer(); tafel != 0)
    for (const begriffMerk& bm : begriffMerk_)
      if (bm.stelleTafel == tafel) laden(bm.stelle);
}

const signale::signalOrte& Signale::signalOrteLocked() {
  if (orteStand_ != handStand_) {
    orte_.bauen(signalTopo_);
    orteStand_ = handStand_;
  }
  return orte_;
}

void Signale::karteUebernehmenLocked(const std::vector<follower::FollowerSignal>& neu) {
  signalTopo_ = neu;
  ++handStand_;
  signaleGestellt_.clear();
  signaleOhneAspekt_.clear();
  if (!signaleGestoert_.empty()) {
    std::set<std::string> mitAusgang;
    for (const follower::FollowerSignal& s : neu) {
      if (!s.Itf.empty()) mitAusgang.insert(s.ID);
      if (s.Art == "kombi" && s.Vor && !s.Vor->Itf.empty()) mitAusgang.insert(s.ID + "#vor");
    }
    std::erase_if(signaleGestoert_, [&](const auto& e) { return !mitAusgang.contains(e.first); });
  }
  st_.signaleDirty = true;
}

// --- Commands ---

std::string Signale::signalModusWirksamLocked(const std::string& itf, const std::string& proto,
                                              const std::string& modus) {
  int64_t geraet = -1;
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.ID == itf) {
      geraet = i.DeviceID;
      break;
    }
  return signale::signalModusWirksam(itf, proto, modus, geraet);
}

void Signale::stoerungMerkenLocked(const std::string& key, int art, const std::string& name,
                                   const std::string& label, const std::string& zentrale) {
  int& merk = signaleGestoert_[key];
  if (merk == art + 1) return;
  merk = art + 1;
  s_.logbuch().logbuchAnhaengenLocked(
      "stell", name, signale::signalStoerungSatz(name, label, zentrale, art), 2, {});
}

std::optional<signalStellBefehl> Signale::signalTeilBefehlLocked(
    const follower::FollowerSignal& sig, const signale::signalBindung& b, const std::string& lage,
    const std::string& merk, const std::string& wer) {
  const std::string modus = signalModusWirksamLocked(b.itf, b.proto, b.modus);
  const bool ohneTabellen = (!b.aspekte || b.aspekte->empty()) && (!b.basic || b.basic->empty());
  if (b.itf.empty() || ohneTabellen || (modus != "basic" && b.ohneAddr) || lage.empty())
    return std::nullopt;
  signalStellBefehl c;
  c.sigID = sig.ID;
  c.merk = merk;
  c.wer = wer;
  c.name = (sig.Name.empty() ? sig.ID : sig.Name) + (merk.empty() ? "" : " (Vorsignal)");
  c.itf = b.itf;
  c.proto = b.proto;
  c.modus = modus;
  c.bild = lage;
  c.begriff = lage;
  c.addr = b.addr;
  bool gefunden = false;
  if (modus == "basic") {
    if (b.basic)
      if (auto it = b.basic->find(lage); it != b.basic->end() && !it->second.empty()) {
        c.pulse.assign(it->second.begin(), it->second.end());
        gefunden = true;
      }
  } else if (b.aspekte) {
    if (auto it = b.aspekte->find(lage); it != b.aspekte->end()) {
      c.aspekt = it->second;
      gefunden = true;
    }
  }
  const std::string key = c.schluessel();
  if (gefunden) {
    signaleOhneAspekt_.erase(key);
    std::string signatur = signale::signalStellSignatur(c);
    std::string& gestellt = signaleGestellt_[key];
    if (gestellt == signatur) return std::nullopt;
    gestellt = std::move(signatur);
    return c;
  }
  if (modus == "basic" && b.modus != "basic" && b.aspekte && b.aspekte->contains(lage)) {
    std::string zentrale = b.itf;
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == b.itf) zentrale = zentraleName(i);
    stoerungMerkenLocked(key, 3, c.name, signale::signalLageLabel(lage), zentrale);
    return std::nullopt;
  }
  if (std::string& ohne = signaleOhneAspekt_[key]; ohne != lage) {
    ohne = lage;
    s_.logbuch().logbuchAnhaengenLocked(
        "block", c.name,
        "Lage \"" + signale::signalLageLabel(lage) +
            "\" ist keinem Aspekt zugeordnet — das echte Signal behält sein letztes Bild. "
            "Zuordnung im Signal-Inspektor.",
        2, {});
  }
  return std::nullopt;
}

std::vector<signalStellBefehl> Signale::signaleStellBefehleLocked(const SignalMap& records) {
  std::vector<signalStellBefehl> aus;
  if (signalTopo_.empty() || records.empty()) return aus;
  for (const follower::FollowerSignal& s : signalTopo_) {
    auto r = records.find(s.ID);
    if (r == records.end()) continue;
    if (auto c = signalTeilBefehlLocked(s, signale::bindungVon(s), signale::bildHaupt(s, r->second),
                                        "", ""))
      aus.push_back(std::move(*c));
    if (s.Art == "kombi" && s.Vor && !r->second.Vor.empty())
      if (auto c =
              signalTeilBefehlLocked(s, signale::bindungVon(*s.Vor), signale::bildVor(s, r->second),
                                     s.ID + "#vor", s.ID + " (Vorsignal)"))
        aus.push_back(std::move(*c));
  }
  return aus;
}

std::optional<json::Value::Object> Signale::zubehoerVorDecoderLocked(
    const follower::FollowerSignal& sig) {
  if (sig.Art != "kombi" || !sig.Vor) return std::nullopt;
  const follower::FollowerSignalTeil& t = *sig.Vor;
  json::Value::Object o;
  if (!t.Itf.empty()) o["itf"] = t.Itf;
  std::string name = t.Itf;
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.ID == t.Itf && !base::trimSpace(i.Name).empty())
      name = std::string(base::trimSpace(i.Name));
  if (!name.empty()) o["itfName"] = name;
  if (!t.Proto.empty()) o["proto"] = t.Proto;
  o["addr"] = !t.Itf.empty() && t.Addr ? *t.Addr : int64_t{-1};
  if (std::string m = signalModusWirksamLocked(t.Itf, t.Proto, t.Modus); !m.empty()) o["modus"] = m;
  return o;
}

// --- Sender ---

void Signale::laufen(const base::Context& ctx) {
  for (;;) {
    std::optional<signalBatch> batch;
    bool ende = false;
    base::select(base::recvCase(signalJobs_,
                                [&](std::optional<signalBatch> b) {
                                  if (!b) ende = true;
                                  batch = std::move(b);
                                }),
                 base::recvCase(ctx.done(), [&] { ende = true; }));
    if (ende) return;
    if (batch) signaleStellen(*batch);
  }
}

void Signale::enqueueSignalJob(signalBatch batch) {
  if (batch.empty()) return;
  const size_t n = batch.size();
  std::vector<std::string> keys;
  keys.reserve(n);
  for (const signalStellBefehl& b : batch) keys.push_back(b.schluessel());
  if (signalJobs_.offer(std::move(batch), base::Offer::reportFull)) return;
  for (const std::string& k : keys) signalStellFehler(k);
  s_.logf("Signal-Sender voll — %d Bild(er) nicht eingereiht; der nächste Tick stellt sie erneut",
          static_cast<int64_t>(n));
}

int Signale::signalStoerArt(const base::Error& err) const {
  const bool frist = err.is(base::kDeadlineExceeded) || err.is(net::kTimeout);
  return signale::signalStoerArtText(err.message(), frist);
}

void Signale::signaleStellen(const signalBatch& batch) {
  for (const signalStellBefehl& b : batch) {
    const std::string& wer = b.logName();
    if (!b.bue.empty()) {
      if (nachbarn.bueSchrankeStellen) nachbarn.bueSchrankeStellen(b);
      continue;
    }
    std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", b.itf);
    if (!itf) {
      s_.logf("Signal %s: kein Schaltinterface %q — Bild %q nicht gestellt", wer, b.itf, b.bild);
      continue;
    }
    const drv::Device dev = deviceFromInterface(*itf);
    const std::string zentrale = zentraleName(*itf);
    const std::shared_ptr<drv::AccessoryController> ctl =
        drv::MatchAccessory(s_.treiber().registry().get(), dev);
    // Every driver call has its own deadline: a hanging station must not stop the signals.
    auto rufen = [&](const std::function<base::Result<void>(const base::Context&)>& f) {
      auto [ctx, abbruch] =
          base::withTimeout(base::Context::background(), kSignalAufrufFrist, s_.clock());
      base::Result<void> r = f(ctx);
      abbruch();
      return r;
    };
    if (ctl && b.modus == "basic") {
      std::optional<base::Error> einFehler;
      for (const follower::FollowerSignalPuls& p : b.pulse) {
        drv::AccessoryCommand c{.Address = p.Addr,
                                .Protocol = b.proto,
                                .State = p.Pos,
                                .Active = true,
                                .Extended = false};
        base::Result<void> ein =
            rufen([&](const base::Context& ctx) { return ctl->SetAccessory(ctx, dev, c); });
        if (!ein) {
          s_.logf("Signal %s: Adresse %d Lage %d fehlgeschlagen: %v", wer, p.Addr, p.Pos,
                  ein.error());
          einFehler = ein.error();
        }
        // The switch-off follows every switch-on that was tried: a timed-out command may
        // still have reached the decoder, and some stations do not cut a coil off themselves.
        s_.clock().sleep(kSignalPuls);
        c.Active = false;
        base::Result<void> aus =
            rufen([&](const base::Context& ctx) { return ctl->SetAccessory(ctx, dev, c); });
        if (!aus) {
          s_.clock().sleep(kSignalAusNochmal);
          aus = rufen([&](const base::Context& ctx) { return ctl->SetAccessory(ctx, dev, c); });
        }
        if (!aus)
          s_.logf("Signal %s: Adresse %d Puls-Aus fehlgeschlagen: %v", wer, p.Addr, aus.error());
        if (einFehler) break;
      }
      if (einFehler) {
        signalNichtGestellt(zentrale, signalStoerArt(*einFehler), b);
      } else {
        signalGestelltOk(b);
        s_.logf("Signal %s: %s → %d Zubehörbefehl(e) (DCC Basic)", wer,
                signale::signalLageLabel(b.begriff), static_cast<int64_t>(b.pulse.size()));
      }
      continue;
    }
    // One aspect number, as an extended accessory command or through a node of the switching
    // controller.
    auto aspektMelden = [&](const base::Result<void>& r, const char* weg) {
      if (!r) {
        s_.logf("Signal %s: Aspekt %d (%s) an Adresse %d fehlgeschlagen: %v", wer, b.aspekt, b.bild,
                b.addr, r.error());
        signalNichtGestellt(zentrale, signalStoerArt(r.error()), b);
        return;
      }
      signalGestelltOk(b);
      s_.logf("Signal %s: %s → Aspekt %d (%s, Adresse %d)", wer,
              signale::signalLageLabel(b.begriff), b.aspekt, weg, b.addr);
    };
    if (ctl) {
      const drv::AccessoryCommand c{.Address = b.addr,
                                    .Protocol = "dcc",
                                    .State = b.aspekt,
                                    .Active = false,
                                    .Extended = true};
      aspektMelden(rufen([&](const base::Context& ctx) { return ctl->SetAccessory(ctx, dev, c); }),
                   "DCC erweitert");
      continue;
    }
    if (dev.ProductID == 9) {
      aspektMelden(rufen([&](const base::Context& ctx) -> base::Result<void> {
                     if (!nachbarn.pvKnotenSenden) return base::fail(signale::kKeineKnoten);
                     return nachbarn.pvKnotenSenden(ctx, dev, b.addr, b.aspekt);
                   }),
                   "Pravik-Vortell");
      continue;
    }
    s_.logf("Signal %s: Zentrale %q kann kein Zubehör schalten — %s nicht gestellt", wer, b.itf,
            signale::signalLageLabel(b.bild));
    signalNichtGestellt(zentrale, 2, b);
  }
}

void Signale::signalNichtGestellt(const std::string& zentrale, int art,
                                  const signalStellBefehl& b) {
  base::MutexLock lock(s_.mu);
  signaleGestellt_.erase(b.schluessel());
  const std::string name = !b.name.empty() ? b.name : b.logName();
  stoerungMerkenLocked(b.schluessel(), art, name, signale::signalLageLabel(b.begriff), zentrale);
}

void Signale::signalGestelltOk(const signalStellBefehl& b) {
  base::MutexLock lock(s_.mu);
  signaleGestoert_.erase(b.schluessel());
}

void Signale::signalStellFehler(const std::string& key) {
  base::MutexLock lock(s_.mu);
  signaleGestellt_.erase(key);
}

}  // namespace talvor::server
