/*
 * Answers a request with a regular file, read into memory as a whole. serveFile settles the
 * outcomes in turn: 404, then 304 by date, then 416 or 206 for a range, else 200. Header fields
 * are set before writeHeader, and the body goes last.
 */
#include "base/http/datei.h"

#include <sys/stat.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/http/status.h"
#include "base/text_trim.h"

namespace talvor::http {

namespace {

// Formats in UTC: 0 becomes "Thu, 01 Jan 1970 00:00:00 GMT" in the C locale.
std::string httpZeit(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Reads the same format back. The copy gives strptime its terminating NUL, trailing text is
// refused, and timegm takes the fields as UTC where mktime would apply the local zone.
std::optional<time_t> httpZeitLesen(std::string_view s) {
  std::tm tm{};
  const std::string t(base::trimSpace(s));
  const char* ende = strptime(t.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (ende == nullptr || *ende != '\0') return std::nullopt;
  return timegm(&tm);
}

// Takes plain decimal digits only: a sign, a trailing byte as in "12x", an empty string or a value
// beyond 64 bits gives nullopt.
std::optional<uint64_t> zahl(std::string_view s) {
  uint64_t v = 0;
  auto [p, e] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (e != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Both ends belong to the range, so its length is bis - von + 1 and the default 0, 0 means one
// byte, not none.
struct Bereich {
  uint64_t von = 0, bis = 0;  // bis inclusive
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n"; nullopt for none or several; an empty
// range (von > bis) when it lies outside the file.
std::optional<Bereich> bereichLesen(std::string_view kopf, uint64_t groesse) {
  kopf = base::trimSpace(kopf);
  if (!kopf.starts_with("bytes=")) return std::nullopt;
  kopf.remove_prefix(6);
  if (kopf.find(',') != std::string_view::npos) return std::nullopt;
  const size_t strich = kopf.find('-');
  if (strich == std::string_view::npos) return std::nullopt;
  const std::string_view a = base::trimSpace(kopf.substr(0, strich));
  const std::string_view b = base::trimSpace(kopf.substr(strich + 1));
  // The suffix form counts from the end: for 1000 bytes "bytes=-200" gives 800 to 999, and
  // "bytes=-5000" the whole file.
  if (a.empty()) {
    std::optional<uint64_t> n = zahl(b);
    if (!n) return std::nullopt;
    // Catching the empty file here keeps groesse - 1 from wrapping around.
    if (*n == 0 || groesse == 0) return Bereich{1, 0};
    return Bereich{*n >= groesse ? 0 : groesse - *n, groesse - 1};
  }
  std::optional<uint64_t> von = zahl(a);
  if (!von) return std::nullopt;
  // This also catches an empty file before the subtraction below. In a 1000-byte file
  // "bytes=900-5000" is then clipped to 900 to 999.
  if (*von >= groesse) return Bereich{1, 0};
  uint64_t bis = groesse - 1;
  if (!b.empty()) {
    std::optional<uint64_t> x = zahl(b);
    if (!x || *x < *von) return std::nullopt;
    bis = std::min(*x, groesse - 1);
  }
  return Bereich{*von, bis};
}

}  // namespace

// The comparison is case-sensitive, so ".JPG" gets the fallback type.
std::string_view inhaltsTypFuer(std::string_view name) {
  const size_t punkt = name.rfind('.');
  const std::string_view ext = punkt == std::string_view::npos ? "" : name.substr(punkt);
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

void serveFile(ResponseWriter& w, const Request& r, const std::string& pfad) {
  struct stat st {};
  std::ifstream f(pfad, std::ios::binary);
  // The regular-file check is needed besides the stream's state, because opening a directory for
  // reading can succeed.
  if (::stat(pfad.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !f) return notFound(w);
  const std::string inhalt((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const time_t zeit = st.st_mtime;
  w.header().set("Last-Modified", httpZeit(zeit));
  // If-None-Match, when present, switches the date check off.
  if (const std::string ims = r.header.get("If-Modified-Since"); !ims.empty() && !r.header.has("If-None-Match")) {
    // Equal times count as unchanged, so a client that sends back our Last-Modified gets 304.
    if (std::optional<time_t> t = httpZeitLesen(ims); t && zeit <= *t && (r.method == "GET" || r.method == "HEAD")) {
      w.header().del("Content-Type");
      w.header().del("Content-Length");
      w.writeHeader(304);
      return;
    }
  }
  w.header().set("Content-Type", std::string(inhaltsTypFuer(pfad)));
  w.header().set("Accept-Ranges", "bytes");
  // The size comes from the bytes read, not from stat, so the lengths sent match the body even if
  // the file changed in between.
  const uint64_t groesse = inhalt.size();
  std::string_view koerper = inhalt;
  int status = 200;
  if (const std::string range = r.header.get("Range"); !range.empty()) {
    if (std::optional<Bereich> b = bereichLesen(range, groesse)) {
      // error() replaces the content type set above with plain text, while Content-Range stays and
      // tells the client the real size.
      if (b->von > b->bis) {
        w.header().set("Content-Range", "bytes */" + std::to_string(groesse));
        error(w, "invalid range: failed to overlap", 416);
        return;
      }
      // For 800 to 999 of 1000 bytes this keeps 200 bytes and sends "bytes 800-999/1000".
      koerper = koerper.substr(b->von, b->bis - b->von + 1);
      w.header().set("Content-Range", "bytes " + std::to_string(b->von) + "-" + std::to_string(b->bis) + "/" +
                                          std::to_string(groesse));
      status = 206;
    }
  }
  // HEAD gets the length that the same GET would carry.
  w.header().set("Content-Length", std::to_string(koerper.size()));
  w.writeHeader(status);
  if (r.method != "HEAD") (void)w.write(koerper);
}

}  // namespace talvor::http
