#include "server/fahrstrasse/abfahrt.h"

#include <algorithm>
#include <set>

#include "automatik/bahnhof.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "fahrstrasse/namen.h"
#include "fahrstrasse/tor.h"
#include "fahrstrasse/zufahrt.h"
#include "follower/melder_sicht.h"
#include "project/lokindex.h"
#include "server/antwort.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahren/stromlos.h"
#include "server/fahrstrasse/erklaerung.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/vorschau.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/auskunft.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"

namespace talvor::follower {
using json::kOmitEmpty;
TALVOR_JSON_FIELDS(departOption, TALVOR_FIELD(Block, "block"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(End, "end"), TALVOR_FIELD(ToEnd, "toEnd"), TALVOR_FIELD(OK, "ok"),
                   TALVOR_FIELD(Why, "why", kOmitEmpty),
                   TALVOR_FIELD(Waitable, "waitable", kOmitEmpty),
                   TALVOR_FIELD(Sperre, "sperre", kOmitEmpty), TALVOR_SKIP(Art));
}  // namespace talvor::follower

namespace talvor::server {

using follower::departOption;
using follower::followerDepartResult;

// The wire form of one train's departure information.
struct abfahrtDraht {
  std::string train;
  std::string from;
  int64_t exitEnd = -1;
  json::List<departOption> options;
  std::string reason;
};
TALVOR_JSON_DECLARE(abfahrtDraht);
TALVOR_JSON_FIELDS(abfahrtDraht, TALVOR_FIELD(train, "train"), TALVOR_FIELD(from, "from"),
                   TALVOR_FIELD(exitEnd, "exitEnd"), TALVOR_FIELD(options, "options"),
                   TALVOR_FIELD(reason, "reason"));

namespace {

constexpr const char* kKannNicht = "kann nicht abfahren — ";

abfahrtDraht draht(const std::string& train, const followerDepartResult& r) {
  abfahrtDraht d;
  d.train = train;
  d.from = r.From;
  d.exitEnd = r.ExitEnd;
  d.options = json::List<departOption>(r.Options);
  d.reason = r.Reason;
  return d;
}

bool optionGleich(const departOption& a, const departOption& b) {
  return a.Block == b.Block && a.End == b.End && a.ToEnd == b.ToEnd && a.OK == b.OK &&
         a.Why == b.Why && a.Waitable == b.Waitable && a.Name == b.Name && a.Sperre == b.Sperre &&
         a.Art == b.Art;
}

std::string bahnhofModus(const stationMap* st, const std::string& block) {
  if (!st) return "";
  auto it = st->find(block);
  return it == st->end() || !it->second ? "" : it->second->Mode;
}

}  // namespace

fahrSperren fahrSperreStromLocked(Server& s, const follower::FahrKarte& karte) {
  fahrSperren r;
  r.global = fahrSperreGlobalLocked(s);
  for (const auto& [b, grund] : stromloseBloeckeLocked(s, karte))
    r.bloecke[b] = stromlosSatzLocked(s, b, grund);
  return r;
}

fahrSperren fahrSperreStromJetzt(Server& s, const follower::FahrKarte& karte) {
  base::ReadOnlyLock lock(s.mu);
  return fahrSperreStromLocked(s, karte);
}

bool waitableHopFail(const std::string& code) {
  static const std::set<std::string> kCodes = {"occupied",
                                               "stueck-belegt",
                                               "train-present",
                                               "turnout-foreign",
                                               "foreign-reserved",
                                               "kreuzung-gebucht",
                                               "turnout-occupied",
                                               "turnout-locked-occupied",
                                               "weiche-mitlaeufer-fremd",
                                               "weiche-mitlaeufer-belegt"};
  return kCodes.contains(code);
}

std::string departArtVonCode(const std::string& code) {
  return code == "locked" || code == "signal-halt" || code == "signal-rangier" ? "bediener" : "";
}

namespace {

// Whether a pass may keep earlier answers: not at all (a held route or a lingering span is
// read), not this pass (the shared sources changed; the answers made now are recorded), or
// while the shared world is that of the records (asked at the first placed train).
enum class behaltArt { keins, neu, quellenGleich };
enum class weltArt { offen, gleich, anders };

// What a pass over every waiting train keeps for them: the blocks' labels, the stations by block
// and, for the train with index `zug`, whether its block has information and its record of the
// last pass.
struct abfahrtVorrat {
  const fahrstrasse::blockLabelIndex& namen;
  auskunftMitGemerkt& mit;
  const stationMap* stationen = nullptr;
  size_t zug = 0;
  abfahrtBehalt* behalt = nullptr;
  behaltArt art = behaltArt::keins;
  weltArt welt = weltArt::offen;
};

bool bahnhoefeGleich(const fahrstrasse::bahnhofKarte& a, const fahrstrasse::bahnhofKarte& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.ID == y.second.ID && x.second.Name == y.second.Name &&
           x.second.satz == y.second.satz;
  });
}

bool anfrageGleich(const fahrstrasse::routeRequest& a, const fahrstrasse::routeRequest& b) {
  return a.from == b.from && a.forwardEnd == b.forwardEnd && a.to == b.to &&
         a.trainID == b.trainID && a.gattung == b.gattung && a.elok == b.elok && a.cab == b.cab &&
         a.lenCm == b.lenCm && a.asIs == b.asIs && a.rangier == b.rangier &&
         a.kopfPufferCm == b.kopfPufferCm && a.stationClosed == b.stationClosed &&
         a.zielMussRaus == b.zielMussRaus && a.stumpfZiel == b.stumpfZiel &&
         bahnhoefeGleich(a.stationOf, b.stationOf) && a.fzg == b.fzg && a.fzgWer == b.fzgWer &&
         a.noReverseStart == b.noReverseStart && a.planFrei == b.planFrei && a.folge == b.folge &&
         a.ohneKettenFolge == b.ohneKettenFolge && a.runde == b.runde && a.tasche == b.tasche;
}

// Every member but the moment; the pointers by address.
bool weltGleich(const fahrstrasse::dispatchWorld& a, const fahrstrasse::dispatchWorld& b) {
  auto nasen = [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.block == y.second.block &&
           x.second.forwardEnd == y.second.forwardEnd;
  };
  auto halte = [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.Name == y.second.Name &&
           x.second.NurZug == y.second.NurZug;
  };
  return a.safeDistCm == b.safeDistCm && a.karte == b.karte && a.auskunft == b.auskunft &&
         a.auskunftDurchlass == b.auskunftDurchlass && a.weichenPvTab == b.weichenPvTab &&
         a.weichenTab == b.weichenTab && a.drahtPartner == b.drahtPartner &&
         a.raeumtBald == b.raeumtBald && a.blockOccupied == b.blockOccupied &&
         a.turnoutOccupied == b.turnoutOccupied && a.pieceOccupied == b.pieceOccupied &&
         a.melderKontakte == b.melderKontakte && a.turnoutRcSelf == b.turnoutRcSelf &&
         a.trainBlock == b.trainBlock && a.blockKoerper == b.blockKoerper &&
         a.geduldAus == b.geduldAus && a.turnoutPos == b.turnoutPos &&
         a.turnoutKoerper == b.turnoutKoerper && a.turnoutOhneBild == b.turnoutOhneBild &&
         a.stromlos == b.stromlos && a.eigenesHeck == b.eigenesHeck &&
         std::equal(a.nasen.begin(), a.nasen.end(), b.nasen.begin(), b.nasen.end(), nasen) &&
         a.wendezug == b.wendezug &&
         std::equal(a.signalHalt.begin(), a.signalHalt.end(), b.signalHalt.begin(),
                    b.signalHalt.end(), halte);
}

// The train's record, written over when it belongs to another train, and no longer valid
// until an answer is recorded again; null when the pass keeps nothing. `gilt` answers whether
// it was valid.
abfahrtZugBehalt* zugBehalt(abfahrtVorrat& v, const std::string& train, bool& gilt) {
  gilt = false;
  if (!v.behalt || v.art == behaltArt::keins) return nullptr;
  std::vector<abfahrtZugBehalt>& zuege = v.behalt->zuege;
  if (v.zug >= zuege.size()) zuege.resize(v.zug + 1);
  abfahrtZugBehalt& z = zuege[v.zug];
  if (z.id != train) {
    z.id = train;
    z.gilt = false;
  }
  gilt = z.gilt;
  z.gilt = false;
  return &z;
}

// At the first placed train of a pass, before the caller changes its world: whether the
// shared world is the records'; when it is not, it is taken for them.
void weltVergleichen(abfahrtVorrat& v, const fahrstrasse::dispatchWorld& w) {
  if (v.welt != weltArt::offen) return;
  abfahrtBehalt& b = *v.behalt;
  v.welt = weltArt::anders;
  // The moment may differ: the gate reads it only with a lingering span.
  if (v.art == behaltArt::quellenGleich && weltGleich(b.welt, w)) v.welt = weltArt::gleich;
  if (v.welt == weltArt::anders) b.welt = w;
}

// Besides the shared world, a train's world differs from another's in its own tail's marks.
// The labels are asked again: the project's model has no stand number.
bool zugGleich(const abfahrtZugBehalt& z, const fahrstrasse::routeRequest& req,
               const fahrstrasse::dispatchWorld& w, const std::string& kopf,
               const fahrstrasse::blockLabelIndex& namen) {
  return anfrageGleich(z.req, req) && z.kopf == kopf && z.eigenesHeck == w.eigenesHeck &&
         z.turnoutOccupied == w.turnoutOccupied && z.turnoutKoerper == w.turnoutKoerper &&
         std::all_of(z.antwort.Options.begin(), z.antwort.Options.end(),
                     [&namen](const departOption& o) { return o.Name == namen.label(o.Block); });
}

bool antwortGleich(const followerDepartResult& a, const followerDepartResult& n) {
  return a.From == n.From && a.ExitEnd == n.ExitEnd && a.Reason == n.Reason &&
         std::equal(a.Options.begin(), a.Options.end(), n.Options.begin(), n.Options.end(),
                    optionGleich);
}

// Fills `r` afresh; its options keep their storage. Without `vorrat` each label is read from the
// project.
void departAuskunftIn(Server& s, const fahrstrasse::dispatcher* d, const std::string& train,
                      const follower::FahrKarte& karte, const fahrSperren& sperren,
                      fahrstrasse::weltFuerAlle& welten, abfahrtVorrat* vorrat,
                      followerDepartResult& r) {
  r.From.clear();
  r.ExitEnd = -1;
  r.Reason.clear();
  if (!d) {
    r.Options.clear();
    r.Reason = "dispatcher-nil";
    return;
  }
  fahrstrasse::weltErgebnis& we = *welten.fuer(train);
  bool warGueltig = false;
  abfahrtZugBehalt* zb = vorrat ? zugBehalt(*vorrat, train, warGueltig) : nullptr;
  if (!we.placed) {
    r.Options.clear();
    r.Reason = we.code.empty() ? "train-not-placed" : we.code;
    return;
  }
  fahrstrasse::routeRequest& req = we.req;
  auto bi = karte.find(req.from);
  if (bi == karte.end()) {
    r.Options.clear();
    r.Reason = "block-unknown";
    return;
  }
  r.From = req.from;
  r.ExitEnd = req.forwardEnd;
  fahrstrasse::dispatchWorld& w = we.welt;
  const std::string kopf =
      vorrat ? auskunftKopfAbsageGemerkt(s, karte, r.From, vorrat->mit, vorrat->zug)
             : auskunftKopfAbsage(s, karte, r.From).first;
  if (zb) weltVergleichen(*vorrat, w);
  const bool behalten =
      warGueltig && vorrat->welt == weltArt::gleich && zugGleich(*zb, req, w, kopf, vorrat->namen);
  // Power goes into "sperre", not into the gate's refusal.
  w.stromlos.clear();
  static const std::string keinSatz;
  auto stromSatz = [&](const std::string& b) -> const std::string& {
    auto it = sperren.bloecke.find(b);
    return it == sperren.bloecke.end() ? keinSatz : it->second;
  };
  // The lock that stands before any neighbour's own: the same for every option.
  const std::string& vorSperre = !sperren.global.empty() ? sperren.global : stromSatz(req.from);
  const follower::FollowerBlock& block = bi->second;
  // The stations once for every option, not under the lock per option.
  std::shared_ptr<const stationMap> eigeneStationen;
  if (!vorrat) eigeneStationen = s.bahnhoefe().stationsByBlock();
  const stationMap* stationen = vorrat ? vorrat->stationen : eigeneStationen.get();
  // The options of `aus`, written over in place: their strings keep their storage.
  auto optionenRechnen = [&](followerDepartResult& aus) {
    size_t n = 0;
    auto naechste = [&aus, &n]() -> departOption& {
      if (n == aus.Options.size()) {
        ++n;
        return aus.Options.emplace_back();
      }
      departOption& o = aus.Options[n++];
      o.OK = false;
      o.Why.clear();
      o.Waitable = false;
      o.Art.clear();
      return o;
    };
    // In storage the thread keeps: asked for every waiting train each moment. All are asked
    // before the options below change the request.
    thread_local std::vector<int64_t> enden;
    fahrstrasse::departEndsIn(enden, block, req);
    for (const int64_t ende : enden) {
      // The hand halt at this exit, the same for every neighbour behind it.
      const auto si = w.signalHalt.find({aus.From, ende});
      const bool handHalt = si != w.signalHalt.end() && !(si->second.NurZug && req.rangier);
      for (const follower::FollowerHop& hop : block.Ends[static_cast<size_t>(ende)]) {
        departOption& o = naechste();
        o.Block = hop.Block;
        if (vorrat)
          o.Name = vorrat->namen.label(hop.Block);
        else
          o.Name = blockLabel(s, hop.Block);
        o.End = ende;
        o.ToEnd = hop.ToEnd;
        if (!vorSperre.empty())
          o.Sperre = vorSperre;
        else if (const std::string& eigen = stromSatz(hop.Block); !eigen.empty())
          o.Sperre = eigen;
        else
          o.Sperre = kopf;
        auto ni = karte.find(hop.Block);
        if (ni == karte.end()) {
          o.Why = "unbekannter Block";
          continue;
        }
        if (handHalt) {
          o.Why.assign(si->second.Name)
              .append(si->second.NurZug ? " zeigt von Hand Rangierfahrt — Zugfahrten halten davor"
                                        : " steht von Hand auf Halt");
          o.Art = "bediener";
          continue;
        }
        req.to = hop.Block;
        const fahrstrasse::torAntwort tor = d->hopFreeOnRouteGrund(hop.Block, 0, req, hop, w);
        if (!tor.frei) {
          o.Why = fahrstrasse::hopFailWords(tor.grund.Code);
          o.Waitable = waitableHopFail(tor.grund.Code);
          o.Art = departArtVonCode(tor.grund.Code);
        } else if (std::string bhf = stationClosedWhyIn(stationen, hop.Block, req.gattung, o.Name);
                   !bhf.empty()) {
          o.Why = std::move(bhf);
          if (bahnhofModus(stationen, hop.Block) == "sperren") o.Art = "bediener";
        } else if (fahrstrasse::blockPassWhy(ni->second, hop.ToEnd, req).first) {
          o.OK = true;
        } else {
          o.Why = fahrstrasse::passDenyWords(ni->second, hop.ToEnd, req);
        }
      }
    }
    aus.Options.resize(n);
  };
  if (behalten) {
    zb->gilt = true;
    r = zb->antwort;
#ifndef NDEBUG
    followerDepartResult frisch;
    frisch.From = req.from;
    frisch.ExitEnd = req.forwardEnd;
    optionenRechnen(frisch);
    assert(antwortGleich(r, frisch));
#endif
    return;
  }
  if (zb) {
    // Before the options change the request's target.
    zb->req = req;
    zb->kopf = kopf;
    zb->eigenesHeck = w.eigenesHeck;
    zb->turnoutOccupied = w.turnoutOccupied;
    zb->turnoutKoerper = w.turnoutKoerper;
  }
  optionenRechnen(r);
  if (zb) {
    zb->antwort = r;
    zb->gilt = true;
  }
}

}  // namespace

