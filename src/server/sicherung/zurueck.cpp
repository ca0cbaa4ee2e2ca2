// Restoring a stored version into the open project, fetching a layout from the account, and
// the local copies whose locked vehicle pictures are carried into a project that comes back.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/crypto.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/bilder.h"
#include "project/container.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "safefile/safefile.h"
#include "server/dateiname.h"
#include "server/projekt/api.h"
#include "server/projekt/lauf.h"
#include "server/sicherung/sicherung.h"

namespace talvor::server {

namespace {

// This text serves twice: lokalerSicherheitsExport builds it into the file name, and
// gesperrteBilderAusDemOrdner skips files whose name contains it. If it changes, exports already
// on disk are no longer recognised and are read like ordinary copies.
constexpr std::string_view kExportMitte = " vor dem Zurueckholen ";
constexpr std::string_view kEndung = ".dravotalvor";

// The size is compared first, so the checksum is computed only for bytes of the expected length.
bool gleicheGroesseUndSumme(const std::string& bytes, const PortalFassung& f) {
  return static_cast<int64_t>(bytes.size()) == f.Groesse && base::sha256Hex(bytes) == f.SHA;
}

// Device names of the other desktop system, which make a folder of that name unusable there.
bool geraeteName(std::string_view name) {
  // Only the part before the first dot counts, without trailing blanks and in any case: "con .txt"
  // becomes "CON" and matches. "COM1" to "COM9" match, while "COM0" fails on the digit and "COM10"
  // on the length of four.
  std::string stamm(name.substr(0, name.find('.')));
  while (!stamm.empty() && stamm.back() == ' ') stamm.pop_back();
  for (char& c : stamm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kNamen[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* n : kNamen)
    if (stamm == n) return true;
  return stamm.size() == 4 && (stamm.starts_with("COM") || stamm.starts_with("LPT")) &&
         stamm[3] >= '1' && stamm[3] <= '9';
}

}  // namespace

// A null project, a failed read and an absent section all give 0. gesperrteBilderAusDemOrdner
// refuses numbers of 0 or less before it compares, so a copy without a number never passes for the
// wanted project.
int64_t sicherungProjektIDVon(const project::File* projekt) {
  if (!projekt) return 0;
  sicherungProjekt p;
  base::Result<bool> da = projekt->ReadSection(kSicherungAbschnitt, p);
  if (!da || !*da) return 0;
  return p.ProjektID;
}

int fehlendeGesperrteBilder(const project::File& projekt) {
  int n = 0;
  // The condition counts as 1 or 0, so a locked vehicle that has its picture adds nothing.
  for (const auto& l : projekt.Locos) n += l.ImageLocked && l.Image.empty();
  for (const auto& w : projekt.Wagons) n += w.ImageLocked && w.Image.empty();
  return n;
}

std::optional<project::File> lokaleAnlageLesen(const std::string& pfad, bool ordner) {
  if (ordner) {
    if (!project::IsProjectFolder(pfad)) return std::nullopt;
    base::Result<std::string> anlage =
        safefile::ReadFile(std::filesystem::path(pfad) / "anlage.json");
    if (!anlage) return std::nullopt;
    // The three other parts are passed empty, so the result is a source for pictures and the
    // project number, not a complete project to save or activate.
    base::Result<project::File> f = project::Merge(*anlage, "", "", "");
    if (!f) return std::nullopt;
    return std::move(*f);
  }
  // Both separators are searched, and the dot is then looked for in the last name only:
  // "/a.b/anlage" has no ending and gives none, while "anlage.DRAVOTALVOR" is accepted because
  // case is ignored.
  const size_t schnitt = pfad.find_last_of("/\\");
  const std::string name = schnitt == std::string::npos ? pfad : pfad.substr(schnitt + 1);
  const size_t punkt = name.rfind('.');
  if (punkt == std::string::npos || !base::equalFold(name.substr(punkt), kEndung))
    return std::nullopt;
  base::Result<std::string> bytes = safefile::ReadFile(pfad);
  if (!bytes) return std::nullopt;
  base::Result<project::File> f = project::Decode(*bytes);
  if (!f) return std::nullopt;
  return std::move(*f);
}

// The status call follows links, so a link to a folder is read as a folder. A path whose status
// cannot be read gives none, just like one that does not exist.
std::optional<project::File> anlageAmOrtLesen(const std::string& pfad) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(pfad, ec);
  if (ec || !std::filesystem::exists(st)) return std::nullopt;
  return lokaleAnlageLesen(pfad, std::filesystem::is_directory(st));
}

// Control characters are replaced before safeFileName sees the text, and the device name is tested
// on its result, because that is the name that reaches the disk. If it hands back "nul", the
// folder becomes "nul_".
std::string sicherungOrdnerName(std::string_view name) {
  std::string sauber(name);
  for (char& c : sauber)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  std::string n = safeFileName(sauber);
  if (geraeteName(n)) n += "_";
  return n;
}

// The list is asked before the download because it supplies the size and checksum to compare with.
// Each fetch therefore costs two portal calls, and no bytes are returned that do not match their
// entry.
base::Result<std::string> Sicherung::fassungHolen(const base::Context& ctx, const portalClient& c,
                                                  int64_t projektId, int64_t fassungId,
                                                  const std::string& tok) {
  base::Result<std::vector<PortalFassung>> l = fassungen(c, ctx, projektId, tok);
  if (!l) return base::fail(l.error());
  const auto f = std::find_if(l->begin(), l->end(),
                              [&](const PortalFassung& x) { return x.ID == fassungId; });
  if (f == l->end()) return base::fail("diese Fassung gibt es im Konto nicht (mehr)");
  base::Result<std::string> bytes = standLaden(c, ctx, projektId, fassungId, tok);
  if (!bytes) return base::fail(bytes.error());
  // The download is cut at its limit without an error; only size and checksum tell.
  if (!gleicheGroesseUndSumme(*bytes, *f))
    return base::fail("die geholte Fassung ist nicht vollständig (Größe oder Prüfsumme falsch)");
  return bytes;
}

// Writes the open project as a container into the projects folder and returns its path. The folder
// name is copied under the lock, and all file work follows after its release.
base::Result<std::string> Sicherung::lokalerSicherheitsExport() {
  projektZip z = s_.projektApi().projektAlsZip();
  if (!z.bytes) return base::fail(z.bytes.error());
  std::string ordner;
  {
    base::MutexLock lock(s_.mu);
    ordner = s_.workspaceDir;
  }
  if (base::trimSpace(ordner).empty()) return base::fail("kein Projekte-Ordner bekannt");
  // The ending is cut off so that the extra text and the time land before it, and is added again
  // when the path is built. The length test keeps the subtraction from wrapping on a short name.
  std::string stamm = z.dateiname;
  if (stamm.size() >= kEndung.size() &&
      base::equalFold(std::string_view(stamm).substr(stamm.size() - kEndung.size()), kEndung))
    stamm.resize(stamm.size() - kEndung.size());
  const base::Civil t = base::civil(s_.clock().now().local());
  stamm += std::string(kExportMitte) +
           base::sprintf("%04d-%02d-%02d %02d%02d", t.year, t.month, t.day, t.hour, t.minute);
  // A second restore in the same minute must not overwrite the state the first one saved.
  // On a fresh install nothing has made the projects folder yet (nor its parents).
  if (base::Result<void> da = safefile::OrdnerAnlegen(ordner); !da) return base::fail(da.error());
  std::filesystem::path pfad = std::filesystem::path(ordner) / (stamm + std::string(kEndung));
  std::error_code ec;
  // The first free name wins: if the plain name is taken, " (2)" is tried, then " (3)". On an
  // error exists returns false, which ends the loop and leaves the outcome to the write.
  for (int n = 2; std::filesystem::exists(pfad, ec); ++n)
    pfad = std::filesystem::path(ordner) / (stamm + base::sprintf(" (%d)", n) + std::string(kEndung));
  if (base::Result<void> ok = safefile::Write(pfad, *z.bytes, 0644, ".sicherheits-export-*"); !ok)
    return base::fail(ok.error());
  return pfad.string();
}

// The steps run from harmless to lasting: checks, export, download, decoding, pictures, save,
// activation, note. A failure at any step ends the run there and is returned in fehler.
Sicherung::Zurueckgeholt Sicherung::standZurueckholen(const base::Context& ctx, int64_t fassungId) {
  Zurueckgeholt z;
  auto fehler = [&z](base::Error e) {
    z.fehler = std::move(e);
    return z;
  };
  const sicherungProjekt p = sicherungProjektLesen();
  const std::string tok = token();
  if (tok.empty()) return fehler(base::Error("nicht am Portal angemeldet"));
  if (p.ProjektID <= 0) return fehler(base::Error("für diese Anlage gibt es keine Online-Sicherung"));
  if (fassungId <= 0) return fehler(base::Error("welche Fassung?"));
  // The export has to succeed before anything is fetched. From here on each failing return still
  // carries exportPfad, so the caller can name the saved copy.
  base::Result<std::string> exp = lokalerSicherheitsExport();
  if (!exp)
    return fehler(base::Error(base::sprintf(
        "der Sicherheits-Export ist fehlgeschlagen, es wurde nichts zurückgeholt: %v", exp.error())));
  z.exportPfad = *exp;
  base::Result<std::string> bytes = fassungHolen(ctx, client(), p.ProjektID, fassungId, tok);
  if (!bytes) return fehler(bytes.error());
  base::Result<project::File> geholt = project::Decode(*bytes);
  if (!geholt)
    return fehler(base::Error(base::sprintf("die geholte Fassung ist nicht lesbar: %v", geholt.error())));
  project::Normalize(*geholt, s_.appVersion, s_.clock().now());
  std::string pfad;
  int bilder = 0;
  {
    // Path and pictures are taken under one lock, so both belong to the same open project. It is
    // released before the save and the switch.
    base::MutexLock lock(s_.mu);
    pfad = s_.projectPath;
    bilder = project::GesperrteBilderUebernehmen(&s_.project, &*geholt);
  }
  if (pfad.empty())
    return fehler(base::Error("es ist keine Anlage geöffnet, in die zurückgeholt werden könnte"));
  // The save comes before the switch, so when it fails the project in memory and the note stay as
  // they were. The switch then moves geholt away, and it must not be used afterwards.
  if (base::Result<void> ok = project::Save(pfad, *geholt); !ok) return fehler(ok.error());
  s_.projektLauf().projektAktivieren(std::move(*geholt), pfad, "Stand zurückholen");
  // Noted only after save and switch went through: the restored version, even if it is not the
  // newest, is now the one this computer is in step with.
  sicherungBasisMerken(p.ProjektID, fassungId);
  s_.logf("Online-Sicherung: Fassung %d zurückgeholt; der vorherige Stand liegt als %s.", fassungId,
          z.exportPfad);
  if (bilder > 0)
    s_.logf(
        "Online-Sicherung: %d Lok-Bild(er) aus der lokalen Anlage übernommen (CS3/ECoS-Bilder "
        "verlassen den Rechner nie).",
        bilder);
  return z;
}

// Fills missing locked pictures from the open project first, then from the copies in the folder in
// name order. With three missing, one from the open project and two from the first matching copy,
// it returns 3 and reads no further copy.
int Sicherung::gesperrteBilderAusDemOrdner(const std::string& ordner, int64_t projektId,
                                           project::File& geholt) {
  if (projektId <= 0 || fehlendeGesperrteBilder(geholt) == 0) return 0;
  int zahl = 0;
  {
    base::MutexLock lock(s_.mu);
    // The project number must match, or pictures of a different layout would end up in this one.
    if (!s_.projectPath.empty() && sicherungProjektIDVon(&s_.project) == projektId)
      zahl += project::GesperrteBilderUebernehmen(&s_.project, &geholt);
  }
  if (!base::trimSpace(ordner).empty()) {
    std::vector<std::filesystem::directory_entry> eintraege;
    std::error_code ec;
    // Entries are collected up to the first error, and those found so far are still used. A folder
    // that cannot be opened simply supplies none.
    for (std::filesystem::directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec))
      eintraege.push_back(*it);
    // The directory iterator promises no order. Sorting makes the choice between several copies
    // holding the same picture repeatable.
    std::sort(eintraege.begin(), eintraege.end(), [](const auto& a, const auto& b) {
      return a.path().filename().string() < b.path().filename().string();
    });
    for (const std::filesystem::directory_entry& e : eintraege) {
      // Asked before each entry because every candidate is read and decoded whole.
      if (fehlendeGesperrteBilder(geholt) == 0) break;
      const bool istOrdner = e.is_directory(ec);
      // A safety export lacks the locked pictures itself.
      if (!istOrdner && e.path().filename().string().find(kExportMitte) != std::string::npos)
        continue;
      std::optional<project::File> kopie = lokaleAnlageLesen(e.path().string(), istOrdner);
      if (kopie && sicherungProjektIDVon(&*kopie) == projektId)
        zahl += project::GesperrteBilderUebernehmen(&*kopie, &geholt);
    }
  }
  if (zahl > 0)
    s_.logf(
        "Anlage aus der Datenbank: %d Lok-Bild(er) aus der lokalen Fassung übernommen (CS3/ECoS-"
        "Bilder verlassen den Rechner nie).",
        zahl);
  return zahl;
}

