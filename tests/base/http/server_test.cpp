// The server on loopback (127.0.0.1, port 0) with raw clients, on the real clock: sockets
// wait in the kernel, where a simulated clock cannot follow them.
#include "base/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/net/errors.h"
#include "base/task_group.h"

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
                     r.host + " " + r.header.get("x-dravo-sirdal-admin") + " " + r.remoteAddr +
                     (r.header.has("Host") ? " Host im Kopf" : ""));
    }
    w.header().set("content-type", "text/plain; charset=utf-8");
    (void)w.write("antwort " + r.query().get("n"));
  }});
  RawClient c(s.addr);
  std::string me = c.conn->localAddr();
  c.send(
      "GET /api/state?n=1 HTTP/1.1\r\nHost: h:1\r\nX-DRAVO-SIRDAL-ADMIN: t\r\n\r\n"
      "GET /a%20b?n=2 HTTP/1.1\r\nhOST: h:1\r\n\r\n");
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
      {"POST / HTTP/1.1\r\nHost: a\r\nContent Length: 3\r\n\r\nabc", 400, "400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501,
       "501 Not Implemented"},
      // Chunk data not followed by CRLF: the request after it must not be served.
      {"POST /api/pins HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
       "15\r\n{\"pins\":[{\"id\":\"a\"}]}XX0\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",
       400, "400 Bad Request"},
  };
  for (const Case& c : cases) {
    RawClient cl(s.addr);
    cl.send(c.req);
    auto a = cl.answer();
    ASSERT_TRUE(a) << c.body;
    EXPECT_EQ(a->status, c.status) << c.body;
    EXPECT_EQ(a->body, c.body);
    EXPECT_EQ(a->header["connection"], "close");
    EXPECT_TRUE(cl.ended());
    EXPECT_EQ(cl.buf, "") << c.body;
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
                               auto b = r.body(1000);
                               if (!b && b.error().is(kBodyTooLarge)) {
                                 error(w, "zu groß", 413);
                                 return;
                               }
                               if (!b) {
                                 error(w, b.error().message(), 400);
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
  // The length tells before any of the body is read: the head and at most one read buffer of
  // what came with it.
  EXPECT_LE(s.counter->bytesRead(), head.size() + 4096);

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

TEST(Server, AFailingHandlerIsAnswered500OrItsConnectionIsCut) {
  Running s(ServerConfig{.handler = [](ResponseWriter& w, Request& r) {
    const std::string art = r.query().get("art");
    if (art == "speicher") throw std::bad_alloc();
    if (art == "anders") throw 7;
    if (art == "halb") {
      // Set and written, but nothing has gone out yet: dropped for the failure's answer.
      w.header().set("Content-Type", "application/json");
      w.header().set("ETag", "\"x\"");
      w.writeHeader(200);
      (void)w.write("{\"ok\":true");
      throw std::runtime_error("mittendrin");
    }
    if (art == "gesendet") {
      w.writeHeader(200);
      (void)w.write(std::string(3000, 'a'));
      w.flush();
      throw std::runtime_error("nach dem Kopf");
    }
    (void)w.write("gut");
  }});
  for (const char* art : {"speicher", "anders", "halb"}) {
    RawClient c(s.addr);
    c.send(std::string("GET /x?art=") + art + " HTTP/1.1\r\nHost: a\r\n\r\n");
    auto a = c.answer();
    ASSERT_TRUE(a) << art;
    EXPECT_EQ(a->status, 500) << art;
    EXPECT_EQ(a->body, std::string(kHandlerFehlerText) + "\n") << art;
    EXPECT_EQ(a->header["content-type"], "text/plain; charset=utf-8") << art;
    EXPECT_FALSE(a->header.contains("etag")) << art;
    EXPECT_EQ(a->header["connection"], "close") << art;
    EXPECT_TRUE(c.ended());
    EXPECT_EQ(c.buf, "");
  }
  // Once the head is out, the answer stays unfinished: no last chunk, the connection cut.
  RawClient c(s.addr);
  c.send("GET /x?art=gesendet HTTP/1.1\r\nHost: a\r\n\r\n");
  auto kopf = c.answer(/*headOnly=*/true);
  ASSERT_TRUE(kopf);
  EXPECT_EQ(kopf->status, 200);
  EXPECT_EQ(kopf->header["transfer-encoding"], "chunked");
  auto stueck = c.nextChunk();
  ASSERT_TRUE(stueck);
  EXPECT_EQ(*stueck, std::string(3000, 'a'));
  EXPECT_FALSE(c.nextChunk());
  // The server goes on serving.
  RawClient d(s.addr);
  d.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  auto gut = d.answer();
  ASSERT_TRUE(gut);
  EXPECT_EQ(gut->status, 200);
  EXPECT_EQ(gut->body, "gut");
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

// The context of one request ends with it, for whoever kept it; the next request on the
// connection starts with a live one.
TEST(Server, ARequestContextKeptByTheHandlerEndsWithTheRequest) {
  std::mutex mu;
  std::vector<base::Context> kept;
  std::vector<bool> liveAtStart;
  Running s(ServerConfig{.handler = [&](ResponseWriter& w, Request& r) {
    std::lock_guard l(mu);
    liveAtStart.push_back(!r.context().err());
    if (r.url.path == "/behalten") kept.push_back(r.context());
    (void)w.write("ok");
  }});
  RawClient c(s.addr);
  for (const char* path : {"/", "/", "/behalten", "/", "/behalten", "/"}) {
    c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(c.answer());
  }
  std::lock_guard l(mu);
  EXPECT_EQ(liveAtStart, std::vector<bool>(6, true));
  ASSERT_EQ(kept.size(), 2u);
  for (const base::Context& k : kept) EXPECT_TRUE(k.err() && k.err()->is(base::kCanceled));
}

TEST(Server, ABodyKeptByTheHandlerNeverReadsALaterRequest) {
  std::mutex mu;
  std::vector<Request> kept;
  std::vector<std::string> seen;
  Running s(ServerConfig{.handler = [&](ResponseWriter& w, Request& r) {
    std::lock_guard l(mu);
    if (r.url.path == "/alt") {
      auto alt = kept.front().body(100);
      seen.push_back(alt ? "alt: " + *alt : "alt: " + alt.error().message());
    }
    auto b = r.body(100);
    seen.push_back(b ? *b : b.error().message());
    if (r.url.path == "/behalten") kept.push_back(r);
    (void)w.write("ok");
  }});
  RawClient c(s.addr);
  for (std::string path : {"/", "/behalten", "/", "/alt", "/alt"}) {
    // Each body names its request: its path's first letter, then "abc".
    c.send("POST " + path + " HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n" +
           (path.size() > 1 ? path[1] : '-') + "abc");
    ASSERT_TRUE(c.answer());
  }
  std::lock_guard l(mu);
  const std::string closed = "alt: http: invalid Read on closed Body";
  EXPECT_EQ(seen, (std::vector<std::string>{"-abc", "babc", "-abc", closed, "aabc", closed,
                                            "aabc"}));
}

TEST(Server, ShutdownClosesIdleConnectionsAndEndsARunningRequestAtTheDeadline) {
  auto running = base::Chan<base::Unit>::make(1);
  auto ended = base::Chan<std::string>::make(1);
  Running s(ServerConfig{.handler = [&](ResponseWriter& w, Request& r) {
    if (r.url.path != "/api/lang") {
      (void)w.write("ok");
      return;
    }
    w.writeHeader(200);
    w.flush();
    running.send(base::Unit{});
    r.context().done().recv();
    ended.send(r.context().err()->message());
  }});
  RawClient idle(s.addr);
  idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(idle.answer());
  RawClient lang(s.addr);
  lang.send("GET /api/lang HTTP/1.1\r\nHost: a\r\n\r\n");
  auto head = lang.answer(/*headOnly=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header["transfer-encoding"], "chunked");
  running.recv();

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
  EXPECT_EQ(ended.recv(), "context canceled");
  EXPECT_TRUE(lang.ended());

  s.serving.join();
  s.serving = std::thread([] {});
  ASSERT_FALSE(s.served.has_value());
  EXPECT_TRUE(s.served.error().is(kServerClosed));
  EXPECT_EQ(s.served.error().message(), "http: Server closed");
}

// Event streams never end by themselves: shutdown ends their contexts at once, and each answer
// still ends with its last chunk, also for a stream that begins while the shutdown waits.
TEST(Server, ShutdownEndsFiftyEventStreamsAtOnceAndCompletesEach) {
  constexpr int kStreams = 50;
  auto open = base::Chan<base::Unit>::make(kStreams + 1);
  auto release = base::Chan<base::Unit>::make();
  auto arrived = base::Chan<base::Unit>::make(1);
  Running s(ServerConfig{.handler = [&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/spaet") {
      arrived.send(base::Unit{});
      release.recv();  // holds the shutdown until the stream begins
    }
    w.header().set("Content-Type", "text/event-stream");
    w.writeHeader(200);
    (void)w.write("data: hallo\n\n");
    w.flush();
    open.send(base::Unit{});
    r.context().done().recv();
    (void)w.write("data: ende\n\n");
  }});
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<RawClient>(s.addr));
    clients.back()->send("GET /api/stream HTTP/1.1\r\nHost: a\r\n\r\n");
  }
  for (int i = 0; i < kStreams; ++i) open.recv();
  RawClient late(s.addr);
  late.send("GET /spaet HTTP/1.1\r\nHost: a\r\n\r\n");
  arrived.recv();

  auto start = SteadyClock::now();
  base::Result<void> r;
  std::thread stopping([&] {
    auto [ctx, cancel] = base::withTimeout(base::Context::background(), 3s, base::realClock());
    r = s.server.shutdown(ctx);
    cancel();
  });
  std::this_thread::sleep_for(50ms);
  release.send(base::Unit{});
  stopping.join();
  EXPECT_TRUE(r.has_value()) << r.error().message();
  EXPECT_LT(msSince(start), 500ms);
  clients.push_back(std::make_unique<RawClient>(std::move(late)));
  for (auto& c : clients) {
    auto a = c->answer();
    ASSERT_TRUE(a) << c->lastError;
    EXPECT_EQ(a->body, "data: hallo\n\ndata: ende\n\n");
    EXPECT_TRUE(c->ended());
  }
}

// Answers "/kurz" with "ok", anything else with an event stream that stays open until its
// context ends; each stream's start and end are told to `opened` and `ended`.
Handler plainOrStream(base::Chan<base::Unit> opened, base::Chan<base::Unit> ended) {
  return [opened, ended](ResponseWriter& w, Request& r) {
    if (r.url.path == "/kurz") {
      (void)w.write("ok");
      return;
    }
    w.header().set("Content-Type", "text/event-stream");
    w.writeHeader(200);
    w.flush();
    opened.send(base::Unit{});
    r.context().done().recv();
    ended.send(base::Unit{});
  };
}

// A stream gives its loop place to a fresh thread at once, and that thread may take the next
// stream before its starter has got back. With both starters paused right after the start (and
// the watcher held, so that it gives no place away itself), the thread started last must still
// stay in the loop: a connection accepted before the streams is served after them.
TEST(Server, StreamsHandingOverWhileTheirStartersLagLeaveAThreadInTheLoop) {
  auto paused = base::Chan<base::Unit>::make(8);
  auto points = base::Chan<HandOver>::make(64);
  auto release = base::Chan<base::Unit>::make();
  auto hook = [&](HandOver p) {
    if (p == HandOver::loopWaits || p == HandOver::loopLeaves) {
      points.offer(p, base::Offer::dropNewest);
      return;
    }
    if (p == HandOver::replacementStarted) paused.offer(base::Unit{}, base::Offer::dropNewest);
    base::select(base::recvCase(release), base::timeoutCase(base::realClock(), 5s));
  };
  Running s(ServerConfig{
      .handler = plainOrStream(base::Chan<base::Unit>::make(2), base::Chan<base::Unit>::make(2)),
      .handOverHook = hook});
  auto next = [](const auto& c) {
    return base::select(base::recvCase(c), base::timeoutCase(base::realClock(), 5s)) == 0;
  };
  // Accepted, and so given to the loop, before the streams are.
  RawClient plain(s.addr);
  // The first thread waits, takes the first stream and starts the second thread, which waits,
  // takes the second stream and starts the third; the third then decides whether it stays.
  RawClient first(s.addr);
  first.send("GET /strom HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(next(paused));
  RawClient second(s.addr);
  second.send("GET /strom HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(next(paused));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(next(points)) << i;
  release.close();

  for (RawClient* c : {&first, &second}) {
    c->conn->setReadDeadline(base::realClock().now().add(5s));
    auto head = c->answer(/*headOnly=*/true);
    ASSERT_TRUE(head) << c->lastError;
    EXPECT_EQ(head->status, 200);
  }
  plain.conn->setReadDeadline(base::realClock().now().add(1s));
  plain.send("GET /kurz HTTP/1.1\r\nHost: a\r\n\r\n");
  auto a = plain.answer();
  ASSERT_TRUE(a) << plain.lastError;
  EXPECT_EQ(a->body, "ok");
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

// Each stream costs a socket and its eventfd on both sides; raises the limit when it can.
bool descriptorsForStreams(rlim_t streams) {
  const rlim_t need = 4 * streams + 100;
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur < need && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = std::min(lim.rlim_max, need);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  return lim.rlim_cur >= need;
}

TEST(Server, ThreeHundredStreamsAreHeldAndEachGetsAFlushedChunk) {
  constexpr int kStreams = 300;
  ASSERT_TRUE(descriptorsForStreams(kStreams)) << "descriptor limit too low";

  std::atomic<int> open{0};
  auto ended = base::Chan<base::Unit>::make(kStreams);
  auto halten = [&](ResponseWriter& w, Request& r) {
    w.header().set("Content-Type", "text/event-stream");
    w.writeHeader(200);
    (void)w.write("event: hallo\ndata: " + r.query().get("i") + "\n\n");
    ++open;
    w.flush();
    r.context().done().recv();
    --open;
    ended.send(base::Unit{});
  };
  // Each handler holds its thread, so the loop starts 300 replacements; under a sanitizer on a
  // busy machine that outlasts the default head time-out, which this test is not about.
  Running s(ServerConfig{.handler = halten, .readHeaderTimeout = 20s});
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

// Bursts of streams opened at once, one burst after the other: each stream gives its loop place
// away as it begins and takes it back as it ends, and after each burst a connection accepted
// before it still has a plain request answered within a second.
TEST(Server, AfterEachBurstOfStreamsAPlainRequestIsAnsweredWithinASecond) {
  constexpr int kStreams = 200;
  constexpr int kBursts = 5;
  ASSERT_TRUE(descriptorsForStreams(kStreams)) << "descriptor limit too low";
  auto opened = base::Chan<base::Unit>::make(kStreams);
  auto ended = base::Chan<base::Unit>::make(kStreams);
  Running s(ServerConfig{.handler = plainOrStream(opened, ended)});
  auto next = [](const base::Chan<base::Unit>& c) {
    return base::select(base::recvCase(c), base::timeoutCase(base::realClock(), 20s)) == 0;
  };
  RawClient plain(s.addr);
  for (int burst = 0; burst < kBursts; ++burst) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kStreams; ++i) clients.push_back(std::make_unique<RawClient>(s.addr));
    for (auto& c : clients) c->send("GET /strom HTTP/1.1\r\nHost: a\r\n\r\n");
    for (int i = 0; i < kStreams; ++i) ASSERT_TRUE(next(opened)) << burst << "/" << i;
    plain.conn->setReadDeadline(base::realClock().now().add(1s));
    plain.send("GET /kurz HTTP/1.1\r\nHost: a\r\n\r\n");
    auto a = plain.answer();
    ASSERT_TRUE(a) << burst << ": " << plain.lastError;
    EXPECT_EQ(a->body, "ok");
    clients.clear();
    for (int i = 0; i < kStreams; ++i) ASSERT_TRUE(next(ended)) << burst << "/" << i;
  }
}

size_t threadsOfThisProcess() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
  return n;
}

// A stream the loop holds, fed by a producer of the test: its pump writes what was queued, and
// "ende" ends it.
struct Postfach {
  std::string nr;  // the request's "i"
  std::mutex mu;
  std::vector<std::string> offen;
  std::shared_ptr<StreamWaker> waker;
  void senden(std::string m) {
    {
      std::lock_guard l(mu);
      offen.push_back(std::move(m));
    }
    waker->wake();
  }
};

class PostfachPumpe final : public StreamPump {
 public:
  PostfachPumpe(std::shared_ptr<Postfach> p, base::Chan<base::Unit> weg)
      : p_(std::move(p)), weg_(std::move(weg)) {}
  ~PostfachPumpe() override { weg_.offer(base::Unit{}, base::Offer::dropNewest); }
  bool pump(ResponseWriter& w) override {
    std::vector<std::string> neu;
    {
      std::lock_guard l(p_->mu);
      neu.swap(p_->offen);
    }
    for (const std::string& m : neu) {
      if (m == "ende") return false;
      (void)w.write("data: " + m + "\n\n");
    }
    w.flush();
    return true;
  }

 private:
  std::shared_ptr<Postfach> p_;
  base::Chan<base::Unit> weg_;
};

// "/kurz" answers "ok"; anything else opens a stream that the loop holds, greeting with
// "data: start". Each stream's mailbox goes to `offen`, each dropped pump is told to `weg`.
Handler gehalteneStroeme(base::Chan<std::shared_ptr<Postfach>> offen, base::Chan<base::Unit> weg) {
  return [offen, weg](ResponseWriter& w, Request& r) {
    if (r.url.path == "/kurz") {
      (void)w.write("ok");
      return;
    }
    StreamLoop* loop = r.streamLoop();
    if (!loop) return error(w, "keine Schleife", 500);
    auto p = std::make_shared<Postfach>();
    p->nr = r.query().get("i");
    p->waker = loop->waker();
    w.header().set("Content-Type", "text/event-stream");
    w.writeHeader(200);
    (void)w.write("data: start\n\n");
    w.flush();
    loop->hold(std::make_shared<PostfachPumpe>(p, weg));
    offen.send(p);
  };
}

// Held streams wait without threads and get their events in order. They end in each of the
// three ways: their pump says so (the connection then carries the next request), their client
// leaves, or the server shuts down (each answer still ends with its last chunk).
TEST(Server, HeldStreamsNeedNoThreadGetTheirEventsInOrderAndEndEachWay) {
  constexpr int kJeWeg = 100;
  constexpr int kStreams = 3 * kJeWeg;
  constexpr int kEvents = 20;
  ASSERT_TRUE(descriptorsForStreams(kStreams)) << "descriptor limit too low";
  auto offen = base::Chan<std::shared_ptr<Postfach>>::make(kStreams);
  auto weg = base::Chan<base::Unit>::make(kStreams);
  Running s(ServerConfig{.handler = gehalteneStroeme(offen, weg)});
  RawClient first(s.addr);
  first.send("GET /kurz HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(first.answer());
  const size_t before = threadsOfThisProcess();

  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kStreams; ++i) clients.push_back(std::make_unique<RawClient>(s.addr));
  for (int i = 0; i < kStreams; ++i)
    clients[i]->send("GET /strom?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n");
  // In the order of the clients.
  std::vector<std::shared_ptr<Postfach>> postfaecher(kStreams);
  for (int i = 0; i < kStreams; ++i) {
    auto p = base::select(
        base::recvCase(offen, [&](auto p) { postfaecher.at(std::stoul((*p)->nr)) = *p; }),
        base::timeoutCase(base::realClock(), 20s));
    ASSERT_EQ(p, 0) << i;
  }
  // Threads that the watcher put in the loop for slow turns of the burst leave again.
  auto start = SteadyClock::now();
  while (threadsOfThisProcess() >= before + 5 && msSince(start) < 5s)
    std::this_thread::sleep_for(10ms);
  EXPECT_LT(threadsOfThisProcess(), before + 5);

  for (int k = 0; k < kEvents; ++k)
    for (auto& p : postfaecher) p->senden(std::to_string(k));
  std::string erwartet = "data: start\n\n";
  for (int k = 0; k < kEvents; ++k) erwartet += "data: " + std::to_string(k) + "\n\n";
  for (int i = 0; i < kStreams; ++i) {
    RawClient& c = *clients[i];
    c.conn->setReadDeadline(base::realClock().now().add(10s));
    auto head = c.answer(/*headOnly=*/true);
    ASSERT_TRUE(head) << i << ": " << c.lastError;
    std::string body;
    while (body.size() < erwartet.size()) {
      auto chunk = c.nextChunk();
      ASSERT_TRUE(chunk) << i << ": " << c.lastError;
      body += *chunk;
    }
    ASSERT_EQ(body, erwartet) << i;
  }

  auto dropped = [&](int n) {
    for (int i = 0; i < n; ++i)
      if (base::select(base::recvCase(weg), base::timeoutCase(base::realClock(), 5s)) != 0)
        return false;
    return true;
  };
  // Ended by the pump: the answer ends, and the connection serves on.
  for (int i = 0; i < kJeWeg; ++i) postfaecher[i]->senden("ende");
  for (int i = 0; i < kJeWeg; ++i) {
    RawClient& c = *clients[i];
    auto last = c.nextChunk();
    ASSERT_TRUE(last) << i << ": " << c.lastError;
    EXPECT_EQ(*last, "") << i;
    c.send("GET /kurz HTTP/1.1\r\nHost: a\r\n\r\n");
    auto a = c.answer();
    ASSERT_TRUE(a) << i << ": " << c.lastError;
    EXPECT_EQ(a->body, "ok");
  }
  ASSERT_TRUE(dropped(kJeWeg));
  // Ended by the client leaving.
  for (int i = kJeWeg; i < 2 * kJeWeg; ++i) clients[i].reset();
  ASSERT_TRUE(dropped(kJeWeg));
  // Ended by the shutdown, each answer completed.
  start = SteadyClock::now();
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), 3s, base::realClock());
  auto r = s.server.shutdown(ctx);
  cancel();
  EXPECT_TRUE(r.has_value()) << r.error().message();
  EXPECT_LT(msSince(start), 1s);
  ASSERT_TRUE(dropped(kJeWeg));
  for (int i = 2 * kJeWeg; i < kStreams; ++i) {
    RawClient& c = *clients[i];
    auto last = c.nextChunk();
    ASSERT_TRUE(last) << i << ": " << c.lastError;
    EXPECT_EQ(*last, "") << i;
    EXPECT_TRUE(c.ended());
  }
}

