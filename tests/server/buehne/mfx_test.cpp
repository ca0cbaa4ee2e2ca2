// The mfx accessory devices: the section that keeps what it does not know, the page's view and
// the conflict search over plain values, and save, delete and the device's keys over real HTTP
// on 127.0.0.1 with the fake Z21 on loopback.
#include <gtest/gtest.h>

#include <future>

#include "base/crypto.h"

#include "server/buehne/mfx_ansicht.h"
#include "server/buehne/z21_bank.h"
#include "server/zubehoer/zubehoer.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// --- The section ---

TEST(MfxAblage, UnknownMembersAndTheOrderOfTheMembers) {
  // The members stand in their declared order, so the round trip below can demand exactly the same
  // bytes.
  const std::string ohne =
      R"({"id":"zg-0000000a","uid":"","name":"A","hersteller":"Märklin","modell":"74861",)"
      R"("profil":"m74861","profilRev":1,"itf":"z","protokoll":{"gewuenscht":"dcc","bestaetigt":"dcc"},)"
      R"("basis":{"gewuenscht":1,"bestaetigt":1},"anzahl":16,"einrichtItf":"","gelesenAm":"",)"
      R"("quelle":"hand","fehler":""})";
  mfxZubehoerGeraet g;
  ASSERT_TRUE(json::unmarshal(ohne, g));
  // rest collects the members that the type does not know; it is empty here, which keeps the
  // declared order when writing.
  EXPECT_TRUE(g.rest.empty());
  EXPECT_EQ(json::marshal(g).value(), ohne);

  // One unknown member on the device and one in a pair: both objects come out sorted.
  std::string mit = ohne;
  mit.insert(1, R"("zukunft":[1, 2.50],)");
  // The 9 is the length of the searched text, so the new member lands directly behind the opening
  // brace of the pair.
  mit.replace(mit.find(R"("basis":{)") + 9, 0, R"("quelle":"cs3",)");
  ASSERT_TRUE(json::unmarshal(mit, g));
  // Sorting is decided for each object on its own: "protokoll" has no unknown member and keeps
  // "gewuenscht" before "bestaetigt". The unknown number stays 2.50 and is not shortened to 2.5.
  EXPECT_EQ(json::marshal(g).value(),
            R"({"anzahl":16,"basis":{"bestaetigt":1,"gewuenscht":1,"quelle":"cs3"},"einrichtItf":"",)"
            R"("fehler":"","gelesenAm":"","hersteller":"Märklin","id":"zg-0000000a","itf":"z",)"
            R"("modell":"74861","name":"A","profil":"m74861","profilRev":1,)"
            R"("protokoll":{"gewuenscht":"dcc","bestaetigt":"dcc"},"quelle":"hand","uid":"",)"
            R"("zukunft":[1,2.50]})");

  // A pair that is no object spoils the whole section; nothing is dropped or repaired.
  project::File f = project::Default("1.0.2");
  ASSERT_TRUE(f.PutSection("mfxZubehoer/v1",
                           json::Raw(R"({"version":1,"geraete":[{"id":"a","basis":{}},{"id":"b","basis":5}]})")));
  mfxZubehoerGelesen l = mfxZubehoerLesen(f);
  ASSERT_TRUE(l.fehler);
  EXPECT_TRUE(l.fehler->message().starts_with("mfx-Artikel unlesbar: ")) << l.fehler->message();
  // Device "a" would be readable on its own, but it is not returned either.
  EXPECT_TRUE(l.geraete.empty());
  // Without "version" the section reads as version 0.
  ASSERT_TRUE(f.PutSection("mfxZubehoer/v1", json::Raw(R"({"geraete":[],"x":true})")));
  l = mfxZubehoerLesen(f);
  EXPECT_EQ(l.version, 0);
  // The unknown "x" of the section itself is kept in its rest.
  EXPECT_EQ(l.rest.size(), 1u);
}

TEST(MfxAblage, NewIdsAreFreeAndBounded) {
  std::vector<mfxZubehoerGeraet> geraete(1);
  geraete[0].ID = "zg-0000a1ff";
  // The lengths are explicit because the first draw contains zero bytes. Its hex form is 0000a1ff,
  // the id already taken above; the second gives 1234abcd.
  std::vector<std::string> zuege = {std::string("\x00\x00\xa1\xff", 4), std::string("\x12\x34\xab\xcd", 4)};
  size_t n = 0;
  // Hands out the two draws in turn and counts the calls through n.
  const mfxZufall folge = [&](size_t) -> base::Result<std::string> { return zuege[n++ % 2]; };
  EXPECT_EQ(mfxNeueKennung(geraete, folge), "zg-1234abcd");
  // One draw for the collision and one for the free id; no draw is made beyond that.
  EXPECT_EQ(n, 2u);
  // A failing source counts as zero bytes; one that keeps hitting a taken id gives up.
  const mfxZufall kaputt = [](size_t) -> base::Result<std::string> { return base::fail("weg"); };
  // Zero bytes give a usable id as long as it is free, so a failing source alone does not stop the
  // search.
  EXPECT_EQ(mfxNeueKennung(geraete, kaputt), "zg-00000000");
  geraete[0].ID = "zg-00000000";
  // Now that id is taken and the source can't produce another. The bounded search ends with
  // nullopt instead of looping forever.
  EXPECT_EQ(mfxNeueKennung(geraete, kaputt), std::nullopt);
  const std::optional<std::string> echt = mfxNeueKennung(geraete, &base::randomBytes);
  ASSERT_TRUE(echt);
  // "zg-" plus two hex digits for each of four bytes makes 11 characters; the next check skips the
  // first three.
  EXPECT_EQ(echt->size(), 11u);
  EXPECT_EQ(echt->find_first_not_of("0123456789abcdef", 3), std::string::npos);
}

