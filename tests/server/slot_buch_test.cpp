// The program's wiring against the ledger of slots that are empty on purpose: the server is
// built by the constructor the program's start-up uses (which does all the wiring; the start
// only starts tasks), and every empty slot must stand in the ledger with the area that fills it,
// every ledger line must name a slot that is still empty.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "server/server_fixture.h"

namespace talvor::server {
namespace {

class SlotBuch : public ServerFixture {};

TEST_F(SlotBuch, TheProgramsWiringLeavesEmptyOnlyTheLedgersSlots) {
  std::ifstream datei(TALVOR_SLOT_BUCH);
  ASSERT_TRUE(datei) << TALVOR_SLOT_BUCH;
  std::stringstream buch;
  buch << datei.rdbuf();
  std::unique_ptr<Server> s = bauen();
  const std::vector<base::SlotStand> staende = s->slotStaende();
  // One failure per slot out of line, naming it.
  for (const std::string& a : base::slotBuchAbweichungen(staende, buch.str())) ADD_FAILURE() << a;
  // Every neighbour table is seen, the window's too, which is made anew on each use.
  std::set<std::string> tafeln;
  for (const base::SlotStand& st : staende) tafeln.insert(st.name.substr(0, st.name.find('.')));
  for (const char* t :
       {"FollowerNachbarn", "regelSlots",           "tickNachbarn",    "aufstellNachbarn",
        "buchungNachbarn",  "WeichenNachbarn",      "LokNachbarn",     "MelderNachbarn",
        "HardwareNachbarn", "GeraeteWachtNachbarn", "auftragNachbarn", "fahrSenderNachbarn",
        "modusNachbarn",    "StaendeNachbarn",      "AnlegenNachbarn", "StreamQuellen",
        "MuxFeeds",         "fensterNachbarn",      "Follower",        "Kurven",
        "ProjektLauf",      "Oberflaeche"})
    EXPECT_TRUE(tafeln.contains(t)) << t;
}

}  // namespace
}  // namespace talvor::server
