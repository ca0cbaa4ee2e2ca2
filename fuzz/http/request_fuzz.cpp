// Bytes from a client, through the server's reading path: head parsing, request building,
// query parsing and body reads of varying sizes, request after request.
//
// And a framing check: where a strict reader (below) sees the input as exactly one request,
// the server's reading path must not find a second one in it (request smuggling).
#include <cctype>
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

bool isToken(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<uint64_t> decimal(std::string_view s, int base) {
  if (s.empty() || s.size() > 15) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'                 ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return std::nullopt;
    v = v * base + static_cast<uint64_t>(d);
  }
  return v;
}

// RFC 9112 without leniency: the request line, token field names, no folding, one framing
// (a single Content-Length, or exactly "Transfer-Encoding: chunked" with plain chunk sizes).
// True when `in` is one such HTTP/1.1 request from its first to its last byte.
bool strictlyOneRequest(std::string_view in) {
  auto start = line(in);
  if (!start) return false;
  size_t sp1 = start->find(' ');
  size_t sp2 = start->rfind(' ');
  if (sp1 == 0 || sp1 == std::string_view::npos || sp2 == sp1) return false;
  for (char c : start->substr(0, sp1))
    if (!isToken(c)) return false;
  std::string_view target = start->substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target.find_first_of(" \t") != std::string_view::npos) return false;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  if (start->substr(sp2 + 1) != "HTTP/1.1") return false;
  std::optional<uint64_t> length;
  bool chunked = false;
  for (;;) {
    auto l = line(in);
    if (!l) return false;
    if (l->empty()) break;
    size_t colon = l->find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = l->substr(0, colon);
    for (char c : name)
      if (!isToken(c)) return false;
    std::string_view value = l->substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
    if (equalFold(name, "Content-Length")) {
      if (length) return false;
      length = decimal(value, 10);
      if (!length) return false;
    } else if (equalFold(name, "Transfer-Encoding")) {
      if (chunked || !equalFold(value, "chunked")) return false;
      chunked = true;
    }
  }
  if (chunked && length) return false;
  if (!chunked) return in.size() == length.value_or(0);
  for (;;) {
    auto size = line(in);
    if (!size) return false;
    auto n = decimal(*size, 16);
    if (!n) return false;
    if (*n == 0) return in == "\r\n";
    if (in.size() < *n + 2 || in.substr(*n, 2) != "\r\n") return false;
    in.remove_prefix(*n + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t step = data[0];
  size_t bodyBuf = data[1] % 200 + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto conn = std::make_shared<FeedConn>(input, step);
  http::ConnReader reader(conn);
  const bool one = strictlyOneRequest(input);
  for (int requests = 0; requests < 64; ++requests) {
    if (!reader.readHead()) break;
    if (one && requests > 0) std::abort();  // a second request where there is one
    http::BuiltRequest b = http::buildRequest(reader.parser().head(), conn->remoteAddr());
    if (b.status != 0) break;
    (void)b.req.query();
    http::ConnBody body(reader, nullptr);
    b.req.setBody(std::shared_ptr<http::Body>(&body, [](http::Body*) {}));
    // Read piece by piece as a streaming handler does, the pieces as large as the input chose.
    std::string stueck(bodyBuf, '\0');
    while (b.req.bodyReader().read(stueck)) {
    }
    body.detach();
    if (!reader.finishBuffered()) break;
    reader.next();
  }
  return 0;
}
