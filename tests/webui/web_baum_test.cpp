/*
 * Serves a small file tree held in memory through the web handler and checks the complete answers:
 * status, headers and body. Every test on the tree sends its requests through one helper, which
 * turns a plain description into an HTTP request and records the reply. The expected tags, gzip
 * copies and file contents are mostly read from the same tree object, so they follow its contents.
 * The last test needs no tree, since the cache rule depends on the path alone.
 */
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "webui/berechnung.h"
#include "webui/web_antwort.h"
#include "webui/web_handler.h"

namespace talvor::webui {
namespace {

// Repeats the word and cuts the result to exactly n bytes, so sizes and ranges can be checked by
// number. The repetition also makes the text compress well. The word must not be empty, or the
// loop would never reach n.
std::string text(size_t n, std::string_view wort = "Weiche 12 gerade. ") {
  std::string s;
  while (s.size() < n) s.append(wort);
  s.resize(n);
  return s;
}

// The tree is rebuilt for each test. Its files differ in size and kind so that some get a gzip
// copy and others do not: app.js with 5000 bytes has one, klein.txt with 1000 and the image do
// not. The folder sub has an index page, leer has none.
class WebBaum : public ::testing::Test {
 protected:
  WebBaum()
      : dateien_(webdateienAus(
            std::make_unique<KartenBaum>(std::map<std::string, std::string, std::less<>>{
                {"index.html", text(3000, "<p>Dravo-Talvor</p>\n")},
                {"app.js", text(5000)},
                {"logo.png", "\x89PNG\r\n\x1a\n" + text(2000)},
                {"daten/hinweise.json", text(2000, "{\"a\":1},")},
                {"klein.txt", text(1000)},
                {"sub/index.html", "<p>klein</p>"},
                {"leer/stil.css", "b{}"},
                {"LIZENZ", "frei"},
            }))) {}

  // What the client receives from the handler over this tree.
  struct Antwort {
    int status;
    http::Header kopf;
    std::string koerper;
  };
  // An empty field means that the header is not sent at all, which is not the same as sending it
  // empty. An empty method stands for GET, and the query is appended to the path only if there is
  // one.
  Antwort hole(std::string_view pfad, WebAnfrage a = {}) {
    std::string ziel(pfad);
    if (!a.rohQuery.empty()) ziel.append("?").append(a.rohQuery);
    http::Request r = http::newRequest(a.methode.empty() ? "GET" : a.methode, ziel);
    const std::pair<const char*, std::string_view> kopf[] = {{"Accept-Encoding", a.acceptEncoding},
                                                             {"If-None-Match", a.ifNoneMatch},
                                                             {"If-Match", a.ifMatch},
                                                             {"Range", a.range},
                                                             {"If-Range", a.ifRange}};
    for (const auto& [name, wert] : kopf)
      if (!wert.empty()) r.header.set(name, std::string(wert));
    http::Recorder rec;
    rec.serve(webHandler(*dateien_), r);
    return {rec.status(), rec.resultHeader(), rec.body()};
  }
  std::string plainETag(std::string_view pfad) { return std::string(dateien_->etag(pfad)); }

