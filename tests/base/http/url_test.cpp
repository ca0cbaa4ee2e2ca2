/*
 * Pins down exact results of request-target parsing, query lookup, path cleaning, header storage
 * and status texts. A target is read in two steps: parseRequestTarget decodes the path but hands
 * the query on undecoded, and parseQuery takes that rawQuery apart. The header tests change one
 * object step by step, so an expectation rests on the calls before it.
 */
#include "base/http/url.h"

#include <gtest/gtest.h>

#include "base/http/header.h"
#include "base/http/status.h"

namespace talvor::http {
namespace {

TEST(Url, RequestTargetsAndQueries) {
  // The query is split at & before its escapes are decoded, so %26 yields the value "&" instead of
  // ending one.
  auto u = parseRequestTarget("/api/lok%20bild?id=7&x=a+b&x=%26&;bad&=&flag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->path, "/api/lok bild");
  Values q = parseQuery(u->rawQuery);
  EXPECT_EQ(q.get("id"), "7");
  EXPECT_EQ(q.values("x"), (std::vector<std::string>{"a b", "&"}));
  // get gives an empty text both for flag and for a missing name; has tells them apart.
  EXPECT_TRUE(q.has("flag"));
  EXPECT_EQ(q.get("flag"), "");
  EXPECT_FALSE(q.has(";bad"));
  EXPECT_EQ(q.get("missing"), "");

  auto abs = parseRequestTarget("http://127.0.0.1:7061/a+b?q");
  ASSERT_TRUE(abs.has_value());
  EXPECT_EQ(abs->host, "127.0.0.1:7061");
  // A plus stays a plus in the path, while in a query it turns into a space.
  EXPECT_EQ(abs->path, "/a+b");
  EXPECT_EQ(abs->rawQuery, "q");

  auto bad = parseRequestTarget("/a%zz");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid URL escape \"%zz\"");
  EXPECT_FALSE(parseRequestTarget("nopath").has_value());
}

TEST(Url, CleanPath) {
  // At the root a .. has nothing left to remove: /a/../../b drops a, stays at / and ends as /b. A
  // final slash is kept, but a closing .. adds none, so /a/b/.. gives /a.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//a//b", "/a/b"},
      {"/a/./b/", "/a/b/"},
      {"/a/../../b", "/b"},
      {"/a/..", "/"},
      {"/a/b/..", "/a"},
      {"/..", "/"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(Header, NamesAreCaseInsensitiveAndCanonical) {
  Header h;
  h.add("x-dravo-sirdal-admin", "t1");
  h.add("X-DRAVO-SIRDAL-ADMIN", "t2");
  h.set("content-TYPE", "text/plain");
  EXPECT_EQ(h.get("X-Dravo-Sirdal-Admin"), "t1");
  EXPECT_EQ(h.values("x-dravo-sirdal-admin"), (std::vector<std::string>{"t1", "t2"}));
  std::vector<std::string> names;
  // Content-Type was set last and still comes first, so iteration does not follow the order of
  // insertion; a name added twice appears once.
  for (const auto& [k, v] : h) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-Dravo-Sirdal-Admin"}));
  h.del("CONTENT-type");
  EXPECT_FALSE(h.has("Content-Type"));
  EXPECT_EQ(canonicalKey("etag"), "Etag");
  EXPECT_EQ(canonicalKey("bad name"), "bad name");
  // A name far longer than any in use is found the same way.
  const std::string lang = "x-" + std::string(80, 'a') + "-ende";
  h.set(lang, "lang");
  EXPECT_EQ(h.get("X-" + std::string(80, 'A') + "-ENDE"), "lang");
  EXPECT_EQ(h.begin()->first, "X-" + std::string(1, 'A') + std::string(79, 'a') + "-Ende");
  h.del(lang);
  EXPECT_FALSE(h.has(lang));
  // A name with a byte no field name may hold is kept and found only as given.
  h.set("bad name", "b");
  EXPECT_EQ(h.get("bad name"), "b");
  EXPECT_EQ(h.get("Bad Name"), "");
}

// A recycled header is empty, and the names set on it after are all it holds; a copy and
// equality see the fields only.
TEST(Header, ARecycledHeaderHoldsOnlyWhatIsSetAfter) {
  Header h;
  h.set("ETag", "\"alt\"");
  h.add("Set-Cookie", "a=1");
  h.add("Set-Cookie", "b=2");
  h.recycle();
  EXPECT_TRUE(h.empty());
  // The new value must not join the two cookies stored under this name before recycling.
  h.add("set-cookie", "c=3");
  h.set("Content-Type", "text/plain");
  EXPECT_EQ(h.values("Set-Cookie"), (std::vector<std::string>{"c=3"}));
  EXPECT_FALSE(h.has("ETag"));
  std::vector<std::string> names;
  for (const auto& [k, v] : h) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Set-Cookie"}));
  Header fresh;
  fresh.set("Content-Type", "text/plain");
  fresh.add("Set-Cookie", "c=3");
  // The two headers got their fields in opposite order, which equality must not notice.
  EXPECT_EQ(h, fresh);
  Header copy = h;
  EXPECT_EQ(copy, fresh);
}

TEST(Status, TextsAsGoGivesThem) {
  EXPECT_EQ(statusText(200), "OK");
  EXPECT_EQ(statusText(413), "Request Entity Too Large");
  EXPECT_EQ(statusText(428), "Precondition Required");
  EXPECT_EQ(statusText(599), "");
  // Where statusText has nothing to give, the status line falls back on the number.
  EXPECT_EQ(statusLineText(599), "status code 599");
}

}  // namespace
}  // namespace talvor::http
