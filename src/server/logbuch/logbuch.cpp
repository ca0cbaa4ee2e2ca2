/*
 * Keeps the project's logbook, a list of JSON entries, together with a change counter; both are
 * guarded by the central lock s_.mu. Server entries arrive singly or as a prepared batch, pass a
 * flood test, are appended and cut to the newest kLogbuchHoechstens. Each change raises the
 * counter, asks for a save and announces the new counter on the event stream. Clients read the
 * book whole or from a known entry on, and write by appending to it or replacing it.
 */
#include "server/logbuch/logbuch.h"

#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "project/kennung.h"
#include "server/antwort.h"
#include "server/etag.h"
#include "server/projekt/lauf.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

namespace logbuch_intern {

struct LogbuchAntwort {
  json::List<json::Value> logbuch;
  uint64_t seq = 0;
  // True when the list is the whole logbook and replaces what the client has, false when it holds
  // only the entries after the one asked for.
  bool voll = false;
};
TALVOR_JSON_DECLARE(LogbuchAntwort);
TALVOR_JSON_FIELDS(LogbuchAntwort, TALVOR_FIELD(logbuch, "logbuch"), TALVOR_FIELD(seq, "seq"),
                   TALVOR_FIELD(voll, "voll"));

// "seq" is the change counter the window read before it replaced the whole logbook.
struct LogbuchEingang {
  // Both lists can be null, which means "not sent". That differs from an empty list: an empty
  // "logbuch" clears the whole book.
  json::List<json::Value> append;
  json::List<json::Value> logbuch;
  std::optional<uint64_t> seq;
};
TALVOR_JSON_DECLARE(LogbuchEingang);
TALVOR_JSON_FIELDS(LogbuchEingang, TALVOR_FIELD(append, "append"), TALVOR_FIELD(logbuch, "logbuch"),
                   TALVOR_FIELD(seq, "seq"));

struct LogbuchGespeichert {
  bool ok = true;
  int64_t count = 0;
  uint64_t seq = 0;
};
TALVOR_JSON_DECLARE(LogbuchGespeichert);
TALVOR_JSON_FIELDS(LogbuchGespeichert, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(count, "count"),
                   TALVOR_FIELD(seq, "seq"));

constexpr std::string_view kLogbuchErwartet = R"(erwarte {"append":[…]} oder {"logbuch":[…]})";
// The three limits work together: a message is refused once three equal ones lie among the newest
// 30 entries and within the last 10 seconds.
constexpr size_t kFlutFenster = 30;
constexpr int64_t kFlutMillis = 10'000;
constexpr int kFlutAb = 3;

// An entry without a usable time gets 0 and so looks very old, which ends a flood scan that
// reaches it.
int64_t zeitstempel(const json::Value& e) {
  const json::Value* ts = e.find("ts");
  if (!ts || !ts->isNumber() || !std::isfinite(ts->asNumber())) return 0;
  return static_cast<int64_t>(std::trunc(ts->asNumber()));
}

bool textGleich(const json::Value& e, std::string_view key, std::string_view wert) {
  const json::Value* v = e.find(key);
  return v && v->isString() && v->asString() == wert;
}

// An entry needs a non-empty text id, because lesen finds the point to continue from by id.
// schreiben drops the others without an error.
bool eintragBehalten(const json::Value& e) {
  const json::Value* id = e.find("id");
  return e.isObject() && id && id->isString() && !id->asString().empty();
}

// Cuts from the front, where the oldest entries are. With `abfall` given, the dropped entries are
// moved there, so the owner of that vector decides when they are destroyed.
void kuerzen(json::List<json::Value>& l, std::vector<json::Value>* abfall = nullptr) {
  if (l.size() <= kLogbuchHoechstens) return;
  const auto bis = l.end() - static_cast<ptrdiff_t>(kLogbuchHoechstens);
  if (abfall != nullptr) std::move(l.begin(), bis, std::back_inserter(*abfall));
  l.erase(l.begin(), bis);
}

// Converts by way of the JSON text; if encoding fails, the result is a default value.
json::Value alsWert(const satz::Satz& s) {
  json::Value v;
  base::Result<std::string> text = json::marshal(s);
  if (text) (void)json::unmarshal(*text, v);
  return v;
}

}  // namespace logbuch_intern

