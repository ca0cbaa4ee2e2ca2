/*
 * Builds the network errors: opText() composes the message, and the functions around it attach the
 * kind or the system's error number, so callers can decide without parsing the text.
 */
#include "base/net/errors.h"

#include <cctype>
#include <cstring>

#include "base/strings.h"

namespace talvor::net {

base::Error eofError() { return base::Error("EOF", kEOF); }

base::Error unexpectedEOFError() { return base::Error("unexpected EOF", kUnexpectedEOF); }

std::string errnoText(int err) { return base::errnoText(err); }

std::string opText(std::string_view op, std::string_view net, std::string_view source,
                   std::string_view addr, std::string_view cause) {
  std::string s(op);
  if (!net.empty()) s.append(" ").append(net);
  if (!source.empty()) s.append(" ").append(source);
  if (!addr.empty()) s.append(source.empty() ? " " : "->").append(addr);
  s.append(": ").append(cause);
  return s;
}

base::Error timeoutError(std::string_view op, std::string_view net, std::string_view source,
                         std::string_view addr) {
  return base::Error(opText(op, net, source, addr, "i/o timeout"), kTimeout);
}

base::Error closedError(std::string_view op, std::string_view net, std::string_view source,
                        std::string_view addr) {
  return base::Error(opText(op, net, source, addr, "use of closed network connection"), kClosed);
}

base::Error syscallError(std::string_view op, std::string_view net, std::string_view source,
                         std::string_view addr, std::string_view syscall, int err) {
  std::string cause(syscall);
  // For "connect" and ECONNREFUSED the cause reads "connect: connection refused".
  cause.append(": ").append(errnoText(err));
  // A system call that ran out of time (connect's ETIMEDOUT) counts as a time-out too.
  const base::ErrorKind* kind = err == ETIMEDOUT ? &kTimeout : nullptr;
  // Numbers other than ETIMEDOUT get no kind and are told apart by the SysFehler detail.
  return base::Error::withDetail(opText(op, net, source, addr, cause), SysFehler{err}, kind);
}

}  // namespace talvor::net
