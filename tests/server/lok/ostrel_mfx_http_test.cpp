// mfx bindings with the Ostrel driver as the program wires it, over real HTTP on 127.0.0.1 with
// the fake station and its Prograv on loopback: going online tells the station the SID↔UID pair
// of every mfx locomotive with a UID, and driving it binds at most once more per connection.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes/fake_ostrel.h"
#include "project/fixtures.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class OstrelMfxHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    fake.bus().modul({.adresse = 62, .typ = 10, .name = "Prograv", .fwMajor = 0, .fwMinor = 14});
    fake.prograv().decoder({.uid = 0x0A1B2C3D, .sid = 5, .name = "BR86"});
    prozessLog = [this](std::string_view z) {
      std::lock_guard l(mu);
      zeilen.emplace_back(z);
    };
    projekt = [](project::File& f) {
      project::Loco l;
      l.ID = "br86";
      l.Name = "BR 86";
      l.Address = 5;
      l.Protocol = "mfx";
      l.Interface = "ost";
      l.DecoderUID = "0x0A1B2C3D";
      f.Locos.push_back(l);
    };
    starten(ostrelItf(fake.port()));
  }
  std::string alleZeilen() {
    std::lock_guard l(mu);
    std::string s;
    for (const std::string& z : zeilen) s += z + "\n";
    return s;
  }
  size_t imLog(std::string_view text) {
    std::lock_guard l(mu);
    size_t n = 0;
    for (const std::string& z : zeilen) n += z.find(text) != std::string::npos;
    return n;
  }

  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};
  std::mutex mu;
  std::vector<std::string> zeilen;
};

TEST_F(OstrelMfxHttp, GoingOnlineBindsEachMfxLocomotiveOnceTheStreamIsUp) {
  Antwort on = senden("POST", "/api/hardware/online", "{}");
  ASSERT_EQ(on.status, 200) << on.body;
  // The station records a request before it handles it: the binding is the later sign.
  ASSERT_TRUE(bisWahr([&] { return !fake.bindungen().empty(); }, 300, 50ms));
  EXPECT_EQ(fake.bindungen(), (std::vector<std::pair<int64_t, uint32_t>>{{5, 0x0A1B2C3D}}));
  EXPECT_EQ(fakes::nutzlast(fake.anfragen(0xCC)[0]),
            (Bytes{0x03, 0x05, 0x00, 0x3D, 0x2C, 0x1B, 0x0A}));
  // The pairs go out once the held stream is up, whose start forgets the interface's pairs:
  // bound once, and kept.
  ASSERT_TRUE(bisWahr([&] { return imLog("mfx-Lok(s) an Ostrel beim Verbinden gemeldet.") == 1; },
                      300, 50ms))
      << alleZeilen();
  EXPECT_EQ(imLog("mfx-Bindung: 1 von 1 mfx-Lok(s) an Ostrel beim Verbinden gemeldet."), 1u)
      << alleZeilen();
  EXPECT_EQ(imLog("angenommen, aber die Verbindung wechselte währenddessen"), 0u) << alleZeilen();
  EXPECT_TRUE(fake.prograv().kennt(0x0A1B2C3D));
  EXPECT_EQ(imLog("Lok-Event-Stream ost aktiv"), 1u);

  // No drive command binds again.
  const auto fahren = [&](int stufe) {
    return senden("POST", "/api/loco/speed",
                  R"({"interfaceId":"ost","address":5,"protocol":"mfx","speedSteps":126,)"
                  R"("speed":)" + std::to_string(stufe) + R"(,"direction":"forward"})");
  };
  Antwort a = fahren(10);
  ASSERT_EQ(a.status, 200) << a.body;
  const size_t nachErstem = fake.anfragen(0xCC).size();
  EXPECT_EQ(nachErstem, 1u) << alleZeilen();
  for (const fakes::DravoEmpfang& e : fake.anfragen(0xCC))
    EXPECT_EQ(fakes::nutzlast(e), (Bytes{0x03, 0x05, 0x00, 0x3D, 0x2C, 0x1B, 0x0A}));
  a = fahren(20);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(fake.anfragen(0xC1).size(), 2u);
  EXPECT_EQ(fake.anfragen(0xCC).size(), nachErstem);
}

}  // namespace
}  // namespace talvor::server