// Makes a new folder in the projects folder from the newest version of an account project and
// opens it. Nothing is written until the version has been checked and decoded.
base::Result<std::string> Sicherung::projektAusDatenbankLaden(const base::Context& ctx,
                                                              int64_t projektId) {
  const std::string tok = token();
  if (tok.empty()) return base::fail("nicht am Portal angemeldet");
  const portalClient c = client();
  base::Result<std::vector<PortalProjekt>> liste = projekte(c, ctx, tok);
  if (!liste) return base::fail(liste.error());
  // pp points into liste, which therefore has to live unchanged to the end: name and version
  // number are still read for the last log line.
  const auto pp = std::find_if(liste->begin(), liste->end(),
                               [&](const PortalProjekt& x) { return x.ID == projektId; });
  if (pp == liste->end()) return base::fail("diese Anlage gibt es im Konto nicht (mehr)");
  if (pp->JuengsteID <= 0)
    return base::fail(base::sprintf("für %q ist noch kein Stand gesichert", pp->Name));
  std::string ordner;
  {
    base::MutexLock lock(s_.mu);
    ordner = s_.workspaceDir;
  }
  if (base::trimSpace(ordner).empty()) return base::fail("kein Projekte-Ordner bekannt");
  const std::string ziel = (std::filesystem::path(ordner) / sicherungOrdnerName(pp->Name)).string();
  std::error_code ec;
  // The link itself is examined, so even a link leading nowhere counts as taken. Only a clear "not
  // found" lets the load go on; a failed query refuses as well. Testing before the download spares
  // fetching a version that has no place to go.
  if (std::filesystem::symlink_status(ziel, ec).type() != std::filesystem::file_type::not_found)
    return base::fail(base::sprintf(
        "hier gibt es schon eine Anlage namens %q — öffne sie oder benenne sie um", pp->Name));
  base::Result<std::string> bytes = fassungHolen(ctx, c, projektId, pp->JuengsteID, tok);
  if (!bytes) return base::fail(bytes.error());
  base::Result<project::File> geholt = project::Decode(*bytes);
  if (!geholt)
    return base::fail(base::sprintf("die geholte Anlage ist nicht lesbar: %v", geholt.error()));
  project::Normalize(*geholt, s_.appVersion, s_.clock().now());
  // Called without the lock, which the function takes itself.
  gesperrteBilderAusDemOrdner(ordner, projektId, *geholt);
  if (base::Result<void> ok = project::Save(ziel, *geholt); !ok) return base::fail(ok.error());
  s_.projektLauf().projektAktivieren(std::move(*geholt), ziel, "Anlage aus der Datenbank");
  // This reads the section of the project just activated. A version may have been stored with no
  // number or a different one, so number and name are corrected, while Aus stays as it came. A
  // failed write is only logged, since the layout is already saved and open.
  sicherungProjekt p = sicherungProjektLesen();
  if (p.ProjektID != projektId) {
    p.ProjektID = projektId;
    p.Name = pp->Name;
    if (base::Result<void> ok = sicherungProjektSchreiben(p); !ok)
      s_.logf("Online-Sicherung: die Projektnummer ließ sich nicht eintragen: %v", ok.error());
  }
  sicherungBasisMerken(projektId, pp->JuengsteID);
  s_.logf("Anlage %q (Nr. %d, Fassung %d) aus der Datenbank geladen: %s", pp->Name, projektId,
          pp->JuengsteID, ziel);
  return ziel;
}

}  // namespace talvor::server
