// The fields the vehicle synchronisation keeps equal between a project vehicle and its database
// entry: the constant table with each field's project key, API name, label, flags and the two
// readers of its canonical value, and the helpers every part of the sync uses on a field.
//
// A canonical value is a text; "" means no value. Two values are equal when their bytes are.
// Pure functions; the table is constant.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "project/vehicles.h"
#include "server/lokdb/ansicht.h"

namespace talvor::server {

struct lokSyncFeld {
  std::string_view Schluessel;
  std::string_view Api;
  std::string_view Label;
  bool Fragen = false;
  bool NurLok = false;
  bool NurWagen = false;
  bool Bild = false;
  std::string (*lokal)(const lokdbFahrzeug&) = nullptr;
  std::string (*drueben)(const lokDbEintrag&) = nullptr;
};

inline constexpr size_t kLokSyncFelder = 20;
// The synced fields in the order plans and messages list them.
extern const std::array<lokSyncFeld, kLokSyncFelder> lokSyncFelder;
// The link itself ("lokId"): for protections and push messages, never planned.
extern const lokSyncFeld lokSyncFeldZuordnung;
// The field of that key, or null.
const lokSyncFeld* lokSyncFeldVon(std::string_view schluessel);

std::string kanonKlein(std::string_view text);
// Whole millimetres, halves away from zero; "" for 0 and below.
std::string kanonMm(double mm);
// Seconds to hundredths, halves away from zero, shortest plain decimal; "" for 0 and below.
std::string kanonSek(double s);

// Whether the field applies to the vehicle (kind of vehicle, analog protocol).
bool gilt(const lokSyncFeld& f, const lokdbFahrzeug& fz);
// Whether the user took the field out of the comparison for this vehicle ("type" and "lokTyp"
// go together on a locomotive).
bool feldAus(const lokSyncFeld& f, const lokdbFahrzeug& fz);

// The value as an upload carries it: a number, the database's protocol name, or the text.
json::Value apiWert(const lokSyncFeld& f, std::string_view wert);

// Writes the value into the field the key names; keys not listed for that kind change nothing.
// The picture's address, owner and lock are left to the caller.
void lokSyncSetzenLok(project::Loco& l, std::string_view wert, const lokSyncFeld& f);
void lokSyncSetzenWagen(project::Wagon& w, std::string_view wert, const lokSyncFeld& f);

// The German display text of a value; "—" for the empty value.
std::string lokSyncFeldText(std::string_view wert, const lokSyncFeld& f);

// Maintenance interval texts: "999 m", "12,3 km"; "10 min", "1,5 h".
std::string lokWartungKm(int64_t meter);
std::string lokWartungStunden(int64_t sekunden);

// The decimal parse of a value, 0 when it does not parse; the floating-point parse likewise.
int64_t syncGanzzahl(std::string_view wert);
double syncZahl(std::string_view wert);

}  // namespace talvor::server
