// Pages of other sites against the real chain on 127.0.0.1, with the server's own rule for
// this computer: a cookie-less request from here would get a local administrator's session, so
// what another page (another port of this computer included) triggers must be judged before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/http_anfrage.h"
#include "server/server.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class FremdseiteHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cfg = ordner_.pfad() + "/cfg";
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token",
                                       stilleUmgebung([cfg](std::string_view n) {
                                         return n == "XDG_CONFIG_HOME" ? cfg : std::string();
                                       }));
    arbeitsplatz_ = ordner_.pfad() + "/anlagen";
    std::filesystem::create_directories(arbeitsplatz_ + "/Anlage");
    std::ofstream(arbeitsplatz_ + "/Anlage/anlage.json") << "{}";
    {
      base::MutexLock lock(server_->mu);
      server_->workspaceDir = arbeitsplatz_;
      server_->projectPath = ordner_.pfad() + "/fehlt/anlage.json";
    }
    http_.starten(server_->Routes());
  }
  void TearDown() override { http_.beenden(); }

  // A request from this computer to this server's address, with `extra` header lines.
  std::string senden(std::string_view methode, std::string_view pfad, std::string_view extra,
                     std::string_view body = "", std::string_view cookie = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: " + http_.adresse() + "\r\n";
    if (!cookie.empty()) k += "Cookie: dravo_sirdal_session=" + std::string(cookie) + "\r\n";
    k += std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
    return anfrage(http_.adresse(), k);
  }
  std::string eigeneSeite() const { return "http://" + http_.adresse(); }
  std::string editingMode() {
    return server_->zugriff().browserSessions().accessPolicy().editingMode;
  }

  TempOrdner ordner_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
  std::string arbeitsplatz_;
};

constexpr std::string_view kFremd = "\"code\":\"cross_site_denied\"";

TEST_F(FremdseiteHttp, SameSiteWritesPassOnlyFromThisServersOwnPage) {
  struct Fall {
    std::string kopf;
    bool erlaubt;
  };
  const std::string eigen = eigeneSeite();
  for (const Fall& f : std::vector<Fall>{
           {"Sec-Fetch-Site: same-site\r\nOrigin: http://127.0.0.1:9999\r\n", false},
           {"Sec-Fetch-Site: Same-Site \r\nReferer: http://127.0.0.1:9999/seite\r\n", false},
           {"Sec-Fetch-Site: same-site\r\n", false},
           {"Sec-Fetch-Site: same-site\r\nOrigin: null\r\nReferer: " + eigen + "/\r\n", false},
           {"Sec-Fetch-Site: same-site\r\nReferer: " + eigen + "/index.html\r\n", true},
           {"Sec-Fetch-Site: same-site\r\nOrigin: " + eigen + "\r\n", true},
       }) {
    // A page on another port of this computer posts plain text, which needs no preflight.
    const std::string kopf = f.kopf + "Content-Type: text/plain\r\n";
    std::string a = senden("POST", "/api/access/policy", kopf, R"({"editingMode":"approved_live"})");
    if (f.erlaubt) {
      EXPECT_THAT(a, StartsWith("HTTP/1.1 200 OK\r\n")) << f.kopf;
      EXPECT_EQ(editingMode(), "approved_live") << f.kopf;
      senden("POST", "/api/access/policy", "", R"({"editingMode":"host_only"})");
    } else {
      EXPECT_THAT(a, StartsWith("HTTP/1.1 403 Forbidden\r\n")) << f.kopf;
      EXPECT_THAT(a, HasSubstr(kFremd)) << f.kopf;
      EXPECT_THAT(a, Not(HasSubstr("Set-Cookie"))) << "no session for it: " << f.kopf;
      EXPECT_EQ(editingMode(), "host_only") << f.kopf;
    }
  }
  // The exact request of the finding: a delete from another port refused, the tree untouched.
  std::string a = senden("POST", "/api/project/delete",
                         "Sec-Fetch-Site: same-site\r\nOrigin: http://127.0.0.1:9999\r\n"
                         "Content-Type: text/plain\r\n",
                         R"({"path":")" + arbeitsplatz_ + R"(/Anlage"})");
  EXPECT_THAT(a, HasSubstr(kFremd));
  EXPECT_TRUE(std::filesystem::exists(arbeitsplatz_ + "/Anlage/anlage.json"));
}

TEST_F(FremdseiteHttp, ACrossSiteRequestMayOnlyObserveWhateverItsMethod) {
  struct Fall {
    const char* methode;
    const char* pfad;
    const char* kopf;
    const char* antwort;  // the status line's start
  };
  for (const Fall& f : std::initializer_list<Fall>{
           // What an <img> on a foreign page sends: the reload never runs.
           {"GET", "/api/project/load", "Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403"},
           {"GET", "/api/project/load", "Sec-Fetch-Site: same-site\r\n", "HTTP/1.1 403"},
           {"GET", "/api/project/load", "Referer: http://boese.example/\r\n", "HTTP/1.1 403"},
           {"GET", "/api/project/export", "Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403"},
           {"GET", "/api/access/sessions", "Sec-Fetch-Site: CROSS-SITE\r\n", "HTTP/1.1 403"},
           {"HEAD", "/api/project/list", "Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403"},
           {"GET", "/api/state", "Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 200"},
           // The same reload from this server's own page reaches its handler (the file is
           // missing there).
           {"GET", "/api/project/load", "Sec-Fetch-Site: same-origin\r\n", "HTTP/1.1 400"},
       }) {
    std::string a = senden(f.methode, f.pfad, f.kopf);
    EXPECT_THAT(a, StartsWith(f.antwort)) << f.methode << " " << f.pfad << " " << f.kopf;
    if (std::string_view(f.antwort) == "HTTP/1.1 403" && std::string_view(f.methode) == "GET") {
      EXPECT_THAT(a, HasSubstr(kFremd)) << f.pfad << " " << f.kopf;
      EXPECT_THAT(a, Not(HasSubstr("Set-Cookie"))) << f.pfad << " " << f.kopf;
    }
  }
  EXPECT_THAT(senden("GET", "/api/project/load", "Sec-Fetch-Site: same-origin\r\n"),
              HasSubstr("load_failed"));

  // A local administrator's browser navigated from a foreign page keeps only "observe".
  std::string erst = senden("GET", "/api/access/me", "");
  size_t p = erst.find("dravo_sirdal_session=");
  ASSERT_NE(p, std::string::npos);
  std::string id = erst.substr(p + 21, erst.find(';', p) - p - 21);
  EXPECT_THAT(erst, HasSubstr(R"("capabilities":{"observe":true,"operate":true,"edit":true,)"
                              R"("admin":true,"shutdown":true})"));
  std::string fremd = senden("GET", "/api/access/me", "Sec-Fetch-Site: cross-site\r\n", "", id);
  EXPECT_THAT(fremd, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(fremd, HasSubstr(R"("capabilities":{"observe":true,"operate":false,"edit":false,)"
                               R"("admin":false,"shutdown":false})"));
  EXPECT_THAT(senden("GET", "/api/access/sessions", "Sec-Fetch-Site: cross-site\r\n", "", id),
              HasSubstr(kFremd));
  EXPECT_THAT(senden("GET", "/api/access/sessions", "Sec-Fetch-Site: same-origin\r\n", "", id),
              StartsWith("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace talvor::server
