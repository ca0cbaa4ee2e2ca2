// Maps refilled round after round without heap traffic: the nodes of the last round are kept
// and reused for the entries of the next.
#pragma once

#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace talvor::base {

// Makes `m` hold one entry per element of `quelle` that `nimm` takes, under `schluessel(e)` with
// the value `wert(e)`; `quelle` is sorted by that key as `m` is, and of equal keys the last one's
// value stays. The nodes of the keys both have are kept, so a map that mostly keeps its keys is
// refilled without allocating.
namespace knoten_detail {

// Below, equal or above zero as key `a` sorts before, with or after `b`. Name keys compare once:
// the refill mostly meets the same key again, where two `key_comp` calls compare it twice.
template <class M, class K>
int vergleich(const M& m, const typename M::key_type& a, const K& b) {
  if constexpr (std::is_same_v<typename M::key_compare, std::less<std::string>> &&
                std::is_convertible_v<const K&, std::string_view>) {
    (void)m;
    return std::string_view(a).compare(std::string_view(b));
  } else {
    return m.key_comp()(a, b) ? -1 : m.key_comp()(b, a) ? 1 : 0;
  }
}

}  // namespace knoten_detail

// The spare nodes of one map type. `einlagern` empties a map into the store; `setzen` is
// `m[k] = v` and `anlegen` is `m.try_emplace(k, v)`, with a stored node when the key is new;
// `wegnehmen` is `m.erase(it)` keeping the node (up to kHoechstens of them), `einsetzen` the
// emplace of a new key before `it`.
template <class M>
class Knotenlager {
 public:
  static constexpr size_t kHoechstens = 64;

  void einlagern(M& m) {
    while (!m.empty()) frei_.push_back(m.extract(m.begin()));
  }

  template <class K, class V>
  void setzen(M& m, const K& k, V&& v) {
    auto it = m.lower_bound(k);
    if (it != m.end() && !m.key_comp()(k, it->first)) {
      it->second = std::forward<V>(v);
      return;
    }
    einsetzen(m, it, k, std::forward<V>(v));
  }

  typename M::iterator wegnehmen(M& m, typename M::iterator it) {
    if (frei_.size() >= kHoechstens) return m.erase(it);
    auto weiter = std::next(it);
    frei_.push_back(m.extract(it));
    return weiter;
  }

  template <class K, class V>
  typename M::iterator einsetzen(M& m, typename M::iterator it, const K& k, V&& v) {
    if (frei_.empty()) return m.emplace_hint(it, k, std::forward<V>(v));
    typename M::node_type n = std::move(frei_.back());
    frei_.pop_back();
    n.key() = k;
    n.mapped() = std::forward<V>(v);
    return m.insert(it, std::move(n));
  }

  template <class K, class V>
  std::pair<typename M::iterator, bool> anlegen(M& m, const K& k, V&& v) {
    auto it = m.lower_bound(k);
    if (it != m.end() && !m.key_comp()(k, it->first)) return {it, false};
    return {einsetzen(m, it, k, std::forward<V>(v)), true};
  }

 private:
  std::vector<typename M::node_type> frei_;
};

namespace knoten_detail {

// Entries erased and made as the map does it.
template <class M>
struct ohneLager {
  typename M::iterator wegnehmen(M& m, typename M::iterator it) { return m.erase(it); }
  template <class K, class V>
  void einsetzen(M& m, typename M::iterator it, const K& k, V&& v) {
    m.emplace_hint(it, k, std::forward<V>(v));
  }
};

// Entries erased and made as the map does it, noting whether the map changed; a value is
// written only where it differs, so that an entry left as it was counts as no change.
template <class M>
struct meldendOhneLager : ohneLager<M> {
  bool geaendert = false;
  typename M::iterator wegnehmen(M& m, typename M::iterator it) {
    geaendert = true;
    return m.erase(it);
  }
  template <class K, class V>
  void einsetzen(M& m, typename M::iterator it, const K& k, V&& v) {
    geaendert = true;
    m.emplace_hint(it, k, std::forward<V>(v));
  }
};

template <class L, class T, class V>
void schreiben(L& lager, T& ziel, V&& v) {
  if constexpr (requires { lager.geaendert; }) {
    if (ziel == v) return;
    lager.geaendert = true;
  }
  ziel = std::forward<V>(v);
}

template <class M, class R, class S, class P, class W, class L>
void angleichenMit(M& m, const R& quelle, S schluessel, P nimm, W wert, L& lager) {
  auto it = m.begin();
  for (const auto& e : quelle) {
    if (!nimm(e)) continue;
    const auto& k = schluessel(e);
    int c = 1;
    while (it != m.end() && (c = vergleich(m, it->first, k)) < 0) it = lager.wegnehmen(m, it);
    if (it != m.end() && c == 0) {
      schreiben(lager, it->second, wert(e));
      ++it;
    } else if (it != m.begin() && !m.key_comp()(std::prev(it)->first, k)) {
      // The same key again: its entry stands just before.
      schreiben(lager, std::prev(it)->second, wert(e));
    } else {
      lager.einsetzen(m, it, k, wert(e));
    }
  }
  if constexpr (std::is_same_v<L, ohneLager<M>>)
    m.erase(it, m.end());
  else
    while (it != m.end()) it = lager.wegnehmen(m, it);
}

}  // namespace knoten_detail

template <class M, class R, class S, class P, class W>
void angleichenDurch(M& m, const R& quelle, S schluessel, P nimm, W wert) {
  knoten_detail::ohneLager<M> ohne;
  knoten_detail::angleichenMit(m, quelle, schluessel, nimm, wert, ohne);
}

// The same, and whether `m` changed: false only when it holds what it held before.
template <class M, class R, class S, class P, class W>
bool angleichenDurchGemeldet(M& m, const R& quelle, S schluessel, P nimm, W wert) {
  knoten_detail::meldendOhneLager<M> melden;
  knoten_detail::angleichenMit(m, quelle, schluessel, nimm, wert, melden);
  return melden.geaendert;
}

// The same, the nodes of keys that go kept in `lager` for keys that come, in this refill or a
// later one: a map whose keys move on (an occupied block to the next) keeps its nodes too.
template <class M, class R, class S, class P, class W>
void angleichenDurch(M& m, const R& quelle, S schluessel, P nimm, W wert, Knotenlager<M>& lager) {
  knoten_detail::angleichenMit(m, quelle, schluessel, nimm, wert, lager);
}

// Makes `m` equal to the entries of `quelle` whose value passes `nimm`; `quelle` is sorted as
// `m` is.
template <class M, class R, class P>
void angleichenWenn(M& m, const R& quelle, P nimm) {
  angleichenDurch(
      m, quelle, [](const auto& e) -> const auto& { return e.first; },
      [&nimm](const auto& e) { return nimm(e.second); },
      [](const auto& e) -> const auto& { return e.second; });
}

// The same with the nodes kept in `lager`.
template <class M, class R, class P>
void angleichenWenn(M& m, const R& quelle, P nimm, Knotenlager<M>& lager) {
  angleichenDurch(
      m, quelle, [](const auto& e) -> const auto& { return e.first; },
      [&nimm](const auto& e) { return nimm(e.second); },
      [](const auto& e) -> const auto& { return e.second; }, lager);
}

template <class M, class R>
void angleichen(M& m, const R& quelle) {
  angleichenWenn(m, quelle, [](const auto&) { return true; });
}

}  // namespace talvor::base
