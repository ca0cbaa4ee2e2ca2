/*
 * Builds the server's state answer, encodes it once and hands the same bytes to requests until the
 * central lock's write count moves or the cache term ends. The `vorab` callbacks run before the
 * central lock is taken, the `ergaenzer` callbacks and the project copy under it. A ticker task
 * repeats the check in the background, renews or rebuilds the kept answer and, when the ETag has
 * changed, announces it through the stream multiplexer. Requests that bring the last announced
 * ETag get a 304 without a build. Beside this stand the uncached live answer, a bounded table of
 * who fetches the state, and the shutdown request, which halts, announces and answers before the
 * end is scheduled.
 */
#include "server/zustand/zustand.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/json_record.h"
#include "base/select.h"
#include "project/kennung.h"
#include "server/zugriff/zugriff.h"
#include "server/antwort.h"
#include "server/etag.h"
#include "server/sirdal/betrieb.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/oberflaeche.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(SimZustand, TALVOR_FIELD(active, "active"),
                   TALVOR_FIELD(path, "path", json::kOmitEmpty),
                   TALVOR_FIELD(realPath, "realPath", json::kOmitEmpty),
                   TALVOR_FIELD(planGeteilt, "planGeteilt", json::kOmitEmpty),
                   TALVOR_FIELD(trains, "trains"));

// These members feed both the body and, through stateHashRumpf, the ETag. A new member that
// changes while trains run would give a new ETag and a "projekt" event with each change noticed,
// unless stateHashRumpf neutralises it.
TALVOR_JSON_FIELDS(
    StateResponse, TALVOR_FIELD(appVersion, "appVersion"),
    TALVOR_FIELD(talvorVersion, "talvorVersion"), TALVOR_FIELD(versionLabel, "versionLabel"),
    TALVOR_FIELD(httpAddr, "httpAddr"), TALVOR_FIELD(projectPath, "projectPath"),
    TALVOR_FIELD(started, "started"), TALVOR_FIELD(project, "project"),
    TALVOR_FIELD(lastScan, "lastScan"), TALVOR_FIELD(hardwareOnline, "hardwareOnline"),
    TALVOR_FIELD(interfaceStatuses, "interfaceStatuses"),
    TALVOR_FIELD(pravikBoards, "pravikBoards", json::kOmitEmpty), TALVOR_FIELD(sirdal, "sirdal"),
    TALVOR_FIELD(networkAccess, "networkAccess"), TALVOR_FIELD(logs, "logs"),
    TALVOR_FIELD(allHalt, "allHalt"), TALVOR_FIELD(reglerStop, "reglerStop"),
    TALVOR_FIELD(haltStandard, "haltStandard"), TALVOR_FIELD(rcGuardStop, "rcGuardStop"),
    TALVOR_FIELD(lightsOnConnect, "lightsOnConnect"), TALVOR_FIELD(simExakt, "simExakt"),
    TALVOR_FIELD(hardwareOnStart, "hardwareOnStart"), TALVOR_FIELD(staendeAuto, "staendeAuto"),
    TALVOR_FIELD(rerouteMode, "rerouteMode"),
    TALVOR_FIELD(kurzschlussVerhalten, "kurzschlussVerhalten"),
    TALVOR_FIELD(rerouteFullRebook, "rerouteFullRebook"),
    TALVOR_FIELD(reissleineWeicheStop, "reissleineWeicheStop"), TALVOR_FIELD(sim, "sim"),
    TALVOR_FIELD(sprache, "sprache"), TALVOR_FIELD(rcEichLearn, "rcEichLearn"),
    TALVOR_FIELD(autoMaxKmh, "autoMaxKmh", json::kOmitEmpty),
    TALVOR_FIELD(update, "update", json::kOmitEmpty));

