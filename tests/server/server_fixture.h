// A server built against a simulated clock, a fixed environment and a captured process log.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sim_clock.h"
#include "project/fixtures.h"
#include "server/server.h"

namespace talvor::server {

class ServerFixture : public ::testing::Test {
 protected:
  std::unique_ptr<Server> bauen() {
    ServerUmgebung u;
    u.clock = &uhr;
    u.env = [this](std::string_view name) {
      auto it = umgebung.find(std::string(name));
      return it == umgebung.end() ? std::string() : it->second;
    };
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(logMu_);
      prozessLog_.emplace_back(zeile);
    };
    u.bau = baustandFuer("1.0.2", kanal);
    u.laden = laden;
    u.netz = netzumfeld;
    {
      std::lock_guard lock(logMu_);
      prozessLog_.clear();
    }
    return std::make_unique<Server>("1.0.2", adresse, "  geheim\n", std::move(u));
  }

  std::vector<std::string> prozessZeilen() {
    std::lock_guard lock(logMu_);
    return prozessLog_;
  }

  base::SimClock uhr;
  // Nothing reaches beyond the test's own addresses: no adapters, no limited broadcast.
  std::optional<Netzumfeld> netzumfeld = nurAdapter({});
  std::string adresse = "127.0.0.1:7061";  // the listen address
  std::string kanal = "kunde";
  // A configuration folder of the fixture's own: whatever the server writes there (settings,
  // the project at its default location) goes away with it.
  project::testing::TempOrdner konfig;
  std::map<std::string, std::string> umgebung{{"XDG_CONFIG_HOME", konfig.pfad()}};
  // The fixture never reads the user's real last project.
  ProjektLader laden = [](std::string_view, base::Time) {
    return base::Result<project::File>(base::fail("kein Projekt"));
  };

 private:
  std::mutex logMu_;
  std::vector<std::string> prozessLog_;
};

}  // namespace talvor::server
