// What the web file server knows about each file: its ETag (a content hash), the gzip copy of
// compressible text files, the content type, and the signature of a whole tree.
//
// These are the only definitions of those rules: the build-time generator that embeds the web
// files runs the same functions, so precomputed and run-time results are equal byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webui/baum.h"

namespace talvor::webui {

// ASCII letters lower-cased; other bytes unchanged.
std::string kleinAscii(std::string_view s);

// The content type for an extension (".html", compared in lower case) from the program's fixed
// table; empty when unknown.
std::string_view typFuerEndung(std::string_view endung);

// The extension of a path: from the last "." of its last part; empty when none.
std::string_view endungVon(std::string_view pfad);

// The first 16 bytes of the SHA-256 of the content as 32 lower-case hex digits, in quotes.
std::string etagVon(std::string_view inhalt);

// The gzip form of an ETag: "…hex…" becomes "…hex…-gz"; empty for an empty ETag.
std::string gzipETagAus(std::string_view etag);

// gzip at level 9; none when compression fails.
std::optional<std::string> gzipKomprimieren(std::string_view inhalt);

struct GzipStand {
  std::string daten;  // gzip bytes; empty when the file is not served compressed
  std::string etag;   // the gzip ETag
  std::string typ;    // content type of the uncompressed file
};

// The compressed copy of a file: only for compressible extensions with a known content type,
// contents of 1024 bytes or more, and when the gzip form is smaller. Otherwise empty.
GzipStand gzipBauen(std::string_view pfad, std::optional<std::string_view> inhalt);

// Over every file, sorted by path: SHA-256 of path, a zero byte and the content; the first 8
// bytes as 16 hex digits. Empty for a tree without files or with an unreadable file.
std::string SignaturFS(const Baum& baum);

}  // namespace talvor::webui
