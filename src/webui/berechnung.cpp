#include "webui/berechnung.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/core.h>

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

constexpr std::array<std::string_view, 9> kKomprimierbar = {".js",  ".css", ".html", ".htm", ".svg",
                                                            ".json", ".map", ".txt", ".xml"};

constexpr size_t kMindestgroesse = 1024;

struct MdCtxFrei {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SHA-256 over the parts in order; none when the digest fails.
template <class Fuettern>
std::optional<std::array<unsigned char, 32>> sha256(Fuettern fuettern) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFrei> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  bool ok = fuettern([&](std::string_view teil) {
    return EVP_DigestUpdate(ctx.get(), teil.data(), teil.size()) == 1;
  });
  std::array<unsigned char, 32> d{};
  unsigned int n = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), d.data(), &n) != 1 || n != d.size()) return std::nullopt;
  return d;
}

std::string hex(const unsigned char* b, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) s += fmt::format("{:02x}", b[i]);
  return s;
}

}  // namespace

std::string kleinAscii(std::string_view s) {
  std::string k(s);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

std::string_view typFuerEndung(std::string_view endung) {
  std::string k = kleinAscii(endung);
  for (const Typ& t : kTypen)
    if (t.endung == k) return t.typ;
  return {};
}

std::string_view endungVon(std::string_view pfad) {
  for (size_t i = pfad.size(); i-- > 0;) {
    if (pfad[i] == '/') break;
    if (pfad[i] == '.') return pfad.substr(i);
  }
  return {};
}

std::string etagVon(std::string_view inhalt) {
  auto d = sha256([&](auto update) { return update(inhalt); });
  if (!d) return {};
  return "\"" + hex(d->data(), 16) + "\"";
}

std::string gzipETagAus(std::string_view etag) {
  if (etag.size() <= 1 || etag.front() != '"') return {};
  return std::string(etag.substr(0, etag.size() - 1)) + "-gz\"";
}

std::optional<std::string> gzipKomprimieren(std::string_view inhalt) {
  if (inhalt.size() > 0xFFFFFFFFu) return std::nullopt;  // one deflate call takes 32-bit sizes
  z_stream z{};
  // 15 window bits plus 16: a gzip wrapper (no name, time 0) around the deflate stream.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string aus(deflateBound(&z, inhalt.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(inhalt.data()));
  z.avail_in = static_cast<uInt>(inhalt.size());
  z.next_out = reinterpret_cast<Bytef*>(aus.data());
  z.avail_out = static_cast<uInt>(aus.size());
  int r = deflate(&z, Z_FINISH);
  size_t n = z.total_out;
  deflateEnd(&z);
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
  return {std::move(*gz), gzipETagAus(etagVon(*inhalt)), std::string(typ)};
}

std::string SignaturFS(const Baum& baum) {
  std::vector<std::string> pfade = baum.pfade();
  if (pfade.empty()) return {};
  std::sort(pfade.begin(), pfade.end());
  auto d = sha256([&](auto update) {
    for (const std::string& p : pfade) {
      std::optional<std::string_view> inhalt = baum.lesen(p);
      if (!inhalt) return false;
      if (!update(p) || !update(std::string_view("\0", 1)) || !update(*inhalt)) return false;
    }
    return true;
  });
  if (!d) return {};
  return hex(d->data(), 8);
}

}  // namespace talvor::webui