// --- Conflicts and the view ---

mfxZubehoerGeraet geraetBei(int64_t basis, int64_t bestaetigt = 0, std::string id = "zg-1") {
  // Builds a device with 16 addresses from basis on. A bestaetigt of 0 means that the confirmed
  // base equals the wanted one; any other value gives the device two different bases.
  mfxZubehoerGeraet g;
  g.ID = std::move(id);
  g.Name = "Scheibe";
  g.Profil = "m74861";
  g.Itf = "z";
  g.Anzahl = 16;
  g.Protokoll.Gewuenscht = g.Protokoll.Bestaetigt = "dcc";
  g.Basis.Gewuenscht = basis;
  g.Basis.Bestaetigt = bestaetigt ? bestaetigt : basis;
  return g;
}

zubehoerArtikel weiche(std::string name, std::string itf, std::string proto, int64_t addr) {
  zubehoerArtikel a;
  a.Name = std::move(name);
  a.Itf = std::move(itf);
  a.Proto = std::move(proto);
  a.Addr = addr;
  return a;
}

// Joins the addresses in the order found, each followed by a blank, so a comparison also checks
// order and duplicates.
std::string adressen(const std::vector<mfxBereichsKonflikt>& k) {
  std::string s;
  for (const mfxBereichsKonflikt& x : k) s += std::to_string(x.Adresse) + " ";
  return s;
}

TEST(MfxKonflikte, SourcesRangesAndSharedUse) {
  // M6 lies in the range but uses another protocol, and "Anders" is on another interface, so
  // neither counts. "Frei" names no interface and still conflicts at 40, unlike a signal without
  // one.
  std::vector<zubehoerArtikel> weichen = {
      weiche("W5", "z", "dcc", 5),   weiche("W5", "z", "dcc", 5),  // listed twice: one conflict
      weiche("M6", "z", "motorola", 6), weiche("Frei", "", "dcc", 40),
      weiche("Anders", "y", "dcc", 7)};
  std::vector<follower::FollowerSignal> signale(2);
  signale[0].ID = "S1", signale[0].Addr = 9;  // no interface: never a conflict
  signale[1].ID = "S2", signale[1].Name = " Asig ", signale[1].Itf = "z", signale[1].Addr = 10;
  // An address inside a signal aspect counts as well: S2 is found at 10 through its own address
  // and at 34 through "hp1".
  signale[1].Basic["hp1"].push_back({.Addr = 34, .Pos = 0});
  // Counted from base 1, address 12 is a conflict, while 13 falls on the device's light and sound
  // addresses and may be shared. The second light has no name of its own and is reported under its
  // building's name.
  std::vector<zubehoerLichtAusgang> lichter = {{"Haus", "Lokschuppen", "z", "dcc", 13},
                                               {"", "Bahnhof", "z", "dcc", 12}};
  // The sources are held by pointer, so the lists must outlive q. Sources that are not set
  // contribute nothing.
  mfxKonfliktQuellen q{.weichen = &weichen, .signale = &signale, .lichter = &lichter};
  // Confirmed base 33 is a second range: its addresses 33 … 48 are searched as well.
  mfxZubehoerGeraet g = geraetBei(1, 33);
  mfxKonflikte k = mfxBereichKonflikte(g, q);
  // The result is sorted by address across the sources: 5 and 40 are turnouts, 10 and 34 belong to
  // the signal, 12 is a light.
  EXPECT_EQ(adressen(k.konflikte), "5 10 12 34 40 ");
  EXPECT_EQ(k.konflikte[0].Satz, "Adresse 5: die Weiche „W5“");
  EXPECT_EQ(k.konflikte[1].Was, "das Signal „Asig“");
  EXPECT_EQ(k.konflikte[2].Was, "das Licht „Bahnhof“ (Bahnhof)");
  ASSERT_EQ(k.mitbenutzt.size(), 1u);
  EXPECT_EQ(k.mitbenutzt[0].Satz,
            "Adresse 13: das Licht „Haus“ (Lokschuppen) schaltet auf Licht und Sound des Geräts mit "
            "— erlaubt, die Bühne bewegt sich davon nicht.");
  // The sentence names the wanted range 1 to 16 even though two of the five hits lie in the
  // confirmed one. It spells out the first hit and counts the other four.
  EXPECT_EQ(mfxKonfliktText("Z21", k.konflikte, g),
            "Der Bereich 1 bis 16 an Z21 ist nicht frei — Adresse 5: die Weiche „W5“, dazu 4 weitere.");
  EXPECT_EQ(mfxKonfliktText("Z21", {k.konflikte[0]}, g),
            "Der Bereich 1 bis 16 an Z21 ist nicht frei — Adresse 5: die Weiche „W5“.");
  // Without the second range 33 … 48 is free.
  k = mfxBereichKonflikte(geraetBei(1), q);
  EXPECT_EQ(adressen(k.konflikte), "5 10 12 ");
}