TALVOR_JSON_FIELDS(LiveResponse, TALVOR_FIELD(projekt, "projekt", json::kOmitEmpty),
                   TALVOR_FIELD(hardwareOnline, "hardwareOnline"), TALVOR_FIELD(allHalt, "allHalt"),
                   TALVOR_FIELD(feedback, "feedback"), TALVOR_FIELD(locoLive, "locoLive"),
                   TALVOR_FIELD(accessoryLive, "accessoryLive"),
                   TALVOR_FIELD(interfaceStatuses, "interfaceStatuses"),
                   TALVOR_FIELD(dravoBuses, "dravoBuses"),
                   TALVOR_FIELD(fahrwege, "fahrwege", json::kOmitEmpty),
                   TALVOR_FIELD(signale, "signale", json::kOmitEmpty),
                   TALVOR_FIELD(fahrbegriff, "fahrbegriff", json::kOmitEmpty),
                   TALVOR_FIELD(vorlauf, "vorlauf", json::kOmitEmpty),
                   TALVOR_FIELD(seq, "seq", json::kOmitEmpty),
                   TALVOR_FIELD(browserClients, "browserClients"),
                   TALVOR_FIELD(busAufseher, "busAufseher", json::kOmitEmpty),
                   TALVOR_FIELD(panels, "panels", json::kOmitEmpty));

TALVOR_JSON_FIELDS(stateAbruf, TALVOR_FIELD(fenster, "fenster"), TALVOR_FIELD(anzahl, "anzahl"),
                   TALVOR_FIELD(mitEtag, "mitEtag"), TALVOR_FIELD(voll, "voll"),
                   TALVOR_FIELD(nicht, "nicht"), TALVOR_FIELD(bytes, "bytes"),
                   TALVOR_FIELD(erster, "erster"), TALVOR_FIELD(letzter, "letzter"));

// Records of this file only (their codecs need names outside an unnamed namespace).
namespace state_zustand_intern {

// From this size on a state answer's body is kept in a sealed file as well.
constexpr size_t kVersiegeltAb = 64 * 1024;

// `seit` is when the Zustand was constructed, so the counts in `fenster` cover the time from then
// on.
struct abrufListe {
  json::List<stateAbruf> fenster;
  base::Time seit;
};
TALVOR_JSON_DECLARE(abrufListe);
TALVOR_JSON_FIELDS(abrufListe, TALVOR_FIELD(fenster, "fenster"), TALVOR_FIELD(seit, "seit"));

// Sections left out of the slim copy. As the ETag is computed from that copy too, a change in one
// of these alone leads to the same ETag and no "projekt" event.
constexpr std::array<std::string_view, 4> kSchlankOhne = {"followerTopo/v1", "eichfahrt/v1",
                                                          "modellzeit/v1", "lokdb-abgleich/v1"};

// The default need not stand in `gueltig`: with {"fahrstufe0", "boosterAus"} and "nothalt", the
// value "fahrstufe0" stays, while "nothalt", an empty text and an unknown word all come out as
// "nothalt".
std::string oderStandard(const std::string& wert, std::initializer_list<std::string_view> gueltig,
                         std::string_view standard) {
  for (std::string_view g : gueltig)
    if (wert == g) return wert;
  return std::string(standard);
}

// Records the status and the body bytes of one state answer.
class abrufSchreiber final : public http::ResponseWriter {
 public:
  explicit abrufSchreiber(http::ResponseWriter& w) : w_(w) {}
  http::Header& header() override { return w_.header(); }
  void writeHeader(int s) override {
    // The first status is the one counted; later calls are still passed on.
    if (status == 0) status = s;
    w_.writeHeader(s);
  }
  base::Result<size_t> write(std::string_view data) override {
    // A body written without a head counts as 200, the status HTTP implies then.
    if (status == 0) status = 200;
    base::Result<size_t> n = w_.write(data);
    // Counts what the inner writer reports as taken; a failed write adds nothing.
    if (n) bytes += static_cast<int64_t>(*n);
    return n;
  }
  void flush() override { w_.flush(); }
  // Forwarded as shared bytes, so that the file descriptor in `b` reaches the inner writer; status
  // and bytes are counted as in write.
  base::Result<size_t> writeShared(const http::SharedBytes& b) override {
    if (status == 0) status = 200;
    base::Result<size_t> n = w_.writeShared(b);
    if (n) bytes += static_cast<int64_t>(*n);
    return n;
  }

  // Stays 0 when the handler wrote neither head nor body; such a request then counts as neither
  // full nor unchanged.
  int status = 0;
  int64_t bytes = 0;

 private:
  http::ResponseWriter& w_;
};

}  // namespace state_zustand_intern

using namespace state_zustand_intern;

