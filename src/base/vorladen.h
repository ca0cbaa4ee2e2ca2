// Loading the nodes of a map ahead of a walk. Between two rounds of a kept map's refill its
// nodes leave the caches, and a walk over them waits for one node after the other; loads issued
// together overlap instead, and can run while the round does other work first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvor::base {

// Starts loading the `n` bytes at `p` (none for a null `p`). Only a hint, as below.
inline void bereichVorladen(const void* p, size_t n) {
  if (!p) return;
  const char* c = static_cast<const char*>(p);
  for (size_t i = 0; i < n; i += 64) __builtin_prefetch(c + i);
}

// The same into the second-level cache only: for what a round reads once, spread out.
inline void bereichInL2Vorladen(const void* p, size_t n) {
  if (!p) return;
  const char* c = static_cast<const char*>(p);
  for (size_t i = 0; i < n; i += 64) __builtin_prefetch(c + i, 0, 2);
}

// The members `von` to `bis` of one record, both included, in the order they are declared:
// a stretch of fields read one after the other, each of which would wait for its own load.
// Nothing when `bis` lies before `von` (a reordered record), rather than a runaway stretch.
template <class A, class B>
void felderVorladen(const A& von, const B& bis) {
  const auto a = reinterpret_cast<std::uintptr_t>(&von);
  const auto e = reinterpret_cast<std::uintptr_t>(&bis + 1);
  if (e > a) bereichVorladen(&von, e - a);
}

// The nodes of one node-based map whose entries mostly stay where they are. Only a hint: a node
// erased meanwhile is loaded for nothing (a prefetch never faults), and what is read stays what
// the map holds.
class Knotenvorlauf {
 public:
  // Starts loading the entries of `m` as the last call found them, while the map still has that
  // first node and that size; otherwise walks it now to find them, which loads them as well.
  template <class M>
  void vorladen(const M& m) {
    vorladen(m, [](const auto&) -> const void* { return nullptr; });
  }
  // The same, and with each entry the member `feld(entry)` points at: for a large value whose
  // read member lies beyond the lines loaded with the node.
  template <class M, class F>
  void vorladen(const M& m, F feld) {
    const void* erster = m.empty() ? nullptr : &*m.begin();
    if (erster != erster_ || m.size() != zahl_) {
      knoten_.clear();
      felder_.clear();
      for (const auto& e : m) {
        knoten_.push_back(&e);
        if (const void* f = feld(e)) felder_.push_back(f);
      }
      erster_ = erster;
      zahl_ = m.size();
      return;
    }
    // A tree node holds its links just before the entry, the key and value after it; into the
    // second-level cache, as a round reads them once or twice.
    for (const void* p : knoten_) {
      const char* e = static_cast<const char*>(p);
      __builtin_prefetch(e - 32, 0, 2);
      __builtin_prefetch(e + 32, 0, 2);
    }
    for (const void* f : felder_) __builtin_prefetch(f, 0, 2);
  }

 private:
  std::vector<const void*> knoten_;
  std::vector<const void*> felder_;
  const void* erster_ = nullptr;
  size_t zahl_ = 0;
};

}  // namespace talvor::base
