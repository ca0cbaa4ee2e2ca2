// The multiplexer and middleware, run in memory through the Recorder.
#include <gtest/gtest.h>

#include <string>

#include "base/http/handler.h"
#include "base/http/multipart.h"
#include "base/http/recorder.h"

namespace talvor::http {
namespace {

// The text is captured by value, since the handler runs long after the parameter is gone.
Handler says(std::string text) {
  return [text](ResponseWriter& w, Request&) { (void)w.write(text); };
}

// A pattern ending in a slash covers everything below it; one without matches only itself. So
// /api/state/ misses the exact entry and falls through to the catch-all.
TEST(ServeMux, ExactPathsSubtreesAndTheCatchAll) {
  ServeMux mux;
  mux.handle("/api/state", says("state"));
  mux.handle("/api/debug/pprof/", says("pprof"));
  mux.handle("/", says("web"));
  const std::pair<const char*, const char*> cases[] = {
      {"/api/state", "state"}, {"/api/state/", "web"},         {"/api/unbekannt", "web"},
      {"/index.html", "web"},  {"/api/debug/pprof/", "pprof"}, {"/api/debug/pprof/heap", "pprof"},
  };
  for (auto [path, want] : cases) {
    Request r = newRequest("GET", path);
    Recorder rec;
    rec.serve(mux.handler(), r);
    EXPECT_EQ(rec.status(), 200) << path;
    EXPECT_EQ(rec.body(), want) << path;
  }

  // With no catch-all registered, an unmatched path gets the built-in 404 answer.
  ServeMux none;
  none.handle("/a", says("a"));
  Request r = newRequest("GET", "/b");
  Recorder rec;
  rec.serve(none.handler(), r);
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(rec.body(), "404 page not found\n");
  EXPECT_EQ(rec.resultHeader().get("Content-Type"), "text/plain; charset=utf-8");
}

// Doubled slashes and dot segments are resolved while the query is kept. A final slash survives,
// so /a/b// goes to /a/b/, but /a/b/. ends without one. A subtree path that lacks its slash is
// redirected to the subtree, although the catch-all would match it too.
TEST(ServeMux, RedirectsToTheCanonicalPath) {
  ServeMux mux;
  mux.handle("/api/debug/pprof/", says("pprof"));
  mux.handle("/", says("web"));
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"/a//b?x=1", "/a/b?x=1"},
      {"/a/../api/state", "/api/state"},
      {"/api/debug/pprof", "/api/debug/pprof/"},
      // A decoded line break goes back into the Location escaped, never raw.
      {"/a//%0d%0aSet-Cookie:%20x", "/a/%0D%0ASet-Cookie:%20x"},
      {"/a/./b", "/a/b"},
      {"/a/b/.", "/a/b"},
      {"/a/..", "/"},
      {"//", "/"},
      {"/a/b//", "/a/b/"},
  };
  for (const Case& c : cases) {
    Request r = newRequest("GET", c.target);
    Recorder rec;
    rec.serve(mux.handler(), r);
    EXPECT_EQ(rec.status(), 301) << c.target;
    EXPECT_EQ(rec.resultHeader().get("Location"), c.location) << c.target;
  }
  // Already canonical: served where they are.
  for (const char* target : {"/", "/a/b/", "/.well-known/x", "/a/..b/c.", "/api/debug/pprof/x"}) {
    // Dots that are only part of a name, as in ..b or c., are no path steps and must not cause a
    // redirect.
    Request r = newRequest("GET", target);
    Recorder rec;
    rec.serve(mux.handler(), r);
    EXPECT_EQ(rec.status(), 200) << target;
  }
}

TEST(Middleware, WrapsInOrderAndSeesTheAnswer) {
  std::string trace;
  auto layer = [&](std::string name) -> Middleware {
    // Each nested lambda copies the name, because layer has returned by the time the chain runs.
    // The trace is shared by reference so that all layers write into one string.
    return [&trace, name](Handler next) -> Handler {
      return [&trace, name, next](ResponseWriter& w, Request& r) {
        trace += name + ">";
        next(w, r);
        // This runs after the inner handler has returned, so the layer sees headers that were set
        // further in.
        trace += "<" + name + "(" + w.header().get("Content-Type") + ")";
      };
    };
  };
  Handler inner = [&](ResponseWriter& w, Request& r) {
    trace += "handler";
    w.header().set("Content-Type", "text/event-stream");
    w.writeHeader(200);
    // Flushing before any body byte still counts, hence the two flushes expected below.
    w.flush();
    (void)w.write(": ping\n\n");
    w.flush();
    // Set in mixed case and read in lower case: header names are compared without regard to case.
    EXPECT_EQ(r.header.get("x-dravo-sirdal-admin"), "tok");
  };
  Handler chain = layer("log")(layer("guard")(inner));
  Request r = newRequest("GET", "/api/stream");
  r.header.set("X-Dravo-Sirdal-Admin", "tok");
  Recorder rec;
  rec.serve(chain, r);
  EXPECT_EQ(trace, "log>guard>handler<guard(text/event-stream)<log(text/event-stream)");
  EXPECT_EQ(rec.flushCount(), 2);
  EXPECT_EQ(rec.body(), ": ping\n\n");
}

