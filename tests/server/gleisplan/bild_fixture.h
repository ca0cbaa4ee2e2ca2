// Pictures for the picture tests: a colour ramp, JPEG files written by libjpeg, a tiny GIF and
// bare GIF headers.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "server/gleisplan/bild_aufbereiten.h"

namespace talvor::server {

inline RGBABild verlauf(int breite, int hoehe) {
  RGBABild b{breite, hoehe, std::vector<uint8_t>(static_cast<size_t>(breite) * hoehe * 4)};
  for (size_t i = 0; i < b.pixel.size(); i += 4) {
    b.pixel[i] = static_cast<uint8_t>(i / 4 % 251);
    b.pixel[i + 1] = static_cast<uint8_t>(i / 4 / breite % 253);
    b.pixel[i + 2] = 0x40;
    b.pixel[i + 3] = 0xff;
  }
  return b;
}

inline std::string jpeg(int breite, int hoehe) {
  jpeg_compress_struct info;
  jpeg_error_mgr fehler;
  info.err = jpeg_std_error(&fehler);
  jpeg_create_compress(&info);
  unsigned char* puffer = nullptr;
  unsigned long laenge = 0;
  jpeg_mem_dest(&info, &puffer, &laenge);
  info.image_width = static_cast<JDIMENSION>(breite);
  info.image_height = static_cast<JDIMENSION>(hoehe);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> zeile(static_cast<size_t>(breite) * 3, 0x80);
  while (info.next_scanline < info.image_height) {
    JSAMPROW z = zeile.data();
    jpeg_write_scanlines(&info, &z, 1);
  }
  jpeg_finish_compress(&info);
  std::string aus(reinterpret_cast<char*>(puffer), laenge);
  jpeg_destroy_compress(&info);
  std::free(puffer);
  return aus;
}

// A 1 × 1 GIF whose one pixel is transparent.
inline const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01"
                       "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

// Only a GIF screen descriptor claiming the size; no image data follows.
inline std::string gifKopf(int breite, int hoehe) {
  std::string s = "GIF89a";
  for (int v : {breite, hoehe}) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  }
  s += std::string("\x00\x00\x00", 3);
  return s;
}

}  // namespace talvor::server
