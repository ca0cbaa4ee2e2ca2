/*
 * Calls the driver the way its users do and compares the exact command lines that reach the fake
 * station, together with the error texts. neueZeilen returns the lines received since its last
 * call, so each check covers just the calls before it. The driver remembers its locomotive
 * directory between calls, which makes the order of steps inside a test matter. The last test
 * builds such a directory directly from a block, without a station.
 */
#include <gtest/gtest.h>

#include "sirdal/drivers/ecos/ecos.h"
#include "sirdal/drivers/ecos/hilfe.h"

namespace talvor::sirdal::drivers::ecos::test {
namespace {

using Strs = std::vector<std::string>;
using EcosTreiber = EcosSim;

TEST_F(EcosTreiber, IdentityAndDevices) {
  EXPECT_EQ(treiber->ID(), "ecos");
  EXPECT_TRUE(treiber->Supports(dev));
  EXPECT_FALSE(treiber->Supports(driver::Device{.ProductID = driver::kProduktCS3}));
}

TEST_F(EcosTreiber, TrackPowerAndStatus) {
  ASSERT_TRUE(treiber->SetTrackPower(ctx, dev, false));
  EXPECT_EQ(fake->status(), "STOP");
  auto an = treiber->Status(ctx, dev);
  ASSERT_TRUE(an) << an.error().message();
  EXPECT_FALSE(*an);
  ASSERT_TRUE(treiber->SetTrackPower(ctx, dev, true));
  EXPECT_TRUE(*treiber->Status(ctx, dev));
  // Each call costs exactly one command. The state is asked for every time and not remembered from
  // SetTrackPower.
  EXPECT_EQ(neueZeilen(), (Strs{"set(1, stop)", "get(1, status)", "set(1, go)", "get(1, status)"}));

  // SHUTDOWN is a known state and counts as off. An empty status is an error instead, and its
  // message shows code 0 because the station did accept the command.
  fake->setzeStatus("SHUTDOWN");
  an = treiber->Status(ctx, dev);
  ASSERT_TRUE(an) << an.error().message();
  EXPECT_FALSE(*an);
  fake->setzeStatus("");
  EXPECT_EQ(treiber->Status(ctx, dev).error().message(), "ECoS-Status unlesbar: Code 0 ()");
  // The code and text of the station's END line are passed on in the error.
  fake->ablehnen("get(1, status)", 25);
  EXPECT_EQ(treiber->Status(ctx, dev).error().message(),
            "ECoS-Status unlesbar: Code 25 (refused by script)");
  fake->ablehnen("set(1, stop)", 25);
  EXPECT_EQ(treiber->SetTrackPower(ctx, dev, false).error().message(),
            "ECoS lehnt stop ab: Code 25 (refused by script)");
}

TEST_F(EcosTreiber, Accessories) {
  struct Fall {
    driver::AccessoryCommand c;
    std::string draht;  // the line sent, empty for none
    std::string fehler;
  };
  const std::string kErweitert =
      "erweiterte Zubehörbefehle (Signal-Aspekte) kann die ECoS über den Zubehör-Verwalter nicht "
      "— dafür braucht es ein angelegtes Objekt in der ECoS";
  // State 0 sends g, states 1 and 2 both send r. An inactive command succeeds without sending
  // anything, and this is decided before address and protocol are looked at: the mfx case with
  // address 0 gives no error. Refused commands must leave the wire silent too, which the empty
  // draht checks.
  for (
      const Fall& f : std::vector<Fall>{
          {{.Address = 12, .Protocol = "dcc", .State = 0, .Active = true},
           "set(11, switch[DCC12g])",
           ""},
          {{.Address = 12, .Protocol = "DCC", .State = 1, .Active = true},
           "set(11, switch[DCC12r])",
           ""},
          {{.Address = 5, .Protocol = " Motorola ", .State = 2, .Active = true},
           "set(11, switch[MOT5r])",
           ""},
          {{.Address = 5, .Protocol = "mm", .State = 0, .Active = true},
           "set(11, switch[MOT5g])",
           ""},
          {{.Address = 0, .Protocol = "mfx", .Active = false}, "", ""},
          {{.Address = 7, .Protocol = "MFX", .Active = true},
           "",
           R"(Protokoll "MFX" kann die ECoS über diesen Weg nicht schalten (nur DCC oder Motorola))"},
          {{.Address = 7, .Protocol = "", .Active = true},
           "",
           "Protokoll fehlt — die ECoS braucht DCC oder Motorola, geraten wird hier nicht"},
          {{.Address = 0, .Protocol = "dcc", .Active = true}, "", "Zubehör-Adresse 0 ist ungültig"},
          {{.Address = 3, .Protocol = "dcc", .Active = true, .Extended = true}, "", kErweitert},
      }) {
    base::Result<void> r = treiber->SetAccessory(ctx, dev, f.c);
    EXPECT_EQ(r ? "" : r.error().message(), f.fehler) << f.c.Protocol << f.c.Address;
    EXPECT_EQ(neueZeilen(), f.draht.empty() ? Strs{} : Strs{f.draht})
        << f.c.Protocol << f.c.Address;
  }
}

TEST_F(EcosTreiber, DrivingSendsDirectionThenStep) {
  // Returns the error text, or an empty string on success, so a failed check shows the reason.
  auto fahre = [&](driver::LocoCommand c) {
    base::Result<void> r = treiber->SetLocoSpeed(ctx, dev, c);
    return r ? std::string() : r.error().message();
  };
  // The first drive loads the directory, later ones reuse it. Locomotive 1005 has 28 steps, so 63
  // of 126 becomes 63 * 28 / 126 = 14.
  EXPECT_EQ(fahre({.Address = 3,
                   .Protocol = "dcc",
                   .SpeedSteps = 126,
                   .Speed = 63,
                   .Direction = "forward"}),
            "");
  EXPECT_EQ(neueZeilen(), (Strs{"queryObjects(10, addr, protocol)", "set(1005, dir[0])",
                                "set(1005, speedstep[14])"}));
  // An empty protocol is looked up as dcc. With 28 steps on both sides, 20 stays 20.
  EXPECT_EQ(
      fahre({.Address = 3, .Protocol = "", .SpeedSteps = 28, .Speed = 20, .Direction = "reverse"}),
      "");
  EXPECT_EQ(neueZeilen(), (Strs{"set(1005, dir[1])", "set(1005, speedstep[20])"}));
  // Only the exact spelling "reverse" is matched here; with a capital letter the direction sent is
  // dir[0].
  EXPECT_EQ(fahre({.Address = 3, .SpeedSteps = 28, .Speed = 20, .Direction = "Reverse"}), "");
  EXPECT_EQ(neueZeilen(), (Strs{"set(1005, dir[0])", "set(1005, speedstep[20])"}));
  // An emergency stop is a single command. Neither direction nor step follows, and the given speed
  // of 20 is ignored.
  EXPECT_EQ(fahre({.Address = 3, .Speed = 20, .Emergency = true}), "");
  EXPECT_EQ(neueZeilen(), (Strs{"set(1005, stop)"}));
  EXPECT_EQ(fake->lok(1005)->speedstep, 0);

  // This mfx locomotive is found under 33774, which is 32768 + 1006, its object ID. The top step
  // 127 of 128 becomes 126, the highest on the ECoS.
  EXPECT_EQ(fahre({.Address = 33774, .Protocol = "mfx", .SpeedSteps = 128, .Speed = 127}), "");
  EXPECT_EQ(neueZeilen(), (Strs{"set(1006, dir[0])", "set(1006, speedstep[126])"}));
  // "m3" finds the same locomotive as "mfx". In the second call the protocol is left out and means
  // dcc, and Active is left out and means off.
  ASSERT_TRUE(treiber->SetLocoFunction(
      ctx, dev, {.Address = 33774, .Protocol = "m3", .Function = 3, .Active = true}));
  ASSERT_TRUE(treiber->SetLocoFunction(ctx, dev, {.Address = 3, .Function = 0}));
  EXPECT_EQ(neueZeilen(), (Strs{"set(1006, func[3,1])", "set(1005, func[0,0])"}));
}

TEST_F(EcosTreiber, AMissingLocomotiveIsLookedForAgainAfterTenSeconds) {
  driver::LocoCommand c{.Address = 7, .Protocol = "dcc", .Speed = 1};
  // Loads the directory, so that the next miss meets a fresh one; the lines sent for this are then
  // discarded.
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, {.Address = 3}));
  neueZeilen();
  // While the directory is fresh, a miss fails at once without a query. This keeps repeated
  // commands for an unknown locomotive from flooding the station.
  EXPECT_EQ(treiber->SetLocoSpeed(ctx, dev, c).error().message(),
            "Lok dcc 7 ist in der ECoS nicht angelegt");
  EXPECT_TRUE(neueZeilen().empty());
  // Once the directory has reached this age, a miss reloads it a single time. Only after such a
  // new look does the message advise creating the locomotive.
  uhr.sleep(kVerzeichnisFrisch);
  EXPECT_EQ(treiber->SetLocoSpeed(ctx, dev, c).error().message(),
            "Lok dcc 7 ist in der ECoS nicht angelegt — erst an der ECoS anlegen oder von dort "
            "importieren");
  EXPECT_EQ(neueZeilen(), (Strs{"queryObjects(10, addr, protocol)"}));
  // The failed reload made the directory fresh again, so the time has to pass once more before the
  // new locomotive can be found.
  fake->lokAnlegen({.id = 1007, .addr = 7, .protocol = "DCC14"});
  uhr.sleep(kVerzeichnisFrisch);
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, c));
  EXPECT_EQ(neueZeilen(), (Strs{"queryObjects(10, addr, protocol)", "set(1007, dir[0])",
                                "set(1007, speedstep[1])"}));
}