TEST(Request, ABodyIsHeldOnceInOneAllocationOfItsLength) {
  std::string gross(3 * 1024 * 1024 + 7, 'q');
  // One odd byte in the uniform text makes a shifted or repeated block show up in the comparison.
  gross[12345] = 'x';
  Request r = newRequest("POST", "/api/x", gross);
  auto b = r.body(8 * 1024 * 1024);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, gross);
  // Growing step by step would normally leave more spare room than this, so the bound shows that
  // the length was reserved up front.
  EXPECT_LE(b->capacity(), gross.size() + 1);
  // Without a length it grows, and still ends with the same bytes.
  Request ohne = newRequest("POST", "/api/x", gross);
  // A length of -1 means the size is not known beforehand, so the limit can only be checked while
  // reading.
  ohne.contentLength = -1;
  auto c = ohne.body(8 * 1024 * 1024);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, gross);
  EXPECT_LE(c->capacity(), 2 * gross.size());
  Request knapp = newRequest("POST", "/api/x", gross);
  knapp.contentLength = -1;
  EXPECT_TRUE(knapp.body(gross.size() - 1).error().is(kBodyTooLarge));
}

TEST(Multipart, TheFileKeepsTheBodysBufferTheOthersAreCopied) {
  const std::string datei(100000, 'd');
  std::string body =
      "--g\r\nContent-Disposition: form-data; name=\"auswahl\"\r\n\r\n[1]\r\n"
      "--g\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.tcd\"\r\n\r\n" +
      datei + "\r\n--g\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nzweite\r\n--g--\r\n";
  // This reads the body and leaves it intact. It has to come before the other call, which takes
  // the buffer away.
  auto kopie = MultipartLesen("multipart/form-data; boundary=g", body);
  ASSERT_TRUE(kopie);
  // A string this long lives on the heap, and moving it hands that buffer over. Finding the same
  // address in the result shows that the file's bytes were shifted in place and not copied.
  const char* puffer = body.data();
  auto form = MultipartUebernehmen("multipart/form-data; boundary=\"g\"", std::move(body), "file");
  ASSERT_TRUE(form);
  // Three parts give two entries, because the second part named file does not replace the first.
  EXPECT_EQ(form->size(), 2u);
  EXPECT_EQ(form->at("file").daten, datei);
  EXPECT_EQ(form->at("file").dateiname, "a.tcd");
  EXPECT_EQ(form->at("file").daten.data(), puffer);
  EXPECT_EQ(form->at("auswahl").daten, "[1]");
  EXPECT_EQ(kopie->at("file").daten, datei);
  EXPECT_EQ(kopie->at("auswahl").daten, "[1]");
  EXPECT_FALSE(MultipartUebernehmen("multipart/form-data; boundary=g", "--g\r\nkaputt", "file"));
  // A body with nothing but the closing boundary is a valid, empty form, unlike the unfinished one
  // before it.
  auto ohne = MultipartUebernehmen("multipart/form-data; boundary=g", "--g--\r\n", "file");
  ASSERT_TRUE(ohne);
  EXPECT_TRUE(ohne->empty());
}

TEST(Request, ABodyOverTheLimitIsRefusedNotCut) {
  // Told by its length, before anything is read.
  Request r = newRequest("POST", "/api/x", "0123456789");
  auto zuLang = r.body(4);
  ASSERT_FALSE(zuLang.has_value());
  EXPECT_TRUE(zuLang.error().is(kBodyTooLarge));
  EXPECT_EQ(zuLang.error().message(), "Anfrage zu groß: höchstens 4 Bytes");
  // The refusal above consumed nothing, so the same request can still be read with a larger limit.
  // After that the body is used up and the next read gives an empty text, not an error.
  EXPECT_EQ(*r.body(10), "0123456789");
  EXPECT_EQ(*r.body(100), "");
  // Without a length: one byte past the limit tells.
  Request ohne = newRequest("POST", "/api/x", "0123456789");
  ohne.contentLength = -1;
  EXPECT_TRUE(ohne.body(9).error().is(kBodyTooLarge));
  Request genau = newRequest("POST", "/api/x", "0123456789");
  // A body of exactly the limit passes; reading one byte further finds the end and no excess.
  genau.contentLength = -1;
  EXPECT_EQ(*genau.body(10), "0123456789");
  Request r2 = newRequest("POST", "/api/x", "0123456789");
  // The copy keeps path, host and remote address; the last two are defaults filled in by
  // newRequest.
  Request copy = r2.withContext(base::Context::background());
  EXPECT_EQ(copy.url.path, "/api/x");
  EXPECT_EQ(copy.host, "example.com");
  EXPECT_EQ(copy.remoteAddr, "192.0.2.1:1234");
}

TEST(Recorder, BodylessStatusTakesNoBytes) {
  Recorder rec;
  // The helper ends the text with a line break and forbids content sniffing.
  error(rec, "Methode nicht erlaubt", 405);
  EXPECT_EQ(rec.status(), 405);
  EXPECT_EQ(rec.body(), "Methode nicht erlaubt\n");
  EXPECT_EQ(rec.resultHeader().get("X-Content-Type-Options"), "nosniff");

  Recorder none;
  none.writeHeader(304);
  // A 304 answer carries no body, so the write reports failure and nothing is recorded.
  EXPECT_FALSE(none.write("x").has_value());
  EXPECT_EQ(none.body(), "");
}

}  // namespace
}  // namespace talvor::http
