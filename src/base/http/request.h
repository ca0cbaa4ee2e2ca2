// An HTTP request as a handler sees it, shaped like Go's *http.Request.
//
// Header names are case-insensitive (header.h); the Host header is moved into `host` as Go
// does. `remoteAddr` is the client's "ip:port". The context ends when the client goes away,
// when the server shuts down, or when the handler has returned; withContext() gives a copy
// with another context (the body is shared by both).
//
// The body is read on demand: body(limit) reads it whole when it has at most `limit` bytes; a
// longer one (by its Content-Length, before anything is read, or by one byte past the limit)
// fails with the kind kBodyTooLarge and is never handed out, cut or whole. bodyReader() gives
// the stream for piecewise reading. Its read() returns at least one byte or fails; the end of
// the body is the error net::kEOF.
//
// streamLoop() lets an event stream's handler return while its stream goes on (stream_loop.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http/header.h"
#include "base/http/url.h"

namespace talvor::http {

class StreamLoop;

// A body longer than the limit its reader set.
inline constexpr base::ErrorKind kBodyTooLarge{"http: request body too large"};

class Body {
 public:
  virtual ~Body() = default;
  virtual base::Result<size_t> read(std::span<char> buf) = 0;
};

class Request {
 public:
  std::string method;
  URL url;
  std::string proto = "HTTP/1.1";
  int protoMajor = 1;
  int protoMinor = 1;
  Header header;
  std::string host;
  std::string remoteAddr;
  std::string requestURI;     // the target as the client sent it
  int64_t contentLength = 0;  // -1 when unknown (chunked)

  const base::Context& context() const { return ctx_; }
  Request withContext(base::Context ctx) const;
  void setContext(base::Context ctx) { ctx_ = std::move(ctx); }

  Values query() const { return parseQuery(url.rawQuery); }

  base::Result<std::string> body(size_t limit);
  Body& bodyReader();
  void setBody(std::shared_ptr<Body> body) { body_ = std::move(body); }

  // Where an event stream may wait without a thread (stream_loop.h); null where it cannot.
  StreamLoop* streamLoop() const { return loop_; }
  void setStreamLoop(StreamLoop* loop) { loop_ = loop; }

 private:
  base::Context ctx_;
  std::shared_ptr<Body> body_;
  StreamLoop* loop_ = nullptr;
};

// A request for handler tests, like Go's httptest.NewRequest: target in origin or absolute
// form, host "example.com" unless the target names one, remote address "192.0.2.1:1234".
Request newRequest(std::string_view method, std::string_view target, std::string body = "");

// A body over bytes in memory.
std::shared_ptr<Body> stringBody(std::string data);

}  // namespace talvor::http