TEST_F(EcosTreiber, ControlIsTakenFromAnotherThrottle) {
  driver::LocoCommand c{.Address = 3, .SpeedSteps = 28, .Speed = 5};
  fake->fremdHalten(1005);
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, c));
  // The first dir is refused because another throttle holds the locomotive. The driver then takes
  // control by force and repeats the same command before sending the step, so the direction is not
  // lost.
  EXPECT_EQ(neueZeilen(), (Strs{"queryObjects(10, addr, protocol)", "set(1005, dir[0])",
                                "request(1005, control, force)", "set(1005, dir[0])",
                                "set(1005, speedstep[5])"}));
  EXPECT_EQ(fake->lok(1005)->speedstep, 5);

  // If control is refused as well, the error reports the first refusal, code 15, and not the code
  // 25 of the request.
  fake->fremdHalten(1005);
  fake->ablehnen("request(1005, control", 25);
  EXPECT_EQ(treiber->SetLocoSpeed(ctx, dev, c).error().message(),
            "ECoS lehnt set(1005, dir[0]) ab: Code 15 (locked by other throttle)");
  // Here control is granted but the repeated command still fails. The message says so and carries
  // the code of that last refusal.
  fake->ablehnen("set(1005", 25);
  fake->ablehnen("request(1005, control", 0);
  EXPECT_EQ(treiber->SetLocoSpeed(ctx, dev, c).error().message(),
            "ECoS lehnt set(1005, dir[0]) trotz Steuerhoheit ab: Code 25 (refused by script)");
}

