// A line of blocks on the simulated layout for the booking window and the tail release: the
// engine runs with the server's dispatcher and its own slots on the simulated clock, the route
// is booked over real HTTP, and train T moves because the test commands the simulation driver
// (its curve gives 6 cm/s per speed step; the train's length is its body's). The drive order that
// makes the tick grow the window and release the tail is put into the engine by the test; the
// driving decision is left out, so only the test's speed step moves the train.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "project/kurven.h"
#include "server/follower/sim_bank.h"
#include "server/sim_warten.h"

namespace talvor::server::strecke {

using namespace std::chrono_literals;

// One block of the line and the turnouts of the hop into it.
struct abschnitt {
  std::string id;
  double cm = 50;
  std::vector<follower::FollowerVia> via{};
};

inline follower::FollowerVia motor(const std::string& id, int64_t addr, int64_t pos = 1) {
  follower::FollowerVia v;
  v.ID = id;
  v.Name = id;
  v.Itf = "s";
  v.Addr = addr;
  v.Proto = "dcc";
  v.Pos = pos;
  return v;
}

// The blocks in a row, each left by end 1 and entered by end 0, with one sensor each (contacts
// 1.1, 1.2, … in order).
inline follower::FollowerTopo linie(const std::vector<abschnitt>& teile) {
  follower::FollowerTopo t;
  for (size_t i = 0; i < teile.size(); ++i) {
    follower::FollowerBlock b;
    b.ID = teile[i].id;
    b.CmLen = teile[i].cm;
    b.Melders.push_back(follower::FollowerMelder{
        .Itf = "s", .Addr = "1." + std::to_string(i + 1), .LenCm = teile[i].cm});
    b.Ends.resize(2);
    if (i + 1 < teile.size()) {
      follower::FollowerHop h;
      h.Block = teile[i + 1].id;
      h.ToEnd = 0;
      h.Via = teile[i + 1].via;
      b.Ends[1].push_back(h);
    }
    if (i > 0) {
      follower::FollowerHop h;
      h.Block = teile[i - 1].id;
      h.ToEnd = 1;
      h.Via = teile[i].via;
      b.Ends[0].push_back(h);
    }
    t.Blocks.push_back(std::move(b));
  }
  return t;
}

// A second train of 20 cm led by locomotive L4 (DCC 4), not placed.
inline void zweiterZug(project::File& f, const std::string& id) {
  project::Loco l = f.Locos.front();
  l.ID = "L4";
  l.Name = "Lok 4";
  l.Address = 4;
  f.Locos.push_back(l);
  project::Train t = f.Trains.front();
  t.ID = id;
  t.Name = id;
  t.BodyLenCm = 20;
  t.Locos = {{"L4", false}};
  t.Placement.reset();
  f.Trains.push_back(t);
}

class StreckeSim : public SimEngine {
 protected:
  // The line, T's length and where its head stands in the first block.
  virtual follower::FollowerTopo karte() = 0;
  virtual double zugLaenge() { return 20; }
  virtual double startCm() { return 30; }
  // Changes the bench's project before it is loaded.
  virtual void projekt(project::File&) {}

  void SetUp() override {
    topo = karte();
    umgebung["DRAVO_DISPATCHER"] = "1";
    const std::string text = json::marshal(topo).value();
    const std::string start = topo.Blocks.front().ID;
    laden = [this, text, start](std::string_view, base::Time) -> base::Result<project::File> {
      return fakes::simProjekt(text, [&](project::File& f) {
        project::Train& t = f.Trains.front();
        t.BodyLenCm = zugLaenge();  // the length follows from the vehicles and the body
        t.Placement =
            project::TrainPlacement{.BlockID = start, .PosCm = startCm(), .ForwardEnd = 1};
        project::TrainLearnedCurve c;
        for (int j = 1; j <= 28; ++j) {
          c.CmPerS[std::to_string(j)] = 6.0 * j;
          c.Samples[std::to_string(j)] = 2;
        }
        project::LokKurveSetzen(&f, "L3", c);
        projekt(f);
      });
    };
    adresse = http.adresse();
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    vorStart();
    s->follower().takt.followerGoDecide = [](const zugZug&, follower::heldRoute*,
                                             follower::goOrder&) { return goEntscheid{}; };
    // In the engine's task after each tick: what the test hands in.
    FollowerNachbarn& n = s->follower().nachbarn;
    n.followerTick = [this, tick = n.followerTick](follower::followerLauf& lauf,
                                                   const follower::BlockBelegung& b,
                                                   const follower::MelderBelegung& m) {
      if (tick) tick(lauf, b, m);
      std::vector<std::function<void(follower::followerLauf&)>> jobs;
      {
        std::lock_guard lock(mu_);
        jobs.swap(imTakt_);
      }
      for (auto& j : jobs) j(lauf);
    };
    s->follower().startFollowerEngine();
    follower::followerInput m;
    m.topo = topo;
    s->follower().inbox().send(std::move(m));
    zugStandFragen("T");
    s->follower().reconcileFollowerFeeds();
    // The line's sensors are trusted before anything is booked on it.
    ASSERT_TRUE(melderLiefern());
  }