followerDepartResult departAuskunft(Server& s, const fahrstrasse::dispatcher* d,
                                    const std::string& train, const follower::FahrKarte& karte,
                                    const follower::ZugStaende& trainSt,
                                    const follower::BlockBelegung& blockOcc,
                                    const follower::MelderBelegung& melderOcc,
                                    const fahrSperren& sperren,
                                    const follower::KartenKontakte* kontakte) {
  fahrstrasse::weltFuerAlle welten;
  weltenJetzt(s, welten, karte, trainSt, blockOcc, melderOcc, kontakte);
  followerDepartResult r;
  departAuskunftIn(s, d, train, karte, sperren, welten, nullptr, r);
  return r;
}

void abfahrtKandidaten::neuLocked(Server& s,
                                  const std::map<std::string, follower::goOrder>& orders) {
  thread_local project::LokIndex loks;
  loks.neu(s.project.Locos);
  size_t n = 0;
  bool gleich = gilt_;
  for (const project::Train& t : s.project.Trains) {
    if (!t.Placement || t.Placement->BlockID.empty() || orders.contains(t.ID)) continue;
    abfahrtZug z;
    z.schlaeft = t.Placement->ParkedAt != 0;
    if (!t.Locos.empty())
      if (const project::Loco* l = loks.mit(t.Locos.front().ID)) z.lok = l->Address;
    if (n == reihe_.size()) {
      reihe_.emplace_back();
      zuege_.emplace_back();
      gleich = false;
    }
    if (!gleich || reihe_[n] != t.ID) {
      gleich = false;
      reihe_[n] = t.ID;
    }
    zuege_[n] = z;
    ++n;
  }
  if (n != reihe_.size()) gleich = false;
  reihe_.resize(n);
  zuege_.resize(n);
  if (gleich) {
    // In the project's order, so that of equal ids the later train's entry stays, as below.
    for (size_t i = 0; i < n; ++i) plaetze_[i]->second = zuege_[i];
    return;
  }
  // Written over the last tick's entries: the same trains reuse their strings and nodes.
  plaetze_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    auto it = ruhe_.find(reihe_[i]);
    if (it != ruhe_.end())
      it->second = zuege_[i];
    else
      it = ruhe_.emplace(reihe_[i], zuege_[i]).first;
    plaetze_[i] = it;
  }
  ids_.resize(n);
  for (size_t i = 0; i < n; ++i) ids_[i] = reihe_[i];
  std::sort(ids_.begin(), ids_.end());
  std::erase_if(ruhe_, [this](const auto& e) {
    return !std::binary_search(ids_.begin(), ids_.end(), e.first);
  });
  gilt_ = true;
}

