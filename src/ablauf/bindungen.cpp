/*
 * Walks all blocks of all plans and looks up each block's kind in the catalogue to learn which of
 * its fields refer to layout objects. Every filled reference becomes one record carrying the
 * object, the field, and the plan and block it sits in. The lookup for a single object filters
 * that full list, so each call rebuilds it and nothing is cached between calls.
 */
#include "ablauf/bindungen.h"

#include <algorithm>

#include "ablauf/katalog.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::ablauf {

TALVOR_JSON_FIELDS(Bindung, TALVOR_FIELD(Objekt, "objekt"), TALVOR_FIELD(Art, "art"),
                   TALVOR_FIELD(Feld, "feld"), TALVOR_FIELD(FeldName, "feldName"),
                   TALVOR_FIELD(Rolle, "rolle"), TALVOR_FIELD(PlanID, "planId"),
                   TALVOR_FIELD(PlanName, "planName"), TALVOR_FIELD(PlanAktiv, "planAktiv"),
                   TALVOR_FIELD(Baustein, "baustein"), TALVOR_FIELD(BausteinName, "bausteinName"));

namespace {

// The fallback is returned untrimmed; a name of blanks alone counts as missing.
std::string nameOder(std::string_view name, std::string_view sonst) {
  std::string_view n = base::trimSpace(name);
  return std::string(n.empty() ? sonst : n);
}

}  // namespace

std::vector<Bindung> Bindungen(const std::vector<Plan>& plaene) {
  std::vector<Bindung> aus;
  for (const Plan& p : plaene) {
    const std::string planName = p.Beschriftung();
    for (const Baustein& b : p.Bausteine) {
      const ArtInfo* info = artInfo(b.Art);
      // A kind the catalogue does not know yields no bindings, whatever its fields hold.
      if (!info) continue;
      std::string bausteinName;
      bool benannt = false;
      // Single gate for all three sources below: blank references and fields without an object
      // kind are dropped here, so the callers need not check. The block label is built at the
      // first accepted reference and reused for the rest.
      auto kandidat = [&](std::string_view objekt, const std::string& art, std::string feld,
                          std::string feldName) {
        std::string_view o = base::trimSpace(objekt);
        if (o.empty() || art.empty()) return;
        if (!benannt) bausteinName = b.Beschriftung(), benannt = true;
        aus.push_back({.Objekt = std::string(o),
                       .Art = art,
                       .Feld = std::move(feld),
                       .FeldName = std::move(feldName),
                       .Rolle = info->Rolle,
                       .PlanID = p.ID,
                       .PlanName = planName,
                       .PlanAktiv = p.Aktiv,
                       .Baustein = b.ID,
                       .BausteinName = bausteinName});
      };
      if (info->BrauchtObjekt)
        kandidat(b.Objekt, info->ObjektArt, "objekt", nameOder(info->ObjektName, "Objekt"));
      if (info->BrauchtDetail)
        kandidat(b.Detail, info->DetailArt, "detail", nameOder(info->DetailName, "Detail"));
      for (const ArtWert& w : info->Werte) {
        if (w.Typ != "objekt" && w.Typ != "objektliste") continue;
        const std::string feldName = nameOder(w.Name, w.Schluessel);
        auto it = b.Werte.find(w.Schluessel);
        const std::string_view wert =
            it == b.Werte.end() ? std::string_view() : base::trimSpace(it->second);
        if (w.Typ == "objekt") {
          kandidat(wert, w.ObjektArt, w.Schluessel, feldName);
          continue;
        }
        // Splits at commas; blank items vanish in the gate, so "a, ,b," gives a and b. An object
        // listed twice gives two bindings.
        size_t start = 0;
        while (true) {
          const size_t komma = wert.find(',', start);
          kandidat(wert.substr(start, komma == std::string_view::npos ? komma : komma - start),
                   w.ObjektArt, w.Schluessel, feldName);
          if (komma == std::string_view::npos) break;
          start = komma + 1;
        }
      }
    }
  }
  // Plans sharing a name are not kept apart: their bindings mix by block label, and only equal
  // pairs keep the order of collection.
  std::stable_sort(aus.begin(), aus.end(), [](const Bindung& a, const Bindung& b) {
    if (a.PlanName != b.PlanName) return a.PlanName < b.PlanName;
    return a.BausteinName < b.BausteinName;
  });
  return aus;
}

std::vector<Bindung> BindungenFuer(const std::vector<Plan>& plaene, std::string_view objekt) {
  const std::string_view o = base::trimSpace(objekt);
  if (o.empty()) return {};
  std::vector<Bindung> aus;
  // The list is a temporary owned by this loop, so its records can be moved out.
  for (Bindung& b : Bindungen(plaene))
    if (base::equalFold(b.Objekt, o)) aus.push_back(std::move(b));
  return aus;
}

}  // namespace talvor::ablauf
