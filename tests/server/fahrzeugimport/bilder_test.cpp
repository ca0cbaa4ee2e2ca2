// Station pictures: fetched from the fake CS3's and fake ECoS's web sides on loopback, six at a
// time and once per distinct picture; the transparent background; the picture rule.
#include "server/fahrzeugimport/bilder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "base/base64.h"
#include "base/net/network.h"
#include "fakes/fake_cs3.h"
#include "fakes/fake_ecos.h"
#include "server/gleisplan/bild_aufbereiten.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A picture of one colour (opaque RGBA) with an optional frame and inner area.
RGBABild flaeche(int w, int h, std::array<uint8_t, 4> farbe) {
  RGBABild b{w, h, {}};
  for (int i = 0; i < w * h; ++i) b.pixel.insert(b.pixel.end(), farbe.begin(), farbe.end());
  return b;
}
void setzen(RGBABild& b, int x, int y, std::array<uint8_t, 4> farbe) {
  std::memcpy(b.pixel.data() + (y * b.breite + x) * 4, farbe.data(), 4);
}
std::string png(const RGBABild& b) {
  auto p = pngKodieren(b);
  EXPECT_TRUE(p);
  return *p;
}
// The alpha channel of the decoded PNG, row by row.
std::vector<uint8_t> alpha(std::string_view bytes) {
  png_image bild;
  std::memset(&bild, 0, sizeof bild);
  bild.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&bild, bytes.data(), bytes.size()), 0);
  bild.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(bild));
  EXPECT_NE(png_image_finish_read(&bild, nullptr, px.data(), 0, nullptr), 0);
  std::vector<uint8_t> a;
  for (size_t i = 3; i < px.size(); i += 4) a.push_back(px[i]);
  return a;
}

constexpr std::array<uint8_t, 4> kWeiss{255, 255, 255, 255}, kSchwarz{0, 0, 0, 255};

TEST(Durchsichtig, BorderAreasOnlyAndExactColours) {
  for (uint8_t a : alpha(pngHintergrundDurchsichtig(png(flaeche(4, 3, kWeiss)))))
    EXPECT_EQ(a, 0);

  // White, a black frame, white inside: the outside goes, the frame and the inside stay.
  RGBABild b = flaeche(7, 7, kWeiss);
  for (int i = 1; i <= 5; ++i)
    for (int j : {1, 5}) {
      setzen(b, i, j, kSchwarz);
      setzen(b, j, i, kSchwarz);
    }
  const std::vector<uint8_t> rahmen = alpha(pngHintergrundDurchsichtig(png(b)));
  EXPECT_EQ(rahmen[0], 0);
  EXPECT_EQ(rahmen[1 * 7 + 1], 255);
  EXPECT_EQ(rahmen[3 * 7 + 3], 255);  // enclosed white

  // One channel one step off is another colour.
  RGBABild c = flaeche(3, 1, kWeiss);
  setzen(c, 2, 0, {255, 255, 254, 255});
  EXPECT_EQ(alpha(pngHintergrundDurchsichtig(png(c))), (std::vector<uint8_t>{0, 0, 255}));
}

TEST(Durchsichtig, LargeOrForeignPicturesPassUnchanged) {
  const std::string gross = png(flaeche(2001, 2000, kWeiss));
  EXPECT_EQ(pngHintergrundDurchsichtig(gross), gross);
  const std::string jpeg = "\xff\xd8\xff\xe0 kein png";
  EXPECT_EQ(pngHintergrundDurchsichtig(jpeg), jpeg);
  EXPECT_EQ(bildText(jpeg), "data:image/png;base64," + base::base64Std(jpeg));
  // A header that declares a huge picture is never decoded.
  std::string luege = png(flaeche(1, 1, kWeiss));
  luege[16] = 0x00, luege[17] = 0x00, luege[18] = 0x4e, luege[19] = 0x20;  // width 20000
  luege[20] = 0x00, luege[21] = 0x00, luege[22] = 0x4e, luege[23] = 0x20;  // height 20000
  EXPECT_EQ(pngHintergrundDurchsichtig(luege), luege);
}

