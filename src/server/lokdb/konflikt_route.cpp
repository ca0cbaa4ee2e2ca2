// The routes of the sync's questions: the status the browsers show, and the decision that
// answers one question (or all field questions of a vehicle). A decision holds the pass lock
// for its whole length, so it never runs inside a sync pass and two decisions run one after
// the other.
#include <set>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "server/antwort.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"

namespace talvor::server {

namespace {

constexpr size_t kEntscheidungKoerper = 4096;
constexpr base::Duration kEntscheidungFrist = std::chrono::seconds(20);

struct entscheidungAnfrage {
  std::string fzId;
  std::string art;
  std::string feld;
  std::string wahl;
};
TALVOR_JSON_DECLARE(entscheidungAnfrage);
TALVOR_JSON_FIELDS(entscheidungAnfrage, TALVOR_FIELD(fzId, "fzId"), TALVOR_FIELD(art, "art"),
                   TALVOR_FIELD(feld, "feld"), TALVOR_FIELD(wahl, "wahl"));

// Holds the pass lock for the rest of the request, on every way out.
class TALVOR_SCOPED_CAPABILITY laufHalten {
 public:
  explicit laufHalten(lokSyncLauf& l) TALVOR_ACQUIRE(l) : l_(l) { l_.lock(); }
  ~laufHalten() TALVOR_RELEASE() { l_.unlock(); }
  laufHalten(const laufHalten&) = delete;
  laufHalten& operator=(const laufHalten&) = delete;

 private:
  lokSyncLauf& l_;
};

// The stored questions the request answers, in stored order; one per identity, since the
// first answer removes every question of that identity.
std::vector<lokSyncKonflikt> gewaehlt(const lokSyncAnlage& st, const entscheidungAnfrage& a) {
  std::vector<lokSyncKonflikt> aus;
  std::set<std::string> gesehen;
  for (const lokSyncKonflikt& k : st.Konflikte) {
    if (k.FzID != a.fzId || k.Art != a.art) continue;
    if (k.Feld != a.feld && !(a.art == "feld" && a.feld == "*")) continue;
    if (gesehen.insert(lokSyncKennung(k)).second) aus.push_back(k);
  }
  return aus;
}

}  // namespace

void LokDb::handleLokDbAbgleichStand(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "GET")) return;
  writeJSON(w, sync_->lokSyncStandAntwort());
}

void LokDb::handleLokDbKonflikt(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "POST")) return;
  entscheidungAnfrage a;
  // Too long, unreadable and nameless are all the same refusal here.
  if (!koerperLesen(r, a, kEntscheidungKoerper) || a.fzId.empty()) {
    writeJSONError(w, 400, "bad_json", "Entscheidung nicht lesbar");
    return;
  }
  LokSync* sync = sync_.get();
  if (sync == nullptr) {
    writeJSONError(w, 503, "kein_abgleich", "Der Abgleich läuft nicht.");
    return;
  }
  laufHalten halten(sync->lauf);
  const std::vector<lokSyncKonflikt> fragen = gewaehlt(sync->lokSyncLesen(), a);
  if (fragen.empty()) {
    writeJSON(w, sync->lokSyncStandAntwort());
    return;
  }
  auto [ctx, cancel] = base::withTimeout(r.context(), kEntscheidungFrist, s_.clock());
  size_t angewandt = 0;
  for (const lokSyncKonflikt& k : fragen) {
    base::Result<void> ok = sync->lokSyncEntscheidung(ctx, a.wahl, k);
    if (!ok) {
      cancel();
      // What was decided before stays decided, so the count the browsers show moves too.
      if (angewandt > 0) sync->lokSyncFragenZuruf();
      writeJSONError(w, 409, "nicht_moeglich", ok.error().message());
      return;
    }
    ++angewandt;
  }
  cancel();
  sync->lokSyncFragenZuruf();
  writeJSON(w, sync->lokSyncStandAntwort());
}

}  // namespace talvor::server
