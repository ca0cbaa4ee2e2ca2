// The server on loopback (127.0.0.1, port 0) with raw clients, on the real clock: sockets
// wait in the kernel, where a simulated clock cannot follow them.
#include "base/http/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/net/errors.h"

namespace talvor::http {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

auto msSince(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t);
}

struct Answer {
  int status = 0;
  std::map<std::string, std::string> header;  // lower-case names
  std::string body;
  int chunks = 0;
};

// A client that speaks just enough HTTP to check the server's bytes.
class RawClient {
 public:
  explicit RawClient(const std::string& addr) {
    auto c = net::dial(addr, 5s);
    EXPECT_TRUE(c.has_value()) << c.error().message();
    if (c) conn = *c;
  }

  void send(std::string_view s) { ASSERT_TRUE(conn->write(s).has_value()); }

  // Reads until `delim` is buffered; false on EOF or error (the reason in `lastError`).
  bool readUntil(std::string_view delim) {
    while (buf.find(delim) == std::string::npos) {
      if (!more()) return false;
    }
    return true;
  }

  bool more() {
    char tmp[4096];
    auto n = conn->read(tmp);
    if (!n) {
      lastError = n.error().message();
      return false;
    }
    buf.append(tmp, *n);
    return true;
  }

  std::string take(size_t n) {
    std::string s = buf.substr(0, n);
    buf.erase(0, n);
    return s;
  }

  // The head and, unless `headOnly`, the whole body of the next answer.
  std::optional<Answer> answer(bool headOnly = false) {
    if (!readUntil("\r\n\r\n")) return std::nullopt;
    Answer a;
    std::string head = take(buf.find("\r\n\r\n") + 4);
    a.status = std::stoi(head.substr(9, 3));
    size_t pos = head.find("\r\n") + 2;
    while (pos < head.size() - 2) {
      size_t end = head.find("\r\n", pos);
      std::string line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.header[name] = line.substr(colon + 2);
      pos = end + 2;
    }
    if (headOnly) return a;
    if (a.header.contains("content-length")) {
      size_t n = std::stoul(a.header["content-length"]);
      while (buf.size() < n)
        if (!more()) return std::nullopt;
      a.body = take(n);
    } else if (a.header["transfer-encoding"] == "chunked") {
      for (;;) {
        auto chunk = nextChunk();
        if (!chunk) return std::nullopt;
        if (chunk->empty()) break;
        a.body += *chunk;
        ++a.chunks;
      }
    } else {
      while (more()) {
      }
      a.body = take(buf.size());
    }
    return a;
  }

  // One chunk of a chunked body; "" for the last one.
  std::optional<std::string> nextChunk() {
    if (!readUntil("\r\n")) return std::nullopt;
    size_t n = std::stoul(take(buf.find("\r\n") + 2), nullptr, 16);
    while (buf.size() < n + 2)
      if (!more()) return std::nullopt;
    std::string data = take(n);
    take(2);
    return data;
  }

  // True when the server ended the connection (EOF, reset or closed).
  bool ended() {
    while (more()) {
    }
    return true;
  }

  net::ConnPtr conn;
  std::string buf;
  std::string lastError;
};

// A listener whose connections count the bytes the server reads from them.
class CountingListener final : public net::Listener {
 public:
  explicit CountingListener(net::ListenerPtr inner) : inner_(std::move(inner)) {}
  base::Result<net::ConnPtr> accept() override {
    auto c = inner_->accept();
    if (!c) return c;
    return net::ConnPtr(std::make_shared<CountingConn>(*c, read_));
  }
  base::Result<void> close() override { return inner_->close(); }
  net::Addr addr() const override { return inner_->addr(); }
  size_t bytesRead() const { return read_->load(); }

 private:
  class CountingConn final : public net::Conn {
   public:
    CountingConn(net::ConnPtr c, std::shared_ptr<std::atomic<size_t>> n)
        : c_(std::move(c)), n_(std::move(n)) {}
    base::Result<size_t> read(std::span<char> buf) override {
      auto r = c_->read(buf);
      if (r) *n_ += *r;
      return r;
    }
    base::Result<size_t> write(std::string_view d) override { return c_->write(d); }
    base::Result<void> close() override { return c_->close(); }
    base::Result<void> closeWrite() override { return c_->closeWrite(); }
    void setDeadline(base::Time t) override { c_->setDeadline(t); }
    void setReadDeadline(base::Time t) override { c_->setReadDeadline(t); }
    void setWriteDeadline(base::Time t) override { c_->setWriteDeadline(t); }
    std::string localAddr() const override { return c_->localAddr(); }
    std::string remoteAddr() const override { return c_->remoteAddr(); }
    bool peerGone() override { return c_->peerGone(); }

