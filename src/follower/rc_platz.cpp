/*
 * Tracks in which block each RailCom number is read and derives from that whether a train's place
 * may be moved, which way it faces and which blocks report inverted. Each feedback state of an
 * interface updates the footprints; the stability test then reads their count and start time. For
 * a move, the time the planned block has been free is noted in the footprint, the gathered facts
 * become a reason or an empty string, and a reason becomes notices whose memory lies in the
 * footprints again. The calibration functions work on two maps kept by the caller, the learned
 * inversions and the votes, which have to be changed together.
 */
#include "follower/rc_platz.h"

#include <algorithm>
#include <cassert>
#include <charconv>

#include "base/format.h"
#include "follower/railcom.h"

namespace talvor::follower {

namespace {

const FollowerBlock* blockVon(const FahrKarte& topo, const std::string& id) {
  auto it = topo.find(id);
  return it == topo.end() ? nullptr : &it->second;
}

// A zero time means the span has not begun, which counts as too short.
bool kuerzerAls(base::Time seit, base::Time now) {
  return seit.isZero() || now.sub(seit) < kRcStabil;
}

}  // namespace

void rcFussAktualisieren(const FahrKarte& topo, const std::string& itf,
                         const std::vector<rcFussKanal>& kanaele, RcFuesse& foot, base::Time now) {
  std::vector<rcFussSicht> sichten;
  sichten.reserve(kanaele.size());
  for (const rcFussKanal& c : kanaele)
    sichten.push_back(rcFussSicht{c.Module, c.Channel, c.RailCom, c.RailComDirs});
  // The working space lives for this call only and no index is passed, so the whole map is walked
  // if any channel has a reading.
  rcFussRaum raum;
  rcFussAktualisierenAus(topo, itf, sichten, foot, now, raum);
}

namespace {

// "module.channel" appended to `out`, as std::to_string writes the numbers.
void kanalAdresse(std::string& out, int64_t modul, int64_t kanal) {
  // Two 64-bit numbers take at most 20 characters each with their sign, and the dot makes 41, so
  // the conversions cannot run out of room.
  char puffer[48];
  char* e = std::to_chars(puffer, puffer + sizeof puffer, modul).ptr;
  *e++ = '.';
  e = std::to_chars(e, puffer + sizeof puffer, kanal).ptr;
  out.append(puffer, e);
}

}  // namespace

rcMelderBloecke rcMelderBloeckeAus(const FahrKarte& topo) {
  rcMelderBloecke out;
  // The pointers lead to the map's own keys, so the index may not outlive `topo` or the removal of
  // a block. A block listing the same sensor twice appears twice.
  for (const auto& [id, b] : topo)
    for (const FollowerMelder& m : b.Melders) out[m.Itf + "|" + m.Addr].push_back(&id);
  return out;
}

void rcFussAktualisierenAus(const FahrKarte& topo, const std::string& itf,
                            std::span<const rcFussSicht> kanaele, RcFuesse& foot, base::Time now,
                            rcFussRaum& raum, const rcMelderBloecke* index) {
  // Without a map the footprints stay as they are: nothing is counted and nothing is reset.
  if (topo.empty()) return;
  // A sensor's key is its interface, '|' and its address. A channel's address holds no '|', so
  // while the interface holds none either, a sensor names the channel exactly when its interface
  // is this one and its address the channel's: the key need not be built for each sensor.
  const bool nurAdresse = itf.find('|') == std::string::npos;
  const auto schluessel = [&](std::string& out, const rcFussSicht& c) {
    out.clear();
    if (!nurAdresse) out.append(itf).append("|");
    kanalAdresse(out, c.Module, c.Channel);
  };
  // The blocks of the sensors read, the map walked once: only a channel with a reading asks.
  size_t benutzt = 0;
  for (const rcFussSicht& c : kanaele) {
    if (c.Channel <= 0 || c.RailCom.empty()) continue;
    // The list only grows, and `benutzt` marks the part in use. Entries behind it are leftovers of
    // earlier calls, kept so that their strings and lists can be filled again without new memory.
    if (benutzt == raum.kanaele.size()) raum.kanaele.emplace_back();
    rcFussRaum::kanal& k = raum.kanaele[benutzt++];
    schluessel(k.addr, c);
    k.bloecke.clear();
  }
  const auto anfang = raum.kanaele.begin();
  std::sort(anfang, anfang + static_cast<std::ptrdiff_t>(benutzt),
            [](const auto& a, const auto& b) { return a.addr < b.addr; });
  // Two views of the same channel become one entry. Nothing is lost, since the block lists are
  // still empty here. From now on the entries must not move, because the readings below keep
  // pointers to them.
  const auto ende = std::unique(anfang, anfang + static_cast<std::ptrdiff_t>(benutzt),
                                [](const auto& a, const auto& b) { return a.addr == b.addr; });
  const auto finden = [&](const std::string& addr) -> rcFussRaum::kanal* {
    auto it = std::lower_bound(anfang, ende, addr,
                               [](const auto& k, const std::string& x) { return k.addr < x; });
    return it != ende && it->addr == addr ? &*it : nullptr;
  };
  // The walk over the map: a channel's address holds no '|', so "itf|addr" names the same sensor
  // exactly when the walk's test does, and the index gives the walk's blocks in its order.
  const auto laufen = [&] {
    for (const auto& [id, b] : topo)
      for (const FollowerMelder& m : b.Melders) {
        rcFussRaum::kanal* k = nullptr;
        if (nurAdresse) {
          if (m.Itf == itf) k = finden(m.Addr);
        } else {
          raum.key.assign(m.Itf).append("|").append(m.Addr);
          k = finden(raum.key);
        }
        if (k != nullptr) k->bloecke.push_back(&id);
      }
  };
  if (anfang != ende && index == nullptr) {
    laufen();
  } else if (anfang != ende) {
    for (auto k = anfang; k != ende; ++k) {
      // The index is keyed by interface and address in both cases; when the interface itself holds
      // a "|", `addr` already carries it.
      raum.key.clear();
      if (nurAdresse) raum.key.assign(itf).append("|");
      raum.key.append(k->addr);
      if (auto it = index->find(raum.key); it != index->end()) k->bloecke = it->second;
    }
#ifndef NDEBUG
    // Builds with assertions walk the map as well and compare the lists, order included. The
    // comparison is by pointer, so the index must come from this very `topo`, not from an equal
    // copy.
    std::vector<std::vector<const std::string*>> vonIndex;
    for (auto k = anfang; k != ende; ++k) {
      vonIndex.push_back(k->bloecke);
      k->bloecke.clear();
    }
    laufen();
    for (auto k = anfang; k != ende; ++k)
      assert(k->bloecke == vonIndex[static_cast<size_t>(k - anfang)]);
#endif
  }
  // Every number read, in the channels' order; sorted by number below keeping that order, so
  // the last direction read of a number is the one that counts.
  raum.lesungen.clear();
  for (const rcFussSicht& c : kanaele) {
    if (c.Channel <= 0) continue;
    const rcFussRaum::kanal* k = nullptr;
    bool gesucht = false;
    for (size_t i = 0; i < c.RailCom.size(); ++i) {
      const int64_t n = c.RailCom[i];
      if (n <= 0) continue;
      // The key is built at most once per channel, and only when a valid number turns up.
      if (!gesucht) {
        gesucht = true;
        schluessel(raum.key, c);
        k = finden(raum.key);
      }
      const bool mitDir = i < c.RailComDirs.size();
      // The running number `folge` settles ties in the sort below, which by itself would not keep
      // equal numbers in order. A reading without a direction is marked, so that it cannot wipe
      // out one given earlier.
      raum.lesungen.push_back({n, raum.lesungen.size(), k, mitDir ? c.RailComDirs[i] : -1, mitDir});
    }
  }
  std::sort(raum.lesungen.begin(), raum.lesungen.end(), [](const auto& a, const auto& b) {
    return a.n != b.n ? a.n < b.n : a.folge < b.folge;
  });
  // Readings and footprints both ascend by number: one pass over the footprints brings the read
  // ones up to date and resets the others of this interface, without a search for each number.
  const auto zuruecksetzen = [&](rcFootprint& f) {
    // Footprints last set through another interface are left alone, since this state says nothing
    // about them. One without an interface is reset by any.
    if (!f.itf.empty() && f.itf != itf) return;
    f.block.clear();
    f.dir = -1;
    // With the block empty, the next clear reading starts over at count 1 with a new `since`. The
    // times and notices of moving the train are kept.
    f.count = 0;
    f.misLogged = false;
  };
  auto fi = foot.begin();
  for (size_t i = 0; i < raum.lesungen.size();) {
    const int64_t n = raum.lesungen[i].n;
    int64_t d = -1;
    raum.menge.clear();
    for (; i < raum.lesungen.size() && raum.lesungen[i].n == n; ++i) {
      const rcFussRaum::lesung& l = raum.lesungen[i];
      // Readings of one number with directions 0, 1 and none give 1: the last one that carried a
      // direction wins.
      if (l.mitDir) d = l.dir;
      if (l.k != nullptr)
        raum.menge.insert(raum.menge.end(), l.k->bloecke.begin(), l.k->bloecke.end());
    }
    // The map's ids are unique, so blocks are one exactly when their ids are one string.
    const bool einer = !raum.menge.empty() &&
                       std::all_of(raum.menge.begin(), raum.menge.end(),
                                   [&](const std::string* x) { return x == raum.menge.front(); });
    // Two sensors of the same block still make one block; sensors of two blocks, or a block with
    // an empty name, make none.
    const std::string* b = einer && !raum.menge.front()->empty() ? raum.menge.front() : nullptr;
    for (; fi != foot.end() && fi->first < n; ++fi) zuruecksetzen(fi->second);
    // The hint is the first footprint not below `n`, so a new one goes right before it and the
    // order holds. `fi` then steps past it, so that neither loop resets a number just read.
    if (fi == foot.end() || fi->first != n) fi = foot.try_emplace(fi, n);
    rcFootprint& f = (fi++)->second;
    // A change of direction alone also restarts the count: three readings of block B with
    // direction 0 and then one with 1 leave count 1 and `since` at now.
    if (b != nullptr && *b == f.block && d == f.dir) {
      ++f.count;
    } else if (b != nullptr) {
      f.block = *b;
      f.dir = d;
      f.count = 1;
      f.since = now;
      f.itf = itf;
    } else {
      // Read, but in no single block: the footprint is emptied whichever interface set it.
      f.block.clear();
      f.dir = -1;
      f.count = 0;
    }
  }
  // Numbers above the last one read were not seen in this state either.
  for (; fi != foot.end(); ++fi) zuruecksetzen(fi->second);
}

bool rcFussStabil(const rcFootprint* f, base::Time now) {
  // Both conditions are needed: two states may follow each other within moments, and a single
  // reading may simply have grown old.
  return f != nullptr && f->count >= 2 && !f->block.empty() && now.sub(f->since) >= kRcStabil;
}

std::string rcRichtungFuerModus(const std::string& modus, bool simEinfach) {
  // Only "invert" is dropped for the simple simulation; other modes, such as "off", pass through.
  if (simEinfach && modus == "invert") return "";
  return modus;
}

std::string rcFlagWort(const FahrKarte& topo, const std::string& block) {
  const FollowerBlock* b = blockVon(topo, block);
  return b == nullptr || b->RcDir.empty() ? "normal" : b->RcDir;
}

int64_t rcWirksamesEnde(int64_t r, const std::string& lokModus, const std::string& blockRcDir,
                        bool gelerntInvertiert) {
  if ((r != 0 && r != 1) || lokModus == "off" || blockRcDir == "off") return -1;
  int64_t e = r;
  // Each inversion flips the end, so two cancel out: reading 0 with an inverted engine in an
  // inverted block goes to 1 and back to 0.
  for (bool drehen : {lokModus == "invert", blockRcDir == "invert", gelerntInvertiert})
    if (drehen) e = 1 - e;
  return e;
}

bool rcUmsetzenAusPlan(const json::Value& model) {
  const json::Value* s = model.find("settings");
  const json::Value* rc = s ? s->find("railcom") : nullptr;
  const json::Value* u = rc ? rc->find("umsetzen") : nullptr;
  // A missing section or a value that is not a boolean counts as switched off.
  return u != nullptr && u->isBool() && u->asBool();
}

bool heimMelderBekannt(const FahrKarte& topo, const std::string& h,
                       const MelderBelegung& melderOcc) {
  const FollowerBlock* b = blockVon(topo, h);
  if (b == nullptr) return false;
  for (const FollowerMelder& m : b->Melders) {
    if (!m.Itf.empty()) {
      // For a sensor with an interface it is enough that the interface has reported at all; the
      // address is not looked up. Without an interface, the address itself must be known
      // somewhere.
      if (melderOcc.contains(m.Itf)) return true;
      continue;
    }
    for (const auto& [itf, occ] : melderOcc)
      if (occ.contains(m.Addr)) return true;
  }
  return false;
}

void rcUmsetzenHeimVormerken(RcFuesse& foot, const std::map<int64_t, std::string>& zugVon,
                             const std::map<std::string, std::string>& platzBlock,
                             const FahrKarte& topo, const MelderBelegung& melderOcc,
                             const BlockBelegung& blockOcc, base::Time now) {
  // Both ascend by number: the footprints are walked along, not searched.
  static const std::string keiner;
  auto f = foot.begin();
  for (const auto& [n, zug] : zugVon) {
    while (f != foot.end() && f->first < n) ++f;
    // No footprint from here on has a number as high as `n`, so the remaining numbers have none.
    if (f == foot.end()) return;
    if (f->first != n) continue;
    auto p = platzBlock.find(zug);
    const std::string& h = p == platzBlock.end() ? keiner : p->second;
    // A new planned block restarts the clock, or the free time of the old block would count for
    // the new one.
    if (f->second.heimFreiBlock != h) {
      f->second.heimFreiSeit = base::Time{};
      f->second.heimFreiBlock = h;
    }
    // A block missing from `blockOcc` is not held to be occupied, which is why a known sensor is
    // demanded as well: silence alone must not pass for a free block.
    auto o = blockOcc.find(h);
    const bool frei =
        !h.empty() && !(o != blockOcc.end() && o->second) && heimMelderBekannt(topo, h, melderOcc);
    if (!frei) {
      f->second.heimFreiSeit = base::Time{};
    } else if (f->second.heimFreiSeit.isZero()) {
      // Set only while zero, so the time stays that of the first free moment and the span can grow
      // from call to call.
      f->second.heimFreiSeit = now;
    }
  }
}

std::set<std::string> rcZugkoerperBloecke(const FahrKarte& topo, const ZugStaende& trainSt,
                                          const ZugLaengen& laengen, const WeichenLagen& lagen) {
  BlockBelegung belegt;
  // The call fills the turnouts under the trains too; they are not used here.
  std::map<std::string, bool> weichen;
  zugkoerperHalten(topo, trainSt, laengen, lagen, belegt, weichen, nullptr, nullptr);
  std::set<std::string> out;
  for (const auto& [id, an] : belegt)
    if (an) out.insert(id);
  return out;
}

bool zielHinterDemZug(const FahrKarte& topo, const std::string& h, int64_t forwardEnd,
                      const std::string& b) {
  const FollowerBlock* blk = blockVon(topo, h);
  if (blk == nullptr) return false;
  for (size_t e = 0; e < blk->Ends.size(); ++e) {
    // With a known direction only the rear end is looked at: for forwardEnd 1 that is end 0. With
    // any other value every end counts. Only direct neighbours are found.
    if ((forwardEnd == 0 || forwardEnd == 1) && static_cast<int64_t>(e) != 1 - forwardEnd) continue;
    for (const FollowerHop& hop : blk->Ends[e])
      if (hop.Block == b) return true;
  }
  return false;
}

std::string rcAndereLokAbseits(const RcFuesse& foot, const std::vector<int64_t>& nummern, int64_t n,
                               const std::string& b, const std::set<int64_t>& aus,
                               const std::map<int64_t, std::string>& lokNamen,
                               const std::function<std::string(const std::string&)>& label) {
  for (int64_t m : nummern) {
    if (m == n || aus.contains(m)) continue;
    auto nm = lokNamen.find(m);
    const std::string name = nm != lokNamen.end() ? nm->second : base::sprintf("Adresse %d", m);
    auto f = foot.find(m);
    // The first engine in the order of `nummern` that does not read in `b` decides. Both texts
    // must go on beginning with "Lok ", because rcUmsetzenAblehnen recognises this kind of reason
    // by that.
    if (f == foot.end() || f->second.block.empty())
      return base::sprintf(
          "Lok „%s“ des Zuges liest gerade nirgends eindeutig — sendet ihr Decoder kein "
          "RailCom, gehört bei der Lok „kein RailCom aktiv“ eingetragen",
          name);
    if (f->second.block != b)
      return base::sprintf("Lok „%s“ des Zuges liest noch in %s", name, label(f->second.block));
  }
  return "";
}

std::string rcUmsetzenGrund(base::Time now, const rcUmsetzFakten& f) {
  // The first reason that applies is returned, so the order decides what the user reads. The
  // switch comes last: its reason therefore says that nothing else stands in the way, and
  // rcUmsetzenAblehnen builds its notice on that.
  if (f.heimBelegt) return "der Melder unter dem Zug meldet noch belegt oder ist nicht auswertbar";
  if (kuerzerAls(f.heimFreiSeit, now))
    return base::sprintf("der Melder unter dem Zug ist noch keine %s frei",
                         base::formatDuration(kRcStabil));
  if (f.zielUnterKoerper) return "das Ziel liegt unter einem Zugkörper";
  if (f.zielHinten)
    return "das Ziel liegt direkt hinter dem Zug — dort kann sein eigenes Heck stehen";
  if (!f.andereLok.empty()) return f.andereLok;
  // A zero time means the train has not been moved yet, so no waiting applies.
  if (!f.umgesetztAt.isZero() && now.sub(f.umgesetztAt) < kRcStabil)
    return "Nachlauf nach dem letzten Umsetzen";
  if (f.schalter) return "";
  return std::string(kRcSchalterAus);
}

rcAblehnung rcUmsetzenAblehnen(rcFootprint* f, const std::string& name, const std::string& h,
                               const std::string& b, const std::string& grund,
                               const std::vector<rcFootprint*>& fuesse,
                               const std::function<std::string(const std::string&)>& label) {
  rcAblehnung out;
  const std::string key = h + "→" + b + " " + grund;
  // The log line comes only when the reason or the pair of blocks differs from the last one. A
  // reason that returns after another is logged again. Without a footprint there is no line,
  // though a notice may still follow.
  if (f != nullptr && f->umsetzLetzterGrund != key) {
    f->umsetzLetzterGrund = key;
    out.zeile = base::sprintf("RC-UMSETZEN abgelehnt: %s (%s → %s): %s", name, h, b, grund);
  }
  std::string hinweis;
  int64_t sev = 0;
  if (grund == kRcSchalterAus) {
    sev = 2;
    hinweis = key;
  } else if (grund.starts_with("Lok ")) {
    sev = 1;
    // Keyed by the planned block alone, so a change of the engine named in the text does not bring
    // up a second notice.
    hinweis = h + " Loks uneins";
  } else {
    return out;
  }
  // One footprint that knows the notice silences it for the whole list, and afterwards all of them
  // know it: a train with several numbers gets it once. Unlike `f`, the pointers here must not be
  // null.
  for (const rcFootprint* x : fuesse)
    if (x->umsetzHinweise.contains(hinweis)) return out;
  for (rcFootprint* x : fuesse) x->umsetzHinweise.insert(hinweis);
  out.sev = sev;
  out.buch = base::sprintf(
      "RailCom liest den Zug seit über %s in %s, laut Plan steht er in %s, dessen Melder ist "
      "frei — %s%s. Der Zug bleibt, wo er ist.",
      base::formatDuration(kRcStabil), label(b), label(h), grund,
      sev == 2 ? " (System → Gleisbild → RailCom)" : "");
  return out;
}

std::optional<int64_t> richtungAusKante(const FahrKarte& topo, const std::string& h,
                                        const std::string& b) {
  const FollowerBlock* blk = blockVon(topo, h);
  if (blk == nullptr || h == b) return std::nullopt;
  int anzahl = 0;
  int64_t ende = -1;
  for (const auto& hops : blk->Ends)
    for (const FollowerHop& hop : hops)
      if (hop.Block == b) {
        ++anzahl;
        // A train entering at end 0 faces end 1, and the other way round.
        ende = 1 - hop.ToEnd;
      }
  // Two tracks between the blocks would leave the direction open, so only a single connection
  // answers. An end other than 0 or 1 gives nothing either.
  if (anzahl != 1 || (ende != 0 && ende != 1)) return std::nullopt;
  return ende;
}

rcPolaritaet rcPolaritaetPruefen(followerTrainState* s, int64_t r, int64_t e, int64_t placedEnd) {
  rcPolaritaet out;
  if (s != nullptr) {
    if (!s->RcBasisOk) {
      // Chosen so that the expectation below equals this very reading: r 1 with RcPol 0 gives
      // basis 1 and p 1. If RcPol later turns to 1, p becomes 0 and a reading of 0 is the matching
      // one.
      s->RcBasis = r ^ s->RcPol;
      s->RcBasisOk = true;
      out.gelernt = true;
    }
    out.p = s->RcPol ^ s->RcBasis;
  }
  // Until a loop was seen, the corrected end is compared with the placed one. After that the raw
  // reading is compared with the tracked polarity, and the reading that set the basis agrees by
  // definition.
  if (s == nullptr || !s->RcLoopSeen) {
    out.stimmt = e == placedEnd;
  } else {
    out.stimmt = out.p < 0 || out.gelernt || out.p == r;
  }
  return out;
}

rcEichErgebnis rcEichAbstimmen(RcEichOverlay& overlay, RcEichStimmen& stimmen,
                               const std::string& block, bool abweichend, bool lernen) {
  rcEichVotes& v = stimmen[block];
  if (!abweichend) {
    ++v.ok;
    // Agreement clears the count, so only deviations in a row add up.
    v.invert = 0;
    return {};
  }
  const int64_t alt = v.invert;
  v.invert = alt + 1;
  // A block that has agreed before is not flipped; the doubt falls on the engine. Testing for alt
  // 1 reports this at the second deviation in a row and not again at the third.
  if (v.ok > 0) return {alt == 1 ? rcEichFolge::lokVerdacht : rcEichFolge::nichts, false};
  if (v.invert < 2) return {};
  // The count goes on while learning is off, so once it is switched on the next deviation flips
  // the block at once.
  if (!lernen) return {alt == 1 ? rcEichFolge::lernenAus : rcEichFolge::nichts, false};
  bool& wert = overlay[block];
  // A block without an entry starts at false, so its second deviation in a row sets true. The vote
  // for ok set below keeps further deviations from flipping it back.
  wert = !wert;
  v.invert = 0;
  v.ok = 1;
  return {rcEichFolge::gelernt, wert};
}

bool rcEichEichmodeSetzen(RcEichOverlay& overlay, RcEichStimmen& stimmen, const std::string& block,
                          bool abweichend) {
  // The entry is created even without a deviation, then as false. A single measurement decides
  // here, without the two deviations that voting asks for.
  bool& wert = overlay[block];
  if (abweichend) wert = !wert;
  stimmen[block] = rcEichVotes{0, 1};
  return wert;
}

std::vector<std::string> rcEichAufraeumen(RcEichOverlay& overlay, RcEichStimmen& stimmen,
                                          const std::set<std::string>& bloecke) {
  std::vector<std::string> weg;
  std::erase_if(overlay, [&](const auto& e) {
    if (bloecke.contains(e.first)) return false;
    weg.push_back(e.first);
    return true;
  });
  // Votes go as well, so that a block later returning under the same name starts afresh; only the
  // names lost from the overlay are reported.
  std::erase_if(stimmen, [&](const auto& e) { return !bloecke.contains(e.first); });
  return weg;  // map order is sorted
}

std::vector<std::string> rcEichEingebacken(RcEichOverlay& overlay, RcEichStimmen& stimmen,
                                           const std::vector<std::string>& bloecke) {
  std::set<std::string> weg;
  for (const std::string& b : bloecke) {
    // Only an entry that is true is removed and reported. The votes go for every block named, so
    // counting starts anew there. The set sorts the names and keeps a repeated one from appearing
    // twice.
    if (auto it = overlay.find(b); it != overlay.end() && it->second) {
      overlay.erase(it);
      weg.insert(b);
    }
    stimmen.erase(b);
  }
  return {weg.begin(), weg.end()};
}

RcEichOverlay rcEichNurWahr(const RcEichOverlay& overlay) {
  RcEichOverlay out;
  // An entry flipped back to false stays in the overlay; here it is left out like a block never
  // learned.
  for (const auto& [b, an] : overlay)
    if (an) out[b] = true;
  return out;
}

json::Value rcEichSektion(const RcEichOverlay& overlay) {
  json::Value::Object learned;
  for (const auto& [b, an] : overlay)
    if (an) learned[b] = json::Value(true);
  // Only true entries are written, so writing and reading back gives what rcEichNurWahr gives.
  return json::Value(json::Value::Object{{"learned", json::Value(std::move(learned))}});
}

RcEichOverlay rcEichAusSektion(const json::Value& v) {
  RcEichOverlay out;
  const json::Value* l = v.find("learned");
  if (l == nullptr || !l->isObject()) return out;
  // A stored false is taken over as an entry, while values of another type are passed over without
  // spoiling the rest.
  for (const auto& [b, an] : l->asObject())
    if (an.isBool()) out[b] = an.asBool();
  return out;
}

}  // namespace talvor::follower
