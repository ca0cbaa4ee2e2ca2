// The picture library and the local picture store against the fake portal, with a
// configuration folder of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/http/recorder.h"
#include "server/gleisplan/bild_aufbereiten.h"
#include "server/lokdb/lokdb_fixture.h"
#include "server/portal/lokbilder.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Builds a project whose one locomotive refers to picture `id` by the URL the server itself hands
// out. That reference matters: a GET for a picture the store lacks goes to the portal for an id
// the project names, while NurGenannteBilderWerdenNachgeholt gets a 404 for 19 without a portal
// request.
project::File mitBild(int64_t id) {
  project::File p = project::Default("1.0.2");
  project::Loco l;
  l.ID = "l1";
  l.Image = "/api/lokbild?id=" + std::to_string(id);
  p.Locos = json::List<project::Loco>({l});
  return p;
}

// Pictures lie in this folder under their id, as 17.jpg or 17.png, so the tests look for the file
// itself to see what a fetch kept.
std::string ordner(LokDbServer& s) { return s.server->konfigOrdner() + "/lokbilder"; }

// A picture of 2 × 2 pixels as JPEG bytes.
std::string kleinesJpeg() {
  // Encoded once and kept, so the bytes given to the fake portal and the bytes expected back are
  // the same. The buffer holds 2 × 2 pixels of 4 bytes, hence 16.
  static const std::string jpeg = *jpegKodieren(RGBABild{2, 2, std::vector<uint8_t>(16, 0x80)}, 80);
  return jpeg;
}

// The CRC-32 that PNG chunks carry, worked bit by bit from the low end. `0u - (c & 1u)` is all
// ones when the lowest bit is set and zero otherwise, so the polynomial is mixed in without a
// branch. The register starts as all ones and is inverted at the end.
uint32_t crc32(std::string_view d) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : d) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// The one-pixel PNG with the size its header claims set to breite × hoehe (the header's
// checksum made anew): a reader that trusts the header would decode that many pixels.
std::string pngMitKopf(uint32_t breite, uint32_t hoehe) {
  // Offsets follow the PNG layout: 8 bytes of signature, 4 of chunk length, the type IHDR at 12,
  // width at 16, height at 20, five more header bytes, and the checksum at 29.
  std::string p = fakes::FakePortal::kleinesPng();
  // Writes the number with its highest byte first, as PNG wants it: 20000 is 0x4E20 and becomes 00
  // 00 4E 20.
  auto be = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  be(16, breite);
  be(20, hoehe);
  // Must come after both sizes are written, since the checksum covers the 4 type bytes and the 13
  // header bytes from offset 12 on, 17 in all. With a stale one a reader could refuse the file for
  // its checksum and never reach the size check.
  be(29, crc32(std::string_view(p).substr(12, 17)));
  return p;
}

TEST(Lokbilder, HolenErsetztDieAndereEndungUndLiefertAus) {
  LokDbServer s(mitBild(17));
  s.anmelden();
  s.portal.bildSetzen(17, {"Taurus", "Anna", kleinesJpeg(), "image/jpeg"});
  Antwort a = s.rufen("POST", "/api/lokbilder/holen", R"({"id":17})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"id":17,"name":"Taurus","owner":"Anna","url":"/api/lokbild?id=17"})" "\n");
  EXPECT_TRUE(std::filesystem::exists(ordner(s) + "/17.jpg"));
  // The copy for the store is asked for at 360 × 360, unlike the preview, which
  // SucheVorschauUndFilter sees go out with 320 × 200.
  EXPECT_EQ(s.portal.anfragen("/lokimages/17/gfx").at(0).query, "height=360&width=360");
  s.portal.bildSetzen(17, {"Taurus", "Anna", fakes::FakePortal::kleinesPng(), "image/png"});
  ASSERT_EQ(s.rufen("POST", "/api/lokbilder/holen", R"({"id":17})").status, 200);
  EXPECT_FALSE(std::filesystem::exists(ordner(s) + "/17.jpg"));
  EXPECT_TRUE(std::filesystem::exists(ordner(s) + "/17.png"));
  // The byte count in the message is taken from the picture itself, so the expected line stays
  // right if the fake's PNG changes.
  EXPECT_EQ(s.logZahl("Lokbild 17 aus der Bilddatenbank geholt (image/png, " +
                      std::to_string(fakes::FakePortal::kleinesPng().size()) + " Bytes) — Urheber: Anna"),
            1u);
  EXPECT_EQ(s.rufen("POST", "/api/lokbilder/holen", R"({"id":0})").code(), "bad_id");

  Antwort g = s.rufen("GET", "/api/lokbild?id=17");
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, fakes::FakePortal::kleinesPng());
  EXPECT_EQ(g.kopf["cache-control"], "private, max-age=86400");
  EXPECT_EQ(g.kopf["content-type"], "image/png");
  EXPECT_EQ(g.kopf["x-content-type-options"], "nosniff");
  // Sends the server's own Last-Modified value back to it. As the file has not changed since, the
  // answer is 304.
  Antwort neu = s.rufen("GET", "/api/lokbild?id=17", "", "If-Modified-Since: " + g.kopf["last-modified"] + "\r\n");
  EXPECT_EQ(neu.status, 304);
  // Both ends of a byte range count, so 0-7 means the first 8 bytes.
  Antwort teil = s.rufen("GET", "/api/lokbild?id=17", "", "Range: bytes=0-7\r\n");
  EXPECT_EQ(teil.status, 206);
  EXPECT_EQ(teil.body, fakes::FakePortal::kleinesPng().substr(0, 8));
  // The store answers the project model's presence question.
  EXPECT_TRUE(s.server->lokbilder().vorhanden(17));
  // A folder under a picture's name is no picture.
  std::filesystem::create_directories(ordner(s) + "/18.jpg");
  // An empty path stands for "no such picture". A check for mere existence would return the folder
  // here.
  EXPECT_EQ(lokbildDatei(s.server->konfigOrdner(), 18), "");
}