// Copies member by member: a new member of project::File stays out of the state answer until it is
// added here. Reads `p` without locking, so the caller must hold the lock that guards it.
project::File schlankFuerZustand(const project::File& p) {
  project::File s;
  s.Bilder = p.Bilder;
  s.SchemaVersion = p.SchemaVersion;
  s.App = p.App;
  s.Project = p.Project;
  s.UI = p.UI;
  s.ModelTime = p.ModelTime;
  s.Interfaces = p.Interfaces;
  // The track plan is fetched on its own route; the slim copy carries the empty plan.
  s.Locos = p.Locos;
  // Clears the bulky parts in the copy's locomotives; those in `p` keep theirs.
  for (project::Loco& l : s.Locos) {
    l.SpeedCurve = {};
    l.MfxConfig.reset();
  }
  s.Wagons = p.Wagons;
  s.Trains = p.Trains;
  s.Gattungen = p.Gattungen;
  s.Stations = p.Stations;
  s.Pins = p.Pins;
  s.Automation = p.Automation;
  s.Sections = p.Sections;
  for (std::string_view k : kSchlankOhne) s.Sections.erase(std::string(k));
  s.GeraeteReihenfolge = p.GeraeteReihenfolge;
  return s;
}

project::File cloneProject(const project::File& p) {
  // The record holds only values (pictures are immutable shared bytes), so a copy is already
  // independent of the original and cannot fail the way a JSON round trip can on a number
  // that is not finite.
  project::File c = p;
  // Reset in the copy alone; a caller that needs these three must read them from `p`.
  c.WanderNotizen.clear();
  c.DateiFormat = 0;
  c.formatNotiert = false;
  return c;
}

// Encodes a copy without the values that change during running, so the ETag holds still while
// trains move. Two bodies that differ just in a train's placement therefore share one ETag, and a
// client answered with 304 keeps its older placement. Returns nothing when the copy can't be
// encoded.
std::optional<std::string> stateHashRumpf(const StateResponse& st) {
  StateResponse h = st;
  if (h.project) {
    h.project->Project.Modified.clear();
    h.project->TurnoutPos.setNull();
    for (project::Train& t : h.project->Trains) t.Placement.reset();
    h.project->Sections.erase("lokZaehler/v1");
  }
  if (!h.sim.trains.isEmpty()) {
    json::Value v;
    if (json::unmarshal(h.sim.trains.text(), v) && v.isObject()) {
      // Keeps the keys and empties their values: {"a":{"v":3}} becomes {"a":""}. A key that
      // appears or goes changes the ETag, a changed value doesn't. Text that isn't a JSON object
      // is hashed as it stands.
      for (auto& [_, block] : v.asObject()) block = json::Value(std::string());
      base::Result<std::string> leer = json::marshal(v);
      if (leer) h.sim.trains = json::Raw(std::move(*leer));
    }
  }
  base::Result<std::string> rumpf = json::marshal(h);
  if (!rumpf) return std::nullopt;
  return std::move(*rumpf);
}

// Encodes twice, in full for the body and reduced for the ETag. If the reduced form fails, the
// full body is hashed instead; if the body fails, the missing first member tells the caller that
// there is no answer.
std::pair<std::optional<std::string>, std::string> stateRohUndETag(const StateResponse& st) {
  base::Result<std::string> roh = json::marshal(st);
  if (!roh) return {std::nullopt, ""};
  std::optional<std::string> rumpf = stateHashRumpf(st);
  std::string etag = inhaltsETag(rumpf ? *rumpf : *roh);
  return {std::move(*roh), std::move(etag)};
}

// Makes the key under which a request is counted. A Referer with path /plan and query panel=3&x=1
// gives "/plan?panel=3"; `panel` goes before `host`, and other parameters are dropped so that they
// don't split one window into many rows.
std::string abrufFenster(const http::Request& r) {
  std::string referer = r.header.get("Referer");
  if (!referer.empty()) {
    std::string_view rest = referer;
    // The fragment goes first, else a '/' or '?' behind the '#' could be taken for the start of
    // the path.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (size_t schema = rest.find("://"); schema != std::string_view::npos) {
      rest.remove_prefix(schema + 3);
      size_t pfad = rest.find_first_of("/?");
      rest = pfad == std::string_view::npos ? std::string_view() : rest.substr(pfad);
    }
    std::string ziel(rest);
    // The parser gets a target with a leading slash, but the key below leaves the added slash out:
    // a bare host gives an empty path, and "?panel=3" stays "?panel=3".
    if (ziel.empty() || ziel.front() == '?') ziel.insert(0, "/");
    base::Result<http::URL> u = http::parseRequestTarget(ziel);
    // A Referer that doesn't parse falls through to the User-Agent key.
    if (u) {
      std::string pfad = rest.empty() || rest.front() == '?' ? "" : u->path;
      http::Values q = http::parseQuery(u->rawQuery);
      if (!q.get("panel").empty()) return pfad + "?panel=" + q.get("panel");
      if (!q.get("host").empty()) return pfad + "?host=" + q.get("host");
      return pfad;
    }
  }
  std::string ua = r.header.get("User-Agent");
  size_t blank = ua.find(' ');
  // Keeps the first word: "abc/1.2 (x y)" gives "ohne Referer (abc/1.2)". A text that starts with
  // a blank stays whole, as cutting there would leave nothing.
  if (blank != std::string::npos && blank > 0) ua.resize(blank);
  return "ohne Referer (" + ua + ")";
}

