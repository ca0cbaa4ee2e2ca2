// A server with its HTTP transport on 127.0.0.1 (a free port) and raw client connections, for
// the real-HTTP tests of the state and stream routes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "base/net/conn.h"
#include "server/http_anfrage.h"
#include "server/server.h"

namespace talvor::server {

class StateHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    adresse = http_.adresse();
    ServerUmgebung u = stilleUmgebung(umgebung);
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
    http_.starten(server->Routes());
    server->start();
  }
  // The environment the server reads (none by default); a test sets it before SetUp.
  base::EnvLookup umgebung;

  void TearDown() override {
    http_.beenden();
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

  // One request on a fresh connection, read until the server closes it.
  std::string anfrage(const std::string& kopf) {
    net::ConnPtr c = senden(kopf);
    std::string antwort;
    if (c) lesenBis(*c, antwort, "\x01never");
    return antwort;
  }

  EchterHttpServer http_;
  std::string adresse;
  std::unique_ptr<Server> server;
};

}  // namespace talvor::server
