// The install run: check again, download and verify the setup file, write the helper script,
// start it elevated and end the program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/nutzertext.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/http/client.h"
#include "base/json_record.h"
#include "base/rand.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"
#include "server/antwort.h"
#include "server/firmware/katalog.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/sirdal/betrieb.h"
#include "server/update/update.h"
#include "server/zugriff/zugriff.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace talvor::server {

TALVOR_JSON_FIELDS(appUpdateLaufStand, TALVOR_FIELD(Laeuft, "laeuft"), TALVOR_FIELD(Phase, "phase"),
                   TALVOR_FIELD(Prozent, "prozent"),
                   TALVOR_FIELD(Meldung, "meldung", json::kOmitEmpty),
                   TALVOR_FIELD(Version, "version", json::kOmitEmpty),
                   TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty));

namespace {

constexpr std::string_view kNurWindows =
    "Das Selbst-Update gibt es nur unter Windows — bitte die neue Fassung von Hand installieren.";

// The helper script. Its values, in order: the log path, the program path, the setup path (each
// a quoted literal), the expected SHA-256 of the setup (a quoted literal), the process id twice
// and the wait limit in seconds.
constexpr std::string_view kSkript = R"(# Dravo-Talvor Update-Helfer - laeuft mit Administratorrechten
$ErrorActionPreference = 'Continue'
$log = %s
$exe = %s
$setup = %s
$sha256 = %s
function Notiz($text) { Add-Content -LiteralPath $log -Value ((Get-Date -Format 'yyyy-MM-dd HH:mm:ss') + ' ' + $text) }
Notiz ('Helfer laeuft (erhoeht), warte auf das Ende von ' + '%d')
$alt = Get-Process -Id %d -ErrorAction SilentlyContinue
if ($alt) {
  if (-not $alt.WaitForExit(%d000)) { Notiz 'alte Fassung endet nicht - kein Update'; exit 1 }
}
Start-Sleep -Seconds 1
$ordner = Split-Path -Parent $exe
$bisher = (Get-Item -LiteralPath $exe).VersionInfo.ProductVersion
$ist = (Get-FileHash -LiteralPath $setup -Algorithm SHA256).Hash
if ($ist -ne $sha256) { Notiz 'Pruefsumme passt nicht - kein Update'; exit 1 }
Notiz ('starte Setup still nach ' + $ordner + ' (bisher ' + $bisher + ')')
try {
  $p = Start-Process -FilePath $setup -ArgumentList '/S', ('/D=' + $ordner) -Wait -PassThru
  Notiz ('Setup beendet, Code ' + $p.ExitCode)
} catch {
  Notiz ('Setup nicht ausgefuehrt: ' + $_)
}
Notiz ('installiert ist jetzt ' + (Get-Item -LiteralPath $exe).VersionInfo.ProductVersion)
Notiz 'starte Dravo-Talvor ueber den Explorer (ohne Adminrechte)'
Start-Process -FilePath (Join-Path $env:WINDIR 'explorer.exe') -ArgumentList ('"' + $exe + '"')
)";

std::string grossHex(std::string_view hex) {
  std::string aus(base::trimSpace(hex));
  for (char& c : aus)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return aus;
}

base::Error systemFehler(int nummer) { return base::Error(std::strerror(nummer)); }

// The running program's own file, "" when the system cannot tell.
std::string eigenerProgrammpfad() {
#ifdef _WIN32
  wchar_t puffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, puffer, 32768);
  if (n == 0 || n >= 32768) return "";
  return std::filesystem::path(std::wstring(puffer, n)).string();
#else
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "" : p.string();
#endif
}

// In the system's temporary folder (TMPDIR of the server's environment where it names one).
base::Result<std::string> laufOrdnerMachen(const std::string& tmpdir) {
  std::error_code ec;
  const std::filesystem::path tmp =
      tmpdir.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(tmpdir);
  if (ec) return base::fail(ec.message());
  for (int versuch = 0; versuch < 100; ++versuch) {
    base::Result<std::string> z = base::randomBytes(4);
    if (!z) return base::fail(z.error());
    uint32_t zahl = 0;
    std::memcpy(&zahl, z->data(), 4);
    const std::filesystem::path p = tmp / ("dravo-talvor-update-" + std::to_string(zahl));
    if (std::filesystem::create_directory(p, ec)) {
      std::filesystem::permissions(p, std::filesystem::perms(0700), ec);
      return p.string();
    }
    if (ec) return base::fail(ec.message());
  }
  return base::fail("kein freier Ordnername");
}

}  // namespace

