// Many keys looked up in sorted maps at once: the keys are ordered once and walked beside each
// map, instead of each key being searched in each map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace talvor::signale {

// The order of `keys` sorted by key: the indexes into `keys`.
inline void schluesselOrdnen(const std::vector<std::string_view>& keys,
                             std::vector<uint32_t>& ordnung) {
  ordnung.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) ordnung[i] = static_cast<uint32_t>(i);
  const auto vor = [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; };
  // Mostly kept in the order of their ids already.
  if (!std::is_sorted(ordnung.begin(), ordnung.end(), vor))
    std::sort(ordnung.begin(), ordnung.end(), vor);
}

// The order of the keys, kept from one pass to the next: while the last order still sorts the
// keys, it is taken as it is (keys whose order did not change cost no sort). Of equal keys any
// order finds the same entries.
class schluesselFolge {
 public:
  void ordnen(const std::vector<std::string_view>& keys) {
    const auto vor = [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; };
    // Only this class writes the order, so one of the right size is a permutation of the keys.
    if (ordnung_.size() == keys.size() && std::is_sorted(ordnung_.begin(), ordnung_.end(), vor))
      return;
    schluesselOrdnen(keys, ordnung_);
  }
  const std::vector<uint32_t>& ordnung() const { return ordnung_; }

 private:
  std::vector<uint32_t> ordnung_;
};

// One map walked beside the keys by `nebeneinanderSuchen`, and where its entries go.
template <class Map>
struct nebenKarte {
  const Map& map;
  std::vector<const typename Map::mapped_type*>& aus;
  typename Map::const_iterator it{};
};

// For every key the entry of each map under it, or null, as `map.find` would give, walking the
// keys in the order `schluesselOrdnen` gave. The maps are walked in one pass: each walk waits
// for one node after the other, but the walks do not wait for each other, so their loads
// overlap.
template <class... Map>
void nebeneinanderSuchen(const std::vector<std::string_view>& keys,
                         const std::vector<uint32_t>& ordnung, nebenKarte<Map>... karten) {
  const auto anfangen = [&keys](auto& k) {
    k.aus.assign(keys.size(), nullptr);
    k.it = k.map.begin();
  };
  (anfangen(karten), ...);
  const auto schritt = [](auto& k, std::string_view key, uint32_t i) {
    // One comparison per step: the key found is mostly the next one.
    int c = -1;
    while (k.it != k.map.end() && (c = std::string_view(k.it->first).compare(key)) < 0) ++k.it;
    if (c == 0 && k.it != k.map.end()) k.aus[i] = &k.it->second;
  };
  for (const uint32_t i : ordnung) {
    const std::string_view key = keys[i];
    (schritt(karten, key, i), ...);
  }
}

// The same for one map.
template <class Map>
void nebeneinanderSuchen(const Map& map, const std::vector<std::string_view>& keys,
                         const std::vector<uint32_t>& ordnung,
                         std::vector<const typename Map::mapped_type*>& aus) {
  nebeneinanderSuchen(keys, ordnung, nebenKarte<Map>{map, aus});
}

}  // namespace talvor::signale
