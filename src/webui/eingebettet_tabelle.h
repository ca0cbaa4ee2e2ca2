// The tables of the web files embedded at build time, written by the generator (gen/) for the
// trees web/webmin and web/frontend: each file's bytes and gzip copy as assembler symbols, its ETag
// and gzip ETag, and the signature of the whole tree. Entries are sorted by path. Only webui reads
// it.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvor::webui::eingebettet {

struct Datei {
  std::string_view pfad;
  const unsigned char* daten;
  size_t groesse;
  const unsigned char* gzip;  // null when the file is not served compressed
  size_t gzipGroesse;
  std::string_view etag;
  std::string_view gzipEtag;
  std::string_view gzipTyp;
};

struct Tabelle {
  const Datei* dateien;
  size_t anzahl;
  std::string_view signatur;
};

extern const Tabelle kWebmin;    // the browser application
extern const Tabelle kFrontend;  // the status window's page

}  // namespace talvor::webui::eingebettet
