// The program's HTTP client: one GET with one time limit for the whole exchange (connecting,
// sending, the header and the body), the status, the content type and the body up to a cap.
// A longer body is cut at the cap and marked; that is no error. A transport failure (refused,
// unreachable, the limit passed) is the error, with curl's words.
//
// Plain HTTP for now; the library it stands on speaks TLS, which later callers switch on here.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace talvor::http {

struct ClientAntwort {
  int status = 0;
  std::string contentType{};
  std::string body{};
  bool gekappt = false;  // the body was longer than the cap
};

base::Result<ClientAntwort> Get(const std::string& url, base::Duration frist, size_t maxBody);

}  // namespace talvor::http