std::string appUpdatePsQuote(std::string_view text) {
  std::string aus = "'";
  for (char c : text) {
    if (c == '\'') aus += '\'';
    aus += c;
  }
  return aus + "'";
}

std::string appUpdateWindowsSkript(int64_t pid, std::string_view setup, std::string_view programm,
                                   std::string_view log, std::string_view sha256) {
  return base::sprintf(kSkript, appUpdatePsQuote(log), appUpdatePsQuote(programm),
                       appUpdatePsQuote(setup),
                       appUpdatePsQuote(grossHex(sha256)), pid, pid,
                       kUpdateHelferWarteSek);
}

std::string appUpdateDateiname(std::string_view url) {
  std::string_view pfad = url.substr(0, url.find('?'));
  const size_t schnitt = pfad.rfind('/');
  std::string_view name = schnitt == std::string_view::npos ? pfad : pfad.substr(schnitt + 1);
  if (name.empty() || name == "." || name == "/" || name == "..") return "update";
  return std::string(name);
}

appUpdateLaufStand Update::appUpdateLaufLesen() {
  base::MutexLock l(lmu_);
  return lauf_;
}

void Update::laufSetzen(const std::function<void(appUpdateLaufStand&)>& aenderung) {
  base::MutexLock l(lmu_);
  aenderung(lauf_);
}

void Update::laufFehler(const std::string& technisch) {
  // The page and the logbook read the cause in the user's words; the log ring gets the same
  // through logf, the process log the technical text.
  const std::string text = base::nutzerText(technisch);
  s_.logf("SELBST-UPDATE abgebrochen: %s", technisch);
  s_.logbuch().logbuchAppendServer("system", "Update", "Update abgebrochen — " + text, 2);
  laufSetzen([&](appUpdateLaufStand& l) {
    l.Laeuft = false;
    l.Phase = "fehler";
    l.Meldung = text;
    l.Fehler = text;
  });
}

bool Update::windows() const {
#ifdef _WIN32
  return haken_.windows.value_or(true);
#else
  return haken_.windows.value_or(false);
#endif
}

base::Result<void> Update::erhoehtStarten(const std::string& skript) {
  if (haken_.erhoehtStarten) return haken_.erhoehtStarten(skript);
#ifdef _WIN32
  std::filesystem::path ps = "powershell.exe";
  if (const char* root = std::getenv("SystemRoot")) {
    std::filesystem::path p =
        std::filesystem::path(root) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) ps = p;
  }
  const std::wstring parameter =
      L"-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File \"" +
      std::filesystem::path(skript).wstring() + L"\"";
  const std::wstring ordner = std::filesystem::path(skript).parent_path().wstring();
  const std::wstring programm = ps.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.lpVerb = L"runas";
  info.lpFile = programm.c_str();
  info.lpParameters = parameter.c_str();
  info.lpDirectory = ordner.c_str();
  info.nShow = SW_HIDE;
  if (ShellExecuteExW(&info)) return {};
  const DWORD fehler = GetLastError();
  if (fehler == ERROR_CANCELLED)
    return base::fail(
        "die Windows-Rückfrage wurde abgelehnt — es wurde nichts geändert, Dravo-Talvor läuft weiter");
  return base::fail(base::sprintf("Windows-Fehler %d", static_cast<int64_t>(fehler)));
#else
  (void)skript;
  return base::fail("auf diesem System gibt es keine Windows-Rückfrage");
#endif
}