bool abfahrtGleich(const abfahrtKarte& alt, const abfahrtKarte& neu) {
  if (alt.size() != neu.size()) return false;
  // Both are sorted by id and hold each once: of equal maps the entries pair up in order.
  for (auto ai = alt.begin(), ni = neu.begin(); ni != neu.end(); ++ai, ++ni)
    if (ai->first != ni->first || !antwortGleich(ai->second, ni->second)) return false;
  return true;
}

namespace {

bool abfahrtFaellig(const abfahrtStand& stand, base::Time now) {
  return stand.at.isZero() || now.sub(stand.at) >= kAbfahrtTakt;
}

}  // namespace

namespace {

bool resGleich(const std::map<std::string, fahrstrasse::resEntry>& a,
               const std::map<std::string, fahrstrasse::resEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.owner == y.second.owner && x.second.pos == y.second.pos;
  });
}

// Whether the pass may keep answers of the records, and whether what every answer reads beside
// the shared world is what they were made from; when it is not, it is taken for them.
behaltArt behaltPruefen(abfahrtBehalt& b, Server& s, const follower::followerLauf& lauf,
                        const fahrSperren& sperren,
                        const std::shared_ptr<const stationMap>& stationen) {
  const fahrstrasse::dispatcher* d = s.dispatcher.get();
  if (!d || !d->held.empty() || !d->zuletztBefahren.empty()) {
    b.gilt = false;
    return behaltArt::keins;
  }
  if (b.gilt && b.d == d && b.regeln == d->regeln && resGleich(b.resBlock, d->resBlock) &&
      resGleich(b.resTurnout, d->resTurnout) && b.auskunft == d->auskunft &&
      b.tabellen == s.dispatchTab && b.stationen == stationen && b.kontakte == lauf.kontakte &&
      b.karteStand == lauf.topo.gefuegeStand() && b.lockOv == lauf.lockOv &&
      b.sperreGlobal == sperren.global && b.sperreBloecke == sperren.bloecke)
    return behaltArt::quellenGleich;
  b.d = d;
  b.regeln = d->regeln;
  b.resBlock = d->resBlock;
  b.resTurnout = d->resTurnout;
  b.auskunft = d->auskunft;
  b.tabellen = s.dispatchTab;
  b.stationen = stationen;
  b.kontakte = lauf.kontakte;
  b.karteStand = lauf.topo.gefuegeStand();
  b.lockOv = lauf.lockOv;
  b.sperreGlobal = sperren.global;
  b.sperreBloecke = sperren.bloecke;
  b.gilt = true;
  return behaltArt::neu;
}

