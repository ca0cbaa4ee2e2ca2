/*
 * Plays a web portal under /api/v1 for tests, keeping projects, tickets, locomotive entries and
 * pictures in memory and answering requests out of them. The handler installed in the constructor
 * calls a test's hook, then rechnen for projects, tickets and /loks/ subpaths, then bedienen for
 * sync, lists and pictures; a nullopt from one passes the request on. mu_ guards the stored state:
 * rechnen and bedienen take it once and the helpers they call rely on that, so a helper must not
 * call a method that locks it. Tests fill the state through the setters and read back copies.
 */
#include "fakes/fake_portal.h"

#include <algorithm>
#include <ctime>

#include "base/crypto.h"
#include "base/json.h"
#include "base/time.h"

namespace talvor::fakes {

namespace {
constexpr std::string_view kWurzel = "/api/v1";

std::string jetztText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

PortalAntwort jsonAntwort(int status, const json::Value& v) {
  return {.status = status, .body = json::marshal(v).value_or("null"), .contentType = "application/json"};
}

PortalAntwort jsonText(int status, std::string body) {
  return {.status = status, .body = std::move(body), .contentType = "application/json"};
}

// The parts of a multipart form: name -> (file name, content).
std::map<std::string, std::pair<std::string, std::string>> formTeile(const PortalAnfrage& a) {
  std::map<std::string, std::pair<std::string, std::string>> teile;
  const std::string typ = a.feld("Content-Type");
  const size_t b = typ.find("boundary=");
  if (b == std::string::npos) return teile;
  std::string grenze = typ.substr(b + 9);
  // A quoted boundary loses its quotes: "abc" has its closing quote at index 4, so 4 - 1 = 3
  // characters are taken from index 1.
  if (!grenze.empty() && grenze.front() == '"') grenze = grenze.substr(1, grenze.find('"', 1) - 1);
  const std::string trenner = "--" + grenze;
  size_t pos = a.body.find(trenner);
  while (pos != std::string::npos) {
    pos += trenner.size();
    if (a.body.compare(pos, 2, "--") == 0) break;
    const size_t kopfEnde = a.body.find("\r\n\r\n", pos);
    if (kopfEnde == std::string::npos) break;
    const std::string kopf = a.body.substr(pos, kopfEnde - pos);
    // The line break before the next delimiter belongs to the delimiter, so it is part of the
    // search text and stays out of the content. A binary file thus comes back byte for byte.
    const size_t naechste = a.body.find("\r\n" + trenner, kopfEnde + 4);
    if (naechste == std::string::npos) break;
    // A key the part's header lacks gives an empty text, so a plain form field is stored with an
    // empty file name. The 2 skips the equals sign and the opening quote.
    auto wert = [&kopf](const std::string& k) {
      const size_t i = kopf.find(k + "=\"");
      if (i == std::string::npos) return std::string();
      const size_t s = i + k.size() + 2;
      return kopf.substr(s, kopf.find('"', s) - s);
    };
    teile[wert("name")] = {wert("filename"), a.body.substr(kopfEnde + 4, naechste - kopfEnde - 4)};
    // Skipping the two line-break characters lands on the delimiter that ended this part, which
    // starts the next one.
    pos = a.body.find(trenner, naechste + 2);
  }
  return teile;
}

// Hash and size are computed from the bytes at each call, so they cannot drift from the content.
// File name, note and device are left out when empty.
json::Value fassungWert(const FakePortal::Fassung& f, int64_t projektId) {
  json::Value v(json::Value::Object{});
  v["id"] = f.id;
  v["project_id"] = projektId;
  v["hash"] = base::sha256Hex(f.bytes);
  v["groesse"] = static_cast<int64_t>(f.bytes.size());
  if (!f.dateiname.empty()) v["dateiname"] = f.dateiname;
  if (!f.notiz.empty()) v["notiz"] = f.notiz;
  if (!f.geraet.empty()) v["geraet"] = f.geraet;
  v["behalten"] = false;
  v["angelegt"] = f.angelegt;
  return v;
}

json::Value projektWert(const FakePortal::Projekt& p) {
  json::Value v(json::Value::Object{});
  v["id"] = p.id;
  v["name"] = p.name;
  v["versions"] = static_cast<int64_t>(p.fassungen.size());
  int64_t bytes = 0;
  for (const FakePortal::Fassung& f : p.fassungen) bytes += static_cast<int64_t>(f.bytes.size());
  v["bytes"] = bytes;
  if (!p.fassungen.empty()) {
    const FakePortal::Fassung& j = p.fassungen.back();
    v["newest"] = j.angelegt;
    v["newest_id"] = j.id;
    v["newest_hash"] = base::sha256Hex(j.bytes);
  }
  return v;
}

// "/a/12/b" -> {"a", "12", "b"}
std::vector<std::string> teilen(const std::string& pfad) {
  std::vector<std::string> t;
  size_t i = 1;
  // The <= lets a trailing slash yield an empty last part: /projects/ gives projects and an empty
  // text, which zahl turns into -1 and the caller into a 404.
  while (i <= pfad.size()) {
    const size_t j = pfad.find('/', i);
    t.push_back(pfad.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return t;
}

// Accepts plain digits; an empty text, a sign or a letter gives -1, so a bad id in a path ends as
// not found.
int64_t zahl(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(s);
}

}  // namespace

FakePortal::FakePortal() : ca_("Talvor Test-Portal-CA"), srv_(ca_) {
  setzen("POST /auth/device-code",
         {.body = R"({"device_code":"GERAET-1","user_code":"ABCD-EFGH",)"
                  R"("verification_uri":"https://127.0.0.1/geraet",)"
                  R"("verification_uri_complete":"https://127.0.0.1/geraet?code=ABCD-EFGH",)"
                  R"("interval":1,"expires_in":600})",
          .contentType = "application/json"});
  setzen("POST /auth/device-token", fehler(400, "authorization_pending"));
  setzen("POST /auth/logout", {.status = 204});
  optionen_ =
      R"({"products":[{"product_id":1,"name":"Andere","categories":[{"id":9,"name":"Fremd"}]},)"
      R"({"product_id":2,"name":"Talvor","categories":[{"id":3,"name":"Fahren","name_en":"Driving"},)"
      R"({"id":4,"name":"Gleisplan"}]}],"open":1,"max_open":5,)"
      R"("limits":{"betreff":120,"beschreibung":5000,"kommentar":5000,"version":40,)"
      R"("anhang_bytes":512000,"anhaenge":5,"anhang_typen":["image/png","image/jpeg"]},)"
      R"("hinweis":{"de":"Antwort meist binnen zwei Tagen.","en":"Answers usually within two days."}})";
  srv_.dienstSetzen([this](const PortalAnfrage& a) -> std::optional<PortalAntwort> {
    std::function<void(const PortalAnfrage&)> pruefen;
    {
      // The hook is copied under the lock and called without it, so it may itself call methods
      // that take mu_, and replacing it meanwhile does not destroy the running copy.
      std::lock_guard l(mu_);
      pruefen = pruefen_;
    }
    if (pruefen) pruefen(a);
    if (std::optional<PortalAntwort> r = rechnen(a)) return r;
    return bedienen(a);
  });
}

// Id 0 draws the next number; a given id moves the counter past itself: with the counter at 3, id
// 10 leaves 11 and id 2 leaves 3. A given id already in use replaces that project and its
// versions.
int64_t FakePortal::projektAnlegen(const std::string& name, int64_t id) {
  std::lock_guard l(mu_);
  if (id == 0) id = naechstesProjekt_++;
  naechstesProjekt_ = std::max(naechstesProjekt_, id + 1);
  projekte_[id] = Projekt{id, name, {}, false};
  return id;
}

// The project must exist: an unknown projektId would get a bare entry without the id and name that
// projektAnlegen fills in. The version goes to the back and so becomes the newest, even with a
// smaller id than the others. An empty angelegt takes the present local time.
int64_t FakePortal::fassungAnlegen(int64_t projektId, const std::string& bytes,
                                   const std::string& geraet, const std::string& angelegt, int64_t id) {
  std::lock_guard l(mu_);
  if (id == 0) id = naechsteFassung_++;
  naechsteFassung_ = std::max(naechsteFassung_, id + 1);
  projekte_[projektId].fassungen.push_back(
      Fassung{id, bytes, "anlage.dravotalvor", "", geraet, angelegt.empty() ? jetztText() : angelegt, 0});
  return id;
}

// An absent id changes nothing. An upload that names the removed version as its base then meets
// the unknown-base check in projektRechnen.
void FakePortal::fassungEntfernen(int64_t projektId, int64_t fassungId) {
  std::lock_guard l(mu_);
  std::vector<Fassung>& f = projekte_[projektId].fassungen;
  f.erase(std::remove_if(f.begin(), f.end(), [&](const Fassung& x) { return x.id == fassungId; }),
          f.end());
}

void FakePortal::projektLoeschen(int64_t projektId) {
  std::lock_guard l(mu_);
  // The entry stays, so requests for this id get 410 instead of the 404 of an unknown one; its
  // name becomes free for a new project.
  projekte_[projektId].geloescht = true;
}

std::optional<FakePortal::Projekt> FakePortal::projekt(int64_t projektId) const {
  std::lock_guard l(mu_);
  auto it = projekte_.find(projektId);
  if (it == projekte_.end()) return std::nullopt;
  return it->second;
}

std::vector<FakePortal::Projekt> FakePortal::projekte() const {
  std::lock_guard l(mu_);
  std::vector<Projekt> r;
  for (const auto& [id, p] : projekte_) r.push_back(p);
  return r;
}

void FakePortal::geraetSetzen(std::string g) {
  std::lock_guard l(mu_);
  geraet_ = std::move(g);
}

std::vector<FakePortal::Ticket> FakePortal::tickets() const {
  std::lock_guard l(mu_);
  std::vector<Ticket> r;
  for (const auto& [id, t] : tickets_) r.push_back(t);
  return r;
}

void FakePortal::optionenSetzen(const std::string& body) {
  std::lock_guard l(mu_);
  optionen_ = body;
}

std::optional<PortalAntwort> FakePortal::rechnen(const PortalAnfrage& a) {
  if (!a.pfad.starts_with(kWurzel)) return std::nullopt;
  const std::string pfad = a.pfad.substr(kWurzel.size());
  std::lock_guard l(mu_);
  if (pfad.starts_with("/projects")) return projektRechnen(a, pfad);
  if (pfad.starts_with("/tickets")) return ticketRechnen(a, pfad);
  // Without an answer from wartungRechnen, paths under /loks/ go on to bedienen, which serves the
  // lists set by the tests.
  if (pfad.starts_with("/loks/"))
    if (std::optional<PortalAntwort> r = wartungRechnen(a, pfad)) return r;
  return std::nullopt;
}

std::optional<PortalAntwort> FakePortal::projektRechnen(const PortalAnfrage& a, const std::string& pfad) {
  const std::vector<std::string> t = teilen(pfad);
  if (t.size() == 1) {
    if (a.methode == "GET") {
      json::Value liste(json::Value::Array{});
      for (const auto& [id, p] : projekte_)
        if (!p.geloescht) liste.asArray().push_back(projektWert(p));
      json::Value v(json::Value::Object{});
      v["projects"] = liste;
      return jsonAntwort(200, v);
    }
    if (a.methode == "POST") {
      json::Value anfrage;
      if (!json::unmarshal(a.body, anfrage) || !anfrage.find("name") || !anfrage.find("name")->isString())
        return fehler(400, "invalid_project");
      const std::string name = anfrage.find("name")->asString();
      // Creating is repeatable: the name of a live project returns that project with 200, and a
      // new one gets 201. Deleted projects do not count, so their names lead to a fresh id.
      for (const auto& [id, p] : projekte_)
        if (!p.geloescht && p.name == name) return jsonAntwort(200, projektWert(p));
      const int64_t id = naechstesProjekt_++;
      projekte_[id] = Projekt{id, name, {}, false};
      return jsonAntwort(201, projektWert(projekte_[id]));
    }
    return std::nullopt;
  }
  const int64_t id = zahl(t[1]);
  auto it = projekte_.find(id);
  if (it == projekte_.end()) return fehler(404, "not_found");
  if (it->second.geloescht) return fehler(410, "gone");
  Projekt& p = it->second;
  if (t.size() == 3 && t[2] == "versions") {
    if (a.methode == "GET") {
      json::Value liste(json::Value::Array{});
      for (const Fassung& f : p.fassungen) liste.asArray().push_back(fassungWert(f, p.id));
      json::Value v(json::Value::Object{});
      v["versions"] = liste;
      return jsonAntwort(200, v);
    }
    if (a.methode != "POST") return std::nullopt;
    auto teile = formTeile(a);
    if (!teile.count("datei")) return fehler(400, "no_file");
    // A missing base counts as 0 and one that is not a number as -1; both pass the conflict check
    // below, which asks for basis > 0.
    const int64_t basis = teile.count("base") ? zahl(teile["base"].second) : 0;
    const std::string& bytes = teile["datei"].second;
    if (!p.fassungen.empty()) {
      const Fassung& j = p.fassungen.back();
      json::Value v(json::Value::Object{});
      // Compared before the base, so sending the newest content again succeeds with 200 even from
      // an outdated base and stores nothing.
      if (j.bytes == bytes) {
        v["version"] = fassungWert(j, p.id);
        v["created"] = false;
        return jsonAntwort(200, v);
      }
      const bool bekannt = std::any_of(p.fassungen.begin(), p.fassungen.end(),
                                       [&](const Fassung& f) { return f.id == basis; });
      // With 5 as the newest id, base 3 is outdated and the 409 carries version 5; base 7 is
      // unknown and the 409 carries a blank record with project_id 0; base 5 or no base goes
      // through. In a project without versions the base is not checked.
      if (basis > 0 && (basis < j.id || !bekannt)) {
        v["base"] = basis;
        v["newest"] = basis < j.id ? fassungWert(j, p.id) : fassungWert(Fassung{}, 0);
        return jsonAntwort(409, v);
      }
    }
    // Fields in declaration order: id, bytes, file name, note, device, time, base. The base is
    // kept in the store but fassungWert does not send it.
    Fassung f{naechsteFassung_++, bytes, teile["datei"].first,
              teile.count("notiz") ? teile["notiz"].second : "", geraet_, jetztText(), basis};
    p.fassungen.push_back(f);
    json::Value v(json::Value::Object{});
    v["version"] = fassungWert(f, p.id);
    v["created"] = true;
    return jsonAntwort(201, v);
  }
  if (t.size() == 4 && t[2] == "versions" && a.methode == "GET") {
    const int64_t fid = zahl(t[3]);
    for (const Fassung& f : p.fassungen)
      if (f.id == fid) return PortalAntwort{.body = f.bytes, .contentType = "application/octet-stream"};
    return fehler(404, "not_found");
  }
  return std::nullopt;
}

// Builds the ticket from its stored request body and what was added later; the body is parsed anew
// at each call. Times are fixed except the activity, so answers can be compared as text.
std::string FakePortal::ticketJSON(const Ticket& t) const {
  json::Value anfrage;
  (void)json::unmarshal(t.body, anfrage);
  auto text = [&anfrage](const char* k) {
    const json::Value* v = anfrage.find(k);
    return v && v->isString() ? v->asString() : std::string();
  };
  json::Value v(json::Value::Object{});
  v["id"] = t.id;
  v["betreff"] = text("betreff");
  v["status"] = t.geschlossen ? "geschlossen" : "offen";
  if (t.freigabe) v["freigabe"] = true;
  v["angelegt"] = "2027-01-03 08:00:00";
  // The minute is 10 plus the additions: one comment and one attachment give 08:12:00, so a client
  // sees the ticket move. It stays a real minute up to 49 additions, 10 + 49 = 59.
  v["aktivitaet"] = "2027-01-03 08:" + std::to_string(10 + t.kommentare.size() + t.anhaenge.size()) + ":00";
  v["version"] = text("version");
  v["beschreibung"] = text("beschreibung");
  if (t.geschlossen) v["kunde_schliesst"] = "2027-01-03 09:00:00";
  json::Value events(json::Value::Array{});
  // Ids are positions from 1; they stay stable because comments are appended and never removed.
  int64_t n = 1;
  for (const std::string& k : t.kommentare) {
    json::Value e(json::Value::Object{});
    e["id"] = n++;
    e["rolle"] = "kunde";
    e["autor"] = "Neu";
    e["art"] = "kommentar";
    e["text"] = k;
    e["angelegt"] = "2027-01-03 08:20:00";
    e["eigen"] = true;
    events.asArray().push_back(e);
  }
  v["events"] = events;
  json::Value anh(json::Value::Array{});
  // The id is the position from 1, and the download in ticketRechnen subtracts 1 again; the two
  // must count alike.
  int64_t aid = 1;
  for (const auto& [name, bytes] : t.anhaenge) {
    json::Value e(json::Value::Object{});
    e["id"] = aid++;
    e["event_id"] = 0;
    e["dateiname"] = name;
    e["typ"] = "image/png";
    e["bytes"] = static_cast<int64_t>(bytes.size());
    e["angelegt"] = "2027-01-03 08:21:00";
    anh.asArray().push_back(e);
  }
  v["attachments"] = anh;
  // pid points into anfrage, which must live until its last use at rechte below. A plan needs a
  // numeric project_id, while the right to freigabe asks just that the member is there.
  const json::Value* pid = anfrage.find("project_id");
  if (pid && pid->isNumber()) {
    json::Value plan(json::Value::Object{});
    plan["project_id"] = static_cast<int64_t>(pid->asNumber());
    plan["vorhanden"] = true;
    if (const json::Value* vid = anfrage.find("project_version_id"); vid && vid->isNumber())
      plan["version_id"] = static_cast<int64_t>(vid->asNumber());
    plan["version_vorhanden"] = true;
    v["plan"] = plan;
  }
  json::Value rechte(json::Value::Object{});
  rechte["kommentieren"] = !t.geschlossen;
  rechte["anhaengen"] = !t.geschlossen;
  rechte["schliessen"] = !t.geschlossen;
  rechte["freigabe"] = pid != nullptr;
  v["rechte"] = rechte;
  return json::marshal(v).value_or("null");
}

std::optional<PortalAntwort> FakePortal::ticketRechnen(const PortalAnfrage& a, const std::string& pfad) {
  const std::vector<std::string> t = teilen(pfad);
  // Stands before the id lookup: zahl turns options into -1, which would end in a 404.
  if (t.size() == 2 && t[1] == "options" && a.methode == "GET") return jsonText(200, optionen_);
  if (t.size() == 1) {
    if (a.methode == "GET") {
      std::string liste = "[";
      for (const auto& [id, x] : tickets_) liste += (liste.size() > 1 ? "," : "") + ticketJSON(x);
      return jsonText(200, R"({"tickets":)" + liste + "]}");
    }
    if (a.methode == "POST") {
      Ticket x{naechstesTicket_++, a.body, {}, {}, false, false};
      tickets_[x.id] = x;
      return jsonText(201, ticketJSON(x));
    }
    return std::nullopt;
  }
  auto it = tickets_.find(zahl(t[1]));
  if (it == tickets_.end()) return fehler(404, "not_found");
  Ticket& x = it->second;
  if (t.size() == 2 && a.methode == "GET") return jsonText(200, ticketJSON(x));
  if (t.size() == 2 && a.methode == "PATCH") {
    json::Value v;
    // A body that cannot be read or has no boolean freigabe leaves the ticket as it is and still
    // gets 200.
    if (json::unmarshal(a.body, v))
      if (const json::Value* f = v.find("freigabe"); f && f->isBool()) x.freigabe = f->asBool();
    return jsonText(200, ticketJSON(x));
  }
  if (t.size() == 3 && t[2] == "comments" && a.methode == "POST") {
    if (x.geschlossen) return fehler(409, "ticket_closed");
    json::Value v;
    if (!json::unmarshal(a.body, v) || !v.find("text") || !v.find("text")->isString())
      return fehler(400, "invalid_comment");
    x.kommentare.push_back(v.find("text")->asString());
    return jsonText(201, ticketJSON(x));
  }
  if (t.size() == 3 && t[2] == "attachments" && a.methode == "POST") {
    auto teile = formTeile(a);
    if (!teile.count("datei")) return fehler(400, "no_file");
    x.anhaenge.push_back(teile["datei"]);
    return jsonText(201, ticketJSON(x));
  }
  if (t.size() == 4 && t[2] == "attachments" && a.methode == "GET") {
    const int64_t aid = zahl(t[3]);
    // Ids run from 1 to the number of attachments, so 0 and the -1 of an unreadable id are refused
    // before aid - 1 becomes an index.
    if (aid < 1 || aid > static_cast<int64_t>(x.anhaenge.size())) return fehler(404, "not_found");
    return PortalAntwort{.body = x.anhaenge[aid - 1].second, .contentType = "image/png"};
  }
  if (t.size() == 3 && t[2] == "close" && a.methode == "POST") {
    x.geschlossen = true;
    return jsonText(200, ticketJSON(x));
  }
  return std::nullopt;
}

std::string FakePortal::basis() const { return srv_.basis() + std::string(kWurzel); }

// Puts the root before the path and behind the method: POST /auth/logout becomes POST
// /api/v1/auth/logout. Without a space the text is a bare path and just gets the prefix.
std::string FakePortal::weg(const std::string& w) {
  const size_t sp = w.find(' ');
  if (sp == std::string::npos) return std::string(kWurzel) + w;
  return w.substr(0, sp + 1) + std::string(kWurzel) + w.substr(sp + 1);
}

void FakePortal::setzen(const std::string& w, PortalAntwort a) { srv_.setzen(weg(w), std::move(a)); }
void FakePortal::einreihen(const std::string& w, PortalAntwort a) { srv_.einreihen(weg(w), std::move(a)); }

// The id goes in unescaped, so it must hold no quote or backslash; token asks the same of its name
// and token.
PortalAntwort FakePortal::fehler(int status, const std::string& id) {
  return {.status = status, .body = R"({"error":")" + id + R"("})", .contentType = "application/json"};
}

PortalAntwort FakePortal::token(int64_t userId, const std::string& name, const std::string& token,
                                int64_t gueltigSek) {
  return {.body = R"({"user_id":)" + std::to_string(userId) + R"(,"state":"aktiv","name":")" + name +
                  R"(","token":")" + token + R"(","expires_in":)" + std::to_string(gueltigSek) + "}",
          .contentType = "application/json"};
}

