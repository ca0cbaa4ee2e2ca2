// Builds layout snapshots for tests of the automation: blocks with trains, sensors, buttons,
// journeys and actor states, in the snapshot's own key forms.
//
//   ablauf::Bild b = BildBauer().jetzt(t).block("B1").kopf("B1", "7", 40).taste("t1").bauen();
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ablauf/bild.h"

namespace talvor::ablauf::testing {

class BildBauer {
 public:
  BildBauer& jetzt(base::Time t) {
    b_.Jetzt = t;
    return *this;
  }
  BildBauer& modellZeit(int64_t minute, int64_t tag) {
    b_.Zeit = minute;
    b_.ZeitTag = tag;
    return *this;
  }
  // A block as its sensors report it, without trains.
  BildBauer& block(const std::string& id, bool belegt = false) {
    b_.Blocks["block:" + id].Belegt = belegt;
    return *this;
  }
  // A train's head in a block (which then counts as occupied); with `schlussCm` its tail too.
  BildBauer& kopf(const std::string& block, const std::string& zug, double kopfCm,
                  int64_t richtung = 0, const std::string& gattung = "",
                  std::optional<double> schlussCm = std::nullopt) {
    return zugBild(block, {.ZugID = zug,
                           .Gattung = gattung,
                           .KopfCm = kopfCm,
                           .SchlussCm = schlussCm.value_or(0),
                           .SchlussHier = schlussCm.has_value(),
                           .Richtung = richtung});
  }
  // The tail of a train whose head stands in another block.
  BildBauer& schluss(const std::string& block, const std::string& zug, double cm,
                     int64_t richtung = 0, const std::string& gattung = "") {
    return zugBild(block, {.ZugID = zug,
                           .Gattung = gattung,
                           .KopfCm = cm,
                           .SchlussCm = cm,
                           .SchlussHier = true,
                           .Richtung = richtung});
  }
  BildBauer& zugBild(const std::string& block, const ZugBild& z) {
    BlockBild& bb = b_.Blocks["block:" + block];
    bb.Zuege.push_back(z);
    bb.Belegt = true;
    return *this;
  }
  BildBauer& melder(const std::string& itf, const std::string& kanal, bool belegt) {
    b_.Melder["melder:" + itf + ":" + kanal] = belegt;
    return *this;
  }
  BildBauer& taste(const std::string& id) {
    b_.Tasten[id] = true;
    return *this;
  }
  BildBauer& zugLok(const std::string& zug, const std::string& lok) {
    b_.ZugLok[zug] = "lok:" + lok;
    return *this;
  }
  BildBauer& fahrt(const std::string& zug, const ZugFahrt& f) {
    b_.ZugFahrt[zug] = f;
    return *this;
  }
  BildBauer& abfahrt(const Abfahrt& a) {
    b_.Abfahrten.push_back(a);
    return *this;
  }
  // An actor state that is on, such as "lok:L1|F3" or "weiche:W1|abzweig".
  BildBauer& an(const std::string& key) {
    b_.AktorAn[key] = true;
    return *this;
  }
  const Bild& bauen() const { return b_; }

 private:
  Bild b_;
};

}  // namespace talvor::ablauf::testing