// A plain request on `c` is answered "ok" within `frist`.
void kurzBinnen(RawClient& c, std::chrono::milliseconds frist) {
  auto start = SteadyClock::now();
  c.conn->setReadDeadline(base::realClock().now().add(frist + 1s));
  c.send("GET /kurz HTTP/1.1\r\nHost: a\r\n\r\n");
  auto a = c.answer();
  ASSERT_TRUE(a) << c.lastError;
  EXPECT_EQ(a->body, "ok");
  EXPECT_LT(msSince(start), frist);
}

// Opens a held stream "i" on `c` and returns its mailbox as the handler hands it over.
std::shared_ptr<Postfach> haltenAuf(RawClient& c, const base::Chan<std::shared_ptr<Postfach>>& offen,
                                    int i) {
  c.send("GET /strom?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n");
  std::shared_ptr<Postfach> p;
  base::select(base::recvCase(offen, [&](auto q) { p = *q; }),
               base::timeoutCase(base::realClock(), 5s));
  EXPECT_TRUE(p && p->nr == std::to_string(i));
  return p;
}

// A held stream whose client reads nothing holds up no other request: a plain request
// meanwhile is answered, and the stream ends once its writes make no progress.
TEST(Server, AHeldStreamWhosePumpBlocksHoldsUpNoOtherRequest) {
  auto offen = base::Chan<std::shared_ptr<Postfach>>::make(1);
  auto weg = base::Chan<base::Unit>::make(1);
  Running s(ServerConfig{.handler = gehalteneStroeme(offen, weg), .progressTimeout = 1s});
  RawClient plain(s.addr);
  plain.send("GET /kurz HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(plain.answer());
  RawClient stau(s.addr);
  std::shared_ptr<Postfach> postfach = haltenAuf(stau, offen, 0);
  ASSERT_TRUE(postfach);
  // Far more than the socket buffers take.
  postfach->senden(std::string(16 << 20, 'x'));
  std::this_thread::sleep_for(100ms);
  kurzBinnen(plain, 1000ms);
  EXPECT_EQ(base::select(base::recvCase(weg), base::timeoutCase(base::realClock(), 5s)), 0);
}

// A held stream whose socket is full waits for room in the poller, not on a thread: plain
// requests are answered meanwhile and no thread is added; the bytes it keeps count against the
// bound of unsent bytes. A reader that comes back gets everything in order and the stream goes
// on; one whose reader leaves ends its stream. (Cutting a reader that stays but reads nothing
// is the test above; here the progress timeout is far beyond what a loaded build needs.)
TEST(Server, AHeldStreamWaitsForRoomInItsSocketWithoutAThread) {
  auto offen = base::Chan<std::shared_ptr<Postfach>>::make(2);
  auto weg = base::Chan<base::Unit>::make(2);
  Running s(ServerConfig{.handler = gehalteneStroeme(offen, weg), .progressTimeout = 120s});
  RawClient plain(s.addr);
  plain.send("GET /kurz HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(plain.answer());
  RawClient langsam(s.addr);
  RawClient stau(s.addr);
  std::shared_ptr<Postfach> p[2] = {haltenAuf(langsam, offen, 0), haltenAuf(stau, offen, 1)};
  ASSERT_TRUE(p[0] && p[1]);
  ASSERT_TRUE(langsam.readUntil("data: start\n\n"));
  const size_t before = threadsOfThisProcess();
  // Far more than the socket buffers take, then a small event behind it.
  const std::string gross(32 << 20, 'x');
  for (auto& q : p) {
    q->senden(gross);
    q->senden("danach");
  }
  // Each pump's run copies its large event, which takes seconds on a sanitizer's build; the
  // watcher gives a run that long a fresh loop thread beside it. Measured once both runs have
  // ended, with what is left of both events waiting in the server.
  constexpr size_t kBeide = size_t{32} << 20;
  for (int i = 0; i < 6000 && s.server.unsentBytes() <= kBeide; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(s.server.unsentBytes(), kBeide) << "both streams keep what is left";
  // The threads put beside those runs leave; one held by a stream would stay with it.
  for (int i = 0; i < 3000 && threadsOfThisProcess() > before; ++i)
    std::this_thread::sleep_for(10ms);
  // A request held up behind a stream would wait for the progress timeout.
  for (int i = 0; i < 3; ++i) kurzBinnen(plain, 5000ms);
  // A slow build may put a thread beside those requests too; it leaves as well. Such threads
  // come and go at any time, so what counts is that the count gets back to where it was: a
  // thread held by a stream never would. A second look after that moment could catch the
  // next passing thread.
  bool ohneGehaltenen = false;
  for (int i = 0; i < 3000 && !ohneGehaltenen; ++i) {
    ohneGehaltenen = threadsOfThisProcess() <= before;
    if (!ohneGehaltenen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ohneGehaltenen) << "a full socket holds no thread";
  EXPECT_GT(s.server.unsentBytes(), kBeide) << "both streams still wait for room";

  langsam.conn->setReadDeadline(base::realClock().now().add(60s));
  // Read in large pieces, looking for the end only in what came last.
  const std::string_view ende = "data: danach\n\n";
  std::vector<char> stueck(1 << 20);
  while (langsam.buf.find(ende, langsam.buf.size() > (2 << 20) ? langsam.buf.size() - (2 << 20)
                                                               : 0) == std::string::npos) {
    auto n = langsam.conn->read(stueck);
    ASSERT_TRUE(n) << n.error().message();
    langsam.buf.append(stueck.data(), *n);
  }
  const size_t at = langsam.buf.find("data: " + gross.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, langsam.buf.find("data: danach")) << "in the order written";
  EXPECT_NE(langsam.buf.find(gross), std::string::npos) << "nothing lost";
  // The one whose reader leaves ends; the other stream goes on.
  (void)stau.conn->close();
  EXPECT_EQ(base::select(base::recvCase(weg), base::timeoutCase(base::realClock(), 30s)), 0);
  p[0]->senden("weiter");
  ASSERT_TRUE(langsam.readUntil("data: weiter\n\n")) << langsam.lastError;
  EXPECT_EQ(s.server.unsentBytes(), 0u);
  EXPECT_NE(base::select(base::recvCase(weg), base::defaultCase()), 0) << "only one ended";
}

// Connections between requests wait without a thread; requests that run long keep theirs and
// hold up nobody else: short requests on other connections are answered meanwhile.
TEST(Server, IdleConnectionsHoldNoThreadAndLongRequestsHoldUpNoShortOnes) {
  constexpr int kIdle = 100;
  constexpr int kLong = 6;
  auto release = base::Chan<base::Unit>::make();
  auto started = base::Chan<base::Unit>::make(kLong);
  Running s(ServerConfig{.handler = [&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/lang") {
      started.send(base::Unit{});
      base::select(base::recvCase(release), base::timeoutCase(base::realClock(), 10s));
    }
    (void)w.write("ok " + r.url.path);
  }});
  RawClient first(s.addr);
  first.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(first.answer());
  const size_t before = threadsOfThisProcess();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawClient>(s.addr));
    idle.back()->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(idle.back()->answer());
  }
  EXPECT_LT(threadsOfThisProcess(), before + 5);

  // Sent together, so that one thread may find several of them ready at once.
  std::vector<std::unique_ptr<RawClient>> lang;
  for (int i = 0; i < kLong; ++i) lang.push_back(std::make_unique<RawClient>(s.addr));
  for (auto& c : lang) c->send("GET /lang HTTP/1.1\r\nHost: a\r\n\r\n");
  for (int i = 0; i < kLong; ++i)
    ASSERT_EQ(base::select(base::recvCase(started), base::timeoutCase(base::realClock(), 5s)), 0);
  auto start = SteadyClock::now();
  for (auto& c : idle) {
    c->send("GET /kurz HTTP/1.1\r\nHost: a\r\n\r\n");
    auto a = c->answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "ok /kurz");
  }
  EXPECT_LT(msSince(start), 3s);
  release.close();
  for (auto& c : lang) {
    auto a = c->answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "ok /lang");
  }
}

