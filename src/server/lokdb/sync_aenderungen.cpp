/*
 * Fetches the portal's change feed and turns it into a view of when the keys of each database
 * vehicle last changed there. The reply's server time supplies the zone for stamps without one and
 * the shift from the portal's clock to the local one, so both are set before the first change is
 * read. Each change then becomes a deletion or key times, where the latest time wins. An
 * unreadable stamp or data field does not stop the rest.
 */
#include "server/lokdb/sync_aenderungen.h"

#include <cmath>

#include "base/json_record.h"
#include "base/text_trim.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(lokSyncAenderung, TALVOR_FIELD(EntityType, "entity_type"),
                   TALVOR_FIELD(EntityID, "entity_id"), TALVOR_FIELD(Action, "action"),
                   TALVOR_FIELD(Data, "data"), TALVOR_FIELD(ChangedAt, "changed_at"));
TALVOR_JSON_FIELDS(lokSyncDownAntwort, TALVOR_FIELD(Changes, "changes"),
                   TALVOR_FIELD(ServerTime, "server_time"));

namespace {

// Reads exactly `n` digits from `von`; `aus` is written on success alone. Callers ask for at most
// 4 digits, so the int cannot overflow.
bool ziffern(std::string_view s, size_t von, size_t n, int& aus) {
  if (von + n > s.size()) return false;
  int x = 0;
  for (size_t i = von; i < von + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    x = x * 10 + (s[i] - '0');
  }
  aus = x;
  return true;
}

// `monat` must lie in 1 to 12, as it indexes the table. February 1900 has 28 days, February 2000
// has 29.
int tageIm(int64_t jahr, int monat) {
  static constexpr int kTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool schalt = (jahr % 4 == 0 && jahr % 100 != 0) || jahr % 400 == 0;
  return monat == 2 && schalt ? 29 : kTage[monat - 1];
}

// "2024-05-17 14:03:09", a fraction of the second allowed after it.
std::optional<base::Civil> datumUndZeit(std::string_view s) {
  int j = 0, mo = 0, t = 0, h = 0, mi = 0, se = 0;
  if (s.size() < 19 || !ziffern(s, 0, 4, j) || s[4] != '-' || !ziffern(s, 5, 2, mo) ||
      s[7] != '-' || !ziffern(s, 8, 2, t) || s[10] != ' ' || !ziffern(s, 11, 2, h) ||
      s[13] != ':' || !ziffern(s, 14, 2, mi) || s[16] != ':' || !ziffern(s, 17, 2, se))
    return std::nullopt;
  int32_t nano = 0;
  if (s.size() > 19) {
    // A separator needs at least one digit after it, so a text of exactly 20 characters fails.
    if ((s[19] != '.' && s[19] != ',') || s.size() == 20) return std::nullopt;
    // Each digit weighs a tenth of the one before: ".25" gives 200,000,000 + 50,000,000 ns. From
    // the tenth digit on the weight is 0, so longer fractions are cut off, not rounded.
    int32_t stelle = 100'000'000;
    for (size_t i = 20; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      nano += (s[i] - '0') * stelle;
      stelle /= 10;
    }
  }
  // The month is tested before tageIm uses it as an index. A leap second (60) is refused.
  if (mo < 1 || mo > 12 || t < 1 || t > tageIm(j, mo) || h > 23 || mi > 59 || se > 59)
    return std::nullopt;
  return base::Civil{j, mo, t, h, mi, se, nano};
}

}  // namespace

base::Time lokSyncDrueben::zeitVon(std::string_view text) const {
  text = base::trimSpace(text);
  if (text.empty()) return {};
  if (std::optional<base::Civil> c = datumUndZeit(text))
    return (zone ? base::fromCivil(*c, *zone) : base::fromCivilLocal(*c)).add(versatz);
  // A stamp with its own offset needs no zone, just the clock shift.
  if (base::Result<base::Time> t = base::parseRFC3339(text)) return t->add(versatz);
  return {};
}

base::Result<lokSyncDown> lokSyncDownHolen(const base::Context& ctx, const portalClient& c,
                                           const std::string& token, const std::string& seit) {
  PortalAbfrage q;
  q["since"] = {base::trimSpace(seit).empty() ? std::string("now") : seit};
  lokSyncDownAntwort a;
  if (base::Result<void> ok = c.get(ctx, "/sync/down", q, token, portalZiel(a)); !ok)
    return base::fail(ok.error());
  return lokSyncDown{std::move(a.Changes), std::move(a.ServerTime)};
}

std::optional<json::Value::Object> lokSyncDaten(const json::Raw& daten) {
  if (daten.isEmpty()) return std::nullopt;
  std::string text = daten.text();
  std::string innen;
  // Unwraps one level of JSON string. Text that is not a JSON string fails this step and is parsed
  // as it stands.
  if (json::unmarshal(text, innen)) text = std::move(innen);
  json::Value v;
  if (!json::unmarshal(text, v) || !v.isObject()) return std::nullopt;
  return v.asObject();
}

lokSyncDrueben lokSyncDruebenLesen(const std::vector<lokSyncAenderung>& aenderungen,
                                   const std::string& serverZeit, base::Time passStart) {
  lokSyncDrueben d;
  d.serverZeit = serverZeit;
  if (base::Result<base::Time> st = base::parseRFC3339(serverZeit)) {
    d.zone = st->offset();
    // A pass start of 12:00:05 against a server time of 12:00:00 gives +5 s, so a portal stamp of
    // 11:59:50 counts as 11:59:55 here. Without a readable server time the shift stays 0.
    d.versatz = passStart.sub(*st);
  }
  auto vermerken = [&d](int64_t id, const std::string& key, base::Time t) {
    std::map<std::string, base::Time>& z = d.zeiten[id];
    auto it = z.find(key);
    // A missing key compares as the zero time, so an unreadable stamp adds no key, though the
    // vehicle's map may then exist empty.
    if (t.after(it == z.end() ? base::Time() : it->second)) z[key] = t;
  };
  for (const lokSyncAenderung& a : aenderungen) {
    if (a.EntityID < 1) continue;
    const base::Time t = d.zeitVon(a.ChangedAt);
    const std::optional<json::Value::Object> daten = lokSyncDaten(a.Data);
    if (a.EntityType.empty() || a.EntityType == "lok") {
      if (a.Action == "delete") {
        // Kept even with an unreadable stamp, then as the zero time. Of several deletions of one
        // entry the last in the feed stands.
        d.geloescht[a.EntityID] = t;
        continue;
      }
      if (daten)
        for (const auto& [key, wert] : *daten) vermerken(a.EntityID, key, t);
    } else if (a.EntityType == "fkey") {
      if (!daten) continue;
      auto nr = daten->find("fkey_nr");
      if (nr == daten->end() || !nr->second.isNumber()) continue;
      // The fraction is dropped, so 3 and 3.7 both lead to the key "fkey:3".
      const double n = std::trunc(nr->second.asNumber());
      // A number beyond any function number names no key.
      if (!(std::fabs(n) < 1e15)) continue;
      vermerken(a.EntityID, "fkey:" + std::to_string(static_cast<int64_t>(n)), t);
    } else {
      // Other kinds count as one key named after their type, whatever their data holds.
      vermerken(a.EntityID, a.EntityType, t);
    }
  }
  return d;
}

}  // namespace talvor::server