  // Runs `fn` in the engine's task after the next tick.
  void imTakt(std::function<void(follower::followerLauf&)> fn) {
    auto fertig = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(mu_);
      imTakt_.push_back([fn = std::move(fn), fertig](follower::followerLauf& l) {
        fn(l);
        fertig->store(true);
      });
    }
    for (int i = 0; i < 100 && !fertig->load(); ++i) uhr.sleep(10ms);
    ASSERT_TRUE(fertig->load());
  }
  // Books over HTTP from a thread outside the clock's bubble while the simulated time runs in
  // steps of 5 ms (the start window's turnouts pulse on it).
  Antwort buchen(const std::string& ziel) {
    std::future<Antwort> f = std::async(std::launch::async, [&] {
      return senden("POST", "/api/follower/book?train=T&to=" + ziel);
    });
    return simBisFertig(uhr, f);
  }
  // T's drive order at that top speed, as the engine would hold it.
  void auftrag(double maxCmS) {
    imTakt([maxCmS](follower::followerLauf& lauf) {
      follower::goOrder o;
      o.MaxCmS = maxCmS;
      o.LimitCmS = maxCmS;
      o.LastBlock = lauf.trainSt.at("T").BlockID;
      lauf.orders["T"] = o;
    });
  }
  // The simulation driver's speed step for locomotive 3 (6 cm/s per step).
  void fahren(int64_t stufe) {
    sirdal::driver::Device d;
    d.ID = "s";
    d.Transport = "sim";
    ASSERT_TRUE(bank->treiber().SetLocoSpeed(
        base::Context::background(), d,
        sirdal::driver::LocoCommand{3, "dcc", 28, stufe, "forward", false}));
  }

  follower::FollowerTopo topo;

 private:
  std::mutex mu_;
  std::vector<std::function<void(follower::followerLauf&)>> imTakt_;
};

// What the debug dump shows of T's route and position.
struct blick {
  std::string block;
  double posCm = 0;
  int64_t headHop = -2, bookedTo = -2, confirmedTo = -2;
  std::vector<std::string> hops;
  std::map<std::string, std::string> reservedBlocks;
  std::map<std::string, std::string> reservedTurnouts;  // key → owner

  explicit blick(const json::Value& d) {
    if (const json::Value* t = d.find("trainSt") ? d.find("trainSt")->find("T") : nullptr) {
      block = t->find("block")->asString();
      posCm = t->find("posCm")->asNumber();
    }
    if (const json::Value* h = d.find("held") ? d.find("held")->find("T") : nullptr) {
      headHop = static_cast<int64_t>(h->find("headHop")->asNumber());
      bookedTo = static_cast<int64_t>(h->find("bookedTo")->asNumber());
      confirmedTo = static_cast<int64_t>(h->find("confirmedTo")->asNumber());
      for (const json::Value& b : h->find("hops")->asArray()) hops.push_back(b.asString());
    }
    if (const json::Value* r = d.find("reservedBlocks"))
      for (const auto& [k, v] : r->asObject()) reservedBlocks[k] = v.asString();
    if (const json::Value* r = d.find("reservedTurnouts"))
      for (const auto& [k, v] : r->asObject()) reservedTurnouts[k] = v.find("owner")->asString();
  }
};

}  // namespace talvor::server::strecke
