/*
 * Pins the address helpers and the error texts built from addresses and errno values. Hosts and
 * ports are split, joined and resolved, and each result or failure is compared as a whole string,
 * so one changed word or colon breaks a test. Both halves meet in the last test, where addresses
 * and system call names are put together into full messages.
 */
#include "base/net/addr.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/net/errors.h"

namespace talvor::net {
namespace {

TEST(Addr, SplitHostPortLikeGo) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    const char* err;  // empty: no error
  };
  // The colon is required, but the host before it or the port after it may be empty. Brackets let
  // a host contain colons: "[::1]:80" gives "::1" and "80", while the bare "::1:80" is rejected.
  const Case cases[] = {
      {"127.0.0.1:7061", "127.0.0.1", "7061", ""},
      {":7061", "", "7061", ""},
      {"[::1]:80", "::1", "80", ""},
      {"localhost:", "localhost", "", ""},
      {"7061", "", "", "address 7061: missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"a[b]:80", "", "", "address a[b]:80: unexpected '[' in address"},
  };
  for (const Case& c : cases) {
    auto r = splitHostPort(c.in);
    if (*c.err) {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().message(), c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message();
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    }
  }
}

TEST(Addr, TextFormAndResolve) {
  EXPECT_EQ((Addr{"127.0.0.1", 5}).toString(), "127.0.0.1:5");
  // An IPv6 host has colons of its own, so the text form adds the brackets that splitting needs.
  EXPECT_EQ((Addr{"::1", 5}).toString(), "[::1]:5");
  EXPECT_EQ(joinHostPort("", "7061"), ":7061");

  auto r = resolve("tcp", "127.0.0.1:0");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->front(), (Addr{"127.0.0.1", 0}));
  auto bad = resolve("tcp", "127.0.0.1:http2x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "lookup tcp/http2x: unknown port");
  // Ports are 16 bits wide, so 70000 is above the limit of 65535.
  auto big = resolve("udp", "127.0.0.1:70000");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(), "address 127.0.0.1:70000: invalid port");
}

TEST(Errors, SystemCallTextsInGoWords) {
  // The layers above classify failures by these words.
  const std::pair<int, const char*> cases[] = {
      {ECONNREFUSED, "connection refused"},     {EHOSTUNREACH, "no route to host"},
      {ENETUNREACH, "network is unreachable"},  {EHOSTDOWN, "host is down"},
      {ECONNRESET, "connection reset by peer"}, {EADDRINUSE, "address already in use"},
  };
  for (auto [err, text] : cases) EXPECT_EQ(errnoText(err), text);
  // With an empty source address the message names only the target; the timeout below has both and
  // joins them with "->".
  base::Error e = syscallError("dial", "tcp", "", "10.0.0.1:80", "connect", EHOSTUNREACH);
  EXPECT_EQ(e.message(), "dial tcp 10.0.0.1:80: connect: no route to host");
  EXPECT_TRUE(isTimeout(syscallError("dial", "tcp", "", "a:1", "connect", ETIMEDOUT)));
  EXPECT_EQ(timeoutError("read", "tcp", "127.0.0.1:5", "127.0.0.1:6").message(),
            "read tcp 127.0.0.1:5->127.0.0.1:6: i/o timeout");
}

}  // namespace
}  // namespace talvor::net