base::Result<void> Update::appUpdateLaden(const base::Context& ctx, const std::string& url,
                                          const std::string& ziel, int64_t groesse,
                                          std::string_view sha256,
                                          const std::function<void(int64_t)>& fortschritt) {
  const FwQuelle quelle{.userAgent = fwUserAgent(installiert()),
                        .zertifikatStelle = zertifikatStelle(),
                        .frist = kUpdateLaufFrist};
  base::Result<http::ClientAnfrage> an = updateAnfrage(ctx, url, quelle, 0);
  if (!an) return base::fail("Die Download-Adresse ist unbrauchbar.");
  int status = 0;
  int fd = -1;
  std::optional<base::Error> eigenerFehler;
  base::Sha256Strom summe;
  int64_t anzahl = 0;
  int64_t zuletzt = -1;
  auto schliessen = [&fd]() -> int {
    if (fd < 0) return 0;
    const int r = ::close(fd);
    fd = -1;
    return r == 0 ? 0 : errno;
  };
  an->beiStatus = [&](int s) {
    status = s;
    if (s != 200) return;
    fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      eigenerFehler = base::errorf("Die Datei lässt sich nicht anlegen: %v", systemFehler(errno));
  };
  an->stueck = [&](std::string_view stueck) {
    if (status != 200 || fd < 0) return false;
    // curl hands pieces far below the bound; the bound holds for every piece written.
    for (size_t pos = 0; pos < stueck.size(); pos += kUpdateStueckMax) {
      const std::string_view teil = stueck.substr(pos, kUpdateStueckMax);
      for (size_t w = 0; w < teil.size();) {
        const ssize_t n = ::write(fd, teil.data() + w, teil.size() - w);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          eigenerFehler = base::errorf("Schreiben fehlgeschlagen: %v", systemFehler(errno));
          schliessen();
          return false;
        }
        w += static_cast<size_t>(n);
      }
      summe.dazu(teil);
      anzahl += static_cast<int64_t>(teil.size());
      if (groesse > 0) {
        if (anzahl > groesse) {
          eigenerFehler = base::Error("Die Datei ist größer als angekündigt — abgebrochen.");
          schliessen();
          return false;
        }
        const int64_t prozent = anzahl * 100 / groesse;
        if (prozent != zuletzt) {
          zuletzt = prozent;
          if (fortschritt) fortschritt(prozent);
        }
      }
    }
    return true;
  };
  base::Result<http::ClientAntwort> a = http::Abrufen(*an);
  if (eigenerFehler) {
    schliessen();
    return base::fail(*eigenerFehler);
  }
  if (status == 0) {
    schliessen();
    return base::fail("Download fehlgeschlagen — Internetverbindung prüfen.");
  }
  if (status != 200) return base::fail(base::sprintf("Download: der Server antwortet mit HTTP %d.", status));
  if (!a) {
    schliessen();
    return base::fail(base::errorf("Download abgebrochen: %v", a.error()));
  }
  if (const int e = schliessen(); e != 0)
    return base::fail(base::errorf("Schreiben fehlgeschlagen: %v", systemFehler(e)));
  if (groesse > 0 && anzahl < groesse)
    return base::fail(
        base::sprintf("Die Datei ist unvollständig (%d von %d Byte).", anzahl, groesse));
  if (!base::equalFoldASCII(summe.hex(), base::trimSpace(sha256)))
    return base::fail("Die Prüfsumme stimmt nicht — die Datei wird nicht installiert.");
  return {};
}

base::Result<std::string> Update::appUpdateWindowsVorbereiten(const std::string& ordner,
                                                              const std::string& setup,
                                                              std::string_view sha256) {
  const std::string programm = eigenerProgrammpfad();
  if (programm.empty()) return base::fail("Der eigene Programmpfad ist unbekannt.");
  const std::string skript = (std::filesystem::path(ordner) / "update.ps1").string();
  const std::string log = (std::filesystem::path(ordner) / "update.log").string();
  const std::string text = "\xEF\xBB\xBF" + appUpdateWindowsSkript(static_cast<int64_t>(::getpid()),
                                                                   setup, programm, log, sha256);
  if (base::Result<void> ok = safefile::Write(skript, text, 0600, ".update-*.ps1"); !ok)
    return base::fail(ok.error());
  return skript;
}

