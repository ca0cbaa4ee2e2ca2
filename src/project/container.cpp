#include "project/container.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/config_dir.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "project/bilder.h"
#include "project/datei.h"
#include "project/format.h"
#include "project/ordner.h"
#include "project/text.h"
#include "project/zip_archiv.h"

namespace talvor::project {

TALVOR_JSON_FIELDS(Summary, TALVOR_FIELD(Name, "name"), TALVOR_FIELD(AppVersion, "appVersion"),
                   TALVOR_FIELD(EditorVersion, "editorVersion"), TALVOR_FIELD(Modified, "modified"),
                   TALVOR_FIELD(Interfaces, "interfaces"), TALVOR_FIELD(Locomotives, "locomotives"),
                   TALVOR_FIELD(Tracks, "tracks"), TALVOR_FIELD(Blocks, "blocks"),
                   TALVOR_FIELD(Signals, "signals"), TALVOR_FIELD(Modules, "modules"),
                   TALVOR_FIELD(Routes, "routes"), TALVOR_FIELD(Sections, "sections"));

namespace {

constexpr std::string_view kProjectJson = "project.json";
constexpr std::string_view kReadme =
    "Dravo-TALVOR Projektdatei. project.json enthält den stabilen Kern und versionierte "
    "Modulbereiche.\n";
constexpr std::string_view kOrdnerDateien[4] = {"anlage.json", "betrieb.json", "gelernt.json",
                                                "journal.json"};

constexpr std::string_view kTempMuster = ".dravotalvor-*.tmp";

// A process-wide table by path (its format-memory key), bounded: when it is full, a new path
// pushes out the first one.
template <class T>
class PfadTabelle {
 public:
  explicit PfadTabelle(size_t hoechstens) : hoechstens_(hoechstens) {}