  std::unique_ptr<Webdateien> dateien_;
};

// One address has two variants, each with its own ETag; the gzip tag is derived from the plain
// one. A tag must fit the variant being asked for, otherwise a client would keep a body in the
// wrong encoding.
TEST_F(WebBaum, WurzelMitUndOhneGzip) {
  std::string etag = plainETag("index.html");
  std::string gzEtag = gzipETagAus(etag);

  Antwort gz = hole("/", {.acceptEncoding = "gzip, deflate, br"});
  EXPECT_EQ(gz.status, 200);
  EXPECT_EQ(gz.kopf.get("Content-Encoding"), "gzip");
  EXPECT_EQ(gz.kopf.get("Vary"), "Accept-Encoding");
  EXPECT_EQ(gz.kopf.get("ETag"), gzEtag);
  EXPECT_EQ(gz.kopf.get("Cache-Control"), "no-cache");
  EXPECT_EQ(gz.kopf.get("Content-Type"), "text/html; charset=utf-8");
  // The body is byte for byte the gzip copy that the tree object holds.
  EXPECT_EQ(gz.koerper, dateien_->gzip("index.html").daten);
  EXPECT_EQ(gz.kopf.get("Content-Length"), std::to_string(gz.koerper.size()));

  Antwort plain = hole("/");
  EXPECT_EQ(plain.status, 200);
  EXPECT_FALSE(plain.kopf.has("Content-Encoding"));
  // Vary is sent with the plain answer too, so that a cache does not hand the plain copy to
  // clients asking for gzip, or the reverse.
  EXPECT_EQ(plain.kopf.get("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.kopf.get("ETag"), etag);
  EXPECT_EQ(plain.koerper, *dateien_->baum().lesen("index.html"));

  // Revalidation in both variants: 304 without body or content headers.
  for (auto [ae, tag] : {std::pair<std::string_view, std::string>{"gzip", gzEtag}, {"", etag}}) {
    Antwort r = hole("/", {.acceptEncoding = ae, .ifNoneMatch = tag});
    EXPECT_EQ(r.status, 304) << ae;
    EXPECT_TRUE(r.koerper.empty());
    EXPECT_FALSE(r.kopf.has("Content-Type"));
    EXPECT_FALSE(r.kopf.has("Content-Encoding"));
    EXPECT_FALSE(r.kopf.has("Content-Length"));
    EXPECT_EQ(r.kopf.get("ETag"), tag);
  }
  // The other variant's tag does not match; a weak form and "*" do.
  EXPECT_EQ(hole("/", {.acceptEncoding = "gzip", .ifNoneMatch = etag}).status, 200);
  // If-None-Match takes a list and compares weakly, so the second entry matches in spite of its W/
  // prefix.
  EXPECT_EQ(hole("/", {.ifNoneMatch = "\"x\", W/" + etag}).status, 304);
  EXPECT_EQ(hole("/", {.ifNoneMatch = "*"}).status, 304);
}

TEST_F(WebBaum, ArtenUndGroessen) {
  struct Fall {
    std::string pfad, acceptEncoding;
    bool gzip;
    std::string cacheControl;
    bool etag;
    std::string typ;
  };
  // Accept-Encoding alone is not enough for gzip: the file needs a gzip copy as well. "gzip;q=0"
  // refuses it expressly, "*" accepts it. The no-store files carry an ETag only in the gzip
  // answer, as the two rows for hinweise.json show; the no-cache files have one either way. LIZENZ
  // has no extension and is still sent as text.
  const Fall faelle[] = {
      {"/logo.png", "gzip", false, "no-cache", true, "image/png"},
      {"/daten/hinweise.json", "", false, "no-store", false, "application/json"},
      {"/daten/hinweise.json", "gzip", true, "no-store", true, "application/json"},
      {"/klein.txt", "gzip", false, "no-store", false, "text/plain; charset=utf-8"},
      {"/app.js", "gzip;q=0", false, "no-cache", true, "text/javascript; charset=utf-8"},
      {"/app.js", "*", true, "no-cache", true, "text/javascript; charset=utf-8"},
      {"/LIZENZ", "gzip", false, "no-cache", true, "text/plain; charset=utf-8"},
  };
  for (const Fall& f : faelle) {
    Antwort r = hole(f.pfad, {.acceptEncoding = f.acceptEncoding});
    EXPECT_EQ(r.status, 200) << f.pfad;
    EXPECT_EQ(r.kopf.get("Content-Encoding") == "gzip", f.gzip)
        << f.pfad << " " << f.acceptEncoding;
    EXPECT_EQ(r.kopf.get("Cache-Control"), f.cacheControl) << f.pfad;
    EXPECT_EQ(r.kopf.has("ETag"), f.etag) << f.pfad << " " << f.acceptEncoding;
    EXPECT_EQ(r.kopf.get("Content-Type"), f.typ) << f.pfad;
  }
  // The tag is computed from the file's bytes, so it changes when the contents do.
  EXPECT_EQ(hole("/logo.png").kopf.get("ETag"), etagVon(*dateien_->baum().lesen("logo.png")));
  EXPECT_FALSE(hole("/logo.png").kopf.has("Vary"));  // nothing to vary on without a gzip copy
}

TEST_F(WebBaum, OrdnerUmleitungenUndFehlendes) {
  struct Fall {
    std::string pfad, query;
    int status;
    std::string location;
  };
  // Locations are relative to the requested address: from /app.js/ the target ../app.js leads to
  // /app.js, and /sub gets its slash so that links inside the page resolve below the folder. The
  // query survives the redirect. Dot segments are resolved before the lookup, so /sub/../app.js
  // finds the file, while the last path ends up at a name the tree does not have.
  const Fall faelle[] = {
      {"/index.html", "", 301, "./"},
      {"/sub/index.html", "v=2", 301, "./?v=2"},
      {"/sub", "", 301, "sub/"},
      {"/app.js/", "", 301, "../app.js"},
      {"/sub/", "", 200, ""},
      {"/sub/../app.js", "", 200, ""},
      {"/fehlt.js", "", 404, ""},
      {"/leer/", "", 404, ""},  // folders are not listed
      {"/../../etc/passwd", "", 404, ""},
  };
  for (const Fall& f : faelle) {
    Antwort r = hole(f.pfad, {.rohQuery = f.query});
    EXPECT_EQ(r.status, f.status) << f.pfad;
    EXPECT_EQ(r.kopf.get("Location"), f.location) << f.pfad;
  }
  EXPECT_EQ(hole("/sub/").koerper, "<p>klein</p>");
  Antwort fehlt = hole("/fehlt.js");
  EXPECT_EQ(fehlt.koerper, "404 page not found\n");
  EXPECT_EQ(fehlt.kopf.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(fehlt.kopf.has("ETag"));
}

// HEAD gives the headers of the matching GET, including the full length, but no body, and that
// holds for a 404 too.
TEST_F(WebBaum, HeadBereicheUndVorbedingungen) {
  Antwort head = hole("/app.js", {.methode = "HEAD"});
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.koerper.empty());
  EXPECT_EQ(head.kopf.get("Content-Length"), "5000");
  EXPECT_EQ(hole("/fehlt.js", {.methode = "HEAD"}).koerper, "");

  std::string js = text(5000);
  Antwort teil = hole("/app.js", {.range = "bytes=10-19"});
  EXPECT_EQ(teil.status, 206);
  // Both ends of a range are included: 10-19 is ten bytes. "-5" means the last five, 4995 to 4999.
  EXPECT_EQ(teil.koerper, js.substr(10, 10));
  EXPECT_EQ(teil.kopf.get("Content-Range"), "bytes 10-19/5000");
  EXPECT_EQ(hole("/app.js", {.range = "bytes=-5"}).koerper, js.substr(4995));
  EXPECT_EQ(hole("/app.js", {.range = "bytes=0-1,5-6"}).status, 200);  // several: all of it
  Antwort daneben = hole("/app.js", {.range = "bytes=6000-"});
  EXPECT_EQ(daneben.status, 416);
  // A range that starts behind the end is answered with the real size, so the client can ask
  // again. An empty suffix and an unknown unit are refused with 416 as well.
  EXPECT_EQ(daneben.kopf.get("Content-Range"), "bytes */5000");
  EXPECT_EQ(hole("/app.js", {.range = "bytes=-0"}).status, 416);
  EXPECT_EQ(hole("/app.js", {.range = "zeilen=1-2"}).status, 416);
  // A range over the gzip copy counts its bytes.
  Antwort gzTeil = hole("/app.js", {.acceptEncoding = "gzip", .range = "bytes=0-1"});
  EXPECT_EQ(gzTeil.status, 206);
  // These are the two bytes that start a gzip stream, so the range was cut from the compressed
  // copy and not from the script text.
  EXPECT_EQ(gzTeil.koerper, "\x1f\x8b");
  // If-Range with another tag, or a date, gives the whole file.
  EXPECT_EQ(hole("/app.js", {.range = "bytes=0-1", .ifRange = "\"alt\""}).status, 200);
  // With the current tag the range is honoured, since the client's part belongs to the same
  // contents.
  EXPECT_EQ(hole("/app.js", {.range = "bytes=0-1", .ifRange = plainETag("app.js")}).status, 206);

  EXPECT_EQ(hole("/app.js", {.ifMatch = "\"alt\""}).status, 412);
  EXPECT_EQ(hole("/app.js", {.ifMatch = plainETag("app.js")}).status, 200);
  // A matching If-None-Match means 304 for GET, as tested above, but 412 for a method that is
  // neither GET nor HEAD.
  EXPECT_EQ(hole("/app.js", {.methode = "POST", .ifNoneMatch = "*"}).status, 412);
}

// Among these paths just the .json and .txt names get no-store. The extension is taken from the
// last path part, so the dot in /v1.2/seite does not count, and .JS and .PNG are treated like
// their lower-case forms.
TEST(WebAssetCacheControl, Pfade) {
  const std::pair<const char*, const char*> faelle[] = {
      {"/", "no-cache"},           {"/geraete", "no-cache"},         {"/APP.JS", "no-cache"},
      {"/v1.2/seite", "no-cache"}, {"/a/hinweise.json", "no-store"}, {"/schrift.woff2", "no-cache"},
      {"/ordner/", "no-cache"},    {"/notiz.txt", "no-store"},       {"/bild.PNG", "no-cache"},
  };
  for (const auto& [pfad, wert] : faelle) EXPECT_EQ(webAssetCacheControl(pfad), wert) << pfad;
}

}  // namespace
}  // namespace talvor::webui
