// Runs handlers in memory for tests, like Go's httptest.ResponseRecorder.
//
// A Recorder is the ResponseWriter a handler chain writes to: status() is what the handler
// set (200 when it wrote without setting one), resultHeader() the header as the client would
// have received it (taken at writeHeader or the first write), header() the handler's live map,
// body() every byte written, flushCount() how often the handler flushed. As on the wire, a
// status of 1xx, 204 or 304 takes no body bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/http/handler.h"

namespace talvor::http {

class Recorder final : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void writeHeader(int status) override;
  base::Result<size_t> write(std::string_view data) override;
  void flush() override;

  int status() const { return wrote_ ? status_ : 200; }
  bool wroteHeader() const { return wrote_; }
  const Header& resultHeader() const { return wrote_ ? snapshot_ : header_; }
  const std::string& body() const { return body_; }
  int flushCount() const { return flushes_; }

  // h(*this, r).
  Recorder& serve(const Handler& h, Request& r);

 private:
  Header header_;
  Header snapshot_;
  int status_ = 200;
  bool wrote_ = false;
  std::string body_;
  int flushes_ = 0;
};

}  // namespace talvor::http
