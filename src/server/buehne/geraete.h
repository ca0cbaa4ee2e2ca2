// The mfx accessory devices of the project section "mfxZubehoer/v1" as this area reads them:
// the device records with their wanted and confirmed protocol and base, and the one built-in
// device profile (the 74861 turntable decoder). Writing the section belongs to the accessory
// page; here it is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "project/file.h"
#include "server/buehne/steuerung.h"

namespace talvor::server {

inline constexpr std::string_view kMfxZubehoerAbschnitt = "mfxZubehoer/v1";

struct mfxSollIst {
  std::string Gewuenscht;
  std::string Bestaetigt;
};
struct mfxSollIstZahl {
  int64_t Gewuenscht = 0;
  int64_t Bestaetigt = 0;
};

struct mfxZubehoerGeraet {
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

struct mfxZubehoerAblage {
  std::optional<int64_t> Version;
  json::List<mfxZubehoerGeraet> Geraete;
};

struct mfxZubehoerProfil {
  std::string ID;
  int64_t Rev = 0;
  std::string Name;
  std::string Hersteller;
  std::string Modell;
  std::vector<std::string> Varianten;
  int64_t Anzahl = 0;
  int64_t Raster = 0;
  int64_t Gleise = 0;
  int64_t BasisVorgabe = 0;
  std::string Quelle;
  std::vector<buehneAktion> Aktionen;
};
// The built-in profiles (one: "m74861").
const std::vector<mfxZubehoerProfil>& mfxZubehoerProfile();

struct mfxZubehoerGelesen {
  int64_t version = 1;
  std::vector<mfxZubehoerGeraet> geraete;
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

// The confirmed protocol, trimmed and lower-cased.
std::string mfxGeraetProtokoll(const mfxZubehoerGeraet& g);

// Completes the settings of a 74861 bridge from its device, or fills `Fehler`.
buehneSteuerung buehneGeraetAufloesen(const project::File& p, buehneSteuerung s);

// The name of the 74861 device whose moving addresses (base … base + 11) cover the address.
std::optional<std::string> mfxGeraetFuerAdresse(const project::File& p, std::string_view itf,
                                                std::string_view proto, int64_t adresse);

TALVOR_JSON_DECLARE(mfxSollIst);
TALVOR_JSON_DECLARE(mfxSollIstZahl);
TALVOR_JSON_DECLARE(mfxZubehoerGeraet);
TALVOR_JSON_DECLARE(mfxZubehoerAblage);

}  // namespace talvor::server
