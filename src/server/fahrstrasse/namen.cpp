/*
 * Turns the ids of blocks, trains, interfaces and contacts into the text that logs and sentences
 * show, and bundles these lookups into one naming record. The project is read under the central
 * lock: the plain forms take it and hand over to a form that expects it held or gets the project
 * passed in. The record is built in one of two variants, chosen by whether its user already holds
 * that lock. Station data takes a separate path, from the shared station table through a
 * per-thread copy into the record.
 */
#include "server/fahrstrasse/namen.h"

#include <algorithm>
#include <vector>

#include "base/mutex.h"
#include "base/text_trim.h"
#include "server/follower/follower.h"
#include "server/melder/zustaende.h"
#include "server/treiber/hardware.h"

namespace talvor::server {

namespace fs = fahrstrasse;

std::string blockLabel(Server& s, const std::string& blockId) {
  base::ReadOnlyLock lock(s.mu);
  return blockLabelLocked(s, blockId);
}

std::string blockLabelLocked(Server& s, const std::string& blockId) {
  s.mu.assertHeld();
  return fs::blockLabelIn(s.project.TrackPlan.Model, blockId);
}

std::string nameMitId(const std::string& name, const std::string& id) {
  const std::string_view n = base::trimSpace(name);
  // A name of blanks only counts as no name. With id "B7", the name " B7 " gives "B7" and "Nord"
  // gives "Nord (B7)".
  if (n.empty() || n == id) return id;
  // A block label that already carries its id to tell it from its namesake.
  if (id.empty() || n.ends_with(" (" + id + ")")) return std::string(n);
  return std::string(n) + " (" + id + ")";
}

std::string zugImLog(Server& s, const std::string& zugId) {
  return nameMitId(s.follower().trainNameOf(zugId), zugId);
}

std::string blockImLog(Server& s, const std::string& blockId) {
  return nameMitId(blockLabel(s, blockId), blockId);
}

// Needs the central lock when the project is the server's open one. A null project still yields
// the display text, but no station names.
fs::kontaktAnzeigeText kontaktAnzeigeIn(const project::File* p, const std::string& kontakt,
                                        const std::string& meldende) {
  if (kontakt.empty() || meldende.empty()) return {};
  std::vector<std::string> itfs;
  // Splits at each separator, so the list has at least one entry and front() below is valid; empty
  // pieces are kept. Stepping on by one assumes a separator of one character.
  for (size_t a = 0;;) {
    const size_t b = meldende.find(fs::kMeldeTrenner, a);
    itfs.push_back(meldende.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  fs::kontaktAnzeigeText k;
  k.anzeige = melderZeigeAm(melderZ21Projekt(p), itfs.front(), kontakt);
  if (!p) return k;
  std::vector<std::string> namen;
  for (const std::string& id : itfs) {
    auto it = std::find_if(p->Interfaces.begin(), p->Interfaces.end(),
                           [&id](const project::Interface& i) { return i.ID == id; });
    // An interface that is no longer in the project adds no name, though as the first entry it
    // still takes part in choosing the notation.
    if (it == p->Interfaces.end()) continue;
    std::string n = anzeigename(*it);
    // Compares display names, not ids: interfaces showing "A", "B" and "A" come out as "A, B".
    if (!n.empty() && std::find(namen.begin(), namen.end(), n) == namen.end())
      namen.push_back(std::move(n));
  }
  for (const std::string& n : namen) {
    if (!k.zentralen.empty()) k.zentralen += ", ";
    k.zentralen += n;
  }
  return k;
}

fs::kontaktAnzeigeText kontaktAnzeige(Server& s, const std::string& kontakt,
                                      const std::string& meldende) {
  base::ReadOnlyLock lock(s.mu);
  return kontaktAnzeigeIn(&s.project, kontakt, meldende);
}

// Keeps two cases apart: an interface that exists without a name, and an id the project no longer
// has. The result is never empty.
std::string zentraleNameAuskunftLocked(Server& s, const std::string& itf) {
  s.mu.assertHeld();
  for (const project::Interface& i : s.project.Interfaces) {
    if (i.ID != itf) continue;
    // A switched-off station keeps its name.
    std::string n = anzeigename(i);
    return n.empty() ? "Rückmelde-Zentrale ohne Namen" : n;
  }
  return "gelöschte Rückmelde-Zentrale";
}

namespace {

std::string zugNameLocked(Server& s, const std::string& zug) {
  s.mu.assertHeld();
  // This id is answered with its fixed name before the project's trains are searched; an id found
  // nowhere gives an empty string.
  if (zug == fs::kStelllaufZug) return fs::kStelllaufName;
  for (const project::Train& t : s.project.Trains)
    if (t.ID == zug) return t.Name;
  return "";
}

}  // namespace

// Blocks with a null station are left out, so a miss in the result means "no station". A null
// table gives an empty map.
fs::bahnhofKarte bahnhofKarteAus(const std::shared_ptr<const automatik::stationMap>& stationen) {
  fs::bahnhofKarte k;
  if (stationen)
    for (const auto& [block, station] : *stationen)
      if (station) k[block] = {station->ID, station->Name, station};
  return k;
}

std::shared_ptr<const fs::bahnhofKarte> bahnhofKarteGeteilt(
    const std::shared_ptr<const automatik::stationMap>& stationen) {
  // The kept table holds its station table, so no other table can come to its address.
  thread_local std::shared_ptr<const automatik::stationMap> von;
  thread_local std::shared_ptr<const fs::bahnhofKarte> karte;
  // Compares the table's address, not its contents. The test for an empty cache is needed too: at
  // first the kept table is null and would match a null argument, returning a null map.
  if (!karte || von != stationen) {
    karte = std::make_shared<const fs::bahnhofKarte>(bahnhofKarteAus(stationen));
    von = stationen;
  }
  return karte;
}

fs::namenSicht detail::namenBauen(Server& s, bool gesperrt, const fs::bahnhofKarte* bahnhoefe,
                                  const std::map<std::string, std::string>* zugBloecke,
                                  std::function<bool(const std::string&)> hatAuftrag) {
  fs::namenSicht n;
  // Points into the follower's own rule set, so the record must not outlive the server.
  n.regeln = &s.follower().nachbarn.regeln;
  if (gesperrt) {
    n.block = [&s](const std::string& b) {
      s.mu.assertHeld();
      return blockLabelLocked(s, b);
    };
    n.zug = [&s](const std::string& z) {
      if (z == fs::kStelllaufZug) return std::string(fs::kStelllaufName);
      s.mu.assertHeld();
      return zugNameLocked(s, z);
    };
    n.zentrale = [&s](const std::string& itf) {
      s.mu.assertHeld();
      return zentraleNameAuskunftLocked(s, itf);
    };
    n.kontakt = [&s](const std::string& kontakt, const std::string& meldende) {
      s.mu.assertHeld();
      return kontaktAnzeigeIn(&s.project, kontakt, meldende);
    };
  } else {
    // Each call locks for itself, so two names from one record may come from different states of
    // the project. Train names come from the follower here, not from the project's list.
    n.block = [&s](const std::string& b) { return blockLabel(s, b); };
    n.zug = [&s](const std::string& z) { return s.follower().trainNameOf(z); };
    n.zentrale = [&s](const std::string& itf) {
      base::ReadOnlyLock lock(s.mu);
      return zentraleNameAuskunftLocked(s, itf);
    };
    n.kontakt = [&s](const std::string& kontakt, const std::string& meldende) {
      return kontaktAnzeige(s, kontakt, meldende);
    };
  }
  n.bahnhofVon = [bahnhoefe](const std::string& b) {
    if (!bahnhoefe) return std::string();
    auto it = bahnhoefe->find(b);
    return it != bahnhoefe->end() ? it->second.Name : std::string();
  };
  n.zugBlock = [zugBloecke](const std::string& z) {
    if (!zugBloecke) return std::string();
    auto it = zugBloecke->find(z);
    return it != zugBloecke->end() ? it->second : std::string();
  };
  n.faehrtNach = std::move(hatAuftrag);
  return n;
}

}  // namespace talvor::server
