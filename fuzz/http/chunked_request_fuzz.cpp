// Whole requests with chunked bodies, built from the input, through the server's connection
// reader, each followed by a pipelined request; the input may put bytes of its own where the
// CRLF after a size line or after a chunk's data belongs. A strict reader (below) decides what
// the bytes are: where the server reads the body to its end, the strict reader must find the
// same body and the next request where the server finds it; where the strict reader finds the
// body well framed without trailers, the server must read it so too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/conn_reader.h"
#include "base/net/errors.h"
#include "feed_conn.h"

namespace {

using namespace talvor;
using fuzzing::line;

using fuzzing::FeedConn;

// Reads input bytes as they are asked for; zero once it is used up.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

// A line end: CRLF, or (when the input asks for it) two bytes of its own.
void lineEnd(Input& in, std::string& wire) {
  if (in.next() < 240) {
    wire += "\r\n";
    return;
  }
  wire.push_back(static_cast<char>(in.next()));
  wire.push_back(static_cast<char>(in.next()));
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct Strict {
  bool ok = false;
  bool trailers = false;
  std::string body;
  size_t end = 0;  // where the body's framing ends
};

Strict strictChunked(std::string_view wire) {
  Strict s;
  std::string_view in = wire;
  for (;;) {
    auto l = line(in);
    if (!l) return s;
    size_t digits = 0;
    while (digits < l->size() && isHex((*l)[digits])) ++digits;
    if (digits == 0 || digits > 8) return s;
    // Blanks, then an extension after ";" of visible bytes, blanks and tabs.
    size_t at = digits;
    while (at < l->size() && ((*l)[at] == ' ' || (*l)[at] == '\t')) ++at;
    if (at < l->size() && (*l)[at] != ';') return s;
    for (; at < l->size(); ++at) {
      auto u = static_cast<unsigned char>((*l)[at]);
      if (u != '\t' && (u < 0x20 || u == 0x7f)) return s;
    }
    uint64_t n = std::stoull(std::string(l->substr(0, digits)), nullptr, 16);
    if (n == 0) break;
    if (in.size() < n + 2 || in.substr(n, 2) != "\r\n") return s;
    s.body.append(in.substr(0, n));
    in.remove_prefix(n + 2);
  }
  for (;;) {
    auto l = line(in);
    if (!l) return s;
    if (l->empty()) break;
    s.trailers = true;
  }
  s.ok = true;
  s.end = wire.size() - in.size();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Input in{data, size};
  uint8_t step = in.next();
  size_t bodyBuf = in.next() % 200 + 1;
  const std::string_view head =
      "POST /eins HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string wire(head);
  for (int chunk = 0; chunk < 32 && in.n > 0; ++chunk) {
    uint8_t op = in.next();
    size_t len = op % 64 + 1;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (size_t v = len; v > 0; v /= 16) hex.insert(hex.begin(), kHex[v % 16]);
    if (op & 0x40) hex.insert(0, "0");
    wire += hex;
    if (op & 0x80) wire += ";x=y";
    lineEnd(in, wire);
    std::string piece;
    for (size_t i = 0; i < len; ++i) piece.push_back(static_cast<char>(in.next()));
    wire += piece;
    lineEnd(in, wire);
  }
  // A body that is well framed apart from a line of the input's own must still be refused.
  wire += "0\r\n\r\n";
  wire += "GET /zwei HTTP/1.1\r\nHost: a\r\n\r\n";

  const Strict strict = strictChunked(std::string_view(wire).substr(head.size()));
  const bool strictClean = strict.ok && !strict.trailers;

  auto conn = std::make_shared<FeedConn>(wire, step);
  http::ConnReader reader(conn);
  if (!reader.readHead()) {
    // Bad framing among the bytes that came with the head is refused at once.
    if (strictClean) std::abort();
    return 0;
  }
  http::BuiltRequest b = http::buildRequest(reader.parser().head(), conn->remoteAddr());
  if (b.status != 0) std::abort();
  http::ConnBody body(reader, nullptr);
  b.req.setBody(std::shared_ptr<http::Body>(&body, [](http::Body*) {}));
  // Read piece by piece as a streaming handler does, the pieces as large as the input chose.
  std::string got, stueck(bodyBuf, '\0');
  bool failed = false;
  for (;;) {
    auto r = b.req.bodyReader().read(stueck);
    if (!r) {
      failed = !net::isEOF(r.error());
      break;
    }
    got.append(stueck, 0, *r);
  }
  body.detach();
  const bool next = !failed && reader.finishBuffered();
  if (strictClean && (!next || got != strict.body)) std::abort();
  if (!next) return 0;
  // The server took the body as ended: so must the strict reader, with the same bytes, and the
  // next request starts where its framing ends.
  if (!strict.ok || got != strict.body) std::abort();
  reader.next();
  const std::string_view rest = std::string_view(wire).substr(head.size() + strict.end);
  if (rest.starts_with("GET /zwei ") &&
      (!reader.readHead() || reader.parser().head().target != "/zwei"))
    std::abort();
  return 0;
}
