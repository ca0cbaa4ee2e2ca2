/*
 * Carries the page script's calls to the status service and the window shell, and turns their
 * results into JSON. A call enters through aufruf, which claims one of a few slots and runs
 * ausfuehren on a task; that picks the method by name, and the answer goes to the caller's
 * callback. startup stores the window's context and shell, which calls on any thread then read, so
 * each method copes with finding none. Calls with a deadline derive it from that context, so
 * closing the window ends them early. shutdown works on a fresh context instead.
 */
#include "desktop/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "base/json.h"
#include "base/select.h"
#include "base/strings.h"

namespace talvor::desktop {

namespace {

constexpr base::Duration kGeraeteFrist = std::chrono::seconds(12);
constexpr base::Duration kOeffnenFrist = std::chrono::seconds(2);
constexpr base::Duration kAktionFrist = std::chrono::seconds(3);
constexpr base::Duration kAnkuendigung = std::chrono::milliseconds(250);
constexpr base::Duration kSchliessFrist = std::chrono::seconds(2);
// Equals the upper limit in advancedHoeheFuerBildschirm, so an unknown screen is treated like a
// large one.
constexpr int kHoeheOhneBildschirm = 860;

// Written directly to the path the user chose: the report is a file the user saves, not a
// settings file, and it replaces one of the same name.
base::Result<void> berichtSchreiben(const std::string& pfad, const std::string& inhalt) {
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sprintf("open %s: %s", pfad, base::errnoText(errno)));
  // An existing file keeps its mode through O_CREAT; the report holds session data.
  (void)::fchmod(fd, 0600);
  // write may take fewer bytes than offered: if 4096 of 10000 go out, the next round offers the
  // remaining 5904 from offset 4096.
  size_t geschrieben = 0;
  while (geschrieben < inhalt.size()) {
    ssize_t n = ::write(fd, inhalt.data() + geschrieben, inhalt.size() - geschrieben);
    // A signal interrupted the call before anything was written, so the same stretch is offered
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may overwrite errno and hide the reason for the failed write.
      int e = errno;
      ::close(fd);
      return base::fail(base::sprintf("write %s: %s", pfad, base::errnoText(e)));
    }
    geschrieben += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only here, so success is not returned before close
  // agrees.
  if (::close(fd) != 0)
    return base::fail(base::sprintf("close %s: %s", pfad, base::errnoText(errno)));
  return {};
}

// A snapshot that cannot be marshalled becomes "null", which the page can still parse.
std::string ergebnisJSON(const SnapshotErgebnis& e) {
  return json::marshal(e.snapshot).value_or("null");
}

// An error wins over the snapshot: the page then gets only the text, and its promise is rejected.
base::Result<std::string> alsJSON(const SnapshotErgebnis& e) {
  if (e.fehler) return base::fail(*e.fehler);
  return ergebnisJSON(e);
}

// Success without a value still needs valid JSON, since the page runs JSON.parse on every good
// answer.
base::Result<std::string> alsJSON(const base::Result<void>& r) {
  if (!r) return base::fail(r.error());
  return std::string("null");
}

// Quotes and escapes the text; a bare word such as fenster would fail in the page's JSON.parse.
base::Result<std::string> textJSON(std::string_view text) {
  return json::marshal(std::string(text));
}

}  // namespace

// The initialisers follow the declaration order of the members: u_ takes over the environment,
// clock_ is picked from it, and service_ needs both. They read u_ and not u, which has been moved
// from by then.
App::App(sirdalhost::Host& host, AppUmgebung u)
    : host_(host),
      u_(std::move(u)),
      clock_(u_.clock ? *u_.clock : base::realClock()),
      service_(std::make_unique<Service>(host.URL(), host.Owned(), host.StartError(),
                                         host.AdminToken(), [&] {
                                           // A copy, so that the service shares the App's clock
                                           // unless it was given its own, while u_ stays as
                                           // passed.
                                           ServiceUmgebung s = u_.service;
                                           if (!s.clock) s.clock = &clock_;
                                           return s;
                                         }())) {}

