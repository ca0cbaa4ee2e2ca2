/*
 * Runs Ping and Probe against the scripted station of the EcosSim fixture, over the network object
 * passed in as netz. Ping returns whatever a device says about itself, even if it is no ECoS,
 * while Probe builds a dravo::Device from it or refuses. The failure cases check that a wrong
 * device, a refused command, silence and an early close can be told apart.
 */
#include "sirdal/drivers/ecos/suche.h"

#include <gtest/gtest.h>

#include "base/net/errors.h"
#include "sirdal/drivers/ecos/hilfe.h"

namespace talvor::sirdal::drivers::ecos::test {
namespace {

using EcosSuche = EcosSim;

TEST_F(EcosSuche, ProbeAsksPort15471) {
  fake->geraet("ECoS", "4.2.13");
  // The port passed in has no effect on the result: 0 and 8080 both end at 15471.
  for (int64_t port : {0, 8080}) {
    base::Result<dravo::Device> d = Probe("127.0.0.2", port, netz);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->IP, "127.0.0.2");
    EXPECT_EQ(d->Port, 15471);
    EXPECT_EQ(d->DeviceID, 101);
    EXPECT_EQ(d->DeviceName, "ESU ECoS");
    EXPECT_EQ(d->Version, "4.2.13");
    EXPECT_EQ(d->Transport, "tcp");
    EXPECT_EQ(std::vector<std::string>(d->Capabilities.begin(), d->Capabilities.end()),
              (std::vector<std::string>{"drive", "switch", "feedback", "booster"}));
  }
  // The fake may notice the close a little later, so the count is waited for instead of read at
  // once.
  EXPECT_TRUE(warte([&] { return fake->verbindungen() == 0; }));
}

TEST_F(EcosSuche, AnswersThatAreNoECoS) {
  fake->nurFirmware();
  auto info = Ping("127.0.0.2", 1s, netz);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Firmware, "4.2.13");
  EXPECT_EQ(Probe("127.0.0.2", 0, netz).error().message(),
            R"(Gerät auf 127.0.0.2 antwortet, ist aber keine ECoS (meldet ""))");

  // A refusal is still an answer, so the message differs from that for silence.
  fake->ablehnen("get(1, info)", 25);
  EXPECT_EQ(Ping("127.0.0.2", 1s, netz).error().message(),
            "Gerät auf 127.0.0.2 antwortet, aber nicht auf get(1, info)");

  fake->stille(true);
  auto still = Ping("127.0.0.2", 1s, netz);
  ASSERT_FALSE(still);
  EXPECT_TRUE(still.error().is(net::kTimeout)) << still.error().message();

  EXPECT_FALSE(Ping("127.0.0.3", 1s, netz));
}

TEST_F(EcosSuche, AStationThatClosesAtOnceGivesNoAnswer) {
  base::Result<net::ListenerPtr> l = netz.listen("127.0.0.4:15471");
  ASSERT_TRUE(l);
  base::TaskGroup g;
  // Ping blocks this thread, so the station side has to run in its own task. The capture copies
  // the ListenerPtr out of the Result; inside the task l is the listener itself.
  g.go([l = *l](base::Context) {
    // Takes the command (an in-memory write waits for its reader) and closes without a line.
    if (auto c = l->accept()) {
      char puffer[64];
      (void)(*c)->read(puffer);
      (void)(*c)->close();
    }
  });
  EXPECT_EQ(Ping("127.0.0.4", 1s, netz).error().message(), "keine Antwort von 127.0.0.4");
  (void)(*l)->close();
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ecos::test
