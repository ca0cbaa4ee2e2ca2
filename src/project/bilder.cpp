/*
 * Keeps the plan's pictures in step with the project on disk and decides which vehicle picture
 * addresses may be used freely. The ids found in the track plan drive both save paths: into the
 * zip container, and into the folder through a step that a Schreibauftrag holds until it is run.
 * Reading takes the pictures back by file name, with a size limit. Vehicle addresses are handled
 * apart from this: a locked one is released when it is free in itself, or when the installed
 * presence check knows its number. That check is the only state shared between calls.
 */
#include "project/bilder.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "base/crypto.h"
#include "base/format.h"
#include "project/datei.h"
#include "project/schreibauftrag.h"
#include "project/zip_archiv.h"
#include "safefile/safefile.h"

namespace talvor::project {
namespace {

constexpr std::string_view kBildAdresse = "/api/lokbild?id=";
constexpr std::string_view kBildOrdner = "bilder";

std::mutex gVorhandenMu;
std::function<bool(int64_t)> gVorhanden;

// Copies the check under the lock and calls it after the lock is released, so a slow check holds
// nobody up and one that calls BildVorhandenSetzen cannot deadlock.
bool vorhanden(int64_t n) {
  std::function<bool(int64_t)> f;
  {
    std::lock_guard lock(gVorhandenMu);
    f = gVorhanden;
  }
  return f && f(n);
}

// Writes to *fehler only when the folder cannot be opened, so callers must pass in a success value
// and test it afterwards; an empty list alone does not tell an empty folder from a failed one.
std::vector<std::string> eintraege(const std::string& folder, base::Result<void>* fehler) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) {
    *fehler = base::fail(osFehler("open", folder, errno));
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes each run handle the files in the same sequence.
  std::sort(out.begin(), out.end());
  return out;
}

template <class Fahrzeug>
void sperreLoesen(Fahrzeug& f) {
  if (!f.ImageLocked) return;
  auto [adresse, frei] = bildSperreEntsperrt(f.Image, f.ImageID);
  if (!frei) return;
  f.Image = std::move(adresse);
  f.ImageLocked = false;
}

// Fills only vehicles that are locked and have no address, matching them by ID. The index points
// into `frueher`, which must stay unchanged meanwhile; if an ID occurs twice there, the later
// usable vehicle wins.
template <class Fahrzeug>
int gesperrteUebernehmen(const std::vector<Fahrzeug>& frueher, std::vector<Fahrzeug>& jetzt) {
  std::map<std::string, const Fahrzeug*> index;
  for (const Fahrzeug& f : frueher)
    if (!f.ID.empty() && !f.Image.empty() && (f.ImageLocked || bildFrei(f.Image))) index[f.ID] = &f;
  int zahl = 0;
  for (Fahrzeug& f : jetzt) {
    if (!f.ImageLocked || !f.Image.empty()) continue;
    auto it = index.find(f.ID);
    if (it == index.end()) continue;
    f.Image = it->second->Image;
    f.ImageID = it->second->ImageID;
    f.ImageOwner = it->second->ImageOwner;
    // The lock is worked out anew from the address taken over: a library address or inline JPEG
    // ends up unlocked, a foreign one stays locked.
    f.ImageLocked = !bildFrei(f.Image);
    ++zahl;
  }
  return zahl;
}

// The name is a hash of the content, so an equal size means an intact file.
bool bildDateiIntakt(const std::string& pfad, const BildBytes& bytes) {
  auto g = dateiGroesse(pfad);
  return g && static_cast<size_t>(*g) == bytes->size();
}

// A picture file of this program whose id the plan no longer uses.
bool bildUngewollt(std::string_view name, const std::vector<std::string>& ids) {
  return istBildDateiname(name) &&
         std::find(ids.begin(), ids.end(), name.substr(0, 16)) == ids.end();
}

// Whether folder/"bilder" already holds the wanted pictures and no unwanted one.
bool bilderImOrdnerAktuell(const std::string& folder, const std::vector<std::string>& ids,
                           const std::map<std::string, BildBytes>& pictures) {
  const std::string ordner = pfadVerbinden(folder, kBildOrdner);
  // With nothing wanted, a missing folder is already the right state; without this case the
  // listing below would fail and report work to do.
  if (ids.empty()) {
    auto art = pfadArt(ordner);
    if (art && *art == Art::kFehlt) return true;
  }
  // Goes by the pictures with bytes, not by `ids`: a wanted id without bytes cannot be written
  // anyway and must not make the folder look outdated.
  for (const auto& [id, b] : pictures)
    if (!bildDateiIntakt(pfadVerbinden(ordner, id + ".png"), b)) return false;
  base::Result<void> fehler;
  for (const std::string& n : eintraege(ordner, &fehler))
    if (bildUngewollt(n, ids)) return false;
  // A folder that cannot be listed counts as not up to date, which leaves it to the writing step
  // to report the error.
  return static_cast<bool>(fehler);
}

}  // namespace

std::string BildKennung(std::string_view bytes) { return base::sha256Hex(bytes).substr(0, 16); }

