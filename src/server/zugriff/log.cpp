// The access part's construction and the German lines of the rejection log.
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "base/format.h"
#include "base/text_trim.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {

namespace {

// One window plus a thirtieth of it, so the collector runs shortly after a window that was open at
// its start has ended. A window of 60 s would give 62 s.
constexpr base::Duration kSammelUhr = kAbweisungSammelFenster + kAbweisungSammelFenster / 30;

// Keys are matched against the whole path. The table is built on first use, and its views point to
// literals that live as long as the process.
const std::unordered_map<std::string_view, std::string_view>& abweisungAktionen() {
  static const std::unordered_map<std::string_view, std::string_view> kAktionen{
      {"/api/follower/book", "Fahrstraße buchen"},
      {"/api/follower/setroute", "Fahrstraße stellen"},
      {"/api/follower/release", "Fahrstraße freigeben"},
      {"/api/follower/go", "Abfahrt"},
      {"/api/follower/stop", "Zug anhalten"},
      {"/api/follower/place", "Zug aufstellen"},
      {"/api/follower/vorruecken", "Zug vorrücken"},
      {"/api/dispatch/plan", "Fahrauftrag geben"},
      {"/api/train/auto", "Automatik am Zug"},
      {"/api/train/turn", "Zug drehen"},
      {"/api/train/richtung", "Fahrtrichtung"},
      {"/api/train/home", "Heimatgleis setzen"},
      {"/api/operate/bahnhof-start", "Betrieb aufnehmen"},
      {"/api/operate/allhalt", "ALLE HALT"},
      {"/api/operate/allgo", "ALLE GO"},
      {"/api/operate/homerun", "Heimfahren"},
      {"/api/turnout/switch", "Weiche stellen"},
      {"/api/signal/hand", "Signal stellen"},
      {"/api/block/lock", "Block sperren"},
      {"/api/loco/speed", "Fahrstufe"},
      {"/api/loco/function", "Lok-Funktion"},
      {"/api/track/power", "Gleisstrom schalten"},
      {"/api/power/master", "Gleisstrom schalten"},
      {"/api/licht/schalten", "Licht schalten"},
      {"/api/stations/op", "Bahnhof umschalten"},
      {"/api/trackplan", "Gleisbild speichern"},
      {"/api/project/save", "Projekt speichern"},
      {"/api/pins", "Pinnadeln speichern"},
  };
  return kAktionen;
}

}  // namespace

// A run of the collector that starts after destruction began does nothing; the destructor
// waits for one that is running.
struct Zugriff::Uhr {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu; once false, no run gets past its first check and no new timer is set.
  bool lebt = true;
  // Runs that passed the check and still use the Zugriff object. It is a count because a run sets
  // the next timer before it signs off, so two runs can overlap.
  int laufend = 0;
  base::Timer timer;
};

// The clock state is shared because the timer's function keeps its own handle: a late run must
// still find the mutex after this object is gone.
Zugriff::Zugriff(Server& s)
    : s_(s),
      sitzungen_(
          std::make_unique<browserSessionRegistry>(defaultAccessPath(s.konfigOrdner()), s.clock())),
      uhr_(std::make_shared<Uhr>()) {}

// Stopping the timer does not cover a run already under way, hence the wait. It releases the mutex
// while sleeping, which the run needs in order to sign off. Only then may the members, above all
// the session registry, be destroyed.
Zugriff::~Zugriff() {
  std::unique_lock l(uhr_->mu);
  uhr_->lebt = false;
  uhr_->timer.stop();
  // The timer's function holds the state; dropping the handle breaks that cycle.
  uhr_->timer = base::Timer();
  uhr_->cv.wait(l, [&] { return uhr_->laufend == 0; });
}

// A path outside the table is logged as itself, reduced to printable characters and at most 96 of
// them.
std::string abweisungAktion(std::string_view path) {
  auto it = abweisungAktionen().find(path);
  if (it != abweisungAktionen().end()) return std::string(it->second);
  return abweisungDruckbar(path, 96);
}

// Drops spaces, control characters, quotes, backslashes and bytes outside ASCII, so text from a
// request cannot break a log line or close its quotation. The limit counts the characters kept: "a
// b" with limit 2 gives "ab".
std::string abweisungDruckbar(std::string_view text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    if (c >= '!' && c <= '~' && c != '"' && c != '\\') out.push_back(c);
  }
  return out;
}

// Falls back to the Referer when Origin is missing or "null". Its query and fragment are cut off,
// so parameters of the foreign page do not reach the log.
std::string abweisungHerkunft(const http::Request& r) {
  std::string origin(base::trimSpace(r.header.get("Origin")));
  std::string herkunft = origin;
  if (origin.empty() || origin == "null") {
    std::string referer(base::trimSpace(r.header.get("Referer")));
    herkunft = referer.substr(0, referer.find_first_of("?#"));
  }
  std::string druckbar = abweisungDruckbar(herkunft, 80);
  return druckbar.empty() ? std::string("Herkunft unbekannt") : druckbar;
}

