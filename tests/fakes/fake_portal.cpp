#include "fakes/fake_portal.h"

namespace talvor::fakes {

namespace {
constexpr std::string_view kWurzel = "/api/v1";
}

FakePortal::FakePortal() : ca_("Talvor Test-Portal-CA"), srv_(ca_) {
  setzen("POST /auth/device-code",
         {.body = R"({"device_code":"GERAET-1","user_code":"ABCD-EFGH",)"
                  R"("verification_uri":"https://127.0.0.1/geraet",)"
                  R"("verification_uri_complete":"https://127.0.0.1/geraet?code=ABCD-EFGH",)"
                  R"("interval":1,"expires_in":600})",
          .contentType = "application/json"});
  setzen("POST /auth/device-token", fehler(400, "authorization_pending"));
  setzen("POST /auth/logout", {.status = 204});
  setzen("GET /projects", {.body = R"({"projects":[]})", .contentType = "application/json"});
  srv_.dienstSetzen([this](const PortalAnfrage& a) { return bedienen(a); });
}

std::string FakePortal::basis() const { return srv_.basis() + std::string(kWurzel); }

std::string FakePortal::weg(const std::string& w) {
  const size_t sp = w.find(' ');
  if (sp == std::string::npos) return std::string(kWurzel) + w;
  return w.substr(0, sp + 1) + std::string(kWurzel) + w.substr(sp + 1);
}

void FakePortal::setzen(const std::string& w, PortalAntwort a) { srv_.setzen(weg(w), std::move(a)); }
void FakePortal::einreihen(const std::string& w, PortalAntwort a) { srv_.einreihen(weg(w), std::move(a)); }

PortalAntwort FakePortal::fehler(int status, const std::string& id) {
  return {.status = status, .body = R"({"error":")" + id + R"("})", .contentType = "application/json"};
}

PortalAntwort FakePortal::token(int64_t userId, const std::string& name, const std::string& token,
                                int64_t gueltigSek) {
  return {.body = R"({"user_id":)" + std::to_string(userId) + R"(,"state":"aktiv","name":")" + name +
                  R"(","token":")" + token + R"(","expires_in":)" + std::to_string(gueltigSek) + "}",
          .contentType = "application/json"};
}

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
    if (ende > pos) ids.push_back(std::stoll(text.substr(pos, ende - pos)));
    pos = ende + 1;
  }
  return ids;
}

// The ids of the objects in the entry's "tags" list.
std::vector<int64_t> tagIDs(const std::string& eintrag) {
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

void FakePortal::syncUpSetzen(std::string hochgeladen, std::string abgelehnt) {
  std::lock_guard l(mu_);
  syncHoch_ = std::move(hochgeladen);
  syncAbgelehnt_ = std::move(abgelehnt);
}

std::string FakePortal::kleinesPng() {
  static const unsigned char k[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
      0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(k), sizeof k);
}

std::optional<PortalAntwort> FakePortal::bedienen(const PortalAnfrage& a) {
  if (!a.pfad.starts_with(kWurzel)) return std::nullopt;
  const std::string pfad = a.pfad.substr(kWurzel.size());
  std::unique_lock l(mu_);
  if (pfad == "/sync/up" && a.methode == "POST")
    return json(R"({"success":true,"uploaded_local_ids":)" + syncHoch_ + R"(,"rejected":)" + syncAbgelehnt_ +
                R"(,"server_time":)" + jsonText(syncZeit_) + "}");
  if (a.methode != "GET") return std::nullopt;
  if (pfad == "/sync/down") {
    std::string body = R"({"changes":[)";
    for (size_t i = 0; i < syncAenderungen_.size(); ++i) body += (i ? "," : "") + syncAenderungen_[i];
    return json(body + R"(],"server_time":)" + jsonText(syncZeit_) + "}");
  }
  const std::map<std::string, std::string> q = abfrageLesen(a.query);
  if (pfad == "/loks") {
    std::vector<int64_t> gesucht;
    if (auto it = q.find("tags"); it != q.end()) gesucht = idListe(it->second);
    std::vector<const std::string*> passend;
    for (size_t i = 0; i < loks_.size(); ++i) {
      bool ok = gesucht.empty();
      for (int64_t t : lokTags_[i])
        for (int64_t g : gesucht) ok = ok || t == g;
      if (ok) passend.push_back(&loks_[i]);
    }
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
    const std::string rest = pfad.substr(std::string_view(vorn).size());
    const size_t strich = rest.find('/');
    int64_t id = 0;
    try {
      id = std::stoll(rest.substr(0, strich));
    } catch (...) {
      return std::nullopt;
    }
    const std::string unter = strich == std::string::npos ? "" : rest.substr(strich);
    if (std::string_view(vorn) == "/loks/" && unter == "/fkeys") {
      auto it = fkeys_.find(id);
      if (it == fkeys_.end()) return fehler(404, "not_found");
      std::string body = it->second;
      const int ms = fkeyMs_;
      l.unlock();
      return PortalAntwort{.body = std::move(body), .verzoegerungMs = ms, .contentType = "application/json"};
    }
    if (std::string_view(vorn) != "/lokimages/") return std::nullopt;
    auto it = bilder_.find(id);
    if (it == bilder_.end()) return fehler(404, "not_found");
    if (unter.empty())
      return json(R"({"id":)" + std::to_string(id) + R"(,"name":)" + jsonText(it->second.name) + R"(,"owner":)" +
                  jsonText(it->second.owner) + "}");
    if (unter == "/gfx") return PortalAntwort{.body = it->second.bytes, .contentType = it->second.contentType};
  }
  return std::nullopt;
}

}  // namespace talvor::fakes
