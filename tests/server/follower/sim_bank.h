// The running engine on the simulated layout: block A (300 cm, sections 1.1 of 100 cm and 1.2
// of 200 cm on "s"), train T (20 cm) led by locomotive 3. The engine and
// its feeds run on the simulated clock; the follower stream is read over real HTTP.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "fakes/sim_anlage/sim_anlage.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {

inline constexpr std::string_view kSimKarte = R"({"blocks":[
 {"id":"A","cmLen":300,"melders":[{"itf":"s","addr":"1.1","lenCm":100},{"itf":"s","addr":"1.2","lenCm":200}],
  "ends":[[],[]]}]})";

class SimEngine : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> { return anlage(); };
    adresse = http.adresse();
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    vorStart();
    s->follower().startFollowerEngine();
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    ASSERT_TRUE(json::unmarshal(kSimKarte, *m.topo));
    s->follower().inbox().send(std::move(m));
  }
  void TearDown() override {
    http.beenden();
    bank.reset();
    s->stop();
  }

  // Slots a test installs before the engine runs.
  virtual void vorStart() {}

  static project::File anlage() {
    return fakes::simProjekt(kSimKarte,
                             [](project::File& f) { f.Trains.front().Name = "Nahverkehr"; });
  }

  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    return zerlegen(anfrage(http.adresse(), adminAnfrage(methode, pfad, body)));
  }
  // Asks the engine for the train's state, which seeds it from its saved placement.
  void zugStandFragen(const std::string& zug) {
    auto antwort = base::Chan<follower::followerZugStand>::make(1);
    follower::followerInput m;
    m.zugStand = follower::followerZugStandQuery{zug, "A", antwort};
    s->follower().inbox().send(std::move(m));
    EXPECT_TRUE(antwort.recv());
  }
  // The follower stream, its hello already read.
  SseStrom stromOeffnen() {
    SseStrom st =
        sseOeffnen(http.adresse(), adminAnfrage("GET", "/api/follower/stream", "", false));
    EXPECT_TRUE(st.naechstes("follower"));
    return st;
  }
  // The next follower frame of that kind; nothing when none came within 5 s.
  static std::optional<json::Value> naechster(SseStrom& st, std::string_view kind) {
    while (std::optional<json::Value> f = st.naechstes("follower")) {
      const json::Value* k = f->find("follower") ? f->find("follower")->find("kind") : nullptr;
      if (k && k->isString() && k->asString() == kind) return *f->find("follower");
    }
    return std::nullopt;
  }
  // The engine's debug dump, answered once it has handled what is before it in the inbox.
  json::Value dump() {
    auto antwort = base::Chan<json::Value>::make(1);
    follower::followerInput m;
    m.debug = antwort;
    s->follower().inbox().send(std::move(m));
    return antwort.recv().value_or(json::Value());
  }
  // Lets the simulated time run in steps of 100 ms until `bis` holds, for at most `frist`.
  bool warten(const std::function<bool()>& bis, base::Duration frist = std::chrono::seconds(20)) {
    for (base::Time ende = uhr.now().add(frist); uhr.now().before(ende);) {
      if (bis()) return true;
      uhr.sleep(std::chrono::milliseconds(100));
    }
    return bis();
  }
  // Until the engine has taken a feedback picture with block A occupied or free.
  bool aBelegt(bool belegt = true) {
    return warten([&] {
      const json::Value d = dump();
      const json::Value* b = d.find("blocksOccupied");
      return b && json::marshal(*b).value_or("") == (belegt ? R"(["A"])" : "[]");
    });
  }
  // Until the simulated station's sensors are trusted: its first run is past its grace.
  bool melderLiefern() {
    return warten([&] {
      const json::Value d = dump();
      const json::Value* a = d.find("auskunft");
      const json::Value* z = a ? a->find("zentralen") : nullptr;
      const json::Value* st = z ? z->find("s") : nullptr;
      return st && st->isString() && st->asString() == "AKTIV";
    });
  }
  // T saved in A at 50 cm after the world was built, so the world does not hold it yet; the
  // engine, seeded from the save, sees it arrive with its front at `frontCm`.
  void neuAufgleisen(double frontCm) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    {
      base::MutexLock lock(s->mu);
      project::Train& t = s->project.Trains.front();
      t.Placement = project::TrainPlacement{};
      t.Placement->BlockID = "A";
      t.Placement->ForwardEnd = 1;
      t.Placement->PosCm = 50;
    }
    zugStandFragen("T");
    s->follower().reconcileFollowerFeeds();
    ASSERT_FALSE(bank->aufgleisen("T", "A", 1, frontCm));
    ASSERT_TRUE(aBelegt());
  }
  // Until the engine knows locomotive 3 at that step.
  bool lokStufe(int64_t stufe) {
    return warten([&] {
      const json::Value d = dump();
      const json::Value* l = d.find("locoSt");
      const json::Value* a = l ? l->find("3") : nullptr;
      return a && a->isArray() && a->asArray()[0].asNumber() == static_cast<double>(stufe);
    });
  }
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : s->logRing().zeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }

  EchterHttpServer http;
  std::unique_ptr<Server> s;
  std::unique_ptr<fakes::SimAnlage> bank;
};

}  // namespace talvor::server
