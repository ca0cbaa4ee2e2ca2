// The mfx accessory devices of the project section "mfxZubehoer/v1" as this area reads them:
// the device records with their wanted and confirmed protocol and base, and the one built-in
// device profile (the 74861 turntable decoder). Every record keeps the members it does not know
// (base/json_rest.h), so a section a later version wrote loses nothing when this one saves it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_rest.h"
#include "project/file.h"
#include "server/buehne/steuerung.h"

namespace talvor::server {

inline constexpr std::string_view kMfxZubehoerAbschnitt = "mfxZubehoer/v1";

// The plain twins carry the declared members; the records add the unknown ones.
struct mfxSollIstZwilling {
  std::string Gewuenscht;
  std::string Bestaetigt;
};
struct mfxSollIst : mfxSollIstZwilling {
  json::Rest rest;
};
struct mfxSollIstZahlZwilling {
  int64_t Gewuenscht = 0;
  int64_t Bestaetigt = 0;
};
struct mfxSollIstZahl : mfxSollIstZahlZwilling {
  json::Rest rest;
};

struct mfxZubehoerGeraetZwilling {
  std::string ID;
  std::string UID;
  std::string Name;
  std::string Hersteller;
  std::string Modell;
  std::string Profil;
  int64_t ProfilRev = 0;
  std::string Itf;
  mfxSollIst Protokoll;
  mfxSollIstZahl Basis;
  int64_t Anzahl = 0;
  std::string EinrichtItf;
  std::string GelesenAm;
  std::string Quelle;
  std::string Fehler;
};
struct mfxZubehoerGeraet : mfxZubehoerGeraetZwilling {
  json::Rest rest;
};

struct mfxZubehoerAblageZwilling {
  std::optional<int64_t> Version;
  json::List<mfxZubehoerGeraet> Geraete;
};
struct mfxZubehoerAblage : mfxZubehoerAblageZwilling {
  json::Rest rest;
};

struct mfxZubehoerProfil {
  std::string ID;
  int64_t Rev = 0;
  std::string Name;
  std::string Hersteller;
  std::string Modell;
  json::List<std::string> Varianten;
  int64_t Anzahl = 0;
  int64_t Raster = 0;
  int64_t Gleise = 0;
  int64_t BasisVorgabe = 0;
  std::string Quelle;
  json::List<buehneAktion> Aktionen;
};
// The built-in profiles (one: "m74861").
const json::List<mfxZubehoerProfil>& mfxZubehoerProfile();

struct mfxZubehoerGelesen {
  int64_t version = 1;
  std::vector<mfxZubehoerGeraet> geraete;
  json::Rest rest;
  std::optional<base::Error> fehler;
};
// The section of the project; none stored: version 1 without devices.
mfxZubehoerGelesen mfxZubehoerLesen(const project::File& p);

struct mfxGeraetGefunden {
  std::optional<mfxZubehoerGeraet> geraet;
  std::optional<base::Error> fehler;
};
// The device with the trimmed id; a blank id finds nothing.
mfxGeraetGefunden mfxZubehoerGeraetIn(const project::File& p, std::string_view id);

// A registry id no device of the list has: "zg-" and 8 lower-case hex digits from the random
// source (a failed draw counts as zero bytes); none after 64 draws that all hit an existing id.
using mfxZufall = std::function<base::Result<std::string>(size_t n)>;
std::optional<std::string> mfxNeueKennung(const std::vector<mfxZubehoerGeraet>& geraete,
                                          const mfxZufall& zufall);

// The last address of a range from `basis` over `anzahl` addresses (at least one).
inline int64_t mfxBereichBis(int64_t basis, int64_t anzahl) {
  return basis + std::max<int64_t>(anzahl, 1) - 1;
}
// The first addresses of the device's ranges: the wanted base, and the confirmed one when it is
// at least 1 and differs.
std::vector<int64_t> mfxBereichsAnfaenge(const mfxZubehoerGeraet& g);

// The confirmed protocol, trimmed and lower-cased.
std::string mfxGeraetProtokoll(const mfxZubehoerGeraet& g);

// Completes the settings of a 74861 bridge from its device, or fills `Fehler`.
buehneSteuerung buehneGeraetAufloesen(const project::File& p, buehneSteuerung s);

// The name of the 74861 device whose moving addresses (base … base + 11) cover the address.
std::optional<std::string> mfxGeraetFuerAdresse(const project::File& p, std::string_view itf,
                                                std::string_view proto, int64_t adresse);

TALVOR_JSON_DECLARE(mfxSollIstZwilling);
TALVOR_JSON_DECLARE(mfxSollIstZahlZwilling);
TALVOR_JSON_DECLARE(mfxZubehoerGeraetZwilling);
TALVOR_JSON_DECLARE(mfxZubehoerAblageZwilling);
TALVOR_JSON_DECLARE(buehneAktion);
TALVOR_JSON_DECLARE(mfxZubehoerProfil);
TALVOR_JSON_MIT_REST_DECLARE(mfxSollIst);
TALVOR_JSON_MIT_REST_DECLARE(mfxSollIstZahl);
TALVOR_JSON_MIT_REST_DECLARE(mfxZubehoerGeraet);
TALVOR_JSON_MIT_REST_DECLARE(mfxZubehoerAblage);

}  // namespace talvor::server
