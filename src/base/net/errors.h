// Network error texts in Go's words, and the kinds callers test for.
//
// Messages read like Go's *net.OpError: "<op> <net> [<local>->]<remote>: <cause>", e.g.
//   "dial tcp 127.0.0.1:1: connect: connection refused"
//   "read tcp 127.0.0.1:5->127.0.0.1:6: i/o timeout"
//   "accept tcp 127.0.0.1:7061: use of closed network connection"
// because messages and decisions of the layers above depend on these words. A system call's
// cause is "<syscall>: <errno text>" with the errno text in Go's lower-case form.
//
// Kinds: kTimeout (a deadline passed), kClosed (the socket was closed by our side), kEOF (the
// peer ended the stream; the message is plain "EOF" as Go's io.EOF).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::net {

inline constexpr base::ErrorKind kTimeout{"i/o timeout"};
inline constexpr base::ErrorKind kClosed{"use of closed network connection"};
inline constexpr base::ErrorKind kEOF{"EOF"};
// A stream that ended inside a unit it had begun (Go's io.ErrUnexpectedEOF).
inline constexpr base::ErrorKind kUnexpectedEOF{"unexpected EOF"};

inline bool isTimeout(const base::Error& e) { return e.is(kTimeout); }
inline bool isClosed(const base::Error& e) { return e.is(kClosed); }
inline bool isEOF(const base::Error& e) { return e.is(kEOF); }
inline bool isUnexpectedEOF(const base::Error& e) { return e.is(kUnexpectedEOF); }

// The end of a stream.
base::Error eofError();
base::Error unexpectedEOFError();

// Go's errno texts: strerror with a lower-case first letter ("connection refused").
std::string errnoText(int err);

// "<op> <net> [<source>->]<addr>: <cause>"; empty source or addr are left out.
std::string opText(std::string_view op, std::string_view net, std::string_view source,
                   std::string_view addr, std::string_view cause);

// The three errors every socket operation can end with, as an OpError.
base::Error timeoutError(std::string_view op, std::string_view net, std::string_view source,
                         std::string_view addr);
base::Error closedError(std::string_view op, std::string_view net, std::string_view source,
                        std::string_view addr);
// The number of a failed system call, kept as the detail of its error (err.as<SysFehler>()):
// the platform's errno, or the socket error code where the platform has its own.
struct SysFehler {
  int nummer = 0;
};

// A failed system call: the cause reads "<syscall>: <errno text>".
base::Error syscallError(std::string_view op, std::string_view net, std::string_view source,
                         std::string_view addr, std::string_view syscall, int err);

}  // namespace talvor::net
