/*
 * Answers from the wiring and the block settings alone whether a release can be reached from a
 * node and whether a departure sensor stands for a train.
 */
#include "ablauf/freigabe.h"

#include "ablauf/bausteine.h"

namespace talvor::ablauf {

bool erreichtFreigabe(const Netz& netz, size_t start) {
  const size_t n = netz.knoten.size();
  if (start >= n) return false;
  // Wires are stored at their receiving end, so they are turned round into successor lists first.
  std::vector<std::vector<size_t>> nach(n);
  for (size_t i = 0; i < n; ++i)
    for (const auto& [ein, quellen] : netz.knoten[i].ein)
      for (const quelle& q : quellen)
        if (q.von < n) nach[q.von].push_back(i);
  std::vector<bool> besucht(n, false);
  std::vector<size_t> stapel{start};
  besucht[start] = true;
  while (!stapel.empty()) {
    const size_t i = stapel.back();
    stapel.pop_back();
    if (netz.knoten[i].b.Art == "freigabe") return true;
    for (size_t j : nach[i])
      if (!besucht[j]) {
        // Marked when pushed, so each node is stacked once and feedback loops end.
        besucht[j] = true;
        stapel.push_back(j);
      }
  }
  return false;
}

bool abfahrtFuer(const Baustein& b, const std::string& block, const std::string& zug,
                 const std::string& gattung) {
  return b.Art == "abfahrt" && b.Objekt == block && trifftListe(zug, b.Text("zug", "")) &&
         trifftListe(gattung, b.Text("gattung", ""));
}

}  // namespace talvor::ablauf