TEST(MfxKonflikte, DecodersDevicesCrossingsAndTemplates) {
  // A decoder at decoder address 2 of a type the catalogue lacks, with no occupancy: 5 … 8.
  std::vector<zubehoerDecoderAnsicht> decoder(1);
  // A decoder occupies four addresses, so decoder 2 starts at (2 - 1) * 4 + 1 = 5.
  decoder[0].Zuordnung = {.Itf = "z", .Proto = "dcc", .Adresse = 2, .Typ = "unbekannt"};
  // "zg-1" has the id of the device under test and is not held against itself. "zg-2" occupies 9
  // to 24, of which 9 to 16 overlap.
  std::vector<mfxZubehoerGeraet> geraete = {geraetBei(1, 0, "zg-1"), geraetBei(9, 0, "zg-2")};
  geraete[1].Name = "Nachbar";
  mfxKonfliktQuellen q{.decoder = &decoder, .geraete = &geraete};
  // The level crossings come in through a callback that asks passt about interface and protocol
  // before it reports. An empty protocol matches the dcc device and "motorola" does not, so 3 is
  // in the result and 4 is missing.
  q.bue = [](const mfxPasst& passt, const mfxMelden& melden) {
    if (passt("z", "")) melden(3, "der Bahnübergang „BÜ“");
    if (passt("z", "motorola")) melden(4, "der Bahnübergang „Nein“");
  };
  mfxKonflikte k = mfxBereichKonflikte(geraetBei(1), q);
  EXPECT_EQ(adressen(k.konflikte), "3 5 6 7 8 9 10 11 12 13 14 15 16 ");
  EXPECT_EQ(k.konflikte[1].Was, "der Zubehördecoder unbekannt (Gruppe 2)");
  // Index 5 is address 9, the first one of the neighbouring device.
  EXPECT_EQ(k.konflikte[5].Was, "der mfx-Artikel „Nachbar“");

  // Templates: "einzeln" on 12 positions takes 100 … 111, "paare" 100 … 105, "fleischmann"
  // 101 … 112; a turntable the map lacks counts 48 positions.
  const auto vorlage = [](std::string decoder, bool inKarte) {
    json::Value plan;
    EXPECT_TRUE(json::unmarshal(R"({"insts":[{"id":7,"type":"turntable","steuerung":{"decoder":")" +
                                    decoder + R"(","itf":"z","adresse":100}}]})",
                                plan));
    std::vector<follower::FollowerDrehscheibe> karte(1);
    karte[0].ID = inKarte ? "7" : "8";
    karte[0].Raster = 12;
    mfxKonfliktQuellen q{.plan = &plan, .drehscheiben = &karte};
    mfxKonflikte k = mfxBereichKonflikte(geraetBei(97), q);
    if (k.konflikte.empty()) return std::string("keine");
    return std::to_string(k.konflikte.front().Adresse) + "-" +
           std::to_string(k.konflikte.back().Adresse) + " " + k.konflikte.front().Was;
  };
  EXPECT_EQ(vorlage("einzeln", true), "100-111 die Bühne „Drehscheibe 7“ (Vorlage einzeln)");
  EXPECT_EQ(vorlage("paare", true), "100-105 die Bühne „Drehscheibe 7“ (Vorlage paare)");
  EXPECT_EQ(vorlage("fleischmann", true), "101-112 die Bühne „Drehscheibe 7“ (Vorlage fleischmann)");
  // 48 positions would reach from 100 to 147, but only the part within the device's range is
  // reported, hence 112.
  EXPECT_EQ(vorlage("einzeln", false), "100-112 die Bühne „Drehscheibe 7“ (Vorlage einzeln)");
}

