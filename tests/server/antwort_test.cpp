// The answer helpers, run through the Recorder.
#include "server/antwort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/http/recorder.h"
#include "server/etag.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sample shared by the encoding and ETag tests. The angle brackets make escaping visible and the
// fraction shows how a number is printed. Both tests spell out the encoded form by hand, so a
// change here has to be carried into both.
json::Value beispiel() {
  return json::Value(json::Value::Object{{"name", "Gleis <1>"}, {"zahl", 1.5}});
}

TEST(Antwort, WriteJSONEndsWithALineFeedAndEscapes) {
  http::Recorder rec;
  writeJSON(rec, beispiel());
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.resultHeader().get("Content-Type"), "application/json; charset=utf-8");
  // The line feed belongs to writeJSON alone: writeJSONMitETag sends the same encoding without it,
  // and the tag is computed over exactly those bytes.
  EXPECT_EQ(rec.body(), "{\"name\":\"Gleis \\u003c1\\u003e\",\"zahl\":1.5}\n");

  http::Recorder angelegt;
  writeJSON(angelegt, beispiel(), 201);
  EXPECT_EQ(angelegt.status(), 201);
}

TEST(Antwort, ValueThatCannotBeEncodedGives500InsteadOfAHalfAnswer) {
  http::Recorder rec;
  // NaN has no JSON form, so the encoding fails. The 201 asked for must not go out then, which is
  // why a status other than 200 is passed.
  writeJSON(rec, json::Value(json::Value::Object{{"wert", std::nan("")}}), 201);
  EXPECT_EQ(rec.status(), 500);
  EXPECT_THAT(rec.resultHeader().get("Content-Type"), StartsWith("text/plain"));
  EXPECT_THAT(rec.body(), StartsWith("Die Antwort konnte nicht als JSON geschrieben werden: "));

  http::Request r = http::newRequest("GET", "/x");
  http::Recorder mitTag;
  writeJSONMitETag(mitTag, r, json::Value(std::nan("")));
  EXPECT_EQ(mitTag.status(), 500);
  // An error text must carry no tag, or a later conditional request could be answered with 304 for
  // it.
  EXPECT_FALSE(mitTag.resultHeader().has("ETag"));
}

TEST(Antwort, ErrorEnvelopeHasExactlyCodeMessageOk) {
  http::Recorder rec;
  writeJSONError(rec, 409, "sim_aktiv", "Die Simulation läuft.");
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(rec.resultHeader().get("Content-Type"), "application/json; charset=utf-8");
  // Compared as a whole, so an additional field or another key order fails too.
  EXPECT_EQ(rec.body(),
            "{\"code\":\"sim_aktiv\",\"message\":\"Die Simulation läuft.\",\"ok\":false}\n");
}

TEST(Antwort, ContentETagAndNotModified) {
  const std::string body = "{\"name\":\"Gleis \\u003c1\\u003e\",\"zahl\":1.5}";
  const std::string tag = inhaltsETag(body);
  // 16 characters plus the two quotation marks, the same shape as the foreign tag used below.
  ASSERT_EQ(tag.size(), 18u);
  {
    http::Request r = http::newRequest("GET", "/x");
    http::Recorder rec;
    writeJSONMitETag(rec, r, beispiel());
    EXPECT_EQ(rec.status(), 200);
    EXPECT_EQ(rec.body(), body);
    EXPECT_EQ(rec.resultHeader().get("ETag"), tag);
    EXPECT_EQ(rec.resultHeader().get("Cache-Control"), "no-store");
    EXPECT_EQ(rec.resultHeader().get("Content-Type"), "application/json; charset=utf-8");
  }
  // Three headers that must match: the tag itself, the wildcard, and a list whose first entry is
  // foreign and whose second is the weak form of the tag.
  for (const std::string& inm : {tag, std::string("*"), "\"0011223344556677\", W/" + tag}) {
    http::Request r = http::newRequest("GET", "/x");
    r.header.set("If-None-Match", inm);
    http::Recorder rec;
    writeJSONMitETag(rec, r, beispiel());
    EXPECT_EQ(rec.status(), 304) << inm;
    EXPECT_EQ(rec.body(), "");
    EXPECT_EQ(rec.resultHeader().get("ETag"), tag);
    EXPECT_EQ(rec.resultHeader().get("Cache-Control"), "no-store");
    // A 304 has no body and so no content type, but it repeats the tag and the cache rule.
    EXPECT_FALSE(rec.resultHeader().has("Content-Type"));
  }
  // Counter-check: a header that names only a foreign tag gets the full answer.
  http::Request r = http::newRequest("GET", "/x");
  r.header.set("If-None-Match", "\"0011223344556677\"");
  http::Recorder rec;
  writeJSONMitETag(rec, r, beispiel());
  EXPECT_EQ(rec.status(), 200);
}

TEST(Antwort, PlainTextRefusals) {
  http::Recorder rec;
  methodeNichtErlaubt(rec);
  EXPECT_EQ(rec.status(), 405);
  EXPECT_EQ(rec.body(), "Methode nicht erlaubt\n");
  EXPECT_THAT(rec.resultHeader().get("Content-Type"), StartsWith("text/plain"));
}

TEST(Antwort, EventStreamHead) {
  http::Recorder rec;
  sseKopf(rec);
  EXPECT_EQ(rec.status(), 200);
  // The head is flushed at once, so a client sees the open stream before the first event.
  EXPECT_EQ(rec.flushCount(), 1);
  EXPECT_EQ(rec.resultHeader().get("Content-Type"), "text/event-stream");
  EXPECT_EQ(rec.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_EQ(rec.resultHeader().get("Connection"), "keep-alive");
}

}  // namespace
}  // namespace talvor::server
