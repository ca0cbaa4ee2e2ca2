/*
 * Takes, lists, restores, renames and thins snapshots of a project folder, with the file system as
 * the only state. StandBeiGelegenheit compares the folder with the newest snapshot through two
 * hashes and calls StandAnlegen only when one differs. StandFinden is the gate for ids: it checks
 * the id and reads the record before a restore, deletion or renaming touches anything.
 * StaendeAusduennen works on the newest-first order of StaendeLesen, and a change to that order
 * would change which snapshots it deletes.
 */
#include "project/staende_ablage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/crypto.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "project/datei.h"
#include "project/ordner.h"
#include "project/schreibauftrag.h"
#include "project/text.h"
#include "safefile/safefile.h"

namespace talvor::project {

TALVOR_JSON_FIELDS(Stand, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Zeit, "zeit"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Anlass, "anlass"),
                   TALVOR_FIELD(Bytes, "bytes"), TALVOR_FIELD(AnlageHash, "anlageHash"),
                   TALVOR_FIELD(GelerntHash, "gelerntHash"));

namespace {

constexpr std::string_view kAnlage = "anlage.json";
constexpr std::string_view kGelernt = "gelernt.json";
constexpr std::string_view kStandDatei = "stand.json";
// The leading dot matters: StaendeLesen skips such names and standIDGueltig refuses them, while
// halbeStaendeRaeumen finds abandoned folders by this prefix.
constexpr std::string_view kNeu = ".neu-";

constexpr size_t kNeuesteBehalten = 12;
constexpr base::Duration kTageFenster = std::chrono::hours(30 * 24);
// Leaves time for a snapshot that is still being written, whose folder was modified only moments
// ago.
constexpr base::Duration kHalbAlter = std::chrono::seconds(60);

// Members that change with every save or only with the view.
constexpr std::string_view kKernOhne[] = {"project", "app", "schemaVersion", "modelTime", "ui"};
// The hashes in existing "stand.json" records were made with these lists. Another entry changes
// the hash of a layout that has such a member, so an unchanged folder would count as changed once.
constexpr std::string_view kSektionenOhne[] = {"lokZaehler/v1", "sicherung/v1", "betrieb/v1",
                                               "lokdb-abgleich/v1", "modellzeit/v1"};
constexpr std::string_view kGleisplanOhne[] = {"view", "revision"};

using RohObjekt = json::Map<std::string, json::Raw>;

// Decodes an object of raw members; a null text (also an empty Raw) is a null table.
std::optional<RohObjekt> rohObjekt(std::string_view text) {
  RohObjekt m;
  if (text.empty()) return m;
  if (!json::unmarshal(text, m)) return std::nullopt;
  return m;
}

template <size_t N>
void ohne(RohObjekt& m, const std::string_view (&namen)[N]) {
  for (std::string_view n : namen) m.erase(std::string(n));
}

std::string standOrdner(std::string_view folder, std::string_view id) {
  return pfadVerbinden(staendePfad(folder), id);
}

base::Error ungueltig() { return base::Error("ungültige Stand-Kennung"); }

// Local time, so the same id can come up again when the clocks go back an hour; StandAnlegen then
// adds a number.
std::string standID(base::Time zeit) {
  const base::Civil c = base::civil(zeit.local());
  return base::sprintf("%04d-%02d-%02d_%02d-%02d-%02d", c.year, c.month, c.day, c.hour, c.minute,
                       c.second);
}

base::Result<std::string> standJSON(const Stand& s) { return json::marshalIndent(s, "", " "); }

// Go's errors.Join: the messages one per line, every cause kept.
base::Error verbunden(std::vector<base::Error> fehler) {
  std::string text;
  for (const base::Error& e : fehler) {
    if (!text.empty()) text += '\n';
    text += e.message();
  }
  return base::Error::wrap(std::move(text), std::move(fehler));
}

// Modification time of a path; nullopt when its status cannot be read.
std::optional<base::Time> aenderungsZeit(const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
  return base::Time::fromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace

bool standIDGueltig(std::string_view id) {
  // A control character (a NUL would cut the path short) is no part of an id either.
  return !id.empty() && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.front() != '.' &&
         !base::hatSteuerzeichen(id);
}

std::string staendePfad(std::string_view folder) { return pfadVerbinden(folder, "staende"); }

// An absent file and an empty one differ: absent gives "", empty gives the digest of no bytes. So
// a "gelernt.json" that appears or vanishes counts as a change.
std::string hashBytes(const std::optional<std::string>& data) {
  if (!data) return "";
  const base::Sha256Digest d = base::sha256(*data);
  return base::hexLower(std::span<const uint8_t>(d.data(), 12));
}

// Drops the volatile members at the top level, in "sections" and in "trackPlan", then encodes the
// rest again. Text that is no JSON object comes back as it is, so the comparison falls back to the
// raw bytes.
std::string standKern(std::string_view anlage) {
  RohObjekt oben;
  if (!json::unmarshal(anlage, oben) || oben.isNull()) return std::string(anlage);
  ohne(oben, kKernOhne);
  if (auto it = oben.find("sections"); it != oben.end()) {
    if (std::optional<RohObjekt> s = rohObjekt(it->second.text())) {
      ohne(*s, kSektionenOhne);
      // A layout whose sections were all volatile must give the same core as one without
      // "sections", so the emptied member goes too.
      if (s->empty()) {
        oben.erase(it);
      } else if (auto text = json::marshal(*s)) {
        it->second = json::Raw(std::move(*text));
      }
    }
  }
  if (auto it = oben.find("trackPlan"); it != oben.end()) {
    if (std::optional<RohObjekt> plan = rohObjekt(it->second.text())) {
      ohne(*plan, kGleisplanOhne);
      if (auto text = json::marshal(*plan)) it->second = json::Raw(std::move(*text));
    }
  }
  base::Result<std::string> kern = json::marshal(oben);
  if (!kern) return std::string(anlage);
  return std::move(*kern);
}

// A "gelernt.json" that exists but cannot be read is an error here; otherwise a snapshot would be
// taken without the learned data and look complete.
base::Result<StandDateien> anlageUndGelernt(const std::string& folder) {
  auto anlage = dateiLesen(pfadVerbinden(folder, kAnlage));
  if (!anlage) return base::fail(anlage.error());
  auto gelernt = dateiLesenFallsDa(pfadVerbinden(folder, kGelernt));
  if (!gelernt) return base::fail(gelernt.error());
  return StandDateien{std::move(*anlage), std::move(*gelernt)};
}

// Does not check the id; StandZurueck calls it only after StandFinden has accepted the id.
StandKopien standDateien(const std::string& folder, std::string_view id) {
  StandKopien k;
  const std::string ordner = standOrdner(folder, id);
  if (auto a = dateiLesen(pfadVerbinden(ordner, kAnlage))) k.anlage = std::move(*a);
  if (auto g = dateiLesen(pfadVerbinden(ordner, kGelernt))) k.gelernt = std::move(*g);
  return k;
}

base::Result<Stand> StandFinden(const std::string& folder, std::string_view id) {
  if (!standIDGueltig(id)) return base::fail(ungueltig());
  auto text = dateiLesen(pfadVerbinden(standOrdner(folder, id), kStandDatei));
  if (!text) return base::fail(base::sprintf("Stand %s gibt es nicht", id));
  Stand s;
  if (auto r = json::unmarshal(*text, s); !r)
    return base::fail(base::errorf("Stand %s: %w", id, r.error()));
  // The folder name is the identity, whatever id the record holds, so later calls with this id
  // reach the same folder.
  s.ID = std::string(id);
  return s;
}

base::Result<std::vector<Stand>> StaendeLesen(const std::string& folder) {
  std::vector<Stand> liste;
  const std::string pfad = staendePfad(folder);
  std::error_code ec;
  std::filesystem::directory_iterator it(pfad, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return liste;
    return base::fail(osFehler("open", pfad, ec.value()));
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code artFehler;
    // Skips the temporary folders of unfinished snapshots and plain files; an entry whose kind
    // cannot be read counts as no folder.
    if (name.starts_with(".") || !it->is_directory(artFehler)) continue;
    // A folder without a readable record is left out, so one damaged snapshot does not block the
    // whole list.
    if (auto s = StandFinden(folder, name)) liste.push_back(std::move(*s));
  }
  // A failed increment moves the iterator to the end, so the error shows only after the loop.
  if (ec) return base::fail(osFehler("readdirent", pfad, ec.value()));
  std::stable_sort(liste.begin(), liste.end(), [](const Stand& a, const Stand& b) {
    if (a.Zeit != b.Zeit) return a.Zeit > b.Zeit;
    return a.ID > b.ID;
  });
  return liste;
}

base::Result<Stand> StandAnlegen(const std::string& folder, std::string_view name,
                                 std::string_view anlass, base::Time zeit) {
  // Read before anything is created: without a readable "anlage.json" no trace is left in
  // "staende".
  auto dateien = anlageUndGelernt(folder);
  if (!dateien) return base::fail(dateien.error());
  Stand s;
  s.Name = std::string(trimSpace(name));
  s.Anlass = std::string(anlass);
  s.Zeit = zeit;
  // The two copies only, without the record: 1000 and 200 bytes give 1200.
  s.Bytes = static_cast<int64_t>(dateien->anlage.size() +
                                 (dateien->gelernt ? dateien->gelernt->size() : 0));
  s.AnlageHash = hashBytes(standKern(dateien->anlage));
  s.GelerntHash = hashBytes(dateien->gelernt);

  const std::string staende = staendePfad(folder);
  const std::string basis = standID(zeit);
  // The plain id first, then "-2", "-3" until a name is free. This check and the rename below are
  // separate steps, hence the need for callers to serialise.
  for (int n = 1;; ++n) {
    s.ID = n == 1 ? basis : base::sprintf("%s-%d", basis, n);
    auto art = pfadArt(pfadVerbinden(staende, s.ID));
    if (!art) return base::fail(art.error());
    if (*art == Art::kFehlt) break;
  }

  if (auto r = ordnerAnlegen(staende, 0755); !r) return base::fail(r.error());
  // mkdtemp replaces the X's in place, so it needs a writable buffer; the folder lies inside
  // "staende" so that the final rename stays within one directory.
  std::string muster = pfadVerbinden(staende, std::string(kNeu) + s.ID + "-XXXXXX");
  if (::mkdtemp(muster.data()) == nullptr)
    return base::fail(
        osFehler("mkdirtemp", pfadVerbinden(staende, std::string(kNeu) + s.ID + "-*"), errno));
  const std::string neu = muster;

  // A failed write does not stop the others; the errors are collected, and a single one is enough
  // to prevent the rename.
  std::vector<base::Error> fehler;
  auto schreiben = [&](std::string_view datei, std::string_view bytes) {
    if (auto r = safefile::Write(pfadVerbinden(neu, datei), bytes, 0644, ".neu-*.tmp"); !r)
      fehler.push_back(r.error());
  };
  schreiben(kAnlage, dateien->anlage);
  if (dateien->gelernt) schreiben(kGelernt, *dateien->gelernt);
  if (auto json = standJSON(s))
    schreiben(kStandDatei, *json);
  else
    fehler.push_back(json.error());

  std::optional<base::Error> ende;
  if (!fehler.empty()) {
    ende = verbunden(std::move(fehler));
  } else if (auto r = umbenennen(neu, standOrdner(folder, s.ID)); !r) {
    ende = r.error();
  }
  // Should this removal fail as well, the folder still has the ".neu-" prefix and a later
  // halbeStaendeRaeumen can take it.
  if (ende) {
    (void)baumEntfernen(neu);
    return base::fail(*ende);
  }
  // The rename is the snapshot's birth; make it survive a power loss.
  (void)ordnerSync(staende);
  return s;
}

base::Result<bool> StandVeraendert(const std::string& folder, const std::optional<Stand>& stand) {
  if (!stand) return true;
  auto dateien = anlageUndGelernt(folder);
  if (!dateien) return base::fail(dateien.error());
  // The layout is compared by its core, the learned data byte by byte: a changed "view" in the
  // track plan makes no difference, a single changed byte in "gelernt.json" does.
  return hashBytes(standKern(dateien->anlage)) != stand->AnlageHash ||
         hashBytes(dateien->gelernt) != stand->GelerntHash;
}

base::Result<std::optional<Stand>> StandBeiGelegenheit(const std::string& folder,
                                                       std::string_view anlass, base::Time zeit) {
  if (!IsProjectFolder(folder)) return std::optional<Stand>();
  auto liste = StaendeLesen(folder);
  if (!liste) return base::fail(liste.error());
  std::optional<Stand> neuester;
  // The newest of all, named ones included, so a snapshot just taken by hand also spares the
  // automatic one.
  if (!liste->empty()) neuester = liste->front();
  auto veraendert = StandVeraendert(folder, neuester);
  if (!veraendert) return base::fail(veraendert.error());
  if (!*veraendert) return std::optional<Stand>();
  // The empty name marks the snapshot as automatic and so open to thinning.
  auto s = StandAnlegen(folder, "", anlass, zeit);
  if (!s) return base::fail(s.error());
  return std::optional<Stand>(std::move(*s));
}

base::Result<Stand> StandZurueck(const std::string& folder, std::string_view id) {
  auto s = StandFinden(folder, id);
  if (!s) return s;
  // Both copies are in memory before the first write, so a snapshot without a layout copy fails
  // with the folder untouched.
  StandKopien kopien = standDateien(folder, id);
  if (!kopien.anlage) return base::fail(base::sprintf("Stand %s hat keine Anlage-Datei", id));
  auto zurueck = [](std::string ziel, std::string bytes) {
    // Each file is a job of its own with a fresh number, so saves prepared before the restore skip
    // it.
    return riegelSchreiben(ziel, [ziel, bytes = std::move(bytes)] {
      return safefile::Write(ziel, bytes, 0644, ".dravotalvor-*.tmp");
    });
  };
  if (auto r = zurueck(pfadVerbinden(folder, kAnlage), std::move(*kopien.anlage)); !r)
    return base::fail(r.error());
  if (kopien.gelernt) {
    if (auto r = zurueck(pfadVerbinden(folder, kGelernt), std::move(*kopien.gelernt)); !r)
      return base::fail(r.error());
  }
  return s;
}

StandGeloescht StandLoeschen(const std::string& folder, std::string_view id) {
  StandGeloescht out;
  auto s = StandFinden(folder, id);
  if (!s) {
    out.fehler = s.error();
    return out;
  }
  // A refusal returns no record, a failed removal returns record and error, so the caller can tell
  // them apart.
  if (s->Name.empty()) {
    out.fehler = base::Error(
        "automatische Stände räumt der Sirdal selbst — löschen kann man nur Stände mit Namen");
    return out;
  }
  out.stand = *s;
  if (auto r = baumEntfernen(standOrdner(folder, id)); !r) out.fehler = r.error();
  return out;
}

base::Result<Stand> StandUmbenennen(const std::string& folder, std::string_view id,
                                    std::string_view name) {
  auto s = StandFinden(folder, id);
  if (!s) return s;
  const std::string_view neu = trimSpace(name);
  if (neu.empty()) return base::fail("ein Stand braucht einen Namen");
  // A name given to an automatic snapshot makes it permanent for thinning and lets the user delete
  // it. Id, time and hashes stay, so only the record is rewritten.
  s->Name = std::string(neu);
  auto text = standJSON(*s);
  if (!text) return base::fail(text.error());
  if (auto r = safefile::Write(pfadVerbinden(standOrdner(folder, id), kStandDatei), *text, 0644,
                               ".stand-*.tmp");
      !r)
    return base::fail(r.error());
  return s;
}

Ausgeduennt StaendeAusduennen(const std::string& folder, base::Time jetzt) {
  Ausgeduennt out;
  auto liste = StaendeLesen(folder);
  if (!liste) {
    out.fehler = liste.error();
    return out;
  }
  std::vector<bool> behalten(liste->size(), false);
  size_t unbenannt = 0;
  // Named snapshots do not use up the 12 places, as the counter moves only for unnamed ones.
  for (size_t i = 0; i < liste->size(); ++i) {
    if (!(*liste)[i].Name.empty())
      behalten[i] = true;
    else if (unbenannt++ < kNeuesteBehalten)
      behalten[i] = true;
  }
  std::set<std::tuple<int64_t, int, int>> tage;
  // Runs from the oldest to the newest, so the first insert for a day is that day's oldest. With
  // 15 unnamed snapshots from today, the first pass keeps the newest 12, this one keeps the oldest
  // of the other 3, and 2 are removed.
  for (size_t i = liste->size(); i-- > 0;) {
    if (behalten[i]) continue;
    const Stand& s = (*liste)[i];
    // An age of exactly 30 days is already outside the window, and the snapshot goes.
    if (jetzt.sub(s.Zeit) >= kTageFenster) continue;
    const base::Civil c = base::civil(s.Zeit.local());
    if (tage.insert({c.year, c.month, c.day}).second) behalten[i] = true;
  }
  for (size_t i = 0; i < liste->size(); ++i) {
    if (behalten[i]) continue;
    // A failed removal does not stop the loop; the remaining snapshots are still tried.
    if (auto r = baumEntfernen(standOrdner(folder, (*liste)[i].ID)))
      ++out.entfernt;
    else
      out.fehler = r.error();
  }
  halbeStaendeRaeumen(folder, jetzt);
  return out;
}

void halbeStaendeRaeumen(const std::string& folder, base::Time jetzt) {
  const std::string pfad = staendePfad(folder);
  std::error_code ec;
  std::filesystem::directory_iterator it(pfad, ec);
  if (ec) return;
  // Collected first and removed after the walk, because it is unspecified whether a directory
  // iterator notices entries deleted meanwhile.
  std::vector<std::string> weg;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code artFehler;
    if (!name.starts_with(kNeu) || !it->is_directory(artFehler)) continue;
    std::optional<base::Time> zeit = aenderungsZeit(it->path().string());
    // A folder whose time cannot be read stays, as does one exactly 60 s old.
    if (zeit && jetzt.sub(*zeit) > kHalbAlter) weg.push_back(it->path().string());
  }
  for (const std::string& p : weg) (void)baumEntfernen(p);
}

}  // namespace talvor::project