// The refused pictures come first, while the store holds nothing for id 5, so a file found after
// any of them could come only from that refused fetch. The accepted PNG follows, and last a
// refusal that must not harm it.
TEST(Lokbilder, NurBilderKommenInDieAblage) {
  LokDbServer s(mitBild(5));
  s.anmelden();
  // The size check reads the header: a PNG that claims 20,000 × 20,000 pixels is refused.
  ASSERT_TRUE(bildKopfPruefen(pngMitKopf(1, 1)));
  // One bad picture: the bytes the portal serves, the type it declares for them, and the part of
  // the error message expected. The text also labels a failing check.
  struct Fall {
    std::string bytes, typ, text;
  };
  const std::string png = fakes::FakePortal::kleinesPng();
  const std::string halbesPng = png.substr(0, png.size() / 2);
  // Signature and image header kept, the image data behind them scrambled.
  std::string verrauschtesPng = png;
  // Signature (8 bytes) and header chunk (25) end at 33, and the next chunk's length and type take
  // 8 more, so the damage starts at 41. The last 16 bytes, a chunk checksum and the 12-byte end
  // chunk, stay as they were. The file keeps its outer form and fails on its contents.
  for (size_t i = 41; i + 16 < verrauschtesPng.size(); ++i) verrauschtesPng[i] ^= 0x5A;
  // The header case claims 20000 × 20000 = 400 million pixels against a limit of 16 million,
  // though its data holds a single pixel. It has to be turned away by the numbers in the header.
  const std::vector<Fall> faelle = {
      {"<html><script>alert(1)</script></html>", "image/jpeg",
       "Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF)."},
      {R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)",
       "image/svg+xml", "Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF)."},
      {pngMitKopf(20000, 20000), "image/png",
       "Das Bild ist zu groß (20000 × 20000 Bildpunkte, höchstens 16 Millionen)."},
      {"\xff\xd8kaputt", "image/jpeg",
       "Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF)."},
      // A sound header is not enough: the picture is decoded before it is kept.
      {halbesPng, "image/png", "Das Bild ließ sich nicht lesen"},
      {verrauschtesPng, "image/png", "Das Bild ließ sich nicht lesen"},
  };
  for (const Fall& f : faelle) {
    s.portal.bildSetzen(5, {"Bild", "Anna", f.bytes, f.typ});
    Antwort a = s.rufen("POST", "/api/lokbilder/holen", R"({"id":5})");
    // The request itself was in order and the portal's reply was not, hence a 502 with its own
    // code rather than a 4xx.
    EXPECT_EQ(a.status, 502) << f.text;
    EXPECT_EQ(a.code(), "kein_bild") << f.text;
    EXPECT_THAT(a.body, HasSubstr(f.text));
    EXPECT_FALSE(std::filesystem::exists(ordner(s) + "/5.jpg")) << f.text;
    EXPECT_FALSE(std::filesystem::exists(ordner(s) + "/5.png")) << f.text;
  }
  // The project names picture 5, so this GET may go to the portal for it. Even so, the refused
  // bytes are not delivered.
  EXPECT_EQ(s.rufen("GET", "/api/lokbild?id=5").status, 404);
  // What the portal declares does not count: a PNG declared as JPEG lies as PNG.
  s.portal.bildSetzen(5, {"Bild", "Anna", fakes::FakePortal::kleinesPng(), "image/jpeg"});
  ASSERT_EQ(s.rufen("POST", "/api/lokbilder/holen", R"({"id":5})").status, 200);
  EXPECT_TRUE(std::filesystem::exists(ordner(s) + "/5.png"));
  EXPECT_EQ(s.rufen("GET", "/api/lokbild?id=5").kopf["content-type"], "image/png");
  // A refused picture leaves the stored one alone.
  s.portal.bildSetzen(5, {"Bild", "Anna", "<html></html>", "image/jpeg"});
  EXPECT_EQ(s.rufen("POST", "/api/lokbilder/holen", R"({"id":5})").status, 502);
  EXPECT_TRUE(std::filesystem::exists(ordner(s) + "/5.png"));
}

