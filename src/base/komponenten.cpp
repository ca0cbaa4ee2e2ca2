/*
 * Finds strongly connected components in one depth-first pass, with `aufrufe` standing in for the
 * call stack and `stapel` holding nodes not yet assigned to a component.
 */
#include "base/komponenten.h"

#include <algorithm>
#include <utility>

namespace talvor::base {

std::vector<std::vector<size_t>> starkeKomponenten(const std::vector<std::vector<size_t>>& adj) {
  const size_t n = adj.size();
  constexpr size_t kOhne = static_cast<size_t>(-1);
  std::vector<size_t> index(n, kOhne), tief(n, 0);
  std::vector<bool> aufStapel(n, false);
  std::vector<size_t> stapel;
  std::vector<std::pair<size_t, size_t>> aufrufe;  // node, next edge
  std::vector<std::vector<size_t>> gruppen;
  size_t zaehler = 0;
  auto betreten = [&](size_t v) {
    index[v] = tief[v] = zaehler++;
    stapel.push_back(v);
    aufStapel[v] = true;
    aufrufe.emplace_back(v, 0);
  };
  for (size_t wurzel = 0; wurzel < n; ++wurzel) {
    if (index[wurzel] != kOhne) continue;
    betreten(wurzel);
    while (!aufrufe.empty()) {
      // Both names refer into `aufrufe`, which betreten may reallocate; neither may be used after
      // that call.
      auto& [v, kante] = aufrufe.back();
      if (kante < adj[v].size()) {
        const size_t w = adj[v][kante++];
        if (w >= n) continue;
        if (index[w] == kOhne)
          betreten(w);
        else if (aufStapel[w])
          tief[v] = std::min(tief[v], index[w]);
        continue;
      }
      // Copied because pop_back ends the life of what v refers to.
      const size_t fertig = v;
      aufrufe.pop_back();
      if (!aufrufe.empty()) {
        const size_t eltern = aufrufe.back().first;
        tief[eltern] = std::min(tief[eltern], tief[fertig]);
      }
      // A lower `tief` means the node reaches an older one still on the stack, whose component
      // will take it. With 0 → 1 → 0, node 1 gets tief 0 and waits; node 0 then pops both as {1,
      // 0}.
      if (tief[fertig] != index[fertig]) continue;
      std::vector<size_t> gruppe;
      size_t w = kOhne;
      do {
        w = stapel.back();
        stapel.pop_back();
        aufStapel[w] = false;
        gruppe.push_back(w);
      } while (w != fertig);
      gruppen.push_back(std::move(gruppe));
    }
  }
  return gruppen;
}

}  // namespace talvor::base