using namespace logbuch_intern;

// Compares kind, name and message with the newest entries, going backwards. Equal entries 2, 5 and
// 9 seconds old refuse a new one; if the oldest is 11 seconds old, only two count and it passes.
// Refused messages are not stored and therefore do not prolong the block.
bool logbuchFlut(const std::vector<json::Value>& eintraege, std::string_view kind,
                 std::string_view name, std::string_view msg, base::Time jetzt) {
  const int64_t ms = jetzt.unixMilli();
  int gleich = 0;
  size_t gesehen = 0;
  for (auto it = eintraege.rbegin(); it != eintraege.rend() && gesehen < kFlutFenster;
       ++it, ++gesehen) {
    // The list is in order of arrival, so the scan stops at the first entry that is too old
    // instead of looking further back.
    if (ms - zeitstempel(*it) > kFlutMillis) break;
    if (textGleich(*it, "kind", kind) && textGleich(*it, "name", name) &&
        textGleich(*it, "msg", msg))
      ++gleich;
  }
  return gleich >= kFlutAb;
}

Logbuch::Logbuch(Server& s) : s_(s) {}

void Logbuch::logbuchAppendServer(std::string_view kind, std::string_view name,
                                  std::string_view msg, int sev) {
  logbuchAppendServerMehr(kind, name, msg, sev, {});
}

// Takes the central lock, so code that already holds it has to call logbuchAnhaengenLocked
// instead.
void Logbuch::logbuchAppendServerMehr(std::string_view kind, std::string_view name,
                                      std::string_view msg, int sev,
                                      const std::vector<satz::Satz>& mehr) {
  base::MutexLock lock(s_.mu);
  logbuchAnhaengenLocked(kind, name, msg, sev, mehr);
}

void Logbuch::logbuchAnhaengenLocked(std::string_view kind, std::string_view name,
                                     std::string_view msg, int sev,
                                     const std::vector<satz::Satz>& mehr) {
  s_.mu.assertHeld();
  const base::Time jetzt = s_.clock().now();
  json::List<json::Value>& liste = s_.project.Logbuch;
  // A refused message changes nothing: no entry, no new counter, no save.
  if (logbuchFlut(liste, kind, name, msg, jetzt)) return;
  json::Value::Object e;
  e["id"] = base::sprintf("srv-%d-%d", jetzt.unixMilli(), jetzt.unixNano() % 1000);
  e["ts"] = jetzt.unixMilli();
  e["kind"] = std::string(kind);
  e["cat"] = std::string();
  e["name"] = std::string(name);
  e["msg"] = std::string(msg);
  e["sev"] = sev;
  if (!mehr.empty()) {
    json::Value::Array saetze;
    for (const satz::Satz& s : mehr) saetze.push_back(alsWert(s));
    e["mehr"] = std::move(saetze);
  }
  liste.push_back(json::Value(std::move(e)));
  kuerzen(liste);
  // Raised under the same lock as the change to the list, so counter and list always match for
  // whoever holds the lock.
  ++logbuchSeq;
  sichern();
  broadcastLogbuchSeq(logbuchSeq);
}

namespace {
// Serves only to rule out unequal texts quickly; equal hashes do not prove equal texts, so the
// texts are still compared.
size_t logbuchHash(std::string_view k, std::string_view n, std::string_view m) {
  const std::hash<std::string_view> h;
  return (h(k) * 31 + h(n)) * 31 + h(m);
}
}  // namespace