// The map to push when a computation was due and found it changed: the kept `stand.sent`,
// valid until the next pass; null otherwise.
const abfahrtKarte* abfahrtNeuWennFaellig(Server& s, abfahrtStand& stand, base::Time now,
                                          const std::vector<std::string>& ids,
                                          const follower::followerLauf& lauf,
                                          const follower::BlockBelegung& blockOcc,
                                          const follower::MelderBelegung& melderOcc,
                                          const fahrSperren& sperren) {
  if (!abfahrtFaellig(stand, now)) return nullptr;
  abfahrtKarte& neu = stand.neu;
  // One moment for every waiting train: the world they share is built once, in the storage of
  // the last pass, and so are the labels and rules they read of the project.
  {
    base::ReadOnlyLock lock(s.mu);
    [&] {
      s.mu.assertHeld();
      stand.namen.neu(s.project.TrackPlan.Model);
      stand.regeln.neuLocked(s, ids);
    }();
  }
  const fzgRegelnVorrat::Gilt regeln(stand.regeln);
  // The answers change no map of the world but its power cuts, which every train gets back: the
  // maps by train id and the bodies' blocks are kept while their sources stand. So are the
  // occupied blocks while the decision's sight gives the stand of the last pass: the walk over
  // the decision, and the bodies' blocks entered again, are spared.
  const follower::BloeckeSicht* sicht = follower::BloeckeSicht::von(blockOcc);
  weltenJetzt(s, stand.welten, lauf.topo, lauf.trainSt, blockOcc, melderOcc, lauf.kontakte.get(),
              sicht ? sicht->stand() : 0, false, true);
  const std::shared_ptr<const stationMap> stationen = s.bahnhoefe().stationsByBlock();
  abfahrtVorrat vorrat{.namen = stand.namen,
                       .mit = stand.mit,
                       .stationen = stationen.get(),
                       .behalt = &stand.behalt,
                       .art = behaltPruefen(stand.behalt, s, lauf, sperren, stationen)};
  for (const std::string& id : ids) {
    departAuskunftIn(s, s.dispatcher.get(), id, lauf.topo, sperren, stand.welten, &vorrat,
                     neu.try_emplace(id).first->second);
    ++vorrat.zug;
  }
  // `ids` is sorted.
  std::erase_if(
      neu, [&ids](const auto& e) { return !std::binary_search(ids.begin(), ids.end(), e.first); });
  stand.at = now;
  if (abfahrtGleich(stand.sent, neu)) return nullptr;
  // Swapped, not copied: the next pass refills every entry of `neu` it keeps and drops the
  // others, so the old map serves it as well as a copy of the new one would.
  stand.sent.swap(neu);
  return &stand.sent;
}

}  // namespace

