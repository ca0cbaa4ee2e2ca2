// The finding record, the block display name, the sort and the dry-run filter.
#include "server/planpruefung/befund.h"

#include <algorithm>

#include "base/json_record.h"
#include "base/text_trim.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(Befund, TALVOR_FIELD(Art, "art"), TALVOR_FIELD(Stufe, "stufe"),
                   TALVOR_FIELD(Text, "text"), TALVOR_FIELD(Hinweis, "hinweis"),
                   TALVOR_FIELD(ZielArt, "zielArt", json::kOmitEmpty),
                   TALVOR_FIELD(ZielID, "zielId", json::kOmitEmpty));

std::string blockName(const follower::FollowerBlock* b) {
  if (b == nullptr) return "?";
  // A name of blanks only counts as none: with the id "b7" the result is "Block b7".
  std::string n(base::trimSpace(b->Name));
  return n.empty() ? "Block " + b->ID : n;
}

void befundeSortieren(befundListe& l) {
  std::stable_sort(l.begin(), l.end(), [](const Befund& a, const Befund& b) {
    // A finding of level 3 comes before one of level 2 whatever their codes; the code decides only
    // within a level.
    if (a.Stufe != b.Stufe) return a.Stufe > b.Stufe;
    return a.Art < b.Art;
  });
}

void befundeImProbebetrieb(befundListe& l) {
  // Matched by the exact code, so renaming either code where it is reported must be repeated here.
  std::erase_if(l, [](const Befund& b) {
    return b.Art == "melder-ohne-zentrale" || b.Art == "melder-zentrale-geloescht";
  });
}

int64_t befundFehler(const befundListe& l) {
  return std::count_if(l.begin(), l.end(), [](const Befund& b) { return b.Stufe > 2; });
}

void melden(befundListe& b, std::string art, int64_t stufe, std::string text, std::string hinweis,
            std::string zielArt, std::string zielId) {
  // Appending can move the list's storage, so callers must not keep references to earlier findings
  // across this call.
  b.push_back({std::move(art), stufe, std::move(text), std::move(hinweis), std::move(zielArt),
               std::move(zielId)});
}

}  // namespace talvor::server
