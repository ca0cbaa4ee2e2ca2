/*
 * Turns PNG, JPEG or GIF bytes into a scaled-down PNG and also offers the single steps, among them
 * a JPEG encoder. The leading bytes choose an Art, by which kopfLesen and bildLesen pick the
 * matching library; the decoders all deliver an RGBABild, which the scaling and encoding functions
 * take. bildKopfPruefen has to run before bildLesen, because the decoders allocate memory for
 * whatever size the header claims. Library errors, whether jumps or return codes, become false in
 * the internal helpers and an error value or false in the public functions. Calls share no mutable
 * state.
 */
#include "server/gleisplan/bild_aufbereiten.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The decoders are C libraries; they stay inside this file.
#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "base/format.h"

namespace talvor::server {

namespace {

constexpr std::string_view kUnlesbar =
    "Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF).";

enum class Art { keine, png, jpeg, gif };

// Looks at the signature only, so a match says nothing about the rest of the data. Input shorter
// than a signature simply does not match it.
Art artErkennen(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return Art::png;
  if (b.starts_with("\xff\xd8")) return Art::jpeg;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return Art::gif;
  return Art::keine;
}

// Premultiplies one 8-bit channel value by an 8-bit alpha the way a 16-bit pipeline does.
uint8_t vormultipliziert(uint32_t wert, uint32_t alpha) {
  // Multiplying by 0x101 widens 8 bits to 16 (0xff becomes 0xffff), and the largest product,
  // 0xffff * 0xffff, still fits in 32 bits. Example: value 200 with alpha 128 gives 51400 * 32896
  // / 65535 = 25800, and the high byte of that is 100.
  return static_cast<uint8_t>((wert * 0x101 * (alpha * 0x101) / 0xffff) >> 8);
}

// ---- PNG (libpng's simplified reader has no longjmp of its own to care about)

struct Masse {
  int breite = 0;
  int hoehe = 0;
};

// After success, libpng holds memory through `bild` until png_image_finish_read or png_image_free
// is called, so each caller has to reach one of them.
bool pngKopf(std::string_view b, png_image& bild) {
  std::memset(&bild, 0, sizeof bild);
  bild.version = PNG_IMAGE_VERSION;
  return png_image_begin_read_from_memory(&bild, b.data(), b.size()) != 0;
}

bool pngLesen(std::string_view b, RGBABild& aus) {
  png_image bild;
  if (!pngKopf(b, bild)) return false;
  // The format is set between begin and finish: libpng then converts palette, grey and 16-bit
  // pictures to 8-bit RGBA, and PNG_IMAGE_SIZE below computes the buffer from it.
  bild.format = PNG_FORMAT_RGBA;
  aus.breite = static_cast<int>(bild.width);
  aus.hoehe = static_cast<int>(bild.height);
  aus.pixel.assign(PNG_IMAGE_SIZE(bild), 0);
  if (png_image_finish_read(&bild, nullptr, aus.pixel.data(), 0, nullptr) == 0) {
    png_image_free(&bild);
    return false;
  }
  // libpng delivers the colour without alpha multiplied in, while RGBABild wants it premultiplied.
  // Alpha itself, at i + 3, stays as read.
  for (size_t i = 0; i < aus.pixel.size(); i += 4)
    for (size_t c = 0; c < 3; ++c) aus.pixel[i + c] = vormultipliziert(aus.pixel[i + c], aus.pixel[i + 3]);
  return true;
}

// ---- JPEG: libjpeg reports fatal errors by calling error_exit, which must not return; it
// jumps back into jpegDurchlauf. That function holds only plain C objects, so the jump skips
// no destructor.

struct JpegFehler {
  // Has to stay the first member: jpegAbbruch gets only info->err, a pointer to this manager, and
  // casts it back to the whole JpegFehler to find the jump target.
  jpeg_error_mgr mgr;
  std::jmp_buf sprung;
};

[[noreturn]] void jpegAbbruch(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFehler*>(info->err)->sprung, 1);
}

// A truncated or damaged stream only draws a warning from libjpeg, which then paints grey;
// such a picture counts as broken.
void jpegMeldung(j_common_ptr info, int stufe) {
  // Negative levels are warnings; the others are trace messages and are dropped. Surplus bytes
  // before a marker are the one warning let through, since libjpeg skips them and goes on.
  if (stufe < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA) jpegAbbruch(info);
}

// Reads the header into *breite/*hoehe; with `ziel` also decodes into it (breite*hoehe*4
// bytes, sized by the caller from an earlier header pass).
bool jpegDurchlauf(const uint8_t* daten, size_t n, int* breite, int* hoehe, uint8_t* ziel) {
  jpeg_decompress_struct info;
  JpegFehler fehler;
  info.err = jpeg_std_error(&fehler.mgr);
  fehler.mgr.error_exit = jpegAbbruch;
  fehler.mgr.emit_message = jpegMeldung;
  // The jump target is set before the first libjpeg call that can fail, because jpegAbbruch may
  // already jump out of jpeg_create_decompress.
  if (setjmp(fehler.sprung) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, daten, static_cast<unsigned long>(n));
  jpeg_read_header(&info, TRUE);
  // The caller sized `ziel` from the earlier pass, so a differing size here would make the rows
  // below run outside it.
  if (ziel != nullptr && (static_cast<int>(info.image_width) != *breite ||
                          static_cast<int>(info.image_height) != *hoehe)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  *breite = static_cast<int>(info.image_width);
  *hoehe = static_cast<int>(info.image_height);
  if (ziel != nullptr) {
    // This output format fills alpha with 0xff, so the pixels are opaque and already valid as
    // premultiplied ones.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    size_t zeilenlaenge = static_cast<size_t>(*breite) * 4;
    while (info.output_scanline < info.output_height) {
      JSAMPROW zeile = ziel + info.output_scanline * zeilenlaenge;
      jpeg_read_scanlines(&info, &zeile, 1);
    }
    // Reads on to the end marker, so a stream cut off after its last row still ends in the failure
    // branch.
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return true;
}

bool jpegKopf(std::string_view b, Masse& m) {
  return jpegDurchlauf(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &m.breite,
                       &m.hoehe, nullptr);
}

// Runs over the data twice: the first pass yields the size for the buffer, the second starts again
// from the header and fills it.
bool jpegLesen(std::string_view b, RGBABild& aus) {
  Masse m;
  if (!jpegKopf(b, m)) return false;
  aus.breite = m.breite;
  aus.hoehe = m.hoehe;
  aus.pixel.assign(static_cast<size_t>(m.breite) * m.hoehe * 4, 0);
  return jpegDurchlauf(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &aus.breite,
                       &aus.hoehe, aus.pixel.data());
}

// ---- GIF: giflib reports errors by return value. Only the first frame is read, record by
// record, so a long animation costs nothing.

struct GifQuelle {
  // Only a view: the caller's bytes have to outlive the GifDatei that reads from them.
  std::string_view daten;
  size_t pos = 0;
};

int gifLies(GifFileType* gif, GifByteType* ziel, int n) {
  auto* q = static_cast<GifQuelle*>(gif->UserData);
  // pos never passes the end, so the subtraction cannot wrap. With 10 bytes left and 256 wanted,
  // 10 are copied and returned; giflib takes the short count as a read error.
  size_t k = std::min(static_cast<size_t>(n), q->daten.size() - q->pos);
  std::memcpy(ziel, q->daten.data() + q->pos, k);
  q->pos += k;
  return static_cast<int>(k);
}

// Owns the giflib handle. giflib keeps the address of `quelle` as its UserData, so the object must
// stay where it was built; deleting the copy operations rules out moves as well.
struct GifDatei {
  GifFileType* gif = nullptr;
  GifQuelle quelle;
  explicit GifDatei(std::string_view b) : quelle{b} {
    int fehler = 0;
    gif = DGifOpen(&quelle, gifLies, &fehler);
  }
  ~GifDatei() {
    if (gif != nullptr) DGifCloseFile(gif, nullptr);
  }
  GifDatei(const GifDatei&) = delete;
  GifDatei& operator=(const GifDatei&) = delete;
};

bool gifKopf(std::string_view b, Masse& m) {
  GifDatei d(b);
  if (d.gif == nullptr) return false;
  // This is the logical screen, not the frame. gifLesen returns the frame's own size, which it
  // only accepts if it lies within this one.
  m.breite = d.gif->SWidth;
  m.hoehe = d.gif->SHeight;
  return true;
}

bool gifLesen(std::string_view b, RGBABild& aus) {
  GifDatei d(b);
  GifFileType* gif = d.gif;
  if (gif == nullptr) return false;
  // -1 means no transparent colour; pixel indices are never negative, so it matches none.
  int transparent = -1;
  for (;;) {
    GifRecordType art;
    if (DGifGetRecordType(gif, &art) == GIF_ERROR) return false;
    // The end of the file came before any frame, so there is no picture to return.
    if (art == TERMINATE_RECORD_TYPE) return false;
    if (art == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
      // ext[0] is the length of the block, bit 0 of ext[1] says whether a transparent colour
      // exists, and ext[4] is its index. A later control block before the frame replaces an
      // earlier one.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4)
        transparent = (ext[1] & 1) != 0 ? ext[4] : -1;
      // The remaining sub-blocks have to be read to their end, or the next record type would be
      // taken from the middle of the extension.
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
      continue;
    }
    if (art != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
    const GifImageDesc& f = gif->Image;
    // The frame must lie inside the logical screen whose size the header check saw.
    if (f.Width <= 0 || f.Height <= 0 || f.Left < 0 || f.Top < 0 ||
        f.Left + f.Width > gif->SWidth || f.Top + f.Height > gif->SHeight)
      return false;
    // A frame's own colour table takes precedence over the one for the whole file.
    const ColorMapObject* farben = f.ColorMap != nullptr ? f.ColorMap : gif->SColorMap;
    if (farben == nullptr) return false;
    // The frame's offset on the screen is dropped: a 40 × 30 frame on a 100 × 100 screen becomes a
    // 40 × 30 picture.
    aus.breite = f.Width;
    aus.hoehe = f.Height;
    aus.pixel.assign(static_cast<size_t>(f.Width) * f.Height * 4, 0);
    std::vector<GifPixelType> zeile(static_cast<size_t>(f.Width));
    // Interlaced frames arrive in four passes of rows.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kSchritt[] = {8, 8, 4, 2};
    std::vector<int> reihen;
    // Lists the target row for each line in file order. For a height of 10 that is 0, 8, then 4,
    // then 2, 6, then 1, 3, 5, 7, 9.
    if (f.Interlace) {
      for (int p = 0; p < 4; ++p)
        for (int y = kStart[p]; y < f.Height; y += kSchritt[p]) reihen.push_back(y);
    } else {
      for (int y = 0; y < f.Height; ++y) reihen.push_back(y);
    }
    for (int y : reihen) {
      if (DGifGetLine(gif, zeile.data(), f.Width) == GIF_ERROR) return false;
      uint8_t* ziel = aus.pixel.data() + static_cast<size_t>(y) * f.Width * 4;
      for (int x = 0; x < f.Width; ++x, ziel += 4) {
        int i = zeile[static_cast<size_t>(x)];
        // An index past the table would read outside Colors. The test comes before the
        // transparency one, so it applies to the transparent index too.
        if (i >= farben->ColorCount) return false;
        if (i == transparent) continue;  // stays 0, 0, 0, 0
        const GifColorType& c = farben->Colors[i];
        ziel[0] = c.Red;
        ziel[1] = c.Green;
        ziel[2] = c.Blue;
        ziel[3] = 0xff;
      }
    }
    return true;
  }
}

bool kopfLesen(Art art, std::string_view b, Masse& m) {
  switch (art) {
    case Art::png: {
      png_image bild;
      if (!pngKopf(b, bild)) return false;
      // libpng's sizes are unsigned; capping them keeps a huge width from turning negative, and
      // the pixel limit in bildKopfPruefen then refuses it.
      m.breite = static_cast<int>(std::min<png_uint_32>(bild.width, INT32_MAX));
      m.hoehe = static_cast<int>(std::min<png_uint_32>(bild.height, INT32_MAX));
      png_image_free(&bild);
      return true;
    }
    case Art::jpeg:
      return jpegKopf(b, m);
    case Art::gif:
      return gifKopf(b, m);
    case Art::keine:
      break;
  }
  return false;
}

// Checks no size limit of its own. After false, `aus` may hold a size and half-filled pixels and
// must not be used.
bool bildLesen(Art art, std::string_view b, RGBABild& aus) {
  switch (art) {
    case Art::png:
      return pngLesen(b, aus);
    case Art::jpeg:
      return jpegLesen(b, aus);
    case Art::gif:
      return gifLesen(b, aus);
    case Art::keine:
      break;
  }
  return false;
}

// ---- PNG writing: libpng's error handler jumps back into pngSchreiben, which like
// jpegDurchlauf holds only plain C objects; the output buffer lives in the caller.

void pngAnhaengen(png_structp png, png_bytep daten, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(daten), n);
}

// libpng requires that its error handler does not return. The text is cut to the 200 bytes of the
// array that pngKodieren passes down as `meldung`.
void pngFehler(png_structp png, png_const_charp text) {
  auto* meldung = static_cast<char*>(png_get_error_ptr(png));
  std::snprintf(meldung, 200, "%s", text);
  png_longjmp(png, 1);
}

void pngWarnung(png_structp, png_const_charp) {}

bool pngSchreiben(const uint8_t* zeilen, int breite, int hoehe, int kanaele, std::string* aus,
                  char* meldung) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, meldung, pngFehler, pngWarnung);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // A missing info struct and a later jump share one cleanup. Whatever was already appended to
  // `aus` stays there, and pngKodieren discards it on failure.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, aus, pngAnhaengen, nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(breite), static_cast<png_uint_32>(hoehe), 8,
               kanaele == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  size_t zeilenlaenge = static_cast<size_t>(breite) * kanaele;
  for (int y = 0; y < hoehe; ++y)
    png_write_row(png, zeilen + static_cast<size_t>(y) * zeilenlaenge);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

RGBABild bildVerkleinern(const RGBABild& bild, int grenze) {
  const int64_t W = bild.breite;
  const int64_t H = bild.hoehe;
  if (W <= grenze && H <= grenze) return bild;
  // The shorter side is rounded to nearest: 1600 × 901 with a limit of 800 gives (901 * 800 + 800)
  // / 1600 = 451. A 4000 × 1 strip would round to 0, so at least 1 is kept.
  int64_t w = grenze;
  int64_t h = grenze;
  if (W < H)
    w = std::max<int64_t>(1, (W * grenze + H / 2) / H);
  else
    h = std::max<int64_t>(1, (H * grenze + W / 2) / W);
  return bildBoxMittel(bild, static_cast<int>(w), static_cast<int>(h));
}

RGBABild bildBoxMittel(const RGBABild& bild, int breite, int hoehe) {
  const int64_t W = bild.breite;
  const int64_t H = bild.hoehe;
  const int64_t w = breite;
  const int64_t h = hoehe;
  RGBABild aus{breite, hoehe, std::vector<uint8_t>(static_cast<size_t>(w * h * 4))};
  for (int64_t y = 0; y < h; ++y) {
    // Each box ends where the next begins, so shrinking uses every source pixel once: 5 rows onto
    // 2 give 0 to 1 and 2 to 4. When enlarging, a box could be empty; the max keeps one row in it,
    // and source rows repeat.
    int64_t y0 = y * H / h;
    int64_t y1 = std::max(y0 + 1, (y + 1) * H / h);
    for (int64_t x = 0; x < w; ++x) {
      int64_t x0 = x * W / w;
      int64_t x1 = std::max(x0 + 1, (x + 1) * W / w);
      uint64_t summe[4] = {0, 0, 0, 0};
      for (int64_t sy = y0; sy < y1; ++sy) {
        const uint8_t* p = bild.pixel.data() + static_cast<size_t>((sy * W + x0) * 4);
        for (int64_t sx = x0; sx < x1; ++sx, p += 4)
          for (int c = 0; c < 4; ++c) summe[c] += p[c];
      }
      uint64_t n = static_cast<uint64_t>((y1 - y0) * (x1 - x0));
      uint8_t* ziel = aus.pixel.data() + static_cast<size_t>((y * w + x) * 4);
      // Adding n / 2 rounds to nearest: a sum of 7 over 2 pixels gives 4. Because colour is
      // premultiplied, fully transparent pixels add nothing to it and cause no colour fringe.
      for (int c = 0; c < 4; ++c) ziel[c] = static_cast<uint8_t>((summe[c] + n / 2) / n);
    }
  }
  return aus;
}

// Applies no pixel limit, and leaves *breite and *hoehe untouched when it returns false.
bool bildMasse(std::string_view bytes, int* breite, int* hoehe) {
  Masse m;
  if (!kopfLesen(artErkennen(bytes), bytes, m)) return false;
  *breite = m.breite;
  *hoehe = m.hoehe;
  return true;
}

base::Result<RGBABild> bildDekodieren(std::string_view bytes) {
  RGBABild bild;
  if (!bildLesen(artErkennen(bytes), bytes, bild)) return base::fail(std::string(kUnlesbar));
  return bild;
}

namespace {

// libjpeg's fatal errors jump back here like jpegDurchlauf's; only plain C objects live in it.
bool jpegSchreiben(const uint8_t* rgb, int breite, int hoehe, int qualitaet, std::string* aus) {
  jpeg_compress_struct info;
  JpegFehler fehler;
  info.err = jpeg_std_error(&fehler.mgr);
  fehler.mgr.error_exit = jpegAbbruch;
  unsigned char* puffer = nullptr;
  unsigned long laenge = 0;
  if (setjmp(fehler.sprung) != 0) {
    jpeg_destroy_compress(&info);
    std::free(puffer);
    return false;
  }
  jpeg_create_compress(&info);
  // libjpeg allocates the buffer and may swap it for a larger one while writing, so pointer and
  // length are only final after jpeg_finish_compress. Freeing it is up to this function.
  jpeg_mem_dest(&info, &puffer, &laenge);
  info.image_width = static_cast<JDIMENSION>(breite);
  info.image_height = static_cast<JDIMENSION>(hoehe);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; the quality follows
  // because the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, qualitaet, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t zeilenlaenge = static_cast<size_t>(breite) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW zeile = const_cast<uint8_t*>(rgb + info.next_scanline * zeilenlaenge);
    jpeg_write_scanlines(&info, &zeile, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  aus->assign(reinterpret_cast<const char*>(puffer), laenge);
  std::free(puffer);
  return true;
}

}  // namespace

// Drops the alpha byte and keeps the colour as it is. Since that is premultiplied, translucent
// pixels come out as if laid over black unless the caller has flattened them.
base::Result<std::string> jpegKodieren(const RGBABild& bild, int qualitaet) {
  if (bild.breite <= 0 || bild.hoehe <= 0) return base::fail("JPEG-Kodierung: leeres Bild");
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(bild.breite) * bild.hoehe * 3);
  for (size_t i = 0; i < bild.pixel.size(); i += 4)
    rgb.insert(rgb.end(), bild.pixel.begin() + static_cast<std::ptrdiff_t>(i),
               bild.pixel.begin() + static_cast<std::ptrdiff_t>(i + 3));
  std::string aus;
  if (!jpegSchreiben(rgb.data(), bild.breite, bild.hoehe, qualitaet, &aus))
    return base::fail("JPEG-Kodierung fehlgeschlagen");
  return aus;
}

base::Result<std::string> pngKodieren(const RGBABild& bild) {
  bool deckend = true;
  // A single pixel with alpha below 0xff is enough to make the whole PNG four-channel.
  for (size_t i = 3; i < bild.pixel.size(); i += 4) deckend = deckend && bild.pixel[i] == 0xff;
  const int kanaele = deckend ? 3 : 4;
  std::vector<uint8_t> zeilen(static_cast<size_t>(bild.breite) * bild.hoehe * kanaele);
  uint8_t* z = zeilen.data();
  for (size_t i = 0; i < bild.pixel.size(); i += 4) {
    uint32_t a = bild.pixel[i + 3];
    for (int c = 0; c < 3; ++c) {
      // Undoes vormultipliziert up to rounding: 100 with alpha 128 gives 25700 * 65535 / 32896 =
      // 51199, whose high byte is 199, where 200 went in. No colour value may exceed its alpha, or
      // the result would not fit in 8 bits; the box mean preserves that. Alpha 0 is handled apart
      // to avoid dividing by zero.
      uint32_t v = bild.pixel[i + c];
      // Back from premultiplied: 16-bit values, as the premultiplication made them.
      *z++ = a == 0xff ? static_cast<uint8_t>(v)
             : a == 0  ? 0
                       : static_cast<uint8_t>(((v * 0x101) * 0xffff / (a * 0x101)) >> 8);
    }
    if (kanaele == 4) *z++ = static_cast<uint8_t>(a);
  }
  std::string aus;
  // The preset text is what the caller gets if pngSchreiben fails without pngFehler having run.
  char meldung[200] = "PNG-Kodierung fehlgeschlagen";
  if (!pngSchreiben(zeilen.data(), bild.breite, bild.hoehe, kanaele, &aus, meldung))
    return base::fail(std::string(meldung));
  return aus;
}

base::Result<BildKopf> bildKopfPruefen(std::string_view bytes) {
  const Art art = artErkennen(bytes);
  Masse m;
  if (!kopfLesen(art, bytes, m)) return base::fail(std::string(kUnlesbar));
  // Multiplied in 64 bits, since two int sides can overflow 32. Exactly 4000 × 4000 passes; 4001 ×
  // 4000 is refused.
  if (m.breite <= 0 || m.hoehe <= 0 ||
      static_cast<int64_t>(m.breite) * m.hoehe > kBildPunkteHoechstens)
    return base::fail(base::sprintf(
        "Das Bild ist zu groß (%d × %d Bildpunkte, höchstens 16 Millionen).", m.breite, m.hoehe));
  // GIF is the only kind left here, because kopfLesen has already failed for Art::keine.
  const char* typ = art == Art::png ? "image/png" : art == Art::jpeg ? "image/jpeg" : "image/gif";
  return BildKopf{typ, m.breite, m.hoehe};
}

base::Result<AufbereitetesBild> projektBildAufbereiten(std::string_view bytes) {
  const Art art = artErkennen(bytes);
  // The size check comes before bildLesen, so an oversized picture is refused before its pixel
  // buffer is allocated.
  if (base::Result<BildKopf> kopf = bildKopfPruefen(bytes); !kopf) return base::fail(kopf.error());
  RGBABild bild;
  if (!bildLesen(art, bytes, bild)) return base::fail(std::string(kUnlesbar));
  RGBABild klein = bildVerkleinern(bild, kBildLaengsteSeite);
  base::Result<std::string> png = pngKodieren(klein);
  if (!png) return base::fail(png.error());
  return AufbereitetesBild{std::move(*png), klein.breite, klein.hoehe};
}

bool bildKopfBekannt(std::string_view bytes) { return artErkennen(bytes) != Art::keine; }

}  // namespace talvor::server