std::optional<abfahrtKarte> abfahrtPushWennFaellig(Server& s, abfahrtStand& stand, base::Time now,
                                                   const std::vector<std::string>& ids,
                                                   const follower::followerLauf& lauf,
                                                   const follower::BlockBelegung& blockOcc,
                                                   const follower::MelderBelegung& melderOcc,
                                                   const fahrSperren& sperren) {
  if (const abfahrtKarte* k =
          abfahrtNeuWennFaellig(s, stand, now, ids, lauf, blockOcc, melderOcc, sperren))
    return *k;
  return std::nullopt;
}

void followerBroadcastAbfahrt(Server& s, const abfahrtKarte& karte) {
  json::Map<std::string, abfahrtDraht> aus;
  for (const auto& [id, r] : karte) aus[id] = draht(id, r);
  if (std::optional<json::Raw> g = glied(aus))
    if (followerFrame f = followerFrameAus("abfahrt", {{"abfahrt", std::move(*g)}}))
      s.follower().hub().broadcast(std::move(f));
}

std::pair<std::string, bool> abfahrtGrundSatz(const followerDepartResult& r) {
  if (!r.Reason.empty()) return {"", false};
  if (std::any_of(r.Options.begin(), r.Options.end(),
                  [](const departOption& o) { return o.OK || o.Waitable; }))
    return {"", false};
  if (r.Options.empty())
    return {std::string(kKannNicht) + "in Fahrtrichtung endet das Gleis", false};
  std::vector<std::string> texte;
  for (const departOption& o : r.Options) {
    std::string t =
        (o.Name.empty() ? o.Block : o.Name) + ": " + (o.Why.empty() ? "kein Weg" : o.Why);
    if (std::find(texte.begin(), texte.end(), t) == texte.end()) texte.push_back(std::move(t));
  }
  const bool gelb = std::all_of(r.Options.begin(), r.Options.end(),
                                [](const departOption& o) { return o.Art == "bediener"; });
  std::sort(texte.begin(), texte.end());
  std::string satz = kKannNicht;
  for (size_t i = 0; i < texte.size(); ++i) satz += (i ? "; " : "") + texte[i];
  return {std::move(satz), gelb};
}