bool istBildDateiname(std::string_view name) {
  // 16 digits plus the 4 characters of ".png" make 20. A name that passes holds no slash, so it
  // stays a single entry of the folder it is joined to.
  if (name.size() != 20 || !name.ends_with(".png")) return false;
  for (char c : name.substr(0, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::vector<std::string> BilderImPlan(const File* file) {
  std::vector<std::string> ids;
  if (file == nullptr) return ids;
  const json::Value* gebaeude = file->TrackPlan.Model.find("buildings");
  if (gebaeude == nullptr || !gebaeude->isArray()) return ids;
  for (const json::Value& g : gebaeude->asArray()) {
    if (!g.isObject()) continue;
    const json::Value* art = g.find("kind");
    if (art == nullptr || !art->isString() || art->asString() != "logo") continue;
    const json::Value* bild = g.find("bild");
    // A missing or non-text "bild" becomes "", and the bare ".png" then fails the length check
    // below, so such a logo adds no id.
    const std::string id = bild != nullptr && bild->isString() ? bild->asString() : "";
    if (istBildDateiname(id + ".png") && std::find(ids.begin(), ids.end(), id) == ids.end())
      ids.push_back(id);
  }
  // A fixed order keeps the archive entries in the same sequence, which equal content needs to
  // give equal bytes.
  std::sort(ids.begin(), ids.end());
  return ids;
}

base::Result<void> bilderInsArchiv(ZipSchreiber& zip, const File& file) {
  for (const std::string& id : BilderImPlan(&file)) {
    auto it = file.Bilder.find(id);
    // A picture the plan names but the project has no bytes for is left out without failing the
    // save.
    if (it == file.Bilder.end() || !it->second || it->second->empty()) continue;
    if (auto r = zip.hinzufuegen("bilder/" + id + ".png", *it->second, false, true); !r) return r;
  }
  return {};
}

base::Result<std::optional<std::pair<std::string, BildBytes>>> bildAusArchiv(const ZipLeser& zip,
                                                                             size_t i) {
  using Ergebnis = std::optional<std::pair<std::string, BildBytes>>;
  auto e = zip.eintrag(i);
  if (!e) return base::fail(e.error());
  std::string_view name = e->name;
  // "bilder/" is 7 characters long, so "bilder/0123456789abcdef.png" yields the id
  // "0123456789abcdef". An entry turned away here is no error: the caller handles it like any
  // other entry.
  if (!name.starts_with("bilder/") || !istBildDateiname(name.substr(7)) || e->groesse > kBildGrenze)
    return Ergebnis();
  auto bytes = zip.lesen(i, kBildGrenze);
  if (!bytes) return base::fail(bytes.error());
  // The size checked above is only the declared one; this checks what was really unpacked.
  if (bytes->size() > kBildGrenze) return Ergebnis();
  return Ergebnis(std::pair{std::string(name.substr(7, 16)),
                            std::make_shared<const std::string>(std::move(*bytes))});
}

base::Result<std::map<std::string, BildBytes>> bilderAusOrdner(const std::string& folder) {
  std::map<std::string, BildBytes> out;
  const std::string ordner = pfadVerbinden(folder, kBildOrdner);
  auto art = pfadArt(ordner);
  if (!art) return base::fail(art.error());
  if (*art == Art::kFehlt) return out;
  (void)alteTempDateienRaeumen(ordner);
  base::Result<void> fehler;
  const std::vector<std::string> namen = eintraege(ordner, &fehler);
  if (!fehler) return base::fail(fehler.error());
  for (const std::string& n : namen) {
    if (!istBildDateiname(n)) continue;
    const std::string pfad = pfadVerbinden(ordner, n);
    auto a = pfadArt(pfad);
    if (!a || *a == Art::kOrdner) continue;
    auto groesse = dateiGroesse(pfad);
    // An oversized picture is skipped, but its file survives the next save while the plan still
    // uses it, because bilderInOrdner leaves wanted ids without bytes alone. A failed read, by
    // contrast, fails the whole load.
    if (!groesse || static_cast<uint64_t>(*groesse) > kBildGrenze) continue;
    auto bytes = dateiLesen(pfad);
    if (!bytes) return base::fail(bytes.error());
    out[n.substr(0, 16)] = std::make_shared<const std::string>(std::move(*bytes));
  }
  return out;
}

void Schreibauftrag::bilder(const std::string& folder, const File& file, bool wrap) {
  std::vector<std::string> ids = BilderImPlan(&file);
  std::map<std::string, BildBytes> bytes;
  for (const std::string& id : ids) {
    auto it = file.Bilder.find(id);
    if (it != file.Bilder.end() && it->second && !it->second->empty()) bytes[id] = it->second;
  }
  // Both functions capture copies, so the step does not depend on `file` still existing or being
  // unchanged when it runs. The picture data itself is shared through the pointers, not
  // duplicated.
  schritte.push_back({pfadVerbinden(folder, kBildOrdner),
                      [folder, ids, bytes, wrap]() -> base::Result<void> {
                        auto r = bilderInOrdner(folder, ids, bytes);
                        if (r || !wrap) return r;
                        return base::fail(base::errorf("%s: %w", kBildOrdner, r.error()));
                      },
                      [folder, ids, bytes] { return bilderImOrdnerAktuell(folder, ids, bytes); }});
}

// Writes first and removes afterwards, so a failed write returns before any picture has been
// deleted.
base::Result<void> bilderInOrdner(const std::string& folder, const std::vector<std::string>& ids,
                                  const std::map<std::string, BildBytes>& pictures) {
  const std::string ordner = pfadVerbinden(folder, kBildOrdner);
  (void)alteTempDateienRaeumen(ordner);
  if (!ids.empty()) {
    if (auto r = ordnerAnlegen(ordner, 0755); !r) return r;
  } else {
    auto art = pfadArt(ordner);
    if (art && *art == Art::kFehlt) return {};
  }
  for (const std::string& id : ids) {
    auto it = pictures.find(id);
    if (it == pictures.end()) continue;  // wanted without bytes: its file stays as it is
    const std::string pfad = pfadVerbinden(ordner, id + ".png");
    // Skips files already in place, so a repeated save rewrites only missing pictures or those of
    // a different size.
    if (bildDateiIntakt(pfad, it->second)) continue;
    if (auto r = safefile::Write(pfad, *it->second, 0644, ".bild-*.tmp"); !r) return r;
  }
  base::Result<void> fehler;
  const std::vector<std::string> namen = eintraege(ordner, &fehler);
  if (!fehler) return fehler;
  bool bleibt = false;
  for (const std::string& n : namen) {
    if (bildUngewollt(n, ids)) {
      if (auto r = entfernen(pfadVerbinden(ordner, n)); !r) return r;
      continue;
    }
    // Anything kept counts, including files that are not pictures of this program, so the folder
    // is removed only when it is really empty. That also takes away a folder just created for ids
    // that all lack bytes.
    bleibt = true;
  }
  if (!bleibt) (void)entfernen(ordner);
  return {};
}

// Returns 0 for "no library number": "/api/lokbild?id=42" gives 42, while "?id=4&x=1" after the
// same path, an empty number or one too large for int64_t gives 0.
int64_t bildKennungAusAdresse(std::string_view address) {
  if (!address.starts_with(kBildAdresse)) return 0;
  std::string_view ziffern = address.substr(kBildAdresse.size());
  if (ziffern.empty()) return 0;
  // from_chars would accept a leading minus sign, so the digits are checked beforehand.
  for (char c : ziffern)
    if (c < '0' || c > '9') return 0;
  int64_t n = 0;
  auto [p, ec] = std::from_chars(ziffern.data(), ziffern.data() + ziffern.size(), n);
  if (ec != std::errc() || p != ziffern.data() + ziffern.size()) return 0;
  return n;
}

bool bildFrei(std::string_view address) {
  return bildKennungAusAdresse(address) > 0 || address.starts_with("data:image/jpeg");
}

// A free address comes back unchanged whatever the number says. An empty one with number 42
// becomes "/api/lokbild?id=42" if the library has that picture; a foreign address is never
// replaced, even when the number is present.
std::pair<std::string, bool> bildSperreEntsperrt(std::string_view address, int64_t number) {
  if (bildFrei(address)) return {std::string(address), true};
  if (address.empty() && number > 0 && vorhanden(number))
    return {std::string(kBildAdresse) + std::to_string(number), true};
  return {std::string(address), false};
}

// Fills in only numbers that are still 0, so an existing one is kept and a second run changes
// nothing.
void migriereBildKennung(File& file) {
  for (Loco& l : file.Locos)
    if (l.ImageID == 0) l.ImageID = bildKennungAusAdresse(l.Image);
  for (Wagon& w : file.Wagons)
    if (w.ImageID == 0) w.ImageID = bildKennungAusAdresse(w.Image);
}

void migriereBildSperre(File& file) {
  for (Loco& l : file.Locos) sperreLoesen(l);
  for (Wagon& w : file.Wagons) sperreLoesen(w);
}

int GesperrteBilderUebernehmen(const File* earlier, File* file) {
  if (earlier == nullptr || file == nullptr) return 0;
  // Must come before the unlocking: that could give a vehicle an address from its ImageID and
  // clear its lock, and the earlier picture would then no longer be taken over. Vehicles released
  // only by the later step are not counted.
  const int zahl = gesperrteUebernehmen(earlier->Locos, file->Locos) +
                   gesperrteUebernehmen(earlier->Wagons, file->Wagons);
  migriereBildSperre(*file);
  return zahl;
}

std::map<std::string, BildBytes> bilderKopie(const std::map<std::string, BildBytes>& table) {
  return table;
}

// A check already copied by a running query may still be called after this returns, so whatever
// the old one refers to must outlive such calls.
void BildVorhandenSetzen(std::function<bool(int64_t)> check) {
  std::lock_guard lock(gVorhandenMu);
  gVorhanden = std::move(check);
}

}  // namespace talvor::project
