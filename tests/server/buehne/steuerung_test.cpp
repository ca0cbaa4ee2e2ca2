// Control settings read from a plan instance and the command lists of the decoder schemes.
#include "server/buehne/steuerung.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace fo = talvor::follower;

// Checks how control settings are read from a plan instance and which decoder commands, pauses and
// durations follow from them, without a server or station. The helpers build the inputs: instanz()
// puts the control text unchanged into an instance, so it must be valid JSON but need not be an
// object, while scheibe() and vorlage() make the bridge and the settings. buehneBefehle then turns
// a start and a target position into a command list or an error, and texte() makes that list
// comparable. Positions count from 0, the track and position numbers in the texts from 1.
json::Value instanz(std::string_view steuerung) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(std::string(R"({"id":"D","steuerung":)") + std::string(steuerung) + "}", v));
  return v;
}

fo::FollowerDrehscheibe scheibe(int64_t raster, std::string art, std::vector<int64_t> abgaenge) {
  fo::FollowerDrehscheibe d;
  d.ID = "D";
  d.Raster = raster;
  d.Art = std::move(art);
  // Each listed position gets one connected track. Positions left out have none, which the schemes
  // that look for a connected track depend on.
  for (int64_t a : abgaenge) d.Abgaenge[std::to_string(a)] = {{.Block = "B" + std::to_string(a)}};
  return d;
}

std::vector<std::string> texte(const buehneBefehlsListe& l) {
  std::vector<std::string> aus;
  for (const buehneBefehl& b : l.befehle) aus.push_back(befehlText(b));
  return aus;
}

buehneSteuerung vorlage(std::string decoder, int64_t adresse = 10) {
  return {.Itf = "z", .Proto = "dcc", .Decoder = std::move(decoder), .Adresse = adresse};
}

TEST(BuehneSteuerung, ReadFromThePlanInstance) {
  // The protocol is accepted in any case and stored in lower case, and an address given as text is
  // converted.
  steuerungGelesen g = buehneSteuerungAus(
      instanz(R"({"itf":"z","proto":"Motorola","decoder":"paare","adresse":"225"})"));
  EXPECT_TRUE(g.gesteuert);
  EXPECT_EQ(g.s.Proto, "motorola");
  EXPECT_EQ(g.s.Adresse, 225);
  EXPECT_EQ(g.s.Ausgang, "gruen");
  // An unknown protocol, or one that is not text, falls back to dcc and leaves the bridge
  // controlled.
  EXPECT_EQ(buehneSteuerungAus(instanz(R"({"itf":"z","proto":"mfx","decoder":"paare","adresse":3})"))
                .s.Proto,
            "dcc");
  EXPECT_EQ(buehneSteuerungAus(instanz(R"({"itf":"z","proto":7,"decoder":"paare","adresse":3})")).s.Proto,
            "dcc");
  EXPECT_FALSE(buehneSteuerungAus(instanz(R"({"itf":"z","decoder":"paare","adresse":0})")).gesteuert);
  EXPECT_FALSE(buehneSteuerungAus(instanz(R"({"itf":" ","decoder":"paare","adresse":4})")).gesteuert);
  // Unlike the protocol, the decoder name must match in case.
  EXPECT_FALSE(buehneSteuerungAus(instanz(R"({"itf":"z","decoder":"Paare","adresse":4})")).gesteuert);
  EXPECT_FALSE(buehneSteuerungAus(instanz(R"("paare")")).gesteuert);
  // With a device named, neither interface nor address is needed, and the address 4 given here is
  // dropped.
  g = buehneSteuerungAus(instanz(R"({"itf":"z","decoder":"m74861","adresse":4,"geraet":"g1"})"));
  EXPECT_TRUE(g.gesteuert);
  EXPECT_EQ(g.s.Geraet, "g1");
  EXPECT_EQ(g.s.Adresse, 0) << "the device brings the address";
  EXPECT_EQ(g.s.Itf, "");
}