// Builds the entries of a batch in advance without touching the project, so it does not need the
// lock. The result keeps a pointer to `zeilen`, which has to stay alive and unchanged until the
// batch has been appended.
Logbuch::Vorrat Logbuch::logbuchVorrat(
    std::string_view kind, const std::vector<std::pair<std::string, std::string>>& zeilen,
    int sev) {
  Vorrat v{.kind = std::string(kind), .zeilen = &zeilen};
  const base::Time jetzt = s_.clock().now();
  v.ms = jetzt.unixMilli();
  // All entries of the batch share this id and time. Since lesen searches from the newest entry,
  // such an id stands for the last stored entry of its batch.
  const std::string id = base::sprintf("srv-%d-%d", v.ms, jetzt.unixNano() % 1000);
  v.eintraege.reserve(zeilen.size());
  v.hashes.reserve(zeilen.size());
  for (const auto& [name, msg] : zeilen) {
    json::Value::Object e;
    e["id"] = id;
    e["ts"] = v.ms;
    e["kind"] = v.kind;
    e["cat"] = std::string();
    e["name"] = name;
    e["msg"] = msg;
    e["sev"] = sev;
    v.eintraege.emplace_back(std::move(e));
    // Entries, hashes and lines belong together by index, so one entry is added to each vector per
    // line.
    v.hashes.push_back(logbuchHash(kind, name, msg));
  }
  return v;
}

// Needs s_.mu held and uses up the batch: its entries are moved into the logbook, so a Vorrat can
// be appended only once.
void Logbuch::logbuchAnhaengenVieleLocked(Vorrat& v) {
  s_.mu.assertHeld();
  if (v.zeilen == nullptr || v.zeilen->empty()) return;
  const std::string_view kind = v.kind;
  // The flood test measures from the time the batch was prepared, the same time its entries carry.
  const int64_t ms = v.ms;
  json::List<json::Value>& liste = s_.project.Logbuch;
  // The flood test of logbuchFlut over a window of the newest entries as plain texts: the list's
  // last ones, then each one appended here. The texts are views into the list and into `zeilen`;
  // the list is only appended to after the window's last use. An entry without all three texts
  // never counts; a hash of the three spares most comparisons.
  struct fenster {
    int64_t ts;
    std::optional<size_t> hash{};
    std::string_view kind{}, name{}, msg{};
  };
  std::deque<fenster> neueste;
  const auto textVon = [](const json::Value& e, std::string_view key) -> const std::string* {
    const json::Value* w = e.find(key);
    return w && w->isString() ? &w->asString() : nullptr;
  };
  // Starts so that at most 30 entries are read: from index 70 with 100 entries, from 0 with 20.
  // The oldest ends up at the front of the window.
  for (size_t i = liste.size() > kFlutFenster ? liste.size() - kFlutFenster : 0; i < liste.size();
       ++i) {
    fenster f{.ts = zeitstempel(liste[i])};
    const std::string *k = textVon(liste[i], "kind"), *n = textVon(liste[i], "name"),
                      *m = textVon(liste[i], "msg");
    if (k && n && m) {
      f.hash = logbuchHash(*k, *n, *m);
      f.kind = *k;
      f.name = *n;
      f.msg = *m;
    }
    neueste.push_back(f);
  }
  const auto flut = [&](size_t hash, std::string_view name, std::string_view msg) {
    int gleich = 0;
    size_t gesehen = 0;
    for (auto it = neueste.rbegin(); it != neueste.rend() && gesehen < kFlutFenster;
         ++it, ++gesehen) {
      if (ms - it->ts > kFlutMillis) break;
      // An entry without a hash never equals one, so incomplete entries drop out at the first
      // comparison.
      if (it->hash == hash && it->kind == kind && it->name == name && it->msg == msg) ++gleich;
    }
    return gleich >= kFlutAb;
  };
  // The lines the flood test lets through, of which only the newest ones survive the cut.
  std::vector<size_t> durch;
  const std::vector<std::pair<std::string, std::string>>& zeilen = *v.zeilen;
  for (size_t i = 0; i < zeilen.size(); ++i) {
    const auto& [name, msg] = zeilen[i];
    if (flut(v.hashes[i], name, msg)) continue;
    // An accepted line joins the window at once, so the lines of a batch count against each other:
    // of five equal lines in a row, three pass and two are dropped.
    neueste.push_back({ms, v.hashes[i], kind, name, msg});
    if (neueste.size() > kFlutFenster) neueste.pop_front();
    durch.push_back(i);
  }
  // Counted before the cut below, so the counter advances as far as if each line had been appended
  // singly.
  const uint64_t dazu = durch.size();
  // Lines that the cut would remove again right away are not appended in the first place.
  if (durch.size() > kLogbuchHoechstens)
    durch.erase(durch.begin(), durch.end() - static_cast<ptrdiff_t>(kLogbuchHoechstens));
  // From here on the window must not be used any more, since growing the list can move the texts
  // its views point to.
  for (size_t i : durch) liste.push_back(std::move(v.eintraege[i]));
  if (dazu == 0) return;
  kuerzen(liste, &v.abfall);
  logbuchSeq += dazu;
  sichern();
  // The whole batch is announced with a single message carrying the final counter.
  broadcastLogbuchSeq(logbuchSeq);
}

