// Decoder wires of turnouts: which outputs a turnout position drives, contradictions between
// the turnouts of one hop or route, and the partner map of turnouts sharing an output.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gleisgeometrie/karte.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

// One output a position drives: its wire key, its address and the value put on it.
struct drahtStelle {
  std::string Key;
  int64_t Addr = 0;
  int64_t Wert = 0;
};

// A took the wire place first; B needs another value on it.
struct drahtKonflikt {
  std::string Key;
  int64_t Addr = 0;
  gleisgeometrie::ViaEintrag A;
  gleisgeometrie::ViaEintrag B;
  // "DCC 12", or "Adresse 12" without protocol.
  std::string adresse() const;
  // "W1 (gerade) und W2 (Abzweig)".
  std::string paar() const;
};

// The interface, address and protocol of a turnout, joined by "|".
std::string turnoutKey(const gleisgeometrie::ViaEintrag& v);

std::vector<drahtStelle> weichenDraht(const WeichenTopo* tabellen, const WeichenPvTopo* pv,
                                      const gleisgeometrie::ViaEintrag& v);

// The wire values taken so far by the turnouts of one route or hop.
class drahtBelegung {
 public:
  std::optional<drahtKonflikt> widerspruch(const WeichenTopo* tabellen, const WeichenPvTopo* pv,
                                           const gleisgeometrie::ViaEintrag& v) const;
  // Takes the turnout's wire values unless they contradict.
  std::optional<drahtKonflikt> nimm(const WeichenTopo* tabellen, const WeichenPvTopo* pv,
                                    const gleisgeometrie::ViaEintrag& v);

 private:
  struct drahtSoll {
    int64_t wert = 0;
    gleisgeometrie::ViaEintrag via;
  };
  std::map<std::string, drahtSoll> belegt_;
};

std::optional<drahtKonflikt> hopDrahtWiderspruch(const std::vector<gleisgeometrie::ViaEintrag>& via,
                                                 const WeichenTopo* tabellen,
                                                 const WeichenPvTopo* pv);

// One turnout on one wire key: the value each of its positions puts there.
struct drahtPartner {
  gleisgeometrie::ViaEintrag via;
  std::map<int64_t, int64_t> werte;
};
using DrahtPartnerKarte = std::map<std::string, std::vector<drahtPartner>>;

DrahtPartnerKarte drahtPartnerKarte(const gleisgeometrie::FahrKarte& karte,
                                    const WeichenTopo* tabellen, const WeichenPvTopo* pv);

// What the partner check reads of the dispatcher's world.
struct mitlaeuferWelt {
  const WeichenTopo* weichenTab = nullptr;
  const WeichenPvTopo* weichenPvTab = nullptr;
  const DrahtPartnerKarte* drahtPartner = nullptr;
  std::map<std::string, bool> turnoutOccupied{};
  // The train whose body covers the turnout ("*" for several).
  std::map<std::string, std::string> turnoutKoerper{};
  std::map<std::string, int64_t> turnoutPos{};
  // Turnout key to the train holding it.
  std::map<std::string, std::string> resTurnout{};
};

// Why switching a hop's turnouts would move a partner that must not move.
struct mitlaeuferBefund {
  std::string Code;
  std::string Block;
  std::string Weiche;
  std::string WeicheID;
  bool AspektDoppelt = false;
  std::string Wer;
};

// The first partner of the hop's turnouts that is held by another train or occupied and would
// move; none when switching moves no such partner.
std::optional<mitlaeuferBefund> mitlaeuferGrund(std::string_view zugId,
                                                const gleisgeometrie::KartenHop& hop,
                                                const mitlaeuferWelt& welt);

}  // namespace talvor::server
