// The dry run's state route and the mode switch over real HTTP.
#include <gtest/gtest.h>

#include "server/treiber/hardware_fixture.h"

namespace talvor::server {
namespace {

using SimRouten = HardwareHttp;

TEST_F(SimRouten, ZustandUndModusSchalter) {
  EXPECT_EQ(senden("GET", "/api/sim/state").body, "{\"active\":false,\"trains\":null}\n");
  EXPECT_EQ(senden("POST", "/api/sim/state").status, 405);

  EXPECT_EQ(senden("GET", "/api/betrieb/sim-modus").body, "{\"exakt\":false}\n");
  Antwort leer = senden("POST", "/api/betrieb/sim-modus", "{}");
  EXPECT_EQ(leer.status, 400);
  EXPECT_EQ(leer.body, "erwarte {\"exakt\": true|false}\n");
  Antwort an = senden("POST", "/api/betrieb/sim-modus", R"({"exakt":true})");
  EXPECT_EQ(an.body, "{\"exakt\":true,\"ok\":true}\n");
  EXPECT_TRUE(geloggt(
      "Simulation: EXAKTER Modus — fehlende Geräte, Melder und Adressen werden NICHT erfunden."));
  EXPECT_EQ(senden("GET", "/api/betrieb/sim-modus").body, "{\"exakt\":true}\n");

  // While a dry run lasts the mode stays as it was entered.
  {
    base::MutexLock lock(server_->mu);
    server_->simOn = true;
    server_->simRealPath = "/echt";
  }
  const json::Value st = senden("GET", "/api/sim/state").json();
  EXPECT_TRUE(st.find("active")->asBool());
  EXPECT_EQ(st.find("realPath")->asString(), "/echt");
  Antwort aus = senden("POST", "/api/betrieb/sim-modus", R"({"exakt":false})");
  EXPECT_EQ(aus.status, 409);
  EXPECT_EQ(aus.json().find("code")->asString(), "sim_aktiv");
  EXPECT_EQ(aus.json().find("message")->asString(),
            "Die Simulation läuft gerade — erst verlassen, dann den Modus umstellen.");
  EXPECT_EQ(senden("GET", "/api/betrieb/sim-modus").body, "{\"exakt\":true}\n");
}

}  // namespace
}  // namespace talvor::server