// Does both steps at once for callers without a prepared batch; the entries are then built while
// the lock is held.
void Logbuch::logbuchAnhaengenVieleLocked(
    std::string_view kind, const std::vector<std::pair<std::string, std::string>>& zeilen,
    int sev) {
  Vorrat v = logbuchVorrat(kind, zeilen, sev);
  logbuchAnhaengenVieleLocked(v);
}

void Logbuch::sichern() {
  // The function may be unset, and then no save is scheduled.
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

void Logbuch::broadcastLogbuchSeq(uint64_t seq) {
  if (seq == 0) return;
  if (streamMux* mux = s_.stroeme().mux())
    mux->dispatch("logbuch", base::sprintf("{\"logbuch\":{\"seq\":%d}}", seq));
}

void Logbuch::wanderNotizenInsLogbuch() {
  std::vector<project::WanderNotiz> notizen;
  {
    base::MutexLock lock(s_.mu);
    // The swap empties the project's list, so each note is handed over only once. The lock is
    // released before the loop because logbuchAppendServer takes it itself.
    notizen.swap(s_.project.WanderNotizen);
  }
  for (const project::WanderNotiz& n : notizen) logbuchAppendServer("system", n.Name, n.Msg, 1);
}

void Logbuch::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/logbuch",
             [this](http::ResponseWriter& w, http::Request& r) { handleLogbuch(w, r); });
}

void Logbuch::handleLogbuch(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return lesen(w, r);
  if (r.method == "POST") return schreiben(w, r);
  methodeNichtErlaubt(w);
}

void Logbuch::lesen(http::ResponseWriter& w, http::Request& r) {
  const std::string ab(base::trimSpace(r.query().get("ab")));
  LogbuchAntwort antwort;
  std::string etag;
  {
    base::MutexLock lock(s_.mu);
    antwort.seq = logbuchSeq;
    const std::string kennung = project::projektKennungFuer(&s_.project, s_.projectPath);
    const size_t n = s_.project.Logbuch.size();
    // The tag covers project, length, counter and the starting id. The id belongs in it because
    // the same logbook gives a different answer for each starting point.
    etag = s_.etagMitStart(ab.empty() ? base::sprintf("lb:%s:%d", kennung, n)
                                      : base::sprintf("lb:%s:%d:%s", kennung, n, ab),
                           static_cast<int64_t>(logbuchSeq));
  }
  w.header().set("Cache-Control", "no-store");
  w.header().set("ETag", etag);
  // The list is copied only after this check, so a client that is up to date costs no copy.
  if (etagPasst(r.header.get("If-None-Match"), etag)) {
    w.writeHeader(304);
    return;
  }
  {
    base::MutexLock lock(s_.mu);
    // The counter was read before the list, so after a change in between it can lag behind the
    // list but not run ahead of it.
    antwort.logbuch = s_.project.Logbuch;
  }
  antwort.logbuch.setNotNull();
  antwort.voll = true;
  if (!ab.empty()) {
    json::List<json::Value>& l = antwort.logbuch;
    for (auto it = l.rbegin(); it != l.rend(); ++it) {
      if (!textGleich(*it, "id", ab)) continue;
      // base() of a reverse iterator points one past the entry found, so that entry goes too: from
      // a, b, c, d with "ab" = b, c and d remain. If the id is no longer there, the whole list is
      // sent with "voll" true.
      l.erase(l.begin(), it.base());
      antwort.voll = false;
      break;
    }
  }
  writeJSON(w, antwort);
}

