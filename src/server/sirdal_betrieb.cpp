/*
 * Keeps the server's status record, decides whether a request comes from this computer with the
 * admin token, and answers the ping route. Activities move the record from ready to busy and back
 * by way of a sequence number, and the stopping state ends that for good. The record, the counter
 * and the handlers share the central lock of the server, which each method takes for itself, so
 * none of them may be called with it held.
 */
#include "server/sirdal_betrieb.h"

#include <atomic>
#include <memory>

#include "base/base64.h"
#include "base/net/addr.h"
#include "base/text_trim.h"
#include "server/antwort.h"

namespace talvor::server {
namespace {

constexpr std::string_view kBereit = "ready";
constexpr std::string_view kBeschaeftigt = "busy";
constexpr std::string_view kBeendet = "stopping";
constexpr std::string_view kLeerlauf = "Wartet auf Aufgaben";
constexpr std::string_view kStandardAufgabe = "Eine Aufgabe wird verarbeitet";
constexpr std::string_view kBeendenText = "Der Sirdal wird kontrolliert beendet";

}  // namespace

// The answer of GET /api/sirdal/ping.
struct SirdalPing {
  bool ok = true;
  std::string appVersion;
  std::string httpAddr;
};
TALVOR_JSON_DECLARE(SirdalPing);
TALVOR_JSON_FIELDS(SirdalPing, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(appVersion, "appVersion"),
                   TALVOR_FIELD(httpAddr, "httpAddr"));

TALVOR_JSON_FIELDS(SirdalRuntime, TALVOR_FIELD(status, "status"),
                   TALVOR_FIELD(activity, "activity"), TALVOR_FIELD(since, "since"),
                   TALVOR_FIELD(browserClients, "browserClients"));

// Works on the address of the connection, not on a header. An address that cannot be parsed counts
// as remote.
bool isLoopbackRequest(const http::Request& r) {
  base::Result<std::pair<std::string, std::string>> teile = net::splitHostPort(r.remoteAddr);
  // Without a port the split fails and the whole text is taken as the host.
  std::string host = teile ? teile->first : r.remoteAddr;
  base::Result<net::Addr> ip = net::parseAddr(host, 0);
  if (!ip) return false;
  if (!ip->isV6()) return ip->ip.starts_with("127.");
  // ::1, and IPv4 loopback written as a mapped IPv6 address.
  return ip->ip == "::1" || ip->ip.starts_with("::ffff:127.");
}

// If either side is empty after trimming there is no match, so a server without a token accepts
// nobody, not even a request without the header.
bool sirdalTokenGleich(std::string_view gespeichert, std::string_view gesendet) {
  std::string_view a = base::trimSpace(gespeichert);
  std::string_view b = base::trimSpace(gesendet);
  if (a.empty() || b.empty() || a.size() != b.size()) return false;
  unsigned char unterschied = 0;
  // Collects the differing bits of all bytes instead of stopping at the first difference, so the
  // time does not show how much of the token was right. "ab" against "ac" leaves 0x62 ^ 0x63 = 1,
  // which is not zero, hence unequal.
  for (size_t i = 0; i < a.size(); ++i)
    unterschied |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return unterschied == 0;
}

SirdalBetrieb::SirdalBetrieb(Server& s) : s_(s) {
  base::MutexLock lock(s_.mu);
  runtime_.status = kBereit;
  runtime_.activity = kLeerlauf;
  runtime_.since = base::formatClock(s_.started.local());
}

void SirdalBetrieb::SetShutdownHandler(ShutdownHandler h) {
  base::MutexLock lock(s_.mu);
  shutdownHandler_ = std::move(h);
}

void SirdalBetrieb::SetNativeFilePicker(FilePicker p) {
  base::MutexLock lock(s_.mu);
  nativeFilePicker_ = std::move(p);
}

SirdalBetrieb::FilePicker SirdalBetrieb::nativeFilePicker() {
  base::MutexLock lock(s_.mu);
  return nativeFilePicker_;
}

// Copies of the returned function share the flag, so only the first call among them reaches
// finishSirdalActivity.
SirdalBetrieb::EndFunction SirdalBetrieb::trackSirdalActivity(std::string_view text) {
  uint64_t n = beginSirdalActivity(text);
  auto beendet = std::make_shared<std::atomic<bool>>(false);
  return [this, n, beendet] {
    if (!beendet->exchange(true)) finishSirdalActivity(n);
  };
}

// The new number makes this activity the latest one; an older activity that ends afterwards no
// longer changes the display.
uint64_t SirdalBetrieb::beginSirdalActivity(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  std::string seit = base::formatClock(s_.clock().now().local());
  base::MutexLock lock(s_.mu);
  ++sirdalActivitySeq_;
  // Stopping is final: a task that starts while the program ends does not hide that.
  if (runtime_.status == kBeendet) return sirdalActivitySeq_;
  runtime_.status = kBeschaeftigt;
  runtime_.activity = t.empty() ? kStandardAufgabe : t;
  runtime_.since = std::move(seit);
  return sirdalActivitySeq_;
}

void SirdalBetrieb::finishSirdalActivity(uint64_t n) {
  std::string seit = base::formatClock(s_.clock().now().local());
  base::MutexLock lock(s_.mu);
  // With activities 4 and 5 running, the end of 4 is ignored and the end of 5 sets "ready".
  if (n != sirdalActivitySeq_ || runtime_.status == kBeendet) return;
  runtime_.status = kBereit;
  runtime_.activity = kLeerlauf;
  runtime_.since = std::move(seit);
}

// Can run more than once; each call renews the time and returns the handler again. The handler
// itself is not called here.
SirdalBetrieb::ShutdownHandler SirdalBetrieb::markSirdalStopping() {
  std::string seit = base::formatClock(s_.clock().now().local());
  base::MutexLock lock(s_.mu);
  ++sirdalActivitySeq_;
  runtime_.status = kBeendet;
  runtime_.activity = kBeendenText;
  runtime_.since = std::move(seit);
  return shutdownHandler_;
}

SirdalRuntime SirdalBetrieb::sirdalRuntimeSnapshot() {
  // The browser count comes from the session registry, before the central lock; this build
  // has no registry yet, so no browser is counted.
  int browser = 0;
  SirdalRuntime r;
  {
    base::MutexLock lock(s_.mu);
    // Copied under the lock, so status, text and time belong together.
    r = runtime_;
  }
  if (r.status.empty()) {
    r.status = kBereit;
    r.activity = kLeerlauf;
    r.since = base::formatClock(s_.started.local());
  }
  r.browserClients = browser;
  return r;
}

bool SirdalBetrieb::hasValidSirdalToken(const http::Request& r) const {
  // Repeats the address check for callers that do not come through requireSirdalToken; a correct
  // token from another computer is not enough.
  if (!isLoopbackRequest(r)) return false;
  return sirdalTokenGleich(s_.sirdalAdminToken, r.header.get(kSirdalAdminHeader));
}

// Separates the two refusals: 403 for the wrong computer, 401 for a missing or wrong token. After
// false the handler must not write anything more.
bool SirdalBetrieb::requireSirdalToken(http::ResponseWriter& w, const http::Request& r) const {
  if (!isLoopbackRequest(r)) {
    textAntwort(w, 403, "Diese Funktion ist nur auf diesem Rechner verfügbar.");
    return false;
  }
  if (!hasValidSirdalToken(r)) {
    textAntwort(w, 401,
                "Browser-Verwaltung ist nur im Programmfenster des Dravo-Talvor Sirdal möglich.");
    return false;
  }
  return true;
}

void SirdalBetrieb::handleSirdalPing(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, SirdalPing{.ok = true, .appVersion = s_.appVersion, .httpAddr = s_.httpAddr});
}

void SirdalBetrieb::registerRoutes(http::ServeMux& mux) {
  // The handler keeps a pointer to this object, which must outlive the multiplexer's use of it.
  mux.handle("/api/sirdal/ping",
             [this](http::ResponseWriter& w, http::Request& r) { handleSirdalPing(w, r); });
}

}  // namespace talvor::server
