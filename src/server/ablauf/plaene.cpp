// Plan storage in the project section "ablauf/v1", the storage check and the editor findings.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/ablauf/ablauf.h"
#include "server/follower/follower.h"
#include "server/melder/melder.h"
#include "server/projekt/lauf.h"
#include "server/treiber/hardware.h"

namespace talvor::server {

// Loads, stores and checks the plans, with plaene_ as the list in force under s_.mu. A save first
// refuses lists it cannot keep, then writes the section, swaps plaene_ and tidies the latched
// switches under one lock, and only after releasing it stops detector streams and reloads the
// automation. ablaufPruefen is separate from this: it stores and refuses nothing, and a plan with
// findings can be saved.
TALVOR_JSON_FIELDS(ablaufBefund, TALVOR_FIELD(PlanID, "planId"),
                   TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty),
                   TALVOR_FIELD(Warnungen, "warnungen", json::kOmitEmpty),
                   TALVOR_FIELD(Rueckfuehrungen, "rueckfuehrungen", json::kOmitEmpty),
                   TALVOR_FIELD(Braucht, "braucht", json::kOmitEmpty),
                   TALVOR_FIELD(Fehlt, "fehlt", json::kOmitEmpty),
                   TALVOR_FIELD(Klartext, "klartext", json::kOmitEmpty));

namespace {

// Loading and saving share this name; under a different one, stored plans would not be found.
constexpr const char* kAblaufSektion = "ablauf/v1";

// The storage check: every id present after trimming and none twice.
base::Result<void> ablaufAblegbar(const std::vector<ablauf::Plan>& plaene) {
  std::set<std::string, std::less<>> gesehen;
  for (size_t i = 0; i < plaene.size(); ++i) {
    // Compared after trimming, so "a" and " a " in one list count as the same id and the second is
    // refused.
    const std::string_view id = base::trimSpace(plaene[i].ID);
    if (id.empty())
      return base::fail(base::sprintf("Plan %d hat keine Kennung", static_cast<int64_t>(i + 1)));
    if (!gesehen.emplace(id).second)
      return base::fail(base::sprintf("die Plan-Kennung „%s“ kommt zweimal vor", id));
  }
  return {};
}

}  // namespace

// The log line is only composed under the lock and is written after its release.
void Ablauf::loadAblaufPlaene() {
  std::string zeile;
  {
    base::MutexLock lock(s_.mu);
    // Cleared first, so a missing or unreadable section leaves no plans from an earlier load in
    // force.
    plaene_.clear();
    json::List<ablauf::Plan> gelesen;
    base::Result<bool> da = s_.project.ReadSection(kAblaufSektion, gelesen);
    if (!da) {
      zeile =
          base::sprintf("Ablaufsteuerung: Section unlesbar (%v) — starte ohne Pläne.", da.error());
    } else if (*da && !gelesen.empty()) {
      plaene_ = ablauf::Angleichen(gelesen);
      schalterAufraeumenLocked();
      zeile = base::sprintf("Ablaufsteuerung: %d Plan/Pläne geladen.",
                            static_cast<int64_t>(gelesen.size()));
    }
  }
  if (!zeile.empty()) s_.logf("%s", zeile);
}

std::vector<ablauf::Plan> Ablauf::ablaufPlaeneSnapshot() {
  base::ReadOnlyLock lock(s_.mu);
  return plaene_;
}

// Hands out a reference without copying; it may be used only while the caller holds s_.mu, since a
// save replaces the list.
const std::vector<ablauf::Plan>& Ablauf::ablaufPlaeneLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  return plaene_;
}

