// The per-train turntable sequence on the simulated layout over real HTTP: T stands in A at
// exit 3 of a 24-position turntable whose bridge (block BR) stands at 3; the target C lies at
// exit 17. The bridge has no control settings, so the sequence asks the operator to turn it.
#include <gtest/gtest.h>

#include <future>

#include "project/kurven.h"
#include "server/buehne/buehne.h"
#include "server/fahrstrasse/buchung_sim.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDrehKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],"ends":[[],[]]},
 {"id":"BR","cmLen":60,"melders":[{"itf":"s","addr":"1.2","lenCm":60}],"ends":[[],[]]},
 {"id":"C","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],"ends":[[],[]]}],
 "drehscheiben":[{"id":"D","raster":24,"drehzeitS":1,"lage":3,"buehne":"BR",
  "abgaenge":{"3":[{"block":"A","toEnd":1}],"17":[{"block":"C","toEnd":0}]}}]})";

constexpr std::string_view kOhneMelder = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],"ends":[[],[]]},
 {"id":"BR","cmLen":30,"melders":[],"ends":[[],[]]},
 {"id":"C","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],"ends":[[],[]]}],
 "drehscheiben":[{"id":"D","raster":24,"drehzeitS":1,"lage":3,"buehne":"BR",
  "abgaenge":{"3":[{"block":"A","toEnd":1}],"17":[{"block":"C","toEnd":0}]}}]})";

// T's locomotive with a learned curve (6 cm/s per step), its head 10 cm before A's end 1.
void zugVorbereiten(project::File& f) {
  f.Trains.front().BodyLenCm = 20;  // the length follows from the vehicles and the body
  f.Trains.front().Placement = project::TrainPlacement{.BlockID = "A", .PosCm = 90, .ForwardEnd = 1};
  project::TrainLearnedCurve c;
  for (int j = 1; j <= 28; ++j) {
    c.CmPerS[std::to_string(j)] = 6.0 * j;
    c.Samples[std::to_string(j)] = 2;
  }
  project::LokKurveSetzen(&f, "L3", c);
}

class DrehscheibeSim : public BuchungSim {
 protected:
  void SetUp() override {
    karte = kDrehKarte;
    anpassen = zugVorbereiten;
    BuchungSim::SetUp();
    if (HasFatalFailure()) return;
    follower::FollowerTopo t;
    ASSERT_TRUE(json::unmarshal(karte, t));
    base::MutexLock lock(s->mu);
    s->buehne().drehscheibenSetzenLocked(t.Drehscheiben);
  }
  size_t logMit(std::string_view text) {
    size_t n = 0;
    for (const std::string& z : s->logRing().zeilen()) n += z.find(text) != std::string::npos;
    return n;
  }
  bool warteLog(std::string_view text, base::Duration frist = 60s) {
    if (warten([&] { return logMit(text) > 0; }, frist)) return true;
    for (const std::string& z : s->logRing().zeilen()) ADD_FAILURE() << z;
    ADD_FAILURE() << json::marshal(bank->welt().Stand()).value_or("");
    return false;
  }
};

class DrehscheibeOhneMelder : public DrehscheibeSim {
 protected:
  void SetUp() override {
    karte = kOhneMelder;
    anpassen = zugVorbereiten;
    BuchungSim::SetUp();
    if (HasFatalFailure()) return;
    follower::FollowerTopo t;
    ASSERT_TRUE(json::unmarshal(karte, t));
    base::MutexLock lock(s->mu);
    s->buehne().drehscheibenSetzenLocked(t.Drehscheiben);
  }
};

TEST_F(DrehscheibeOhneMelder, ABridgeWithoutSensorIsRefused) {
  const Antwort a = buchen("/api/follower/book?train=T&to=C");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            R"({"train":"T","to":"C","booked":false,"reason":"die Bühne von Drehscheibe hat keinen )"
            R"(Melder — ohne ihn weiß der Sirdal nie, dass die Lok drauf steht","drehscheibe":)"
            R"("Drehscheibe"})"
            "\n");
  EXPECT_EQ(logMit("Drehscheibe: T → C nicht angenommen — die Bühne von Drehscheibe hat keinen "
                   "Melder"),
            1u);
}

TEST_F(DrehscheibeSim, OnTheBridgeTurnedByTheOperatorAndOff) {
  const Antwort a = buchen("/api/follower/book?train=T&to=C");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"train":"T","to":"C","booked":true,"drehscheibe":"Drehscheibe"})"
                    "\n");
  ASSERT_TRUE(warteLog("Drehscheibe (T): fährt nach BR.")) << logMit("Ablauf beendet");
  // On the bridge the head faces end 0; end 0 meets exit 17 in position 5.
  ASSERT_TRUE(warteLog("Drehscheibe: bitte die Bühne auf Abgang 18 stellen und die Lage im "
                       "Gleisbild melden — der Ablauf wartet."));
  EXPECT_EQ(s->buehne().buehneAblaufZug("D"), "T");
  const Antwort gemeldet = imHintergrund("POST", "/api/turnout/report", R"({"id":"D","pos":5})");
  ASSERT_EQ(gemeldet.status, 200) << gemeldet.body;
  ASSERT_TRUE(warteLog("Drehscheibe: steht auf Abgang 18."));
  ASSERT_TRUE(warteLog("Drehscheibe (T): fährt nach C."));
  ASSERT_TRUE(warteLog("Drehscheibe (T): angekommen in C.")) << logMit("Ablauf beendet");
  // The sequence leaves the list as its task ends, just after its last line.
  EXPECT_TRUE(warten([&] { return s->buehne().buehneAblaufZug("D").empty(); }));
}

TEST_F(DrehscheibeSim, TheStopAndANewBookingCancelTheSequence) {
  ASSERT_EQ(buchen("/api/follower/book?train=T&to=C").status, 200);
  ASSERT_TRUE(warteLog("der Ablauf wartet."));
  // A second booking ends the first sequence at its next wait.
  const Antwort zweite = buchen("/api/follower/book?train=T&to=C");
  EXPECT_NE(zweite.body.find("\"booked\":true"), std::string::npos) << zweite.body;
  ASSERT_TRUE(warteLog("Drehscheibe (T): Ablauf beendet — abgebrochen, während auf die "
                       "Bühnenlage gewartet wurde"));
  ASSERT_EQ(s->buehne().buehneAblaufZug("D"), "T");
  (void)imHintergrund("POST", "/api/follower/stop?train=T", "");
  ASSERT_TRUE(warten([&] { return logMit("Ablauf beendet — abgebrochen") >= 2; }));
  EXPECT_TRUE(warten([&] { return s->buehne().buehneAblaufZug("D").empty(); }));
}

}  // namespace
}  // namespace talvor::server
