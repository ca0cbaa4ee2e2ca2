// LAN access switched off while a browser on another computer has its event stream open: the
// stream ends, this computer's stays, and the other computer is refused from then on; and the
// other computer cannot lock this one out by holding connections. The other computer is a
// network namespace of its own behind a virtual cable.
#include "server/netz/zweiter_rechner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "base/http/server.h"
#include "base/net/conn.h"
#include "base/net/errors.h"
#include "base/select.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/netz/zugang.h"
#include "server/server.h"
#include "server/zugriff/zugriff.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string kopf(std::string_view methode, std::string_view pfad, std::string_view host,
                 std::string_view body = "", std::string_view extra = "Connection: close\r\n") {
  return std::string(methode) + " " + std::string(pfad) +
         " HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) +
         "\r\n" + std::string(body);
}

// Whether the server ends the stream (its last chunk, or the connection closed) within 5 s;
// `gelesen` holds what was read before.
bool endet(net::Conn& c, std::string& gelesen) {
  c.setReadDeadline(base::realClock().now().add(std::chrono::seconds(5)));
  std::array<char, 8192> buf;
  while (gelesen.find("\r\n0\r\n\r\n") == std::string::npos) {
    base::Result<size_t> n = c.read(buf);
    if (!n) return n.error().is(net::kEOF);
    gelesen.append(buf.data(), *n);
  }
  return true;
}

// Whether the stream is still open after `zeit`: nothing but data, no end, until the deadline.
bool offenNach(net::Conn& c, std::string& gelesen, base::Duration zeit) {
  c.setReadDeadline(base::realClock().now().add(zeit));
  std::array<char, 8192> buf;
  for (;;) {
    base::Result<size_t> n = c.read(buf);
    if (!n)
      return n.error().is(net::kTimeout) && gelesen.find("\r\n0\r\n\r\n") == std::string::npos;
    gelesen.append(buf.data(), *n);
  }
}

// Outside the namespaces: runs the test again inside them (or skips it where none can be made).
void draussen() {
  if (!namensraumMoeglich()) GTEST_SKIP() << "this system makes no network namespaces";
  EXPECT_EQ(imZweitenRechnerTesten(), 0) << "the run in the namespaces failed (its output above)";
}

