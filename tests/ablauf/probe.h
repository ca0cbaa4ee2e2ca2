// Evaluates one block cycle by cycle, as the engine does, with the inputs a test gives.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ablauf/bausteine.h"
#include "ablauf/bild.h"
#include "ablauf/plan.h"
#include "ablauf/stand.h"
#include "base/rand.h"

namespace talvor::ablauf::testing {

inline const base::Time kT0 = base::Time::fromUnix(1'800'000'000);

inline base::Time bei(int64_t ms) { return kT0.add(std::chrono::milliseconds(ms)); }

inline Baustein baustein(std::string art, std::map<std::string, std::string> werte = {},
                         std::string objekt = "") {
  Baustein b;
  b.ID = "b";
  b.Art = std::move(art);
  b.Objekt = std::move(objekt);
  b.Werte = std::move(werte);
  return b;
}

// A plan "p1" of the given blocks and wires.
inline Plan planAus(std::vector<Baustein> b, std::vector<Kabel> k, bool aktiv = true) {
  Plan p;
  p.ID = "p1";
  p.Aktiv = aktiv;
  p.Bausteine = std::move(b);
  p.Kabel = std::move(k);
  return p;
}

inline signal an(std::string zug = "", std::string ziel = "") {
  return {true, std::move(zug), std::move(ziel)};
}
inline signal aus() { return {}; }

class Probe {
 public:
  using Eingaenge = std::map<std::string, std::vector<signal>>;
  explicit Probe(Baustein b, uint64_t seed = 1) : b_(std::move(b)), rand_(seed) {}

  // One cycle with the default input's signals.
  signal operator()(std::vector<signal> ein, const Bild& bild) {
    return (*this)(Eingaenge{{"", std::move(ein)}}, bild);
  }
  signal operator()(const Eingaenge& ein, const Bild& bild) {
    umfeld u{rand_, nullptr};
    return werteBaustein(st_, leserVon(ein), b_, bild, u);
  }
  // One cycle at a time with the default input all on or all off (none: unwired).
  signal zu(int64_t ms, std::vector<signal> ein) {
    Bild bild;
    bild.Jetzt = bei(ms);
    return (*this)(std::move(ein), bild);
  }
  signale mehrfach(const Eingaenge& ein, int64_t ms) {
    Bild bild;
    bild.Jetzt = bei(ms);
    umfeld u{rand_, nullptr};
    return werteMehrfach(st_, leserVon(ein), b_, bild, u);
  }
  stand& st() { return st_; }

 private:
  leser leserVon(const Eingaenge& ein) {
    return [&ein](std::string_view name) {
      auto it = ein.find(std::string(name));
      if (it == ein.end()) return eingang{};
      std::vector<const signal*> p;
      for (const signal& s : it->second) p.push_back(&s);
      return eingang(std::move(p));
    };
  }
  Baustein b_;
  base::Rand rand_;
  stand st_;
};

}  // namespace talvor::ablauf::testing