TEST(BuehneSteuerung, CommandListsOfTheSchemes) {
  struct Fall {
    const char* was;
    fo::FollowerDrehscheibe d;
    int64_t von, nach;
    buehneSteuerung s;
    std::vector<std::string> befehle;
    base::Duration dauer;
    // Empty means that the list must succeed; otherwise the exact message is expected and the
    // commands and duration are not looked at.
    std::string fehler;
  };
  buehneSteuerung haus = vorlage("m7686");
  // Sends the house to the opposite side first. From 5 to 2 it therefore goes 9 steps to 14,
  // pauses 1 s and turns 12 steps back to 2.
  haus.HausGegen = true;
  buehneSteuerung zaehlt = vorlage("paare");
  zaehlt.Zaehlung = "abgaenge";
  std::vector<int64_t> alle48, alle50;
  for (int64_t i = 0; i < 48; ++i) alle48.push_back(i);
  for (int64_t i = 0; i < 50; ++i) alle50.push_back(i);
  const fo::FollowerDrehscheibe s8 = scheibe(8, "schiebe", {0, 1, 2, 3});
  fo::FollowerDrehscheibe d24 = scheibe(24, "", {0, 3, 5, 17});
  // Copied before DrehzeitS is set, so this one keeps the default of 1.2 s per step while d24
  // takes 1 s.
  fo::FollowerDrehscheibe d24null = d24;
  d24.DrehzeitS = 1;
  // For m7686 with base 10, track n has address 14 + (n - 1) / 2, red for odd n: track 3 is 15
  // red, track 24 is 25 green. Turntables take the shorter way, so 0 to 15 on 24 positions is 9
  // steps. Position 15 has no track, but its opposite, 15 + 12 - 24 = 3, has one, hence track 4
  // with the far end. At 7 neither 7 nor 19 has a track, which is an error.
  const Fall faelle[] = {
      {"paare transfer 1", s8, 3, 0, vorlage("paare", 5), {"Position 1: DCC 5 rot"}, 1200ms * 3, ""},
      {"paare transfer 2", s8, 3, 1, vorlage("paare", 5), {"Position 2: DCC 5 grün"}, 1200ms * 2, ""},
      {"paare transfer 3", s8, 0, 2, vorlage("paare", 5), {"Position 3: DCC 6 rot"}, 1200ms * 2, ""},
      {"counted, no track", s8, 0, 6, zaehlt, {}, {},
       "an Position 7 liegt kein Gleis — der Decoder kennt sie nicht"},
      {"m7686 48: 47 is track 24", scheibe(48, "", alle48), 0, 47, vorlage("m7686"),
       {"Gleis 24: DCC 25 grün", "Turn: DCC 11 grün"}, 1200ms * 24 + 1200ms * 23 + 1s, ""},
      {"m7686 50: 24 is track 25", scheibe(50, "", alle50), 0, 24, vorlage("m7686"), {}, {},
       "Gleis 25 — das Märklin-Schema kennt höchstens 24"},
      {"m7686 turn over", d24, 2, 14, vorlage("m7686"), {"Turn: DCC 11 grün"}, 12s, ""},
      {"m7686 house far", d24, 5, 2, haus, {"Gleis 3: DCC 15 rot", "Turn: DCC 11 grün"},
       12s + 9s + 1s, ""},
      {"m7686 5 → 14", d24, 5, 14, vorlage("m7686"), {"Gleis 3: DCC 15 rot", "Turn: DCC 11 grün"},
       12s + 3s + 1s, ""},
      {"fleischmann far end", d24, 0, 15, vorlage("fleischmann"), {"Gleis 4 Gegenseite: DCC 14 grün"},
       9s, ""},
      {"fleischmann house", d24, 0, 17, vorlage("fleischmann"),
       {"Gleis 18 mit Bühnenhaus: DCC 28 rot"}, 7s, ""},
      {"dccext far end", d24, 0, 15, vorlage("dccext"), {"Gleis 4 Gegenseite: DCC Extended 10 → Aspekt 132"},
       9s, ""},
      {"nothing at either end", d24, 0, 7, vorlage("fleischmann"), {}, {},
       "in dieser Stellung steht kein Bühnenende an einem Gleis — der Decoder kennt sie nicht"},
      {"same position", d24, 4, 4, vorlage("paare"), {}, {}, ""},
      {"step 1.2 s", d24null, 0, 3, vorlage("einzeln"), {"Position 4: DCC 13 grün"}, 3600ms, ""},
      {"turntable only", s8, 0, 1, vorlage("m7686"), {}, {},
       "die Vorlage „m7686“ passt nur zur Drehscheibe"},
      {"unknown", d24, 0, 1, vorlage("x"), {}, {}, "unbekannte Vorlage „x“"},
  };
  for (const Fall& f : faelle) {
    base::Result<buehneBefehlsListe> l = buehneBefehle(f.d, f.von, f.nach, f.s);
    if (!f.fehler.empty()) {
      ASSERT_FALSE(l) << f.was;
      EXPECT_EQ(l.error().message(), f.fehler) << f.was;
      continue;
    }
    ASSERT_TRUE(l) << f.was << ": " << l.error().message();
    EXPECT_EQ(texte(*l), f.befehle) << f.was;
    EXPECT_EQ(l->dauer, f.dauer) << f.was;
  }
}

