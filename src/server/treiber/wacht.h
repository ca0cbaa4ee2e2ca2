// The device watch: run at the end of each follower tick, it notices every change of the
// interfaces' run-time status (and of the stations' analog states), pushes the "geraete" event
// to the browsers and writes connect and disconnect notes into the logbook.
//
// It runs on the follower engine's task only; it takes the central lock briefly to copy the
// statuses and per changed interface for its name, never while it broadcasts or writes the
// logbook.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/slot.h"
#include "base/time.h"
#include "server/server.h"
#include "server/treiber/treiber.h"

namespace talvor::server {

inline constexpr base::Duration kGeraeteWachtTakt = std::chrono::milliseconds(100);

struct geraeteStand {
  bool online = false;
  std::string status;
};

struct geraeteWacht {
  std::string kennung;
  bool gesehen = false;
  base::Time zuletzt;
  // Absent until the first logbook pass, and again after a world change (into or out of a
  // dry run): the statuses of the other world are no connection that came or went.
  std::optional<std::map<std::string, geraeteStand>> stand;
  bool trocken = false;
  std::map<std::string, uint64_t> analogUnterbrechung;
  // The pass's copies, kept so a pass over unchanged stations needs no heap block.
  std::map<std::string, InterfaceRuntime> statusPuffer;
  std::string kennungPuffer;
};

// What the watch needs of later areas; empty members do nothing (no analog states, no follower
// hub to send through, no booster states to forget).
struct GeraeteWachtNachbarn {
  base::Slot<void(geraeteWacht&)> analogUnterbrechungPruefen{"analogUnterbrechungPruefen"};
  base::Slot<std::map<std::string, json::Raw>()> analogStaende{"analogStaende"};
  base::Slot<std::string(const std::map<std::string, json::Raw>&)> analogKennung{"analogKennung"};
  // Sends one follower message (the encoded document) to the browsers.
  base::Slot<void(const std::string&)> followerSenden{"followerSenden"};
  base::Slot<void(const std::string& id)> boosterVergessenLocked{"boosterVergessenLocked"};
};

// The fingerprint of the hardware flag and the statuses (ids in ascending order).
std::string geraeteKennung(bool hardwareOnline,
                           const std::map<std::string, InterfaceRuntime>& statuses);

// One step of the watch at `now`; nothing for a null watch.
void pruefen(geraeteWacht* watch, Server& s, base::Time now);
// The logbook pass over copied statuses.
void insLogbuch(geraeteWacht& watch, Server& s,
                const std::map<std::string, InterfaceRuntime>& statuses);

}  // namespace talvor::server