std::string stateHashCache::lesen() {
  base::MutexLock lock(mu_);
  return etag_;
}

// Also called with an unchanged ETag, since `stand_` is the time from which unveraendertFuer
// reckons its term. It is separate from `gebaut_`, the age of the kept body.
void stateHashCache::schreiben(const std::string& etag) {
  base::Time jetzt = clock_.now();
  base::MutexLock lock(mu_);
  etag_ = etag;
  stand_ = jetzt;
}

// Replacing the answer doesn't disturb connections still sending the former body: they hold it
// through their own shared pointer.
void stateHashCache::ablegen(StateAntwort antwort) {
  base::Time jetzt = clock_.now();
  base::MutexLock lock(mu_);
  antwort_ = std::move(antwort);
  gebaut_ = jetzt;
}

// Renews the kept answer without a build when nothing has changed. The write count covers what the
// central lock guards, the `vorab` text what is read outside it; both must match, else the caller
// has to build.
std::optional<StateAntwort> stateHashCache::auffrischen(uint64_t aenderungen,
                                                        const std::string& vorab) {
  base::Time jetzt = clock_.now();
  base::MutexLock lock(mu_);
  if (!antwort_.roh || antwort_.aenderungen != aenderungen || antwort_.vorab != vorab)
    return std::nullopt;
  gebaut_ = jetzt;
  return antwort_;
}

// Compares the write count and the age, not the `vorab` text. A change in those values alone
// therefore shows once a push round has rebuilt the answer or the term has ended.
std::optional<StateAntwort> stateHashCache::gueltig(uint64_t aenderungen) {
  base::Time jetzt = clock_.now();
  base::MutexLock lock(mu_);
  // An age of exactly kStateCacheFrist has expired. A time before `gebaut_` is refused as well,
  // because the negative age would pass the first test; this happens when the clock is set back or
  // another thread stores after this one read the time.
  if (!antwort_.roh || antwort_.aenderungen != aenderungen ||
      jetzt.sub(gebaut_) >= kStateCacheFrist || jetzt.before(gebaut_))
    return std::nullopt;
  // A request needs the bytes and the ETag only: no copy of the `vorab` text per answer.
  return StateAntwort{antwort_.roh, antwort_.etag, antwort_.aenderungen, {}, antwort_.datei};
}

// Answers from the last push round's ETag, without a build and without the central lock. A change
// since that round is noticed with the next one. Once rounds stop coming, the term runs out and
// requests take the longer way.
std::optional<std::string> stateHashCache::unveraendertFuer(std::string_view header) {
  if (header.empty()) return std::nullopt;
  base::Time jetzt = clock_.now();
  std::string etag;
  base::Time stand;
  {
    base::MutexLock lock(mu_);
    etag = etag_;
    stand = stand_;
  }
  if (etag.empty() || jetzt.sub(stand) >= kStateCacheFrist || !etagPasst(header, etag))
    return std::nullopt;
  return etag;
}

Zustand::Zustand(Server& s)
    : s_(s),
      stateHash_(s.clock()),
      stateDirty_(base::Chan<base::Unit>::make(1)),
      sitzungen(sitzungDerAnfrage),
      seit_(s.clock().now()) {}

// The tasks use this object, so they must have ended before its members go.
Zustand::~Zustand() { stop(); }

// Until the first round has stored an ETag, unveraendertFuer yields nothing and handleState builds
// its answers on demand.
void Zustand::start() {
  tasks_.go([this](base::Context ctx) { runStateHashPush(ctx); });
}

void Zustand::stop() { tasks_.stop(); }

