/*
 * Derives a web file's metadata from its path and bytes alone, so equal input gives equal results
 * wherever it runs. The extension picks the content type and decides whether a gzip copy is tried;
 * the content hash gives the ETag, from which the tag of the gzip copy is made. The tree signature
 * hashes all paths and contents together.
 */
#include "webui/berechnung.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "base/crypto.h"

namespace talvor::webui {
namespace {

struct Typ {
  std::string_view endung;
  std::string_view typ;
};

// The content types the program knows, by lower-case extension.
constexpr std::array<Typ, 23> kTypen = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
}};

constexpr std::array<std::string_view, 9> kKomprimierbar = {
    ".js", ".css", ".html", ".htm", ".svg", ".json", ".map", ".txt", ".xml"};

constexpr size_t kMindestgroesse = 1024;

}  // namespace

std::string kleinAscii(std::string_view s) {
  std::string k(s);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

// The result points into the constant table, not into the lower-cased copy, so it stays valid
// after the call.
std::string_view typFuerEndung(std::string_view endung) {
  std::string k = kleinAscii(endung);
  for (const Typ& t : kTypen)
    if (t.endung == k) return t.typ;
  return {};
}

// Searches backwards and stops at the first slash: "a/b.min.js" gives ".js", while "v1.2/readme"
// gives nothing because the dot belongs to a folder.
std::string_view endungVon(std::string_view pfad) {
  for (size_t i = pfad.size(); i-- > 0;) {
    if (pfad[i] == '/') break;
    if (pfad[i] == '.') return pfad.substr(i);
  }
  return {};
}

std::string etagVon(std::string_view inhalt) {
  base::Sha256Digest d = base::sha256(inhalt);
  std::string etag = "\"";
  etag += base::hexLower(std::span<const uint8_t>(d.data(), 16));
  etag += '"';
  return etag;
}

// Cuts the closing quote and puts it back after the suffix, so "ab" in quotes becomes "ab-gz" in
// quotes. A weak tag starts with W instead of a quote and gives an empty result.
std::string gzipETagAus(std::string_view etag) {
  if (etag.size() <= 1 || etag.front() != '"') return {};
  return std::string(etag.substr(0, etag.size() - 1)) + "-gz\"";
}

std::optional<std::string> gzipKomprimieren(std::string_view inhalt) {
  if (inhalt.size() > 0xFFFFFFFFu) return std::nullopt;  // one deflate call takes 32-bit sizes
  z_stream z{};
  // 15 window bits plus 16: a gzip wrapper (no name, time 0) around the deflate stream.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // deflateBound needs the initialised stream; its upper bound gives the single Z_FINISH call room
  // to complete.
  std::string aus(deflateBound(&z, inhalt.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(inhalt.data()));
  z.avail_in = static_cast<uInt>(inhalt.size());
  z.next_out = reinterpret_cast<Bytef*>(aus.data());
  z.avail_out = static_cast<uInt>(aus.size());
  int r = deflate(&z, Z_FINISH);
  size_t n = z.total_out;
  deflateEnd(&z);
  // Any other result means the stream did not end, so the bytes written so far are no usable gzip
  // file.
  if (r != Z_STREAM_END) return std::nullopt;
  aus.resize(n);
  return aus;
}

GzipStand gzipBauen(std::string_view pfad, std::optional<std::string_view> inhalt) {
  std::string_view endung = endungVon(pfad);
  std::string endungKlein = kleinAscii(endung);
  if (std::find(kKomprimierbar.begin(), kKomprimierbar.end(), endungKlein) == kKomprimierbar.end())
    return {};
  std::string_view typ = typFuerEndung(endung);
  if (typ.empty() || !inhalt || inhalt->size() < kMindestgroesse) return {};
  std::optional<std::string> gz = gzipKomprimieren(*inhalt);
  if (!gz || gz->size() >= inhalt->size()) return {};
  // The tag comes from the uncompressed content, and the suffix keeps the two forms of one file
  // apart in caches.
  return {std::move(*gz), gzipETagAus(etagVon(*inhalt)), std::string(typ)};
}

std::string SignaturFS(const Baum& baum) {
  std::vector<std::string> pfade = baum.pfade();
  if (pfade.empty()) return {};
  // pfade() promises no order, so without sorting the same files could give different signatures.
  std::sort(pfade.begin(), pfade.end());
  // The tree is in memory already and small enough to hash as one text, once per process.
  std::string alles;
  for (const std::string& p : pfade) {
    std::optional<std::string_view> inhalt = baum.lesen(p);
    if (!inhalt) return {};
    // The zero byte marks where the path ends; without it path "a" with content "bc" and path "ab"
    // with content "c" would add the same text.
    alles.append(p).push_back('\0');
    alles.append(*inhalt);
  }
  base::Sha256Digest d = base::sha256(alles);
  return base::hexLower(std::span<const uint8_t>(d.data(), 8));
}

}  // namespace talvor::webui
