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
