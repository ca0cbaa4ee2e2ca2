// Random writes and flushes through the answer framing, parsed back by http_parser: the body
// must come out exactly as written, the message must end exactly where the bytes end, and a
// small answer without flush must carry its length.
#include <http_parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/http/response.h"

namespace {

using namespace talvor;

struct Parsed {
  std::string body;
  bool complete = false;
  bool hasLength = false;
  int status = 0;
};

Parsed parseBack(const std::string& wire, bool head, bool untilEof) {
  Parsed out;
  http_parser p;
  http_parser_init(&p, HTTP_RESPONSE);
  p.data = &out;
  http_parser_settings s;
  http_parser_settings_init(&s);
  s.on_body = [](http_parser* p, const char* at, size_t n) {
    static_cast<Parsed*>(p->data)->body.append(at, n);
    return 0;
  };
  s.on_message_complete = [](http_parser* p) {
    static_cast<Parsed*>(p->data)->complete = true;
    return 0;
  };
  s.on_headers_complete = [](http_parser* p) {
    Parsed* o = static_cast<Parsed*>(p->data);
    o->hasLength = (p->flags & F_CONTENTLENGTH) != 0;
    o->status = static_cast<int>(p->status_code);
    return 0;
  };
  // A HEAD answer has no body whatever its head says.
  if (head)
    s.on_headers_complete = [](http_parser* p) {
      Parsed* o = static_cast<Parsed*>(p->data);
      o->hasLength = (p->flags & F_CONTENTLENGTH) != 0;
      o->status = static_cast<int>(p->status_code);
      return 1;
    };
  size_t n = http_parser_execute(&p, &s, wire.data(), wire.size());
  if (HTTP_PARSER_ERRNO(&p) != HPE_OK || n != wire.size()) std::abort();
  if (untilEof) http_parser_execute(&p, &s, nullptr, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  http::WireResponse::Options opts{
      .head = (mode & 1) != 0, .http11 = (mode & 2) == 0, .keepAlive = (mode & 4) == 0};
  static constexpr int kStatus[] = {200, 201, 204, 304, 404, 500, 101, 599};
  int status = kStatus[(mode >> 3) & 7];

  std::string wire;
  http::WireResponse w(
      [&](std::string_view d) -> base::Result<void> {
        wire.append(d);
        return {};
      },
      opts);
  w.header().set("content-type", "text/event-stream");
  if (mode & 0x40) w.writeHeader(status);

  std::string written;
  bool flushed = false;
  size_t i = 1;
  while (i < size) {
    uint8_t op = data[i++];
    if (op < 32) {
      w.flush();
      flushed = true;
      continue;
    }
    // A write: the length from the op (large ones repeat the op byte), the bytes after it.
    size_t len = op < 200 ? std::min<size_t>(op - 32, size - i) : (op - 199) * 700;
    std::string piece = op < 200 ? std::string(reinterpret_cast<const char*>(data) + i, len)
                                 : std::string(len, static_cast<char>(op));
    if (op < 200) i += len;
    if (w.write(piece)) written += piece;
  }
  w.finish();

  int sent = w.status();
  bool bodyAllowed = !(sent >= 100 && sent < 200) && sent != 204 && sent != 304;
  // Only the head says whether a length was sent: the body may hold the same text.
  std::string_view head = wire;
  if (size_t end = head.find("\r\n\r\n"); end != std::string_view::npos)
    head = head.substr(0, end + 2);
  bool untilEof = !opts.http11 && bodyAllowed && !opts.head &&
                  head.find("\r\nContent-Length:") == std::string_view::npos;
  Parsed got = parseBack(wire, opts.head || !bodyAllowed, untilEof);
  if (got.status != sent || !got.complete) std::abort();
  if (!opts.head && bodyAllowed && got.body != written) std::abort();
  if (!bodyAllowed && !got.body.empty()) std::abort();
  // (A HEAD answer with nothing written says nothing about a length, like Go's.)
  if (bodyAllowed && !flushed && written.size() <= http::kBufferBeforeChunking &&
      (!opts.head || !written.empty()) && !got.hasLength)
    std::abort();
  return 0;
}