TEST(StationsBilder, Cs3OneFetchPerIconAtMostSixOpen) {
  auto f = fakes::FakeCs3::starte(net::realNetwork(), "127.0.0.1:0");
  ASSERT_TRUE(f) << f.error().message();
  auto web = (*f)->starteWeb(net::realNetwork(), "127.0.0.1:0");
  ASSERT_TRUE(web) << web.error().message();
  const std::string bild = png(flaeche(2, 2, kSchwarz));
  std::vector<sirdal::drivers::cs3::Lok> loks;
  for (int i = 0; i < 20; ++i) loks.push_back({.Name = "L", .Icon = "Gleich"});
  (*f)->icon("Gleich", bild);
  auto m = fetchCS3Images(*web, loks);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["Gleich"], bildText(bild));
  EXPECT_EQ((*f)->webPfade().size(), 1u);

  // Fifteen icons, each answer held: never more than six open; the missing and the HTML
  // answer (status 200) leave no entry.
  (*f)->webVerzug(150ms);
  loks.clear();
  for (int i = 0; i < 15; ++i) {
    const std::string name = "I" + std::to_string(i);
    loks.push_back({.Icon = name});
    if (i < 13) (*f)->icon(name, bild);
  }
  (*f)->icon("I13", "<html>Fehler</html>");  // labelled PNG, but no picture
  loks.push_back({.Icon = "   "});
  m = fetchCS3Images(*web, loks);
  EXPECT_EQ(m.size(), 13u);
  EXPECT_FALSE(m.contains("I13"));
  EXPECT_FALSE(m.contains("I14"));
  EXPECT_LE((*f)->webHoechstOffen(), 6u);
  EXPECT_GE((*f)->webHoechstOffen(), 2u);
}

TEST(StationsBilder, EcosKeysAndTransparency) {
  auto f = fakes::FakeEcos::starte(net::realNetwork(), "127.0.0.1:0");
  ASSERT_TRUE(f) << f.error().message();
  auto web = (*f)->starteWeb(net::realNetwork(), "127.0.0.1:0");
  ASSERT_TRUE(web) << web.error().message();
  (*f)->bild("user", 5, "image/png", png(flaeche(3, 3, kWeiss)));
  (*f)->bild("internal", 3, "image/png", png(flaeche(3, 3, kWeiss)));
  std::vector<sirdal::drivers::ecos::Lok> loks = {
      {.BildArt = "user", .BildNr = 5},
      {.BildArt = "internal", .BildNr = 3},
      {.BildArt = "", .BildNr = 9},
      {.BildArt = "user", .BildNr = 6},  // 404
  };
  auto m = ecosBilderLaden("http://" + *web, loks);
  ASSERT_EQ(m.size(), 1u);
  const std::string text = m["user:5"];
  ASSERT_TRUE(text.starts_with("data:image/png;base64,"));
  auto bytes = base::base64StdDecode(text.substr(22));
  ASSERT_TRUE(bytes);
  for (uint8_t a : alpha(*bytes)) EXPECT_EQ(a, 0);
}

TEST(StationsBilder, OnlyALocomotiveWithoutPictureTakesOne) {
  project::Loco l;
  l.Image = "  ";
  l.ImageID = 4;
  l.ImageOwner = "x";
  EXPECT_TRUE(cs3BildNachtragen(&l, "data:neu"));
  EXPECT_EQ(l.Image, "data:neu");
  EXPECT_TRUE(l.ImageLocked);
  EXPECT_EQ(l.ImageID, 0);
  EXPECT_EQ(l.ImageOwner, "");
  project::Loco m;
  m.Image = "alt";
  m.ImageID = 7;
  m.ImageOwner = "o";
  EXPECT_FALSE(ecosBildNachtragen(&m, "data:neu"));
  EXPECT_EQ(m.Image, "alt");
  EXPECT_FALSE(m.ImageLocked);
  EXPECT_EQ(m.ImageID, 7);
  EXPECT_FALSE(cs3BildNachtragen(&l, ""));

  l.ID = "l1";
  l.Functions = {{0, "Licht", "toggle", "lamp"}};
  EXPECT_EQ(cs3NachtragZuruf(l, 1, true),
            R"({"felder":{"functions":[{"f":0,"name":"Licht","mode":"toggle","icon":"lamp"}],)"
            R"("image":"data:neu","imageId":null,"imageLocked":true,"imageOwner":null},)"
            R"("id":"l1","kind":"lokFelder"})");
  EXPECT_EQ(cs3NachtragZuruf(l, 0, false), R"({"felder":{},"id":"l1","kind":"lokFelder"})");
}

}  // namespace
}  // namespace talvor::server
