// The accessory list route over real HTTP on 127.0.0.1: which stations it lists with their
// protocols and CV abilities, the makers of remembered values, and the empty lists without a
// project.
#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "project/fixtures.h"
#include "server/lok/eine_zentrale.h"
#include "server/zubehoer/zubehoer.h"

namespace talvor::server {
namespace {

// The id also goes into the display name. Stations start enabled, so a test that needs a disabled
// one clears Enabled on the returned copy.
project::Interface station(std::string id, int64_t geraet, std::vector<std::string> rollen = {}) {
  project::Interface i = project::testing::itf(id, "Station " + id);
  i.DeviceID = geraet;
  i.Capabilities = {"drive", "switch"};
  i.StandardFor = std::move(rollen);
  i.Enabled = true;
  return i;
}

class ZubehoerListe : public EineZentraleHttp {
 protected:
  void SetUp() override {
    // Assigned before starten() is called below. Of the five stations added here, the list is
    // expected to show z and ost: ost2 shares DeviceID 3 with ost but has the "drive" role, pv has
    // DeviceID 9, and aus is disabled.
    projekt = [](project::File& f) {
      f.Interfaces.push_back(station("z", 122));
      f.Interfaces.push_back(station("ost", 3, {"switch"}));
      f.Interfaces.push_back(station("ost2", 3, {"drive"}));
      f.Interfaces.push_back(station("pv", 9, {"switch"}));
      project::Interface aus = station("aus", 122);
      aus.Enabled = false;
      f.Interfaces.push_back(aus);
    };
    starten(station("lz", 108));
  }
  json::Value liste() {
    Antwort a = senden("GET", "/api/zubehoer");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function; after a wrong
    // status the body is still parsed.
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
};

TEST_F(ZubehoerListe, StationsWithTheirAbilities) {
  const json::Value v = liste();
  std::string ids;
  for (const json::Value& z : v.find("zentralen")->asArray()) {
    ids += z.find("id")->asString() + " ";
    EXPECT_FALSE(z.find("online")->asBool());  // the hardware switch is off
  }
  // One string checks membership and order together; each id brings its own trailing space. The
  // indexes below rely on it: 0 is lz, 1 is z, 2 is ost.
  EXPECT_EQ(ids, "lz z ost ");
  const json::Value::Array& z = v.find("zentralen")->asArray();
  EXPECT_EQ(json::marshal(*z[0].find("protos")).value(), R"(["dcc"])");
  EXPECT_FALSE(z[0].find("cv")->asBool());
  EXPECT_TRUE(z[0].find("cvProggleis")->asBool());
  EXPECT_EQ(json::marshal(*z[1].find("protos")).value(), R"(["dcc"])");
  EXPECT_EQ(z[1].find("cvHoererArt")->asString(), "zentrale");
  EXPECT_EQ(json::marshal(*z[2].find("protos")).value(), R"(["dcc","motorola"])");
  EXPECT_EQ(z[2].find("cvHoererArt")->asString(), "programmer");
  EXPECT_EQ(z[0].find("dccDecoderJeGruppe")->asArray().size(), 512u);
  const std::string um = v.find("updated")->asString();
  // ASSERT guards the index accesses that follow. The expected shape is like "12:34:56", with
  // colons at 2 and 5.
  ASSERT_EQ(um.size(), 8u) << um;
  EXPECT_EQ(um[2], ':');
  EXPECT_EQ(um[5], ':');
  ASSERT_NE(v.find("mfx"), nullptr);
  EXPECT_TRUE(v.find("mfx")->find("profile")->isArray());
  EXPECT_EQ(senden("POST", "/api/zubehoer").status, 405);
  EXPECT_EQ(senden("POST", "/api/zubehoer").body, "Methode nicht erlaubt\n");
}

TEST_F(ZubehoerListe, MakersOfRememberedValuesAndNoProject) {
  // Both entries hold 13, but in DCC the manufacturer number is in CV 8 and CV 7 is the version,
  // so just the second entry gets a "hersteller".
  for (int64_t cv : {7, 8})
    server->zubehoer().zubehoerCVMerken(
        {.Itf = "z", .Proto = "dcc", .Adresse = 1, .CV = cv, .Wert = 13, .Art = "bestaetigt"});
  json::Value v = liste();
  const json::Value::Array& werte = v.find("cvWerte")->asArray();
  ASSERT_EQ(werte.size(), 2u);
  EXPECT_EQ(werte[0].find("hersteller"), nullptr);
  EXPECT_EQ(werte[1].find("hersteller")->asString(),
            "Public-domain and DIY — oder ältere Dravo-Firmware");
  {
    // The inner block releases mu before the next request; held across it, the lock would block a
    // handler that needs it.
    base::MutexLock lock(server->mu);
    server->projectPath.clear();
  }
  // This replaces the value that werte refers into, so werte must not be used from here on.
  v = liste();
  EXPECT_EQ(json::marshal(*v.find("artikel")).value(), "[]");
  EXPECT_EQ(json::marshal(*v.find("zentralen")).value(), "[]");
}

}  // namespace
}  // namespace talvor::server
