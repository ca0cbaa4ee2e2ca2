// The interface-language part of the server: "/api/ui/sprache.js", "/api/ui/sprache", the
// call-out "/api/ui/zeige", and the one-time takeover of the language from the loaded layout.
//
// Browsers on this computer follow this computer's language choice; a browser elsewhere keeps
// its own, can read the choice but not change it. A call-out asks every open stream to show
// one object in its track view; it is transient, a later stream never sees it.
//
// Locking: the handlers hold no lock of their own; the language store has its own;
// spracheEinmalUebernehmen takes the central lock only to read the project.
#pragma once

#include <functional>
#include <memory>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/slot.h"
#include "server/server.h"
#include "server/zustand/sprache.h"

namespace talvor::server {

class Oberflaeche {
 public:
  explicit Oberflaeche(Server& s);

  SprachAblage& sprache() { return *sprache_; }
  // Tests: another store (file, system language).
  void setSprache(std::unique_ptr<SprachAblage> ablage) { sprache_ = std::move(ablage); }

  void handleUiSpracheSkript(http::ResponseWriter& w, http::Request& r);
  void handleUiSprache(http::ResponseWriter& w, http::Request& r);
  void handleUiZeige(http::ResponseWriter& w, http::Request& r);
  void spracheEinmalUebernehmen() TALVOR_EXCLUDES(s_.mu);

  // Whether a request comes from this computer (default: amAnlagenrechner).
  std::function<bool(const http::Request&)> lokal;
  // Sends the follower greeting again when it changed (follower area).
  base::Slot<void()> followerBroadcastHelloBeiAenderung{"followerBroadcastHelloBeiAenderung"};
  // Whether the start project could not be loaded (central lock held).
  base::Slot<bool()> startAnlageFehltLocked{"startAnlageFehltLocked"};

 private:
  Server& s_;
  std::unique_ptr<SprachAblage> sprache_;
};

}  // namespace talvor::server
