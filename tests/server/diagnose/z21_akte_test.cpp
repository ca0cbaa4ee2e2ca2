// A Z21 that falls silent under a running feedback stream, on the in-memory network and a
// simulated clock: the record of the receive watch carries the station's frames of the last
// 90 s, and its file lands in the test's home folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "fakes/fake_z21.h"
#include "server/diagnose/diagnose.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace drv = sirdal::driver;
namespace fs = std::filesystem;

// Seconds of the day of "hh:mm:ss.mmm".
double tagesSekunden(const std::string& at) {
  return std::stoi(at.substr(0, 2)) * 3600 + std::stoi(at.substr(3, 2)) * 60 +
         std::stod(at.substr(6));
}

class Z21Akte : public ServerFixture {
 protected:
  net::MemNetwork netz{uhr};
  project::testing::TempOrdner heim;
  std::unique_ptr<fakes::FakeZ21> z21;
  std::unique_ptr<Server> s;

  void TearDown() override {
    if (s) s->stop();
  }
};

TEST_F(Z21Akte, TheReceiveWatchsRecordHoldsTheLast90SecondsOfTheStationsFrames) {
  umgebung["HOME"] = heim.pfad();
  auto z = fakes::FakeZ21::starte(netz, "127.0.0.2:21105");
  ASSERT_TRUE(z);
  z21 = std::move(*z);
  project::Interface itf = project::testing::itf("z", "Z21");
  itf.DeviceID = 122;
  itf.Host = "127.0.0.2";
  itf.Enabled = true;
  itf.Capabilities = {"feedback"};
  s = bauen();
  auto reg = std::make_shared<drv::Registry>();
  ASSERT_TRUE(reg->Register(sirdal::drivers::z21::New(netz)));
  {
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->project.Interfaces = {itf};
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["z"] = InterfaceRuntime{.Status = "online", .Online = true};
  }
  FeedbackPost q = s->melder().subscribeFeedbackStream("z", false);
  uhr.sleep(100s);
  z21->schweige(true);
  uhr.sleep(60s);
  uhr.waitIdle();
  s->melder().unsubscribeFeedbackStream("z", q);

  const std::vector<VerbindungsAkte> akten = s->diagnose().akten()->akteListe("z");
  ASSERT_FALSE(akten.empty());
  const std::optional<VerbindungsAkte> a = s->diagnose().akten()->akte("z", akten.back().Nummer);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Weg, "wache");
  EXPECT_THAT(a->Text, StartsWith("Kein Paket mehr vom Gerät (Empfangs-Wache). ("));
  EXPECT_FALSE(a->Erwartet);
  EXPECT_GT(a->RxPakete, 0);
  ASSERT_FALSE(a->Rohdaten.empty());
  // The end to the second; the window reaches 90 s back from the exact end.
  const double ende = tagesSekunden(a->Ende.substr(11) + ".000");
  const size_t alle = s->diagnose().flug().auszug("127.0.0.2", {}, 0).size();
  EXPECT_LT(a->Rohdaten.size(), alle);
  for (const ProtocolFrame& f : a->Rohdaten) {
    EXPECT_EQ(f.Host, "127.0.0.2");
    EXPECT_EQ(f.Protokoll, "z21");
    EXPECT_GE(tagesSekunden(f.At), ende - 90) << f.At;
  }

  std::ifstream f(fs::path(heim.pfad()) / "Documents" / "Dravo-TALVOR" / "Diagnose" /
                  "verbindungsakten.json");
  const std::string text(std::istreambuf_iterator<char>(f), {});
  EXPECT_THAT(text,
              StartsWith("{\"format\":\"dravo-talvor-verbindungsakten/1\",\"gespeichert\":\""));
  EXPECT_THAT(text, HasSubstr("\"weg\":\"wache\""));
  EXPECT_THAT(text, HasSubstr("\"protokoll\":\"z21\""));
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace talvor::server
