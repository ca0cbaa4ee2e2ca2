// A lookup by name over names that live elsewhere, for a row that is built once and then asked
// many times: one probe of a flat table instead of a binary search that reads another name at
// every step (each a cache miss when the row is cold). The names are views: what they point
// into must outlive the index and stay unchanged while it is asked.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace talvor::base {

template <class V>
class SichtIndex {
 public:
  size_t size() const { return belegt_; }
  bool empty() const { return belegt_ == 0; }

  // Forgets every name; the table keeps its storage. Only the slots in use are wiped: a table
  // made anew in every round is mostly empty, and grows but never shrinks.
  void leeren() {
    for (const uint32_t i : benutzt_) fach_[i] = Fach{};
    benutzt_.clear();
    belegt_ = 0;
#ifndef NDEBUG
    for (const Fach& f : fach_) assert(!f.belegt());
#endif
  }

  // Room for `n` names without the table growing on the way.
  void reservieren(size_t n) {
    size_t m = 16;
    while (m < 2 * n) m *= 2;
    if (m > fach_.size()) wachsen(m);
  }

  // The value of the name, made as V{} when the name is new.
  V& eintrag(std::string_view name) {
    // At most half full, so a miss ends after a short run.
    if (2 * (belegt_ + 1) > fach_.size()) wachsen(fach_.empty() ? 16 : 2 * fach_.size());
    const size_t h = hashVon(name), maske = fach_.size() - 1;
    for (size_t i = (h >> 1) & maske;; i = (i + 1) & maske) {
      Fach& f = fach_[i];
      if (!f.belegt()) {
        f.hash = h;
        f.name = name;
        ++belegt_;
        benutzt_.push_back(static_cast<uint32_t>(i));
        return f.wert;
      }
      if (f.hash == h && f.name == name) return f.wert;
    }
  }

  // The value of the name; null when it was never entered.
  const V* finden(std::string_view name) const {
    if (fach_.empty()) return nullptr;
    const size_t h = hashVon(name), maske = fach_.size() - 1;
    for (size_t i = (h >> 1) & maske;; i = (i + 1) & maske) {
      const Fach& f = fach_[i];
      if (!f.belegt()) return nullptr;
      if (f.hash == h && f.name == name) return &f.wert;
    }
  }

 private:
  // The lowest bit of a kept hash is set, so 0 marks an empty slot; the slot is found from the
  // other bits, or only every second slot would start a run.
  struct Fach {
    size_t hash = 0;
    std::string_view name;
    V wert{};
    bool belegt() const { return hash != 0; }
  };

  static size_t hashVon(std::string_view k) { return std::hash<std::string_view>{}(k) | 1; }

  // `n`: a power of two.
  void wachsen(size_t n) {
    std::vector<Fach> alt(n);
    alt.swap(fach_);
    const size_t maske = fach_.size() - 1;
    benutzt_.clear();
    for (Fach& f : alt) {
      if (!f.belegt()) continue;
      size_t i = (f.hash >> 1) & maske;
      while (fach_[i].belegt()) i = (i + 1) & maske;
      fach_[i] = std::move(f);
      benutzt_.push_back(static_cast<uint32_t>(i));
    }
  }

  std::vector<Fach> fach_;
  // The slots in use, each once.
  std::vector<uint32_t> benutzt_;
  size_t belegt_ = 0;
};

}  // namespace talvor::base