   private:
    net::ConnPtr c_;
    std::shared_ptr<std::atomic<size_t>> n_;
  };

  net::ListenerPtr inner_;
  std::shared_ptr<std::atomic<size_t>> read_ = std::make_shared<std::atomic<size_t>>(0);
};

// A server on 127.0.0.1 with a port of the system's choice, serving on a thread of its own.
class Running {
 public:
  explicit Running(ServerConfig cfg, bool counting = false) : server(std::move(cfg)) {
    auto l = net::listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    listener = *l;
    if (counting) {
      counter = std::make_shared<CountingListener>(listener);
      listener = counter;
    }
    addr = listener->addr().toString();
    serving = std::thread([this] { served = server.serve(listener); });
  }
  ~Running() {
    server.close();
    serving.join();
  }

  Server server;
  net::ListenerPtr listener;
  std::shared_ptr<CountingListener> counter;
  std::string addr;
  std::thread serving;
  base::Result<void> served;
};

TEST(Server, KeepAliveAnswersPipelinedRequestsInOrder) {
  std::vector<std::string> seen;
  std::mutex mu;
  Running s(ServerConfig{.handler = [&](ResponseWriter& w, Request& r) {
    {
      std::lock_guard l(mu);
      seen.push_back(r.method + " " + r.url.path + " " + r.query().get("n") + " " + r.proto + " " +
                     r.host + " " + r.header.get("x-dravo-sirdal-admin") + " " + r.remoteAddr);
    }
    w.header().set("content-type", "text/plain; charset=utf-8");
    (void)w.write("antwort " + r.query().get("n"));
  }});
  RawClient c(s.addr);
  std::string me = c.conn->localAddr();
  c.send(
      "GET /api/state?n=1 HTTP/1.1\r\nHost: h:1\r\nX-DRAVO-SIRDAL-ADMIN: t\r\n\r\n"
      "GET /a%20b?n=2 HTTP/1.1\r\nHost: h:1\r\n\r\n");
  auto a1 = c.answer();
  auto a2 = c.answer();
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(a1->status, 200);
  EXPECT_EQ(a1->body, "antwort 1");
  EXPECT_EQ(a1->header["content-length"], "9");
  EXPECT_EQ(a1->header["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(a2->body, "antwort 2");

  c.send("GET /x?n=3 HTTP/1.1\r\nHost: h:1\r\nConnection: close\r\n\r\n");
  auto a3 = c.answer();
  ASSERT_TRUE(a3);
  EXPECT_EQ(a3->header["connection"], "close");
  EXPECT_TRUE(c.ended());
  EXPECT_EQ(c.buf, "");

  std::lock_guard l(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "GET /api/state 1 HTTP/1.1 h:1 t " + me);
  EXPECT_EQ(seen[1], "GET /a b 2 HTTP/1.1 h:1  " + me);
}

TEST(Server, RefusesMalformedHeadsAndClosesTheConnection) {
  Running s(ServerConfig{.handler = [](ResponseWriter& w, Request&) { (void)w.write("x"); }});
  struct Case {
    std::string req;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 400, "400 Bad Request: missing required Host header"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
       "400 Bad Request: too many Host headers"},
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400, "400 Bad Request: invalid URI"},
      {"BL@H / HTTP/1.1\r\n\r\n", 400, "400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(90 * 1024, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large"},
      {"GET / HTTP/1.1\r\nHost: a\r\nExpect: wunder\r\n\r\n", 417, "417 Expectation Failed"},
  };
  for (const Case& c : cases) {
    RawClient cl(s.addr);
    cl.send(c.req);
    auto a = cl.answer();
    ASSERT_TRUE(a) << c.body;
    EXPECT_EQ(a->status, c.status) << c.body;
    EXPECT_EQ(a->body, c.body);
    EXPECT_EQ(a->header["connection"], "close");
  }
}

