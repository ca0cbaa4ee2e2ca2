/*
 * Feeds raw request text to RequestParser and checks state, head, body and the number of bytes
 * taken. The parser stops once after the head, so that the caller can pass a target for the body,
 * and again at the end of the request. Bytes it did not take belong to the caller, who feeds them
 * again, after a reset if a new request begins. Errors are a final state with an HTTP status.
 */
#include "base/http/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace talvor::http {
namespace {

using namespace std::string_literals;

TEST(RequestParser, HeadFieldsAndFramingFedOneByteAtATime) {
  // The s suffix on the last piece applies to the whole joined literal and keeps the NUL bytes; a
  // conversion from a plain literal would end at the first one.
  const std::string req =
      "POST /api/x?a=1 HTTP/1.1\r\nHost: h\r\ncontent-type: text/plain  \r\n"
      "Transfer-Encoding: chunked\r\nX-A: 1\r\nx-a: 2\r\n\r\n"
      "3\r\nabc\r\n2 ;x=\"y z\"\r\nde\r\n"
      // Data that begins with the LF a size line ends in, and holds NUL bytes.
      "03;x=y\r\n\n\0\0\r\n0\r\n\r\n"
      "GET /next HTTP/1.1\r\n\r\n"s;
  RequestParser p;
  std::string body;
  size_t used = 0;
  // The failed state must end the loop as well, since a parser that takes no more bytes would
  // never advance the count. One byte per call puts a break at every position of the input.
  while (used < req.size() && p.state() != RequestParser::State::done &&
         p.state() != RequestParser::State::failed)
    used += p.feed(std::string_view(req).substr(used, 1), p.headComplete() ? &body : nullptr);
  ASSERT_EQ(p.state(), RequestParser::State::done) << p.errorText();
  const RequestHead& h = p.head();
  EXPECT_EQ(h.method, "POST");
  EXPECT_EQ(h.target, "/api/x?a=1");
  EXPECT_TRUE(h.chunked);
  EXPECT_TRUE(h.keepAlive);
  // Repeated names stay separate entries, in the order and spelling received; only the space
  // around a value is trimmed.
  ASSERT_EQ(h.fields.size(), 5u);
  EXPECT_EQ(h.fields[1], (std::pair<std::string, std::string>{"content-type", "text/plain"}));
  // The chunks hold 3, 2 and 3 bytes. In the last one the line feed is data, because the size line
  // had already ended with its own.
  EXPECT_EQ(body, "abcde\n\0\0"s);
  // The pipelined request after it is left alone.
  EXPECT_EQ(req.substr(used), "GET /next HTTP/1.1\r\n\r\n");

  p.reset();
  used += p.feed(std::string_view(req).substr(used));
  EXPECT_TRUE(p.headComplete());
  EXPECT_EQ(p.head().target, "/next");
}

TEST(RequestParser, StopsAfterTheHeadAndAgainAfterALengthBody) {
  const std::string req = "PUT / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabcGET";
  RequestParser p;
  // The whole text is offered at once, yet only the head is taken, although the body is already
  // there.
  size_t used = p.feed(req);
  ASSERT_EQ(p.state(), RequestParser::State::body);
  // HTTP/1.0 closes after the answer unless the client asks otherwise.
  EXPECT_FALSE(p.head().keepAlive);
  EXPECT_EQ(p.head().contentLength, 3u);
  std::string body;
  used += p.feed(std::string_view(req).substr(used), &body);
  EXPECT_EQ(p.state(), RequestParser::State::done);
  EXPECT_EQ(body, "abc");
  EXPECT_EQ(req.substr(used), "GET");
}

// Framing a strict reader could see differently is refused; status 0 marks a request that is
// read but ends its connection.
TEST(RequestParser, RefusesWhatCouldSmuggleOrFlood) {
  struct Case {
    std::string req;
    int status;
  };
  // Contradictory or malformed framing gives 400, an oversized head 431, and any transfer coding
  // other than a single chunked 501, even if chunked comes last. The final case is read in full,
  // but chunked in HTTP/1.0 ends the connection although keep-alive was requested.
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: " + std::string(100 * 1024, 'a') + "\r\n\r\n", 431},
      {"G@T / HTTP/1.1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent Length: 5\r\n\r\nhello", 400},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length : 5\r\n\r\nhello", 400},
      {"POST / HTTP/1.1\r\n Content-Length: 5\r\nHost: a\r\n\r\nhello", 400},
      {"GET / HTTP/1.1\r\n\tHost: a\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: identity, chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      // Chunk framing whose lines do not end in CRLF exactly.
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXX0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\rX0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\rXabc\r\n0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\rX", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\x80\r\nabc\r\n0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3 1\r\nabc\r\n0\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1\r\na\r\n0\r\n\r\n",
       0},
  };
  for (const Case& c : cases) {
    RequestParser p;
    std::string body;
    size_t used = p.feed(c.req);
    // Faults in the head show in the first call. Faults in the chunks only show here, so both
    // kinds of case run through the same two steps.
    if (p.state() == RequestParser::State::body)
      p.feed(std::string_view(c.req).substr(used), &body);
    if (c.status == 0) {
      EXPECT_EQ(p.state(), RequestParser::State::done) << c.req << p.errorText();
      EXPECT_FALSE(p.head().keepAlive) << c.req;
      EXPECT_EQ(body, "a");
      continue;
    }
    // The excerpt keeps the case with a 100 KiB header from filling the output.
    EXPECT_EQ(p.state(), RequestParser::State::failed) << c.req.substr(0, 60);
    EXPECT_EQ(p.errorStatus(), c.status) << c.req.substr(0, 60) << " " << p.errorText();
  }
}

}  // namespace
}  // namespace talvor::http