void Logbuch::schreiben(http::ResponseWriter& w, http::Request& r) {
  base::Result<std::string> body = r.body(kLogbuchKoerperHoechstens);
  if (koerperZuGross(w, body, kLogbuchErwartet)) return;
  LogbuchEingang eingang;
  if (!body || !json::unmarshal(*body, eingang) ||
      (eingang.append.isNull() && eingang.logbuch.isNull()))
    return textAntwort(w, 400, kLogbuchErwartet);
  // If both lists are sent, "logbuch" wins and "append" is ignored.
  const bool ersetzen = !eingang.logbuch.isNull();
  json::List<json::Value>& gegeben = ersetzen ? eingang.logbuch : eingang.append;
  // Kept in order; an entry beyond the size cap is refused, the others of the request are
  // still taken.
  std::vector<json::Value> neu;
  int zuGross = 0;
  for (json::Value& e : gegeben) {
    // A value of another type rejects the whole request before anything is stored; a null is
    // merely skipped further down.
    if (!e.isObject() && !e.isNull()) return textAntwort(w, 400, kLogbuchErwartet);
    if (!eintragBehalten(e)) continue;
    base::Result<std::string> kodiert = json::marshal(e);
    // The size is measured on the encoded entry, not on the request text.
    if (!kodiert || kodiert->size() > kLogbuchEintragHoechstens) {
      ++zuGross;
      continue;
    }
    neu.push_back(std::move(e));
  }
  LogbuchGespeichert antwort;
  std::optional<std::string> veraltet;
  {
    base::MutexLock lock(s_.mu);
    // A replace from a window that has not seen the latest change would wipe what came since.
    if (ersetzen) veraltet = ersetzenVeraltet(eingang.seq, logbuchSeq, "Das Logbuch wurde");
    if (!veraltet) {
      json::List<json::Value>& liste = s_.project.Logbuch;
      // Emptied only after the counter check has passed, so a refused replace leaves the logbook
      // as it was.
      if (ersetzen) liste = json::List<json::Value>::makeEmpty();
      for (json::Value& e : neu) liste.push_back(std::move(e));
      kuerzen(liste);
      // Raised even if no entry of the request was kept.
      antwort.seq = ++logbuchSeq;
      antwort.count = static_cast<int64_t>(liste.size());
    }
  }
  if (veraltet) return textAntwort(w, 409, *veraltet);
  sichern();
  // Uses the value taken under the lock, since logbuchSeq may already have moved on.
  broadcastLogbuchSeq(antwort.seq);
  // The answer is 400 although the remaining entries are already stored, so repeating the same
  // request would append them a second time.
  if (zuGross > 0) {
    return textAntwort(
        w, 400,
        base::sprintf("%d Logbuch-Eintrag/Einträge größer als 16 KiB abgewiesen — die übrigen "
                      "Einträge wurden übernommen.",
                      zuGross));
  }
  writeJSON(w, antwort);
}

}  // namespace talvor::server
