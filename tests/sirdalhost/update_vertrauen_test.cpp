// Where the update check's trust comes from, in the built programs: the development build takes
// the test server's authority and signing key from its environment, the program as delivered
// trusts only what is built into it, whatever the environment names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "fakes/update_server.h"
#include "sirdalhost/programm.h"

namespace talvor::sirdalhost {
namespace {

class UpdateVertrauen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string vorlage = (fs::temp_directory_path() / "sirdal-vertrauen-XXXXXX").string();
    ASSERT_NE(::mkdtemp(vorlage.data()), nullptr);
    konfig_ = vorlage;
    // A signed list for either channel the programs follow (the development build asks "beta").
    const std::string liste =
        R"({"versions":{"99.0.0":{"appFileRepo":{"resources":[{"platform":"windows/amd64",)"
        R"("relativeUrl":"Setup.exe","sha256":")" +
        std::string(64, 'a') + R"(","size":5}]},"neues":"Neu"}}})";
    for (const char* kanal : {"stable", "beta"})
      fakes::updateListeSetzen(srv_, schluessel_, kanal, liste);
  }
  void TearDown() override { fs::remove_all(konfig_); }

  // The program's answer to the update check, with the test server's authority and key in its
  // environment.
  json::Value pruefen(const std::string& datei) {
    const std::string port = freierPort();
    Programm p(konfig_, {"--port", port},
               {"DRAVO_UPDATE_BASIS=" + fakes::updateBasis(srv_), "TALVOR_TEST_CA=" + ca_.datei(),
                "DRAVO_UPDATE_SCHLUESSEL=" + schluessel_.oeffentlich()},
               datei);
    base::Result<LokaleAntwort> bereit = p.bereit(port);
    EXPECT_TRUE(bereit) << (bereit ? "" : bereit.error().message()) << p.ausgabe();
    if (!bereit) return {};
    base::Result<LokaleAntwort> a = lokalAbrufen({.methode = "GET",
                                                  .url = "http://127.0.0.1:" + port + "/api/update",
                                                  .zeit = std::chrono::seconds(30)});
    json::Value v;
    EXPECT_TRUE(a && a->status == 200 && json::unmarshal(a->koerper, v))
        << (a ? a->koerper : a.error().message());
    p.signal(SIGTERM);
    p.warten(std::chrono::seconds(10));
    return v;
  }
  static std::string text(const json::Value& v, const char* k) {
    const json::Value* x = v.isObject() ? v.find(k) : nullptr;
    return x && x->isString() ? x->asString() : "";
  }
  static bool wahr(const json::Value& v, const char* k) {
    const json::Value* x = v.isObject() ? v.find(k) : nullptr;
    return x && x->isBool() && x->asBool();
  }

  fs::path konfig_;
  fakes::TestZertifikatStelle ca_;
  fakes::FakeFirmwareServer srv_{ca_};
  fakes::TestSignaturSchluessel schluessel_;
};

TEST_F(UpdateVertrauen, TheDevelopmentBuildTakesTheTestServersAuthorityAndKey) {
  const json::Value v = pruefen(SIRDAL_PROGRAMM);
  EXPECT_EQ(text(v, "fehler"), "");
  EXPECT_EQ(text(v, "neuste"), "99.0.0");
  EXPECT_TRUE(wahr(v, "signiert"));
  EXPECT_FALSE(srv_.anfragen().empty());
}

// The delivered build never trusts the authority the environment names: the connection to the
// server it signed for fails before a request is sent, so no list is read, signed or not.
TEST_F(UpdateVertrauen, TheDeliveredBuildTrustsNothingFromItsEnvironment) {
  const json::Value v = pruefen(SIRDAL_KUNDE);
  EXPECT_NE(text(v, "fehler"), "");
  EXPECT_EQ(text(v, "neuste"), "");
  EXPECT_FALSE(wahr(v, "signiert"));
  EXPECT_FALSE(wahr(v, "verfuegbar"));
  EXPECT_TRUE(srv_.anfragen().empty());
}

}  // namespace
}  // namespace talvor::sirdalhost
