/*
 * Turns the plans and extra uploads of a pass into one JSON request body, and the reply to it into
 * results keyed by local sync id. The records here only mirror the JSON and fix its key names. A
 * change carries the vehicle id, or the extra's own LocalID, and the reply is matched through that
 * same id, so its text form must agree in both directions.
 */
#include "server/lokdb/sync_hinauf.h"

#include "base/json_record.h"

namespace talvor::server {

namespace sync_hinauf_intern {

struct aenderung {
  int64_t EntityID = 0;
  std::string EntityType;
  std::string Action;
  json::Value Data;
  std::string LocalSyncID;
};
TALVOR_JSON_DECLARE(aenderung);
TALVOR_JSON_FIELDS(aenderung, TALVOR_FIELD(EntityID, "entity_id"),
                   TALVOR_FIELD(EntityType, "entity_type"), TALVOR_FIELD(Action, "action"),
                   TALVOR_FIELD(Data, "data"), TALVOR_FIELD(LocalSyncID, "local_sync_id"));

struct koerper {
  json::List<aenderung> Changes;
};
TALVOR_JSON_DECLARE(koerper);
TALVOR_JSON_FIELDS(koerper, TALVOR_FIELD(Changes, "changes"));

struct abgewiesen {
  // Kept as a raw JSON value because the reply may give the id as a string or a number; lokLocalID
  // brings both to text.
  json::Value LocalSyncID;
  json::Map<std::string, std::string> Fields;
};
TALVOR_JSON_DECLARE(abgewiesen);
TALVOR_JSON_FIELDS(abgewiesen, TALVOR_FIELD(LocalSyncID, "local_sync_id"),
                   TALVOR_FIELD(Fields, "fields"));

struct antwort {
  json::List<json::Value> UploadedLocalIds;
  json::List<abgewiesen> Rejected;
};
TALVOR_JSON_DECLARE(antwort);
TALVOR_JSON_FIELDS(antwort, TALVOR_FIELD(UploadedLocalIds, "uploaded_local_ids"),
                   TALVOR_FIELD(Rejected, "rejected"));

}  // namespace sync_hinauf_intern

using namespace sync_hinauf_intern;

std::optional<std::string> lokSyncHinaufKoerper(const std::vector<lokSyncPlanFz>& plaene,
                                                const std::vector<lokSyncExtra>& extras) {
  koerper k;
  for (const lokSyncPlanFz& p : plaene) {
    // A plan may exist only for downward steps, agreements or conflicts; such a vehicle sends
    // nothing.
    if (p.Hinauf.empty()) continue;
    json::Value::Object daten;
    // A later step with the same API name wins.
    for (const lokSyncSchritt& s : p.Hinauf)
      daten[std::string(s.Feld->Api)] = apiWert(*s.Feld, s.Wert);
    k.Changes.push_back({p.LokID, "lok", "update", json::Value(std::move(daten)), p.FzID});
  }
  for (const lokSyncExtra& x : extras)
    k.Changes.push_back({x.EntityID, x.Typ, x.Aktion, json::Value(x.Daten), x.LocalID});
  if (k.Changes.empty()) return std::nullopt;
  // A failed marshal gives nullopt just like an empty list, so the caller gets the whole body or
  // none.
  base::Result<std::string> text = json::marshal(k);
  if (!text) return std::nullopt;
  return *text;
}

std::string lokLocalID(const json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isNumber()) return kurzZahl(v.asNumber());
  return "";
}

base::Result<lokSyncHochErgebnis> lokSyncHinaufAntwort(std::string_view body) {
  antwort a;
  if (base::Result<void> ok = json::unmarshal(body, a); !ok) return base::fail(ok.error());
  lokSyncHochErgebnis e;
  for (const json::Value& id : a.UploadedLocalIds) e.hochgeladen.insert(lokLocalID(id));
  for (const abgewiesen& r : a.Rejected) {
    // The lookup creates the entry, so a refusal without fields still counts as refused. Several
    // refusals for one id merge, and for the same field the last reason wins.
    std::map<std::string, std::string>& felder = e.abgelehnt[lokLocalID(r.LocalSyncID)];
    for (const auto& [k, grund] : r.Fields) felder[k] = grund;
  }
  return e;
}

}  // namespace talvor::server
