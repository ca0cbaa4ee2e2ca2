/*
 * Finds a Chromium-family browser for the current system, starts it with an app window on the
 * given address, and falls back to the default browser when none is found or the start fails.
 * starterSuchen turns the injected Umgebung into a starter, startArgumente turns that into the
 * argument vector, and Oeffner runs it. A late failure is noticed by two background tasks joined
 * by a channel: one waits for the process, the other judges its exit status. The stored choice
 * between window and browser is read from disk at each OeffneNachWahl, so a change takes effect
 * with the next opening.
 */
#include "talvorfenster/fenster.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/json_record.h"
#include "base/prozess.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"

namespace talvor::talvorfenster {

namespace fenster_intern {

// Filled by position in wahlSchreiben, so the order of the fields matters. wahlLesen accepts
// version 1 only, and the default of 0 marks a record whose version was not read.
struct gemerkteWahl {
  int64_t version = 0;
  std::string modus;
};
TALVOR_JSON_DECLARE(gemerkteWahl);
TALVOR_JSON_FIELDS(gemerkteWahl, TALVOR_FIELD(version, "version"), TALVOR_FIELD(modus, "modus"));

}  // namespace fenster_intern

namespace {

struct Befehl {
  std::string_view befehl;
  std::string_view name;
};
// The order is the preference: the first command found on the search path wins.
constexpr std::array<Befehl, 8> kLinux{{{"google-chrome-stable", "Google Chrome"},
                                        {"google-chrome", "Google Chrome"},
                                        {"chromium", "Chromium"},
                                        {"chromium-browser", "Chromium"},
                                        {"microsoft-edge-stable", "Microsoft Edge"},
                                        {"microsoft-edge", "Microsoft Edge"},
                                        {"brave-browser", "Brave"},
                                        {"vivaldi-stable", "Vivaldi"}}};
// Tried only when no kLinux command was found and the flatpak command itself exists; `befehl`
// holds the application id here.
constexpr std::array<Befehl, 4> kFlatpak{{{"com.google.Chrome", "Google Chrome (Flatpak)"},
                                          {"org.chromium.Chromium", "Chromium (Flatpak)"},
                                          {"com.microsoft.Edge", "Microsoft Edge (Flatpak)"},
                                          {"com.brave.Browser", "Brave (Flatpak)"}}};
struct WindowsPfad {
  std::string_view variable;
  std::string_view pfad;
  std::string_view name;
};
constexpr std::array<WindowsPfad, 5> kWindows{
    {{"ProgramFiles", "Google\\Chrome\\Application\\chrome.exe", "Google Chrome"},
     {"ProgramFiles(x86)", "Google\\Chrome\\Application\\chrome.exe", "Google Chrome"},
     {"LOCALAPPDATA", "Google\\Chrome\\Application\\chrome.exe", "Google Chrome"},
     {"ProgramFiles", "Microsoft\\Edge\\Application\\msedge.exe", "Microsoft Edge"},
     {"ProgramFiles(x86)", "Microsoft\\Edge\\Application\\msedge.exe", "Microsoft Edge"}}};
// Full paths in `befehl`; starterSuchen tests each one as it stands and then once more below the
// home folder.
constexpr std::array<Befehl, 4> kMac{
    {{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", "Google Chrome"},
     {"/Applications/Chromium.app/Contents/MacOS/Chromium", "Chromium"},
     {"/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge", "Microsoft Edge"},
     {"/Applications/Brave Browser.app/Contents/MacOS/Brave Browser", "Brave"}}};

// Joins with the rules of std::filesystem: a later part that begins with a slash replaces
// everything before it, so callers pass relative parts after the first.
std::string verbinden(std::initializer_list<std::string_view> teile) {
  std::filesystem::path p;
  for (std::string_view t : teile) p /= std::filesystem::path(std::string(t));
  return p.string();
}

// An empty result makes startArgumente leave out --user-data-dir, and the browser then uses its
// ordinary profile.
std::string profil(const Umgebung& u) {
  return u.konfig.empty() ? "" : verbinden({u.konfig, "talvor-fenster"});
}

}  // namespace

Umgebung jetzigeUmgebung() {
  Umgebung u;
  u.system = "linux";
  u.env = base::getEnv;
  u.suchen = [](std::string_view befehl) -> std::optional<std::string> {
    std::string pfade = base::getEnv("PATH");
    size_t anfang = 0;
    // The <= lets an empty last entry count: for "/usr/bin:" (9 characters) the second round
    // starts at 9, yields an empty folder, and 10 ends the loop. An empty PATH likewise gives one
    // round.
    while (anfang <= pfade.size()) {
      size_t ende = pfade.find(':', anfang);
      if (ende == std::string::npos) ende = pfade.size();
      std::string ordner = pfade.substr(anfang, ende - anfang);
      // By Unix convention an empty PATH entry means the current folder.
      if (ordner.empty()) ordner = ".";
      std::string kandidat = verbinden({ordner, befehl});
      struct stat st {};
      // The test for a regular file is needed because a folder normally passes the X_OK test too.
      if (::stat(kandidat.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(kandidat.c_str(), X_OK) == 0)
        return kandidat;
      anfang = ende + 1;
    }
    return std::nullopt;
  };
  u.gibtEs = [](const std::string& pfad) {
    struct stat st {};
    return ::stat(pfad.c_str(), &st) == 0;
  };
  u.home = std::string(base::trimSpace(base::getEnv("HOME")));
  u.konfig = base::configDir();
  return u;
}

// Looks at the system-wide installation first, then at the user's own, which is skipped when the
// home folder is unknown.
bool flatpakDa(const Umgebung& u, std::string_view appId) {
  if (u.gibtEs(verbinden({"/var/lib/flatpak/app", appId}))) return true;
  return !u.home.empty() && u.gibtEs(verbinden({u.home, ".local/share/flatpak/app", appId}));
}

// Yields none for an unknown system name or when nothing is installed. `suchen` (on linux) and
// `gibtEs` must be set, since calling an empty std::function throws; `env` may be empty and then
// counts as no variable set.
std::optional<starter> starterSuchen(const Umgebung& u) {
  if (u.system == "windows") {
    for (const WindowsPfad& w : kWindows) {
      std::string wert = u.env ? u.env(w.variable) : "";
      if (wert.empty()) continue;
      // Joined by hand, because verbinden would use the separator of the platform this is built
      // for.
      std::string pfad = wert + "\\" + std::string(w.pfad);
      if (u.gibtEs(pfad)) return starter{std::string(w.name), pfad, {}, profil(u), false};
    }
    return std::nullopt;
  }
  if (u.system == "linux") {
    for (const Befehl& b : kLinux)
      if (std::optional<std::string> p = u.suchen(b.befehl))
        return starter{std::string(b.name), *p, {}, profil(u), true};
    std::optional<std::string> flatpak = u.suchen("flatpak");
    if (!flatpak) return std::nullopt;
    for (const Befehl& f : kFlatpak) {
      if (!flatpakDa(u, f.befehl)) continue;
      // Flatpak gives each application its own folder under ~/.var/app, so the profile goes there
      // and not into the program's configuration folder.
      std::string prof =
          u.home.empty() ? ""
                         : verbinden({u.home, ".var", "app", f.befehl, "config", "talvor-fenster"});
      return starter{std::string(f.name), *flatpak, {"run", std::string(f.befehl)}, prof, true};
    }
    return std::nullopt;
  }
  if (u.system == "darwin") {
    for (const Befehl& m : kMac) {
      std::string pfad(m.befehl);
      if (u.gibtEs(pfad)) return starter{std::string(m.name), pfad, {}, profil(u), false};
      if (!u.home.empty()) {
        // The leading slash is cut off, otherwise verbinden would drop the home folder and test
        // the first path again.
        std::string unten = verbinden({u.home, pfad.substr(1)});
        if (u.gibtEs(unten)) return starter{std::string(m.name), unten, {}, profil(u), false};
      }
    }
  }
  return std::nullopt;
}

// `Vor` has to come first: for Flatpak it holds "run" and the application id, and what follows the
// id is handed to the browser.
std::vector<std::string> startArgumente(const starter& s, std::string_view adresse) {
  std::vector<std::string> a = s.Vor;
  if (!s.Profil.empty()) a.push_back("--user-data-dir=" + s.Profil);
  if (s.Klasse) a.push_back("--class=Dravo-Talvor");
  a.push_back("--no-first-run");
  a.push_back("--no-default-browser-check");
  a.push_back("--app=" + std::string(adresse));
  return a;
}

// Returns the input unchanged when it has no scheme, an unclosed bracket, or something other than
// a port after the bracket. From the authority [::1]:8080 it takes host ::1 and port 8080 and
// builds localhost:8080; path, query and fragment are appended untouched.
std::string appAdresse(std::string_view adresse) {
  // scheme://host[:port]rest, the host of an IPv6 address in brackets.
  size_t schema = adresse.find("://");
  if (schema == std::string_view::npos) return std::string(adresse);
  size_t anfang = schema + 3;
  size_t ende = adresse.find_first_of("/?#", anfang);
  if (ende == std::string_view::npos) ende = adresse.size();
  std::string_view autoritaet = adresse.substr(anfang, ende - anfang);
  std::string_view host = autoritaet;
  std::string_view port;
  if (autoritaet.starts_with('[')) {
    size_t zu = autoritaet.find(']');
    if (zu == std::string_view::npos) return std::string(adresse);
    host = autoritaet.substr(1, zu - 1);
    std::string_view rest = autoritaet.substr(zu + 1);
    if (!rest.empty() && rest.front() != ':') return std::string(adresse);
    port = rest.empty() ? "" : rest.substr(1);
  } else if (size_t p = autoritaet.rfind(':'); p != std::string_view::npos) {
    host = autoritaet.substr(0, p);
    port = autoritaet.substr(p + 1);
  }
  // The comparison is exact, so an authority with a user part or another loopback number stays as
  // it is.
  if (host != "127.0.0.1" && host != "::1") return std::string(adresse);
  std::string neu(adresse.substr(0, anfang));
  neu += "localhost";
  // A colon without a port after it is dropped.
  if (!port.empty()) neu += ":" + std::string(port);
  neu += adresse.substr(ende);
  return neu;
}

std::string modusSauber(std::string_view modus) {
  return base::equalFold(base::trimSpace(modus), "browser") ? "browser" : "fenster";
}

// An empty path means there is nowhere to store the choice: wahlLesen then answers "fenster" and
// wahlSchreiben does nothing and reports success.
std::string wahlPfad(const Umgebung& u) {
  if (base::trimSpace(u.konfig).empty()) return "";
  return verbinden({u.konfig, "talvor-fenster.json"});
}

// Every failure (no path, unreadable file, bad JSON, other version) ends in the default "fenster";
// the caller gets no error.
std::string wahlLesen(const std::string& pfad) {
  if (base::trimSpace(pfad).empty()) return "fenster";
  base::Result<std::string> inhalt = safefile::ReadFile(pfad);
  fenster_intern::gemerkteWahl w;
  if (!inhalt || !json::unmarshal(*inhalt, w) || w.version != 1) return "fenster";
  return modusSauber(w.modus);
}

base::Result<void> wahlSchreiben(const std::string& pfad, std::string_view modus) {
  if (base::trimSpace(pfad).empty()) return {};
  std::filesystem::path p(pfad);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  if (ec) return base::fail(base::sprintf("mkdir %s: %s", p.parent_path().string(), ec.message()));
  // Sets the mode explicitly, because create_directories is subject to the umask; this also
  // changes a folder that already existed. A failure here is ignored, unlike one in creating the
  // folder.
  std::filesystem::permissions(p.parent_path(), std::filesystem::perms(0755),
                               std::filesystem::perm_options::replace, ec);
  base::Result<std::string> text =
      json::marshalIndent(fenster_intern::gemerkteWahl{1, modusSauber(modus)}, "", "  ");
  if (!text) return base::fail(text.error());
  return safefile::Write(p, *text, 0600, ".talvor-fenster-*.json");
}

// The clock is kept by reference, so one that is passed in must outlive the Oeffner.
Oeffner::Oeffner(Umgebung u, base::Clock* clock)
    : u_(std::move(u)), clock_(clock ? *clock : base::realClock()) {}

// The watch tasks hold `this`, so they are stopped before the members they use are destroyed.
Oeffner::~Oeffner() { Stop(); }

void Oeffner::Stop() { wachen_.stop(); }

std::string Oeffner::Wahl() { return wahlLesen(wahlPfad(u_)); }

base::Result<void> Oeffner::Waehlen(std::string_view modus) {
  return wahlSchreiben(wahlPfad(u_), modus);
}

base::Result<void> Oeffner::OeffneNachWahl(const std::string& adresse) {
  return Wahl() == "browser" ? BrowserOeffnen(adresse) : Oeffne(adresse);
}

base::Result<void> Oeffner::Oeffne(const std::string& adresse) {
  std::optional<starter> s = starterSuchen(u_);
  if (!s) return BrowserOeffnen(adresse);
  // The app window gets the rewritten address, the fallback the original one. The start error
  // itself is dropped; the caller sees the result of the default browser instead.
  if (base::Result<void> r = starten(*s, appAdresse(adresse), adresse); !r)
    return BrowserOeffnen(adresse);
  return {};
}

// Success means only that the process was started; an early failure after that is handled in the
// background and does not reach the caller.
base::Result<void> Oeffner::starten(const starter& s, const std::string& appAdr,
                                    const std::string& adresse) {
  base::Result<std::shared_ptr<base::Kindprozess>> k =
      base::programmStarten(s.Prog, startArgumente(s, appAdr));
  if (!k) return base::fail(base::errorf("%s ließ sich nicht starten: %w", s.Name, k.error()));
  // The waiter follows the browser to its end; the watch looks at the first 1.5 s only. A
  // browser that hands its window to a running instance ends at once with status 0.
  base::Chan<int> ende = base::Chan<int>::make(1);
  // The channel holds one value, so the waiter can deliver its status and finish even when the
  // watch has already timed out.
  wachen_.go([k = *k, ende](base::Context ctx) {
    base::Result<int> r = k->warten(ctx);
    ende.send(r ? *r : -1);
  });
  wachen_.go([this, ende, adresse](base::Context ctx) {
    bool fehlgeschlagen = false;
    base::select(base::recvCase(ende,
                                [&](std::optional<int> status) {
                                  // Stopping can end the wait with an error, which arrives as -1;
                                  // the context check keeps that from opening a second browser.
                                  fehlgeschlagen = status && *status != 0 && !ctx.err();
                                }),
                 base::timeoutCase(clock_, kStartWache), base::recvCase(ctx.done()));
    // The result is discarded because starten has long returned and nobody is left to receive it.
    if (fehlgeschlagen) (void)BrowserOeffnen(adresse);
  });
  return {};
}

// Reports only whether the opener could be started. Its exit status is waited for in the
// background and ignored.
base::Result<void> Oeffner::BrowserOeffnen(const std::string& adresse) {
  base::Result<std::shared_ptr<base::Kindprozess>> k =
      base::programmStarten(u_.standardOeffner, {adresse});
  if (!k) return base::fail(base::errorf("Browser konnte nicht geöffnet werden: %w", k.error()));
  wachen_.go([k = *k](base::Context ctx) { (void)k->warten(ctx); });
  return {};
}

}  // namespace talvor::talvorfenster
