// End to end over XpressNet: the built program drives a train of a project whose one command
// station is the fake XpressNet program on loopback, with the project's layout behind it. The
// program hears the train only through the interface's LR101 feedback, polled and broadcast;
// the interface sees only the program's telegrams.
#include "sirdal/driver/device.h"
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

class LenzFahrt : public StreckenFahrt {};

TEST_F(LenzFahrt, TheProgramBooksDrivesAndStopsATrainAtTheFakeXpressNetInterface) {
  fahreAbc({.itf = "lz",
            .name = "XpressNet",
            .typ = sirdal::driver::kProduktLenz,
            .stationProgramm = FAKE_XPRESSNET_STATION,
            .kopfzeile = "xpressnet",
            .fahrKopf = "FF FE E4 13 00 03 ",
            .ersteStufe = "82 76",
            .halt = "80 74"});
}

}  // namespace
}  // namespace talvor::sirdalhost
