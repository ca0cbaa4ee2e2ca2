/*
 * Tests the layer that serves web files, from pure helpers up to whole file trees. Helpers build
 * repetitive or random contents and unpack gzip data, so compression is judged by a round trip
 * through zlib rather than by size alone. The middle tests feed small in-memory trees to the
 * signature and to the lazy cache, where a counting tree shows how often contents are read. The
 * last two compare the embedded trees with one built at run time and with each other.
 */
#include "webui/webdateien.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <random>

#include "webui/berechnung.h"

namespace talvor::webui {
namespace {

std::string entpacken(std::string_view gz) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
  // format.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // The output must fit in this 1 MiB buffer: inflate is called once with Z_FINISH, so larger
  // contents would not reach Z_STREAM_END.
  std::string aus(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(aus.data());
  z.avail_out = static_cast<uInt>(aus.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  aus.resize(z.total_out);
  inflateEnd(&z);
  return aus;
}

std::string text(size_t n) {
  std::string s;
  while (s.size() < n) s += "Gleis frei. ";
  // Cuts the last 12-byte phrase to hit n exactly: text(1000) builds 84 copies, 1008 bytes, and
  // drops 8.
  s.resize(n);
  return s;
}

std::string zufall(size_t n) {
  // The fixed seed gives the same bytes on every run, so whether gzip shrinks them cannot vary.
  std::mt19937 r(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(r());
  return s;
}

TEST(Berechnung, ETag) {
  // The tag is the first 32 hex digits of the SHA-256 of the content, inside quotes.
  EXPECT_EQ(etagVon("abc"), "\"ba7816bf8f01cfea414140de5dae2223\"");
  EXPECT_EQ(gzipETagAus("\"ba7816bf8f01cfea414140de5dae2223\""),
            "\"ba7816bf8f01cfea414140de5dae2223-gz\"");
  EXPECT_EQ(gzipETagAus(""), "");
  // A lone quote is both first and last character, so checking the two ends without the length
  // would let it through.
  EXPECT_EQ(gzipETagAus("\""), "");
  EXPECT_EQ(gzipETagAus("abc"), "");
}

TEST(Berechnung, WelcheDateienKomprimiertWerden) {
  struct Fall {
    std::string pfad, inhalt;
    bool komprimiert;
    std::string typ;
  };
  // The 1024-byte JSON file is compressed and the 1000-byte text is not, which puts the size limit
  // between them. The upper-case extension must match as well.
  const Fall faelle[] = {
      {"app.js", text(5000), true, "text/javascript; charset=utf-8"},
      {"a/b/Notiz.JSON", text(1024), true, "application/json"},
      {"hinweis.txt", text(1000), false, ""},      // below the minimum
      {"bild.png", text(5000), false, ""},         // pictures never
      {"liesmich.md", text(5000), false, ""},      // not a compressible extension
      {"rauschen.css", zufall(4000), false, ""},   // gzip would not be smaller
      {"ordner.js/datei", text(5000), false, ""},  // the dot lies in a folder
  };
  for (const Fall& f : faelle) {
    GzipStand g = gzipBauen(f.pfad, f.inhalt);
    EXPECT_EQ(!g.daten.empty(), f.komprimiert) << f.pfad;
    EXPECT_EQ(g.typ, f.typ) << f.pfad;
    if (f.komprimiert) {
      EXPECT_EQ(entpacken(g.daten), f.inhalt) << f.pfad;
      EXPECT_EQ(g.etag, gzipETagAus(etagVon(f.inhalt))) << f.pfad;
    }
  }
  EXPECT_TRUE(gzipBauen("fehlt.js", std::nullopt).daten.empty());
}

TEST(AkzeptiertGzip, Kopfzeilen) {
  const std::pair<const char*, bool> faelle[] = {
      {"gzip, deflate, br", true}, {"", false},           {"deflate, br", false},
      {"gzip;q=0", false},         {"gzip;q=0, *", true}, {"*", true},
      {" GZIP ; Q=0.5", true},     {"gzip;q=0.0", false}, {"gzip;q=abc", true},
      {"gzip;q=+0", false},        {"x-gzip", false},     {"br, gzip ;q=0.001", true},
  };
  for (const auto& [kopf, erwartet] : faelle) EXPECT_EQ(AkzeptiertGzip(kopf), erwartet) << kopf;
}

TEST(SignaturFS, JedesByteZaehlt) {
  std::map<std::string, std::string, std::less<>> dateien = {{"index.html", text(2000)},
                                                             {"assets/weichen/dkw.svg", "<svg/>"}};
  KartenBaum a(dateien);
  std::string sig = SignaturFS(a);
  EXPECT_EQ(sig.size(), 16u);
  EXPECT_EQ(SignaturFS(KartenBaum(dateien)), sig);

  // Same length as before with only the last byte changed, so a signature built from paths and
  // sizes would miss it.
  dateien["assets/weichen/dkw.svg"] = "<svg/ ";
  EXPECT_NE(SignaturFS(KartenBaum(dateien)), sig);
  // Path and content are separated, so moving a byte across the boundary counts.
  using Dateien = std::map<std::string, std::string, std::less<>>;
  // Both trees join to "abc" when path and content are simply strung together.
  EXPECT_NE(SignaturFS(KartenBaum(Dateien{{"ab", "c"}})),
            SignaturFS(KartenBaum(Dateien{{"a", "bc"}})));
  EXPECT_EQ(SignaturFS(KartenBaum(Dateien{})), "");
}

// Counts reads, so tests can see what is cached.
class ZaehlBaum : public KartenBaum {
 public:
  using KartenBaum::KartenBaum;
  std::optional<std::string_view> lesen(std::string_view pfad) const override {
    ++lesungen;
    return KartenBaum::lesen(pfad);
  }
  // Mutable because lesen is const and still has to count.
  mutable std::atomic<int> lesungen = 0;
};

TEST(Webdateien, JedeDateiEinmalUndNurDateienDesBaums) {
  auto baum = std::make_unique<ZaehlBaum>(
      std::map<std::string, std::string, std::less<>>{{"app.js", text(3000)}});
  // Taken before the move. Moving the unique_ptr leaves the object at its address, so the counter
  // stays readable as long as w keeps the tree.
  const ZaehlBaum& zaehler = *baum;
  auto w = webdateienAus(std::move(baum));

  EXPECT_EQ(w->etag("app.js"), etagVon(text(3000)));
  EXPECT_FALSE(w->gzip("app.js").daten.empty());
  EXPECT_EQ(w->gzip("app.js").typ, "text/javascript; charset=utf-8");
  // Three queries for tag, data and type share one read.
  EXPECT_EQ(zaehler.lesungen, 1);

  EXPECT_EQ(w->etag("gibt/es/nicht.js"), "");
  EXPECT_EQ(w->etag("gibt/es/nicht.js"), "");
  EXPECT_EQ(zaehler.lesungen, 3);  // nothing was kept for the missing path
}

TEST(Webdateien, EingebettetGleichLaufzeit) {
  const Webdateien& e = eingebetteteWebdateien();
  std::map<std::string, std::string, std::less<>> kopie;
  for (const std::string& p : e.baum().pfade()) kopie.emplace(p, std::string(*e.baum().lesen(p)));
  // Stops the test here if the page is absent; otherwise kopie["index.html"] below would quietly
  // insert an empty entry.
  ASSERT_TRUE(kopie.contains("index.html"));
  auto laufzeit = webdateienAus(std::make_unique<KartenBaum>(kopie));

  for (const auto& [pfad, inhalt] : kopie) {
    EXPECT_EQ(e.etag(pfad), laufzeit->etag(pfad)) << pfad;
    // Compares the packed bytes themselves, so both ways must compress with the same settings, not
    // merely unpack to the same content.
    EXPECT_EQ(e.gzip(pfad).daten, laufzeit->gzip(pfad).daten) << pfad;
    EXPECT_EQ(e.gzip(pfad).etag, laufzeit->gzip(pfad).etag) << pfad;
    EXPECT_EQ(e.gzip(pfad).typ, laufzeit->gzip(pfad).typ) << pfad;
  }
  EXPECT_EQ(Signatur(), laufzeit->signatur());
  EXPECT_EQ(Signatur().size(), 16u);
  EXPECT_EQ(ETag("fehlt.html"), "");
  EXPECT_EQ(gzipETag("index.html"), gzipETagAus(ETag("index.html")));

  const std::string& index = kopie["index.html"];
  EXPECT_GE(index.size(), 1024u);
  EXPECT_NE(index.find("Dravo-Talvor"), std::string::npos);
  EXPECT_NE(index.find("<noscript>"), std::string::npos);
  EXPECT_EQ(Gzip("index.html").etag, gzipETag("index.html"));
}

// The window's page is a tree of its own: same paths as the application, other bytes.
TEST(Webdateien, DasFensterIstEinEigenerBaum) {
  const Webdateien& f = eingebettetesFenster();
  std::optional<std::string_view> index = f.baum().lesen("index.html");
  // Must be fatal, since the next line dereferences the optional.
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("Verbindungen werden geprüft"), std::string_view::npos);
  EXPECT_NE(f.etag("index.html"), eingebetteteWebdateien().etag("index.html"));
  EXPECT_TRUE(f.baum().lesen("assets/devices/xpressnet.svg"));
  EXPECT_FALSE(f.baum().lesen("gleiseditor.html"));
  EXPECT_NE(f.signatur(), Signatur());
}

}  // namespace
}  // namespace talvor::webui
