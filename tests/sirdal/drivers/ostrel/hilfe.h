// The fake Ostrel station on 127.0.0.2 of the in-memory network, a driver on the same network
// with the device protocol's one-shot request, its device, and helpers to run calls on tasks of
// the simulated clock's bubble.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "base/task_group.h"
#include "fakes/fake_ostrel.h"
#include "sirdal/drivers/ostrel/diagnose.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel::test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The station, the driver and the tasks that call it; a table case can build one of its own.
struct OstrelWelt {
  // Opens the held connection; it stays until `abo.cancel` or the world's end.
  void halten() {
    abo = base::withCancel(base::Context::background());
    base::Result<base::Chan<driver::LocoEvent>> c = treiber->SubscribeLocoEvents(abo.ctx, dev);
    ASSERT_TRUE(c) << c.error().message();
    events = *c;
    uhr.waitIdle();
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  fakes::FakeOstrel fake{{.net = &netz, .host = "127.0.0.2"}};
  driver::Device dev{.ID = "ost",
                     .ProductID = driver::kProduktOstrel,
                     .Host = "127.0.0.2",
                     .Port = fake.port(),
                     .Transport = "udp"};
  std::shared_ptr<Driver> treiber = New(nullptr, netz);
  base::WithCancel abo;
  base::Chan<driver::LocoEvent> events;
  base::TaskGroup aufgaben;  // after the driver: its calls end before the driver goes
};

class OstrelSim : public ::testing::Test, protected OstrelWelt {
 protected:
  // The result of `fn` run on a task of its own, readable once it has finished.
  template <class T>
  base::Chan<T> nebenher(std::function<T()> fn) {
    base::Chan<T> c = base::Chan<T>::make(1);
    aufgaben.go([c, fn](base::Context) { c.send(fn()); });
    return c;
  }
  template <class T>
  std::optional<T> holen(const base::Chan<T>& c, base::Duration frist = 10s) {
    std::optional<T> v;
    base::select(base::recvCase(c, [&](std::optional<T> x) { v = std::move(x); }),
                 base::timeoutCase(uhr, frist));
    return v;
  }
  // Whether the event channel closes within 10 s; what is still in it is read away. Afterwards
  // the stream's registration is gone too.
  bool zu(const base::Chan<driver::LocoEvent>& c) {
    for (;;) {
      bool offen = false, da = false;
      base::select(base::recvCase(c,
                                  [&](std::optional<driver::LocoEvent> e) {
                                    da = true;
                                    offen = e.has_value();
                                  }),
                   base::timeoutCase(uhr, 10s));
      if (!da) return false;
      if (!offen) {
        uhr.waitIdle();
        return true;
      }
    }
  }
  // The speed events that reached the stream's owner, once everything settled.
  std::vector<driver::LocoEvent> fahrEvents() {
    uhr.waitIdle();
    std::vector<driver::LocoEvent> out;
    while (std::optional<driver::LocoEvent> e = events.tryRecv())
      if (e->Kind == "speed") out.push_back(*e);
    return out;
  }
  // What the fake received, once every task has done what it can at this instant.
  std::vector<fakes::DravoEmpfang> anfragen(uint8_t cmd) {
    uhr.waitIdle();
    return fake.anfragen(cmd);
  }
  size_t empfangenAnzahl() {
    uhr.waitIdle();
    return fake.empfangen().size();
  }
};

// The process-log lines while it lives.
class Zeilen {
 public:
  Zeilen() {
    prozessLogSetzen([this](std::string_view z) {
      std::lock_guard l(mu_);
      z_.emplace_back(z);
    });
  }
  ~Zeilen() { prozessLogSetzen(nullptr); }
  std::vector<std::string> alle() {
    std::lock_guard l(mu_);
    return z_;
  }
  size_t mit(std::string_view teil) {
    size_t n = 0;
    for (const std::string& z : alle()) n += z.find(teil) != std::string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> z_;
};

inline std::string fehlerText(const base::Result<void>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

}  // namespace talvor::sirdal::drivers::ostrel::test
