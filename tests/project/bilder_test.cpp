/*
 * Tests how pictures follow a project: which ones the plan uses, how they get into a folder or out
 * of an archive, and when the lock on a vehicle picture is lifted. A plan refers to a picture by
 * its identifier while the bytes lie in File::Bilder under the same key, so the storage tests set
 * up both sides. Folder tests run on real files in a temporary directory. The lock test installs a
 * process-wide lookup for known picture numbers and has to take it out again.
 */
#include "project/bilder.h"

#include <gtest/gtest.h>

#include "project/container.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "project/zip_archiv.h"

namespace talvor::project {
namespace {

using namespace testing;

// Takes a string, so the cases with a wrong kind or a number as bild are written out by hand in
// the test.
json::Value logo(std::string bild) {
  return json::Value::Object{{"kind", "logo"}, {"bild", std::move(bild)}};
}

// Replaces the whole buildings list of a default project. Bilder is left alone: the plan then
// names pictures whose bytes the test still has to supply.
File mitBildern(std::vector<json::Value> gebaeude) {
  File f = Default("1");
  f.TrackPlan.Model.asObject()["buildings"] = json::Value::Array(std::move(gebaeude));
  return f;
}

TEST(ProjektBilder, UsedPicturesOfThePlan) {
  File f =
      mitBildern({logo("00000000000000ff"), logo("00000000000000ff"), logo("0000000000000001"),
                  logo("00000000000000FF"), logo("000000000000001"), logo("0000000000000002.png"),
                  json::Value::Object{{"kind", "haus"}, {"bild", "0000000000000003"}},
                  json::Value::Object{{"kind", "logo"}, {"bild", 5}}, json::Value("logo")});
  // The result is sorted and free of duplicates. The upper-case name, the one with 15 digits, the
  // one with an ending, the building of another kind, the number and the bare string drop out.
  EXPECT_EQ(BilderImPlan(&f), (std::vector<std::string>{"0000000000000001", "00000000000000ff"}));
  EXPECT_TRUE(BilderImPlan(nullptr).empty());
  // The identifier equals the first 16 hex digits of the SHA-256 of the bytes, here the well-known
  // digest of "abc".
  EXPECT_EQ(BildKennung("abc"), "ba7816bf8f01cfea");
}

TEST(ProjektBilder, FolderKeepsOnlyUsedPictures) {
  TempOrdner tmp;
  const std::string a = "bild a", b = "bild b";
  File f = mitBildern({logo(BildKennung(a)), logo(BildKennung(b))});
  f.Bilder[BildKennung(a)] = std::make_shared<const std::string>(a);
  f.Bilder[BildKennung(b)] = std::make_shared<const std::string>(b);
  ASSERT_TRUE(SaveFolder(tmp.pfad(), f));
  const std::string pa = tmp / ("bilder/" + BildKennung(a) + ".png");
  const std::string pb = tmp / ("bilder/" + BildKennung(b) + ".png");
  EXPECT_EQ(inhalt(pa), a);
  EXPECT_EQ(inhalt(pb), b);

  auto geladen = LoadFolder(tmp.pfad());
  ASSERT_TRUE(geladen);
  ASSERT_EQ(geladen->Bilder.size(), 2u);
  EXPECT_EQ(*geladen->Bilder.at(BildKennung(a)), a);

  // A damaged file (other size) is rewritten.
  schreiben(pa, "x");
  ASSERT_TRUE(SaveFolder(tmp.pfad(), f));
  EXPECT_EQ(inhalt(pa), a);

  // The plan no longer names a, yet Bilder still holds its bytes. The file therefore goes because
  // of the missing reference, not because of missing data.
  File ohneA = mitBildern({logo(BildKennung(b))});
  ohneA.Bilder = f.Bilder;
  ASSERT_TRUE(SaveFolder(tmp.pfad(), ohneA));
  EXPECT_FALSE(gibtEs(pa));
  EXPECT_TRUE(gibtEs(pb));

  // A foreign file keeps the folder; without it the empty folder goes.
  schreiben(tmp / "bilder/notiz.txt", "fremd");
  File leer = mitBildern({});
  ASSERT_TRUE(SaveFolder(tmp.pfad(), leer));
  EXPECT_FALSE(gibtEs(pb));
  EXPECT_TRUE(gibtEs(tmp / "bilder/notiz.txt"));
  std::filesystem::remove(tmp / "bilder/notiz.txt");
  ASSERT_TRUE(SaveFolder(tmp.pfad(), leer));
  EXPECT_FALSE(gibtEs(tmp / "bilder"));
}

TEST(ProjektBilder, SizeLimitInArchives) {
  auto z = ZipSchreiber::neu();
  ASSERT_TRUE(z);
  // One picture exactly at the limit and one a single byte above it, to pin the comparison as
  // inclusive.
  const std::string genau(kBildGrenze, 'a'), zuViel(kBildGrenze + 1, 'b');
  ASSERT_TRUE(z->hinzufuegen("bilder/000000000000000a.png", genau, true, true));
  ASSERT_TRUE(z->hinzufuegen("bilder/000000000000000b.png", zuViel, true, true));
  ASSERT_TRUE(z->hinzufuegen("bilder/nicht-hex.png", "c", true, true));
  ASSERT_TRUE(z->hinzufuegen("project.json", "{}", true, true));
  auto bytes = z->schliessen();
  ASSERT_TRUE(bytes);
  auto f = Decode(*bytes);
  ASSERT_TRUE(f) << f.error().message();
  // Decode succeeds and leaves out the oversized picture and the name that is not hex; neither
  // makes the whole project fail.
  ASSERT_EQ(f->Bilder.size(), 1u);
  EXPECT_EQ(f->Bilder.at("000000000000000a")->size(), kBildGrenze);
}

TEST(ProjektBilder, VehiclePictureLocks) {
  // Stands in for the picture store: number 7 exists, 8 does not.
  BildVorhandenSetzen([](int64_t n) { return n == 7; });
  File f;
  Loco gesperrt = lok("L1");
  gesperrt.ImageLocked = true;
  gesperrt.ImageID = 7;
  Loco fremd = lok("L2");
  fremd.ImageLocked = true;
  fremd.ImageID = 8;
  Wagon frei = wagen("W1");
  frei.ImageLocked = true;
  frei.Image = "data:image/jpeg;base64,/9j/";
  f.Locos = {gesperrt, fremd};
  f.Wagons = {frei};
  // L1 has a known number, so its address is built from it and the lock goes. L2 stays locked
  // because 8 is unknown. W1 needs no lookup, since its inline JPEG is free in itself.
  migriereBildSperre(f);
  EXPECT_EQ(f.Locos[0].Image, "/api/lokbild?id=7");
  EXPECT_FALSE(f.Locos[0].ImageLocked);
  EXPECT_TRUE(f.Locos[1].ImageLocked);
  EXPECT_FALSE(f.Wagons[0].ImageLocked);
  // The lookup is global and would otherwise stay in force for later tests.
  BildVorhandenSetzen(nullptr);

  // The address must begin with the exact prefix and end in digits; the 20-digit number does not
  // fit into int64_t and gives 0 like the other bad forms.
  for (auto [adresse, nummer] :
       std::vector<std::pair<std::string, int64_t>>{{"/api/lokbild?id=12", 12},
                                                    {"/api/lokbild?id=", 0},
                                                    {"/api/lokbild?id=1x", 0},
                                                    {"/api/lokbild?id=99999999999999999999", 0},
                                                    {"x/api/lokbild?id=3", 0}})
    EXPECT_EQ(bildKennungAusAdresse(adresse), nummer) << adresse;
  EXPECT_FALSE(bildFrei("/api/lokbild?id=0"));
  EXPECT_FALSE(bildFrei("data:image/png;base64,"));
  EXPECT_TRUE(bildFrei("data:image/jpeg"));
}

TEST(ProjektBilder, LockedPicturesFromAnEarlierCopy) {
  File frueher;
  Loco inline_ = lok("L1");
  inline_.Image = "data:image/jpeg;base64,/9j/";
  inline_.ImageOwner = "ich";
  Loco cs3 = lok("L2");
  cs3.Image = "cs3://bild/2";
  cs3.ImageLocked = true;
  Loco ungesperrt = lok("L3");
  ungesperrt.Image = "http://anderswo/bild.png";  // neither locked nor free: not carried over
  frueher.Locos = {inline_, cs3, ungesperrt};

  File jetzt;
  for (const char* id : {"L1", "L2", "L3", "L4"}) {
    Loco l = lok(id);
    l.ImageLocked = true;
    jetzt.Locos.push_back(l);
  }
  // L1 and L2 are carried over. L3 is refused for its picture, and L4 has no counterpart in the
  // earlier copy.
  EXPECT_EQ(GesperrteBilderUebernehmen(&frueher, &jetzt), 2);
  EXPECT_EQ(jetzt.Locos[0].Image, inline_.Image);
  EXPECT_EQ(jetzt.Locos[0].ImageOwner, "ich");
  EXPECT_FALSE(jetzt.Locos[0].ImageLocked);
  EXPECT_EQ(jetzt.Locos[1].Image, "cs3://bild/2");
  EXPECT_TRUE(jetzt.Locos[1].ImageLocked);
  EXPECT_EQ(jetzt.Locos[2].Image, "");
  EXPECT_EQ(GesperrteBilderUebernehmen(nullptr, &jetzt), 0);
}

}  // namespace
}  // namespace talvor::project
