// Warning signs of automatic trains: the cause a wait text stands for, the cause a train shows
// now, and the keys that decide when a sign is pushed again and when it reaches the logbook.
// Pure: the server's part keeps the signs and pushes them.
#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/warte.h"
#include "satz/satz.h"

namespace talvor::automatik {

using follower::warteUrsache;

inline constexpr std::string_view kStattUmbuchen =
    "warte statt umbuchen (Straße steht, Fahrtrichtung committet)";
inline constexpr std::string_view kRichtungUnbekannt =
    "Fahrtrichtung unbekannt — Zug einmal drehen (⟳) oder neu aufstellen";
inline constexpr std::string_view kFestgefahren =
    "festgefahren — aus diesem Block gibt es für diesen Zug keine Ausfahrt";
inline constexpr std::string_view kStromAus = "Kurzschluss/Abschnitt stromlos — wartet auf Strom";
inline constexpr std::string_view kKeineAbfahrtVorsatz = "kann nicht abfahren — ";
// A yellow cause shows its colour only after the wait lasted this long.
inline constexpr base::Duration kGelbAb = std::chrono::seconds(30);

// A cause of its level, kind and sentence, with nothing else.
warteUrsache ursacheMit(std::string stufe, std::string art, satz::Satz satz);
// The cause of a plain wait text; the empty cause for an empty text.
warteUrsache ursacheAusText(const std::string& text);
// The cause of a train that is on but not sent off.
warteUrsache zwangshaltUrsache(const std::string& text);
// The cause the train shows now; `route` may be null, `gegeben` is the route's own cause.
warteUrsache schildSicht(const follower::autoState* a, const follower::heldRoute* route,
                         bool steht, base::Time now, const warteUrsache& gegeben);
// The key a pushed sign is compared by, and the one its logbook line is compared by; both
// empty without a kind.
std::string schildSchluessel(const warteUrsache& u);
std::string schildLogSchluessel(const warteUrsache& u);
// The kinds whose waits have log lines of their own elsewhere.
bool schildOhneLogbuch(const std::string& art);
// The logbook line of a sign: "wartet: " with the remedy, the other places as details.
follower::logbuchZeile schildZeile(const warteUrsache& u);

}  // namespace talvor::automatik
