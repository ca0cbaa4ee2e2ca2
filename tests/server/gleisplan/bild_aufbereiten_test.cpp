/*
 * Feeds pictures built in memory by the fixture helpers to projektBildAufbereiten and
 * bildVerkleinern. One table sends readable JPEG, PNG and GIF data through the whole path and puts
 * the resulting PNG in again; a second sends broken or oversized data and compares the exact
 * message. The last test calls the box filter directly on a few pixels whose means can be worked
 * out by hand.
 */
#include "server/gleisplan/bild_aufbereiten.h"

#include "server/gleisplan/bild_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace talvor::server {
namespace {

constexpr std::string_view kUnlesbar =
    "Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF).";

TEST(BildAufbereiten, ScalesToTheLongestSideAndWritesPNG) {
  struct Fall {
    const char* name;
    std::string eingabe;
    int breite, hoehe;
  };
  // The longest side comes down to 800 and the other follows in proportion. For 3 x 7000 that
  // would be 3 * 800 / 7000, about 0.34, so the short side is held at 1. Smaller pictures are not
  // enlarged.
  const Fall faelle[] = {
      {"JPEG 4000 x 2000", jpeg(4000, 2000), 800, 400},
      {"PNG 1 x 3000", *pngKodieren(verlauf(1, 3000)), 1, 800},
      {"PNG 600 x 400 keeps its size", *pngKodieren(verlauf(600, 400)), 600, 400},
      {"JPEG 3 x 7000", jpeg(3, 7000), 1, 800},
      {"GIF 1 x 1", kGif, 1, 1},
  };
  for (const Fall& f : faelle) {
    base::Result<AufbereitetesBild> r = projektBildAufbereiten(f.eingabe);
    ASSERT_TRUE(r.has_value()) << f.name << ": " << r.error().message();
    EXPECT_EQ(r->breite, f.breite) << f.name;
    EXPECT_EQ(r->hoehe, f.hoehe) << f.name;
    EXPECT_TRUE(r->png.starts_with("\x89PNG\r\n\x1a\n")) << f.name;
    // The stored PNG reads back at the same size.
    base::Result<AufbereitetesBild> wieder = projektBildAufbereiten(r->png);
    ASSERT_TRUE(wieder.has_value()) << f.name;
    EXPECT_EQ(wieder->breite, f.breite) << f.name;
    EXPECT_EQ(wieder->hoehe, f.hoehe) << f.name;
  }
}

TEST(BildAufbereiten, RefusesBrokenAndOversizedPictures) {
  std::string png = *pngKodieren(verlauf(64, 64));
  std::string jpg = jpeg(64, 64);
  struct Fall {
    const char* name;
    std::string eingabe;
    std::string meldung;
  };
  // The bare headers carry no image data and still get the size message, so the size is judged
  // before any pixel is decoded: 4001 * 4000 = 16,004,000 is over 16 million. The damaged chunk
  // swaps 20 bytes for 20 others, which keeps the length and the position of all that follows.
  const Fall faelle[] = {
      {"empty", "", std::string(kUnlesbar)},
      {"text", "hallo", std::string(kUnlesbar)},
      {"PNG signature only", png.substr(0, 8), std::string(kUnlesbar)},
      {"truncated PNG", png.substr(0, png.size() / 2), std::string(kUnlesbar)},
      {"PNG with a damaged chunk", png.substr(0, 40) + std::string(20, '\x55') + png.substr(60),
       std::string(kUnlesbar)},
      {"JPEG marker only", jpg.substr(0, 2), std::string(kUnlesbar)},
      {"truncated JPEG", jpg.substr(0, jpg.size() * 2 / 3), std::string(kUnlesbar)},
      {"truncated GIF", kGif.substr(0, 30), std::string(kUnlesbar)},
      {"GIF without a frame", gifKopf(2, 2) + ";", std::string(kUnlesbar)},
      {"header of 4001 x 4000",  gifKopf(4001, 4000),
       "Das Bild ist zu groß (4001 × 4000 Bildpunkte, höchstens 16 Millionen)."},
      {"header of width 0", gifKopf(0, 10),
       "Das Bild ist zu groß (0 × 10 Bildpunkte, höchstens 16 Millionen)."},
  };
  for (const Fall& f : faelle) {
    base::Result<AufbereitetesBild> r = projektBildAufbereiten(f.eingabe);
    ASSERT_FALSE(r.has_value()) << f.name;
    EXPECT_EQ(r.error().message(), f.meldung) << f.name;
  }
  // 4000 x 4000 is exactly the limit; it is read (and then found broken).
  EXPECT_EQ(projektBildAufbereiten(gifKopf(4000, 4000)).error().message(), kUnlesbar);
}

TEST(BildAufbereiten, BoxFilterAveragesAndRounds) {
  // 4 x 2 to the limit 2: each target pixel is the mean of a 2 x 2 block, rounded.
  RGBABild b{4, 2, {}};
  // One grey value per pixel, written to three colour channels with alpha 255. A pixel takes four
  // bytes, so index 4 below is the first channel of the second target pixel and index 7 its alpha.
  const uint8_t werte[8] = {0, 1, 10, 20, 2, 2, 30, 41};
  for (uint8_t v : werte) b.pixel.insert(b.pixel.end(), {v, v, v, 255});
  // Row-major: row 0 = 0 1 10 20, row 1 = 2 2 30 41.
  RGBABild k = bildVerkleinern(b, 2);
  ASSERT_EQ(k.breite, 2);
  ASSERT_EQ(k.hoehe, 1);
  EXPECT_EQ(k.pixel[0], 1);   // (0+1+2+2+2)/4
  EXPECT_EQ(k.pixel[4], 25);  // (10+20+30+41+2)/4
  EXPECT_EQ(k.pixel[7], 255);
  // Within the limit the image comes back unchanged.
  EXPECT_EQ(bildVerkleinern(b, 4).pixel, b.pixel);
  // 5 x 3 to 2: w = 2, h = max(1, (3*2+2)/5) = 1.
  RGBABild c = bildVerkleinern(verlauf(5, 3), 2);
  EXPECT_EQ(c.breite, 2);
  EXPECT_EQ(c.hoehe, 1);
}

}  // namespace
}  // namespace talvor::server
