// The answer's bytes on the wire, from what a handler does with its ResponseWriter.
#include "base/http/response.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvor::http {
namespace {

// One row of the table: handler runs on a fresh WireResponse built from opts, then the bytes the
// sink collected must equal wire exactly and finish() must return keep.
struct WireCase {
  const char* name;
  WireResponse::Options opts;
  std::function<void(WireResponse&)> handler;
  std::string wire;
  bool keep;
};

TEST(WireResponse, FramingFromWhatTheHandlerDid) {
  // 3000 is bb8 in hex, the chunk size its row expects. That row's handler captures the string by
  // reference, so it has to outlive the loop below.
  const std::string big(3000, 'x');
  const WireCase cases[] = {
      {"small complete answer gets a length",
       {},
       [](WireResponse& w) {
         // Set in lower case but expected as Content-Type, and after a Content-Length that is
         // added later: names are put in canonical form and the heads here list their fields
         // alphabetically.
         w.header().set("content-type", "text/plain");
         (void)w.write("hal");
         (void)w.write("lo");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhallo",
       true},
      {"empty answer",
       {},
       [](WireResponse& w) { w.writeHeader(404); },
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       true},
      {"flushed answer goes out in chunks",
       {},
       [](WireResponse& w) {
         w.header().set("Content-Type", "text/event-stream");
         w.writeHeader(200);
         // Sends the head before any body exists, so no length can be given and the answer has to
         // be chunked.
         w.flush();
         (void)w.write(": ping\n\n");
         // Ends the first chunk, so the events arrive as chunks of 8 and 9 bytes instead of
         // sharing one.
         w.flush();
         (void)w.write("data: 1\n\n");
       },
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
       "8\r\n: ping\n\n\r\n9\r\ndata: 1\n\n\r\n0\r\n\r\n",
       true},
      {"answer beyond the buffer is chunked",
       {},
       [&](WireResponse& w) { (void)w.write(big); },
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nbb8\r\n" + big + "\r\n0\r\n\r\n",
       true},
      {"declared length is kept and not chunked",
       {},
       [](WireResponse& w) {
         w.header().set("Content-Length", "4");
         // The length is already declared when the head goes out, so this flush does not switch
         // the answer to chunks as it does in the rows without one.
         w.flush();
         (void)w.write("abcd");
         // The fifth byte exceeds the declared four: the write fails and nothing of it reaches the
         // wire, so the framing stays intact and the connection can be kept.
         EXPECT_EQ(w.write("e").error().message(),
                   "http: wrote more than the declared Content-Length");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd",
       true},
      {"fewer bytes than declared close the connection",
       {},
       [](WireResponse& w) {
         // Two bytes stay owed. On a kept connection the client would take the start of the next
         // answer for them, so finish() has to return false.
         w.header().set("Content-Length", "4");
         (void)w.write("ab");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab",
       false},
      {"304 carries no body, length or type",
       {},
       [](WireResponse& w) {
         w.header().set("ETag", "\"abc\"");
         w.header().set("Content-Type", "application/json");
         w.writeHeader(304);
         // A write after 304 reports an error but does no harm to the connection: keep is still
         // true.
         EXPECT_FALSE(w.write("x").has_value());
       },
       "HTTP/1.1 304 Not Modified\r\nEtag: \"abc\"\r\n\r\n",
       true},
      {"HEAD counts the body and sends none",
       {.head = true},
       [](WireResponse& w) { (void)w.write("hallo"); },
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
       true},
      {"HTTP/1.0 keep-alive with a length",
       {.http11 = false},
       [](WireResponse& w) { (void)w.write("ok"); },
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
       true},
      {"HTTP/1.0 stream ends with the connection",
       {.http11 = false},
       [](WireResponse& w) {
         // Fixes the head before a length is known. HTTP/1.0 has no chunked coding, so only
         // closing the connection can mark the end of the body.
         w.flush();
         (void)w.write("ab");
       },
       "HTTP/1.0 200 OK\r\n\r\nab",
       false},
      {"client asked to close",
       {.keepAlive = false},
       [](WireResponse& w) { (void)w.write("ok"); },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
       false},
      {"handler says close",
       {},
       [](WireResponse& w) { w.header().set("Connection", "close"); },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       false},
      {"no header splitting through values or names",
       {},
       [](WireResponse& w) {
         // CR and LF each become a space, hence the two spaces in the expected line: the text
         // stays inside one value and starts no header of its own.
         w.header().set("X-Dravo-Sirdal-Admin", "a\r\nSet-Cookie: x=1");
         // A name with a space in it is dropped together with its value.
         w.header().set("Bad Name", "v");
         // Framing is the response's own decision: the handler's value is left out and
         // Content-Length: 0 is sent.
         w.header().set("Transfer-Encoding", "gzip");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Dravo-Sirdal-Admin: a  Set-Cookie: x=1\r\n\r\n",
       true},
      {"unknown status code",
       {},
       [](WireResponse& w) { w.writeHeader(599); },
       "HTTP/1.1 599 status code 599\r\nContent-Length: 0\r\n\r\n",
       true},
  };
  for (const WireCase& c : cases) {
    std::string out;
    WireResponse w(
        [&](std::string_view d) -> base::Result<void> {
          out.append(d);
          return {};
        },
        c.opts);
    c.handler(w);
    // Has to come before the comparisons: an answer that was neither flushed nor outgrew the
    // buffer is sent only here, with its length worked out.
    bool keep = w.finish();
    EXPECT_EQ(out, c.wire) << c.name;
    EXPECT_EQ(keep, c.keep) << c.name;
  }
}

TEST(WireResponse, HeaderChangesAfterTheHeadIsFixedDoNotReachTheClient) {
  std::string out;
  WireResponse w(
      [&](std::string_view d) -> base::Result<void> {
        out.append(d);
        return {};
      },
      {});
  w.header().set("A", "1");
  // Fixes the status and the handler's headers as they are now, so B below comes too late.
  // Content-Length can still be added when the answer ends.
  w.writeHeader(201);
  w.writeHeader(500);  // ignored
  w.header().set("B", "2");
  (void)w.write("x");
  w.finish();
  EXPECT_EQ(out, "HTTP/1.1 201 Created\r\nA: 1\r\nContent-Length: 1\r\n\r\nx");
}

// The buffers a connection keeps, its header among them, carry nothing from one answer into
// the next.
TEST(WireResponse, KeptBuffersCarryNothingIntoTheNextAnswer) {
  WireResponse::Buffers kept;
  std::string out;
  // Both answers append to the same string, and each sets a different header name, so a field left
  // over from the first would show up in the second head.
  auto answer = [&](const char* name) {
    WireResponse w(
        [&](std::string_view d) -> base::Result<void> {
          out.append(d);
          return {};
        },
        {}, &kept);
    w.header().set(name, "1");
    (void)w.write("x");
    w.finish();
  };
  answer("X-Erste");
  answer("X-Zweite");
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX-Erste: 1\r\n\r\nx"
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX-Zweite: 1\r\n\r\nx");
}

TEST(WireResponse, AFailedSinkFailsLaterWritesAndTheConnection) {
  int calls = 0;
  WireResponse w(
      [&](std::string_view) -> base::Result<void> {
        ++calls;
        return base::fail("write tcp 1->2: write: broken pipe");
      },
      {});
  // Forces the head out, so the sink fails here; the write below gets that stored error back.
  w.flush();
  auto r = w.write("x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "write tcp 1->2: write: broken pipe");
  EXPECT_FALSE(w.finish());
  // After the first failure neither write() nor finish() calls the sink again.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace talvor::http

namespace talvor::http {
namespace {

// Two answers of one encoded body: each hands the connection views into that one buffer, the
// head apart (told that the body follows at once, so a socket sends them together); a large
// body of the handler's own goes out from its bytes as well; the framing stays as it was,
// chunked too. What ends an answer is never held back for more.
TEST(WireResponse, LargeAndSharedBodiesReachTheSinkWithoutACopy) {
  // 300 * 1024 is 307200 bytes, or 4b000 in hex: the declared length and the chunk size expected
  // below.
  auto body = std::make_shared<const std::string>(300 * 1024, 'z');
  struct Seen {
    std::string wire;
    std::vector<const char*> from;  // where each body piece the sink got lies
    std::vector<bool> follows;      // directFollows() at each plain sink call
    // Set only by the sink for shared bytes, and compared by address to show that the caller's
    // owner was passed along.
    const void* owner = nullptr;
  };
  auto answer = [&](Seen& seen, bool shared, bool declared) {
    // The sink has to ask the response it belongs to, which does not exist yet when the lambda is
    // written; the pointer is set before the first write.
    WireResponse* self = nullptr;
    WireResponse w(
        [&](std::string_view d) -> base::Result<void> {
          seen.wire.append(d);
          seen.from.push_back(d.data());
          seen.follows.push_back(self->directFollows());
          return {};
        },
        {}, nullptr,
        [&](std::string_view d, const SharedBytes& b) -> base::Result<void> {
          seen.wire.append(d);
          seen.from.push_back(d.data());
          seen.owner = b.owner.get();
          return {};
        });
    self = &w;
    if (declared) w.header().set("Content-Length", std::to_string(body->size()));
    if (shared)
      (void)w.writeShared(SharedBytes{body, *body});
    else
      (void)w.write(*body);
    w.finish();
  };
  Seen a, b, own, chunked;
  answer(a, true, true);
  answer(b, true, true);
  answer(own, false, true);
  answer(chunked, true, false);
  for (Seen* s : {&a, &b}) EXPECT_EQ(s->follows, std::vector<bool>{true});
  // Without writeShared the body takes the plain sink too: true for the head, then false for the
  // body, as nothing comes after it.
  EXPECT_EQ(own.follows, (std::vector<bool>{true, false}));
  for (Seen* s : {&a, &b, &own}) {
    EXPECT_EQ(s->wire, "HTTP/1.1 200 OK\r\nContent-Length: 307200\r\n\r\n" + *body);
    ASSERT_EQ(s->from.size(), 2u);
    // The same address, not just equal bytes, proves that the body was not copied.
    EXPECT_EQ(s->from[1], body->data());
  }
  EXPECT_EQ(a.owner, body.get());
  EXPECT_EQ(b.owner, body.get());
  EXPECT_EQ(chunked.wire, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4b000\r\n" + *body +
                              "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.from[1], body->data());
  // Two plain calls surround the body: the head with the chunk size line, which the body follows,
  // and the closing bytes, which nothing follows.
  EXPECT_EQ(chunked.follows, (std::vector<bool>{true, false}));

  // A small answer and a flushed head wait for nothing that follows.
  std::vector<bool> follows;
  for (bool flushed : {false, true}) {
    WireResponse* self = nullptr;
    WireResponse w(
        [&](std::string_view) -> base::Result<void> {
          follows.push_back(self->directFollows());
          return {};
        },
        {});
    self = &w;
    if (flushed) w.flush();
    (void)w.write("klein");
    w.finish();
  }
  // One call for the unflushed answer, head and body together, and two for the flushed one.
  EXPECT_EQ(follows, (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace talvor::http