TEST(MfxAnsicht, HintsBridgesAndTiles) {
  // Blocks start at multiples of 16 plus one: 17 = 16 + 1 and 225 = 14 * 16 + 1, so neither gets a
  // hint.
  EXPECT_EQ(mfxBasisHinweis(17, 16), "");
  EXPECT_EQ(mfxBasisHinweis(225, 16), "");
  EXPECT_EQ(mfxBasisHinweis(20, 16),
            "Basis 20 liegt nicht am Anfang eines Sechzehnerblocks (17 oder 33). Märklin-Keyboard "
            "und Central Station zählen in Blöcken zu 16 — gesendet wird trotzdem genau auf 20 bis 35.");

  // The first five turntables use the m74861 and get a view. The sixth is driven by a template and
  // must not appear.
  json::Value plan;
  ASSERT_TRUE(json::unmarshal(
      R"({"insts":[{"id":1,"type":"turntable","steuerung":{"decoder":"m74861","geraet":"zg-1"}},)"
      R"({"id":2,"type":"turntable","name":" Süd ","steuerung":{"decoder":"m74861","geraet":"zg-1"}},)"
      R"({"id":3,"type":"turntable","steuerung":{"decoder":"m74861","geraet":"zg-1"}},)"
      R"({"id":4,"type":"turntable","steuerung":{"decoder":"m74861","geraet":"zg-1"}},)"
      R"({"id":5,"type":"turntable","steuerung":{"decoder":"m74861"}},)"
      R"({"id":6,"type":"turntable","steuerung":{"decoder":"einzeln","itf":"z","adresse":5}}]})",
      plan));
  std::vector<follower::FollowerDrehscheibe> karte(3);
  karte[0].ID = "1", karte[0].Raster = 36;
  // The bare index access creates an exit without connections; that the exit exists is enough for
  // the track list.
  karte[1].ID = "3", karte[1].Raster = 30, karte[1].Abgaenge["0"], karte[1].Abgaenge["15"];
  karte[2].ID = "4", karte[2].Raster = 30, karte[2].Abgaenge["16"];
  // An empty answer means that the device was found; otherwise the answer is the error shown. A
  // bridge without a device asks with an empty name.
  const mfxAufloesen aufloesen = [](const std::string& g) {
    return g == "zg-1" ? "" : "kein Gerät";
  };
  const std::vector<mfxBuehneAnsicht> b = mfxBuehnenAus(plan, karte, aufloesen);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(b[0].Fehler, "die Märklin 74861 hat 30 Rastungen zu 12° — im Gleisbild hat diese Scheibe 36");
  // A bridge with the wrong number of positions gets no track keys at all.
  EXPECT_TRUE(b[0].Gleise.empty());
  EXPECT_EQ(b[1].Name, "Süd");
  EXPECT_EQ(b[1].Fehler, kKarteKenntBuehneNicht);
  // Without an entry in the map there is no number of positions to show, so it stays 0.
  EXPECT_EQ(b[1].Raster, 0);
  // Exits 0 and 15 lie opposite each other on 30 positions and share one track key, so the list
  // holds 1 once.
  EXPECT_EQ(b[2].Gleise, std::vector<int64_t>({1}));
  // Exit 16 lies opposite exit 1, and the keys count from 1, which gives track 2.
  EXPECT_EQ(b[3].Gleise, std::vector<int64_t>({2}));
  EXPECT_EQ(b[4].Fehler, "kein Gerät");
  EXPECT_EQ(b[4].Name, "Drehscheibe");

  // Tiles: the device's with its four bridges, a device that does not resolve and has no bridge
  // is left out, and the bridge without a device gets one of its own.
  std::vector<mfxZubehoerGeraet> geraete = {geraetBei(1, 0, "zg-1"), geraetBei(33, 0, "zg-2")};
  const std::vector<mfxKachelAnsicht> k = mfxKacheln(geraete, b, aufloesen);
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0].Geraet, "zg-1");
  // Bridges with an error of their own still belong to their device's tile.
  EXPECT_EQ(k[0].Buehnen.size(), 4u);
  EXPECT_EQ(k[1].Geraet, "");
  EXPECT_EQ(k[1].Fehler, "kein Gerät");
  ASSERT_EQ(k[1].Buehnen.size(), 1u);
  EXPECT_EQ(k[1].Buehnen[0].ID, "5");
}

// --- Over HTTP ---

constexpr std::string_view kGeraet1 =
    R"({"id":"zg-00000001","uid":"","name":"Scheibe Ost","hersteller":"Märklin",)"
    R"("modell":"74861","profil":"m74861","profilRev":1,"itf":"z",)"
    R"("protokoll":{"gewuenscht":"dcc","bestaetigt":"dcc"},"basis":{"gewuenscht":225,"bestaetigt":225},)"
    R"("anzahl":16,"einrichtItf":"","gelesenAm":"","quelle":"hand","fehler":""})";

// Runs the mfx routes against a project with one device at 225 to 240, which drives turntable 10.
// The turnout at 300 lies outside that range.
class MfxHttp : public BuehneZ21 {
 protected:
  // Puts the track plan and the device section into the project; the device id in both has to
  // agree for the bridge to resolve.
  void projekt(project::File& f) override {
    EXPECT_TRUE(json::unmarshal(
        R"({"insts":[{"id":10,"type":"turntable","name":"Ost","px":0,"py":0,"rot":0,)"
        R"("opts":{"raster":30,"drehzeitS":0.2,"abgaenge":[3,5,11,20]},)"
        R"("steuerung":{"decoder":"m74861","geraet":"zg-00000001"}},)"
        R"({"id":"W1","type":"turnout_left","name":"W1","swInterfaceId":"z","swAddr":300}]})",
        f.TrackPlan.Model));
    EXPECT_TRUE(f.PutSection("mfxZubehoer/v1",
                             json::Raw(R"({"version":1,"geraete":[)" + std::string(kGeraet1) + "]}")));
  }
  // Replaces the stored section directly, which lets a test plant texts that the routes would not
  // write.
  void abschnitt(std::string_view text) {
    base::MutexLock lock(server_->mu);
    ASSERT_TRUE(server_->project.PutSection("mfxZubehoer/v1", json::Raw(std::string(text))));
  }
  // Reads the section back as raw text, so the tests can compare order, spacing and number format.
  std::string abschnitt() {
    base::MutexLock lock(server_->mu);
    json::Raw r;
    EXPECT_TRUE(server_->project.ReadSection("mfxZubehoer/v1", r));
    return r.text();
  }
  Antwort speichern(std::string_view body) {
    return senden("POST", "/api/zubehoer/mfx/geraet", body);
  }
  Antwort loeschen(std::string_view body) {
    return senden("POST", "/api/zubehoer/mfx/geraet/loeschen", body);
  }
  Antwort taste(std::string_view body) { return senden("POST", "/api/zubehoer/mfx/taste", body); }
  // Returns an empty string for a missing member and for one that is no string, so a comparison
  // with "" does not prove that the member exists.
  std::string text(const json::Value& v, std::string_view k) {
    const json::Value* x = v.find(k);
    return x && x->isString() ? x->asString() : "";
  }
};

