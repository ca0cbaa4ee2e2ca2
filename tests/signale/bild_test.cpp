/*
 * Pins down the texts that signals are turned into: aspect strings, German labels, command
 * signatures, the effective mode and failure sentences. The aspect string links the first two
 * cases, since bildHaupt joins main and distant aspect with " / " and signalLageLabel splits at
 * the same mark.
 */
#include "signale/bild.h"

#include <gtest/gtest.h>

namespace talvor::signale {
namespace {

TEST(SignalBild, StepsLabelsAndSignatures) {
  const std::vector<double> stufen = {40, 60, 80};
  EXPECT_EQ(signalStufe(stufen, "langsam", 40), "langsam@40");
  // The highest step not above the speed wins, so 50 gives 40; 30 lies below every step and leaves
  // the word bare.
  EXPECT_EQ(signalStufe(stufen, "langsam", 50), "langsam@40");
  EXPECT_EQ(signalStufe(stufen, "langsam", 30), "langsam");
  EXPECT_EQ(signalStufe(stufen, "vrLangsam", 60), "vrLangsam@60");
  EXPECT_EQ(signalStufe(stufen, "fahrt", 60), "fahrt");
  EXPECT_EQ(signalStufe({}, "langsam", 60), "langsam");

  EXPECT_EQ(signalLageLabel("fahrt / vrLangsam@60"), "Fahrt frei + Langsamfahrt erwarten 60 km/h");
  EXPECT_EQ(signalLageLabel("halt"), "Halt");
  // Text after "@" is carried over without being checked as a number.
  EXPECT_EQ(signalLageLabel("langsam@x"), "Langsamfahrt x km/h");
  EXPECT_EQ(signalLageLabel("blinken"), "blinken");

  signalStellBefehl b;
  b.modus = "basic";
  b.pulse = {{20, 0}, {21, 1}};
  EXPECT_EQ(signalStellSignatur(b), "b:20/0:21/1");
  // The pulses stay set, yet in this mode only the aspect enters the signature.
  b.modus = "ext";
  b.aspekt = 5;
  EXPECT_EQ(signalStellSignatur(b), "a:5");
}

TEST(SignalBild, PicturesOfCombinedSignals) {
  follower::FollowerSignal s;
  s.ID = "S2";
  s.Art = "kombi";
  SignalStand r;
  r.ID = "S2";
  r.Haupt = "fahrt";
  r.Vor = "vrHalt";
  EXPECT_EQ(bildHaupt(s, r), "fahrt / vrHalt");
  EXPECT_EQ(bildVor(s, r), "");
  // With a distant part of its own, the signal moves "vrHalt" out of the main picture into
  // bildVor.
  s.Vor = follower::FollowerSignalTeil{};
  EXPECT_EQ(bildHaupt(s, r), "fahrt");
  EXPECT_EQ(bildVor(s, r), "vrHalt");
  s.Art = "vor";
  r.Vor = "vrFahrt";
  EXPECT_EQ(bildHaupt(s, r), "vrFahrt");
}

TEST(SignalBild, EffectiveModeRows) {
  struct Fall {
    const char *itf, *proto, *modus;
    int64_t geraet;
    const char* wirksam;
  };
  // Device 1 turns "ext" into "basic", but -1 keeps it; motorola gives "basic" even with device 3.
  const Fall faelle[] = {
      {"", "dcc", "ext", 3, "ext"},         {"i", "pv", "knoten", 1, "knoten"},
      {"i", "dcc", "ext", -1, "ext"},       {"i", "dcc", "knoten", 9, "knoten"},
      {"i", "dcc", "ext", 1, "basic"},      {"i", "dcc", "basic", 3, "basic"},
      {"i", "motorola", "ext", 3, "basic"}, {"i", "", "ext", 3, "ext"},
      {"i", "dcc", "", 3, "ext"},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(signalModusWirksam(f.itf, f.proto, f.modus, f.geraet), f.wirksam)
        << f.itf << "/" << f.proto << "/" << f.modus << "/" << f.geraet;
}

TEST(SignalBild, FailureKindsAndSentences) {
  EXPECT_EQ(signalStoerArtText("Gerät kann keine Knoten schalten", false), 2);
  // The flag alone yields 1, whatever the text says.
  EXPECT_EQ(signalStoerArtText("x", true), 1);
  // Matching ignores case.
  EXPECT_EQ(signalStoerArtText("dial udp: Connection Refused", false), 1);
  EXPECT_EQ(signalStoerArtText("i/o timeout", false), 1);
  EXPECT_EQ(signalStoerArtText("Adresse ungültig", false), 0);
  // The last argument uses the same kinds as above, plus 3 for the extended command.
  EXPECT_EQ(signalStoerungSatz("S1", "Fahrt frei", "Z21", 3),
            "Signal S1: Fahrt frei nicht gestellt — Z21 kann den erweiterten Zubehörbefehl nicht. Im "
            "Signal-Inspektor die Standard-Adressen eintragen.");
  EXPECT_EQ(signalStoerungSatz("S1", "Halt", "Z21", 1),
            "Signal S1: Halt nicht gestellt — Z21 hat nicht geantwortet.");
  EXPECT_EQ(signalStoerungSatz("S1", "Halt", "Z21", 2),
            "Signal S1: Halt nicht gestellt — Z21 kann kein Zubehör schalten.");
  EXPECT_EQ(signalStoerungSatz("S1", "Halt", "Z21", 0),
            "Signal S1: Halt nicht gestellt — Z21 hat den Befehl abgelehnt.");
}

}  // namespace
}  // namespace talvor::signale