TEST(Server, AnIdleKeepAliveConnectionIsClosedAfterTheIdleTimeout) {
  EXPECT_EQ(ServerConfig{}.idleTimeout, 120s);
  Running s(ServerConfig{.handler = [](ResponseWriter& w, Request&) { (void)w.write("ok"); },
                         .idleTimeout = 300ms});
  RawClient c(s.addr);
  c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(c.answer());
  auto start = SteadyClock::now();
  c.conn->setReadDeadline(base::realClock().now().add(3s));
  EXPECT_FALSE(c.more());
  EXPECT_EQ(c.lastError, "EOF");
  EXPECT_GE(msSince(start), 250ms);
}

// (An idle connection would give its place away; these two are busy.)
TEST(Server, AConnectionBeyondTheCapIsAnswered503AndClosed) {
  auto busy = base::Chan<base::Unit>::make(2);
  auto release = base::Chan<base::Unit>::make();
  Running s(ServerConfig{.handler =
                             [&](ResponseWriter& w, Request& r) {
                               if (r.url.path == "/halten") {
                                 busy.send({});
                                 (void)release.recv();
                               }
                               (void)w.write("ok");
                             },
                         .maxConns = 2});
  auto first = std::make_unique<RawClient>(s.addr);
  RawClient second(s.addr);
  first->send("GET /halten HTTP/1.1\r\nHost: a\r\n\r\n");
  second.send("GET /halten HTTP/1.1\r\nHost: a\r\n\r\n");
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(base::select(base::recvCase(busy), base::timeoutCase(base::realClock(), 5s)), 0);

  RawClient third(s.addr);
  auto a = third.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_EQ(a->body, "Zu viele offene Verbindungen – bitte gleich noch einmal versuchen.\n");
  EXPECT_EQ(a->header["connection"], "close");

  // A place that comes free is taken by the next client.
  release.close();
  ASSERT_TRUE(first->answer());
  first.reset();
  std::optional<Answer> later;
  for (int i = 0; i < 100 && (!later || later->status != 200); ++i) {
    RawClient c(s.addr);
    c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    later = c.answer();
    if (!later || later->status != 200) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
}

TEST(Server, ABodyThatStopsComingEndsItsConnectionAfterTheProgressTimeout) {
  EXPECT_EQ(ServerConfig{}.progressTimeout, 30s);
  auto failed = base::Chan<std::string>::make(1);
  Running s(ServerConfig{.handler =
                             [&](ResponseWriter& w, Request& r) {
                               auto b = r.body(1000);
                               failed.send(b ? "gelesen" : b.error().message());
                               if (!b) error(w, "abgebrochen", 408);
                             },
                         .progressTimeout = 300ms});
  RawClient c(s.addr);
  auto start = SteadyClock::now();
  c.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nerste Bytes");
  auto why = base::select(base::recvCase(failed), base::timeoutCase(base::realClock(), 5s));
  ASSERT_EQ(why, 0);
  EXPECT_GE(msSince(start), 250ms);
  c.conn->setReadDeadline(base::realClock().now().add(3s));
  auto a = c.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 408);
  EXPECT_TRUE(c.ended());
  EXPECT_NE(c.lastError, "i/o timeout");
}

