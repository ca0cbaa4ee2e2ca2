// The picture pipeline of the project's logos.
//
// A picture from a browser (PNG, JPEG or GIF; of a GIF the first frame) is checked by its
// header alone before anything is decoded (at most 16 million pixels), decoded, drawn into an
// 8-bit RGBA image with premultiplied alpha, scaled down by a box filter so that its longer
// side is at most 800 pixels, and written as PNG at the best compression level. Any input —
// truncated, corrupt or hostile — ends in an error value with a German message, never in a
// crash; the decoders' own failures are caught inside this file.
//
// Stateless and lock-free; runs on the request's task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace talvor::server {

inline constexpr int kBildLaengsteSeite = 800;
inline constexpr int64_t kBildPunkteHoechstens = 16'000'000;

// Width × height pixels, 4 bytes each (R, G, B, A; colour premultiplied by alpha), row by row.
struct RGBABild {
  int breite = 0;
  int hoehe = 0;
  std::vector<uint8_t> pixel;
};

struct AufbereitetesBild {
  std::string png;
  int breite = 0;
  int hoehe = 0;
};

base::Result<AufbereitetesBild> projektBildAufbereiten(std::string_view bytes);

// Whether the bytes begin as a PNG, JPEG or GIF does.
bool bildKopfBekannt(std::string_view bytes);

// The image itself when both sides are within `grenze`; else the longer side becomes `grenze`
// and every target pixel is the rounded mean of its source rectangle.
RGBABild bildVerkleinern(const RGBABild& bild, int grenze);

// Every target pixel of breite × hoehe is the rounded mean of its source box (integer bounds,
// each box at least one pixel).
RGBABild bildBoxMittel(const RGBABild& bild, int breite, int hoehe);

// Format and size from the header alone; false for anything but a readable PNG, JPEG or GIF.
bool bildMasse(std::string_view bytes, int* breite, int* hoehe);

// A picture judged by its header before anything of it is decoded or kept: its type
// ("image/png", "image/jpeg" or "image/gif") and size. Anything else fails with the text for
// an unreadable picture, one of more than 16 million pixels with "Das Bild ist zu groß (%d × %d
// Bildpunkte, höchstens 16 Millionen)." — the texts of every picture route.
struct BildKopf {
  std::string typ;
  int breite = 0;
  int hoehe = 0;
};
base::Result<BildKopf> bildKopfPruefen(std::string_view bytes);
// The whole picture decoded (of a GIF the first frame); the caller has checked its size.
base::Result<RGBABild> bildDekodieren(std::string_view bytes);
// Baseline JPEG of the colour channels (the caller flattens transparency first).
base::Result<std::string> jpegKodieren(const RGBABild& bild, int qualitaet);

// PNG at the best compression level: RGB when every pixel is opaque, else RGBA with the colour
// taken back out of the premultiplied form.
base::Result<std::string> pngKodieren(const RGBABild& bild);

}  // namespace talvor::server
