// A grid over the drawing that answers "which entries lie near this point" without comparing
// the point with every piece of the plan.
//
// Entries are numbers the caller chooses (its own list indices); a query returns every entry
// added at a position within the radius of the point, possibly a few more farther out, sorted
// ascending and without repeats, so a caller that checks the distance itself and walks the
// result in order sees exactly what a walk over its whole list would have found. A query's work
// is bounded by the entries, never by the radius: a radius spanning more cells than are filled
// walks the filled cells instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvor::gleisgeometrie {

class NahIndex {
 public:
  explicit NahIndex(double zelle) : zelle_(zelle) {}

  void add(double x, double y, size_t eintrag);
  std::vector<size_t> nahe(double x, double y, double radius) const;

 private:
  int64_t zelleVon(double v) const;
  using zelle = std::pair<int64_t, int64_t>;
  struct zellHash {
    size_t operator()(const zelle& z) const;
  };

  double zelle_;
  std::unordered_map<zelle, std::vector<size_t>, zellHash> zellen_;
  std::vector<size_t> ausserhalb_;  // positions that are not finite
  // Every entry was added after all smaller ones (as callers walking their list do): then each
  // cell's list is sorted, and a query merges the lists instead of sorting what they hold.
  bool aufsteigend_ = true;
  size_t letzter_ = 0;
};

}  // namespace talvor::gleisgeometrie