TEST_F(MfxHttp, SavingKeepsUnknownMembersAtEveryLevel) {
  std::string alt(kGeraet1);
  alt.insert(1, R"("zusatz":{"b":2,"a":1},)");
  alt.replace(alt.find(R"("basis":{)") + 9, 0, R"("quelle":"cs3",)");
  // The section has no version, which the save below must add.
  abschnitt(R"({"extra":[1.50],"geraete":[)" + alt + "]}");
  Antwort a = speichern(R"({"name":"West","itf":"z","basis":241})");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string s = abschnitt();
  EXPECT_NE(s.find(R"("extra":[1.50])"), std::string::npos) << s;
  // The value of an unknown member is carried over as written: "b" stays in front of "a" although
  // the members around it are sorted.
  EXPECT_NE(s.find(R"("zusatz":{"b":2,"a":1})"), std::string::npos) << s;
  // The old device is rewritten by a save that only adds another one, and its pair still keeps
  // "cs3".
  EXPECT_NE(s.find(R"("basis":{"bestaetigt":225,"gewuenscht":225,"quelle":"cs3"})"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("version":1)"), std::string::npos) << s;
  // The new device without unknown members is written in declared order.
  EXPECT_NE(s.find(R"(,{"id":"zg-)"), std::string::npos) << s;
  // The unknown "extra" makes the section's own members come out sorted, which puts it first.
  EXPECT_TRUE(s.starts_with(R"({"extra":)")) << s;

  // A delete writes the version back as read: a section without one stays at 0.
  abschnitt(R"({"geraete":[)" + std::string(kGeraet1) + R"(,{"id":"zg-2","name":"Zwei"}]})");
  // "zg-2" drives no bridge in the track plan, so nothing stands against deleting it.
  a = loeschen(R"({"id":"zg-2"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  EXPECT_NE(abschnitt().find(R"("version":0)"), std::string::npos) << abschnitt();
  EXPECT_EQ(logMit("mfx-Artikel „Zwei“ gelöscht."), 1u);
}

TEST_F(MfxHttp, UnreadableAndNewerSectionsAreNotChanged) {
  // The base is a plain number instead of a pair, which makes the whole section unreadable.
  const std::string kaputt = R"({"version":1,"geraete":[{"id":"zg-1","basis":225}]})";
  abschnitt(kaputt);
  Antwort a = senden("GET", "/api/zubehoer/mfx/geraet");
  // Reading still answers 200 and reports the problem in the body, so the page can show it.
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(text(a.json(), "fehler").starts_with("mfx-Artikel unlesbar: ")) << a.body;
  // Saving and deleting are both refused before they write, because rewriting would lose what
  // could not be read.
  for (Antwort x : {speichern(R"({"itf":"z","basis":241})"), loeschen(R"({"id":"zg-1"})")}) {
    EXPECT_EQ(x.status, 409);
    EXPECT_EQ(x.code(), "mfx_unlesbar");
    const std::string m = text(x.json(), "message");
    EXPECT_TRUE(m.starts_with("mfx-Artikel unlesbar: ")) << m;
    EXPECT_TRUE(m.ends_with(" — diese Dravo-Talvor ändert die mfx-Artikel darum nicht.")) << m;
  }
  // Compared byte for byte after both refusals.
  EXPECT_EQ(abschnitt(), kaputt);

  // A higher version is still read and listed, but neither route may change it.
  abschnitt(R"({"version":2,"geraete":[)" + std::string(kGeraet1) + "]}");
  a = senden("GET", "/api/zubehoer/mfx/geraet");
  EXPECT_EQ(a.json().find("geraete")->asArray().size(), 1u);
  a = speichern(R"({"itf":"z","basis":241})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(text(a.json(), "message"),
            "Die mfx-Artikel stammen aus einer neueren Dravo-Talvor — diese Version ändert sie nicht.");
  EXPECT_EQ(loeschen(R"({"id":"zg-00000001"})").code(), "mfx_unlesbar");
}

TEST_F(MfxHttp, SaveChecksAndAnswers) {
  // Starts from an empty section so that the range from 225 on is free.
  abschnitt(R"({"geraete":[]})");
  // The blanks around the UID are removed and its letters raised to capitals. An empty model is
  // taken as the 74861.
  Antwort a = speichern(R"({"itf":"z","basis":225,"modell":"","uid":" 73e26505 "})");
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = a.json();
  const json::Value& g = *v.find("geraet");
  EXPECT_EQ(text(g, "quelle"), "hand");
  EXPECT_EQ(text(g, "name"), "Drehscheibe");
  EXPECT_EQ(text(g, "uid"), "73E26505");
  EXPECT_EQ(json::marshal(*g.find("protokoll")).value(), R"({"bestaetigt":"dcc","gewuenscht":"dcc"})");
  // For a device entered by hand, the confirmed base is set to the wanted one.
  EXPECT_EQ(json::marshal(*g.find("basis")).value(), R"({"bestaetigt":225,"gewuenscht":225})");
  EXPECT_EQ(text(v, "hinweis"), "");
  EXPECT_EQ(json::marshal(*v.find("hinweise")).value(), "[]");
  // The last address is 225 + 16 - 1 = 240.
  EXPECT_EQ(logMit("mfx-Artikel „Drehscheibe“ (Märklin 74861) an Z21, DCC 225 bis 240 gespeichert."), 1u);
  EXPECT_NE(abschnitt().find(R"("version":1)"), std::string::npos);
  const std::string id = text(g, "id");

  struct Fall {
    std::string body;
    int status;
    std::string antwort;
  };
  const std::string basis = "Die Basis muss zwischen 1 und 2029 liegen (das Gerät belegt 16 Adressen).\n";
  const std::string uid = "Die mfx-UID besteht aus höchstens acht Hex-Ziffern (z. B. 73E26505).\n";
  // Apart from the two rows that test the base, the readable bodies use 2029, which is valid, so
  // the refusal comes from the other field. The control characters are JSON escapes and appear
  // only once the name is decoded.
  for (const Fall& f : std::vector<Fall>{
           {R"({"itf":"z","basis":2030})", 400, basis},
           {R"({"itf":"z","basis":0})", 400, basis},
           {R"({"itf":"z","basis":2029,"modell":"74862"})", 400,
            "Stufe 1 kennt nur die Märklin 74861.\n"},
           {R"({"itf":"z","basis":2029,"uid":"123456789"})", 400, uid},
           {R"({"itf":"z","basis":2029,"uid":"G1"})", 400, uid},
           {R"({"itf":"z","basis":2029,"id":"zg-ffffffff"})", 404,
            "Dieses Gerät gibt es nicht (mehr).\n"},
           {R"({"itf":"nix","basis":2029})", 400, "Diese Zentrale schaltet kein DCC-Zubehör.\n"},
           {R"({"itf":"z",)", 400, "kaputtes JSON\n"},
           {R"({"itf":"z","basis":2029,"name":"a\u0000b"})", 400,
            "Der Name darf keine Steuerzeichen enthalten.\n"},
           {R"({"itf":"z","basis":2029,"name":"Dreh\u001bscheibe"})", 400,
            "Der Name darf keine Steuerzeichen enthalten.\n"},
       }) {
    a = speichern(f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(a.body, f.antwort) << f.body;
  }
  // The highest permitted base, occupying 2029 to 2044.
  EXPECT_EQ(speichern(R"({"itf":"z","basis":2029})").status, 200);
  // Its own unchanged range is no conflict; a turnout in it is, and nothing is stored.
  EXPECT_EQ(speichern(R"({"id":")" + id + R"(","name":"Neu","itf":"z","basis":225})").status, 200);
  {
    // The block releases the lock before the next request, whose handler needs the project too.
    base::MutexLock lock(server_->mu);
    json::Value w;
    ASSERT_TRUE(json::unmarshal(R"({"id":"W2","type":"turnout_left","name":"W2","swInterfaceId":"z","swAddr":230})", w));
    // Address 230 now lies inside the device's range of 225 to 240, although the device itself has
    // not moved.
    server_->project.TrackPlan.Model["insts"].asArray().push_back(w);
  }
  const std::string vorher = abschnitt();
  a = speichern(R"({"id":")" + id + R"(","itf":"z","basis":225})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "mfx_bereich_belegt");
  EXPECT_EQ(text(a.json(), "message"),
            "Der Bereich 225 bis 240 an Z21 ist nicht frei — Adresse 230: die Weiche „W2“.");
  EXPECT_EQ(json::marshal(*a.json().find("konflikte")).value(),
            R"([{"adresse":230,"satz":"Adresse 230: die Weiche „W2“","was":"die Weiche „W2“"}])");
  // The refused save has left the section as it was.
  EXPECT_EQ(abschnitt(), vorher);
  // Without a project nothing is saved.
  {
    base::MutexLock lock(server_->mu);
    // The server takes an empty project path as no project loaded, even though the project data is
    // still in memory.
    server_->projectPath.clear();
  }
  a = speichern(R"({"itf":"z","basis":241})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "kein Projekt geladen\n");
}

TEST_F(MfxHttp, SharedLightsProgrammerDevicesAndExhaustedIds) {
  // Wanted and confirmed values differ on purpose, so a save that evened them out would be
  // noticed.
  abschnitt(R"({"version":1,"geraete":[{"id":"zg-p","name":"Gelesen","itf":"z","quelle":"programmer",)"
            R"("protokoll":{"gewuenscht":"dcc","bestaetigt":"mm"},"basis":{"gewuenscht":33,"bestaetigt":49}}]})");
  // A light of the track plan, as the lights part reads it.
  {
    base::MutexLock lock(server_->mu);
    EXPECT_TRUE(json::unmarshal(
        R"([{"id":"L","name":"Lokschuppen","addrs":[{"id":"a","name":"Haus","itf":"z","addr":238}]}])",
        server_->project.TrackPlan.Model["buildings"]));
  }
  Antwort a = speichern(R"({"itf":"z","basis":225})");
  // The light at 238 is 13 above the base and falls on the device's light and sound addresses. The
  // save succeeds and the sentence comes back as a hint.
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string satz =
      "Adresse 238: das Licht „Haus“ (Lokschuppen) schaltet auf Licht und Sound des Geräts mit — "
      "erlaubt, die Bühne bewegt sich davon nicht.";
  EXPECT_EQ(json::marshal(*a.json().find("hinweise")).value(), "[\"" + satz + "\"]");
  EXPECT_EQ(a.json().find("mitbenutzt")->asArray().size(), 1u);

  // A device read in through a programmer keeps its pairs; its base is the programmer's.
  a = speichern(R"({"id":"zg-p","name":"Umbenannt","itf":"z","basis":33})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(json::marshal(*a.json().find("geraet")->find("basis")).value(),
            R"({"bestaetigt":49,"gewuenscht":33})");
  EXPECT_EQ(text(*a.json().find("geraet"), "name"), "Umbenannt");
  // One address further is a change of the base and is refused for a device that a programmer has
  // read in.
  a = speichern(R"({"id":"zg-p","itf":"z","basis":34})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "Die Basis eines eingelesenen Geräts ändert der Programmer, nicht die Hand.\n");

  // A random source that keeps hitting a taken id: refused, nothing stored.
  abschnitt(R"({"version":1,"geraete":[{"id":"zg-00000000","itf":"z","basis":{"gewuenscht":1,"bestaetigt":1}}]})");
  // Replaces the random source with zero bytes, which produce the very id stored above on every
  // try.
  server_->buehne().mfxZufallsquelle = [](size_t n) -> base::Result<std::string> {
    return std::string(n, '\0');
  };
  const std::string vorher = abschnitt();
  a = speichern(R"({"itf":"z","basis":241})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "Keine freie Gerätekennung gefunden — bitte erneut versuchen.\n");
  EXPECT_EQ(abschnitt(), vorher);
}

TEST_F(MfxHttp, DeleteRefusals) {
  // Turntable 10 in the track plan still names this device, so deleting it would leave the bridge
  // without its control.
  Antwort a = loeschen(R"({"id":"zg-00000001"})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "mfx_geraet_benutzt");
  EXPECT_EQ(text(a.json(), "message"),
            "„Scheibe Ost“ steuert noch die Drehscheibe „Ost“ — erst dort im Gleisbild die "
            "Steuerung umstellen.");
  a = loeschen(R"({"id":"zg-99"})");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "Dieses Gerät gibt es nicht (mehr).\n");
  // The id is trimmed before the check, so blanks count as no id.
  EXPECT_EQ(loeschen(R"({"id":"  "})").body, "id erforderlich\n");
  EXPECT_EQ(senden("GET", "/api/zubehoer/mfx/geraet/loeschen").status, 405);
  EXPECT_EQ(senden("PUT", "/api/zubehoer/mfx/geraet").status, 405);
}

TEST_F(MfxHttp, KeysGoToTheBridgeOrStraightToTheDevice) {
  // Track key 3 at the one bridge: position 2, though the map has no track there.
  Antwort a = taste(R"({"geraet":"zg-00000001","taste":"gleis","gleis":3})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json().find("lage")->asNumber(), 2);
  // Track 3 goes out on address 230, which is base 225 + 5, wire 1. The frame may reach the
  // station after the answer, hence the waiting.
  EXPECT_TRUE(warteBis([&] { return fake_->empfangenAnzahl(zubehoerRahmen(230, 1, true)) == 1; }));
  // The first values outside 1 to 15 on either side.
  for (int64_t g : {0, 16}) {
    a = taste(R"({"geraet":"zg-00000001","taste":"gleis","gleis":)" + std::to_string(g) + "}");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, base::sprintf("Gleis %d — die Märklin 74861 kennt nur Gleis 1 bis 15, darüber "
                                    "liegen Sound und Licht\n",
                                    g));
  }
  EXPECT_EQ(taste(R"({"geraet":"zg-00000001","taste":"hupe"})").body,
            "Diese Taste kennt die Märklin 74861 nicht.\n");
  // A key for an unknown device is refused with a code and a sentence saying where to look, not
  // with a plain 404.
  a = taste(R"({"geraet":"zg-deadbeef","taste":"lichtInnenAn"})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "mfx_taste_nicht_gesendet");
  EXPECT_EQ(text(a.json(), "message"),
            "zg-deadbeef: Taste nicht gesendet — das Gerät zg-deadbeef gibt es nicht mehr (System → "
            "Zubehör → mfx-Artikel)");

  // A device without bridges: "schrittUhr" goes straight to base + 2, red.
  abschnitt(R"({"version":1,"geraete":[)" + std::string(kGeraet1) +
            R"(,{"id":"zg-2","name":"Solo","profil":"m74861","itf":"z","protokoll":{"gewuenscht":"dcc","bestaetigt":"dcc"},)"
            R"("basis":{"gewuenscht":241,"bestaetigt":241},"anzahl":16}]})");
  a = taste(R"({"geraet":"zg-2","taste":"schrittUhr"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(warteBis([&] { return fake_->empfangenAnzahl(zubehoerRahmen(243, 1, true)) == 1; }));
  EXPECT_EQ(logMit("mfx-Artikel „Solo“: Schritt ▶: DCC 243 rot (Draht 1) (von Hand, ohne Rückmeldung)."), 1u);

  // Two bridges on one device: light keys are sent, moving keys refused.
  {
    // Adds a second turntable for the same device directly in the plan. The lock must be released
    // before the map is computed and the next key is sent.
    base::MutexLock lock(server_->mu);
    json::Value zweite;
    ASSERT_TRUE(json::unmarshal(
        R"({"id":11,"type":"turntable","name":"West","px":500,"py":0,"rot":0,"opts":{"raster":30,"abgaenge":[0]},)"
        R"("steuerung":{"decoder":"m74861","geraet":"zg-00000001"}})",
        zweite));
    server_->project.TrackPlan.Model["insts"].asArray().push_back(zweite);
  }
  // The plan was changed past the routes, so the map has to be computed again by hand.
  server_->follower().karteRechnen("Test", true);
  a = taste(R"({"geraet":"zg-00000001","taste":"lichtInnenAn"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Address 239 is base 225 + 14, wire 0. Light does not move a bridge, so two of them do no harm.
  EXPECT_TRUE(warteBis([&] { return fake_->empfangenAnzahl(zubehoerRahmen(239, 0, true)) == 1; }));
  a = taste(R"({"geraet":"zg-00000001","taste":"turn"})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "mfx_mehrere_buehnen");
  // The answer names the bridges by id, so the caller can point to them.
  EXPECT_EQ(json::marshal(*a.json().find("buehnen")).value(), R"(["10","11"])");
  EXPECT_EQ(text(a.json(), "message"),
            "„Scheibe Ost“ steuert mehrere Drehscheiben im Gleisbild („Ost“, „West“) — diese Taste "
            "geht dann nur an der Drehscheibe im Gleisbild, sonst folgte die angeforderte Lage nur "
            "einer davon.");
}

TEST_F(MfxHttp, SetupKeysRightsDryRunAndLocks) {
  // A browser with "operate" but without "admin": light keys yes, setup keys no.
  server_->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
  // This first request exists to obtain a session cookie, whose value is cut out of the raw answer
  // up to the next semicolon.
  const std::string roh =
      anfrage(http_.adresse(), "GET /api/access/me HTTP/1.1\r\nHost: pc\r\n" +
                                   std::string(kFernKopf) + ": 1\r\nConnection: close\r\n\r\n");
  const size_t p = roh.find("dravo_sirdal_session=") + std::string("dravo_sirdal_session=").size();
  const std::string sitzung = roh.substr(p, roh.find(';', p) - p);
  // The role is given to exactly this session, so only requests with its cookie are limited by it.
  ASSERT_TRUE(server_->zugriff().browserSessions().setRole(sitzung, "operate"));
  // Sends a key as that browser. The request is written by hand because it needs the cookie and
  // the extra header; Content-Length has to match the body.
  const auto alsBrowser = [&](std::string_view body) {
    std::string k = "POST /api/zubehoer/mfx/taste HTTP/1.1\r\nHost: pc\r\nCookie: dravo_sirdal_session=" +
                    sitzung + "\r\n" + std::string(kFernKopf) + ": 1\r\nContent-Type: application/json\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http_.adresse(), k));
  };
  EXPECT_EQ(alsBrowser(R"({"geraet":"zg-00000001","taste":"end"})").status, 403);
  EXPECT_EQ(alsBrowser(R"({"geraet":"zg-00000001","taste":"lichtAussenAn"})").status, 200);

  // A setup key waits for the bridge locks another key holds.
  std::shared_ptr<std::timed_mutex> schloss = server_->buehne().buehneSchloss("10");
  // The test thread takes the bridge's lock itself, in place of another running key, and must also
  // be the one to release it.
  schloss->lock();
  // std::launch::async forces a thread of its own. A deferred call would start only at get(), and
  // the wait below would not report a timeout.
  std::future<Antwort> spaet = std::async(std::launch::async, [&] {
    return taste(R"({"geraet":"zg-00000001","taste":"clear"})");
  });
  // After 300 ms the request is still waiting, so the key has not gone past the lock.
  EXPECT_EQ(spaet.wait_for(300ms), std::future_status::timeout);
  // Has to come before get(), which would otherwise wait for a request that is itself waiting for
  // this lock.
  schloss->unlock();
  Antwort a = spaet.get();
  ASSERT_EQ(a.status, 200) << a.body;
  // The address is base 225 + 1.
  EXPECT_EQ(a.body, "{\"ok\":true,\"befehl\":\"Clear: DCC 226 rot (Draht 1)\"}\n");
  EXPECT_EQ(logMit("mfx-Artikel „Scheibe Ost“: Einricht-Taste Clear: DCC 226 rot (Draht 1) gesendet — "
                   "die Lage der Bühne ist jetzt unbekannt."),
            1u);

  // In the dry run: nothing sent, the bridge's position unknown all the same.
  ASSERT_EQ(stellen(R"({"id":"10","lage":5})").status, 200);
  {
    base::MutexLock lock(server_->mu);
    server_->simOn = true;
  }
  // Counted beforehand, so the check compares with this number instead of assuming zero.
  const size_t vorher = fake_->empfangenAnzahl(zubehoerRahmen(225, 1, true));
  a = taste(R"({"geraet":"zg-00000001","taste":"end"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"befehl\":\"End: DCC 225 rot (Draht 1)\"}\n");
  // -1 stands for an unknown position.
  EXPECT_EQ(server_->buehne().buehneAngefordertLage("10"), -1);
  // A frame that never comes can't be waited for, so the test gives it a fixed 200 ms to arrive
  // before counting again.
  base::realClock().sleep(200ms);
  EXPECT_EQ(fake_->empfangenAnzahl(zubehoerRahmen(225, 1, true)), vorher);
  {
    base::MutexLock lock(server_->mu);
    server_->simOn = false;
  }
}

}  // namespace
}  // namespace talvor::server