// Tasks call into service_, so they are stopped before it.
App::~App() {
  aufgaben_.stop();
  service_->Stop();
}

// Returns a copy made under the lock, so the caller can use it without holding ctxMu_.
base::Context App::fensterKontext() const {
  std::lock_guard lock(ctxMu_);
  return ctx_ ? *ctx_ : base::Context::background();
}

// The caller must call cancel once its work is done, as the methods below do.
base::WithCancel App::frist(base::Duration d) const {
  return base::withTimeout(fensterKontext(), d, clock_);
}

// The shell is captured by reference in the host's callbacks and in the quit watcher, so it must
// outlive their use.
void App::startup(const base::Context& ctx, Schale& schale) {
  {
    std::lock_guard lock(ctxMu_);
    ctx_ = std::make_shared<const base::Context>(ctx);
  }
  schale_.store(&schale);
  service_->WatchStateGeaendert(host_.StateGeaendert());
  service_->Start(ctx);
  host_.SetFensterVorholen([&schale] { schale.zeigen(); });
  host_.SetNativeFilePicker([&schale](std::string_view titel, std::string_view filterName,
                                      std::string_view filterMuster) {
    return schale.dateiOeffnen({.titel = std::string(titel),
                                .filter = {{std::string(filterName), std::string(filterMuster)},
                                           {"Alle Dateien (*.*)", "*.*"}}});
  });
  base::Chan<base::Unit> beenden = host_.ShutdownRequested();
  // Waits for whichever comes first: the window's end, the group's stop or the host's request.
  // Only the last one sets quit, so an ordinary close does not ask the shell to end a second time.
  aufgaben_.go([ctx, beenden, &schale](base::Context gruppe) {
    bool quit = false;
    base::select(base::recvCase(ctx.done()), base::recvCase(gruppe.done()),
                 base::recvCase(beenden, [&] { quit = true; }));
    if (quit) schale.beenden();
  });
}

// The order matters: the end is announced while the host still runs, the pause leaves time for the
// announcement to go out, and only then are the service and the host closed. The window's context
// is already cancelled here, so Close gets a deadline of its own.
void App::shutdown() {
  if (host_.kern()) host_.BeendenAnkuendigen();
  clock_.sleep(kAnkuendigung);
  service_->Stop();
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), kSchliessFrist, clock_);
  (void)host_.Close(ctx);
  cancel();
}

desktop::Snapshot App::GetSnapshot() const { return service_->Snapshot(); }

SnapshotErgebnis App::RefreshDevices() {
  auto [ctx, cancel] = frist(kGeraeteFrist);
  SnapshotErgebnis e = service_->RefreshDevices(ctx);
  cancel();
  return e;
}

// Only the screen marked as current counts. 64 is taken off its height and the rest kept within
// 520 to 860: 768 gives 704, 1080 gives 860, and 500 gives 520.
int App::advancedHoeheFuerBildschirm() {
  Schale* schale = schale_.load();
  if (!schale) return kHoeheOhneBildschirm;
  base::Result<std::vector<Bildschirm>> liste = schale->bildschirme();
  if (!liste) return kHoeheOhneBildschirm;
  for (const Bildschirm& b : *liste) {
    if (!b.aktuell) continue;
    // Prefers the logical height, the unit in which the window is sized; the device pixels stand
    // in when it is unknown.
    int h = b.logischeHoehe > 0 ? b.logischeHoehe : b.hoehe;
    if (h <= 0) return kHoeheOhneBildschirm;
    return std::clamp(h - 64, 520, 860);
  }
  return kHoeheOhneBildschirm;
}

void App::SetAdvancedMode(bool an) {
  Schale* schale = schale_.load();
  if (!schale) return;
  if (an) {
    int h = advancedHoeheFuerBildschirm();
    schale->setzeMindestgroesse(kErweitertMinBreite, h);
    schale->setzeGroesse(kErweitertBreite, h);
  } else {
    // The minimum is lowered first: going back from 980 to 620 wide, the old minimum of 820 would
    // otherwise still stand when the new size is asked for.
    schale->setzeMindestgroesse(kNormalMinBreite, kNormalMinHoehe);
    schale->setzeGroesse(kNormalBreite, kNormalHoehe);
  }
  schale->zentrieren();
}

