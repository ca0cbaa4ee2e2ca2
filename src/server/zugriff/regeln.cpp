// The capability table of the session guard: which flag each API path and method needs.
#include <array>
#include <string_view>

#include "server/zugriff/zugriff.h"

namespace talvor::server {

namespace {

// Each value stands for one decision over the flags and the method, worked out in the switch of
// sessionAllowedForRequest(). Two families run opposite ways: the MitPost and MitPut kinds ask for
// the stronger flag under that one method and let the others pass with "observe", while the
// AusserGet kinds ask for it under every method but GET.
enum class Bedarf {
  shutdown,
  adminLokal,         // "admin" and on this computer, any method
  adminLokalMitPost,  // "admin" on this computer with POST, else "observe"
  admin,
  adminMitPost,    // "admin" with POST, else "observe"
  adminAusserGet,  // GET "observe", else "admin"
  mfx,             // GET "observe"; POST to the key path "operate"; else "admin"
  editOderAdmin,
  editOderAdminAusserGet,  // GET "observe"
  edit,
  editMitPut,     // "edit" with PUT, else "observe"
  editAusserGet,  // GET "observe", else "edit"
  operate,
  operateMitPost,    // "operate" with POST, else "observe"
  operateAusserGet,  // GET "observe", else "operate"
  nurGet,            // GET "observe"; every other method refused
  observe,
};

// One table row. pfad views a string literal, which lives as long as the program, so a row owns
// nothing. praefix chooses between comparing the whole path and testing how it begins.
struct Regel {
  std::string_view pfad;
  bool praefix;
  Bedarf bedarf;
};

// Exact row: "/api/scan" matches that text alone, not "/api/scan/" or "/api/scan/x".
constexpr Regel E(std::string_view p, Bedarf b) { return {p, false, b}; }
// Prefix row: whatever begins with p matches, p itself included. "/api/staende/" does not cover
// "/api/staende", which is why that path has an exact row as well. A prefix without a closing
// slash, such as "/api/debug/pprof", covers both forms.
constexpr Regel P(std::string_view p, Bedarf b) { return {p, true, b}; }

using B = Bedarf;

// Rows are tried from top to bottom and the first match decides, so an exception must stand above
// the prefix it is cut out of. "/api/access/me" and "/api/access/unlock" depend on this: below the
// row for "/api/access/" they would demand a local administrator. A path found in no row needs
// only "observe", so a new endpoint that changes something needs a row of its own.
constexpr auto kRegeln = std::to_array<Regel>({
    E("/api/shutdown", B::shutdown),
    // Access administration, except the caller's own view and the unlock.
    E("/api/access/me", B::observe),
    E("/api/access/unlock", B::observe),
    P("/api/access/", B::adminLokal),
    E("/api/update/install", B::adminLokalMitPost),
    P("/api/debug/pprof", B::admin),
    E("/api/portal", B::admin),
    P("/api/portal/", B::admin),
    P("/api/device/firmware/", B::admin),
    P("/api/feedback/firmware/", B::admin),
    P("/api/interfaces/dravobus/firmware/", B::admin),
    P("/api/projekt/sicherung", B::admin),
    E("/api/scan", B::admin),
    E("/api/probe", B::admin),
    E("/api/interfaces/add", B::admin),
    E("/api/interfaces/remove", B::admin),
    E("/api/interfaces/host", B::admin),
    E("/api/interfaces/reihenfolge", B::admin),
    E("/api/interfaces/online", B::admin),
    E("/api/interfaces/offline", B::admin),
    E("/api/hardware/online", B::admin),
    E("/api/hardware/online-missing", B::admin),
    E("/api/hardware/offline", B::admin),
    E("/api/network/interfaces", B::admin),
    E("/api/network/ip/check", B::admin),
    E("/api/network/ip/suggest", B::admin),
    E("/api/network/progip", B::admin),
    E("/api/interfaces/dravobus/inventory", B::admin),
    E("/api/interfaces/dravobus/module/name", B::admin),
    E("/api/interfaces/dravobus/module/address", B::admin),
    E("/api/interfaces/dravobus/booster/config/read", B::admin),
    E("/api/interfaces/dravobus/booster/config/write", B::admin),
    E("/api/interfaces/dravobus/booster/tempcal", B::admin),
    E("/api/interfaces/dravobus/cvprog/config", B::admin),
    E("/api/interfaces/dravobus/cvprog/power", B::admin),
    E("/api/interfaces/dravobus/cvprog/protocols", B::admin),
    E("/api/ostrel/apply", B::admin),
    E("/api/ostrel/config", B::observe),
    E("/api/feedback/module/name", B::admin),
    E("/api/feedback/module/channel/name", B::admin),
    E("/api/feedback/module/address", B::admin),
    E("/api/feedback/module/thresholds/write", B::admin),
    E("/api/feedback/config/write", B::admin),
    E("/api/project/load", B::admin),
    E("/api/project/new", B::admin),
    E("/api/project/export", B::admin),
    E("/api/project/import", B::admin),
    E("/api/project/inspect", B::admin),
    E("/api/project/list", B::admin),
    E("/api/project/open", B::admin),
    E("/api/project/saveas", B::admin),
    E("/api/project/rename", B::admin),
    E("/api/project/workspace", B::admin),
    E("/api/project/delete", B::admin),
    E("/api/project/convert", B::admin),
    E("/api/sim/enter", B::admin),
    E("/api/sim/leave", B::admin),
    E("/api/follower/rcguard", B::admin),
    E("/api/update/einstellung", B::admin),
    E("/api/betrieb/lights", B::admin),
    E("/api/betrieb/reroute", B::admin),
    E("/api/betrieb/rc-eich", B::admin),
    E("/api/betrieb/sim-modus", B::admin),
    E("/api/betrieb/kurzschluss", B::admin),
    E("/api/modellzeit", B::adminMitPost),
    E("/api/interfaces/network", B::adminMitPost),
    E("/api/betrieb/regler-stop", B::adminMitPost),
    E("/api/betrieb/halt-standard", B::adminMitPost),
    E("/api/betrieb/reissleine-weiche", B::adminMitPost),
    E("/api/betrieb/hardware-start", B::adminMitPost),
    E("/api/betrieb/staende", B::adminMitPost),
    E("/api/interfaces/dravobus/tachrin/settings", B::adminMitPost),
    E("/api/interfaces/dravobus/tachrin/active", B::adminMitPost),
    E("/api/zubehoer/zaehlung", B::adminAusserGet),
    E("/api/staende", B::adminAusserGet),
    P("/api/staende/", B::adminAusserGet),
    P("/api/zubehoer/mfx/", B::mfx),
    E("/api/lokbilder", B::editOderAdmin),
    P("/api/lokbilder/", B::editOderAdmin),
    P("/api/lokdb/", B::editOderAdmin),
    E("/api/project/save", B::editOderAdmin),
    E("/api/stations/op", B::editOderAdmin),
    E("/api/zubehoer/decoder/zuordnen", B::editOderAdmin),
    E("/api/zubehoer/decoder/ort", B::editOderAdmin),
    E("/api/loco/mfx/rampen/uebernehmen", B::editOderAdmin),
    E("/api/loco/delete", B::editOderAdmin),
    E("/api/loco/haltkorrektur", B::editOderAdmin),
    E("/api/loco/kennlinie/stufe", B::editOderAdmin),
    E("/api/loco/kennlinie/loeschen", B::editOderAdmin),
    E("/api/loco/import", B::editOderAdmin),
    E("/api/cs3/import/locos", B::editOderAdmin),
    E("/api/ecos/import/locos", B::editOderAdmin),
    E("/api/block/fzg", B::editOderAdmin),
    E("/api/lokwartung", B::editOderAdminAusserGet),
    P("/api/lokwartung/", B::editOderAdminAusserGet),
    E("/api/stations", B::editOderAdminAusserGet),
    E("/api/trackplan", B::editMitPut),
    E("/api/fahrplan", B::observe),
    E("/api/projekt/bild", B::editAusserGet),
    E("/api/loco/aus-railcom", B::edit),
    E("/api/loco/cv/uebernehmen", B::edit),
    E("/api/loco/adresse/start", B::edit),
    E("/api/follower/topology", B::edit),
    // Turnouts, accessories and lights.
    E("/api/turnout/switch", B::operate),
    E("/api/turnout/report", B::operate),
    E("/api/weichen/grundstellung", B::operate),
    E("/api/buehne/stellen", B::operate),
    E("/api/entkuppler/ausloesen", B::operate),
    E("/api/licht/schalten", B::operate),
    E("/api/signal/hand", B::operate),
    E("/api/taster", B::operate),
    // Power and operation.
    // Automation: storing plans needs "edit", pressing a plan button "operate".
    E("/api/ablauf", B::editAusserGet),
    E("/api/ablauf/taste", B::operate),
    E("/api/track/power", B::operate),
    E("/api/power/master", B::operate),
    E("/api/operate/allhalt", B::operate),
    E("/api/operate/allgo", B::operate),
    E("/api/operate/homerun", B::operate),
    E("/api/operate/bahnhof-start", B::operate),
    E("/api/ostrel/analog/freigabe", B::operate),
    E("/api/interfaces/dravobus/channel", B::operate),
    E("/api/feedback/refresh", B::operate),
    E("/api/feedback/rescan", B::operate),
    E("/api/feedback/module/thresholds", B::operate),
    E("/api/feedback/config", B::operate),
    // Locomotives.
    E("/api/loco/speed", B::operate),
    E("/api/loco/function", B::operate),
    // The handler itself demands "edit".
    E("/api/loco/analog", B::observe),
    E("/api/loco/aufrufen", B::operate),
    E("/api/loco/cv/read", B::operate),
    E("/api/loco/cv/write", B::operate),
    E("/api/loco/scan/start", B::operate),
    E("/api/loco/scan/cancel", B::operate),
    E("/api/loco/scan/apply", B::operate),
    E("/api/loco/einmessen/start", B::operate),
    E("/api/loco/einmessen/stop", B::operate),
    E("/api/loco/einmessen/flip", B::operate),
    // mfx and accessory decoders.
    E("/api/loco/mfx/probe", B::operate),
    E("/api/loco/mfx/config/read", B::operate),
    E("/api/loco/mfx/config/start", B::operate),
    E("/api/loco/mfx/config/write", B::operate),
    E("/api/loco/mfx/curve/write", B::operate),
    E("/api/loco/mfx/refresh", B::operate),
    E("/api/loco/mfx/write/start", B::operate),
    E("/api/loco/mfx/write/progress", B::operate),
    E("/api/loco/mfx/hauptgleis/zelle", B::operate),
    E("/api/zubehoer/decoder/cv/read", B::operate),
    E("/api/zubehoer/decoder/cv/write", B::operate),
    // Trains.
    E("/api/follower/platz", B::observe),
    E("/api/follower/book", B::operate),
    E("/api/follower/setroute", B::operate),
    E("/api/follower/drive", B::operate),
    E("/api/follower/go", B::operate),
    E("/api/follower/stop", B::operate),
    E("/api/follower/release", B::operate),
    E("/api/follower/place", B::operate),
    E("/api/follower/vorruecken", B::operate),
    E("/api/follower/curve/reset", B::operate),
    E("/api/follower/curve/remeasure", B::operate),
    E("/api/follower/curve/step", B::operate),
    E("/api/dispatch/plan", B::operate),
    E("/api/block/lock", B::operate),
    E("/api/train/richtung", B::operate),
    E("/api/train/turn", B::operate),
    E("/api/train/home", B::operate),
    E("/api/train/auto", B::operate),
    E("/api/train/einlernen", B::operate),
    E("/api/train/bremsvorhalt", B::operate),
    E("/api/train/placement", B::operate),
    E("/api/messfahrt", B::operate),
    E("/api/rc/eich/absorbed", B::operate),
    E("/api/sim/aufgleisen", B::operate),
    E("/api/sim/abgleisen", B::operate),
    // A call-out shows an object in every open window: no observer may push it.
    E("/api/ui/zeige", B::operate),
    E("/api/pins", B::operate),
    E("/api/logbuch", B::operate),
    // The whole server log with paths, addresses and session ids, and the raw recording of the
    // stations' traffic: the administrator's, as the diagnostics package is.
    E("/api/diagnostics/paket", B::admin),
    E("/api/diagnostics/log", B::admin),
    E("/api/diagnostics/protocol/record", B::admin),
    E("/api/diagnostics/protocol/clear", B::admin),
    E("/api/raumlicht", B::operateMitPost),
    E("/api/eichfahrt", B::operateMitPost),
    P("/api/pravik/", B::operateAusserGet),
    E("/api/train/traktion", B::nurGet),
});

// Linear search over the table. The pointer leads into static data, so it stays valid for good;
// null means that no row matches.
const Regel* regelFuer(std::string_view path) {
  for (const Regel& r : kRegeln)
    if (r.praefix ? path.starts_with(r.pfad) : path == r.pfad) return &r;
  return nullptr;
}

}  // namespace

// Decides from the path, the method and two parts of the session: its capability flags and local.
// The answer is as fresh as the session view passed in; a role changed after that view was made
// shows only in the next one. Path and method are compared byte for byte, so a path with a query
// string attached would miss its exact row.
bool sessionAllowedForRequest(std::string_view path, std::string_view method,
                              const BrowserSession& session) {
  const Regel* regel = regelFuer(path);
  if (!regel) return session.capabilities.observe;
  const AccessCapabilities& c = session.capabilities;
  // HEAD counts as neither GET nor POST here, so an AusserGet row treats it like a write.
  bool get = method == "GET";
  bool post = method == "POST";
  switch (regel->bedarf) {
    case B::shutdown:
      // capabilitiesFor() sets this flag only for a local administrator, so local needs no second
      // test.
      return c.shutdown;
    case B::adminLokal:
      // The admin flag also belongs to an administrator on the network, so local is asked for
      // separately. Such a session is refused here but passes the plain admin rows.
      return c.admin && session.local;
    case B::adminLokalMitPost:
      // The conditional binds more loosely than &&: POST needs both admin and local, any other
      // method just observe.
      return post ? c.admin && session.local : c.observe;
    case B::admin:
      return c.admin;
    case B::adminMitPost:
      // PUT or DELETE takes the second branch as well, so this kind suits handlers that change
      // something under POST alone. On "/api/modellzeit" an operator's GET passes and the same
      // operator's POST is refused.
      return post ? c.admin : c.observe;
    case B::adminAusserGet:
      return get ? c.observe : c.admin;
    case B::mfx:
      if (get) return c.observe;
      // The key path is the one exception within the mfx prefix, and only under POST: an operator
      // may POST to it, but a PUT there goes on to the admin test below. In flags from
      // capabilitiesFor() operate is set wherever admin is, so the second half matters just for
      // flags built in another way.
      if (post && path == "/api/zubehoer/mfx/taste") return c.operate || c.admin;
      return c.admin;
    case B::editOderAdmin:
      // edit does not follow from admin: capabilitiesFor() withholds it from an administrator on
      // the network while the editing mode is "host_only". With c.edit alone that administrator
      // could not save the project through "/api/project/save".
      return c.edit || c.admin;
    case B::editOderAdminAusserGet:
      return get ? c.observe : c.edit || c.admin;
    case B::edit:
      // Here admin does not help: a network administrator under "host_only" has edit false and is
      // refused until the mode is "approved_live".
      return c.edit;
    case B::editMitPut:
      return method == "PUT" ? c.edit : c.observe;
    case B::editAusserGet:
      return get ? c.observe : c.edit;
    case B::operate:
      return c.operate;
    case B::operateMitPost:
      return post ? c.operate : c.observe;
    case B::operateAusserGet:
      return get ? c.observe : c.operate;
    case B::nurGet:
      // Both must hold, so even a local administrator is refused a POST to "/api/train/traktion".
      return get && c.observe;
    case B::observe:
      return c.observe;
  }
  // Reached only by a value without a case above, which is then refused for every session. The
  // switch has no default label, so a compiler that warns about unhandled enumerators can point at
  // such a value.
  return false;
}

}  // namespace talvor::server
