// Handlers, middleware and the multiplexer, shaped like Go's net/http.
//
// A Handler answers one request; a Middleware wraps a handler into another (request log,
// guards), so a chain is built innermost first: log(gate(guard(mux.handler()))).
//
// ServeMux: a path without a trailing "/" matches exactly; a path with one ("/", "/api/x/")
// matches itself and everything below it, the longest such pattern winning, so "/" takes every
// path no other pattern matches. A request path that is not in canonical form (doubled "/",
// "." or "..") is redirected (301) to its canonical form, and "/x" is redirected to "/x/" when
// only the subtree "/x/" is registered. Without a match the answer is 404. Registering a path
// twice is a programming error and aborts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/http/request.h"
#include "base/http/response_writer.h"

namespace talvor::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

class ServeMux {
 public:
  void handle(std::string pattern, Handler h);
  // Routes the request; also usable as a Handler through handler().
  void serve(ResponseWriter& w, Request& r) const;
  // A handler that routes through this multiplexer, which must outlive it.
  Handler handler() const;

 private:
  const Handler* match(std::string_view path, std::string* pattern) const;
  std::map<std::string, Handler, std::less<>> exact_;
  std::map<std::string, Handler, std::less<>> subtree_;
};

}  // namespace talvor::http
