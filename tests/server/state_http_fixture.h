// A server with its HTTP transport on 127.0.0.1 (a free port) and raw client connections, for
// the real-HTTP tests of the state and stream routes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/http/server.h"
#include "base/net/conn.h"
#include "base/task_group.h"
#include "server/server.h"

namespace talvor::server {

class StateHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<net::ListenerPtr> l = net::listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    adresse = (*l)->addr().toString();
    ServerUmgebung u;
    u.env = [](std::string_view) { return std::string(); };
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.laden = [](std::string_view version, base::Time jetzt) {
      project::File f = project::Default(version, jetzt);
      project::Loco l;
      l.ID = "l1";
      l.Name = "V 100";
      f.Locos.push_back(l);
      project::Train t;
      t.ID = "t1";
      f.Trains.push_back(t);
      return base::Result<project::File>(std::move(f));
    };
    server = std::make_unique<Server>("1.0.2", adresse, "token", std::move(u));
    http_ = std::make_unique<http::Server>(http::ServerConfig{.handler = server->Routes()});
    tasks_.go([this, l = *l](base::Context) { (void)http_->serve(l); });
    server->start();
  }
  void TearDown() override {
    auto [ctx, cancel] =
        base::withTimeout(base::Context::background(), std::chrono::seconds(5), base::realClock());
    EXPECT_TRUE(http_->shutdown(ctx));
    cancel();
    tasks_.stop();
    server->stop();
  }

  // A connection that has sent `kopf`.
  net::ConnPtr senden(const std::string& kopf) {
    base::Result<net::ConnPtr> c = net::dial(adresse, std::chrono::seconds(5));
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    if (!c) return nullptr;
    EXPECT_TRUE((*c)->write(kopf));
    return *c;
  }

  // Reads from `c` until `text` has arrived (true) or 5 s passed or the server closed.
  static bool lesenBis(net::Conn& c, std::string& gelesen, std::string_view text) {
    c.setReadDeadline(base::realClock().now().add(std::chrono::seconds(5)));
    std::array<char, 8192> buf;
    while (gelesen.find(text) == std::string::npos) {
      base::Result<size_t> n = c.read(buf);
      if (!n) return false;
      gelesen.append(buf.data(), *n);
    }
    return true;
  }

  // One request on a fresh connection, read until the server closes it.
  std::string anfrage(const std::string& kopf) {
    net::ConnPtr c = senden(kopf);
    std::string antwort;
    if (c) lesenBis(*c, antwort, "\x01never");
    return antwort;
  }

  std::string adresse;
  std::unique_ptr<Server> server;

 private:
  std::unique_ptr<http::Server> http_;
  base::TaskGroup tasks_;
};

}  // namespace talvor::server
