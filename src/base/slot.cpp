/*
 * Turns the slot addresses noted by a collector into named states and compares those states with a
 * text ledger. The list from slotStaende is the input of slotBuchAbweichungen, which first reads
 * the ledger line by line and only then looks for empty slots that no line booked. Neither
 * function keeps anything between calls.
 */
#include "base/slot.h"

#include <map>
#include <set>

#include "base/format.h"
#include "base/text_trim.h"

namespace talvor::base {

std::vector<SlotStand> slotStaende(const std::vector<SlotEintrag>& eintraege,
                                   const std::vector<SlotBereich>& bereiche) {
  std::vector<SlotStand> aus;
  for (const SlotEintrag& e : eintraege) {
    const auto* p = static_cast<const char*>(e.slot);
    const SlotBereich* innen = nullptr;
    for (const SlotBereich& b : bereiche) {
      const auto* a = static_cast<const char*>(b.anfang);
      if (p < a || p >= a + b.groesse) continue;
      // Ranges may nest, so the smallest one wins: a slot in a 64-byte part of a 400-byte table is
      // named after the part. With equal sizes the range listed first stays.
      if (!innen || b.groesse < innen->groesse) innen = &b;
    }
    if (!innen) continue;
    aus.push_back({innen->name + "." + e.name, e.leer(e.slot)});
  }
  return aus;
}

std::vector<std::string> slotBuchAbweichungen(const std::vector<SlotStand>& staende,
                                              std::string_view buch) {
  std::vector<std::string> aus;
  std::map<std::string, bool> leer;
  for (const SlotStand& s : staende) leer[s.name] = s.leer;
  std::set<std::string> gebucht;
  int nr = 0;
  while (!buch.empty()) {
    ++nr;
    const std::size_t ende = buch.find('\n');
    std::string_view zeile = trimSpace(buch.substr(0, ende));
    // A last line without a newline takes the whole rest and leaves `buch` empty, which ends the
    // loop.
    buch = ende == std::string_view::npos ? std::string_view{} : buch.substr(ende + 1);
    if (zeile.empty() || zeile.front() == '#') continue;
    const std::size_t doppel = zeile.find(':');
    const std::string name(trimSpace(zeile.substr(0, doppel)));
    // Such a line books nothing, so an empty slot of that name is reported again below.
    if (doppel == std::string_view::npos || trimSpace(zeile.substr(doppel + 1)).empty()) {
      aus.push_back(sprintf("Zeile %d: %q nennt keinen Bereich, der den Slot füllt", nr, name));
      continue;
    }
    gebucht.insert(name);
    auto it = leer.find(name);
    if (it == leer.end())
      aus.push_back(sprintf("Zeile %d: %q ist kein Slot des Servers", nr, name));
    else if (!it->second)
      aus.push_back(sprintf("%q ist verdrahtet, steht aber noch im Slot-Buch", name));
  }
  for (const SlotStand& s : staende)
    if (s.leer && !gebucht.count(s.name))
      aus.push_back(sprintf("%q ist leer und steht nicht im Slot-Buch", s.name));
  return aus;
}

}  // namespace talvor::base