// Covers both sides of fetching on demand: ids the project does not name end in 404 without a
// portal request, and the named one is fetched once however many ask for it together.
TEST(Lokbilder, NurGenannteBilderWerdenNachgeholt) {
  LokDbServer s(mitBild(17));
  s.anmelden();
  s.portal.bildSetzen(17, {"T", "A", kleinesJpeg(), "image/jpeg"});
  // The portal does have picture 19. The 404 below therefore comes from the project not naming it,
  // not from the portal lacking it.
  s.portal.bildSetzen(19, {"U", "B", kleinesJpeg(), "image/jpeg"});
  for (const char* ziel : {"/api/lokbild?id=0", "/api/lokbild", "/api/lokbild?id=19"}) {
    Antwort a = s.rufen("GET", ziel);
    EXPECT_EQ(a.status, 404) << ziel;
    // A miss may be kept for 60 seconds, against a day for a delivered picture, so one that turns
    // up later is soon seen.
    EXPECT_EQ(a.kopf["cache-control"], "private, max-age=60");
  }
  EXPECT_TRUE(s.portal.anfragen().empty());
  // Two requests at once for the named picture: one fetch, both get the file.
  s.portal.setzen("GET /lokimages/17", {.body = R"({"id":17,"name":"T","owner":"A"})", .verzoegerungMs = 400,
                                        .contentType = "application/json"});
  // Two real threads. The 400 ms delay on the picture's details keeps the first fetch under way
  // while the second request arrives.
  auto eins = std::async(std::launch::async, [&] { return s.rufen("GET", "/api/lokbild?id=17"); });
  auto zwei = std::async(std::launch::async, [&] { return s.rufen("GET", "/api/lokbild?id=17"); });
  EXPECT_EQ(eins.get().body, kleinesJpeg());
  EXPECT_EQ(zwei.get().body, kleinesJpeg());
  EXPECT_EQ(s.portalZahl("/lokimages/17/gfx"), 1u);
}

// Follows one picture through failure, pause, retry, success and a new failure. The pause is seen
// in the number of portal requests, the single message in the log count.
TEST(Lokbilder, FehlschlagPausiertZehnMinutenUndMeldetEinmal) {
  // Declared before the server so that it is destroyed after it, because the server holds a
  // pointer to this clock.
  GesteuerteUhr uhr;
  LokDbServer s(mitBild(17), uhr.uhr());
  s.anmelden();
  const std::string meldung = "Lokbild 17 fehlt auf diesem Rechner";
  EXPECT_EQ(s.rufen("GET", "/api/lokbild?id=17").status, 404);
  EXPECT_EQ(s.portalZahl("/lokimages/17"), 1u);
  EXPECT_EQ(s.rufen("GET", "/api/lokbild?id=17").status, 404);
  EXPECT_EQ(s.portalZahl("/lokimages/17"), 1u) << "paused";
  // Eleven simulated minutes carry the clock past the ten-minute pause, so the next GET asks the
  // portal again. No real time is waited for.
  uhr.weiter(11min);
  EXPECT_EQ(s.rufen("GET", "/api/lokbild?id=17").status, 404);
  EXPECT_EQ(s.portalZahl("/lokimages/17"), 2u);
  // Two failed attempts so far and still one message.
  EXPECT_EQ(s.logZahl(meldung), 1u);
  uhr.weiter(11min);
  s.portal.bildSetzen(17, {"T", "A", kleinesJpeg(), "image/jpeg"});
  EXPECT_EQ(s.rufen("GET", "/api/lokbild?id=17").status, 200);
  // With the file gone the next GET has to fetch again. The clock stands still here, so the second
  // message also shows that the success in between ended the earlier run of failures.
  std::filesystem::remove(ordner(s) + "/17.jpg");
  s.portal.setzen("GET /lokimages/17", fakes::FakePortal::fehler(500, "kaputt"));
  EXPECT_EQ(s.rufen("GET", "/api/lokbild?id=17").status, 404);
  EXPECT_EQ(s.logZahl(meldung), 2u);
}

