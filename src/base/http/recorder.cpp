/*
 * Records a handler's answer in memory; the first writeHeader, write or flush fixes status and
 * header together.
 */
#include "base/http/recorder.h"

#include "base/http/status.h"

namespace talvor::http {

void Recorder::writeHeader(int status) {
  if (wrote_) return;
  wrote_ = true;
  status_ = status;
  // A copy, so later changes to the live header don't reach the recorded one.
  snapshot_ = header_;
}

base::Result<size_t> Recorder::write(std::string_view data) {
  writeHeader(200);
  if (!statusAllowsBody(status_))
    return base::fail("http: request method or response status code does not allow body");
  body_.append(data);
  return data.size();
}

void Recorder::flush() {
  writeHeader(200);
  ++flushes_;
}

Recorder& Recorder::serve(const Handler& h, Request& r) {
  h(*this, r);
  return *this;
}

}  // namespace talvor::http
