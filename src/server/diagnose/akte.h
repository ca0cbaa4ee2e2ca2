// The connection record ("Verbindungsakte") and the device's own view of its health around a
// break ("Geräteseite"), with the pure steps that build them.
//
// A record is written when a connection to a layout device ends or cannot be set up; its device
// side is added shortly after an unexpected end by reading the device's health report over
// plain HTTP. Everything here is pure except geraeteDiagnoseHolen, which does the reading (one
// deadline for the whole exchange, the body capped) and may run on any task; it takes no lock.
//
// Not to be confused with the device's web page (dravo::GeraeteSeite, an interface's
// "geraeteSeite"): the record type here is the health comparison kept in a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "project/file.h"
#include "server/diagnose/rahmen.h"

namespace talvor::server {

// A flat health map: key to a JSON value (boolean, number, string or, at the top level, any).
using geraeteWerte = json::Map<std::string, json::Value>;

struct GeraeteSeite {
  std::string Quelle;
  std::string VorherUm;
  std::string NachherUm;
  geraeteWerte Vorher;
  geraeteWerte Nachher;
  json::Map<std::string, double> Differenz;
  std::string LetzterCloseUm;
  std::string LetzterCloseGrund;
  std::string LetzterFehlerUm;
  std::string LetzterFehlerGrund;
  std::string Fehler;
};
TALVOR_JSON_DECLARE(GeraeteSeite);

struct VerbindungsAkte {
  int64_t Nummer = 0;
  std::string InterfaceID{};
  std::string Geraet{};
  std::string Host{};
  std::string Art{};
  std::string Transport{};
  std::string Beginn{};
  std::string Ende{};
  double DauerSek = 0;
  std::string Weg;
  std::string Text{};
  std::string Grund{};
  bool Erwartet = false;
  bool GrundBekannt = false;
  double LetztesRxVorSek = 0;
  double LetztesTxVorSek = 0;
  int64_t RxPakete = 0;
  int64_t TxPakete = 0;
  int64_t RxBytes = 0;
  int64_t Ereignisse = 0;
  json::List<ProtocolFrame> Rohdaten{};
  int64_t RohdatenAnzahl = 0;
  std::optional<GeraeteSeite> Geraeteseite{};
  // The run of the program that wrote the record: with the number its identity in the file that
  // several programs share.
  std::string Programm{};
  // In memory only: the end as an instant (the interface's last break shows its clock time).
  base::Time EndeZeit;
};
TALVOR_JSON_DECLARE(VerbindungsAkte);

// A health baseline of one interface.
struct geraeteDiagnoseStand {
  base::Time Um;
  geraeteWerte Werte;
};

inline constexpr size_t kGeraeteDiagnoseMax = 98304;
inline constexpr base::Duration kGeraeteDiagnoseFrist = std::chrono::milliseconds(2500);

// "2026-12-21 09:05:30" in the local zone.
std::string zeitLokal(base::Time t);
// The instant of such a text read as local time; none when it is not of that form.
std::optional<base::Time> zeitLokalLesen(std::string_view text);
// x rounded to one decimal, halves away from zero.
double rundeZehntel(double x);
// -1 for a zero time, else the seconds from `t` to `ende` rounded to one decimal.
double sekundenSeit(base::Time t, base::Time ende);

// The device offers its health report: a network edition with a host whose firmware text has
// no digits, or whose first run of digits is no valid number or at least 7.
bool geraeteDiagnoseMoeglich(const project::Interface& itf);
// "http://" + the trimmed host + "/api/health".
std::string geraeteDiagnoseQuelle(std::string_view host);
// The kept keys of a report (an object), flattened.
geraeteWerte geraeteDiagnoseKern(const json::Value& bericht);
// After minus before for the numeric values that changed, leaving out the keys that move on
// their own.
json::Map<std::string, double> geraeteDifferenz(const geraeteWerte& vorher,
                                                const geraeteWerte& nachher);
// The device side of a record from its baseline (when `mitVorher`) and the reading after the
// break (`fehler` set when it failed).
GeraeteSeite geraeteSeiteBauen(std::string_view host, base::Time vorherUm,
                               const geraeteWerte& vorher, bool mitVorher,
                               const std::optional<base::Error>& fehler, base::Time nachherUm,
                               const geraeteWerte& nachher);
// Reads the health report of `host`: GET "/api/health" with one 2.5 s deadline, at most
// 98,304 body bytes. The time stamp comes from `uhr`.
base::Result<geraeteDiagnoseStand> geraeteDiagnoseHolen(std::string_view host, base::Clock& uhr);

}  // namespace talvor::server