// Runs without signing in: search, preview and filter lists work for a guest, and the search goes
// out without an Authorization header.
TEST(Lokbilder, SucheVorschauUndFilter) {
  LokDbServer s(project::Default("1.0.2"));
  s.portal.bildSetzen(3, {"Rote Lok", "A", "<html>x</html>", "text/html"});
  s.portal.bildSetzen(4, {"Blaue Lok", "B", "PNG", "image/png"});
  // The name is a single blank and the company has blanks around it. The blank name is left out of
  // the portal query and " 1 " goes out as 1.
  Antwort a = s.rufen("GET", "/api/lokbilder?name=%20&limit=10&company=%201%20");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"bilder":[{"id":3,"name":"Rote Lok"},{"id":4,"name":"Blaue Lok"}],"anzahl":2,"angemeldet":false})"
                    "\n");
  EXPECT_EQ(s.portal.anfragen("/lokimages").at(0).query, "company=1&limit=10");
  // The count is asked for with the same filter but without the limit, since it stands for the
  // whole result and not for one page.
  EXPECT_EQ(s.portal.anfragen("/lokimages/count").at(0).query, "company=1");
  EXPECT_FALSE(s.portal.anfragen("/lokimages").at(0).hat("Authorization"));

  // Neither 5000 nor "x" reaches the portal as a size; it is asked for 320 × 200 instead.
  Antwort v = s.rufen("GET", "/api/lokbilder/vorschau?id=3&w=5000&h=x");
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(s.portal.anfragen("/lokimages/3/gfx").at(0).query, "height=200&width=320");
  // A page declared by the portal is never passed on as a page.
  EXPECT_EQ(v.kopf["content-type"], "image/jpeg");
  EXPECT_EQ(v.kopf["x-content-type-options"], "nosniff");
  EXPECT_EQ(v.kopf["cache-control"], "private, max-age=300");
  EXPECT_EQ(s.rufen("GET", "/api/lokbilder/vorschau?id=4&w=100").kopf["content-type"], "image/png");
  EXPECT_EQ(s.rufen("GET", "/api/lokbilder/vorschau?id=x").code(), "bad_id");

  // One queued failure: the first filter request reports it, the second fetches anew and the third
  // is answered from the cache. Two portal requests in total show that a failure is not cached.
  s.portal.einreihen("GET /companies", fakes::FakePortal::fehler(500, "kaputt"));
  EXPECT_EQ(s.rufen("GET", "/api/lokbilder/filter").code(), "portal_kaputt");
  Antwort f = s.rufen("GET", "/api/lokbilder/filter");
  EXPECT_THAT(f.body, HasSubstr(R"({"companies":[{"id":1,"name":"Werk A"},{"id":2,"name":"Werk B"}],"epoches":)"));
  EXPECT_EQ(s.rufen("GET", "/api/lokbilder/filter").body, f.body);
  EXPECT_EQ(s.portalZahl("/companies"), 2u) << "the second answer came from the cache";
  EXPECT_EQ(s.rufen("POST", "/api/lokbilder/filter").status, 405);
}

// The first request holds the filter cache during a slow fetch and the second arrives with a
// context that ends sooner. The second must give up alone, without disturbing the first or
// starting a fetch of its own.
TEST(Lokbilder, FilterWartenEndetMitDerEigenenAnfrage) {
  LokDbServer s(project::Default("1.0.2"));
  s.portal.setzen("GET /companies", {.body = "[]", .verzoegerungMs = 1500, .contentType = "application/json"});
  auto erste = std::async(std::launch::async, [&] { return s.rufen("GET", "/api/lokbilder/filter"); });
  // Waits up to 100 × 20 ms = 2 s until the portal has seen the first request. Without this the
  // second could get there first and become the one that fetches.
  for (int i = 0; i < 100 && s.portalZahl("/companies") == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(s.portalZahl("/companies"), 1u);
  // A second request whose own context ends while the first holds the cache gives up.
  http::Request r = http::newRequest("GET", "/api/lokbilder/filter");
  // The handler is called directly with a recorder, so the test can give the request its own
  // context. Its 100 ms run on the real clock and end well before the portal's 1500 ms.
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), 100ms, base::realClock());
  r.setContext(ctx);
  http::Recorder rec;
  s.server->lokbilder().handleLokbilderFilter(rec, r);
  cancel();
  EXPECT_EQ(rec.status(), 503);
  EXPECT_THAT(rec.body(), HasSubstr("portal_offline"));
  EXPECT_EQ(erste.get().status, 200);
  // A waiting one shares the fetch's cache.
  EXPECT_EQ(s.rufen("GET", "/api/lokbilder/filter").status, 200);
  EXPECT_EQ(s.portalZahl("/companies"), 1u);
}

}  // namespace
}  // namespace talvor::server