void Update::appUpdateInstallieren(const base::Context& eltern) {
  // The run's own deadline; only the program's end cuts it short, never a request.
  auto [ctx, abbrechen] = base::withTimeout(eltern, kUpdateLaufFrist, s_.clock());
  struct Ende {
    base::CancelFunc f;
    ~Ende() { f(); }
  } ende{abbrechen};
  if (!windows()) return laufFehler(std::string(kNurWindows));
  const AppUpdateStand st = appUpdatePruefen(ctx);
  if (!st.Fehler.empty()) return laufFehler(st.Fehler);
  if (!st.Installierbar)
    return laufFehler(st.InstallGrund.empty() ? "Es gibt keine neuere Fassung." : st.InstallGrund);
  if (const int64_t n = faehrtGerade(); n > 0)
    return laufFehler(
        base::sprintf("Gerade fahren %d Zug/Züge — erst anhalten, dann aktualisieren.", n));
  if (!s_.sirdal().hatShutdownHandler())
    return laufFehler(
        "Diese Fassung kann sich nicht selbst beenden (kein Anwendungsfenster) — bitte "
        "herunterladen und von Hand installieren.");
  laufSetzen([&](appUpdateLaufStand& l) {
    l.Phase = "laden";
    l.Meldung = "Lade Version " + st.Neuste + " …";
    l.Version = st.Neuste;
  });
  base::Result<std::string> ordner =
      laufOrdnerMachen(std::string(base::trimSpace(s_.umgebung()("TMPDIR"))));
  if (!ordner) return laufFehler("Kein Platz für die Datei: " + ordner.error().message());
  const std::string ziel = (std::filesystem::path(*ordner) / appUpdateDateiname(st.URL)).string();
  base::Result<void> geladen = appUpdateLaden(ctx, st.URL, ziel, st.Groesse, st.Sha256, [&](int64_t p) {
    laufSetzen([p](appUpdateLaufStand& l) { l.Prozent = p; });
  });
  if (!geladen) return laufFehler(geladen.error().message());
  laufSetzen([](appUpdateLaufStand& l) {
    l.Phase = "vorbereiten";
    l.Prozent = 100;
    l.Meldung = "Prüfsumme stimmt — bereite den Tausch vor …";
  });
  base::Result<std::string> skript = appUpdateWindowsVorbereiten(*ordner, ziel, st.Sha256);
  if (!skript) return laufFehler(skript.error().message());
  if (const int64_t n = faehrtGerade(); n > 0)
    return laufFehler(base::sprintf(
        "Inzwischen fahren %d Zug/Züge — Update nicht eingespielt. Erst anhalten, dann erneut "
        "aktualisieren.",
        n));
  laufSetzen([](appUpdateLaufStand& l) {
    l.Phase = "rueckfrage";
    l.Meldung =
        "Bitte jetzt die Windows-Rückfrage bestätigen („Möchten Sie zulassen …“). Erscheint sie "
        "nicht, blinkt sie in der Taskleiste.";
  });
  if (base::Result<void> ok = erhoehtStarten(*skript); !ok)
    return laufFehler("Der Update-Helfer startet nicht: " + ok.error().message());
  const std::string log = (std::filesystem::path(*ordner) / "update.log").string();
  s_.logf(
      "SELBST-UPDATE: %s → %s geladen und geprüft — Dravo-Talvor beendet sich, der Helfer tauscht "
      "und startet neu (Protokoll: %s).",
      installiert(), st.Neuste, log);
  s_.logbuch().logbuchAppendServer(
      "system", "Update",
      base::sprintf("Update %s → %s: geladen und geprüft, Dravo-Talvor startet neu.", installiert(),
                    st.Neuste),
      1);
  laufSetzen([](appUpdateLaufStand& l) {
    l.Phase = "neustart";
    l.Meldung = "Dravo-Talvor startet neu …";
  });
  s_.projektLauf().FlushFollowerSaveNow();
  // The wait belongs to the program's end, so a stopping server does not cut it short.
  s_.clock().sleep(kUpdateNeustartVerzug);
  if (SirdalBetrieb::ShutdownHandler h = s_.sirdal().markSirdalStopping()) h();
}

void Update::handleAppUpdateInstall(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return writeJSON(w, appUpdateLaufLesen());
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.zugriff().requireLocalAdministrator(w, r)) return;
  bool laeuftSchon = false;
  {
    base::MutexLock l(lmu_);
    laeuftSchon = lauf_.Laeuft;
    if (!laeuftSchon)
      lauf_ = appUpdateLaufStand{.Laeuft = true, .Phase = "pruefen", .Prozent = 0,
                                 .Meldung = "Prüfe die Versionsliste …"};
  }
  if (laeuftSchon) return writeJSONError(w, 409, "laeuft", "Ein Update läuft bereits.");
  laeufe_.go([this](base::Context ctx) { appUpdateInstallieren(ctx); });
  writeJSONKodiert(w, 200, std::string(R"({"ok":true})"));
}

}  // namespace talvor::server