// A client that asks and never reads: the answer's writes stall, and the stream ends with its
// context instead of holding its task.
TEST(Server, AnAnswerNobodyReadsEndsItsStreamAfterTheProgressTimeout) {
  auto ended = base::Chan<std::string>::make(1);
  Running s(ServerConfig{.handler =
                             [&](ResponseWriter& w, Request& r) {
                               w.header().set("Content-Type", "text/event-stream");
                               const std::string frame =
                                   "data: " + std::string(60000, 'x') + "\n\n";
                               while (!r.context().err()) {
                                 (void)w.write(frame);
                                 w.flush();
                               }
                               ended.send(r.context().err()->message());
                             },
                         .progressTimeout = 300ms});
  RawClient c(s.addr);
  c.send("GET /api/stream HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_EQ(base::select(base::recvCase(ended), base::timeoutCase(base::realClock(), 10s)), 0);
}

// --- what one client may hold -------------------------------------------------------------

// A client from an address of our choice on the loopback net: 127.0.0.x for x > 1 stands for
// another computer, 127.0.0.1 for this one.
class Peer {
 public:
  // `receiveBuffer`: how much the kernel takes for us before the server's writes block.
  Peer(const char* from, const std::string& to, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << from;
    auto addr = net::resolve("tcp", to);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_port = htons((*addr)[0].port);
    ::inet_pton(AF_INET, (*addr)[0].ip.c_str(), &b.sin_addr);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void send(const std::string& path) {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
    (void)::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  }
  // The status of the next answer; 0 when the connection ended without one.
  int status() {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return -1;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      got.append(buf, static_cast<size_t>(n));
    }
    return std::stoi(got.substr(9, 3));
  }
  int get(const std::string& path) {
    send(path);
    return status();
  }
  // Reads up to n bytes, at most `piece` every `pause`; the bytes read.
  size_t read(size_t n, size_t piece = 1 << 20, std::chrono::milliseconds pause = 0ms) {
    std::string buf(piece, '\0');
    size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) break;
      ssize_t k = ::recv(fd_, buf.data(), std::min(piece, n - got), 0);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
      if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// One address that opens connection after connection, idle or busy, keeps only its share;
// the others and this computer are still served, and this computer has room of its own.
TEST(Server, OneAddressCannotLockOutTheOthersOrThisComputer) {
  auto busy = base::Chan<base::Unit>::make(64);
  auto release = base::Chan<base::Unit>::make();
  auto cfg = [&] {
    return ServerConfig{.handler =
                            [&](ResponseWriter& w, Request& r) {
                              if (r.url.path == "/halten") {
                                busy.send({});
                                base::select(base::recvCase(release),
                                             base::recvCase(r.context().done()));
                              }
                              (void)w.write("ok");
                            },
                        .maxConns = 16,
                        .maxConnsPerPeer = 4,
                        .ownReserve = 4,
                        .ownAddress = [](std::string_view ip) { return ip == "127.0.0.1"; }};
  };
  EXPECT_EQ(Server(ServerConfig{}).unsentBytes(), 0u);
  {
    // Idle ones: each new connection takes the place of its own address's oldest.
    Running s(cfg());
    std::vector<std::unique_ptr<Peer>> flood;
    for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<Peer>("127.0.0.2", s.addr));
    for (int i = 0; i < 36; ++i) EXPECT_EQ(flood[i]->status(), 0) << i;  // closed
    for (int i = 36; i < 40; ++i) EXPECT_EQ(flood[i]->get("/"), 200) << i;
    EXPECT_EQ(Peer("127.0.0.3", s.addr).get("/"), 200);
    EXPECT_EQ(Peer("127.0.0.1", s.addr).get("/"), 200);
  }
  {
    // Busy ones give no place away: beyond its share an address is refused, and once the
    // other computers hold all they may, only this computer is let in.
    Running s(cfg());
    std::vector<std::unique_ptr<Peer>> held;
    for (const char* from : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
      for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Peer>(from, s.addr));
        held.back()->send("/halten");
        ASSERT_EQ(base::select(base::recvCase(busy), base::timeoutCase(base::realClock(), 5s)), 0);
      }
      if (from == std::string_view("127.0.0.4")) {
        EXPECT_EQ(Peer(from, s.addr).get("/"), 503);
        EXPECT_EQ(Peer("127.0.0.7", s.addr).get("/"), 200);
      }
    }
    EXPECT_EQ(Peer("127.0.0.7", s.addr).get("/"), 503);
    EXPECT_EQ(Peer("127.0.0.1", s.addr).get("/"), 200);
    release.close();
    for (auto& p : held) EXPECT_EQ(p->status(), 200);
  }
}