// Asks whether Sirdal answers before opening, so that the user gets a reason here instead of a
// browser showing a dead page.
base::Result<void> App::oeffnen(std::string adresse) {
  auto [ctx, cancel] = frist(kOeffnenFrist);
  base::Result<void> bereit = service_->CheckSirdal(ctx);
  cancel();
  if (!bereit) return base::fail(nichtBereit(bereit.error()));
  if (!u_.oeffneNachWahl) return base::fail("Kein Browser zum Öffnen eingerichtet.");
  return u_.oeffneNachWahl(adresse);
}

base::Result<void> App::OpenTALVOR() { return oeffnen(service_->SirdalURL()); }

base::Result<void> App::OpenTALVORSystem() {
  return oeffnen(service_->SirdalURL() + "/?tab=system");
}

SnapshotErgebnis App::KickBrowserSession(std::string_view id) {
  auto [ctx, cancel] = frist(kAktionFrist);
  SnapshotErgebnis e = service_->KickBrowserSession(ctx, id);
  cancel();
  return e;
}

SnapshotErgebnis App::AllowBrowserSession(std::string_view id) {
  auto [ctx, cancel] = frist(kAktionFrist);
  SnapshotErgebnis e = service_->AllowBrowserSession(ctx, id);
  cancel();
  return e;
}

SnapshotErgebnis App::SetHauptadapter(std::string_view name) {
  auto [ctx, cancel] = frist(kAktionFrist);
  SnapshotErgebnis e = service_->SetHauptadapter(ctx, name);
  cancel();
  return e;
}

base::Result<void> App::GeraetOeffnen(std::string_view id) {
  auto [ctx, cancel] = frist(kAktionFrist);
  // Stands in for an opener that is not set: calling an empty std::function would throw.
  auto fehlt = [](const std::string&) -> base::Result<void> {
    return base::fail("Kein Browser zum Öffnen eingerichtet.");
  };
  base::Result<void> r =
      service_->GeraetOeffnen(ctx, id, u_.browserOeffnen ? u_.browserOeffnen : fehlt,
                              u_.oeffneNachWahl ? u_.oeffneNachWahl : fehlt, u_.nachVorne);
  cancel();
  return r;
}

std::string App::TalvorOeffnenModus() const { return u_.wahl ? u_.wahl() : "fenster"; }

// The mode is read back after the attempt, so even after a failed save the caller learns which one
// applies. Without a setter nothing is stored and no error is given.
std::pair<std::string, std::optional<base::Error>> App::SetTalvorOeffnenModus(
    std::string_view modus) {
  base::Result<void> r = u_.waehlen ? u_.waehlen(modus) : base::Result<void>{};
  std::string jetzt = TalvorOeffnenModus();
  if (!r)
    return {jetzt, base::errorf("Einstellung konnte nicht gespeichert werden: %w", r.error())};
  return {jetzt, std::nullopt};
}

// The report is built before the dialog opens, so a failure there never asks for a file name
// first. An empty path means that nothing was saved: no window, or a cancelled dialog.
base::Result<std::string> App::CreateSupportPackage() {
  base::Result<std::string> bericht = service_->SupportReport();
  if (!bericht) return base::fail(bericht.error());
  Schale* schale = schale_.load();
  if (!schale) return std::string();
  base::Civil c = base::civil(u_.ortszeit ? u_.ortszeit() : clock_.now().local());
  std::string name = base::sprintf("Dravo-Talvor-Diagnose-%04d%02d%02d-%02d%02d%02d.json", c.year,
                                   c.month, c.day, c.hour, c.minute, c.second);
  base::Result<std::string> pfad =
      schale->dateiSpeichern({.titel = "Dravo-Talvor Diagnose speichern",
                              .dateiname = name,
                              .filter = {{"JSON-Diagnose (*.json)", "*.json"}}});
  if (!pfad) return base::fail(pfad.error());
  if (pfad->empty()) return std::string();
  if (base::Result<void> w = berichtSchreiben(*pfad, *bericht); !w) return base::fail(w.error());
  return *pfad;
}

