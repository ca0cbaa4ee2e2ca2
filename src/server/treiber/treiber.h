// The interface runtime part of the server: the run-time status of every configured interface,
// the devices made from interfaces, the look-up of the interface that serves a role, and the
// driver registry with the requester the Dravo drivers reach their devices through.
//
// Locking: `interfaceStatuses` is guarded by the central lock; the `…Locked` methods expect it
// held, the others take it themselves. Devices handed out are copies (their options an
// immutable copy of their own), so driver calls happen after the lock is released. The
// registry is taken under the central lock and used after it is released.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "project/file.h"
#include "server/server.h"
#include "sirdal/driver/device.h"

namespace talvor::sirdal::driver {
class Registry;
}  // namespace talvor::sirdal::driver

namespace talvor::server {

class Zustand;

// The last connection break of an interface.
struct InterfaceAbriss {
  std::string Um;
  std::string Weg;
  std::string Text;
  int64_t Nummer = 0;
};
TALVOR_JSON_DECLARE(InterfaceAbriss);

// Status words: "idle", "connecting", "online", "error", "disabled".
struct InterfaceRuntime {
  std::string Status{};
  bool Online = false;
  std::string LastSeen{};  // hours:minutes:seconds, empty when none
  std::string Message{};
  std::optional<InterfaceAbriss> Abriss{};
};
TALVOR_JSON_DECLARE(InterfaceRuntime);

// The transport a driver must use: "sim" for a trimmed "sim" in any case; else the rule the
// project stores interfaces with (network edition "tcp", the Pravik's firmware rule, the
// configured word, "udp").
std::string effectiveTransport(const project::Interface& itf);
sirdal::driver::Device deviceFromInterface(const project::Interface& itf);
// Whether `d` is what deviceFromInterface(itf) would build, compared where both stand.
bool deviceWieInterface(const sirdal::driver::Device& d, const project::Interface& itf);

// The status map of a project: enabled interfaces keep their old entry while the hardware is
// online, else "idle"/"Hardware offline"; disabled ones "disabled"/"deaktiviert". Equal ids:
// the last one wins.
std::map<std::string, InterfaceRuntime> interfaceStatusesFuer(
    const std::vector<project::Interface>& itfs, const std::map<std::string, InterfaceRuntime>& alt,
    bool hardwareOnline);

class TreiberLaufzeit {
 public:
  explicit TreiberLaufzeit(Server& s);
  TreiberLaufzeit(const TreiberLaufzeit&) = delete;
  TreiberLaufzeit& operator=(const TreiberLaufzeit&) = delete;

  // Adds "hardwareOnline" and "interfaceStatuses" to the state (without "lastSeen") and the
  // live answer.
  void zustandErgaenzen(Zustand& zustand);

  // The registry of the hardware drivers, filled by the default set-up with `requester`.
  std::shared_ptr<sirdal::driver::Registry> newDriverRegistry(sirdal::driver::Requester requester);
  // The registry in use (never null).
  std::shared_ptr<sirdal::driver::Registry> registry() TALVOR_EXCLUDES(s_.mu);
  // The server's requester: one request of the device protocol through `geraeteAnfrage`;
  // an error while that is not connected.
  sirdal::driver::Requester requester();

  // The device for a request handler; without a usable interface the request is answered with
  // 400: "<station> ist nicht erreichbar." when the station it would use is only offline, else
  // `message` as plain text.
  std::optional<sirdal::driver::Device> resolveDevice(http::ResponseWriter& w,
                                                      std::string_view role, std::string_view id,
                                                      std::string_view message)
      TALVOR_EXCLUDES(s_.mu);
  std::optional<project::Interface> interfaceByRoleOrID(std::string_view role, std::string_view id)
      TALVOR_EXCLUDES(s_.mu);
  // "<station> ist nicht erreichbar." when the station a request for `role` (and `id`) would
  // use is switched on in the project and the hardware is online, but the station is not;
  // empty otherwise. The user's name of the station, its id without one.
  std::string unerreichbarText(std::string_view role, std::string_view id) TALVOR_EXCLUDES(s_.mu);
  // The same without a copy; valid while the lock is held.
  const project::Interface* interfaceZeigerLocked(std::string_view role, std::string_view id)
      TALVOR_REQUIRES(s_.mu);
  std::optional<project::Interface> interfaceByRoleOrIDLocked(std::string_view role,
                                                              std::string_view id)
      TALVOR_REQUIRES(s_.mu);
  // The interface "Standard" stands for in a plan object: the one marked standard for the role,
  // else the one a request would use now, else the first that may take the role; empty when
  // none may. Independent of what is online, so that a plan reads the same either way.
  std::string standardInterfaceIDLocked(std::string_view role) TALVOR_REQUIRES(s_.mu);
  std::vector<sirdal::driver::Device> driveDevices() TALVOR_EXCLUDES(s_.mu);
  std::vector<sirdal::driver::Device> feedbackDevices() TALVOR_EXCLUDES(s_.mu);

  // Rebuilds the status map after the project's interface list may have changed. Caller holds
  // the central lock (checked at run time: the other parts name it through their own server
  // reference, which the lock analysis cannot equate with this one's).
  void syncInterfaceRuntimeLocked();

  // Merges `values` over the interface's options and saves the project where it lives. The
  // change stays in memory when the save fails; the save's error is logged and returned.
  base::Result<void> updateInterfaceOptions(std::string_view id, const json::Value::Object& values)
      TALVOR_EXCLUDES(s_.mu);

  // The status map for the other parts of this area. Caller holds the central lock (checked at
  // run time, as above).
  std::map<std::string, InterfaceRuntime>& statusesLocked();

  std::map<std::string, InterfaceRuntime> interfaceStatuses TALVOR_GUARDED_BY(s_.mu);

  // "lastSeen" is when the device last answered. A status with a time is a new answer and its
  // time is kept; a status without one (the device is silent) gets the last answer's time, so
  // a card does not move on after the device is gone. Caller holds the central lock.
  void lebenszeichenLocked(const std::string& id, InterfaceRuntime& st);
  // An answer of the device now (a probe's reply, an event of its streams): renews the kept
  // time and an online status's "lastSeen". Caller holds the central lock.
  void gehoertLocked(const std::string& id);

  // One request of the device protocol (its one-shot request; tests may put another here).
  sirdal::driver::Requester geraeteAnfrage;

 private:
  json::Raw interfaceStatusesRawLocked(bool ohneLastSeen) TALVOR_REQUIRES(s_.mu);
  bool nutzbarLocked(const project::Interface& itf, std::string_view role) const
      TALVOR_REQUIRES(s_.mu);
  std::vector<sirdal::driver::Device> geraeteMit(std::string_view capability)
      TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  // Interface id -> time of day of its last answer; only ids of the status map stay.
  std::map<std::string, std::string> lebenszeichen_ TALVOR_GUARDED_BY(s_.mu);
};

}  // namespace talvor::server