// Returns the started record together with a text that stands for everything read outside the
// central lock. The language is appended because the record gets it later, in stateSnapshotAus. An
// empty text means that encoding failed.
std::pair<StateResponse, std::string> Zustand::vorabLesen() {
  StateResponse st;
  for (const auto& f : vorab) f(st);
  // Without the project these few members encode in a moment.
  base::Result<std::string> text = json::marshal(st);
  if (!text) return {std::move(st), ""};
  return {std::move(st), *text + "\n" + s_.oberflaeche().sprache().Lesen().gilt};
}

StateResponse Zustand::stateSnapshot() {
  StateResponse st;
  for (const auto& f : vorab) f(st);
  return stateSnapshotAus(std::move(st));
}

// Expects a record the `vorab` callbacks have filled. Takes the central lock for reading, so the
// caller must not hold it and the `ergaenzer` callbacks must not take it again; project,
// simulation and settings thus come from one moment.
StateResponse Zustand::stateSnapshotAus(StateResponse st) {
  base::ReadOnlyLock lock(s_.mu);
  st.project = cloneProject(schlankFuerZustand(s_.project));
  for (const auto& f : ergaenzer) f(st);
  // The defaults must follow the callbacks, which may have set these members; here an unknown word
  // is replaced too.
  st.reglerStop = oderStandard(st.reglerStop, {"fahrstufe0", "boosterAus"}, "nothalt");
  st.haltStandard = oderStandard(st.haltStandard, {"fast", "nothalt"}, "soft");
  // These two replace just an empty text; an unknown word goes out as it is.
  if (st.rerouteMode.empty()) st.rerouteMode = "off";
  if (st.kurzschlussVerhalten.empty()) st.kurzschlussVerhalten = "betroffene";
  st.projectPath = s_.projectPath;
  st.sim.active = s_.simOn;
  if (s_.simOn) {
    st.sim.path = s_.projectPath;
    st.sim.realPath = s_.simRealPath;
  }
  st.sim.planGeteilt = s_.simPlanGeteilt;
  st.appVersion = s_.appVersion;
  st.talvorVersion = s_.bau.version;
  st.versionLabel = s_.bau.label;
  st.httpAddr = s_.httpAddr;
  base::Time start = s_.started.local();
  st.started = base::formatDate(start) + " " + base::formatClock(start);
  st.sprache = s_.oberflaeche().sprache().Lesen().gilt;
  // Clears whatever a callback put there, so that log lines neither swell the body nor change the
  // ETag.
  st.logs = json::Raw();
  return st;
}

void Zustand::handleState(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  std::string_view inm = kopfWert(r.header, "If-None-Match");
  // The cheap way out, for clients that poll with a current ETag.
  if (std::optional<std::string> etag = stateHash_.unveraendertFuer(inm)) {
    w.header().set("Cache-Control", "no-store");
    w.header().set("ETag", std::move(*etag));
    w.writeHeader(304);
    return;
  }
  StateAntwort a = stateAntwort();
  // No kept bytes means that encoding failed; nothing was stored, and writeJSON gets a fresh
  // record to deal with.
  if (!a.roh) return writeJSON(w, stateSnapshot());
  w.header().set("Cache-Control", "no-store");
  // Compared before the ETag is moved into the header, after which `a.etag` no longer holds it.
  const bool passt = etagPasst(inm, a.etag);
  w.header().set("ETag", std::move(a.etag));
  if (passt) {
    w.writeHeader(304);
    return;
  }
  w.header().set("Content-Type", std::string(kJSONInhaltstyp));
  // With its length the kept bytes go out as they are, not cut into chunks.
  w.header().set("Content-Length", std::to_string(a.roh->size()));
  w.writeHeader(200);
  // Every connection sends the one encoded state; a slow reader holds it, not a copy.
  (void)w.writeShared(http::SharedBytes{a.roh, *a.roh, a.datei});
}

