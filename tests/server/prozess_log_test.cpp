// The process log and the log ring against texts from outside: a request path over real HTTP
// on 127.0.0.1 and a message carrying a name cannot forge a line or put a NUL into the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/prozess_log_zugriffe.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

class ProzessLogHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerUmgebung u = stilleUmgebung();
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(mu_);
      zeilen_.emplace_back(zeile);
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    http_.starten(server_->Routes());
  }
  void TearDown() override { http_.beenden(); }

  std::vector<std::string> zeilen() {
    std::lock_guard lock(mu_);
    return zeilen_;
  }

  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
  std::mutex mu_;
  std::vector<std::string> zeilen_;
};

const auto kOhneSteuerzeichen = AllOf(Not(HasSubstr("\n")), Not(HasSubstr("\r")),
                                      Not(HasSubstr(std::string(1, '\0'))));

TEST_F(ProzessLogHttp, RequestPathsAndMessagesAreWrittenWithTheirControlCharactersEscaped) {
  for (std::string_view pfad : {
           "/api/x%0a2026/12/26%2021:00:00%20Projekt%20gespeichert:%20FORGED",
           "/api/y%00z%0d%1b",
       })
    anfrage(http_.adresse(), "GET " + std::string(pfad) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string name = "Name\n12:00:00 · FORGED";
  name.push_back('\0');
  server_->logf("Projekt geladen: %s", name);

  std::vector<std::string> z = zeilen();
  EXPECT_THAT(z, Each(kOhneSteuerzeichen));
  EXPECT_THAT(z, Contains(R"(GET /api/x\n2026/12/26 21:00:00 Projekt gespeichert: FORGED)"));
  EXPECT_THAT(z, Contains(R"(GET /api/y\x00z\r\x1b)"));
  EXPECT_THAT(z, Contains(R"(Projekt geladen: Name\n12:00:00 · FORGED\x00)"));
  EXPECT_THAT(server_->logRing().zeilen(), Each(kOhneSteuerzeichen));
  EXPECT_THAT(server_->logRing().zeilen(),
              Contains(EndsWith(R"( · Projekt geladen: Name\n12:00:00 · FORGED\x00)")));
}

// On a terminal only the request log's lines go elsewhere; its slow answers and every other line
// stay where the person at the terminal reads them.
TEST(ProzessLogTerminal, OnlyTheRequestLogsLinesAreAccessLines) {
  for (const char* ja : {"GET /api/state", "POST /api/loco/speed", "DELETE /api/pins"})
    EXPECT_TRUE(istZugriffszeile(ja)) << ja;
  for (const char* nein : {"LANGSAM GET /api/state 2.1s", "Online-Sicherung (von Hand) nicht möglich",
                           "GET /index.html", "get /api/state", "GET /api/a b", " /api/x", ""})
    EXPECT_FALSE(istZugriffszeile(nein)) << nein;
}

}  // namespace
}  // namespace talvor::server
