// The answer to one request on the wire: status line, header and body framing.
//
// Body bytes are buffered up to kBufferBeforeChunking. An answer that ends within that buffer
// without a flush goes out in one piece with a Content-Length; one that grows beyond it or is
// flushed first goes out chunked (HTTP/1.1) or until the connection closes (HTTP/1.0), unless
// the handler declared a Content-Length itself. Header values lose any CR or LF (they become
// blanks) and fields with invalid names are left out, so a handler cannot split the answer.
// Nothing is compressed and no range is served here.
//
// The bytes go to a sink (the connection, or a string in tests and fuzzing). A body piece of
// kDirectWrite bytes or more goes to the sink as the handler's own bytes, never copied into a
// buffer here; shared bytes (writeShared) go to the shared sink, which learns their owner.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/response_writer.h"

namespace talvor::http {

inline constexpr size_t kBufferBeforeChunking = 2048;
inline constexpr size_t kDirectWrite = 16 * 1024;

class WireResponse final : public ResponseWriter {
 public:
  using Sink = std::function<base::Result<void>(std::string_view)>;
  // `data` is (a part of) `from.bytes`.
  using SharedSink =
      std::function<base::Result<void>(std::string_view data, const SharedBytes& from)>;
  struct Options {
    bool head = false;      // a HEAD request: the body is counted, not sent
    bool http11 = true;     // the client speaks HTTP/1.1 (chunking allowed)
    bool keepAlive = true;  // the client wants the connection kept open
  };

  // Buffers a connection keeps from one answer to the next, so an answer needs no fresh ones.
  struct Buffers {
    std::string fields;
    std::string out;
    Header header;  // recycled
  };

  // With `keep`, the answer works in those buffers and leaves them there, emptied, when it ends.
  // Without a shared sink, shared bytes go to `sink` (still without a copy).
  WireResponse(Sink sink, Options opts, Buffers* keep = nullptr, SharedSink shared = nullptr);
  ~WireResponse() override;
  WireResponse(const WireResponse&) = delete;
  WireResponse& operator=(const WireResponse&) = delete;

  Header& header() override { return header_; }
  void writeHeader(int status) override;
  base::Result<size_t> write(std::string_view data) override;
  void flush() override;
  base::Result<size_t> writeShared(const SharedBytes& b) override;

  // The connection ends after this answer; said in the head when it is not sent yet.
  void closeAfter() { close_ = true; }
  // Completes the answer once the handler has returned. True when the connection may carry
  // another request.
  bool finish();

  bool headSent() const { return committed_; }
  // The handler failed. Before the head went out, whatever it set or wrote is dropped and the
  // answer becomes `status` with `text` as plain text, the connection closed after it; true
  // then. Once the head is out nothing can be taken back: the rest is never sent, not even the
  // end of a chunked body, and the connection closes, so the client sees a broken answer and
  // never a complete one; false then.
  bool failed(int status, std::string_view text);
  // The answer is given up: nothing more of it is sent and the connection closes after it.
  void abandon() noexcept {
    close_ = true;
    abandoned_ = true;
  }
  // The head that went out announced an event stream (Content-Type "text/event-stream").
  bool eventStream() const { return eventStream_; }
  int status() const { return status_; }
  // What the sink is given now is followed at once by a body piece written directly (the
  // head and what was buffered before it): a sink on a socket may send them in one packet.
  bool directFollows() const { return directFollows_; }

 private:
  void commit(bool final);
  void emit(std::string_view data);
  void push();
  base::Result<size_t> put(std::string_view data, const SharedBytes* shared);
  // What is buffered, then `data` straight from the caller's bytes.
  void sendDirect(std::string_view data, const SharedBytes* shared);

  static constexpr size_t kFraming = 3;  // Connection, Content-Length, Transfer-Encoding

  Sink sink_;
  SharedSink sharedSink_;
  Options opts_;
  Buffers* keep_;
  Header header_;
  // The head's fields as writeHeader found them, without the framing fields; at_ are the
  // places of those, [typeFrom_, typeTo_) the Content-Type lines.
  std::string fields_;
  size_t at_[kFraming] = {};
  size_t typeFrom_ = 0;
  size_t typeTo_ = 0;
  HeaderValues connection_;  // the handler's Connection values
  bool connClose_ = false;
  int status_ = 200;
  bool wroteHeader_ = false;
  bool committed_ = false;
  bool chunked_ = false;
  bool close_ = false;
  bool eventStream_ = false;
  bool abandoned_ = false;
  bool directFollows_ = false;
  int64_t declared_ = -1;
  int64_t written_ = 0;
  std::string buf_;
  std::string out_;
  std::optional<base::Error> err_;
};

}  // namespace talvor::http