void abfahrtGrundSetzen(Server& s, const std::string& train, follower::autoState& st,
                        const std::string& satz, bool gelb) {
  if (satz == st.WaitWhy) return;
  if (!st.WaitWhy.empty() && !st.WaitWhy.starts_with(kKannNicht)) return;
  follower::warteUrsache u;
  if (!satz.empty()) {
    u.Stufe = gelb ? "gelb" : "rot";
    u.Art = "keine-abfahrt";
    u.Satz.Text = satz;
  }
  s.fahrmodi().setAutoWaitU(train, &st, satz, u, s.clock().now());
  if (satz.empty() || satz == st.AbfahrtLog) return;
  st.AbfahrtLog = satz;
  s.logf("AUTO: %s armiert, %s.", zugImLog(s, train), satz);
  if (!gelb) s.logbuch().logbuchAppendServer("fahr", s.follower().trainNameOf(train), satz, 2);
}

void abfahrtGrundTakt(Server& s, const abfahrtKarte& sent,
                      std::map<std::string, follower::autoState>& autoSt,
                      const std::map<int64_t, follower::followerLoco>& locoSt,
                      const std::map<std::string, abfahrtZug>& ruhe) {
  // All three maps are sorted by train id: one merging walk finds each train's entries.
  auto si = sent.begin();
  auto ri = ruhe.begin();
  for (auto& [train, st] : autoSt) {
    if (st.Departed) st.AbfahrtLog.clear();
    std::pair<std::string, bool> satz;
    while (si != sent.end() && si->first < train) ++si;
    while (ri != ruhe.end() && ri->first < train) ++ri;
    if (si != sent.end() && si->first == train && ri != ruhe.end() && ri->first == train && st.On &&
        !st.Departed && !ri->second.schlaeft) {
      auto li = locoSt.find(ri->second.lok);
      if (li == locoSt.end() || li->second.Step < 1) satz = abfahrtGrundSatz(si->second);
    }
    abfahrtGrundSetzen(s, train, st, satz.first, satz.second);
  }
}

