// What a handler answers through, shaped like Go's http.ResponseWriter and http.Flusher.
//
// header() is the map the answer's header is taken from: changes after writeHeader (or the
// first write) no longer reach the client. writeHeader(status) fixes the status; a second call
// is ignored. write() sends body bytes, calling writeHeader(200) first when nothing was sent;
// it fails once the client is gone or when the status (1xx, 204, 304) allows no body.
// flush() sends what is buffered to the client at once (the head too); an answer that was
// flushed before it was complete goes out in chunks.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/http/header.h"

namespace talvor::http {

// Body bytes that many answers may send at once (one encoded state, an embedded file): never
// changed, and kept alive by `owner` (empty for bytes that live as long as the program).
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
  // A sealed file holding the same bytes from its start (SealedBytes), or -1: a writer on a
  // socket may send from it, the kernel taking the bytes without a copy through the program.
  int fd = -1;
};

// Bytes kept in memory and, where the system allows, in a sealed in-memory file as well,
// made once and sent by many answers (SharedBytes); the file goes with the last holder.
class SealedBytes {
 public:
  explicit SealedBytes(std::string bytes);
  ~SealedBytes();
  SealedBytes(const SealedBytes&) = delete;
  SealedBytes& operator=(const SealedBytes&) = delete;
  const std::string& bytes() const { return bytes_; }
  int fd() const { return fd_; }  // -1 without a file

 private:
  const std::string bytes_;
  int fd_ = -1;
};

// The SharedBytes of `s`, which it keeps alive.
SharedBytes sharedOf(const std::shared_ptr<const SealedBytes>& s);

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Header& header() = 0;
  virtual void writeHeader(int status) = 0;
  virtual base::Result<size_t> write(std::string_view data) = 0;
  virtual void flush() = 0;
  // Like write(); a writer on the wire hands the bytes to its connection without a copy of
  // its own, so many readers of one answer hold it once.
  virtual base::Result<size_t> writeShared(const SharedBytes& b) { return write(b.bytes); }
};

// Go's http.Error: a plain-text answer with the status and the text plus a line feed.
void error(ResponseWriter& w, std::string_view text, int status);

// Go's http.NotFound: 404 "404 page not found".
void notFound(ResponseWriter& w);

}  // namespace talvor::http