base::Result<void> Ablauf::ablaufSpeichern(const std::vector<ablauf::Plan>& eingang) {
  if (base::Result<void> ok = ablaufAblegbar(eingang); !ok) return ok;
  {
    // A plan needs a name to be found again; one stored without a name keeps being saved.
    base::ReadOnlyLock lock(s_.mu);
    for (size_t i = 0; i < eingang.size(); ++i) {
      if (!base::trimSpace(eingang[i].Name).empty()) continue;
      const auto alt = std::find_if(plaene_.begin(), plaene_.end(), [&](const ablauf::Plan& p) {
        return p.ID == eingang[i].ID;
      });
      // A blank name passes only if the stored plan with the same id is blank too; removing an
      // existing name or adding a new plan without one is refused.
      if (alt == plaene_.end() || !base::trimSpace(alt->Name).empty())
        return base::fail(base::sprintf("Plan %d hat keinen Namen — bitte einen Namen eintragen.",
                                        static_cast<int64_t>(i + 1)));
    }
  }
  std::vector<ablauf::Plan> neu = ablauf::Angleichen(eingang);
  std::vector<std::string> neuAufbau;
  {
    base::MutexLock lock(s_.mu);
    // The section first: only a stored list becomes the plans in force, so a failed put
    // changes nothing.
    if (base::Result<void> r = s_.project.PutSection(kAblaufSektion, json::List<ablauf::Plan>(neu));
        !r)
      return base::fail(base::sprintf("Ablaufpläne konnten nicht abgelegt werden: %w", r.error()));
    const std::optional<follower::FollowerTopo> karte = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return s_.melder().melderTopoLocked();
    }();
    const follower::FollowerTopo* k = karte ? &*karte : nullptr;
    // Must run before plaene_ is replaced, since it compares old and new plans. The same map goes
    // in twice, so only the plans can make a difference.
    neuAufbau = s_.melder().melderStromNeuAufbauLocked(k, k, plaene_, neu);
    plaene_ = std::move(neu);
    schalterAufraeumenLocked();
  }
  // From here on the lock is released; a failed save has already returned and reaches none of
  // these steps.
  for (const std::string& id : neuAufbau) {
    s_.logf(
        "Melder-Strom %s wird neu aufgebaut: die Ablaufpläne binden jetzt andere Melder-Module.",
        s_.melder().geraeteBezeichnungFuer(id));
    s_.melder().stopFeedbackStream(id);
  }
  if (!neuAufbau.empty() && s_.hardware().nachbarn.reconcileLocoStreams)
    s_.hardware().nachbarn.reconcileLocoStreams();
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  // Raised after the swap, so whoever sees the new count and reads the plans gets the new ones.
  s_.follower().seq().ablauf.fetch_add(1);
  ablaufWerkNeuLaden();
  return {};
}

// Gives one finding per plan, in the order passed in.
std::vector<ablaufBefund> Ablauf::ablaufPruefen(const std::vector<ablauf::Plan>& plaene) {
  std::vector<ablaufBefund> aus;
  aus.reserve(plaene.size());
  for (const ablauf::Plan& p : plaene) {
    ablaufBefund b;
    b.PlanID = p.ID;
    if (base::Result<ablauf::Netz> netz = ablauf::Uebersetzen(p, &pruefungen); !netz) {
      // An untranslatable plan has no net, so its other fields stay empty except for warnings from
      // the checks below.
      b.Fehler = satz::SatzVon(netz.error());
    } else {
      b.Warnungen = std::move(netz->Warnungen);
      b.Rueckfuehrungen = std::move(netz->Rueckfuehrungen);
      b.Braucht = std::move(netz->Braucht);
      b.Fehlt = std::move(netz->Fehlt);
      b.Klartext = std::move(netz->Klartext);
    }
    // These checks run even if the translation failed, and append to its warnings. Slots that are
    // not filled are skipped.
    for (const auto* pruefung :
         {&nachbarn.weichenPruefen, &nachbarn.schaltPruefen, &nachbarn.entkupplerPruefen,
          &nachbarn.tempoPruefen, &nachbarn.wagenPruefen})
      if (*pruefung)
        for (ablauf::Warnung& w : (*pruefung)(p)) b.Warnungen.push_back(std::move(w));
    aus.push_back(std::move(b));
  }
  return aus;
}

}  // namespace talvor::server
