// The Prograv lookups over stored bus states: which module counts, the programming-track
// output, the firmware version and its minimum.
#include "server/bus/prograv.h"

#include <gtest/gtest.h>

#include "server/bus/bus.h"
#include "server/bus/zustand_bau.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

namespace db = sirdal::dravobus;
using bus::testing::booster;
using bus::testing::zustand;

// Type 10 is what makes a module count as a Prograv here; a and b are its two outputs.
db::Module prograv(int64_t addr, int64_t a, int64_t b, std::string fw = "v0.14") {
  db::Module m = booster(addr, 10, a, b);
  m.Firmware = std::move(fw);
  return m;
}

std::shared_ptr<const db::State> geteilt(db::State st) {
  return std::make_shared<const db::State>(std::move(st));
}

TEST(Prograv, WhichModuleCounts) {
  // Both have output B on like a usable module, so only the marks set below can rule them out.
  db::Module wartet = prograv(2, 0, 1), bootloader = prograv(3, 0, 1);
  wartet.WaitingForAddress = true;
  bootloader.Bootloader = true;
  // A type missing from the table is no Prograv whatever its record says.
  db::Module fremd = booster(4, 42, 0, 1);
  fremd.Kind = "prograv";
  struct Fall {
    const char* name;
    std::optional<db::State> st;
    std::optional<int64_t> adresse;
    // True while nothing is known against it, that is with no state or an empty module list. Once
    // modules are listed, one of them must be a usable Prograv.
    bool hoeren;
    bool progGleis;
  };
  // The first usable module in list order counts, not the lowest address: 8 stands before 7 in one
  // case and is taken. The programming track needs B at exactly 1, so a short, 2, gives false.
  const std::vector<Fall> faelle = {
      {"never read", std::nullopt, std::nullopt, true, false},
      {"no module", zustand({}), std::nullopt, true, false},
      {"waiting and bootloader only", zustand({wartet, bootloader}), std::nullopt, false, false},
      {"unknown type", zustand({fremd}), std::nullopt, false, false},
      {"booster only", zustand({booster(5, 3, 1, 1)}), std::nullopt, false, false},
      {"the first of two", zustand({wartet, prograv(7, 0, 1), prograv(8, 1, 0)}), 7, true, true},
      {"main track on", zustand({prograv(8, 1, 0), prograv(7, 0, 1)}), 8, true, false},
      {"short on B", zustand({prograv(9, 0, 2)}), 9, true, false},
  };
  for (const Fall& f : faelle) {
    const db::State* st = f.st ? &*f.st : nullptr;
    const db::Module* m = bus::erstesPrograv(st);
    EXPECT_EQ(m ? std::optional<int64_t>(m->Address) : std::nullopt, f.adresse) << f.name;
    EXPECT_EQ(bus::cvHoererMoeglichIn(st), f.hoeren) << f.name;
    // m is null in the cases without a usable module, and the answer is then false.
    EXPECT_EQ(bus::aufProgGleis(m), f.progGleis) << f.name;
  }

  bus::BusStates states{{"a", geteilt(zustand({wartet}))}, {"b", nullptr}};
  // The second flag tells whether any state has been read, so that "none found" differs from "not
  // known yet". The null entry for "b" is passed over.
  EXPECT_EQ(bus::cvProgrammerPresentIn({}), (std::pair{false, false}));
  EXPECT_EQ(bus::cvProgrammerPresentIn(states), (std::pair{false, true}));
  states["c"] = geteilt(zustand({prograv(1, 0, 0)}));
  EXPECT_EQ(bus::cvProgrammerPresentIn(states), (std::pair{true, true}));
}

TEST(Prograv, FirmwareVersions) {
  using V = std::optional<std::pair<int64_t, int64_t>>;
  // Spaces are dropped and one small leading v is allowed. Exactly two whole numbers must follow,
  // each with at most one sign.
  const std::vector<std::pair<const char*, V>> faelle = {
      {"v0.14", V{{0, 14}}},  {" v 1 . 2 ", V{{1, 2}}}, {"1.2.3", std::nullopt},
      {"V1.2", std::nullopt}, {"12", std::nullopt},     {"+1.-2", V{{1, -2}}},
      {"1.", std::nullopt},   {"x.1", std::nullopt},    {"+-1.2", std::nullopt},
  };
  for (const auto& [text, soll] : faelle) EXPECT_EQ(bus::parseModulVersion(text), soll) << text;

  // The major number decides first: 1.0 passes a minimum of 0.14 although 0 is less than 14. An
  // unreadable version never passes.
  const std::vector<std::tuple<const char*, bool>> mindestens = {
      {"0.13", false}, {"1.0", true}, {"0.14", true}, {"kaputt", false}};
  for (const auto& [fw, soll] : mindestens)
    EXPECT_EQ(bus::abVersion(bus::parseModulVersion(fw), 0, 14), soll) << fw;
}

class ProgravServer : public ServerFixture {};

TEST_F(ProgravServer, LookupsReadTheStoredStates) {
  std::unique_ptr<Server> s = bauen();
  {
    // The calls ending in Locked run with mu held; the other lookups follow after its release.
    base::MutexLock lock(s->mu);
    s->bus().busStateSetzenLocked("ost", geteilt(zustand({prograv(12, 0, 1, "v0.13")})));
    EXPECT_TRUE(cvHoererMoeglichLocked(*s, "ost"));
    // An interface without a stored state is answered like one never read.
    EXPECT_TRUE(cvHoererMoeglichLocked(*s, "nie"));
  }
  EXPECT_EQ(cvProgrammerPresent(*s), (std::pair{true, true}));
  EXPECT_EQ(cvProgrammerLocationFor(*s, "ost"), 12);
  EXPECT_EQ(cvProgrammerLocationFor(*s, "nie"), std::nullopt);
  EXPECT_TRUE(cvProgrammerAufProgGleis(*s, "ost"));
  EXPECT_EQ(cvProgrammerFirmwareFor(*s, "ost"), (std::pair<int64_t, int64_t>{0, 13}));
  // The stored 0.13 fails 0.14 but meets a minimum equal to itself.
  EXPECT_FALSE(cvProgrammerAbVersionFor(*s, "ost", 0, 14));
  EXPECT_TRUE(cvProgrammerAbVersionFor(*s, "ost", 0, 13));
}

}  // namespace
}  // namespace talvor::server
