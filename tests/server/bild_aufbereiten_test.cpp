/*
 * Checks that picture bytes in PNG, JPEG or GIF are turned into a PNG whose longest side is at
 * most 800, and that broken or oversized input is refused with a fixed message. The inputs are
 * made in memory: generated pixels go through the PNG encoder, JPEGs through libjpeg, and the GIFs
 * are written byte by byte. Two tables feed these inputs to projektBildAufbereiten and compare
 * size, signature or message. The scaling step is also called directly with a few pixels whose
 * averages can be worked out by hand.
 */
#include "server/bild_aufbereiten.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace talvor::server {
namespace {

constexpr std::string_view kUnlesbar =
    "Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF).";

// Fills an opaque RGBA picture whose red changes from pixel to pixel and whose green changes from
// row to row. At width 600, pixel 601 gets red 601 % 251 = 99 and green 601 / 600 = 1.
RGBABild verlauf(int breite, int hoehe) {
  // The width is widened before multiplying, so the product is computed as size_t and not as int.
  RGBABild b{breite, hoehe, std::vector<uint8_t>(static_cast<size_t>(breite) * hoehe * 4)};
  for (size_t i = 0; i < b.pixel.size(); i += 4) {
    b.pixel[i] = static_cast<uint8_t>(i / 4 % 251);
    b.pixel[i + 1] = static_cast<uint8_t>(i / 4 / breite % 253);
    b.pixel[i + 2] = 0x40;
    b.pixel[i + 3] = 0xff;
  }
  return b;
}

std::string jpeg(int breite, int hoehe) {
  jpeg_compress_struct info;
  jpeg_error_mgr fehler;
  // libjpeg reports errors through this handler, so it must be set before jpeg_create_compress.
  info.err = jpeg_std_error(&fehler);
  jpeg_create_compress(&info);
  // With a null buffer and length 0, jpeg_mem_dest allocates the memory itself and enlarges it as
  // needed; freeing it is left to the caller.
  unsigned char* puffer = nullptr;
  unsigned long laenge = 0;
  jpeg_mem_dest(&info, &puffer, &laenge);
  info.image_width = static_cast<JDIMENSION>(breite);
  info.image_height = static_cast<JDIMENSION>(hoehe);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, which therefore has to be set first.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  // One grey row is enough, as it is written again for each line of the picture.
  std::vector<unsigned char> zeile(static_cast<size_t>(breite) * 3, 0x80);
  while (info.next_scanline < info.image_height) {
    JSAMPROW z = zeile.data();
    jpeg_write_scanlines(&info, &z, 1);
  }
  // Flushes the remaining data and sets the final pointer and length, so the buffer may be copied
  // only after this call.
  jpeg_finish_compress(&info);
  std::string aus(reinterpret_cast<char*>(puffer), laenge);
  jpeg_destroy_compress(&info);
  // jpeg_destroy_compress does not release the output buffer.
  std::free(puffer);
  return aus;
}

// A 1 × 1 GIF whose one pixel is transparent.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01"
                       "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

// Only a GIF screen descriptor claiming the size; no image data follows.
std::string gifKopf(int breite, int hoehe) {
  std::string s = "GIF89a";
  for (int v : {breite, hoehe}) {
    // GIF stores sizes as 16 bits, low byte first: 4001 is 0x0FA1 and becomes A1 0F.
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  }
  // The length is given because zero bytes would otherwise end the string.
  s += std::string("\x00\x00\x00", 3);
  return s;
}

TEST(BildAufbereiten, ScalesToTheLongestSideAndWritesPNG) {
  struct Fall {
    const char* name;
    std::string eingabe;
    int breite, hoehe;
  };
  // 1 x 3000 would scale to a width of 800 / 3000, which rounds to 0, so the short side is raised
  // to 1; the same happens to 3 x 7000. 600 x 400 is below the limit and is not enlarged.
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
  // The damaged PNG keeps its length: 20 bytes are overwritten behind the signature and header
  // chunk, so the content is wrong rather than cut off. 4001 x 4000 makes 16,004,000 pixels and is
  // refused from the header alone, without any image data.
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
  const uint8_t werte[8] = {0, 1, 10, 20, 2, 2, 30, 41};
  // The value goes into all three colour channels with full alpha, so indexes 0 and 4 below are
  // the first channel of the two target pixels.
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
