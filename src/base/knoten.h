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

template <class M, class R, class S, class P, class W>
void angleichenDurch(M& m, const R& quelle, S schluessel, P nimm, W wert) {
  auto it = m.begin();
  for (const auto& e : quelle) {
    if (!nimm(e)) continue;
    const auto& k = schluessel(e);
    int c = 1;
    while (it != m.end() && (c = knoten_detail::vergleich(m, it->first, k)) < 0) it = m.erase(it);
    if (it != m.end() && c == 0) {
      it->second = wert(e);
      ++it;
    } else if (it != m.begin() && !m.key_comp()(std::prev(it)->first, k)) {
      // The same key again: its entry stands just before.
      std::prev(it)->second = wert(e);
    } else {
      m.emplace_hint(it, k, wert(e));
    }
  }
  m.erase(it, m.end());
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

template <class M, class R>
void angleichen(M& m, const R& quelle) {
  angleichenWenn(m, quelle, [](const auto&) { return true; });
}

// The spare nodes of one map type. `einlagern` empties a map into the store; `setzen` is
// `m[k] = v` and `anlegen` is `m.try_emplace(k, v)`, with a stored node when the key is new.
template <class M>
class Knotenlager {
 public:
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
    if (frei_.empty()) {
      m.emplace_hint(it, k, std::forward<V>(v));
      return;
    }
    typename M::node_type n = std::move(frei_.back());
    frei_.pop_back();
    n.key() = k;
    n.mapped() = std::forward<V>(v);
    m.insert(it, std::move(n));
  }

  // `m.try_emplace(k, v)` with a stored node when the key is new.
  template <class K, class V>
  std::pair<typename M::iterator, bool> anlegen(M& m, const K& k, V&& v) {
    auto it = m.lower_bound(k);
    if (it != m.end() && !m.key_comp()(k, it->first)) return {it, false};
    if (frei_.empty()) return {m.emplace_hint(it, k, std::forward<V>(v)), true};
    typename M::node_type n = std::move(frei_.back());
    frei_.pop_back();
    n.key() = k;
    n.mapped() = std::forward<V>(v);
    return {m.insert(it, std::move(n)), true};
  }

 private:
  std::vector<typename M::node_type> frei_;
};

}  // namespace talvor::base