TEST(EcosVerzeichnis, FromALocomotiveQuery) {
  BlockLeser l;
  std::optional<Block> b;
  // b is overwritten by every line, so it holds the block only because END comes last. The
  // dereference requires that no line gives an error.
  for (std::string z :
       {"<REPLY queryObjects(10, addr, protocol)>", "10 addr[1]", "1005 addr[3] protocol[DCC28]",
        "1006 addr[0] protocol[MFX]", "1007 addr[3] protocol[DCC14]", "1008 addr[9] protocol[SX]",
        "10000 addr[4] protocol[DCC28]", "<END 0 (OK)>"})
    b = *l.Zeile(z);
  ASSERT_TRUE(b);
  lokVerzeichnis v = verzeichnisAus(*b, base::Time{});
  // jeObjekt counts 1005, 1006 and 1007 by object. eintraege is keyed by protocol and address, so
  // 1005 and 1007 share {dcc, 3} and two entries remain. Objects 10 and 10000 are no locomotives,
  // and 1008 has a protocol without a Sirdal counterpart.
  EXPECT_EQ(v.jeObjekt.size(), 3u);
  EXPECT_EQ(v.eintraege.size(), 2u);
  EXPECT_EQ(v.eintraege.at({"dcc", 3}).objektID, 1007);  // a later line wins
  EXPECT_EQ(v.eintraege.at({"dcc", 3}).stufen, 14);
  // The reported address 0 is not used as the key for mfx; the entry stands under 33774.
  EXPECT_EQ(v.eintraege.at({"mfx", 33774}).objektID, 1006);
  EXPECT_EQ(v.eintraege.at({"mfx", 33774}).stufen, 126);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ecos::test