void App::Quit() {
  if (Schale* schale = schale_.load()) schale->beenden();
}

// The names must match the method list in the page's binding script. Empty arguments leave args
// null, and a missing or wrongly typed argument reads as "" or false rather than failing.
base::Result<std::string> App::ausfuehren(std::string_view methode, std::string_view argumente) {
  json::Value args;
  if (!argumente.empty()) {
    if (base::Result<void> r = json::unmarshal(argumente, args); !r) return base::fail(r.error());
  }
  auto text = [&](size_t i) -> std::string {
    if (!args.isArray() || i >= args.asArray().size() || !args.asArray()[i].isString()) return "";
    return args.asArray()[i].asString();
  };
  auto flag = [&](size_t i) {
    return args.isArray() && i < args.asArray().size() && args.asArray()[i].isBool() &&
           args.asArray()[i].asBool();
  };
  if (methode == "GetSnapshot") return json::marshal(GetSnapshot());
  if (methode == "RefreshDevices") return alsJSON(RefreshDevices());
  if (methode == "SetAdvancedMode") {
    SetAdvancedMode(flag(0));
    return std::string("null");
  }
  if (methode == "OpenTALVOR") return alsJSON(OpenTALVOR());
  if (methode == "OpenTALVORSystem") return alsJSON(OpenTALVORSystem());
  // The string from text(0) lives until the end of the full expression, so the string_view
  // parameter stays valid during the call.
  if (methode == "KickBrowserSession") return alsJSON(KickBrowserSession(text(0)));
  if (methode == "AllowBrowserSession") return alsJSON(AllowBrowserSession(text(0)));
  if (methode == "SetHauptadapter") return alsJSON(SetHauptadapter(text(0)));
  if (methode == "GeraetOeffnen") return alsJSON(GeraetOeffnen(text(0)));
  if (methode == "TalvorOeffnenModus") return textJSON(TalvorOeffnenModus());
  if (methode == "SetTalvorOeffnenModus") {
    auto [modus, fehler] = SetTalvorOeffnenModus(text(0));
    // The page gets only the error here; the mode read back is dropped.
    if (fehler) return base::fail(*fehler);
    return textJSON(modus);
  }
  if (methode == "CreateSupportPackage") {
    base::Result<std::string> pfad = CreateSupportPackage();
    if (!pfad) return base::fail(pfad.error());
    return textJSON(*pfad);
  }
  if (methode == "Quit") {
    Quit();
    return std::string("null");
  }
  return base::fail(base::sprintf("Unbekannte Funktion: %q", methode));
}

// The callback is called once on each path, and for a refusal on the calling thread before this
// returns.
void App::aufruf(std::string methode, std::string argumente, Antwort fertig) {
  // fetch_add returns the count before this call: with a limit of 4, the fifth sees 4, gives its
  // slot back and is refused.
  if (laufend_.fetch_add(1) >= kGleichzeitigeAufrufe) {
    laufend_.fetch_sub(1);
    fertig(base::fail("Zu viele gleichzeitige Aufrufe — bitte gleich noch einmal versuchen."));
    return;
  }
  // fertig is copied into the task, not moved, because the refusal below still needs it.
  base::Result<void> r = aufgaben_.tryGo([this, methode = std::move(methode),
                                          argumente = std::move(argumente), fertig](base::Context) {
    base::Result<std::string> e = ausfuehren(methode, argumente);
    // The slot is freed before the answer goes out, so a call made in response to it does not find
    // this one still counted.
    laufend_.fetch_sub(1);
    fertig(std::move(e));
  });
  // The task was not accepted and will not free the slot, so that happens here.
  if (!r) {
    laufend_.fetch_sub(1);
    fertig(base::fail(r.error()));
  }
}

}  // namespace talvor::desktop