TEST(Server, AHeadTrickledSlowlyIsCutAtTheHeaderDeadline) {
  EXPECT_EQ(ServerConfig{}.readHeaderTimeout, 5s);
  Running s(ServerConfig{.handler = [](ResponseWriter&, Request&) { ADD_FAILURE(); },
                         .readHeaderTimeout = 300ms});

  // A client that says nothing at all is closed too.
  RawClient silent(s.addr);

  RawClient c(s.addr);
  auto start = SteadyClock::now();
  std::atomic<bool> closed{false};
  std::thread reader([&] {
    c.ended();
    closed = true;
  });
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Langsam: " + std::string(100, 'x');
  for (size_t i = 0; i < head.size() && !closed && msSince(start) < 3s; ++i) {
    if (!c.conn->write(head.substr(i, 1))) break;
    std::this_thread::sleep_for(50ms);
  }
  reader.join();
  auto took = msSince(start);
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(c.buf, "");  // no answer, just the end

  EXPECT_TRUE(silent.ended());
  EXPECT_LT(msSince(start), 2s);
}

TEST(Server, ABodyIsNeverReadBeyondTheHandlersLimit) {
  const size_t kBody = 4 * 1024 * 1024;
  Running s(ServerConfig{.handler =
                             [](ResponseWriter& w, Request& r) {
                               auto b = r.body(1001);
                               if (!b) {
                                 error(w, b.error().message(), 400);
                                 return;
                               }
                               if (b->size() > 1000) {
                                 error(w, "zu groß", 413);
                                 return;
                               }
                               (void)w.write("gelesen " + std::to_string(b->size()));
                             }},
            /*counting=*/true);
  RawClient c(s.addr);
  std::string head =
      "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  std::thread writer([&] {
    (void)c.conn->write(head);
    // Blocks once the socket buffers are full, and fails when the server closes.
    (void)c.conn->write(std::string(kBody, 'b'));
  });
  auto a = c.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
  EXPECT_EQ(a->header["connection"], "close");
  EXPECT_EQ(a->body, "zu groß\n");
  (void)c.conn->close();
  writer.join();
  // The head, the 1001 bytes asked for, and at most one read buffer of what came with the head.
  EXPECT_LE(s.counter->bytesRead(), head.size() + 1001 + 4096);

  // A small body that came along with its head does not cost the connection.
  RawClient k(s.addr);
  k.send("POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc");
  auto first = k.answer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "gelesen 3");
  k.send("POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nxy\r\n0\r\n\r\n");
  auto second = k.answer();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "gelesen 2");
  EXPECT_FALSE(second->header.contains("connection"));

  // Chunk framing that carries no data is not read on and on either.
  size_t before = s.counter->bytesRead();
  RawClient x(s.addr);
  std::thread flood([&] {
    (void)x.conn->write("POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1;");
    (void)x.conn->write(std::string(kBody, 'e'));
  });
  auto refused = x.answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, "http: chunked encoding contains too much non-data\n");
  EXPECT_EQ(refused->header["connection"], "close");
  (void)x.conn->close();
  flood.join();
  EXPECT_LE(s.counter->bytesRead() - before, 16 * 1024 + 2 * 4096 + 100);
}

TEST(Server, ExpectContinueIsAnsweredWhenTheHandlerReadsTheBody) {
  Running s(ServerConfig{.handler = [](ResponseWriter& w, Request& r) {
    (void)w.write("echo " + r.body(100).value_or("?"));
  }});
  RawClient c(s.addr);
  c.send("PUT /x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(c.readUntil("\r\n\r\n"));
  EXPECT_EQ(c.take(c.buf.size()), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("abcd");
  auto a = c.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "echo abcd");
}

TEST(Server, ClientThatLeavesEndsTheRequestContextWithin100ms) {
  auto started = base::Chan<base::Unit>::make(1);
  auto ended = base::Chan<SteadyClock::time_point>::make(1);
  Running s(ServerConfig{.handler = [&](ResponseWriter&, Request& r) {
    started.send(base::Unit{});
    base::select(base::recvCase(r.context().done()), base::timeoutCase(base::realClock(), 5s));
    ended.send(SteadyClock::now());
  }});
  RawClient c(s.addr);
  c.send("GET /warte HTTP/1.1\r\nHost: a\r\n\r\n");
  started.recv();
  auto left = SteadyClock::now();
  ASSERT_TRUE(c.conn->close().has_value());
  auto at = ended.recv();
  ASSERT_TRUE(at);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(*at - left), 100ms);
}