void abfahrtTaktLaufen(Server& s, abfahrtStand& stand, follower::followerLauf& lauf,
                       const follower::BlockBelegung& blockOcc,
                       const follower::MelderBelegung& melderOcc) {
  // The candidates serve a due push and the reasons of automatic trains, the locks only the
  // push: in the ticks between pushes without automatic trains neither is read.
  const base::Time now = s.clock().now();
  const bool faellig = abfahrtFaellig(stand, now);
  const bool gruende = !lauf.autoSt.empty();
  if (!faellig && !gruende) return;
  fahrSperren sperren;
  {
    // The candidates are the engine task's own: the section only reads what the lock guards.
    base::ReadOnlyLock lock(s.mu);
    stand.kandidaten.neuLocked(s, lauf.orders);
    if (faellig) sperren = fahrSperreStromLocked(s, lauf.topo);
  }
  if (const abfahrtKarte* neu = abfahrtNeuWennFaellig(s, stand, now, stand.kandidaten.ids(), lauf,
                                                      blockOcc, melderOcc, sperren))
    followerBroadcastAbfahrt(s, *neu);
  abfahrtGrundTakt(s, stand.sent, lauf.autoSt, lauf.locoSt, stand.kandidaten.ruhe());
}

namespace {

void followerAnswerDepart(Server& s, follower::followerLauf& lauf,
                          follower::followerDepartQuery& q) {
  const fahrSperren sperren = fahrSperreStromJetzt(s, lauf.topo);
  q.Reply.offer(departAuskunft(s, s.dispatcher.get(), q.Train, lauf.topo, lauf.trainSt,
                               lauf.blockOcc, lauf.melderOcc, sperren, lauf.kontakte.get()),
                base::Offer::reportFull);
}

}  // namespace