  std::optional<T> holen(const std::string& path) {
    const std::string k = formatSchluessel(path);
    std::lock_guard lock(mu_);
    auto it = m_.find(k);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  // An empty value forgets the path.
  void setzen(const std::string& path, std::optional<T> wert) {
    const std::string k = formatSchluessel(path);
    std::lock_guard lock(mu_);
    if (!wert) {
      m_.erase(k);
      return;
    }
    if (!m_.contains(k) && m_.size() >= hoechstens_) m_.erase(m_.begin());
    m_[k] = *wert;
  }

 private:
  std::mutex mu_;
  std::map<std::string, T> m_;
  size_t hoechstens_;
};

// Paths whose container and backup could not be loaded, so that the caller went on with
// something else (the server with a new default project). The first save there afterwards may
// still set the old container aside; every later one keeps the backup as it is, so that a few
// saves of that stand-in never push the last real state out of the ".bak". A successful load
// from the path forgets it.
enum class Ersatz { kLadenFehlgeschlagen, kGesichert };
PfadTabelle<Ersatz>& ersatzTabelle() {
  static auto* t = new PfadTabelle<Ersatz>(64);
  return *t;
}

std::optional<Ersatz> ersatzZustand(const std::string& path) {
  return ersatzTabelle().holen(path);
}

void ersatzSetzen(const std::string& path, std::optional<Ersatz> z) {
  ersatzTabelle().setzen(path, z);
}

// The receiver of load notices; without one they wait (the newest few) for the next.
constexpr size_t kMeldungenHoechstens = 16;
std::mutex gMeldungMu;
uint64_t gMeldungNummer = 0;
uint64_t gMeldungEmpfaengerNummer = 0;
std::function<void(const std::string&)> gMeldungEmpfaenger;
std::deque<std::string>& wartendeMeldungen() {
  static auto* d = new std::deque<std::string>();
  return *d;
}

// Called under the lock, so that a receiver that signs off never gets a late call.
void melden(std::string text) {
  std::lock_guard lock(gMeldungMu);
  if (gMeldungEmpfaenger) return gMeldungEmpfaenger(text);
  std::deque<std::string>& d = wartendeMeldungen();
  if (d.size() >= kMeldungenHoechstens) d.pop_front();
  d.push_back(std::move(text));
}

// The containers this program put in place, by what identifies the file: one still the same
// at the next save reads (it was checked before it was put there).
struct Stempel {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t groesse = 0;
  int64_t mtimeNs = 0;
  friend bool operator==(const Stempel&, const Stempel&) = default;
};
PfadTabelle<Stempel>& stempelTabelle() {
  static auto* t = new PfadTabelle<Stempel>(64);
  return *t;
}

std::optional<Stempel> stempelVon(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stempel{st.st_dev, st.st_ino, st.st_size,
                 int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

void geschriebenMerken(const std::string& path) { stempelTabelle().setzen(path, stempelVon(path)); }

bool vonUnsGeschrieben(const std::string& path) {
  const std::optional<Stempel> st = stempelVon(path);
  return st && stempelTabelle().holen(path) == st;
}

std::mutex gSchrittMu;
std::function<void(std::string_view)> gSchrittHaken;

void schritt(std::string_view name) {
  std::function<void(std::string_view)> h;
  {
    std::lock_guard lock(gSchrittMu);
    h = gSchrittHaken;
  }
  if (h) h(name);
}

// One archive entry read whole, refused above the limit however its size is declared.
base::Result<std::string> eintragLesen(const ZipLeser& zip, size_t i, const std::string& name,
                                       uint64_t deklariert) {
  auto zuGross = [&] {
    return base::Error(
        base::sprintf("Projektarchiv: %s ist entpackt größer als %d MiB und wird nicht gelesen",
                      name, kArchivEintragGrenze >> 20));
  };
  if (deklariert > kArchivEintragGrenze) return base::fail(zuGross());
  auto b = zip.lesen(i, kArchivEintragGrenze);
  if (!b) return b;
  if (b->size() > kArchivEintragGrenze) return base::fail(zuGross());
  return b;
}

// Goes through the entries in archive order: pictures are collected (a later one of the same
// id replaces an earlier one), every other entry is handed to `anderer` with a reader for it.
// What is read of the whole archive stays within kArchivGesamtGrenze, so many entries each
// below their own limit cannot unpack without bound either.
template <class F>
base::Result<std::map<std::string, BildBytes>> eintraegeDurchgehen(const ZipLeser& zip,
                                                                   F&& anderer) {
  uint64_t gesamt = 0;
  auto zaehlen = [&](uint64_t n) -> base::Result<void> {
    gesamt += n;
    if (gesamt <= kArchivGesamtGrenze) return {};
    return base::fail(
        base::sprintf("Projektarchiv ist entpackt größer als %d MiB und wird nicht gelesen",
                      kArchivGesamtGrenze >> 20));
  };
  auto lesen = [&](size_t i, const ZipLeser::Eintrag& e) -> base::Result<std::string> {
    auto b = eintragLesen(zip, i, e.name, e.groesse);
    if (!b) return b;
    if (auto r = zaehlen(b->size()); !r) return base::fail(r.error());
    return b;
  };
  std::map<std::string, BildBytes> bilder;
  for (size_t i = 0; i < zip.anzahl(); ++i) {
    auto bild = bildAusArchiv(zip, i);
    if (!bild) return base::fail(bild.error());
    if (*bild) {
      if (auto r = zaehlen((*bild)->second->size()); !r) return base::fail(r.error());
      bilder[(*bild)->first] = (*bild)->second;
      continue;
    }
    auto e = zip.eintrag(i);
    if (!e) return base::fail(e.error());
    if (base::Result<void> r = anderer(*e, [&] { return lesen(i, *e); }); !r)
      return base::fail(r.error());
  }
  return bilder;
}

// The folder archive; nullopt when the zip has no "anlage.json".
base::Result<std::optional<File>> decodeArchiveZip(std::string_view bytes) {
  auto zip = ZipLeser::oeffnen(bytes);
  if (!zip) return base::fail(zip.error());
  std::optional<std::string> teile[4];
  auto bilder = eintraegeDurchgehen(*zip, [&](const ZipLeser::Eintrag& e, auto lesen) {
    for (int k = 0; k < 4; ++k) {
      if (e.name != kOrdnerDateien[k]) continue;
      auto b = lesen();
      if (!b) return base::Result<void>(base::fail(b.error()));
      teile[k] = std::move(*b);
    }
    return base::Result<void>();
  });
  if (!bilder) return base::fail(bilder.error());
  if (!teile[0]) return std::optional<File>();
  auto f = Merge(*teile[0], teile[1].value_or(""), teile[2].value_or(""), teile[3].value_or(""));
  if (!f) return base::fail(f.error());
  if (!bilder->empty()) f->Bilder = std::move(*bilder);
  return std::optional<File>(std::move(*f));
}

base::Result<File> decodeZip(std::string_view bytes) {
  auto zip = ZipLeser::oeffnen(bytes);
  if (!zip) return base::fail(zip.error());
  std::optional<File> projekt;
  auto bilder = eintraegeDurchgehen(*zip, [&](const ZipLeser::Eintrag& e, auto lesen) {
    if (projekt || e.name != kProjectJson) return base::Result<void>();
    auto b = lesen();
    if (!b) return base::Result<void>(base::fail(b.error()));
    auto f = decodeJSON(*b);
    if (!f) return base::Result<void>(base::fail(f.error()));
    projekt = std::move(*f);
    return base::Result<void>();
  });
  if (!bilder) return base::fail(bilder.error());
  if (!projekt)
    return base::fail(base::sprintf("%s nicht in Projektcontainer gefunden", kProjectJson));
  if (!bilder->empty()) projekt->Bilder = std::move(*bilder);
  return std::move(*projekt);
}

}  // namespace

std::string DefaultPath(const base::EnvLookup& env) {
  std::string ordner = base::configDir(env);
  if (ordner.empty()) ordner = pfadVerbinden(".", std::string(base::kConfigFolderName));
  return pfadVerbinden(ordner, "last.dravotalvor");
}

bool istContainerName(std::string_view path) {
  if (size_t i = path.find_last_of("/\\"); i != std::string_view::npos) path.remove_prefix(i + 1);
  const size_t punkt = path.rfind('.');
  return punkt != std::string_view::npos && lowerAscii(path.substr(punkt)) == kContainerEndung;
}

std::string_view ohneContainerEndung(std::string_view name) {
  if (name.ends_with(kContainerEndung)) name.remove_suffix(kContainerEndung.size());
  return name;
}

bool saveAsFolder(const std::string& path) {
  if (auto art = pfadArt(path); art && *art != Art::kFehlt) return *art == Art::kOrdner;
  return !istContainerName(path);
}

base::Result<File> Decode(std::string_view bytes) {
  const std::string_view kern = trimSpace(bytes);
  if (kern.empty()) return base::fail("leere Projektdatei");
  if (kern.starts_with("PK")) {
    auto ordner = decodeArchiveZip(bytes);
    if (!ordner) return base::fail(ordner.error());
    if (*ordner) return std::move(**ordner);
    return decodeZip(bytes);
  }
  return decodeJSON(kern);
}

namespace {

base::Result<File> dateiLaden(const std::string& path) {
  auto bytes = dateiLesen(path);
  if (!bytes) return base::fail(bytes.error());
  return Decode(*bytes);
}

bool liestSich(const std::string& path) { return static_cast<bool>(dateiLaden(path)); }

bool gibtEs(const std::string& path) {
  auto art = pfadArt(path);
  return !art || *art != Art::kFehlt;
}

}  // namespace

base::Result<File> Load(std::string path) {
  if (path.empty()) path = DefaultPath();
  if (IsProjectFolder(path)) return LoadFolder(path);
  (void)alteTempDateienRaeumen(pfadOrdner(path));
  auto f = dateiLaden(path);
  if (!f) {
    // A save cut short, or a damaged file: the backup beside it is the last good state.
    const std::string bak = path + ".bak";
    auto b = dateiLaden(bak);
    if (!b) {
      if (gibtEs(path) || gibtEs(bak)) ersatzSetzen(path, Ersatz::kLadenFehlgeschlagen);
      return f;
    }
    melden(base::sprintf(
        "Projekt %s nicht lesbar (%v) — die Sicherung %s ist geladen; das nächste Speichern "
        "schreibt die Projektdatei neu.",
        path, f.error(), bak));
    f = std::move(b);
  }
  ersatzSetzen(path, std::nullopt);
  formatMerken(path, f->DateiFormat);
  return f;
}

uint64_t LadeMeldungenAnmelden(std::function<void(const std::string&)> empfaenger) {
  std::lock_guard lock(gMeldungMu);
  gMeldungEmpfaenger = std::move(empfaenger);
  gMeldungEmpfaengerNummer = ++gMeldungNummer;
  std::deque<std::string>& d = wartendeMeldungen();
  for (const std::string& m : d) gMeldungEmpfaenger(m);
  d.clear();
  return gMeldungEmpfaengerNummer;
}

void LadeMeldungenAbmelden(uint64_t nummer) {
  std::lock_guard lock(gMeldungMu);
  if (nummer != gMeldungEmpfaengerNummer) return;
  gMeldungEmpfaenger = nullptr;
  gMeldungEmpfaengerNummer = 0;
}

void ArchivSchrittHakenSetzen(std::function<void(std::string_view schritt)> haken) {
  std::lock_guard lock(gSchrittMu);
  gSchrittHaken = std::move(haken);
}

base::Result<File> LoadAt(const Ort& ort) {
  const std::string& zustand = ort.zustandDir();
  (void)alteTempDateienRaeumen(ort.Dir);
  if (zustand != ort.Dir) (void)alteTempDateienRaeumen(zustand);
  auto lesen = [](const std::string& ordner,
                  std::string_view name) -> base::Result<std::optional<std::string>> {
    return dateiLesenFallsDa(pfadVerbinden(ordner, name));
  };
  auto anlage = lesen(ort.Dir, "anlage.json");
  if (!anlage) return base::fail(anlage.error());
  auto gelernt = lesen(ort.Dir, "gelernt.json");
  if (!gelernt) return base::fail(gelernt.error());
  auto betrieb = lesen(zustand, "betrieb.json");
  if (!betrieb) return base::fail(betrieb.error());
  auto journal = lesen(zustand, "journal.json");
  if (!journal) return base::fail(journal.error());
  // A new state folder starts from the project's own operating state, but with an empty logbook.
  if (zustand != ort.Dir && !*betrieb) {
    betrieb = lesen(ort.Dir, "betrieb.json");
    if (!betrieb) return base::fail(betrieb.error());
  }
  auto f = Merge(anlage->value_or(""), betrieb->value_or(""), gelernt->value_or(""),
                 journal->value_or(""));
  if (!f) return f;
  auto bilder = bilderAusOrdner(ort.Dir);
  if (!bilder) return base::fail(bilder.error());
  f->Bilder = std::move(*bilder);
  formatMerken(ort.Dir, f->DateiFormat);
  return f;
}

base::Result<std::string> EncodeZip(const File& file) {
  if (auto r = formatPruefen(file, ""); !r) return base::fail(r.error());
  auto json = json::marshalIndent(file, "", "  ");
  if (!json) return base::fail(json.error());
  auto zip = ZipSchreiber::neu();
  if (!zip) return base::fail(zip.error());
  if (auto r = zip->hinzufuegen(std::string(kProjectJson), *json, true, true); !r)
    return base::fail(r.error());
  if (auto r = bilderInsArchiv(*zip, file); !r) return base::fail(r.error());
  (void)zip->hinzufuegen("README.txt", kReadme, true, false);  // only a courtesy to readers
  return zip->schliessen();
}

namespace {

// The old container at "<path>.bak", put there whole in one rename: a second name for the file
// (or, where the file system has none, a flushed copy) is made under a temporary name first.
// A container that does not read is not put over a backup that does, and after a failed load
// the backup stays as it was (see Ersatz).
base::Result<void> sicherungAnlegen(const std::string& path, const std::string& ordner) {
  const std::string bak = path + ".bak";
  const std::optional<Ersatz> ersatz = ersatzZustand(path);
  if (ersatz == Ersatz::kGesichert) return {};
  if (ersatz) ersatzSetzen(path, Ersatz::kGesichert);
  // Only a backup that reads has anything to lose, and a container this program put in place
  // itself (unchanged since) is known to read.
  std::optional<base::Result<std::string>> alt;
  if (gibtEs(bak) && !vonUnsGeschrieben(path)) {
    alt = dateiLesen(path);
    if (!(*alt && Decode(**alt)) && liestSich(bak)) return {};
  }

  auto tmp = tempDateiAnlegen(ordner, kTempMuster);
  if (!tmp) return base::fail(tmp.error());
  ::close(tmp->fd);
  // The name is reserved by the empty file; the link needs it free.
  (void)::unlink(tmp->pfad.c_str());
  struct Aufraeumen {
    std::string pfad;
    ~Aufraeumen() { ::unlink(pfad.c_str()); }
  } aufraeumen{tmp->pfad};
  if (::link(path.c_str(), tmp->pfad.c_str()) != 0) {
    const int e = errno;
    if (!alt) alt = dateiLesen(path);
    if (!*alt) return base::fail(osFehler("link", path, e));
    const int fd = ::open(tmp->pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return base::fail(osFehler("open", tmp->pfad, errno));
    base::Result<void> kopiert = allesSchreiben(fd, tmp->pfad, **alt);
    if (::close(fd) != 0 && kopiert) kopiert = base::fail(osFehler("close", tmp->pfad, errno));
    if (!kopiert) return kopiert;
  }
  schritt("verknuepft");
  if (auto r = umbenennen(tmp->pfad, bak); !r) return r;
  schritt("gesichert");
  return {};
}

}  // namespace

base::Result<void> archivSchreiben(const std::string& path, const std::string& bytes) {
  const std::string ordner = pfadOrdner(path);
  if (auto r = ordnerAnlegen(ordner, 0755); !r) return r;
  (void)alteTempDateienRaeumen(ordner);
  auto tmp = tempDateiAnlegen(ordner, kTempMuster);
  if (!tmp) return base::fail(tmp.error());
  // On every way out the temporary name goes; after the rename it no longer exists.
  struct Aufraeumen {
    std::string pfad;
    ~Aufraeumen() { ::unlink(pfad.c_str()); }
  } aufraeumen{tmp->pfad};

  base::Result<void> geschrieben;
  if (::fchmod(tmp->fd, 0644) != 0)
    geschrieben = base::fail(osFehler("chmod", tmp->pfad, errno));
  else
    geschrieben = allesSchreiben(tmp->fd, tmp->pfad, bytes);
  if (::close(tmp->fd) != 0 && geschrieben)
    geschrieben = base::fail(osFehler("close", tmp->pfad, errno));
  if (!geschrieben) return geschrieben;

  if (auto d = Decode(bytes); !d)
    return base::fail(base::errorf("Projektcontainer konnte nicht geprüft werden: %w", d.error()));
  schritt("geschrieben");

  auto art = pfadArt(path);
  if (!art) return base::fail(art.error());
  if (*art != Art::kFehlt) {
    if (auto r = sicherungAnlegen(path, ordner); !r)
      return base::fail(
          base::errorf("vorhandenes Projekt konnte nicht gesichert werden: %w", r.error()));
  } else if (ersatzZustand(path)) {
    ersatzSetzen(path, Ersatz::kGesichert);
  }
  // One rename: at every moment the path holds either the old or the new container.
  if (auto r = umbenennen(tmp->pfad, path); !r)
    return base::fail(base::errorf("neues Projekt konnte nicht aktiviert werden: %w", r.error()));
  schritt("aktiviert");
  geschriebenMerken(path);
  return ordnerSync(ordner);
}

base::Result<Schreibauftrag> archivAuftrag(std::string path, const File& file) {
  if (path.empty()) path = DefaultPath();
  if (auto r = formatPruefen(file, path); !r) return base::fail(r.error());
  auto bytes = EncodeZip(file);
  if (!bytes) return base::fail(bytes.error());
  Schreibauftrag a = neuerAuftrag();
  // Entries carry fixed times, so equal content is equal bytes.
  auto inhalt = std::make_shared<const std::string>(std::move(*bytes));
  a.schritte.push_back({path, [path, inhalt] { return archivSchreiben(path, *inhalt); },
                        [path, inhalt] { return haeltSchon(path, *inhalt); }});
  return a;
}

base::Result<Schreibauftrag> VorbereitenPfad(std::string path, const File& file) {
  if (path.empty()) path = DefaultPath();
  if (saveAsFolder(path)) return ordnerAuftrag(path, file);
  return archivAuftrag(path, file);
}

base::Result<void> Save(const std::string& path, const File& file) {
  auto a = VorbereitenPfad(path, file);
  if (!a) return base::fail(a.error());
  return a->Schreiben();
}

base::Result<Schreibauftrag> Vorbereiten(const Ort& ort, const File& file) {
  if (ort.Dir.empty()) return base::fail("kein Projektordner angegeben", &kKeinProjektordner);
  if (auto r = formatPruefen(file, ort.Dir); !r) return base::fail(r.error());
  if (!saveAsFolder(ort.Dir)) return archivAuftrag(ort.Dir, file);

  base::Result<OrdnerDateien> teile = [&] {
    if (!ort.EchteInterfaces) return Split(&file);
    File kopie = file;
    kopie.Interfaces = *ort.EchteInterfaces;
    return Split(&kopie);
  }();
  if (!teile) return base::fail(teile.error());

  const std::string& zustand = ort.zustandDir();
  Schreibauftrag a = neuerAuftrag();
  if (zustand == ort.Dir) a.haken = ort.Dir;  // the state of a dry run wakes no snapshot
  a.ordner(ort.Dir);
  a.eimer(pfadVerbinden(ort.Dir, "anlage.json"), std::move(teile->anlage), false);
  a.bilder(ort.Dir, file, false);
  if (!ort.GelerntNurLesen)
    a.eimer(pfadVerbinden(ort.Dir, "gelernt.json"), std::move(teile->gelernt), false);
  if (zustand != ort.Dir) a.ordner(zustand);
  a.eimer(pfadVerbinden(zustand, "betrieb.json"), std::move(teile->betrieb), false);
  a.eimer(pfadVerbinden(zustand, "journal.json"), std::move(teile->journal), false);
  return a;
}

base::Result<void> SaveAt(const Ort& ort, const File& file) {
  auto a = Vorbereiten(ort, file);
  if (!a) return base::fail(a.error());
  return a->Schreiben();
}

// Only what a dry run writes into the state folder goes ("betrieb.json", "journal.json" and this
// program's temporary save files), then the folder when it is empty; a file the user put there
// stays.
base::Result<void> ZweigVerwerfen(const Ort& ort) {
  if (ort.zustandDir() == ort.Dir) return {};
  const std::string& ordner = ort.zustandDir();
  base::Result<Art> art = pfadArt(ordner);
  if (!art) return base::fail(art.error());
  if (*art == Art::kFehlt) return {};
  if (*art != Art::kOrdner)
    return base::fail(base::Error("remove " + ordner + ": " + base::errnoText(ENOTDIR)));
  DIR* d = ::opendir(ordner.c_str());
  if (d == nullptr)
    return base::fail(base::Error("open " + ordner + ": " + base::errnoText(errno)));
  constexpr std::string_view kTemp[][2] = {{".dravotalvor-", ".tmp"}, {".bild-", ".tmp"}};
  const auto eigeneTemp = [&](std::string_view name) {
    for (const auto& [vorne, hinten] : kTemp)
      if (name.size() > vorne.size() + hinten.size() && name.starts_with(vorne) &&
          name.ends_with(hinten))
        return true;
    return false;
  };
  int fremd = 0;
  std::optional<base::Error> fehler;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool datei = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
    if (!datei || (name != kOrdnerDateien[1] && name != kOrdnerDateien[3] && !eigeneTemp(name))) {
      ++fremd;
      continue;
    }
    if (::unlinkat(::dirfd(d), e->d_name, 0) != 0 && errno != ENOENT && !fehler)
      fehler = base::Error("remove " + pfadVerbinden(ordner, name) + ": " + base::errnoText(errno));
  }
  ::closedir(d);
  if (fehler) return base::fail(*fehler);
  if (fremd == 0 && ::rmdir(ordner.c_str()) != 0 && errno != ENOENT)
    return base::fail(base::Error("remove " + ordner + ": " + base::errnoText(errno)));
  return {};
}

Summary BuildSummary(const File* file) {
  Summary s;
  if (file == nullptr) {
    s.Name = "Unbekannt";
    return s;
  }
  s.Name = std::string(trimSpace(file->Project.Name));
  if (s.Name.empty()) s.Name = "Unbenanntes Projekt";
  s.AppVersion = file->App.Version;
  s.EditorVersion = file->TrackPlan.EditorVersion;
  s.Modified = file->Project.Modified;
  s.Interfaces = static_cast<int64_t>(file->Interfaces.size());
  s.Locomotives = static_cast<int64_t>(file->Locos.size());
  auto laenge = [&](const char* key) -> int64_t {
    const json::Value* v = file->TrackPlan.Model.find(key);
    return v != nullptr && v->isArray() ? static_cast<int64_t>(v->asArray().size()) : 0;
  };
  s.Tracks = laenge("insts");
  s.Blocks = laenge("blocks");
  s.Signals = laenge("signals");
  s.Modules = laenge("modules");
  s.Routes = static_cast<int64_t>(file->Automation.Routes.size());
  s.Sections = static_cast<int64_t>(file->Sections.size());
  return s;
}

}  // namespace talvor::project