void Zugriff::abweisungProtokollieren(const http::Request& r, std::string_view reason,
                                      const BrowserSession& session) {
  // The method alone decides here: refused reads leave no line. Both filters stand before the
  // throttle, so requests dropped here do not enter its counts.
  if (r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS") return;
  if (r.url.path == "/api/logbuch") return;
  std::string aktion = abweisungAktion(r.url.path);
  std::string sender = requestIP(r);
  // n is the number of rejections held back since the last line; the line written now is not part
  // of it.
  auto [schreiben, n] = abweisungBremsen("abweisung", reason, sender);
  if (!schreiben) return;
  // The guard refuses foreign pages before it touches a session and passes an empty one, so this
  // line names the origin and the address instead of session fields.
  if (reason == "fremdseite") {
    std::string herkunft = abweisungHerkunft(r);
    if (n > 0)
      s_.logf(
          "Anfrage einer fremden Webseite (%s) von %s an „%s“ abgewiesen — "
          "Fremdseiten-Schutz (und %d weitere seit der letzten Zeile).",
          herkunft, sender, aktion, n);
    else
      s_.logf(
          "Anfrage einer fremden Webseite (%s) von %s an „%s“ abgewiesen — "
          "Fremdseiten-Schutz.",
          herkunft, sender, aktion);
  } else if (reason == "gesperrt") {
    if (n > 0)
      s_.logf(
          "Browser-Sitzung %s (%s, %s, gesperrt): „%s“ abgewiesen — dieser Browser ist am "
          "Sirdal gesperrt (und %d weitere seit der letzten Zeile).",
          session.shortId, session.label, sender, aktion, n);
    else
      s_.logf(
          "Browser-Sitzung %s (%s, %s, gesperrt): „%s“ abgewiesen — dieser Browser ist am "
          "Sirdal gesperrt.",
          session.shortId, session.label, sender, aktion);
  } else {
    // Takes whatever reason is not named above, such as the guard's "recht". A new reason needs
    // its own branch, or it is logged as a missing right.
    if (n > 0)
      s_.logf(
          "Browser-Sitzung %s (%s, %s, Recht %s): „%s“ abgewiesen — dafür reicht das Recht "
          "nicht (und %d weitere seit der letzten Zeile).",
          session.shortId, session.label, sender, session.roleLabel, aktion, n);
    else
      s_.logf(
          "Browser-Sitzung %s (%s, %s, Recht %s): „%s“ abgewiesen — dafür reicht das Recht "
          "nicht.",
          session.shortId, session.label, sender, session.roleLabel, aktion);
  }
}

// Throttled under its own class by the request's address, while the line shows the address stored
// in the session.
void Zugriff::passwortFehlversuchProtokollieren(const http::Request& r, const base::Error& error,
                                                const BrowserSession& session) {
  auto [schreiben, n] = abweisungBremsen("passwort", "fehlversuch", requestIP(r));
  if (!schreiben) return;
  if (n > 0)
    s_.logf(
        "Zugriffs-Passwort: Fehlversuch von %s (%s): %v (und %d weitere seit der letzten "
        "Zeile)",
        session.ip, session.label, error, n);
  else
    s_.logf("Zugriffs-Passwort: Fehlversuch von %s (%s): %v", session.ip, session.label, error);
}

// Asks the registry for a verdict and carries out its side jobs: collected lines that are due are
// logged first, so they stand before the caller's new line, and the collector is started if
// requested. Returns whether to write and how many were held back.
std::pair<bool, int> Zugriff::abweisungBremsen(std::string_view klasse, std::string_view reason,
                                               std::string_view sender) {
  abweisungVerdikt v = sitzungen_->abweisungUrteil(klasse, reason, sender);
  abweisungSammelLoggen(v.faellig);
  if (v.uhrStarten) abweisungSammelUhr();
  return {v.schreiben, v.unterdrueckt};
}

void Zugriff::abweisungSammelUhr() {
  std::shared_ptr<Uhr> uhr = uhr_;
  std::lock_guard l(uhr->mu);
  if (!uhr->lebt) return;
  // Set while the mutex is held: even a timer that fires at once has to wait in its first block
  // until the handle is stored.
  uhr->timer = s_.clock().afterFunc(kSammelUhr, [this, uhr] {
    {
      // Check and increment share one lock. Either the destructor sees this run in the count and
      // waits, or the run sees the end and leaves without touching the object.
      std::lock_guard l2(uhr->mu);
      if (!uhr->lebt) return;
      ++uhr->laufend;
    }
    // Runs without the mutex, because abweisungSammelUhr locks it again and a std::mutex must not
    // be locked twice by one thread.
    auto [faellig, offen] = sitzungen_->abweisungSammelAbholen();
    abweisungSammelLoggen(faellig);
    // Starts the next round before signing off below, so the object still exists during this call.
    if (offen) abweisungSammelUhr();
    std::lock_guard l3(uhr->mu);
    --uhr->laufend;
    // Notified under the lock, so the destructor cannot continue until this run has released it.
    uhr->cv.notify_all();
  });
}

void Zugriff::abweisungSammelLoggen(const std::vector<abweisungSammelZeile>& zeilen) {
  // The text goes in as an argument, so a percent sign inside it is not read as a format.
  for (const abweisungSammelZeile& z : zeilen) s_.logf("%s", abweisungSammelText(z));
}

}  // namespace talvor::server