// Readers that take a large answer slowly hold its bytes, not copies of them: two connections
// sending one shared body count it once, one sending a body of its own counts that; past the
// bound the slowest reader is cut, and the others go on. The same with the shared body sent
// from its sealed file.
class SlowReaders : public ::testing::TestWithParam<bool> {};

TEST_P(SlowReaders, ShareOneBodyAndTheBoundCutsTheSlowestFirst) {
  constexpr size_t kSize = 16 << 20;
  constexpr size_t kShared = 64 << 20;
  auto shared = std::make_shared<const std::string>(kShared, 's');
  auto sealed = std::make_shared<const SealedBytes>(std::string(kShared, 's'));
  const SharedBytes body = GetParam() ? sharedOf(sealed) : SharedBytes{shared, *shared};
  if (GetParam()) {
    ASSERT_GE(body.fd, 0);
  }
  const std::string own(kSize, 'o');
  auto started = base::Chan<base::Unit>::make(8);
  auto done = base::Chan<std::string>::make(8);
  Running s(ServerConfig{.handler =
                             [&](ResponseWriter& w, Request& r) {
                               const bool geteilt = r.url.path == "/geteilt";
                               w.header().set("Content-Length",
                                              std::to_string(geteilt ? kShared : kSize));
                               w.writeHeader(200);
                               started.send({});
                               auto n = geteilt ? w.writeShared(body) : w.write(own);
                               done.send(r.url.path + (n ? " ganz" : " abgebrochen"));
                             },
                         .minRate = {.window = 1s, .bytesPerSecond = 0},  // only the rate, no floor
                         .maxUnsentBytes = 90 << 20});
  auto waitStarted = [&] {
    ASSERT_EQ(base::select(base::recvCase(started), base::timeoutCase(base::realClock(), 5s)), 0);
    std::this_thread::sleep_for(100ms);
  };
  auto settled = [&](size_t want) {
    for (int i = 0; i < 100 && s.server.unsentBytes() != want; ++i)
      std::this_thread::sleep_for(20ms);
    return s.server.unsentBytes();
  };
  // Two slow but steady readers of the shared body, and one that reads nothing.
  Peer a("127.0.0.1", s.addr, 64 << 10), b("127.0.0.1", s.addr, 64 << 10);
  std::atomic<bool> stop{false};
  auto slowly = [&](Peer& p) {
    while (!stop) p.read(256 << 10, 256 << 10, 20ms);
  };
  a.send("/geteilt");
  waitStarted();
  b.send("/geteilt");
  waitStarted();
  std::thread ra([&] { slowly(a); }), rb([&] { slowly(b); });
  EXPECT_EQ(settled(kShared), kShared);
  Peer c("127.0.0.1", s.addr, 64 << 10);
  c.send("/eigen");
  waitStarted();
  EXPECT_EQ(settled(kShared + kSize), kShared + kSize);
  // Long enough for what the kernel took at once to leave the rate's window.
  std::this_thread::sleep_for(1500ms);
  Peer d("127.0.0.1", s.addr);
  d.send("/eigen");
  std::vector<std::string> ended;
  auto next = [&] {
    base::select(base::recvCase(done, [&](std::optional<std::string> e) { ended.push_back(*e); }),
                 base::timeoutCase(base::realClock(), 10s));
  };
  // c is cut at once; d, reading as fast as it can, gets all of its answer.
  next();
  EXPECT_GE(d.read(kSize + 100), kSize);
  next();
  EXPECT_EQ(ended, (std::vector<std::string>{"/eigen abgebrochen", "/eigen ganz"}));
  EXPECT_EQ(settled(kShared), kShared);  // the shared body, still on its way to a and b
  stop = true;
  ra.join();
  rb.join();
}

