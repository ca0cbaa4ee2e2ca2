/*
 * Checks the handler over the web files built into the program, where the tree tests use one made
 * up in memory. Requests go through a recorder, so status, headers and body are seen as the
 * transport would send them. The index page is the reference: the plain body must equal it, and
 * the gzip body must equal it once unpacked.
 */
#include "webui/web_handler.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/http/recorder.h"
#include "base/http/request.h"

namespace talvor::webui {
namespace {

// The buffer holds 1 MiB. Z_FINISH has to unpack everything in one call, so a larger page would
// not reach Z_STREAM_END and the expectation would fail.
std::string entpacken(std::string_view gz) {
  std::string aus(1 << 20, '\0');
  uLongf n = aus.size();
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib expect a gzip header and trailer instead of its
  // own format.
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(aus.data());
  z.avail_out = static_cast<uInt>(n);
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused zero bytes, without which the comparison with the page would fail.
  aus.resize(z.total_out);
  inflateEnd(&z);
  return aus;
}

http::Recorder hole(std::string_view methode, std::string_view ziel,
                    std::vector<std::pair<std::string, std::string>> kopf = {}) {
  // Built on the first call and shared by the later ones.
  static const http::Handler handler = webHandler();
  http::Request r = http::newRequest(methode, ziel);
  for (auto& [n, w] : kopf) r.header.set(n, w);
  http::Recorder rec;
  rec.serve(handler, r);
  return rec;
}

// The program's own embedded tree, through the transport's view of an answer.
TEST(WebHandler, EingebetteteAnwendung) {
  std::string_view index = *eingebetteteWebdateien().baum().lesen("index.html");

  http::Recorder gz = hole("GET", "/", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(gz.status(), 200);
  EXPECT_EQ(gz.resultHeader().get("Content-Encoding"), "gzip");
  EXPECT_EQ(gz.resultHeader().get("Vary"), "Accept-Encoding");
  EXPECT_EQ(gz.resultHeader().get("Cache-Control"), "no-cache");
  EXPECT_EQ(gz.resultHeader().get("ETag"), gzipETag("index.html"));
  EXPECT_EQ(gz.resultHeader().get("Content-Length"), std::to_string(gz.body().size()));
  EXPECT_EQ(entpacken(gz.body()), index);

  http::Recorder plain = hole("GET", "/");
  EXPECT_EQ(plain.status(), 200);
  EXPECT_EQ(plain.body(), index);
  EXPECT_EQ(plain.resultHeader().get("ETag"), ETag("index.html"));
  EXPECT_EQ(plain.resultHeader().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(plain.resultHeader().has("Content-Encoding"));

  http::Recorder nochGut = hole("GET", "/", {{"If-None-Match", ETag("index.html")}});
  EXPECT_EQ(nochGut.status(), 304);
  EXPECT_EQ(nochGut.body(), "");
  EXPECT_FALSE(nochGut.resultHeader().has("Content-Type"));

  http::Recorder head = hole("HEAD", "/", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.body(), "");
  // HEAD must announce the length of the gzip copy, as GET does with the same Accept-Encoding.
  EXPECT_EQ(head.resultHeader().get("Content-Length"), gz.resultHeader().get("Content-Length"));

  http::Recorder weiter = hole("GET", "/index.html?x=1");
  EXPECT_EQ(weiter.status(), 301);
  EXPECT_EQ(weiter.resultHeader().get("Location"), "./?x=1");

  http::Recorder fehlt = hole("GET", "/gibt-es-nicht.js");
  EXPECT_EQ(fehlt.status(), 404);
  EXPECT_EQ(fehlt.body(), "404 page not found\n");
}

}  // namespace
}  // namespace talvor::webui
