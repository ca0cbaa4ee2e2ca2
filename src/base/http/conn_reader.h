// The reading side of one server connection: request heads and bodies through the parser.
//
// Bytes come from the connection only when the parser needs them, and a body read asks the
// connection for no more than the caller's buffer holds (for a Content-Length body also no
// more than the body has left), so bytes past what a handler asked for stay in the socket.
// Bytes already read past the head (a small body, a pipelined request) stay buffered here.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/http/parser.h"
#include "base/http/rate_floor.h"
#include "base/http/request.h"
#include "base/net/conn.h"

namespace talvor::http {

class ConnReader {
 public:
  explicit ConnReader(net::ConnPtr conn) : conn_(std::move(conn)) {}
  // Every body read from the connection must make progress within d, and a body as a whole
  // must keep above `floor` (neither by default).
  void setProgressTimeout(base::Clock& clock, base::Duration d,
                          MinRate floor = MinRate{.bytesPerSecond = 0}) {
    clock_ = &clock;
    progress_ = d;
    floor_ = RateFloor(floor);
  }

  bool buffered() const { return pos_ < raw_.size(); }
  // Reads whatever the connection has (at least one byte) into the buffer.
  base::Result<void> fill();
  // Reads until the head is complete. On a malformed head the error comes back and parser()
  // tells the status to answer with.
  base::Result<void> readHead();
  const RequestParser& parser() const { return parser_; }
  RequestParser& parser() { return parser_; }

  // Body bytes; the end of the body is net::kEOF.
  base::Result<size_t> readBody(std::span<char> buf);
  // Completes the body from bytes already buffered, without reading the connection. True when
  // the request has ended, so the connection can carry the next one.
  bool finishBuffered();
  // Starts the next request on this connection.
  void next();

 private:
  size_t feedBuffered(std::string* body);

  net::ConnPtr conn_;
  base::Clock* clock_ = nullptr;
  base::Duration progress_{0};
  RateFloor floor_{MinRate{.bytesPerSecond = 0}};
  RequestParser parser_;
  std::string raw_;  // read from the connection, not yet parsed from pos_ on
  size_t pos_ = 0;
  std::string pending_;  // decoded body bytes not yet handed out
  size_t pendingPos_ = 0;
  uint64_t decoded_ = 0;  // body bytes decoded so far
  uint64_t framing_ = 0;  // bytes of chunk framing taken so far
  bool tooMuchFraming_ = false;
};

// A request from its parsed head, or the answer the server gives itself instead (status not 0):
// 505 for a version other than 1.x, 400 for a bad target or Host header (HTTP/1.1 needs exactly
// one), 417 for an Expect other than "100-continue". The head's target and field values are
// moved into the request; its other parts stay. The request's header takes the room of
// `recycled` (a header of an earlier request, see Header::recycle).
struct BuiltRequest {
  Request req;
  int status = 0;
  std::string detail;
};
BuiltRequest buildRequest(RequestHead& head, std::string remoteAddr, Header recycled = {});

// The body of one request: reads go to the connection until the request has ended.
// `beforeFirstRead` runs once before the first read (to send "100 Continue").
class ConnBody final : public Body {
 public:
  ConnBody(ConnReader& reader, std::function<void()> beforeFirstRead) {
    attach(reader, std::move(beforeFirstRead));
  }
  base::Result<size_t> read(std::span<char> buf) override;
  // For the next request on the connection, when nobody else holds this body.
  void attach(ConnReader& reader, std::function<void()> beforeFirstRead) {
    reader_ = &reader;
    beforeFirstRead_ = std::move(beforeFirstRead);
  }
  // After the handler: later reads fail.
  void detach() {
    reader_ = nullptr;
    beforeFirstRead_ = nullptr;
  }

 private:
  ConnReader* reader_ = nullptr;
  std::function<void()> beforeFirstRead_;
};

}  // namespace talvor::http
