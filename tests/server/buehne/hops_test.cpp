// Bridge hops for route requests and the stop distance on a bridge, on the server's list.
#include <gtest/gtest.h>

#include "project/normalize.h"
#include "server/buehne/buehne.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace fo = talvor::follower;

// Builds a table whose bridge block is named after its id, so "D" has the bridge "BRD". An empty
// art stands for a turntable, "schiebe" for a transfer table.
fo::FollowerDrehscheibe scheibe(std::string id, int64_t raster, std::string art) {
  fo::FollowerDrehscheibe d;
  d.ID = std::move(id);
  d.Raster = raster;
  d.Art = std::move(art);
  // Reads d.ID, because the parameter id has already been moved from.
  d.Buehne = "BR" + d.ID;
  return d;
}

// Sets up three bridges: D stands at exit 3 of its two exits, T stands at its only exit, and M is
// driven by a decoder that reports no position.
class BuehneHops : public ServerFixture {
 protected:
  void SetUp() override {
    // Must be assigned before bauen(), which creates the server that loads this project.
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Train lang, kurz;
      lang.ID = "lang";
      lang.LenCm = 80;
      kurz.ID = "kurz";
      kurz.LenCm = 20;
      f.Trains = {lang, kurz};
      EXPECT_TRUE(json::unmarshal(
          R"({"insts":[{"id":"M","type":"turntable","steuerung":{"decoder":"m74861","geraet":"g"}}]})",
          f.TrackPlan.Model));
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    fo::FollowerDrehscheibe d = scheibe("D", 24, "");
    // Only this exit carries a connection length; the hop onto the bridge has to return it.
    d.Abgaenge["3"] = {{.Block = "A", .ToEnd = 1, .ConnCm = 5}};
    d.Abgaenge["17"] = {{.Block = "B", .ToEnd = 0}};
    d.Lage = 3;
    fo::FollowerDrehscheibe t = scheibe("T", 8, "schiebe");
    t.Abgaenge["2"] = {{.Block = "Z", .ToEnd = 0}};
    t.Lage = 2;
    fo::FollowerDrehscheibe m = scheibe("M", 30, "");
    m.Abgaenge["0"] = {{.Block = "MA", .ToEnd = 0}};
    // Covers the table list as well as the train lengths set below.
    base::MutexLock lock(s->mu);
    s->buehne().drehscheibenSetzenLocked({d, t, m});
    // Loading derives the lengths from the vehicles, of which these trains have none.
    s->project.Trains[0].LenCm = 80;
    s->project.Trains[1].LenCm = 20;
  }
  void TearDown() override { s->stop(); }

  // Asks for the hops of one trip. An ende of -1 means that the forward end is unknown.
  std::vector<fo::routeHop> hops(std::string von, std::string nach, int64_t ende, bool cab) {
    fahrstrasse::routeRequest q;
    q.from = std::move(von);
    q.to = std::move(nach);
    q.forwardEnd = ende;
    q.cab = cab;
    return s->buehne().drehscheibeHops(q);
  }

  std::unique_ptr<Server> s;
};

TEST_F(BuehneHops, OneHopOnlyInThePositionTheBridgeStandsIn) {
  // The trip is recognised as one over a table even though no hop is returned for it.
  ASSERT_TRUE(s->buehne().drehscheibeFuerFahrt("A", "B"));
  EXPECT_TRUE(hops("A", "B", 1, false).empty()) << "exit to exit is the sequence's trip";

  std::vector<fo::routeHop> auf = hops("A", "BRD", 1, false);
  ASSERT_EQ(auf.size(), 1u);
  EXPECT_EQ(auf[0].Block, "BRD");
  // At position 3 the bridge's end 1 stands at exit 3, so the train leaves A by its end 1 and
  // enters the bridge by end 1.
  EXPECT_EQ(auf[0].ToEnd, 1);
  EXPECT_EQ(auf[0].ConnCm, 5);
  EXPECT_EQ(auf[0].VonEnde, 1);
  EXPECT_TRUE(hops("BRD", "B", 1, false).empty()) << "position 3 does not meet exit 17";

  // A push-pull train on the transfer table's bridge reaches Z by end 0; on a turntable's
  // bridge it keeps its unknown forward end.
  std::vector<fo::routeHop> ab = hops("BRT", "Z", -1, true);
  ASSERT_EQ(ab.size(), 1u);
  EXPECT_EQ(ab[0].VonEnde, 0);
  EXPECT_TRUE(hops("BRD", "A", -1, true).empty());
  // Differs from the call before only in the known forward end, which is enough to get the hop.
  EXPECT_EQ(hops("BRD", "A", 1, true).size(), 1u);

  // A bridge that still moves, and one that reports no position, are crossed by no route.
  s->buehne().buehneBewegungSetzen("D", 5s);
  EXPECT_TRUE(hops("A", "BRD", 1, false).empty());
  // Moves past the 5 s of the movement set above, after which the same route is open again.
  uhr.sleep(6s);
  EXPECT_EQ(hops("A", "BRD", 1, false).size(), 1u);
  EXPECT_TRUE(s->buehne().buehneOhneRueckmeldung("M"));
  EXPECT_TRUE(hops("MA", "BRM", 0, false).empty());
  std::optional<fo::FollowerDrehscheibe> m = s->buehne().drehscheibeNach("M");
  // The function takes a pointer, so it looks into the local copy m.
  EXPECT_EQ(s->buehne().buehneOhneRueckmeldungGrund(&*m),
            "Drehscheibe meldet ihre Lage nicht zurück (Märklin 74861, Stufe 1) — ohne "
            "Lagerückmeldung gibt es keinen Weg über die Bühne, darum fährt in Stufe 1 kein Zug "
            "darüber");
  std::optional<fo::FollowerDrehscheibe> d = s->buehne().drehscheibeNach("D");
  EXPECT_EQ(s->buehne().buehneOhneRueckmeldungGrund(&*d), "");
}

TEST_F(BuehneHops, TheStopOnABridge) {
  fo::BlockKarte bloecke;
  fo::FollowerBlock br;
  br.ID = "BRD";
  br.CmLen = 60;
  bloecke["BRD"] = br;
  fo::FollowerBlock a;
  a.ID = "A";
  a.CmLen = 60;
  bloecke["A"] = a;
  const std::vector<fo::routeHop> aufBuehne{{.Block = "BRD"}};
  EXPECT_EQ(s->buehne().buehneHaltFuer("lang", bloecke, aufBuehne), 60);
  // Read as the head's distance into the 60 cm bridge, 40 puts the 20 cm train at 20 to 40, with
  // 20 cm left at both ends. The 80 cm train doesn't fit and gets the full 60.
  EXPECT_EQ(s->buehne().buehneHaltFuer("kurz", bloecke, aufBuehne), 40);
  EXPECT_EQ(s->buehne().buehneHaltFuer("fremd", bloecke, aufBuehne), 0);
  // A is as long as the bridge but is no bridge block, so it gets 0, just like an unknown train
  // and an empty route.
  EXPECT_EQ(s->buehne().buehneHaltFuer("lang", bloecke, {{.Block = "A"}}), 0);
  EXPECT_EQ(s->buehne().buehneHaltFuer("lang", bloecke, {}), 0);
}

}  // namespace
}  // namespace talvor::server
