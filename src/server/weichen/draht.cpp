// Wire places, conflicts between turnouts sharing an output, and the partner map.
#include "server/weichen/draht.h"

#include <cmath>
#include <set>

#include "base/format.h"
#include "base/text_trim.h"

namespace talvor::server {

namespace gg = gleisgeometrie;

namespace {

// Only ASCII letters change; the bytes of umlauts pass through as they are.
std::string grossbuchstaben(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return o;
}

}  // namespace

// Interface "z1", address 12 and protocol "dcc" give "z1|12|dcc". weichenDraht builds its table
// keys in the same form, so a table command and a plain turnout on one address meet under one key.
std::string turnoutKey(const gg::ViaEintrag& v) {
  return v.Itf + "|" + std::to_string(v.Addr) + "|" + v.Proto;
}

// An empty result means that the position drives no wire; callers then find neither a conflict nor
// a partner for it.
std::vector<drahtStelle> weichenDraht(const WeichenTopo* tabellen, const WeichenPvTopo* pv,
                                      const gg::ViaEintrag& v) {
  if (v.Hand || v.Spring || v.Itf.empty() || v.Addr < 0) return {};
  const std::string id(base::trimSpace(v.ID));
  // A "pv" turnout puts an aspect on its address and skips the switching tables. A missing entry,
  // a position out of range or a negative aspect leads to the computed value below.
  if (v.Proto == "pv") {
    int64_t aspekt = -1;
    if (pv)
      if (auto it = pv->find(id); it != pv->end() && v.Pos >= 0 &&
                                  v.Pos < static_cast<int64_t>(it->second.size()))
        aspekt = it->second[v.Pos];
    if (aspekt < 0) {
      const int64_t q = v.Invert ? 1 - v.Pos : v.Pos;
      // With four positions, 0, 1, 2 and 3 become the aspects 3, 1, 0 and 2. Otherwise q itself is
      // the aspect.
      constexpr int64_t kVierer[] = {3, 1, 0, 2};
      aspekt = v.NPos == 4 && q >= 0 && q <= 3 ? kVierer[q] : q;
    }
    return {{turnoutKey(v), v.Addr, aspekt}};
  }
  if (tabellen) {
    if (auto it = tabellen->find(id); it != tabellen->end()) {
      // A turnout with a table does not fall back to its own address: a position outside the table
      // drives nothing.
      if (v.Pos < 0 || v.Pos >= static_cast<int64_t>(it->second.size())) return {};
      std::vector<drahtStelle> aus;
      for (const gg::Schaltbefehl& b : it->second[v.Pos]) {
        const int64_t a = static_cast<int64_t>(std::llround(b.A));
        // The suffix keeps commands with X set on a key of their own, so they do not contradict
        // ordinary commands on the same address.
        aus.push_back({v.Itf + "|" + std::to_string(a) + "|" + v.Proto + (b.X ? "|x" : ""), a, b.W});
      }
      return aus;
    }
  }
  return {{turnoutKey(v), v.Addr, v.Invert ? 1 - v.Pos : v.Pos}};
}

// Two turnouts may share a wire as long as both want the same value; the first differing value is
// returned, with the stored turnout as A and v as B.
std::optional<drahtKonflikt> drahtBelegung::widerspruch(const WeichenTopo* tabellen,
                                                        const WeichenPvTopo* pv,
                                                        const gg::ViaEintrag& v) const {
  for (const drahtStelle& st : weichenDraht(tabellen, pv, v))
    if (auto it = belegt_.find(st.Key); it != belegt_.end() && it->second.wert != st.Wert)
      return drahtKonflikt{st.Key, st.Addr, it->second.via, v};
  return std::nullopt;
}

// The whole turnout is checked before anything is written, so a refused one leaves no values
// behind. On an equal value the entry passes to the later turnout, which a later conflict then
// names as A.
std::optional<drahtKonflikt> drahtBelegung::nimm(const WeichenTopo* tabellen,
                                                 const WeichenPvTopo* pv, const gg::ViaEintrag& v) {
  if (std::optional<drahtKonflikt> k = widerspruch(tabellen, pv, v)) return k;
  for (const drahtStelle& st : weichenDraht(tabellen, pv, v)) belegt_[st.Key] = {st.Wert, v};
  return std::nullopt;
}

std::optional<drahtKonflikt> hopDrahtWiderspruch(const std::vector<gg::ViaEintrag>& via,
                                                 const WeichenTopo* tabellen,
                                                 const WeichenPvTopo* pv) {
  if (via.size() <= 1) return std::nullopt;
  drahtBelegung b;
  for (const gg::ViaEintrag& v : via)
    if (std::optional<drahtKonflikt> k = b.nimm(tabellen, pv, v)) return k;
  return std::nullopt;
}

// The protocol is taken from B, trimmed and in capitals: " dcc " with address 12 reads "DCC 12".
std::string drahtKonflikt::adresse() const {
  std::string p = grossbuchstaben(base::trimSpace(B.Proto));
  if (p.empty()) p = "Adresse";
  return base::sprintf("%s %d", p, Addr);
}

std::string drahtKonflikt::paar() const {
  const auto name = [](const gg::ViaEintrag& v) {
    return base::trimSpace(v.Name).empty() ? v.ID : v.Name;
  };
  // Straight or diverging says too little for more than two positions, so such a turnout gets no
  // position text, and the pair is then named without positions.
  const auto lage = [](const gg::ViaEintrag& v) -> std::string {
    if (v.NPos > 2) return "";
    return v.Diverging ? "Abzweig" : "gerade";
  };
  const std::string la = lage(A), lb = lage(B);
  if (!la.empty() && !lb.empty() && la != lb)
    return base::sprintf("%s (%s) und %s (%s)", name(A), la, name(B), lb);
  return name(A) + " und " + name(B);
}

// Collects each turnout once by ID, from the first hop that has it, then plays through its
// positions with weichenDraht. The collected pointers refer into karte, which must stay unchanged
// during the call.
DrahtPartnerKarte drahtPartnerKarte(const gg::FahrKarte& karte, const WeichenTopo* tabellen,
                                    const WeichenPvTopo* pv) {
  std::map<std::string, const gg::ViaEintrag*> weichen;
  for (const gg::KartenBlock& b : karte.Blocks)
    for (const auto& ende : b.Ends)
      for (const gg::KartenHop& hop : ende)
        for (const gg::ViaEintrag& v : hop.Via)
          if (!v.ID.empty()) weichen.emplace(v.ID, &v);
  DrahtPartnerKarte aus;
  for (const auto& [id, vp] : weichen) {
    int64_t n = vp->NPos;
    if (tabellen && vp->Proto != "pv")
      if (auto it = tabellen->find(id); it != tabellen->end())
        n = static_cast<int64_t>(it->second.size());
    // At least the positions 0 and 1 are tried, even where the map gives a smaller count or the
    // table is shorter.
    n = std::max<int64_t>(n, 2);
    std::map<std::string, drahtPartner> eigene;
    gg::ViaEintrag v = *vp;
    for (int64_t i = 0; i < n; ++i) {
      v.Pos = i;
      for (const drahtStelle& st : weichenDraht(tabellen, pv, v)) {
        // One partner entry per wire gathers the values of the positions that drive it. A position
        // that leaves the wire alone has no entry in werte.
        auto [it, neu] = eigene.try_emplace(st.Key);
        if (neu) it->second.via = *vp;
        it->second.werte[i] = st.Wert;
      }
    }
    for (auto& [key, p] : eigene) aus[key].push_back(std::move(p));
  }
  return aus;
}

// Works on the positions that hop.Via asks for: each wire they drive is looked up in the partner
// map, and the first blocking partner ends the search.
std::optional<mitlaeuferBefund> mitlaeuferGrund(std::string_view zugId, const gg::KartenHop& hop,
                                                const mitlaeuferWelt& welt) {
  if (!welt.drahtPartner || welt.drahtPartner->empty()) return std::nullopt;
  const auto befund = [&](std::string code, const gg::ViaEintrag& m, std::string wer) {
    return mitlaeuferBefund{std::move(code), hop.Block, m.Name.empty() ? m.ID : m.Name, m.ID,
                            m.AspektDoppelt, std::move(wer)};
  };
  for (const gg::ViaEintrag& v : hop.Via) {
    const std::string vKey = turnoutKey(v);
    for (const drahtStelle& p : weichenDraht(welt.weichenTab, welt.weichenPvTab, v)) {
      auto liste = welt.drahtPartner->find(p.Key);
      if (liste == welt.drahtPartner->end()) continue;
      for (const drahtPartner& m : liste->second) {
        const std::string mKey = turnoutKey(m.via);
        // Reservation and occupancy are stored by turnout key, so a partner with the same key
        // could not be told apart from the turnout itself.
        if (m.via.ID == v.ID || mKey == vKey) continue;
        // A reservation by another train blocks even if the partner would keep its position,
        // because the values are compared further down.
        if (auto r = welt.resTurnout.find(mKey); r != welt.resTurnout.end() && r->second != zugId)
          return befund("weiche-mitlaeufer-fremd", m.via, r->second);
        std::string koerper;
        if (auto k = welt.turnoutKoerper.find(mKey); k != welt.turnoutKoerper.end())
          koerper = k->second;
        auto o = welt.turnoutOccupied.find(mKey);
        const bool belegt = (o != welt.turnoutOccupied.end() && o->second) || !koerper.empty();
        if (!belegt) continue;
        std::optional<int64_t> jetzt;
        if (auto t = welt.turnoutPos.find(m.via.ID); t != welt.turnoutPos.end())
          jetzt = t->second;
        else if (m.via.Fest)
          jetzt = *m.via.Fest;
        // If the partner lies in 0, its values are {0:1, 1:0} and the hop puts 1 on the wire,
        // nothing moves. With an unknown position, or one without a value here, an occupied
        // partner counts as moving.
        if (jetzt)
          if (auto w = m.werte.find(*jetzt); w != m.werte.end() && w->second == p.Wert) continue;
        return befund("weiche-mitlaeufer-belegt", m.via, koerper);
      }
    }
  }
  return std::nullopt;
}

}  // namespace talvor::server
