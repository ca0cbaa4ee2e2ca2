/*
 * Checks each block of a driving map for doubtful lengths, sensor lists and hop distances, then
 * turns the result into German log lines. The checks on length, sensors and hops run
 * independently, so one block can yield several findings. Findings are plain sorted strings, which
 * a second function shortens and puts under a heading. No state is kept between calls.
 */
#include "follower/befunde.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/format.h"
#include "base/text_trim.h"

namespace talvor::follower {

namespace {

constexpr size_t kBefundZeilen = 10;

}  // namespace

std::string befundBlockName(const FollowerBlock& b) {
  const std::string name(base::trimSpace(b.Name));
  return name.empty() ? b.ID : name + " (" + b.ID + ")";
}

std::vector<std::string> topoBefunde(const FollowerTopo* karte, const melderZeige& zeige,
                                     double standardCm) {
  std::vector<std::string> aus;
  if (!karte) return aus;
  for (const FollowerBlock& b : karte->Blocks) {
    const std::string name = befundBlockName(b);
    // The length cases exclude each other and this one comes first: 1 cm or less is reported as a
    // placeholder whatever LenSource says.
    if (b.CmLen <= 1) {
      aus.push_back(base::sprintf(
          "%s: Länge %.0f cm — das ist der Ersatzwert für „nichts eingetragen\", kein Maß. "
          "Melderlängen im Block-Inspektor eintragen.",
          name, b.CmLen));
    } else if (b.LenSource == "zeichnung") {
      aus.push_back(base::sprintf("%s: ≈ %.0f cm aus der Zeichnung geschätzt, nicht gemessen — "
                                  "nachmessen oder eintragen, sonst rechnet der Sirdal "
                                  "Bremswege darauf.",
                                  name, b.CmLen));
    } else if ((b.LenSource == "std" || b.LenSource == "alt") && standardCm > 0 &&
               std::abs(b.CmLen - standardCm) < 0.5) {
      // An entry marked std or alt counts as guessed only within half a centimetre of the
      // standard: with a standard of 100, an entry of 120 yields no finding here.
      aus.push_back(base::sprintf("%s: %.0f cm ist die Standard-Blocklänge, also geraten — "
                                  "nachmessen oder eintragen, sonst rechnet der Sirdal "
                                  "Bremswege darauf.",
                                  name, b.CmLen));
    }
    if (b.Melders.empty()) {
      aus.push_back(base::sprintf("%s: kein Melder — dieser Block kann nicht verfolgt werden.", name));
    } else {
      double summe = 0;
      bool alle = true;
      for (const FollowerMelder& m : b.Melders) {
        alle = alle && m.LenCm > 0;
        summe += m.LenCm;
      }
      // Compared only when each sensor has a length above 0, since a missing one would make the
      // sum fall short. Sensors of 40 and 59 cm in a 100 cm block differ by 1 and are reported.
      if (alle && std::abs(summe - b.CmLen) > 0.5)
        aus.push_back(base::sprintf("%s: Melderlängen ergeben %.1f cm, die Blocklänge sagt %.1f cm.",
                                    name, summe, b.CmLen));
      std::map<std::string, int64_t> zahl;
      // Counts by the address as shown, so two raw addresses that zeige renders alike are one
      // sensor. Calling an empty std::function would throw, hence the raw address as fallback.
      for (const FollowerMelder& m : b.Melders)
        ++zahl[m.Itf + "|" + (zeige ? zeige(m.Itf, m.Addr) : m.Addr)];
      for (const auto& [schluessel, n] : zahl)
        if (n > 1)
          aus.push_back(base::sprintf("%s: Melder %s steht %d-mal im selben Block.", name,
                                      schluessel, n));
    }
    for (const json::List<FollowerHop>& ende : b.Ends)
      for (const FollowerHop& h : ende)
        if (h.ConnCm < 0)
          aus.push_back(base::sprintf("%s → %s: Verbindungsweg %.1f cm — negativ kann er nicht "
                                      "sein.",
                                      name, h.Block, h.ConnCm));
  }
  std::sort(aus.begin(), aus.end());
  return aus;
}

std::vector<std::string> topoBefundZeilen(const std::vector<std::string>& befunde) {
  std::vector<std::string> z;
  if (befunde.empty()) return z;
  z.push_back(base::sprintf("Fahr-Landkarte: %d Auffälligkeit(en) — gefahren wird trotzdem, die "
                            "Zahlen sind nur nicht belastbar:",
                            static_cast<int64_t>(befunde.size())));
  for (size_t i = 0; i < befunde.size() && i < kBefundZeilen; ++i) z.push_back("   " + befunde[i]);
  // With 13 findings the result has twelve lines: the heading, ten findings and one naming the
  // remaining 3.
  if (befunde.size() > kBefundZeilen)
    z.push_back(base::sprintf("   … und %d weitere.",
                              static_cast<int64_t>(befunde.size() - kBefundZeilen)));
  return z;
}

}  // namespace talvor::follower