// `aenderungen` must have been read before `vor` was filled. On failure the result is empty and
// the formerly kept answer stays in place.
StateAntwort Zustand::neueStateAntwort(StateResponse vor, std::string vorabText,
                                       uint64_t aenderungen) {
  auto [roh, etag] = stateRohUndETag(stateSnapshotAus(std::move(vor)));
  if (!roh) return {};
  StateAntwort a{nullptr, std::move(etag), aenderungen, std::move(vorabText)};
  // Once per state, the connections then send a large body from the file: the kernel takes
  // it without a copy of its bytes for every answer.
  if (roh->size() >= kVersiegeltAb) {
    auto v = std::make_shared<const http::SealedBytes>(std::move(*roh));
    // Points at the text inside `v` but shares ownership of `v`, so the sealed file stays open as
    // long as someone holds `roh`; `datei` alone wouldn't keep it. A body of 65536 bytes goes this
    // way, one of 65535 stays an ordinary string.
    a.roh = std::shared_ptr<const std::string>(v, &v->bytes());
    a.datei = v->fd();
  } else {
    a.roh = std::make_shared<const std::string>(std::move(*roh));
  }
  stateHash_.ablegen(a);
  return a;
}

StateAntwort Zustand::stateAntwort() {
  // Read before the build: a change made while it runs leaves the answer stale at once.
  uint64_t aenderungen = s_.mu.writeCount();
  if (std::optional<StateAntwort> a = stateHash_.gueltig(aenderungen)) return std::move(*a);
  auto [vor, text] = vorabLesen();
  // If the count was 41 and a write during the build makes it 42, the answer is stored under 41
  // and the next request builds again. No lock spans the build, so two requests that miss together
  // both build.
  return neueStateAntwort(std::move(vor), std::move(text), aenderungen);
}

void Zustand::stateHashPushRunde() {
  uint64_t aenderungen = s_.mu.writeCount();
  auto [vor, text] = vorabLesen();
  std::optional<StateAntwort> kept;
  // Without this test, two failed encodings would both give an empty text and pass as unchanged.
  if (!text.empty()) kept = stateHash_.auffrischen(aenderungen, text);
  StateAntwort a = kept ? std::move(*kept)
                        : neueStateAntwort(std::move(vor), std::move(text), aenderungen);
  if (!a.roh) return;
  const std::string& etag = a.etag;
  // Read before schreiben replaces it. Before the first round it is empty, so the first ETag
  // counts as a change.
  std::string vorher = stateHash_.lesen();
  stateHash_.schreiben(etag);
  if (etag == vorher) return;
  streamMux* m = s_.stroeme().mux();
  if (!m) return;
  base::Result<std::string> daten = json::marshal(
      json::Value(json::Value::Object{{"projekt", json::Value::Object{{"etag", etag}}}}));
  // The event carries just the ETag, as {"projekt":{"etag":"..."}}; a client that holds another
  // one fetches the state itself.
  if (daten) m->dispatch("projekt", std::move(*daten));
  stateDirty_.offer(base::Unit{}, base::Offer::dropNewest);
}

void Zustand::runStateHashPush(base::Context ctx) {
  base::Ticker takt = s_.clock().newTicker(kStatePushTakt);
  bool weiter = true;
  while (weiter) {
    // Rounds run inside the select on this one task, so they don't overlap, and the end of `ctx`
    // is noticed between two rounds.
    base::select(base::recvCase(takt.c(), [&] { stateHashPushRunde(); }),
                 base::recvCase(ctx.done(), [&] { weiter = false; }));
  }
  takt.stop();
}

// Counts after `inner` has returned, when status and bytes are known. The returned handler keeps
// `this`, so it must not be called once the Zustand is gone.
http::Handler Zustand::stateAbrufZaehler(http::Handler inner) {
  return [this, inner = std::move(inner)](http::ResponseWriter& w, http::Request& r) {
    abrufSchreiber rec(w);
    inner(rec, r);
    // Turned into local time when shown: the zone lookup takes a process-wide lock.
    base::Time jetzt = s_.clock().now();
    std::string fenster = abrufFenster(r);
    bool mitEtag = !kopfWert(r.header, "If-None-Match").empty();
    // Taken after the answer is written, so a slow client doesn't hold up the counting of others.
    base::MutexLock lock(abrufeMu_);
    auto it = abrufe_.find(fenster);
    if (it == abrufe_.end()) {
      // Any client chooses its keys: keep the table bounded, dropping the longest silent one.
      if (abrufe_.size() >= kStateAbrufeMax) {
        // Scans the whole table, but just when a new key meets a full one. The dropped row's
        // counts are lost; if that window returns, it starts again at 1.
        auto aeltester = std::min_element(abrufe_.begin(), abrufe_.end(), [](auto& a, auto& b) {
          return a.second.letzter.before(b.second.letzter);
        });
        abrufe_.erase(aeltester);
      }
      it = abrufe_
               .emplace(fenster, stateAbruf{.fenster = fenster, .erster = jetzt, .letzter = jetzt})
               .first;
    }
    stateAbruf& a = it->second;
    a.anzahl++;
    a.letzter = jetzt;
    a.bytes += rec.bytes;
    // Counts requests that brought an ETag, whatever the answer. One plain fetch with 200 and two
    // later ones with 304 give `anzahl` 3, `mitEtag` 2, `voll` 1 and `nicht` 2.
    if (mitEtag) a.mitEtag++;
    if (rec.status == 200) a.voll++;
    if (rec.status == 304) a.nicht++;
  };
}