// Works on a copy, so srv_ keeps the full paths while a test compares against /projects or
// /tickets.
std::vector<PortalAnfrage> FakePortal::anfragen() const {
  std::vector<PortalAnfrage> alle = srv_.anfragen();
  for (PortalAnfrage& a : alle)
    if (a.pfad.starts_with(kWurzel)) a.pfad.erase(0, kWurzel.size());
  return alle;
}

std::vector<PortalAnfrage> FakePortal::anfragen(const std::string& pfad) const {
  std::vector<PortalAnfrage> r;
  for (PortalAnfrage& a : anfragen())
    if (a.pfad == pfad) r.push_back(std::move(a));
  return r;
}

void FakePortal::vergessen() { srv_.vergessen(); }

}  // namespace talvor::fakes

namespace talvor::fakes {

namespace {

// Splits a query such as a=1&b=x%20y+z into a: 1 and b: x y z. A key without an equals sign gets
// an empty value, and of a repeated key the last value wins.
std::map<std::string, std::string> abfrageLesen(const std::string& q) {
  std::map<std::string, std::string> m;
  size_t pos = 0;
  while (pos <= q.size()) {
    size_t ende = q.find('&', pos);
    if (ende == std::string::npos) ende = q.size();
    const std::string paar = q.substr(pos, ende - pos);
    const size_t gleich = paar.find('=');
    auto entschluesseln = [](std::string s) {
      std::string o;
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') o += ' ';
        else if (s[i] == '%' && i + 2 < s.size()) {
          o += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else o += s[i];
      }
      return o;
    };
    if (!paar.empty())
      m[entschluesseln(paar.substr(0, gleich))] = gleich == std::string::npos ? "" : entschluesseln(paar.substr(gleich + 1));
    pos = ende + 1;
  }
  return m;
}

std::vector<int64_t> idListe(const std::string& text) {
  std::vector<int64_t> ids;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t ende = text.find(',', pos);
    if (ende == std::string::npos) ende = text.size();
    // Empty pieces are skipped, so 1,,3 gives 1 and 3.
    if (ende > pos) ids.push_back(std::stoll(text.substr(pos, ende - pos)));
    pos = ende + 1;
  }
  return ids;
}

// The ids of the objects in the entry's "tags" list.
std::vector<int64_t> tagIDs(const std::string& eintrag) {
  // Scans the text up to the first closing bracket after tags, so the tag objects must not hold
  // arrays of their own. The quotes in the search keep a member such as tag_id from matching, and
  // stoll stops at the first character past the number.
  std::vector<int64_t> ids;
  const size_t t = eintrag.find("\"tags\"");
  if (t == std::string::npos) return ids;
  const size_t ende = eintrag.find(']', t);
  for (size_t p = eintrag.find("\"id\"", t); p != std::string::npos && p < ende; p = eintrag.find("\"id\"", p + 4)) {
    size_t z = eintrag.find(':', p) + 1;
    while (z < eintrag.size() && eintrag[z] == ' ') ++z;
    ids.push_back(std::stoll(eintrag.substr(z)));
  }
  return ids;
}

// A portal time: RFC 3339, or "YYYY-MM-DD HH:MM:SS" read as UTC.
std::optional<base::Time> portalZeit(std::string text) {
  // 2027-01-03 08:00:00 has 19 characters with a blank at index 10 and becomes
  // 2027-01-03T08:00:00Z.
  if (text.size() == 19 && text[10] == ' ') text = text.substr(0, 10) + "T" + text.substr(11) + "Z";
  base::Result<base::Time> t = base::parseRFC3339(text);
  if (!t) return std::nullopt;
  return *t;
}

// The text of a string member of a JSON object, "" when there is none.
std::string feldText(const std::string& objekt, const std::string& name) {
  json::Value v;
  if (!json::unmarshal(objekt, v) || !v.isObject()) return "";
  auto it = v.asObject().find(name);
  if (it == v.asObject().end() || !it->second.isString()) return "";
  return it->second.asString();
}

// Shares its name with the json namespace; before :: the name lookup ignores functions, so
// json::Value still works after this.
PortalAntwort json(std::string body) { return {.body = std::move(body), .contentType = "application/json"}; }

std::string jsonText(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

size_t zahlOder(const std::map<std::string, std::string>& q, const char* k, size_t standard) {
  auto it = q.find(k);
  return it == q.end() || it->second.empty() ? standard : static_cast<size_t>(std::stoll(it->second));
}

}  // namespace

void FakePortal::loksSetzen(std::vector<std::string> eintraege) {
  std::lock_guard l(mu_);
  lokTags_.clear();
  // lokTags_[i] belongs to loks_[i], so both lists are refilled together and must keep the same
  // length and order. The tags are read before the move empties eintraege.
  for (const std::string& e : eintraege) lokTags_.push_back(tagIDs(e));
  loks_ = std::move(eintraege);
}

void FakePortal::fkeysSetzen(int64_t id, std::string liste) {
  std::lock_guard l(mu_);
  fkeys_[id] = std::move(liste);
}

void FakePortal::fkeyVerzoegerung(int ms) {
  std::lock_guard l(mu_);
  fkeyMs_ = ms;
}

// liste is the bare list; bedienen wraps it in an object under cvs. The list given to fkeysSetzen
// goes out unwrapped.
void FakePortal::cvsSetzen(int64_t id, std::string liste) {
  std::lock_guard l(mu_);
  cvs_[id] = std::move(liste);
}

void FakePortal::speedsSetzen(int64_t id, std::string liste) {
  std::lock_guard l(mu_);
  speeds_[id] = std::move(liste);
}

void FakePortal::messVerzoegerung(int ms) {
  std::lock_guard l(mu_);
  messMs_ = ms;
}

void FakePortal::tagsSetzen(std::string liste) {
  std::lock_guard l(mu_);
  tags_ = std::move(liste);
}

void FakePortal::bildSetzen(int64_t id, Bild b) {
  std::lock_guard l(mu_);
  bilder_[id] = std::move(b);
}

void FakePortal::syncDownSetzen(std::vector<std::string> aenderungen, std::string serverZeit) {
  std::lock_guard l(mu_);
  syncAenderungen_ = std::move(aenderungen);
  syncZeit_ = std::move(serverZeit);
}

void FakePortal::syncSeitGrenze(std::string grenze) {
  std::lock_guard l(mu_);
  syncGrenze_ = std::move(grenze);
}

void FakePortal::beiAnfrage(std::function<void(const PortalAnfrage&)> pruefen) {
  std::lock_guard l(mu_);
  pruefen_ = std::move(pruefen);
}

// Both texts are pasted into the answer as they are, so they must be JSON already, such as [1,2].
void FakePortal::syncUpSetzen(std::string hochgeladen, std::string abgelehnt) {
  std::lock_guard l(mu_);
  syncHoch_ = std::move(hochgeladen);
  syncAbgelehnt_ = std::move(abgelehnt);
}

// A new entry takes the next number above every id held; its record is kept as sent.
std::optional<PortalAntwort> FakePortal::lokAnlegen(const PortalAnfrage& a) {
  json::Value eintrag;
  if (!json::unmarshal(a.body, eintrag) || !eintrag.isObject() || !eintrag.find("name"))
    return fehler(422, "invalid_lok");
  int64_t id = naechsteLok_;
  // With the counter at 100 and a held id of 120, the new entry gets 121 and the counter goes to
  // 122. An id in the request is overwritten.
  for (const std::string& e : loks_) {
    json::Value v;
    if (json::unmarshal(e, v) && v.find("id") && v.find("id")->isNumber())
      id = std::max(id, static_cast<int64_t>(v.find("id")->asNumber()) + 1);
  }
  naechsteLok_ = id + 1;
  eintrag["id"] = id;
  loks_.push_back(json::marshal(eintrag).value_or("{}"));
  // Keeps the tag list in step with loks_. Tags inside the sent record are not read; they come
  // through lokTaggen.
  lokTags_.emplace_back();
  json::Value antwort(json::Value::Object{});
  antwort["id"] = id;
  antwort["name"] = *eintrag.find("name");
  return jsonAntwort(201, antwort);
}

// "/loks/<id>/tags" with {"tag_id": n}: the tag joins the entry's (an entry a script
// answered for is not held here; its tag is taken without a trace).
std::optional<PortalAntwort> FakePortal::lokTaggen(const PortalAnfrage& a, const std::string& pfad) {
  const std::vector<std::string> t = teilen(pfad);
  json::Value anfrage;
  if (t.size() != 3 || !json::unmarshal(a.body, anfrage) || !anfrage.find("tag_id") ||
      !anfrage.find("tag_id")->isNumber())
    return fehler(422, "invalid_tag");
  const int64_t id = zahl(t[1]);
  for (size_t i = 0; i < loks_.size(); ++i) {
    json::Value v;
    if (json::unmarshal(loks_[i], v) && v.find("id") && v.find("id")->isNumber() && v.find("id")->asNumber() == id) {
      // The tag goes to the filter list alone: /loks?tags= then finds the entry, but its record
      // text stays as it was.
      lokTags_[i].push_back(static_cast<int64_t>(anfrage.find("tag_id")->asNumber()));
      break;
    }
  }
  return jsonText(200, "{}");
}

std::string FakePortal::kleinesPng() {
  static const unsigned char k[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
      0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The length must be given because the array holds zero bytes, at which a plain character
  // pointer would end.
  return std::string(reinterpret_cast<const char*>(k), sizeof k);
}

std::optional<PortalAntwort> FakePortal::bedienen(const PortalAnfrage& a) {
  if (!a.pfad.starts_with(kWurzel)) return std::nullopt;
  const std::string pfad = a.pfad.substr(kWurzel.size());
  // A unique_lock because the branches with a delay release it early; lokAnlegen and lokTaggen run
  // under it.
  std::unique_lock l(mu_);
  if (pfad == "/sync/up" && a.methode == "POST")
    return json(R"({"success":true,"uploaded_local_ids":)" + syncHoch_ + R"(,"rejected":)" + syncAbgelehnt_ +
                R"(,"server_time":)" + jsonText(syncZeit_) + "}");
  if (a.methode == "POST" && pfad == "/loks") return lokAnlegen(a);
  if (a.methode == "POST" && pfad.starts_with("/loks/") && pfad.ends_with("/tags")) return lokTaggen(a, pfad);
  if (a.methode != "GET") return std::nullopt;
  const std::map<std::string, std::string> q = abfrageLesen(a.query);
  if (pfad == "/sync/down") {
    // No since, now or an unreadable time leave seit empty, and then the limit is not checked and
    // the changes go out unfiltered.
    const std::string seitText = q.contains("since") ? q.at("since") : "now";
    const std::optional<base::Time> seit = seitText == "now" ? std::nullopt : portalZeit(seitText);
    if (seit && !syncGrenze_.empty())
      if (std::optional<base::Time> grenze = portalZeit(syncGrenze_); grenze && seit->before(*grenze))
        return fehler(410, "since_expired");
    std::string body = R"({"changes":[)";
    bool erste = true;
    for (const std::string& aenderung : syncAenderungen_) {
      // A change at exactly the since time is left out; one without a readable changed_at is sent.
      if (seit)
        if (std::optional<base::Time> wann = portalZeit(feldText(aenderung, "changed_at")); wann && !wann->after(*seit))
          continue;
      body += (erste ? "" : ",") + aenderung;
      erste = false;
    }
    return json(body + R"(],"server_time":)" + jsonText(syncZeit_) + "}");
  }
  if (pfad == "/loks") {
    std::vector<int64_t> gesucht;
    if (auto it = q.find("tags"); it != q.end()) gesucht = idListe(it->second);
    std::vector<const std::string*> passend;
    for (size_t i = 0; i < loks_.size(); ++i) {
      // Without tags an entry passes; otherwise one shared tag is enough, so tags=3,7 finds an
      // entry tagged 7.
      bool ok = gesucht.empty();
      for (int64_t t : lokTags_[i])
        for (int64_t g : gesucht) ok = ok || t == g;
      if (ok) passend.push_back(&loks_[i]);
    }
    // Both ends are clamped: with 5 matches, offset 4 and limit 3 give the range 4 to 5 and one
    // entry; offset 9 gives an empty list.
    const size_t von = std::min(zahlOder(q, "offset", 0), passend.size());
    const size_t bis = std::min(von + zahlOder(q, "limit", 100), passend.size());
    std::string body = "[";
    for (size_t i = von; i < bis; ++i) body += (i > von ? "," : "") + *passend[i];
    return json(body + "]");
  }
  if (pfad == "/tags") return json(tags_);
  if (pfad == "/companies") return json(R"([{"id":1,"name":"Werk A"},{"id":2,"name":"Werk B"}])");
  if (pfad == "/epoches") return json(R"([{"id":3,"name":"III"}])");
  if (pfad == "/categories") return json(R"([{"id":2,"name":"Diesellok"}])");
  if (pfad == "/lokimages" || pfad == "/lokimages/count") {
    const std::string name = q.contains("name") ? q.at("name") : "";
    std::vector<std::pair<int64_t, const Bild*>> treffer;
    for (const auto& [id, b] : bilder_)
      if (name.empty() || b.name.find(name) != std::string::npos) treffer.emplace_back(id, &b);
    // Answered before paging, so the count ignores offset and limit. The name filter above applies
    // to both paths.
    if (pfad == "/lokimages/count") return json(R"({"count":)" + std::to_string(treffer.size()) + "}");
    const size_t von = std::min(zahlOder(q, "offset", 0), treffer.size());
    const size_t bis = std::min(von + zahlOder(q, "limit", 50), treffer.size());
    std::string body = "[";
    for (size_t i = von; i < bis; ++i)
      body += (i > von ? "," : "") + std::string(R"({"id":)") + std::to_string(treffer[i].first) +
              R"(,"name":)" + jsonText(treffer[i].second->name) + R"(,"owner":)" + jsonText(treffer[i].second->owner) +
              R"(,"extra":1})";
    return json(body + "]");
  }
  for (const char* vorn : {"/loks/", "/lokimages/"}) {
    if (!pfad.starts_with(vorn)) continue;
    // /loks/12/fkeys splits into id 12 and the rest /fkeys; a missing second slash leaves the rest
    // empty.
    const std::string rest = pfad.substr(std::string_view(vorn).size());
    const size_t strich = rest.find('/');
    int64_t id = 0;
    // An id that is no number is not a 404 but leaves the request to srv_.
    try {
      id = std::stoll(rest.substr(0, strich));
    } catch (...) {
      return std::nullopt;
    }
    const std::string unter = strich == std::string::npos ? "" : rest.substr(strich);
    if (std::string_view(vorn) == "/loks/" && unter == "/fkeys") {
      auto it = fkeys_.find(id);
      if (it == fkeys_.end()) return fehler(404, "not_found");
      // Body and delay are copied while the lock is held; after unlock the iterator must not be
      // used, as a setter may change the map.
      std::string body = it->second;
      const int ms = fkeyMs_;
      l.unlock();
      return PortalAntwort{.body = std::move(body), .verzoegerungMs = ms, .contentType = "application/json"};
    }
    if (std::string_view(vorn) == "/loks/" && (unter == "/cvs" || unter == "/speeds")) {
      const bool cv = unter == "/cvs";
      const std::map<int64_t, std::string>& listen = cv ? cvs_ : speeds_;
      auto it = listen.find(id);
      if (it == listen.end()) return fehler(404, "not_found");
      std::string body = std::string(cv ? R"({"cvs":)" : R"({"speeds":)") + it->second + "}";
      const int ms = messMs_;
      l.unlock();
      return PortalAntwort{.body = std::move(body), .verzoegerungMs = ms, .contentType = "application/json"};
    }
    if (std::string_view(vorn) != "/lokimages/") return std::nullopt;
    auto it = bilder_.find(id);
    if (it == bilder_.end()) return fehler(404, "not_found");
    // The bare id gives the record, /gfx the picture bytes with their own content type; another
    // rest falls through to nullopt.
    if (unter.empty())
      return json(R"({"id":)" + std::to_string(id) + R"(,"name":)" + jsonText(it->second.name) + R"(,"owner":)" +
                  jsonText(it->second.owner) + "}");
    if (unter == "/gfx") return PortalAntwort{.body = it->second.bytes, .contentType = it->second.contentType};
  }
  return std::nullopt;
}

}  // namespace talvor::fakes
