// The locomotives and the log of the mfx route tests: a started server over real HTTP whose
// process log the test reads, and the values it stored.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"
#include "project/vehicles.h"
#include "server/lok/eine_zentrale.h"
#include "server/server.h"

namespace talvor::server {

// The name is copied from l.ID, not from `id`, which has already been moved from at that point.
inline project::Loco lok(std::string id, std::string proto, std::string itf, int64_t sid = 5,
                  std::string uid = "") {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = l.ID;
  l.Address = sid;
  l.Protocol = std::move(proto);
  l.Interface = std::move(itf);
  l.DecoderUID = std::move(uid);
  return l;
}

class MfxLog : public EineZentraleHttp {
 protected:
  // Set before the server starts, so that its first lines are caught too. Lines may arrive from
  // server threads, hence the lock.
  void logMitschreiben() {
    prozessLog = [this](std::string_view z) {
      std::lock_guard l(mu);
      zeilen.emplace_back(z);
    };
  }
  // Counts lines that contain the text, not occurrences within a line.
  size_t imLog(std::string_view text) {
    std::lock_guard l(mu);
    size_t n = 0;
    for (const std::string& z : zeilen) n += z.find(text) != std::string::npos;
    return n;
  }
  // Returns a copy taken under the server's lock. An unknown id and a locomotive without a
  // catalogue both give std::nullopt.
  std::optional<project::MfxConfigSnapshot> katalog(const std::string& id) {
    base::MutexLock l(server->mu);
    for (const project::Loco& x : server->project.Locos)
      if (x.ID == id) return x.MfxConfig;
    return std::nullopt;
  }
  // An absent option gives an empty value, not an error.
  json::Value option(const std::string& id, const std::string& k) {
    base::MutexLock l(server->mu);
    for (project::Loco& x : server->project.Locos)
      if (x.ID == id && x.Options.isObject())
        if (const json::Value* v = x.Options.find(k)) return *v;
    return {};
  }
  std::string alle() {
    std::lock_guard l(mu);
    std::string s;
    for (const std::string& z : zeilen) s += z + "\n";
    return s;
  }
  // Guards `zeilen` only; the project is under server->mu.
  std::mutex mu;
  std::vector<std::string> zeilen;
};

}  // namespace talvor::server
