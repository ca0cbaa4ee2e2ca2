// End to end over the Z21 protocol: the built program drives a train of a project whose one
// command station is the fake Z21 program on loopback, with the project's layout behind it. The
// program hears the train only through the station's R-Bus contacts and its locomotive echoes;
// the station sees only the program's datagrams.
#include "sirdal/driver/device.h"
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

class Z21Fahrt : public StreckenFahrt {};

TEST_F(Z21Fahrt, TheProgramBooksDrivesAndStopsATrainAtTheFakeZ21) {
  fahreAbc({.itf = "z",
            .name = "Z21",
            .typ = sirdal::driver::kProduktZ21,
            .stationProgramm = FAKE_Z21_STATION,
            .kopfzeile = "z21",
            .fahrKopf = "0A 00 40 00 E4 13 00 03 ",
            .ersteStufe = "82 76",
            .halt = "80 74"});
}

}  // namespace
}  // namespace talvor::sirdalhost