INSTANTIATE_TEST_SUITE_P(Body, SlowReaders, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Datei" : "Speicher"; });

// A shared body with its sealed file goes out from the file, to every connection that sends
// it, the file's bytes and not a copy of them. (The memory here differs on purpose, to tell.)
TEST(Server, ASealedBodyGoesOutFromItsFileToEachConnection) {
  constexpr size_t kSize = 4 << 20;
  auto sealed = std::make_shared<const SealedBytes>(std::string(kSize, 'f'));
  ASSERT_GE(sealed->fd(), 0);
  int seals = ::fcntl(sealed->fd(), F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW),
            F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
  const std::string memory(kSize, 'm');
  Running s(ServerConfig{.handler = [&](ResponseWriter& w, Request&) {
    w.header().set("Content-Length", std::to_string(kSize));
    (void)w.writeShared(SharedBytes{sealed, memory, sealed->fd()});
  }});
  RawClient a(s.addr), b(s.addr);
  a.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  b.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  for (RawClient* c : {&a, &b}) {
    auto r = c->answer();
    ASSERT_TRUE(r) << c->lastError;
    EXPECT_EQ(r->body, std::string(kSize, 'f'));
  }
}

// A body that trickles and an answer that is taken in trickles end their connections once
// they average below the floor, while a large body or answer above it goes through whatever
// it takes; the floor here is 512 KiB/s over 1 s, the default's figures scaled.
TEST(Server, TransfersBelowTheMinimumRateAreCutAndLargeOnesAboveItPass) {
  EXPECT_EQ(ServerConfig{}.minRate.grace, 10s);
  EXPECT_EQ(ServerConfig{}.minRate.window, 10s);
  EXPECT_EQ(ServerConfig{}.minRate.bytesPerSecond, 1024u);
  const MinRate floor{.grace = 1s, .window = 1s, .bytesPerSecond = 512 << 10};
  const std::string big(32 << 20, 'a');
  auto result = base::Chan<std::string>::make(1);
  Running s(ServerConfig{.handler =
                             [&](ResponseWriter& w, Request& r) {
                               if (r.method == "GET") {
                                 w.header().set("Content-Length", std::to_string(big.size()));
                                 auto n = w.write(big);
                                 result.send(n ? "gesendet" : n.error().message());
                                 return;
                               }
                               auto b = r.body(100 << 20);
                               result.send(b ? std::to_string(b->size()) : b.error().message());
                               if (!b) error(w, "zu langsam", 408);
                             },
                         .minRate = floor});
  struct Case {
    const char* name;
    bool upload;
    size_t piece;  // sent or read per step, one step every 15 ms
    std::string outcome;
  };
  const Case cases[] = {
      {"64 MiB uploaded at 16 MiB/s", true, 256 << 10, std::to_string(64 << 20)},
      {"a body at 64 KiB/s", true, 1 << 10, "http: request body arrives too slowly"},
      {"32 MiB read at 16 MiB/s", false, 256 << 10, "gesendet"},
      {"an answer read at 64 KiB/s", false, 1 << 10,
       "http: the client takes the answer too slowly"},
  };
  for (const Case& c : cases) {
    const bool passes = c.piece > (1 << 10);
    RawClient cl(s.addr);
    auto start = SteadyClock::now();
    std::optional<std::string> outcome;
    const size_t total = !c.upload ? big.size() : passes ? size_t{64} << 20 : 100'000;
    cl.send(c.upload ? "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(total) +
                           "\r\n\r\n"
                     : "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    // The pace is the test's own clock's: a step held up by the scheduler is made good by the
    // next steps of a transfer above the floor (up to 16 pieces at once), so that a busy host
    // does not push it below; one below it stays at its piece.
    std::string piece((passes ? 16 : 1) * c.piece, 'b');
    size_t moved = 0;
    while (!outcome && moved < total && msSince(start) < 20s) {
      const size_t owed = static_cast<size_t>(msSince(start) / 15ms + 1) * c.piece;
      const size_t step = std::clamp(owed > moved ? owed - moved : 0, c.piece, piece.size());
      if (c.upload) {
        const size_t n = std::min(step, total - moved);
        if (!cl.conn->write(std::string_view(piece).substr(0, n))) break;
        moved += n;
      } else {
        auto n = cl.conn->read(std::span<char>(piece.data(), step));
        if (!n) break;
        moved += *n;
      }
      outcome = result.tryRecv();
      std::this_thread::sleep_for(15ms);
    }
    if (!outcome) outcome = result.recv();
    EXPECT_EQ(outcome, c.outcome) << c.name;
    if (passes) continue;
    // Cut within a few windows, and the connection is ended.
    EXPECT_LT(msSince(start), 8s) << c.name;
    EXPECT_TRUE(cl.ended());
  }
}

// The wall clock stepping back an hour while a head trickles in does not move its deadline.
TEST(Server, TheHeaderDeadlineHoldsWhenTheWallClockStepsBack) {
  class SteppedClock final : public base::Clock {
   public:
    base::Time now() override { return base::realClock().now().add(-back.load() * 1h); }
    std::atomic<int> back{0};

   protected:
    std::shared_ptr<base::detail::TimerQueue> timerQueue() override {
      return timerQueueOf(base::realClock());
    }
  } clock;
  ServerConfig cfg{.handler = [](ResponseWriter&, Request&) { ADD_FAILURE(); },
                   .readHeaderTimeout = 500ms,
                   .clock = &clock};
  Server server(std::move(cfg));
  auto l = net::listen("127.0.0.1:0", &clock);
  ASSERT_TRUE(l);
  std::thread serving([&] { (void)server.serve(*l); });
  RawClient c((*l)->addr().toString());
  c.send("GET / HTTP/1.1\r\nHost: a\r\n");
  std::this_thread::sleep_for(100ms);
  clock.back = 1;
  auto start = SteadyClock::now();
  c.conn->setReadDeadline(base::realClock().now().add(5s));
  EXPECT_FALSE(c.more());
  EXPECT_EQ(c.lastError, "EOF");
  EXPECT_LT(msSince(start), 1s);
  server.close();
  serving.join();
}

// --- thread and descriptor limits ---------------------------------------------------------
// Each runs in a child process of its own (gtest re-runs the binary for it), where the limits
// are lowered with setrlimit; the child reports by its exit code and its standard error.

// A fresh run of this binary executes the scenario (a fork of a process with threads could
// not start threads of its own); it must end within 30 s.
void inChild(bool (*scenario)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(30);
        ::_exit(scenario() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Standard error of the child goes to a file, so its log lines can be counted.
class ChildLog {
 public:
  ChildLog() : file_(std::tmpfile()), saved_(::dup(2)) { ::dup2(::fileno(file_), 2); }
  int count(std::string_view text) const {
    std::fflush(stderr);
    std::string all;
    char buf[4096];
    for (ssize_t n, off = 0; (n = ::pread(::fileno(file_), buf, sizeof buf, off)) > 0; off += n)
      all.append(buf, static_cast<size_t>(n));
    int found = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
    return found;
  }
  // A failed check, told on the test's own standard error.
  bool fail(const std::string& what) const {
    std::string line = what + "\n";
    (void)!::write(saved_, line.data(), line.size());
    return false;
  }

 private:
  std::FILE* file_;
  int saved_;
};

// One request; returns once the server has closed its side, and so released its descriptors.
bool served(const std::string& addr) {
  RawClient c(addr);
  c.conn->setReadDeadline(base::realClock().now().add(3s));
  c.send("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  auto a = c.answer();
  return a && a->status == 200 && c.ended() && c.lastError == "EOF";
}

// The server's answer to one request on a fresh connection, or nothing when it closed the
// connection without one (an i/o timeout counts as neither: the server held it).
std::optional<std::optional<Answer>> probe(const std::string& addr) {
  RawClient c(addr);
  c.conn->setReadDeadline(base::realClock().now().add(3s));
  // Not send(): the server may have closed it already.
  (void)c.conn->write("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  auto a = c.answer();
  if (!a && c.lastError == "i/o timeout") return std::nullopt;
  return a;
}

bool threadLimitScenario() {
  ChildLog log;
  base::realClock().sleep(1ms);  // the clock's timer thread exists before the limit
  auto release = base::Chan<base::Unit>::make();
  auto started = base::Chan<base::Unit>::make(16);
  const Handler handler = [&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/lang") {
      started.send(base::Unit{});
      base::select(base::recvCase(release), base::timeoutCase(base::realClock(), 10s));
    }
    (void)w.write("ok");
  };
  Running s(ServerConfig{.handler = handler});
  // Connections of a wrapping listener get a thread each.
  Running own(ServerConfig{.handler = handler}, /*counting=*/true);
  if (!served(s.addr) || !served(own.addr)) return log.fail("kein erster Abruf");
  // Root may start threads beyond any limit; another user may not.
  if (::geteuid() == 0 && ::setuid(65534) != 0) return log.fail("setuid");
  rlimit lim{};
  ::getrlimit(RLIMIT_NPROC, &lim);
  const rlimit none{1, lim.rlim_max};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) return log.fail("setrlimit");

  // The loop's threads serve new connections without a thread of their own. On a busy machine
  // a short turn may be taken for a long one, and until its thread is back in the loop a new
  // connection finds no place: a few tries, then it must have been served.
  bool retried = false;  // a refusal then, logged apart from the later one when a second passed
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    for (int tries = 0; tries < 20 && !(ok = served(s.addr)); ++tries) {
      retried = true;
      std::this_thread::sleep_for(50ms);
    }
    if (!ok) return log.fail("ohne neuen Thread nicht bedient");
  }
  for (int i = 0; i < 3; ++i) {
    auto a = probe(own.addr);
    if (!a) return log.fail("nicht geschlossen");
    if (*a) return log.fail("beantwortet ohne Thread");
  }
  // Long requests hold the loop's threads, and no thread can take their places: a connection
  // that finds none left is refused.
  std::vector<std::unique_ptr<RawClient>> lang;
  bool refused = false;
  for (int i = 0; i < 8 && !refused; ++i) {
    lang.push_back(std::make_unique<RawClient>(s.addr));
    lang.back()->send("GET /lang HTTP/1.1\r\nHost: a\r\n\r\n");
    if (base::select(base::recvCase(started), base::timeoutCase(base::realClock(), 3s)) != 0)
      return log.fail("langer Abruf nicht begonnen");
    std::this_thread::sleep_for(100ms);  // the server sees that the request runs long
    auto a = probe(s.addr);
    if (!a) return log.fail("nicht geschlossen");
    refused = !*a;
  }
  if (!refused) return log.fail("nie abgewiesen");
  release.close();
  for (auto& c : lang) {
    auto a = c->answer();
    if (!a || a->body != "ok") return log.fail("langer Abruf ohne Antwort");
  }
  ::setrlimit(RLIMIT_NPROC, &lim);
  if (!served(s.addr) || !served(own.addr)) return log.fail("danach nicht mehr bedient");
  // Once per server within the second.
  if (int n = log.count("http: Verbindung abgewiesen: Thread konnte nicht gestartet werden");
      n != 2 && !(retried && n == 3))
    return log.fail("Meldungen: " + std::to_string(n));
  return true;
}

TEST(ServerDeathTest, AThreadLimitRefusesOnlyAConnectionNoThreadCanServe) {
  inChild(threadLimitScenario);
}

// Limits the descriptors so that exactly `left` numbers are free; returns the limit before.
rlimit leaveDescriptors(int left) {
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlim_t fd = 0;
  for (int freeSeen = 0;; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) < 0 && freeSeen++ == left) break;
  }
  rlimit lim{fd, before.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &lim);
  return before;
}

// Connects a socket made beforehand, so the connect takes no descriptor.
bool rawConnect(int fd, const net::Addr& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool descriptorLimitScenario() {
  ChildLog log;
  base::realClock().sleep(1ms);
  {
    // The sanitizer checks the type of a task's state when its thread ends the first time, and
    // needs a pipe for that: it happens here, before descriptors run out.
    base::TaskGroup g;
    g.go([](base::Context) {});
  }
  Running s(ServerConfig{.handler = [](ResponseWriter& w, Request&) { (void)w.write("ok"); }});
  if (!served(s.addr)) return log.fail("kein erster Abruf");
  const net::Addr addr = s.listener->addr();

  // One descriptor left: the server gets the socket but no eventfd to wake it, and closes it.
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit before = leaveDescriptors(1);
  if (!rawConnect(client, addr)) return log.fail("connect");
  auto start = SteadyClock::now();
  pollfd p{client, POLLIN, 0};
  char byte;
  if (::poll(&p, 1, 2000) != 1 || ::recv(client, &byte, 1, 0) > 0)
    return log.fail("nicht sofort geschlossen");
  if (msSince(start) > 1s) return log.fail("spät geschlossen");
  ::close(client);
  leaveDescriptors(0);

  // None left: accepting fails, and the server waits ever longer between tries, not spinning.
  if (!rawConnect(second, addr)) return log.fail("connect");
  start = SteadyClock::now();
  while (log.count("retrying in 1000ms") == 0 && msSince(start) < 5s)
    std::this_thread::sleep_for(5ms);
  if (int n = log.count("http: Accept error"); n > 15)
    return log.fail("Fehlversuche: " + std::to_string(n));
  // Shutdown cuts the pause short.
  start = SteadyClock::now();
  s.server.close();
  s.serving.join();
  s.serving = std::thread([] {});
  if (msSince(start) > 300ms) return log.fail("close wartete die Pause ab");
  ::setrlimit(RLIMIT_NOFILE, &before);
  ::close(second);
  return true;
}

TEST(ServerDeathTest, AtTheDescriptorLimitConnectionsAreRefusedAndShutdownIsNotHeld) {
  inChild(descriptorLimitScenario);
}

}  // namespace
}  // namespace talvor::http