TEST(NetzZweiterRechner, SwitchingLanAccessOffEndsTheOtherComputersStreams) {
  if (!imNamensraum()) return draussen();
  ZweiterRechner zweiter;
  ASSERT_TRUE(zweiter.bereit());
  EchterHttpServer http("0.0.0.0:0");
  const std::string port = http.adresse().substr(http.adresse().rfind(':') + 1);
  const std::string hier = "127.0.0.1:" + port;
  const std::string dort = std::string(kDieserRechner) + ":" + port;
  Server server("1.0.2", http.adresse(), "token", stilleUmgebung());
  http.starten(server.Routes());
  server.start();

  const std::string stream =
      kopf("GET", "/api/stream", "HOST", "", "Accept: text/event-stream\r\n");
  auto strom = [&](const std::string& ziel) {
    std::string k = stream;
    k.replace(k.find("HOST"), 4, ziel);
    base::Result<net::ConnPtr> c = net::dial(ziel, std::chrono::seconds(5));
    if (!c || !(*c)->write(k)) return net::ConnPtr();
    return *c;
  };
  net::ConnPtr lokal = strom(hier);
  net::ConnPtr fern;
  zweiter.dort([&] { fern = strom(dort); });
  ASSERT_TRUE(lokal);
  ASSERT_TRUE(fern);
  std::string l, f;
  ASSERT_TRUE(lesenBis(*lokal, l, "\r\n\r\n"));
  ASSERT_TRUE(lesenBis(*fern, f, "\r\n\r\n"));
  EXPECT_THAT(f, StartsWith("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(verbindungenWerden(server, 2));

  auto zeigen = [&](std::string_view id) {
    return anfrage(hier, kopf("POST", "/api/ui/zeige", hier,
                              R"({"art":"weiche","id":")" + std::string(id) + R"("})"));
  };
  EXPECT_THAT(zeigen("W1"), StartsWith("HTTP/1.1 204"));
  EXPECT_TRUE(lesenBis(*lokal, l, R"("id":"W1")"));
  EXPECT_TRUE(lesenBis(*fern, f, R"("id":"W1")")) << "the other computer is served while on";
  std::vector<BrowserSession> sitzungen = server.zugriff().browserSessions().list();
  ASSERT_TRUE(std::ranges::any_of(sitzungen, [](const BrowserSession& b) {
    return b.ip == kZweiterRechner && !b.local && b.connected;
  }));

  EXPECT_THAT(anfrage(hier, kopf("POST", "/api/access/network", hier, R"({"enabled":false})")),
              HasSubstr(R"("enabled":false)"));
  EXPECT_TRUE(endet(*fern, f)) << "the other computer's stream still runs";
  EXPECT_TRUE(verbindungenWerden(server, 1));
  EXPECT_THAT(zeigen("W2"), StartsWith("HTTP/1.1 204"));
  EXPECT_TRUE(lesenBis(*lokal, l, R"("id":"W2")")) << "this computer's stream stays";

  std::string abgewiesen;
  zweiter.dort([&] { abgewiesen = anfrage(dort, kopf("GET", "/api/stream", dort)); });
  EXPECT_THAT(abgewiesen, StartsWith("HTTP/1.1 503"));
  EXPECT_THAT(abgewiesen, HasSubstr("network_server_disabled"));
  for (const BrowserSession& b : server.zugriff().browserSessions().list()) {
    if (b.ip == kZweiterRechner) {
      EXPECT_FALSE(b.connected);
    }
  }

  (void)lokal->close();
  EXPECT_TRUE(verbindungenWerden(server, 0));
  http.beenden();
  server.stop();
}

// Every topic's own stream (not only the multiplexer's) of the other computer ends the same
// way; this computer's stay open.
TEST(NetzZweiterRechner, SwitchingLanAccessOffEndsEveryTopicStreamOfTheOtherComputer) {
  if (!imNamensraum()) return draussen();
  ZweiterRechner zweiter;
  ASSERT_TRUE(zweiter.bereit());
  base::Result<std::unique_ptr<fakes::FakeZ21>> z21 =
      fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
  ASSERT_TRUE(z21) << z21.error().message();
  EchterHttpServer http("0.0.0.0:0");
  const std::string port = http.adresse().substr(http.adresse().rfind(':') + 1);
  const std::string hier = "127.0.0.1:" + port;
  const std::string dort = std::string(kDieserRechner) + ":" + port;
  ServerUmgebung u = stilleUmgebung();
  u.laden = [host = (*z21)->host()](std::string_view, base::Time) -> base::Result<project::File> {
    project::File f = project::Default("1.0.2");
    project::Interface z = project::testing::itf("z", "Zentrale");
    z.DeviceID = 122;
    z.Host = host;
    z.Enabled = true;
    z.Capabilities = {"feedback", "drive"};
    f.Interfaces = {z};
    project::Normalize(f, "1.0.2");
    return f;
  };
  Server server("1.0.2", http.adresse(), "token", std::move(u));
  http.starten(server.Routes());
  server.start();

  const char* const pfade[] = {"/api/stream",           "/api/accessory/stream",
                               "/api/follower/stream",  "/api/diagnostics/protocol/stream",
                               "/api/loco/stream?id=z", "/api/feedback/stream?id=z",
                               "/api/zentralen/bedarf"};
  struct Strom {
    std::string pfad;
    net::ConnPtr c;
    std::string gelesen;
  };
  auto oeffnen = [](const std::string& ziel, const std::string& pfad) {
    Strom s{pfad, nullptr, ""};
    base::Result<net::ConnPtr> c = net::dial(ziel, std::chrono::seconds(5));
    if (c && (*c)->write(kopf("GET", pfad, ziel, "", "Accept: text/event-stream\r\n"))) s.c = *c;
    return s;
  };
  std::vector<Strom> lokal, fern;
  for (const char* p : pfade) {
    lokal.push_back(oeffnen(hier, p));
    zweiter.dort([&] { fern.push_back(oeffnen(dort, p)); });
  }
  for (std::vector<Strom>* seite : {&lokal, &fern}) {
    for (Strom& s : *seite) {
      ASSERT_TRUE(s.c) << s.pfad;
      ASSERT_TRUE(lesenBis(*s.c, s.gelesen, "\r\n\r\n")) << s.pfad;
      EXPECT_THAT(s.gelesen, StartsWith("HTTP/1.1 200 OK\r\n")) << s.pfad;
    }
  }

  EXPECT_THAT(anfrage(hier, kopf("POST", "/api/access/network", hier, R"({"enabled":false})")),
              HasSubstr(R"("enabled":false)"));
  for (Strom& s : fern) EXPECT_TRUE(endet(*s.c, s.gelesen)) << s.pfad << " still runs";
  for (Strom& s : lokal)
    EXPECT_TRUE(offenNach(*s.c, s.gelesen, std::chrono::milliseconds(300))) << s.pfad;

  for (Strom& s : lokal) (void)s.c->close();
  http.beenden();
  server.stop();
}

// The status of the answer to a GET on `c`; 0 when the connection ends without one.
int statusVon(net::Conn& c, std::string_view pfad, std::string_view host) {
  if (!c.write(kopf("GET", pfad, host, "", ""))) return 0;
  c.setReadDeadline(base::realClock().now().add(std::chrono::seconds(5)));
  std::string gelesen;
  std::array<char, 4096> buf;
  while (gelesen.find("\r\n\r\n") == std::string::npos) {
    base::Result<size_t> n = c.read(buf);
    if (!n) return n.error().is(net::kTimeout) ? -1 : 0;
    gelesen.append(buf.data(), *n);
  }
  return std::stoi(gelesen.substr(9, 3));
}

// The program's transport with a small cap (16, 4 per address, 4 kept for this computer) so
// the test needs few descriptors; which connections are this computer's is the program's rule.
TEST(NetzZweiterRechner, TheOtherComputerCannotLockThisOneOut) {
  if (!imNamensraum()) return draussen();
  ZweiterRechner zweiter;
  ASSERT_TRUE(zweiter.bereit());
  auto busy = base::Chan<base::Unit>::make(64);
  auto release = base::Chan<base::Unit>::make();
  http::ServerConfig cfg = programmTransport([&](http::ResponseWriter& w, http::Request& r) {
    if (r.url.path == "/halten") {
      busy.send({});
      base::select(base::recvCase(release), base::recvCase(r.context().done()));
    }
    (void)w.write("ok");
  });
  cfg.maxConns = 16;
  cfg.maxConnsPerPeer = 4;
  cfg.ownReserve = 4;
  http::Server transport(std::move(cfg));
  base::Result<net::ListenerPtr> l = net::listen("0.0.0.0:0");
  ASSERT_TRUE(l) << l.error().message();
  const std::string port = std::to_string((*l)->addr().port);
  const std::string hier = "127.0.0.1:" + port;
  const std::string adapter = std::string(kDieserRechner) + ":" + port;
  base::TaskGroup tasks;
  tasks.go([&, l = *l](base::Context) { (void)transport.serve(l); });
  auto verbinden = [](const std::string& ziel) {
    base::Result<net::ConnPtr> c = net::dial(ziel, std::chrono::seconds(5));
    return c ? *c : nullptr;
  };

  // Idle connections from the other computer: each new one takes the place of its oldest.
  std::vector<net::ConnPtr> flut;
  zweiter.dort([&] {
    for (int i = 0; i < 40; ++i) flut.push_back(verbinden(adapter));
  });
  // The newest answered means every older one has been taken in (they come in order).
  EXPECT_EQ(statusVon(*flut[39], "/", adapter), 200);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(statusVon(*flut[i], "/", adapter), 0) << i;
  for (int i = 36; i < 39; ++i) EXPECT_EQ(statusVon(*flut[i], "/", adapter), 200) << i;
  for (const std::string& ziel : {hier, adapter}) {
    net::ConnPtr c = verbinden(ziel);
    ASSERT_TRUE(c) << ziel;
    EXPECT_EQ(statusVon(*c, "/", ziel), 200) << ziel;
  }
  for (net::ConnPtr& c : flut) (void)c->close();

  // Busy ones give no place away: past its share the other computer is refused, this
  // computer, over loopback and over its own adapter, is still served.
  std::vector<net::ConnPtr> gehalten;
  zweiter.dort([&] {
    for (int i = 0; i < 4; ++i) {
      gehalten.push_back(verbinden(adapter));
      ASSERT_TRUE(gehalten.back());
      ASSERT_TRUE(gehalten.back()->write(kopf("GET", "/halten", adapter, "", "")));
      ASSERT_EQ(base::select(base::recvCase(busy),
                             base::timeoutCase(base::realClock(), std::chrono::seconds(5))),
                0);
    }
    net::ConnPtr mehr = verbinden(adapter);
    ASSERT_TRUE(mehr);
    EXPECT_EQ(statusVon(*mehr, "/", adapter), 503);
  });
  for (const std::string& ziel : {hier, adapter}) {
    net::ConnPtr c = verbinden(ziel);
    ASSERT_TRUE(c) << ziel;
    EXPECT_EQ(statusVon(*c, "/", ziel), 200) << ziel;
  }
  release.close();
  for (net::ConnPtr& c : gehalten) {
    std::string gelesen;
    EXPECT_TRUE(lesenBis(*c, gelesen, "HTTP/1.1 200")) << gelesen;
  }
  auto [ctx, cancel] =
      base::withTimeout(base::Context::background(), std::chrono::seconds(5), base::realClock());
  EXPECT_TRUE(transport.shutdown(ctx));
  cancel();
  tasks.stop();
}

}  // namespace
}  // namespace talvor::server
