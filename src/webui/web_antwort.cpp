/*
 * Turns a request for a web file into a complete answer with status, headers and body.
 * antwortBauen sets the caching headers first, then either takes the stored gzip copy or lets
 * dateiAusliefern resolve folders, redirects and missing files. Both ways end in inhaltAusliefern,
 * which checks the preconditions before the ranges. It reads the ETag and Content-Type from the
 * headers already set, so those must be in place before it is called. webAntwort drops the body
 * for HEAD at the very end.
 */
#include "webui/web_antwort.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/http/url.h"
#include "base/text_trim.h"
#include "webui/berechnung.h"

namespace talvor::webui {
namespace {

// Extensions answered with "no-cache": a browser may keep the file but must ask again before using
// it, which the ETag makes cheap.
constexpr std::array<std::string_view, 15> kRevalidiert = {
    ".js",  ".css", ".html", ".map", ".png", ".jpg",  ".jpeg", ".gif",
    ".ico", ".svg", ".webp", ".ttf", ".otf", ".woff", ".woff2"};

constexpr std::string_view kNichtGefunden = "404 page not found\n";

// Trailing slashes are ignored, so "/a/b/" gives "b"; the top folder "/" stays "/" instead of
// becoming empty.
std::string_view basisname(std::string_view pfad) {
  while (pfad.size() > 1 && pfad.back() == '/') pfad.remove_suffix(1);
  size_t schnitt = pfad.rfind('/');
  std::string_view b = schnitt == std::string_view::npos ? pfad : pfad.substr(schnitt + 1);
  return b.empty() ? "/" : b;
}

// One entity tag at the front of s (optionally weak); empty when s does not start with one.
std::pair<std::string_view, std::string_view> etagLesen(std::string_view s) {
  s = base::trimSpace(s);
  size_t anfang = s.starts_with("W/") ? 2 : 0;
  // A tag needs at least its two quotes. The subtraction cannot wrap, because anfang is 2 only
  // when s holds the two characters of "W/".
  if (s.size() - anfang < 2 || s[anfang] != '"') return {};
  for (size_t i = anfang + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    // Spaces, control characters and DEL are not allowed inside a tag; bytes from 0x80 up are let
    // through.
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// Dropping the weak mark from both sides gives the weak comparison that If-None-Match uses.
std::string_view ohneWeak(std::string_view e) { return e.starts_with("W/") ? e.substr(2) : e; }

// keine (header absent) must stay distinct from falsch (header present, nothing matched): a
// missing If-Match lets the request through, a failed one ends it with 412.
enum class Bedingung { keine, wahr, falsch };

// Walks an If-None-Match or If-Match list; passt decides for each tag.
template <class Passt>
Bedingung etagListe(std::string_view kopf, Passt passt) {
  if (kopf.empty()) return Bedingung::keine;
  std::string_view rest = kopf;
  while (true) {
    rest = base::trimSpace(rest);
    if (rest.empty()) break;
    if (rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    // A star matches without asking passt, so it also holds for a file that has no ETag.
    if (rest.front() == '*') return Bedingung::wahr;
    auto [etag, danach] = etagLesen(rest);
    // A malformed tag ends the walk; the tags before it have been compared by then, and what
    // follows is ignored.
    if (etag.empty()) break;
    if (passt(etag)) return Bedingung::wahr;
    rest = danach;
  }
  return Bedingung::falsch;
}

// Content type from the name's extension, else from the first 512 bytes.
std::string typVon(std::string_view name, std::string_view inhalt) {
  if (std::string_view t = typFuerEndung(endungVon(name)); !t.empty()) return std::string(t);
  std::string_view kopf = inhalt.substr(0, 512);
  // Leading blanks are skipped for the HTML and XML markers only; the binary signatures below must
  // stand at the very first byte and are compared with kopf.
  std::string_view ohneLeer = kopf;
  while (!ohneLeer.empty() && (ohneLeer[0] == ' ' || ohneLeer[0] == '\t' || ohneLeer[0] == '\n' ||
                               ohneLeer[0] == '\r' || ohneLeer[0] == '\f'))
    ohneLeer.remove_prefix(1);
  // 16 bytes are enough, as the longest marker, "<!doctype html", has 14.
  std::string klein = kleinAscii(ohneLeer.substr(0, 16));
  for (std::string_view html : {"<!doctype html", "<html", "<head", "<body"})
    if (klein.starts_with(html)) return "text/html; charset=utf-8";
  if (klein.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (kopf.starts_with("%PDF-")) return "application/pdf";
  if (kopf.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (kopf.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (kopf.starts_with("GIF87a") || kopf.starts_with("GIF89a")) return "image/gif";
  // Control bytes that do not occur in plain text mark the content as binary. Tab, line feed, form
  // feed, carriage return and escape pass, and empty content counts as text.
  for (unsigned char c : kopf)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

struct Bereich {
  size_t anfang = 0, laenge = 0;
};

// At most one flag is set. With neither flag and an empty list, as for "bytes=" alone, the caller
// sends the whole content.
struct Bereiche {
  bool ungueltig = false;
  bool keineUeberlappung = false;
  std::vector<Bereich> liste;
};

std::optional<uint64_t> nichtNegativ(std::string_view s) {
  std::optional<int64_t> v = base::parseDecimal(s);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

// "bytes=a-b, c-, -n" against a content of the given size.
Bereiche bereicheLesen(std::string_view kopf, size_t groesse) {
  Bereiche b;
  if (!kopf.starts_with("bytes=")) {
    b.ungueltig = true;
    return b;
  }
  bool ueberlappungFehlt = false;
  std::string_view rest = kopf.substr(6);
  while (true) {
    size_t komma = rest.find(',');
    std::string_view teil = base::trimSpace(rest.substr(0, komma));
    if (!teil.empty()) {
      size_t strich = teil.find('-');
      if (strich == std::string_view::npos) return {true, false, {}};
      std::string_view von = base::trimSpace(teil.substr(0, strich));
      std::string_view bis = base::trimSpace(teil.substr(strich + 1));
      Bereich r;
      if (von.empty()) {
        // An empty start asks for the last n bytes. A lone "-" has no number, and "--5" would be a
        // negative one; either makes the whole header invalid.
        if (bis.empty() || bis.front() == '-') return {true, false, {}};
        std::optional<uint64_t> n = nichtNegativ(bis);
        if (!n) return {true, false, {}};
        // Asking for more than there is means everything: "-500" of 200 bytes gives start 0 and
        // length 200.
        uint64_t letzte = std::min<uint64_t>(*n, groesse);
        if (letzte == 0) {
          ueberlappungFehlt = true;  // no byte is asked for ("-0", or an empty file)
        } else {
          r.anfang = groesse - letzte;
          r.laenge = letzte;
          b.liste.push_back(r);
        }
      } else {
        std::optional<uint64_t> a = nichtNegativ(von);
        if (!a) return {true, false, {}};
        if (*a >= groesse) {
          ueberlappungFehlt = true;  // this range is dropped; others may still apply
        } else {
          r.anfang = *a;
          if (bis.empty()) {
            r.laenge = groesse - r.anfang;
          } else {
            std::optional<uint64_t> e = nichtNegativ(bis);
            if (!e || *e < r.anfang) return {true, false, {}};
            // The end is inclusive and is cut to the last byte: "100-999" of 200 bytes ends at
            // 199, a length of 100. groesse is above the start here, so groesse - 1 cannot wrap.
            uint64_t ende = std::min<uint64_t>(*e, groesse - 1);
            r.laenge = ende - r.anfang + 1;
          }
          b.liste.push_back(r);
        }
      }
    }
    if (komma == std::string_view::npos) break;
    rest.remove_prefix(komma + 1);
  }
  // Failing to overlap is an error only when no range is left: for 200 bytes, "0-9,500-" still
  // yields the first range.
  if (ueberlappungFehlt && b.liste.empty()) b.keineUeberlappung = true;
  return b;
}

// The query is carried over, since a relative Location without one would lose it.
void umleiten(WebAntwort& a, const WebAnfrage& anfrage, std::string ziel) {
  if (!anfrage.rohQuery.empty()) ziel.append("?").append(anfrage.rohQuery);
  a.kopf.set("Location", std::move(ziel));
  a.status = 301;
}

// Content-Range is left alone on purpose of the 416 answer, whose caller sets it before coming
// here to tell the client the real size.
void fehler(WebAntwort& a, int status, std::string_view text) {
  // An error answer describes no representation of the file.
  for (std::string_view n : {"Cache-Control", "Content-Encoding", "ETag", "Last-Modified"})
    a.kopf.del(n);
  a.kopf.set("Content-Type", "text/plain; charset=utf-8");
  a.kopf.set("X-Content-Type-Options", "nosniff");
  a.status = status;
  a.koerper = text;
}

// Serves a content with the headers set so far: preconditions, ranges, length.
void inhaltAusliefern(WebAntwort& a, const WebAnfrage& anfrage, std::string_view name,
                      std::string_view inhalt) {
  bool lesend = anfrage.methode == "GET" || anfrage.methode == "HEAD";
  std::string etag(a.kopf.get("ETag"));

  // If-Match compares strongly: the file's own tag must start with a quote, so a weak tag never
  // equals it. Without an ETag only the star passes.
  Bedingung ifMatch = etagListe(anfrage.ifMatch, [&](std::string_view e) {
    return !etag.empty() && etag.front() == '"' && e == etag;
  });
  if (ifMatch == Bedingung::falsch) {
    a.status = 412;
    return;
  }
  Bedingung ifNoneMatch = etagListe(
      anfrage.ifNoneMatch, [&](std::string_view e) { return ohneWeak(e) == ohneWeak(etag); });
  if (ifNoneMatch == Bedingung::wahr) {
    // For a reading request a match means the client's copy is current (304); for other methods
    // the same match is a failed precondition.
    if (!lesend) {
      a.status = 412;
      return;
    }
    for (std::string_view n : {"Content-Type", "Content-Length", "Content-Encoding"}) a.kopf.del(n);
    a.status = 304;
    return;
  }

  std::string_view range = anfrage.range;
  if (!range.empty() && lesend && !anfrage.ifRange.empty()) {
    // Only a strong tag equal to this file's keeps the range; a date never matches (the
    // embedded files carry no modification time).
    std::string_view tag = etagLesen(anfrage.ifRange).first;
    // Clearing the range is no error: the client gets the whole current content with the normal
    // status, not a piece that doesn't fit the one it holds.
    if (tag.empty() || tag.starts_with("W/") || tag != etag) range = {};
  }

  // The gzip path has set the type already; guessing here from its compressed bytes could give a
  // wrong one.
  if (!a.kopf.has("Content-Type")) a.kopf.set("Content-Type", typVon(name, inhalt));
  std::string_view senden = inhalt;
  if (!range.empty()) {
    Bereiche b = bereicheLesen(range, inhalt.size());
    if (b.ungueltig || b.keineUeberlappung) {
      if (b.keineUeberlappung)
        a.kopf.set("Content-Range", fmt::format("bytes */{}", inhalt.size()));
      fehler(a, 416, b.ungueltig ? "invalid range\n" : "invalid range: failed to overlap\n");
      return;
    }
    size_t summe = 0;
    for (const Bereich& r : b.liste) summe += r.laenge;
    // Several ranges, or ranges adding up to more than the file, are answered with all of it.
    if (b.liste.size() == 1 && summe <= inhalt.size()) {
      const Bereich& r = b.liste.front();
      senden = inhalt.substr(r.anfang, r.laenge);
      a.status = 206;
      a.kopf.set("Content-Range",
                 fmt::format("bytes {}-{}/{}", r.anfang, r.anfang + r.laenge - 1, inhalt.size()));
    }
  }
  a.kopf.set("Accept-Ranges", "bytes");
  a.kopf.set("Content-Length", std::to_string(senden.size()));
  a.koerper = senden;
}

// The tree as a file server sees it: folders, their index.html, redirects and 404.
void dateiAusliefern(WebAntwort& a, const Webdateien& dateien, const WebAnfrage& anfrage) {
  const Baum& baum = dateien.baum();
  // The leading slash is forced so that dropping one character from the cleaned name below gives a
  // path relative to the tree's top.
  std::string url = anfrage.pfad.starts_with("/") ? std::string() : std::string("/");
  url += anfrage.pfad;
  // "./" resolves against the requested address, so "/a/index.html" leads to "/a/" and a page
  // keeps one address.
  if (url.ends_with("/index.html")) return umleiten(a, anfrage, "./");

  std::string name = http::cleanPath(url);
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  std::string relativ = name.substr(1);
  std::optional<std::string_view> inhalt = baum.lesen(relativ);
  // A file wins over a folder of the same name. The top folder counts as one even in an empty tree
  // and then ends in the 404 for its missing index.html.
  bool ordner = !inhalt && (relativ.empty() || baum.istOrdner(relativ));
  if (!inhalt && !ordner) return fehler(a, 404, kNichtGefunden);

  // Relative links in a folder's page resolve correctly only below a final slash, so "/assets" is
  // sent to "assets/". The opposite case, "/a/x.css/", goes to "../x.css", which resolves to
  // "/a/x.css".
  if (ordner && !url.ends_with("/")) return umleiten(a, anfrage, std::string(basisname(url)) + "/");
  if (!ordner && url.ends_with("/"))
    return umleiten(a, anfrage, "../" + std::string(basisname(url)));

  std::string dateiName(basisname(name));
  if (ordner) {
    std::string index = relativ.empty() ? "index.html" : relativ + "/index.html";
    inhalt = baum.lesen(index);
    if (!inhalt) return fehler(a, 404, kNichtGefunden);  // no folder listings
    dateiName = "index.html";
  }
  // inhalt is set on both ways here: by the first lookup for a file, by the index.html lookup for
  // a folder.
  inhaltAusliefern(a, anfrage, dateiName, *inhalt);
}

}  // namespace

// Paths standing for a page (final slash or no extension) and the listed extensions are
// revalidated; the rest, such as ".json", may not be stored. antwortBauen also uses the result to
// decide whether the uncompressed file gets an ETag.
std::string webAssetCacheControl(std::string_view pfad) {
  if (pfad.ends_with("/")) return "no-cache";
  std::string_view endung = endungVon(pfad);
  if (endung.empty()) return "no-cache";
  std::string klein = kleinAscii(endung);
  if (std::find(kRevalidiert.begin(), kRevalidiert.end(), klein) != kRevalidiert.end())
    return "no-cache";
  return "no-store";
}

namespace {

WebAntwort antwortBauen(const Webdateien& dateien, const WebAnfrage& anfrage) {
  WebAntwort a;
  std::string cacheControl = webAssetCacheControl(anfrage.pfad);
  a.kopf.set("Cache-Control", cacheControl);

  // Builds the lookup name as the tree stores it: "/" becomes "index.html" and "/a/" becomes
  // "a/index.html".
  std::string name(anfrage.pfad.starts_with("/") ? anfrage.pfad.substr(1) : anfrage.pfad);
  if (name.empty() || name.ends_with("/")) name += "index.html";

  GzipSicht gz = dateien.gzip(name);
  if (!gz.daten.empty()) {
    // Set even when this client takes no gzip, because the answer at this address depends on
    // Accept-Encoding and a shared cache must keep both forms apart.
    a.kopf.set("Vary", "Accept-Encoding");
    if (AkzeptiertGzip(anfrage.acceptEncoding)) {
      a.kopf.set("Content-Encoding", "gzip");
      a.kopf.set("Content-Type", std::string(gz.typ));
      if (!gz.etag.empty()) a.kopf.set("ETag", std::string(gz.etag));
      inhaltAusliefern(a, anfrage, name, gz.daten);
      return a;
    }
  }
  // A file marked "no-store" leaves no copy to revalidate, so it gets no ETag here.
  if (cacheControl == "no-cache") {
    if (std::string_view etag = dateien.etag(name); !etag.empty())
      a.kopf.set("ETag", std::string(etag));
  }
  dateiAusliefern(a, dateien, anfrage);
  return a;
}

}  // namespace

WebAntwort webAntwort(const Webdateien& dateien, const WebAnfrage& anfrage) {
  WebAntwort a = antwortBauen(dateien, anfrage);
  // Cleared last, so a successful HEAD answer keeps the Content-Length that GET would give.
  if (anfrage.methode == "HEAD") a.koerper = {};  // error texts included
  return a;
}

}  // namespace talvor::webui
