// Incremental HTTP/1.1 request parsing over a byte stream.
//
// The parser is fed whatever bytes the connection has; feed() reports how many it took. It
// stops after the request head (state() == head: the head is complete and readable) and again
// after the end of the body (state() == done), so bytes of a following pipelined request are
// never taken. Between the two, feed() decodes body bytes (Content-Length or chunked framing)
// and appends them to the string it is given. After done, reset() starts the next request.
//
// Errors (state() == failed) carry the answer the server should give: 431 when the head is
// over the parser's limit of 80 KiB, 501 for a Transfer-Encoding other than exactly one
// "chunked" ("gzip, chunked" too), 400 for anything else malformed, including a request that
// has both Content-Length and Transfer-Encoding or a field name with blanks, and chunk framing
// whose lines do not end in CRLF exactly (chunk data followed by anything but CRLF included). An
// HTTP/1.0 request with Transfer-Encoding is read, but its connection carries no further request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvor::http {

struct RequestHead {
  std::string method;
  std::string target;  // the request target as sent ("/api/state?x=1")
  int major = 1;
  int minor = 1;
  std::vector<std::pair<std::string, std::string>> fields;  // names as sent, values trimmed
  bool keepAlive = true;  // what the version and Connection header ask for
  bool chunked = false;
  std::optional<uint64_t> contentLength;
  bool upgrade = false;  // Upgrade or CONNECT: the stream after the head is not HTTP
};

class RequestParser {
 public:
  // head: still reading the head; body: the head is complete, the body follows; done: the
  // request has ended; failed: see errorStatus().
  enum class State { head, body, done, failed };

  RequestParser();
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Takes bytes of the head, or of the body (decoded body bytes are appended to *body, which
  // must be given once the head is complete). Returns how many bytes were taken.
  size_t feed(std::string_view data, std::string* body = nullptr);

  State state() const { return state_; }
  bool headComplete() const { return state_ == State::body || state_ == State::done; }
  const RequestHead& head() const { return head_; }
  // For taking the head's strings once it is complete (buildRequest).
  RequestHead& head() { return head_; }
  // Chunks of a chunked body seen so far.
  uint64_t chunks() const { return chunks_; }

  int errorStatus() const { return errorStatus_; }
  const std::string& errorText() const { return errorText_; }

  // Ready for the next request on the same connection.
  void reset();

 private:
  size_t feedChunked(std::string_view data, std::string* body);
  size_t execute(std::string_view data, std::string* body);
  void fail(int status, std::string text);

  struct Impl;
  friend struct Impl;
  std::unique_ptr<Impl> impl_;
  State state_ = State::head;
  RequestHead head_;
  uint64_t chunks_ = 0;
  int errorStatus_ = 0;
  std::string errorText_;
};

}  // namespace talvor::http