void Zustand::handleStateAbrufe(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  abrufListe liste{json::List<stateAbruf>::makeEmpty(), seit_.local()};
  {
    base::MutexLock lock(abrufeMu_);
    for (const auto& [_, a] : abrufe_) liste.fenster.push_back(a);
  }
  // Works on the copied rows after the table's lock is released, so the zone lookup doesn't hold
  // up counting requests.
  for (stateAbruf& a : liste.fenster) {
    a.erster = a.erster.local();
    a.letzter = a.letzter.local();
  }
  std::stable_sort(liste.fenster.begin(), liste.fenster.end(),
                   [](const stateAbruf& a, const stateAbruf& b) { return a.anzahl > b.anzahl; });
  writeJSON(w, liste);
}

void Zustand::handleLive(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  LiveResponse live;
  browserSessionRegistry& reg = s_.zugriff().browserSessions();
  live.browserClients = reg.zaehlen().verbunden;
  std::optional<BrowserSession> eigene = reg.sessionForRequest(r);
  if (auto panels = reg.offenePanels(eigene ? eigene->id : "", s_.clock().now())) {
    // If the panels can't be encoded, the member is left out and the rest of the answer still goes
    // out.
    if (base::Result<std::string> p = json::marshal(json::Map<std::string, OffenesPanel>(*panels)))
      live.panels = json::Raw(std::move(*p));
  }
  // Runs before the central lock is taken, for callbacks that must not be called under it.
  for (const auto& f : liveErgaenzerOhneZentrale) f(live);
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const auto& f : liveErgaenzer) f(live);
    // Read under the same lock as the values above, so the id names the project they belong to.
    // Encoding and sending follow after the lock is released.
    live.projekt = project::projektKennungFuer(&s_.project, s_.projectPath);
  }
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, live);
}

void Zustand::handleShutdown(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  std::optional<BrowserSession> sitzung = sitzungen(r);
  // Needs a session that is both local and allowed to shut down; a request without a session is
  // refused with an empty one.
  if (!sitzung || !sitzung->local || !sitzung->capabilities.shutdown)
    return writePermissionDenied(w, r.url.path, sitzung ? *sitzung : BrowserSession{});
  std::function<void()> handler = s_.sirdal().markSirdalStopping();
  s_.logf("Beenden über den lokalen Talvor-Browser angefordert.");
  // Before the program lets go of its stations, what they drive stops; the answer says where
  // a halt did not arrive. Track power stays as it is.
  json::Value::Object antwort{{"ok", true}, {"status", "accepted"}};
  // Without this hook nothing is halted and the answer has just `ok` and `status`. The keys below
  // appear when there is something to report, so a missing one means none.
  if (haltVorDemBeenden) {
    beendenBericht b = haltVorDemBeenden();
    if (b.angehalten > 0) antwort.emplace("angehalten", json::Value(b.angehalten));
    if (!b.satz.empty()) antwort.emplace("haltNichtAngekommen", json::Value(b.satz));
    if (!b.womoeglichInFahrt.empty()) {
      json::Value::Array namen;
      for (std::string& n : b.womoeglichInFahrt) namen.emplace_back(std::move(n));
      antwort.emplace("womoeglichInFahrt", json::Value(std::move(namen)));
    }
  }
  // Sent before the answer and before the end is scheduled, while the streams are still open.
  s_.stroeme().BeendenAnkuendigen();
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, json::Value(std::move(antwort)), 202);
  if (handler) {
    // The delay gives the notice and the 202 answer time to go out. The handler is copied into the
    // task because this request is over by then, and it isn't run if the tasks are stopped during
    // the delay.
    tasks_.go([this, handler](base::Context ctx) {
      if (s_.clock().sleepCtx(ctx, kBeendenVerzug)) handler();
    });
  }
}

}  // namespace talvor::server
