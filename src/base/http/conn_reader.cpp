/*
 * Turns the bytes of one server connection into request heads and body bytes. Raw bytes gather in
 * raw_, feedBuffered pushes them through the parser, and decoded body bytes wait in pending_ until
 * readBody hands them out. The order for one request is readHead, buildRequest, body reads through
 * ConnBody, finishBuffered, then next, which clears the counts of the request but leaves raw_
 * alone so that a pipelined request survives.
 */
#include "base/http/conn_reader.h"

#include <algorithm>

#include "base/net/errors.h"
#include "base/strings.h"

namespace talvor::http {
namespace {

constexpr size_t kReadChunk = 4096;
// Chunk framing may cost 16 KiB beyond 16 bytes per chunk and twice the data it carries (Go's
// rule), so that chunk extensions or empty chunks cannot keep a handler reading without data.
constexpr uint64_t kFramingAllowance = 16 * 1024;

using base::equalFoldASCII;

}  // namespace

// The checks run in order and the first one that fails returns at once, so with a status other
// than 0 the request is only partly filled.
BuiltRequest buildRequest(RequestHead& h, std::string remote, Header recycled) {
  BuiltRequest b;
  Request& r = b.req;
  r.header = std::move(recycled);
  r.method = h.method;
  r.requestURI = std::move(h.target);
  r.protoMajor = h.major;
  r.protoMinor = h.minor;
  r.proto = "HTTP/" + std::to_string(h.major) + "." + std::to_string(h.minor);
  r.remoteAddr = std::move(remote);
  if (h.major != 1) {
    b.status = 505;
    b.detail = "unsupported protocol version";
    return b;
  }
  // Parsed from r.requestURI because h.target has already been moved from.
  auto u = parseRequestTarget(r.requestURI);
  if (!u) {
    b.status = 400;
    b.detail = "invalid URI";
    return b;
  }
  r.url = std::move(*u);
  // Host goes into r.host, never into the header.
  size_t hosts = 0;
  std::string host;
  // Host fields are counted to the end but only the first value is kept; the count is judged after
  // the loop.
  for (auto& [name, value] : h.fields) {
    if (!equalFoldASCII(name, "Host")) {
      r.header.add(name, std::move(value));
    } else if (++hosts == 1) {
      host = std::move(value);
    }
  }
  if (hosts > 1) {
    b.status = 400;
    b.detail = "too many Host headers";
    return b;
  }
  // A Host field with an empty value still counts as present. HTTP/1.0 and CONNECT may go without
  // one.
  if (h.minor >= 1 && hosts == 0 && r.method != "CONNECT") {
    b.status = 400;
    b.detail = "missing required Host header";
    return b;
  }
  // A host named in the request target wins over the Host field.
  r.host = !r.url.host.empty() ? r.url.host : std::move(host);
  // -1 stands for a chunked body, whose length is not known ahead; a head with neither framing
  // gives 0.
  r.contentLength = h.chunked ? -1 : static_cast<int64_t>(h.contentLength.value_or(0));
  std::string expect = r.header.get("Expect");
  // On HTTP/1.0 even "100-continue" is refused, since the exception needs minor >= 1.
  if (!expect.empty() && !(h.minor >= 1 && equalFoldASCII(expect, "100-continue"))) {
    b.status = 417;
    return b;
  }
  return b;
}

// The buffer is emptied only once the parser has taken everything; otherwise new bytes go behind
// the unparsed rest and pos_ stays valid.
base::Result<void> ConnReader::fill() {
  if (pos_ == raw_.size()) {
    raw_.clear();
    pos_ = 0;
  }
  char buf[kReadChunk];
  auto n = conn_->read(buf);
  if (!n) return base::fail(n.error());
  raw_.append(buf, *n);
  return {};
}

// Framing is whatever the parser took without producing body. If it takes the 10 bytes of
// "5\r\nhello\r\n" and appends "hello", decoded_ and framing_ each grow by 5. Head bytes (body
// null) count as neither.
size_t ConnReader::feedBuffered(std::string* body) {
  size_t before = body ? body->size() : 0;
  size_t n = parser_.feed(std::string_view(raw_).substr(pos_), body);
  pos_ += n;
  if (body) {
    decoded_ += body->size() - before;
    framing_ += n - (body->size() - before);
  }
  if (pos_ == raw_.size()) {
    raw_.clear();
    pos_ = 0;
  }
  return n;
}

base::Result<void> ConnReader::readHead() {
  for (;;) {
    if (buffered()) {
      // No progress without a result would feed the same bytes again forever, so it ends as an
      // error.
      if (feedBuffered(nullptr) == 0 && !parser_.headComplete() &&
          parser_.state() != RequestParser::State::failed)
        return base::fail("http: request head not understood");
      if (parser_.state() == RequestParser::State::failed) return base::fail(parser_.errorText());
      if (parser_.headComplete()) {
        // Body bytes that came with the head go to the body buffer; framing found broken in
        // them refuses the request before any handler sees it.
        if (buffered() && parser_.state() == RequestParser::State::body) feedBuffered(&pending_);
        if (parser_.state() == RequestParser::State::failed) return base::fail(parser_.errorText());
        return {};
      }
      if (buffered()) continue;
    }
    if (auto f = fill(); !f) return f;
  }
}

// Decoded bytes go out before the parser's state is looked at, so the caller gets all data ahead
// of the end or a framing error. An empty buffer returns 0 without touching the connection.
base::Result<size_t> ConnReader::readBody(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  for (;;) {
    if (pendingPos_ < pending_.size()) {
      size_t n = std::min(buf.size(), pending_.size() - pendingPos_);
      std::copy_n(pending_.data() + pendingPos_, n, buf.data());
      pendingPos_ += n;
      if (pendingPos_ == pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
      }
      return n;
    }
    // With 10 chunks and 100 decoded bytes the limit is 16384 + 160 + 200 = 16744. The flag makes
    // finishBuffered refuse to reuse the connection.
    if (framing_ > kFramingAllowance + 16 * parser_.chunks() + 2 * decoded_) {
      tooMuchFraming_ = true;
      return base::fail("http: chunked encoding contains too much non-data");
    }
    switch (parser_.state()) {
      case RequestParser::State::done:
        return base::fail(net::eofError());
      case RequestParser::State::failed:
        return base::fail("http: invalid request body: " + parser_.errorText());
      default:
        break;
    }
    if (buffered()) {
      if (feedBuffered(&pending_) == 0 && pending_.empty() &&
          parser_.state() == RequestParser::State::body)
        return base::fail("http: invalid request body");
      continue;
    }
    // For a chunked body this caps raw bytes, framing included.
    size_t want = std::min(buf.size(), kReadChunk);
    const RequestHead& h = parser_.head();
    if (!h.chunked && h.contentLength)
      want = static_cast<size_t>(std::min<uint64_t>(want, *h.contentLength - decoded_));
    char tmp[kReadChunk];
    base::Duration waitFrom{0};
    if (clock_) {
      // The wait counts from before its deadline is set: a read cut right at the floor's
      // deadline then counts the floor's whole slack, and says why it was cut.
      waitFrom = clock_->monotonic();
      // Whichever limit comes first cuts the read: the progress timeout or the slack the floor has
      // left.
      conn_->setReadDeadline(clock_->now().add(std::min(progress_, floor_.slack())));
    }
    auto n = conn_->read(std::span<char>(tmp, std::max<size_t>(want, 1)));
    // A failed read is booked too, with 0 bytes, before floor_.below() is asked; otherwise the
    // wait that just timed out would be missing from the verdict.
    if (clock_) floor_.add(clock_->monotonic() - waitFrom, n ? *n : 0);
    if (!n) {
      // The parser still wants body here, so a plain end of the connection is a truncated request
      // and must not look like the regular end of the body.
      if (net::isEOF(n.error())) return base::fail(net::unexpectedEOFError());
      if (net::isTimeout(n.error()) && floor_.below())
        return base::fail("http: request body arrives too slowly");
      return base::fail(n.error());
    }
    raw_.append(tmp, *n);
  }
}

// Decoded bytes nobody read are dropped. The loop stops when the parser leaves the body state, so
// bytes of a following request stay in raw_.
bool ConnReader::finishBuffered() {
  std::string discard;
  while (buffered() && parser_.state() == RequestParser::State::body) {
    if (feedBuffered(&discard) == 0) break;
    discard.clear();
  }
  pending_.clear();
  pendingPos_ = 0;
  return parser_.state() == RequestParser::State::done && !tooMuchFraming_;
}

void ConnReader::next() {
  parser_.reset();
  pending_.clear();
  pendingPos_ = 0;
  decoded_ = 0;
  framing_ = 0;
  tooMuchFraming_ = false;
  floor_.reset();
}

base::Result<size_t> ConnBody::read(std::span<char> buf) {
  if (!reader_) return base::fail("http: invalid Read on closed Body");
  // The member is emptied before the callback runs, so it cannot run a second time, even if it
  // reads the body itself.
  if (beforeFirstRead_) std::exchange(beforeFirstRead_, nullptr)();
  return reader_->readBody(buf);
}

}  // namespace talvor::http
