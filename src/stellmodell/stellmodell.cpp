/*
 * Models a device that works through switching commands with a limited number of places: a command
 * occupies its kosten for its dauer, and an address runs one command at a time. pvRechnen bounds
 * from above when each command starts and when it lies, while pvErwarteteStarts simulates the
 * expected course. pvModell keeps the command list bef, adds to it through eintragen and prunes it
 * through ausscheiden. rechnung caches the bounds by position in bef, so it has to be cleared
 * whenever bef changes. Nothing here takes a lock, so calls on one pvModell must not overlap.
 */
#include "stellmodell/stellmodell.h"

#include <algorithm>
#include <numeric>

namespace talvor::stellmodell {

namespace {

Time frueher(Time a, Time b) { return b.before(a) ? b : a; }
Time spaeter(Time a, Time b) { return b.after(a) ? b : a; }

struct typPlaetze {
  int64_t typ;
  int64_t plaetze;
};
// The command types the device's catalogue documents, with the places their drives take.
constexpr typPlaetze kTypen[] = {{1, 1}, {2, 1}, {3, 2},  {4, 2},  {5, 2},
                                 {6, 1}, {7, 1}, {27, 1}, {28, 1}, {29, 2}};

}  // namespace

// The catalogue table comes first. Other types count only from 100 up, with category 0 and a name,
// and take 1 place for up to 2 aspects, otherwise 2. A result of 0 means the command is not
// modelled.
int64_t pvPlaetze(const sirdal::driver::PravikNode& k) {
  for (const typPlaetze& t : kTypen)
    if (t.typ == k.Command) return t.plaetze;
  if (k.Command < 100 || k.Category != 0 || k.Name.empty()) return 0;
  return k.Aspects <= 2 ? 1 : 2;
}

// Codes up to 250 count in steps of 20 ms, higher ones in seconds: 250 gives 5000 ms and 251 gives
// 6000 ms.
int64_t pvVerzoegerungMs(int64_t code) { return code <= 250 ? code * 20 : (code - 245) * 1000; }

// DelayMs is divided back into the delay code first, so 5020 means code 251 and thus 6000 ms. A
// tenth and 40 ms are added on top: a DelayMs of 500 gives 550 + 40 = 590 ms.
Duration pvDauer(const sirdal::driver::PravikNode& k) {
  const int64_t ms = pvVerzoegerungMs(k.DelayMs / 20);
  const double ns = static_cast<double>(ms) * 1e6 * 1.1;
  return Duration(static_cast<int64_t>(ns)) + std::chrono::milliseconds(40);
}

// The result is never later than b.an, even when frueh is unset or lies after it.
Time pvFrueheste(const pvBefehl& b) {
  if (b.frueh.isZero() || b.frueh.after(b.an)) return b.an;
  return b.frueh;
}

// Simulates the device from event to event and returns the start per seq. With max 2 and three
// commands of cost 1 and 1 s arriving together for addresses 5, 3 and 9, addresses 3 and 5 start
// at once and 9 follows after 1 s.
std::map<int64_t, Time> pvErwarteteStarts(const std::vector<pvBefehl>& bef, int64_t max) {
  std::map<int64_t, Time> starts;
  if (bef.empty()) return starts;
  std::vector<size_t> ankunft(bef.size());
  std::iota(ankunft.begin(), ankunft.end(), 0);
  std::stable_sort(ankunft.begin(), ankunft.end(),
                   [&](size_t a, size_t b) { return bef[a].an.before(bef[b].an); });
  struct laeuft {
    Time ende;
    int64_t kosten;
    int64_t addr;
  };
  std::vector<laeuft> laufend;
  std::vector<size_t> warten;
  size_t naechste = 0;
  Time t = bef[ankunft[0]].an;
  while (naechste < ankunft.size() || !warten.empty()) {
    std::erase_if(laufend, [&](const laeuft& l) { return !l.ende.after(t); });
    int64_t summe = 0;
    for (const laeuft& l : laufend) summe += l.kosten;
    while (naechste < ankunft.size() && !bef[ankunft[naechste]].an.after(t))
      warten.push_back(ankunft[naechste++]);
    // Waiting commands are taken by lowest address; the stable sort keeps the order of arrival
    // within one address.
    std::stable_sort(warten.begin(), warten.end(),
                     [&](size_t a, size_t b) { return bef[a].addr < bef[b].addr; });
    std::vector<size_t> bleibt;
    for (size_t i : warten) {
      const pvBefehl& b = bef[i];
      const bool knotenLaeuft = std::any_of(laufend.begin(), laufend.end(),
                                            [&](const laeuft& l) { return l.addr == b.addr; });
      // One free place is enough to start, even for a command that costs more: with max 3 and 2
      // places taken, a cost of 2 still starts and brings the sum to 4. A max of 0 or less means
      // no limit.
      if ((max > 0 && summe >= max) || knotenLaeuft) {
        bleibt.push_back(i);
        continue;
      }
      starts[b.seq] = t;
      laufend.push_back({t.add(b.dauer), b.kosten, b.addr});
      summe += b.kosten;
    }
    warten = std::move(bleibt);
    std::optional<Time> weiter;
    for (const laeuft& l : laufend)
      if (!weiter || l.ende.before(*weiter)) weiter = l.ende;
    if (naechste < ankunft.size() && (!weiter || bef[ankunft[naechste]].an.before(*weiter)))
      weiter = bef[ankunft[naechste]].an;
    // Time has to move forward or the loop would never end, for instance with a duration of zero.
    // Commands still waiting then get no entry, so callers must expect missing ones.
    if (!weiter || !weiter->after(t)) break;
    t = *weiter;
  }
  return starts;
}

// Bounds the start of bef[j] using the results found so far; fertig[i] tells whether zeiten[i]
// holds one. Returns ab, the time by which earlier commands to the same address have run, and the
// bound itself.
std::pair<Time, Time> pvSpaetesterBeginn(const std::vector<pvBefehl>& bef,
                                         const std::vector<pvSpaet>& zeiten,
                                         const std::vector<bool>& fertig, size_t j, int64_t max,
                                         bool mehrAls40) {
  const pvBefehl& b = bef[j];
  Time ab = b.an;
  // pvRechnen goes through the list in order, so the entries before j already have their times.
  for (size_t i = 0; i < j; ++i)
    if (bef[i].addr == b.addr && zeiten[i].liegt.after(b.an))
      ab = spaeter(ab, zeiten[i].start.add(bef[i].dauer));

  // How long command i still holds its places after p.
  const auto rest = [&](size_t i, Time p) -> std::optional<Duration> {
    if (!fertig[i]) return bef[i].dauer;
    if (!zeiten[i].liegt.after(p)) return std::nullopt;
    // liegt also contains waiting time and kLiegtZugabe, so the remainder is capped at the
    // command's own duration.
    return std::min(bef[i].dauer, zeiten[i].liegt.sub(p));
  };
  const auto knotenRest = [&](Time p) {
    Duration r{};
    for (size_t i = 0; i < j; ++i)
      if (bef[i].addr == b.addr)
        if (std::optional<Duration> x = rest(i, p)) r = std::max(r, *x);
    return r;
  };
  // A command costing more than max can block no more than the whole device, so its share of the
  // work is capped.
  const auto begrenzt = [&](int64_t k) { return max > 0 ? std::min(k, max) : k; };
  // The competing load: P sums the places, W sums places times duration, and D is the longest
  // single duration.
  struct last {
    int64_t P = 0;
    Duration D{};
    Duration W{};
    void dazu(int64_t k, Duration d) {
      P += k;
      W += k * d;
      D = std::max(D, d);
    }
  };
  // Collects the load competing with b as seen from p. Commands arriving after p count in full if
  // they may have reached the device by t, earlier ones only with their remainder. b's own address
  // is left out here because ab and knotenRest cover it.
  const auto belastung = [&](Time p, Time t) {
    last l;
    struct knotenRuhe {
      int64_t kosten = 0;
      int64_t anzahl = 0;
      Duration neueste{};
      Duration frueherMax{};
    };
    std::map<int64_t, knotenRuhe> knoten;
    for (size_t i = 0; i < bef.size(); ++i) {
      if (i == j || bef[i].addr == b.addr) continue;
      if (bef[i].an.after(p)) {
        if (!pvFrueheste(bef[i]).after(t)) l.dazu(begrenzt(bef[i].kosten), bef[i].dauer);
        continue;
      }
      std::optional<Duration> r = rest(i, p);
      if (!r) continue;
      knotenRuhe& k = knoten[bef[i].addr];
      if (k.anzahl == 0) k.kosten = bef[i].kosten;
      // Per address only the newest remainder and the longest of the older ones count: remainders
      // of 3, 5 and 2 s in list order contribute 2 and 5 s.
      if (k.anzahl > 0) k.frueherMax = std::max(k.frueherMax, k.neueste);
      k.neueste = *r;
      ++k.anzahl;
    }
    for (const auto& [addr, k] : knoten) {
      const int64_t platz = begrenzt(k.kosten);
      l.dazu(platz, k.neueste);
      if (k.anzahl > 1) l.dazu(platz, k.frueherMax);
    }
    return l;
  };
  // P / max is a whole-number division. With max 2, one competitor of cost 1 and 3 s gives 1 / 2 =
  // 0, so b starts at once on the free place; three of them give min(4.5 s, 3 s) = 3 s.
  const auto spaetestens = [&](Time p, Time t) {
    const last l = belastung(p, t);
    if (p.before(ab)) return p.add(knotenRest(p) + l.W / max);
    return p.add(std::min(l.W / max, l.D * (l.P / max)));
  };
  const auto kandidat = [&](Time t) {
    // Without a limit b waits only for its own address. Returning here also keeps spaetestens from
    // dividing by zero.
    if (max <= 0) return frueher(b.an.add(knotenRest(b.an)), ab);
    // Each observation time yields a bound of its own, so the smallest one is kept. Arrivals and
    // landings before f are tried as further observation times.
    Time f = frueher(spaetestens(ab, t), spaetestens(b.an, t));
    if (!mehrAls40) {
      for (size_t i = 0; i < bef.size(); ++i) {
        if (i == j) continue;
        const pvBefehl& o = bef[i];
        if (o.an.after(b.an) && o.an.before(f) && !pvFrueheste(o).after(t))
          f = frueher(f, spaetestens(o.an, t));
        if (fertig[i] && zeiten[i].liegt.after(b.an) && zeiten[i].liegt.before(f))
          f = frueher(f, spaetestens(zeiten[i].liegt, t));
      }
      return f;
    }
    // For long lists only the last relevant arrival is tried, since each further observation time
    // walks the whole list again.
    std::optional<Time> letzte;
    for (size_t i = 0; i < bef.size(); ++i) {
      const pvBefehl& o = bef[i];
      if (i == j || !o.an.after(b.an) || !o.an.before(f) || pvFrueheste(o).after(t)) continue;
      if (!letzte || o.an.after(*letzte)) letzte = o.an;
    }
    if (letzte) f = frueher(f, spaetestens(*letzte, t));
    return f;
  };

  // Commands that may have reached the device by the assumed start compete with b: raise the
  // start until it is stable. Each raise admits at least one more command, so this ends.
  Time start = kandidat(b.an);
  for (;;) {
    const Time w = kandidat(start.add(kLiegtZugabe));
    if (!w.after(start)) break;
    start = w;
  }
  return {ab, start};
}

// The result runs parallel to bef. In the first pass, commands without a result count with their
// full duration; later passes can use the times found for them and tighten the bounds. Long lists
// get a single pass, others up to 4, ending early once a pass improves nothing.
std::vector<pvSpaet> pvRechnen(const std::vector<pvBefehl>& bef, int64_t max, int* durchlaeufe) {
  const size_t n = bef.size();
  std::vector<pvSpaet> zeiten(n);
  std::vector<bool> fertig(n, false);
  const bool viele = n > kVieleBefehle;
  const int gaenge = viele ? 1 : 4;
  int gemacht = 0;
  for (int g = 0; g < gaenge; ++g) {
    ++gemacht;
    bool gespeichert = false;
    for (size_t j = 0; j < n; ++j) {
      auto [ab, start] = pvSpaetesterBeginn(bef, zeiten, fertig, j, max, viele);
      const Time liegt = start.add(bef[j].dauer + kLiegtZugabe);
      // Only an earlier liegt replaces a stored one, so the bounds never grow from pass to pass.
      if (!fertig[j] || liegt.before(zeiten[j].liegt)) {
        zeiten[j] = {ab, start, liegt};
        fertig[j] = true;
        gespeichert = true;
      }
    }
    if (!gespeichert) break;
  }
  if (durchlaeufe) *durchlaeufe = gemacht;
  return zeiten;
}

// Tells whether the bound of a depends on l, so that l must stay in the list. It does not if l lay
// before a arrived; on the same address only earlier entries matter, on others those that may have
// arrived by a's latest start.
bool pvBraucht(const std::vector<pvBefehl>& bef, const std::vector<pvSpaet>& zeiten, size_t a,
               size_t l) {
  if (a == l) return false;
  if (!zeiten[l].liegt.after(bef[a].an)) return false;
  if (bef[l].addr == bef[a].addr) return l < a;
  const Time w = spaeter(zeiten[a].ab, zeiten[a].start.add(kLiegtZugabe));
  return !pvFrueheste(bef[l]).after(w);
}

// --- pvModell ---

std::pair<int64_t, Duration> pvModell::kostenFuer(int64_t addr) const {
  if (rueckfall) return {kRueckfallPlaetze, kRueckfallDauer};
  auto it = knoten.find(addr);
  const sirdal::driver::PravikNode k =
      it != knoten.end() ? it->second : sirdal::driver::PravikNode{};
  const int64_t p = pvPlaetze(k);
  return {p, p > 0 ? pvDauer(k) : Duration{}};
}

// Records the new target and returns the number of the command to wait for, or 0 if there is none.
// The target is stored even when the address costs nothing and no command is added.
int64_t pvModell::eintragen(int64_t addr, int64_t aspekt, Time frueh, Time an) {
  auto alt = ziel.find(addr);
  const bool hatte = alt != ziel.end();
  const int64_t vorher = hatte ? alt->second : 0;
  ziel[addr] = aspekt;
  auto [kosten, dauer] = kostenFuer(addr);
  if (kosten == 0) return 0;
  const pvBefehl* offen = nullptr;
  for (auto it = bef.rbegin(); it != bef.rend(); ++it)
    if (it->addr == addr && !it->fertig) {
      offen = &*it;
      break;
    }
  // Repeating a target creates no second command: if number 7 is still open with this aspect, 7 is
  // returned again.
  if (hatte && vorher == aspekt) {
    if (!offen) return 0;
    if (offen->aspekt == aspekt) return offen->seq;
  }
  ++seq;
  // Keeps frueh from being unset or later than the arrival.
  if (frueh.isZero() || frueh.after(an)) frueh = an;
  bef.push_back(pvBefehl{.seq = seq,
                         .addr = addr,
                         .aspekt = aspekt,
                         .kosten = kosten,
                         .dauer = dauer,
                         .an = an,
                         .frueh = frueh,
                         .fertig = false});
  rechnung.clear();
  return seq;
}

std::vector<int64_t> pvModell::wacheRunde(Time now, const std::vector<pvZiel>& aenderungen) {
  Time t0 = gelesen;
  // A change seen now happened at some point since the previous read, so that read is its earliest
  // time. Without a usable previous read, 500 ms before now is assumed.
  if (gelesen.isZero() || gelesen.after(now)) t0 = now.add(-std::chrono::milliseconds(500));
  std::vector<int64_t> seqs;
  seqs.reserve(aenderungen.size());
  for (const pvZiel& z : aenderungen) seqs.push_back(eintragen(z.addr, z.aspekt, t0, now));
  // Set only after t0 was taken from the old value, and before ausscheiden, whose horizon depends
  // on it.
  gelesen = now;
  if (!aenderungen.empty()) ausscheiden(now);
  return seqs;
}

int64_t pvModell::quittiert(int64_t addr, int64_t aspekt, Time ab, Time now,
                            const std::shared_ptr<pvUnterwegs>& u,
                            const std::optional<pvFrueherer>& frueher) {
  ausscheiden(now);
  // The earlier command goes in first because list order decides which of two commands to one
  // address precedes the other.
  if (frueher) eintragen(addr, frueher->aspekt, eigenFrueh(frueher->ab, now), now);
  const int64_t n = eintragen(addr, aspekt, eigenFrueh(ab, now), now);
  if (u) std::erase(unterwegs, u);
  return n;
}

bool pvModell::frisch(Time now) const { return !gelesen.isZero() && now.sub(gelesen) <= kFrisch; }

Time pvModell::eigenFrueh(Time t, Time now) const {
  if (frisch(now) && gelesen.before(t)) return gelesen;
  return t;
}

// The time up to which no unknown command is expected: now, or earlier if a fresh read or a send
// in flight lies further back. As a side effect it forgets failed sends once a later read exists
// or kFrisch has passed.
Time pvModell::horizont(Time now) {
  Time h = now;
  if (frisch(now) && gelesen.before(now)) h = gelesen;
  std::erase_if(unterwegs, [&](const std::shared_ptr<pvUnterwegs>& u) {
    return !u->gescheitert.isZero() &&
           (gelesen.after(u->gescheitert) || now.sub(u->gescheitert) > kFrisch);
  });
  for (const std::shared_ptr<pvUnterwegs>& u : unterwegs) h = frueher(h, u->ab);
  return h;
}

// Having landed by the calculation is not enough: the latest start must also lie before the
// horizon, or a command that becomes known later could still have delayed this one.
bool pvModell::sicherFertig(Time now, const pvSpaet& z) {
  if (z.liegt.after(now)) return false;
  return z.start.add(kLiegtZugabe).before(horizont(now));
}

const std::vector<pvSpaet>& pvModell::gerechnet() {
  // Recalculates only after a clear or a change of length. Setting fertig in bef needs no clear,
  // since pvRechnen does not read that flag.
  if (rechnung.empty() || rechnung.size() != bef.size()) rechnung = pvRechnen(bef, max);
  return rechnung;
}

const std::vector<pvSpaet>& pvModell::ausscheiden(Time now) {
  const std::vector<pvSpaet> zeiten = gerechnet();
  const size_t n = bef.size();
  std::vector<bool> bleibt(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (!bef[i].fertig && sicherFertig(now, zeiten[i])) bef[i].fertig = true;
    bleibt[i] = !bef[i].fertig;
  }
  // A finished command stays while a kept one depends on it, and so does whatever that one depends
  // on in turn. The loop repeats until a round adds nothing, because dependencies can form chains.
  for (bool dazu = true; dazu;) {
    dazu = false;
    for (size_t a = 0; a < n; ++a) {
      if (!bleibt[a]) continue;
      for (size_t l = 0; l < n; ++l)
        if (!bleibt[l] && pvBraucht(bef, zeiten, a, l)) {
          bleibt[l] = true;
          dazu = true;
        }
    }
  }
  if (static_cast<size_t>(std::count(bleibt.begin(), bleibt.end(), true)) < n) {
    std::vector<pvBefehl> rest;
    for (size_t i = 0; i < n; ++i)
      if (bleibt[i]) rest.push_back(bef[i]);
    bef = std::move(rest);
    rechnung.clear();
  }
  return gerechnet();
}

// An unset Time means there is nothing to wait for: the number is 0, finished or already dropped.
Time pvModell::liegtAb(int64_t nummer, Time now) {
  if (nummer <= 0) return {};
  // Has to come before the loop, since it may shorten bef; the returned times match the new
  // positions.
  const std::vector<pvSpaet>& zeiten = ausscheiden(now);
  for (size_t i = 0; i < bef.size(); ++i) {
    if (bef[i].seq != nummer || bef[i].fertig) continue;
    // It should lie by now, but a send in flight or a missing read could still change that.
    if (!zeiten[i].liegt.after(now)) return now.add(std::chrono::milliseconds(50));
    return zeiten[i].liegt;
  }
  return {};
}

Time pvModell::beginntAb(int64_t nummer, Time liegt) const {
  if (liegt.isZero()) return {};
  const pvBefehl* b = nullptr;
  for (const pvBefehl& x : bef)
    if (x.seq == nummer) b = &x;
  if (!b) return {};
  // Works back from the landing time to the latest start, then prefers the simulated start if that
  // is not later. The result never precedes the command's arrival.
  Time t = liegt.add(-(b->dauer + kLiegtZugabe));
  const std::map<int64_t, Time> starts = pvErwarteteStarts(bef, max);
  if (auto it = starts.find(nummer); it != starts.end() && !it->second.after(t)) t = it->second;
  return spaeter(t, b->an);
}

}  // namespace talvor::stellmodell