TEST(Server, ShutdownClosesIdleConnectionsAndEndsARunningStreamAtTheDeadline) {
  auto streaming = base::Chan<base::Unit>::make(1);
  auto streamEnded = base::Chan<std::string>::make(1);
  Running s(ServerConfig{.handler = [&](ResponseWriter& w, Request& r) {
    if (r.url.path != "/api/stream") {
      (void)w.write("ok");
      return;
    }
    w.header().set("Content-Type", "text/event-stream");
    w.writeHeader(200);
    w.flush();
    streaming.send(base::Unit{});
    r.context().done().recv();
    streamEnded.send(r.context().err()->message());
  }});
  RawClient idle(s.addr);
  idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(idle.answer());
  RawClient stream(s.addr);
  stream.send("GET /api/stream HTTP/1.1\r\nHost: a\r\n\r\n");
  auto head = stream.answer(/*headOnly=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header["transfer-encoding"], "chunked");
  streaming.recv();

  auto start = SteadyClock::now();
  std::atomic<long long> idleClosedAfter{-1};
  std::thread idleWatch([&] {
    idle.ended();
    idleClosedAfter = msSince(start).count();
  });
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), 2s, base::realClock());
  auto r = s.server.shutdown(ctx);
  auto took = msSince(start);
  cancel();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 2300ms);

  idleWatch.join();
  EXPECT_GE(idleClosedAfter.load(), 0);
  EXPECT_LT(idleClosedAfter.load(), 500);  // at once, not at the deadline
  EXPECT_EQ(streamEnded.recv(), "context canceled");
  EXPECT_TRUE(stream.ended());

  s.serving.join();
  s.serving = std::thread([] {});
  ASSERT_FALSE(s.served.has_value());
  EXPECT_TRUE(s.served.error().is(kServerClosed));
  EXPECT_EQ(s.served.error().message(), "http: Server closed");
}

TEST(Server, ShutdownWithoutRunningRequestsReturnsAtOnce) {
  Running s(ServerConfig{.handler = [](ResponseWriter& w, Request&) { (void)w.write("ok"); }});
  RawClient idle(s.addr);
  idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(idle.answer());
  auto start = SteadyClock::now();
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), 2s, base::realClock());
  EXPECT_TRUE(s.server.shutdown(ctx).has_value());
  cancel();
  EXPECT_LT(msSince(start), 500ms);
  EXPECT_TRUE(idle.ended());
  EXPECT_FALSE(net::dial(s.addr, 1s).has_value());
}

TEST(Server, ThreeHundredStreamsAreHeldAndEachGetsAFlushedChunk) {
  constexpr int kStreams = 300;
  // Each stream costs a descriptor on both sides plus the server's eventfd per socket.
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 4 * kStreams + 100 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4 * kStreams + 100);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  ASSERT_GE(lim.rlim_cur, 4 * kStreams + 100u) << "descriptor limit too low";

  std::atomic<int> open{0};
  auto ended = base::Chan<base::Unit>::make(kStreams);
  Running s(ServerConfig{.handler = [&](ResponseWriter& w, Request& r) {
    w.header().set("Content-Type", "text/event-stream");
    w.writeHeader(200);
    (void)w.write("event: hallo\ndata: " + r.query().get("i") + "\n\n");
    ++open;
    w.flush();
    r.context().done().recv();
    --open;
    ended.send(base::Unit{});
  }});
  auto start = SteadyClock::now();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<RawClient>(s.addr));
    clients.back()->send("GET /api/stream?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n");
  }
  for (int i = 0; i < kStreams; ++i) {
    RawClient& c = *clients[i];
    c.conn->setReadDeadline(base::realClock().now().add(20s));
    auto head = c.answer(/*headOnly=*/true);
    ASSERT_TRUE(head) << i << ": " << c.lastError;
    auto chunk = c.nextChunk();
    ASSERT_TRUE(chunk) << i;
    EXPECT_EQ(*chunk, "event: hallo\ndata: " + std::to_string(i) + "\n\n");
  }
  EXPECT_EQ(open.load(), kStreams);
  EXPECT_LT(msSince(start), 20s);
  clients.clear();  // the clients leave; every stream's context ends
  for (int i = 0; i < kStreams; ++i)
    ASSERT_EQ(base::select(base::recvCase(ended), base::timeoutCase(base::realClock(), 5s)), 0);
  EXPECT_EQ(open.load(), 0);
}

}  // namespace
}  // namespace talvor::http
