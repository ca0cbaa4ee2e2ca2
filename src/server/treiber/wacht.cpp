// The device watch, the station names, the response-time watch and the station-demand stream.
#include "server/treiber/wacht.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "dravo/packet.h"
#include "server/antwort.h"
#include "server/logbuch/logbuch.h"
#include "server/treiber/hardware.h"
#include "server/zustand/stroeme.h"
#include "sirdal/driver/bedarf.h"

namespace talvor::server {

namespace {

// This many slow answers in a row are needed before a host is reported, so a single delay stays
// silent.
constexpr int kLangsamInFolge = 3;
// Shortest time between two reports for the same host.
constexpr base::Duration kTempoMeldeAbstand = std::chrono::minutes(15);
constexpr base::Duration kBedarfPing = std::chrono::seconds(20);

}  // namespace

// The message the browsers receive when the fingerprint changes. The analog values are already
// encoded JSON and are inserted as they are.
struct geraeteNachricht {
  std::string kind = "geraete";
  bool hardwareOnline = false;
  json::Map<std::string, InterfaceRuntime> interfaceStatuses;
  json::Map<std::string, json::Raw> analog;
};
// Wraps the message so that it is sent as {"follower":{...}}.
struct geraeteDokument {
  geraeteNachricht follower;
};

TALVOR_JSON_DECLARE(geraeteNachricht);
TALVOR_JSON_FIELDS(geraeteNachricht, TALVOR_FIELD(kind, "kind"),
                   TALVOR_FIELD(hardwareOnline, "hardwareOnline"),
                   TALVOR_FIELD(interfaceStatuses, "interfaceStatuses"),
                   TALVOR_FIELD(analog, "analog"));
TALVOR_JSON_DECLARE(geraeteDokument);
TALVOR_JSON_FIELDS(geraeteDokument, TALVOR_FIELD(follower, "follower"));

// --- Device watch ---

namespace {

// One online station "z1" gives "true|z1#true#online#" followed by its message. LastSeen and
// Abriss are left out on purpose of the comparison: a renewed time alone is no change and triggers
// no push. The map's sorted order makes equal states give equal strings, and assign lets the
// buffer's memory be reused.
void kennungIn(std::string& k, bool hardwareOnline,
               const std::map<std::string, InterfaceRuntime>& statuses) {
  k.assign(hardwareOnline ? "true" : "false");
  for (const auto& [id, st] : statuses) {
    k.append("|").append(id).append("#").append(st.Online ? "true" : "false");
    k.append("#").append(st.Status).append("#").append(st.Message);
  }
}

}  // namespace

std::string geraeteKennung(bool hardwareOnline,
                           const std::map<std::string, InterfaceRuntime>& statuses) {
  std::string k;
  kennungIn(k, hardwareOnline, statuses);
  return k;
}

// Notes are written only when Online flips for an id known from the previous pass. The first pass,
// and the first after `stand` was reset, only records the states, so stations already connected
// are not reported as new.
void insLogbuch(geraeteWacht& watch, Server& s,
                const std::map<std::string, InterfaceRuntime>& statuses) {
  // Must be read before emplace, which would make every pass look like a later one.
  const bool hatte = watch.stand.has_value();
  if (!hatte) watch.stand.emplace();
  auto& stand = *watch.stand;
  Hardware& hw = s.hardware();
  for (const auto& [id, st] : statuses) {
    auto alt = stand.find(id);
    const bool gewechselt = hatte && alt != stand.end() && alt->second.online != st.Online;
    // Stored before the early continue, so that new and unchanged stations are recorded too.
    stand[id] = geraeteStand{st.Online, st.Status};
    if (!gewechselt) continue;
    std::string name;
    {
      base::MutexLock lock(s.mu);
      name = hw.zentraleNameLocked(id);
      // Done only when the station goes offline, and inside the lock, as the neighbour's function
      // expects.
      if (!st.Online && hw.wachtNachbarn.boosterVergessenLocked)
        hw.wachtNachbarn.boosterVergessenLocked(id);
    }
    if (st.Online) {
      // The lock has been released by now, so writing the logbook does not hold up other users of
      // the central lock.
      s.logbuch().logbuchAppendServer("geraet", name, "verbunden.", 1);
    } else if (st.Status == "error") {
      std::string grund(base::trimSpace(st.Message));
      if (grund.empty()) grund = "kein Grund gemeldet";
      s.logbuch().logbuchAppendServer(
          "geraet", name,
          "UNERWARTET OFFLINE — " + grund +
              ". Der Sirdal schaltet nicht von selbst wieder ein: ein selbsttätig "
              "onlinegeschaltetes Gerät könnte Loks losfahren lassen.",
          3);
    } else {
      s.logbuch().logbuchAppendServer("geraet", name, "Verbindung getrennt.", 1);
    }
  }
  // A removed interface is forgotten without a note, and counts as new if it returns.
  std::erase_if(stand, [&](const auto& e) { return !statuses.contains(e.first); });
}

void pruefen(geraeteWacht* watch, Server& s, base::Time now) {
  if (!watch) return;
  // With a pass at 0 ms, a call at 60 ms returns at once and one at 120 ms runs. A zero `zuletzt`
  // means there has been no pass yet, so the first call always runs.
  if (!watch->zuletzt.isZero() && now.sub(watch->zuletzt) < kGeraeteWachtTakt) return;
  watch->zuletzt = now;
  // Assigned over the last pass's copy, whose nodes it reuses.
  std::map<std::string, InterfaceRuntime>& statuses = watch->statusPuffer;
  bool online = false;
  bool trocken = false;
  {
    // Copies into the watch's own buffer: only reads.
    base::ReadOnlyLock lock(s.mu);
    statuses = s.treiber().statusesLocked();
    online = s.hardwareOnline;
    trocken = s.simOn;
  }
  // Stores the new mode and compares the old one in a single step.
  if (std::exchange(watch->trocken, trocken) != trocken) watch->stand.reset();
  const GeraeteWachtNachbarn& n = s.hardware().wachtNachbarn;
  // Stands before the early return below, so it runs on each pass and not only when a status has
  // changed.
  if (n.analogUnterbrechungPruefen) n.analogUnterbrechungPruefen(*watch);
  std::map<std::string, json::Raw> analog;
  // Called after the central lock is released, like the other neighbour functions in this pass.
  if (n.analogStaende) analog = n.analogStaende();
  std::string& kennung = watch->kennungPuffer;
  kennungIn(kennung, online, statuses);
  if (n.analogKennung) kennung += n.analogKennung(analog);
  if (watch->gesehen && kennung == watch->kennung) return;
  // Recorded before sending, so one change is pushed at most once. The logbook step can wait
  // behind the early return because Online is part of the fingerprint.
  watch->kennung = kennung;
  watch->gesehen = true;
  if (n.followerSenden) {
    geraeteDokument d;
    d.follower.hardwareOnline = online;
    d.follower.interfaceStatuses = json::Map<std::string, InterfaceRuntime>(statuses);
    d.follower.analog = json::Map<std::string, json::Raw>(analog);
    if (base::Result<std::string> j = json::marshal(d); j) n.followerSenden(*j);
  }
  insLogbuch(*watch, s, statuses);
}

// --- Station names ---

std::string anzeigename(const project::Interface& itf) {
  // A name of only blanks counts as none. The result is empty when the host is blank too, so
  // callers that need text must add their own fallback.
  std::string_view n = base::trimSpace(itf.Name);
  return std::string(n.empty() ? base::trimSpace(itf.Host) : n);
}

// Falls back from name to host to id, and to the id for an unknown interface, so a logbook note
// has something to show.
std::string Hardware::zentraleNameLocked(const std::string& id) {
  s_.mu.assertHeld();
  for (const project::Interface& itf : s_.project.Interfaces) {
    if (itf.ID != id) continue;
    std::string n = anzeigename(itf);
    return n.empty() ? id : n;
  }
  return id;
}

// Takes the lock itself, so it must not be called with it held. The device's own host serves when
// its interface has left the project meanwhile.
std::string Hardware::zentraleName(const sirdal::driver::Device& dev) {
  base::MutexLock lock(s_.mu);
  for (const project::Interface& itf : s_.project.Interfaces)
    if (itf.ID == dev.ID) return anzeigename(itf);
  return std::string(base::trimSpace(dev.Host));
}

// Only the stored host is trimmed, so `host` must arrive trimmed, as gemessen records it. If two
// interfaces share a host, the first in the list gives the name.
std::string Hardware::interfaceNameByHostLocked(std::string_view host) {
  s_.mu.assertHeld();
  for (const project::Interface& itf : s_.project.Interfaces) {
    if (!base::equalFold(base::trimSpace(itf.Host), host)) continue;
    std::string_view n = base::trimSpace(itf.Name);
    return std::string(n.empty() ? host : n);
  }
  return std::string(host);
}

// --- Response-time watch ---

void zentraleTempo::gemessen(std::string_view hostArg, uint8_t, base::Duration elapsed,
                             base::Duration timeout, const base::Error* err) {
  const std::string host(base::trimSpace(hostArg));
  if (host.empty() || timeout <= base::Duration::zero()) return;
  const base::Time jetzt = clock_.now();
  base::MutexLock lock(mu);
  // With a timeout of 1000 ms, 500 ms still counts as quick and 501 ms as slow. An error also ends
  // the run, since only answers that did arrive late are counted.
  if (err || elapsed <= timeout / 2) {
    langsam[host] = 0;
    return;
  }
  if (++langsam[host] < kLangsamInFolge) return;
  // Starts the count anew even if the report is then held back, so the next attempt needs three
  // more slow answers.
  langsam[host] = 0;
  if (auto g = gemeldet.find(host); g != gemeldet.end() && jetzt.sub(g->second) < kTempoMeldeAbstand)
    return;
  gemeldet[host] = jetzt;
  auto ms = [](base::Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  // Only stored here, because this runs in the middle of a device request; zentraleTempoMelden
  // writes it to the logbook later. A newer text for the same host replaces one not yet fetched.
  offen[host] = base::sprintf(
      "antwortet langsam — %d ms für eine Antwort, erlaubt sind %d ms; %d-mal hintereinander. "
      "Netzwerk oder Gerät prüfen.",
      ms(elapsed), ms(timeout), kLangsamInFolge);
}

std::map<std::string, std::string> zentraleTempo::offeneNehmen() {
  base::MutexLock lock(mu);
  // Taking and emptying happen under one lock, so each text is handed out once.
  return std::exchange(offen, {});
}

// The texts are fetched first, so the watch's mutex and the central lock are never held together
// here, and the logbook is written with neither.
void Hardware::zentraleTempoMelden(base::Time) {
  if (!tempo) return;
  for (const auto& [host, text] : tempo->offeneNehmen()) {
    std::string name;
    {
      base::MutexLock lock(s_.mu);
      name = interfaceNameByHostLocked(host);
    }
    s_.logbuch().logbuchAppendServer("geraet", name, text, 2);
  }
}

namespace {

std::mutex tempoMu;
// A weak pointer, so the process-wide hook does not keep a watch alive; once it is destroyed,
// measurements are dropped.
std::weak_ptr<zentraleTempo> tempoAktiv;
std::once_flag tempoHaken;

}  // namespace

// The hook is installed once, but each call replaces the watch it reports to, so the latest
// registration receives the measurements.
void tempoAnmelden(const std::shared_ptr<zentraleTempo>& tempo) {
  {
    std::lock_guard lock(tempoMu);
    tempoAktiv = tempo;
  }
  std::call_once(tempoHaken, [] {
    dravo::RequestTiming = [](std::string_view host, uint8_t cmd, base::Duration elapsed,
                              base::Duration timeout, const base::Error* err) {
      std::shared_ptr<zentraleTempo> t;
      {
        std::lock_guard lock(tempoMu);
        // The shared_ptr keeps the watch alive through the call, while the mutex is released
        // before gemessen takes its own.
        t = tempoAktiv.lock();
      }
      if (t) t->gemessen(host, cmd, elapsed, timeout, err);
    };
  });
}

// --- Station demand ---

void Hardware::zentralenBedarfAendern(int delta) {
  // Held across the call to the driver side, so two simultaneous changes cannot publish their
  // results in the wrong order. Two open streams give a count of 2; closing one leaves 1 and
  // demand stays on, closing the second switches it off.
  base::MutexLock lock(zentralenBedarfMu);
  zentralenBedarfZahl += delta;
  sirdal::driver::zentralenBedarfSetzen(zentralenBedarfZahl > 0);
}

void Hardware::handleZentralenBedarf(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  themaKopf(w, r);
  // Each increment is paired with the decrement in `abmelden`, which is handed on to the stream,
  // so a listener counts for as long as its stream is served.
  zentralenBedarfAendern(+1);
  Abmeldung abmelden([this] { zentralenBedarfAendern(-1); });
  (void)w.write("event: bedarf\ndata: {\"bedarf\":true}\n\n");
  // Sends the event at once; otherwise it could sit in the buffer until the first keep-alive.
  w.flush();
  // Nothing but keep-alives until the browser goes (or must go).
  s_.stroeme().themaBedienen<base::Unit>(
      w, r, kBedarfPing, base::Chan<base::Unit>(), [](http::ResponseWriter&, base::Unit) {},
      std::move(abmelden));
}

}  // namespace talvor::server