TEST(BuehneSteuerung, The74861Decoder) {
  buehneSteuerung s{.Proto = "dcc", .Decoder = "m74861", .Adresse = 225};
  const m74861AdressListe a = m74861Adressen(225);
  // Track n lies at 229 + (n - 1) / 2, so track 15 is at 236, an address it shares with the
  // "ansage" key.
  EXPECT_EQ(a.gleise[0].Adresse, 229);
  EXPECT_TRUE(a.gleise[0].Rot);
  EXPECT_EQ(a.gleise[14].Adresse, 236);
  EXPECT_TRUE(a.gleise[14].Rot);
  EXPECT_EQ(a.tasten.at("turn").Adresse, 226);
  EXPECT_FALSE(a.tasten.at("turn").Rot);
  EXPECT_EQ(a.tasten.at("ansage").Adresse, 236);
  EXPECT_EQ(a.tasten.at("lichtAussenAus").Adresse, 240);
  EXPECT_FALSE(buehneM74861Gleis(16, s));
  EXPECT_EQ(buehneM74861Gleis(0, s).error().message(),
            "Gleis 0 — die Märklin 74861 kennt nur Gleis 1 bis 15, darüber liegen Sound und Licht");

  const fo::FollowerDrehscheibe d = scheibe(30, "", {3, 5, 20});
  base::Result<buehneBefehlsListe> l = buehneBefehle(d, 0, 20, s);
  ASSERT_TRUE(l);
  // Position 20 would be track 21, beyond the 15 the decoder knows. The bridge goes to its
  // opposite, 20 - 15 = 5, as track 6, and then turns by 180°.
  ASSERT_EQ(texte(*l), (std::vector<std::string>{"Gleis 6: DCC 231 grün (Draht 0)",
                                                 "180°: DCC 226 grün (Draht 0)"}));
  // The pause allows for 29 steps, although 0 to 5 is only five: 34.8 s + 1 s = 35.8 s. The half
  // turn of 15 steps adds 18 s, giving 53.8 s.
  EXPECT_EQ(l->befehle[0].Danach, 1200ms * 29 + 1s);
  EXPECT_EQ(l->dauer, 53800ms);
  EXPECT_EQ(buehneBefehleM74861(d, 0, 3, s)->dauer, 3600ms);
  // With -1 as the start, the time is that of half a circle, 15 steps of 1.2 s.
  EXPECT_EQ(buehneBefehleM74861(d, -1, 3, s)->dauer, 18s);
  EXPECT_EQ(buehneBefehleM74861(d, 0, 7, s).error().message(),
            "an Gleis 8 liegt im Gleisbild kein Anschluss — die Märklin 74861 hält nur an "
            "angeschlossenen Gleisen");
  EXPECT_EQ(buehneBefehleM74861(scheibe(24, "", {3}), 0, 3, s).error().message(),
            "die Märklin 74861 hat 30 Rastungen zu 12° — im Gleisbild hat diese Scheibe 24");

  const fo::FollowerDrehscheibe z = scheibe(30, "", {2, 17});
  // The search wraps around: upwards from 28 it passes 29, 0 and 1 before it reaches 2.
  EXPECT_EQ(buehneNaechsteLage(z, 28, +1), 2);
  EXPECT_EQ(buehneNaechsteLage(z, 28, -1), 17);
  // A half turn adds 15 positions and needs no track at the target; from -1 the result stays -1.
  EXPECT_EQ(buehneLageNach(z, 4, *m74861Aktion("turn")).lage, 19);
  EXPECT_EQ(buehneLageNach(z, -1, *m74861Aktion("turn")).lage, -1);
  const lageNachTaste licht = buehneLageNach(z, 4, *m74861Aktion("lichtInnenAn"));
  EXPECT_EQ(licht.lage, 4);
  EXPECT_FALSE(licht.mitRegel);
}

}  // namespace
}  // namespace talvor::server
