// The rows of the function-symbol table (180 numbers: 1..24, 26..96 and 99..183).
#include "server/decoder/symbole.h"

namespace talvor::server {

namespace decoder_symbole_intern {

// Both lookups scan from the top, so row order matters. Each number stands once; a second row with
// the same number would never be reached by funktionsSymbol. Icons may repeat: "lamp" stands at 1,
// 2 and 3, "sanden" at 39 and 124, and symbolNummerFuerIcon answers with the topmost. A new row
// with a used icon, placed above the existing ones, therefore changes that answer. The names
// become function names through mfxFnName, which copies them, so a changed text does not alter
// names already handed out.
constexpr dravoSymbolZeile kFunktionsSymbole[] = {
    {1, "lamp", "Spitzensignal"},
    {2, "lamp", "Licht 1"},
    {3, "lamp", "Licht 2"},
    {4, "zusatzgeraeusche", "Fahrgeräusch (Motorgeräusch)"},
    {5, "zusatzgeraeusche", "Musik (z.B. Notenschlüssel als Symbol, für „Mozart“-Taurus, „Partywagen“, …)"},
    {6, "schaffneransage", "Bahnhofsdurchsage"},
    {7, "rangiergang", "Rangiergang"},
    {8, "abv", "ABV (Anfahr-/Bremsverzögerung aus)"},
    {9, "kupplung", "Automatische Kupplung"},
    {10, "dampf", "Rauchgenerator"},
    {11, "pantograf-vorn", "Pantograph"},
    {12, "fernlicht", "Fernlicht"},
    {13, "glocke", "Glocke"},
    {14, "horn", "Horn (Hupe)"},
    {15, "whistle-short", "Kurzpfiff"},
    {16, "tuergeraeusch", "Türen auf/zu"},
    {17, "luefter", "Lüfter"},
    {18, "kohle-schaufeln", "Kohlen schaufeln"},
    {19, "deckenlicht", "Innenraumbeleuchtung"},
    {20, "zugzielanzeige", "Zugnummer"},
    {21, "bremsenqietschen", "Bremsenquietschen"},
    {22, "kran-drehen", "Kranarm heben/senken"},
    {23, "kranhaken-heben-senken", "Kranhaken heben/senken"},
    {24, "triebwerksbeleuchtung", "Triebwerksbeleuchtung"},
    {26, "zylinder-dampf", "Dampf ablassen (Zylinderdampf)"},
    {27, "betriebsfunk", "Betriebsfunk"},
    {28, "kuppeln", "Kupplungsgeräusch"},
    {29, "schienenstoss", "Schienenstoß"},
    {30, "diesel-fahrstufe-auf", "Diesel Fahrstufe Auf"},
    {31, "diesel-fahrstufe-ab", "Diesel Fahrstufe Ab"},
    {32, "pfeife", "Schaffnerpfiff"},
    {33, "pufferstoss", "Pufferstoß"},
    {34, "kurvenquietschen", "Kurvengeräusch"},
    {35, "auslassventil", "Sicherheitsventil"},
    {36, "abschlacken", "abschlacken"},
    {37, "luftpumpe", "Luftpumpe (Dampflok)"},
    {38, "wasserpumpe", "Wasserpumpe (Dampflok)"},
    {39, "sanden", "Sanden"},
    {40, "ablassventil", "Ablassventil"},
    {41, "bremsen-anlegen", "Bremse setzen (Lösen automatisch)"},
    {42, "rangierbeleuchtung", "Rangierlicht"},
    {43, "fahrpultbeleuchtung", "Führerpultbeleuchtung"},
    {44, "funktion", "Allgemeines Funktions-Icon"},
    {45, "whistle-long", "Pfeife lang"},
    {46, "schaltstufen", "Schaltstufe (E-Lok)"},
    {47, "feuerbuechse", "Feuerbüchse"},
    {48, "injektor", "Injektor"},
    {49, "lichtvorne", "Licht vorn"},
    {50, "lichthinten", "Licht hinten"},
    {51, "mutefade", "Stummschaltung (Mute)"},
    {52, "partylicht", "Partylicht"},
    {53, "aussenlicht", "Außenlicht"},
    {54, "ruecklicht", "Schlusssignal rot"},
    {55, "deckenlicht", "Beleuchtung allgemein"},
    {56, "tischlicht1", "Tischlampe"},
    {57, "tischlicht2", "Tischlampe 2"},
    {58, "tischlicht3", "Tischlampe 3"},
    {59, "linienschild", "Zugzielanzeige"},
    {60, "warnlicht", "Blinklicht / Warnlicht (Strobe lights)"},
    {61, "blinklicht", "Blinklicht"},
    {62, "stufenlicht", "Treppenbeleuchtung (z.B. Schneeschleuder)"},
    {63, "erweiterungstaste", "Erweiterungstaste (Shift)"},
    {64, "turnout-sound", "Weichengeräusch"},
    {65, "oelbrenner", "Ölbrenner"},
    {66, "stoker", "Stoker"},
    {67, "dynamic-brake", "Dynamische Bremse"},
    {68, "kompressor", "Kompressor"},
    {69, "hand-brake", "Handbremse"},
    {70, "ditch-light", "Ditchlight"},
    {71, "mars-light", "Marslight"},
    {72, "hilfsdiesel", "Hilfsdiesel"},
    {73, "doppler", "Dopplereffekt (von einer Pfeife oder ähnlich, siehe auch #201)"},
    {74, "heating", "Heizung"},
    {75, "generator", "Lichtmaschine (Dampflok)"},
    {76, "sifa", "Sifa-Meldung"},
    {77, "heavy-load", "Schwere Last"},
    {78, "coast-operation", "Rollen ohne Zugkraft"},
    {79, "fernlicht-hinten", "Fernlicht hinten"},
    {80, "fernlicht-vorn", "Fernlicht vorn"},
    {81, "cablight-rear", "Führerstandsbeleuchtung 2"},
    {82, "cablight-front", "Führerstandsbeleuchtung"},
    {83, "pantograf-hinten", "Stromabnehmer Führerstand 2 heben/senken"},
    {84, "pantograf-vorn", "Stromabnehmer Führerstand 1 heben/senken"},
    {85, "autocoupler-rear", "Automatische Kupplung hinten"},
    {86, "autocoupler-front", "Automatische Kupplung vorn"},
    {87, "kran-links", "Kran links"},
    {88, "kran-rechts", "Kran rechts"},
    {89, "kran-auf", "Kranarm heben"},
    {90, "kran-ab", "Kranarm senken"},
    {91, "kran-lr", "Kran drehen"},
    {92, "doppelhorn", "Horn Zweiklang"},
    {93, "kran-magnet", "Kranmagnet"},
    {94, "tanken", "Tanken (Diesel)"},
    {95, "engine-sound", "Motorgeräusch"},
    {96, "other", "Sonstiges"},
    {99, "zusatzgeraeusche", "Allgemeines Geräusch"},
    {100, "pfeife", "Pfeife"},
    {101, "tanken", "Wasser fassen (Dampflok)"},
    {102, "hauptschalter", "Hauptschalter (E-Lok)"},
    {103, "gyralight", "Gyralight"},
    {104, "rule-17", "Rule 17"},
    {105, "rotary-beacon", "Rotary Beacon"},
    {106, "oelkuehler", "Ölkühler"},
    {107, "abschlammen", "Abschlammen"},
    {108, "oelpumpe", "Ölpumpe (Dampflok)"},
    {109, "dieselpumpe", "Dieselpumpe"},
    {110, "fahrtrichtungsumschalter", "Fahrtrichtungsumschalter"},
    {111, "hilfsluftpresser", "Hilfsluftpresser"},
    {112, "stromleitende-kupplung", "stromleitende Kupplung"},
    {113, "pfeil-links", "Pfeil links"},
    {114, "pfeil-rechts", "Pfeil rechts"},
    {115, "pfeil-oben", "Pfeil oben"},
    {116, "pfeil-unten", "Pfeil unten"},
    {117, "drehung-uhrzeiger", "Drehung im Uhrzeigersinn"},
    {118, "drehung-gegen-uhrzeiger", "Drehung entgegen Uhrzeigersinn"},
    {119, "doppelpfeil-horizontal", "Doppelpfeil horizontal"},
    {120, "doppelpfeil-vertikal", "Doppelpfeil vertikal"},
    {121, "betriebsmodus", "Betriebsmoduswechsel"},
    {122, "spitzen-zugschluss", "Spitzen- und Zugschlusssignal (Lok fährt allein, Triebwagen)"},
    {123, "pantograf-blitzen", "Pantograph blitzen"},
    {124, "sanden", "besanden"},
    {125, "maschinenraumbeleuchtung", "Maschinenraumbeleuchtung"},
    {126, "schweisslicht", "Schweißlicht"},
    {127, "feuer", "Feuer allgemein"},
    {128, "hausbeleuchtung", "Hausbeleuchtung"},
    {129, "weichenlaterne", "Weichenlaterne"},
    {130, "schweizer-lichtwechsel", "Schweizer Spitzen- und Zugschlusssignal"},
    {131, "parklicht", "Parklicht"},
    {132, "lautstaerke-plus", "Lautstärke +"},
    {133, "lautstaerke-minus", "Lautstärke -"},
    {134, "zylinderhahn", "Zylinderhahn Entwässerung"},
    {135, "hilfsblaeser", "Hilfsbläser"},
    {136, "schuettelrost", "Schüttelrost"},
    {137, "starker-luefter", "Starker Lüfter (lauter als normal)"},
    {138, "stoerung", "Störung: Sprachausgabe \"Störung\" in modernen Fahrzeugen"},
    {139, "horn-hoch", "Horn hoch"},
    {140, "horn-tief", "Horn tief"},
    {141, "aufbau-drehen", "Aufbau drehen (z.B. Schneefräse)"},
    {142, "schneefraese", "Schneefräse hoch/runter"},
    {143, "kranhaken-heben-senken", "Kranhaken heben"},
    {144, "kranhaken-heben-senken", "Kranhaken senken"},
    {145, "teleskoparm-aus", "Kran Teleskoparm ausfahren"},
    {146, "teleskoparm-ein", "Kran Teleskoparm einfahren"},
    {147, "schneeschleuderrad", "Schneeschleuderrad aktivieren"},
    {148, "kuppeln", "Ankuppeln"},
    {149, "kuppeln", "Entkuppeln"},
    {150, "lichtunterdrueckung-1", "Wagenseitige Lichtunterdrückung Führerstand 1"},
    {151, "lichtunterdrueckung-2", "Wagenseitige Lichtunterdrückung Führerstand 2"},
    {152, "car-parklicht-links", "(Car) Parklicht Links"},
    {153, "car-parklicht-rechts", "(Car) Parklicht rechts"},
    {154, "car-tagfahrlicht", "(Car) Tagfahrlich"},
    {155, "car-abblendlicht", "(Car) Abblendlicht"},
    {156, "fernlicht", "(Car) Fernlicht"},
    {157, "car-lichthupe", "(Car) Lichthupe"},
    {158, "car-nebelscheinwerfer", "(Car) Nebelscheinwerfer"},
    {159, "ruecklicht", "(Car) Rücklicht"},
    {160, "car-nebelschlussleuchte", "(Car) Nebelschlussleuchte"},
    {161, "car-bremslicht", "(Car) Bremslicht"},
    {162, "blinklicht", "(Car) Blinker rechts"},
    {163, "blinklicht", "(Car) Blinker links"},
    {164, "warnlicht", "(Car) Warnblinker"},
    {165, "car-rundumleuchte", "(Car) Gelbe Rundumleuchte"},
    {166, "car-martinshorn", "(Car) Martinshorn"},
    {167, "car-blaulicht", "(Car) Blaulicht (einfach blinken)"},
    {168, "car-blaulicht-doppel", "(Car) Blaulicht (Doppel/Mehrfachblitz)"},
    {169, "schaltwerk-blitz", "Schaltwerk-Blitz"},
    {170, "pfeifsequenz-vorwaerts", "Pfeifsequenz \"Vorwärts\""},
    {171, "pfeifsequenz-rueckwaerts", "Pfeifsequenz \"Rückwärts\""},
    {172, "pfeifsequenz-anhalten", "Pfeifsequenz \"Anhalten\""},
    {173, "pfeifsequenz-bahnuebergang", "Pfeifsequenz \"Bahnübergang\""},
    {174, "bremslicht-tram", "Bremslicht Tram"},
    {175, "lokbremse", "Lokbremse"},
    {176, "zugbremse", "Zugbremse"},
    {177, "bremse-loesen", "Bremse lösen"},
    {178, "vorbeirasender-zug", "Vorbeirasender Zug (Roll- und Antriebsgeräusche, siehe auch #63)"},
    {179, "sound-veraendern", "Sound verändern"},
    {180, "zugklassenlicht", "Zugklassenlicht (Class lights, scheduled, extra, section following, etc.)"},
    {181, "scheibenwischer", "Scheibenwischer"},
    {182, "schleudernde-raeder", "Schleudernde Räder"},
    {183, "textnachricht", "Textnachricht"},
};

}  // namespace decoder_symbole_intern

using namespace decoder_symbole_intern;

// The span points at the static array, so it stays valid for the whole run and nobody has to free
// it. It comes in ascending number order and lacks 25, whose icon only symbolIconZusatz knows.
std::span<const dravoSymbolZeile> funktionsSymbole() { return kFunktionsSymbole; }

// Exact match on the number: 14 gives "horn" with "Horn (Hupe)". Zero, negative numbers, the gaps
// 25, 97 and 98 and everything above 183 give nullopt, so callers have to check before they
// dereference.
std::optional<dravoSymbol> funktionsSymbol(int64_t nummer) {
  for (const dravoSymbolZeile& z : kFunktionsSymbole)
    if (z.nummer == nummer) return dravoSymbol{z.icon, z.name};
  return std::nullopt;
}

// Not a true inverse of the number lookup, because several numbers share an icon: 3 has "lamp",
// but "lamp" gives 1. Likewise "kran-drehen" gives 22, although 25 shows the same icon. The
// comparison is exact, including upper and lower case.
int64_t symbolNummerFuerIcon(std::string_view icon) {
  for (const dravoSymbolZeile& z : kFunktionsSymbole)
    if (z.icon == icon) return z.nummer;
  // Zero is free to mean "no match" because the rows start at 1. Passed back into mfxSymbolIcon it
  // yields an empty icon, so an unknown icon does not turn into some other symbol.
  return 0;
}

// Gives 25 an icon without a table row. The number thus has no name of its own, and mfxFnName
// falls back to the icon word for it.
std::string_view symbolIconZusatz(int64_t nummer) { return nummer == 25 ? "kran-drehen" : ""; }

// Tries three sources in turn: the table, the extra icon, then the general symbol. Every positive
// number therefore ends with an icon, even one the table does not know, such as 97 or 200. The
// result is a view and outlives the local lookup object only as long as Icon itself refers to the
// table's text; an owning string there would leave it dangling.
std::string_view mfxSymbolIcon(int64_t symbol) {
  // Zero and below count as "no symbol" and stay empty; without this line they would fall through
  // to the general icon.
  if (symbol <= 0) return {};
  if (std::optional<dravoSymbol> z = funktionsSymbol(symbol); z && !z->Icon.empty()) return z->Icon;
  // With the present rows, only 25 gets its icon here.
  if (std::string_view zusatz = symbolIconZusatz(symbol); !zusatz.empty()) return zusatz;
  // Dereferences without a check, so kSymbolAllgemein must be a number that has a row in the
  // table. Removing that row would make this undefined behaviour for every unknown symbol.
  return funktionsSymbol(kSymbolAllgemein)->Icon;
}

// An empty result means that the symbol says nothing specific; mfxFunktionen then names the
// function after its key. Otherwise the table text is used: 13 gives "Glocke".
std::string mfxFnName(int64_t symbol) {
  const std::string_view icon = mfxSymbolIcon(symbol);
  // Tests the icon rather than the number, so it also catches unknown symbols that received
  // "funktion" as their fallback. Numbers 44 and 96 come back empty here although their rows have
  // names; otherwise many keys could carry the same meaningless label. Renaming either icon in the
  // table requires the same change in this line.
  if (icon.empty() || icon == "funktion" || icon == "other") return {};
  // Looks the number up again because mfxSymbolIcon passes on only the icon. Going by the number
  // keeps shared icons apart: 148 and 149 both show "kuppeln" but are named "Ankuppeln" and
  // "Entkuppeln".
  if (std::optional<dravoSymbol> z = funktionsSymbol(symbol); z && !z->Name.empty())
    return std::string(z->Name);
  // Reached by a symbol with an icon but no table name: 25 is named "kran-drehen".
  return std::string(icon);
}

}  // namespace talvor::server