void handleFollowerDepart(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const std::string train(base::trimSpace(r.query().get("train")));
  if (train.empty()) return textAntwort(w, 400, "Parameter train erforderlich");
  auto antwort = base::Chan<followerDepartResult>::make(1);
  follower::followerInput in;
  in.depart = follower::followerDepartQuery{.Train = train, .Reply = antwort};
  if (!s.follower().postenFrist(std::move(in)))
    return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  std::optional<followerDepartResult> res;
  base::select(base::recvCase(antwort, [&](std::optional<followerDepartResult> v) { res = v; }),
               base::timeoutCase(s.clock(), kFollowerAntwortFrist));
  if (!res) return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  writeJSON(w, draht(train, *res));
}

void abfahrtAnschliessen(Server& s) {
  Follower& f = s.follower();
  f.nachbarn.followerAnswerDepart = [&s](follower::followerLauf& lauf,
                                         follower::followerDepartQuery& q) {
    followerAnswerDepart(s, lauf, q);
  };
  auto stand = std::make_shared<abfahrtStand>();
  f.takt.abfahrtTakt = [&s, stand](follower::followerLauf& lauf,
                                   const follower::BlockBelegung& bloecke,
                                   const follower::MelderBelegung& melder) {
    abfahrtTaktLaufen(s, *stand, lauf, bloecke, melder);
  };
  vorschauAnschliessen(s);
}

}  // namespace talvor::server
