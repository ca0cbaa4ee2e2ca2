/*
 * Holds the catalogue of block kinds, their inputs, outputs and settings, and serves it for lookup
 * and as JSON. The data sits in constexpr tables of string views with lists and maps packed into
 * text. On first use katalog() runs each row of kArten through infoAus, which calls wertAus per
 * setting, and both unpack the text with teile. The result is kept for the whole run: artInfo
 * hands out pointers into it, Arten sorted copies. Value ladders are stored as sections and
 * expanded by leiterAus.
 */
#include "ablauf/katalog.h"

#include <algorithm>
#include <map>
#include <span>

#include "ablauf/schalten.h"
#include "base/json_record.h"

namespace talvor::ablauf {

// Both keys are written without kOmitEmpty, so an option keeps its "wert" and "name" even when one
// of them is blank.
TALVOR_JSON_FIELDS(ArtOption, TALVOR_FIELD(Wert, "wert"), TALVOR_FIELD(Name, "name"));

// Key, name and type are the fixed part of a setting. The other keys carry kOmitEmpty, so a reader
// of the JSON has to cope with their absence. The quoted names are what readers see; renaming one
// changes the format, renaming the member does not.
TALVOR_JSON_FIELDS(ArtWert, TALVOR_FIELD(Schluessel, "schluessel"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Typ, "typ"), TALVOR_FIELD(Min, "min", json::kOmitEmpty),
                   TALVOR_FIELD(Max, "max", json::kOmitEmpty),
                   TALVOR_FIELD(Stufen, "stufen", json::kOmitEmpty),
                   TALVOR_FIELD(Auswahl, "auswahl", json::kOmitEmpty),
                   TALVOR_FIELD(AuswahlVomObjekt, "auswahlVomObjekt", json::kOmitEmpty),
                   TALVOR_FIELD(AuswahlArt, "auswahlArt", json::kOmitEmpty),
                   TALVOR_FIELD(AuswahlVonWert, "auswahlVonWert", json::kOmitEmpty),
                   TALVOR_FIELD(AuswahlLeerName, "auswahlLeerName", json::kOmitEmpty),
                   TALVOR_FIELD(ObjektArt, "objektArt", json::kOmitEmpty),
                   TALVOR_FIELD(Vorgabe, "vorgabe", json::kOmitEmpty),
                   TALVOR_FIELD(Hinweis, "hinweis", json::kOmitEmpty),
                   TALVOR_FIELD(NurWenn, "nurWenn", json::kOmitEmpty),
                   TALVOR_FIELD(NurWennGebraucht, "nurWennGebraucht", json::kOmitEmpty),
                   TALVOR_FIELD(VorObjekt, "vorObjekt", json::kOmitEmpty));

// Only "art", "name", "rolle" and "was" are free of kOmitEmpty. A field added to ArtInfo has to be
// listed here and filled in infoAus, otherwise it does not reach the JSON or stays at its default.
TALVOR_JSON_FIELDS(ArtInfo, TALVOR_FIELD(Art, "art"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Rolle, "rolle"), TALVOR_FIELD(Was, "was"),
                   TALVOR_FIELD(Kurz, "kurz", json::kOmitEmpty),
                   TALVOR_FIELD(Eingaenge, "eingaenge", json::kOmitEmpty),
                   TALVOR_FIELD(EinNamen, "einNamen", json::kOmitEmpty),
                   TALVOR_FIELD(EinKurz, "einKurz", json::kOmitEmpty),
                   TALVOR_FIELD(EinFrei, "einFrei", json::kOmitEmpty),
                   TALVOR_FIELD(Ausgaenge, "ausgaenge", json::kOmitEmpty),
                   TALVOR_FIELD(AusNamen, "ausNamen", json::kOmitEmpty),
                   TALVOR_FIELD(AusKurz, "ausKurz", json::kOmitEmpty),
                   TALVOR_FIELD(MehrfachEin, "mehrfachEin", json::kOmitEmpty),
                   TALVOR_FIELD(BrauchtObjekt, "brauchtObjekt", json::kOmitEmpty),
                   TALVOR_FIELD(ObjektArt, "objektArt", json::kOmitEmpty),
                   TALVOR_FIELD(ObjektName, "objektName", json::kOmitEmpty),
                   TALVOR_FIELD(Widget, "widget", json::kOmitEmpty),
                   TALVOR_FIELD(Symbol, "symbol", json::kOmitEmpty),
                   TALVOR_FIELD(SymbolWert, "symbolWert", json::kOmitEmpty),
                   TALVOR_FIELD(BrauchtDetail, "brauchtDetail", json::kOmitEmpty),
                   TALVOR_FIELD(DetailName, "detailName", json::kOmitEmpty),
                   TALVOR_FIELD(DetailArt, "detailArt", json::kOmitEmpty),
                   TALVOR_FIELD(ObjektLeerName, "objektLeerName", json::kOmitEmpty),
                   TALVOR_FIELD(Werte, "werte", json::kOmitEmpty));

namespace {

// ---- Ladders ----

// Each ladder is sections (from, to, step) listing from, from + step, … while the value does not
// pass `to` by more than half a unit.
struct Abschnitt {
  // schritt has to be above 0, because leiterAus adds it until bis is passed and would not end
  // otherwise. A single value is written with von equal to bis, as in {126, 126, 1}.
  double von, bis, schritt;
};
// Milliseconds, 38 rungs: 20 + 6 + 5 + 4 + 3. Each section starts one of its own steps after the
// end of the one before (2000, then 2500), so no rung appears twice. The ends 100 and 60000 are
// also the min and max of "ms" in kPuls and have to move together with them.
constexpr Abschnitt kPulsLeiter[] = {{100, 2000, 100},
                                     {2500, 5000, 500},
                                     {6000, 10000, 1000},
                                     {15000, 30000, 5000},
                                     {40000, 60000, 10000}};
// Milliseconds, 57 rungs: 20 + 6 + 15 + 8 + 8. The ends 100 and 180000 match the bounds in
// kNacheinander and kVerzoegerung; schrittStufen puts a 0 in front for kSchritt.
constexpr Abschnitt kVerzLeiter[] = {{100, 2000, 100},
                                     {2500, 5000, 500},
                                     {6000, 20000, 1000},
                                     {25000, 60000, 5000},
                                     {75000, 180000, 15000}};
// Speed steps, 20 rungs: 1 to 4 singly, 5 to 30 in fives, 40 to 120 in tens, then 126. The last is
// a section of its own because steps of ten from 120 would miss the maximum that the "stufe"
// settings allow.
constexpr Abschnitt kStufenLeiter[] = {{1, 4, 1}, {5, 30, 5}, {40, 120, 10}, {126, 126, 1}};

std::vector<double> leiterAus(std::span<const Abschnitt> abschnitte) {
  std::vector<double> aus;
  // The half unit is slack for rounding in the repeated addition, so that the end value is not
  // lost. With sections in whole numbers it lets no extra rung in: after 2000 comes 2100, which is
  // above 2000.5.
  for (const Abschnitt& a : abschnitte)
    for (double v = a.von; v <= a.bis + 0.5; v += a.schritt) aus.push_back(v);
  return aus;
}

// Names a ladder so that a constexpr WertDef can refer to one without holding a vector; leiter()
// turns the name into the rungs when the catalogue is built.
enum class Leiter { keine, puls, verz, stufe, schritt };

// ---- The tables ----
// Lists are written "a|b|c", maps "key=value|key=value", conditions "key=v1,v2|key=v".

// The state choices "0" … "15" of the switching controller's nodes.
constexpr std::string_view kZustaende = "\x01zustaende";

// One setting of a kind, as written in the tables. Rows use designated initialisers, which C++
// accepts only in the order of declaration, so moving a field breaks rows that name it. What a row
// leaves out keeps the default here and arrives in ArtWert as empty, 0 or false.
struct WertDef {
  std::string_view schluessel{}, name{}, typ{};
  // Both stay 0 where a row states no bound. kSchritt gives only max, since 0 is a real choice
  // there.
  double min = 0, max = 0;
  Leiter leiter = Leiter::keine;
  // Packed options "wert=name|wert=name", or the marker kZustaende. Neither a value nor a name may
  // contain '|', and a value may not contain '='.
  std::string_view auswahl{};
  bool auswahlVomObjekt = false;
  std::string_view auswahlArt{}, auswahlVonWert{}, auswahlLeerName{}, objektArt{}, vorgabe{},
      hinweis{}, nurWenn{};
  // Set only for the origin of a button. herkunftPruefen enters in `Braucht` the blocks whose
  // "herkunft" setting is called for by an actor further on.
  bool nurWennGebraucht = false;
  bool vorObjekt = false;
};

// One kind of block. art serves three times: as the key of the catalogue, as ArtInfo::Art and as
// the symbol. It is also the text that the rest of the code compares with Baustein::Art, so it
// cannot be renamed here alone.
struct ArtDef {
  std::string_view art{}, name{}, rolle{}, was{}, kurz{};
  // Inputs of a kind that is no sensor; empty: the one unnamed input.
  std::string_view ein{}, einNamen{}, einKurz{}, einFrei{}, aus{}, ausNamen{}, ausKurz{};
  bool mehrfachEin = false;
  bool brauchtObjekt = false;
  // symbolWert holds the key of one of the kind's own settings, such as "art" for "flanke" or
  // "lage" for "weiche". It has to follow when that setting is renamed.
  std::string_view objektArt{}, objektName{}, widget{}, symbolWert{};
  bool brauchtDetail = false;
  // objektLeerName does more than label the blank choice: on an actor, a non-empty text makes
  // brauchtHerkunft treat a blank object as "the triggering one".
  std::string_view detailName{}, detailArt{}, objektLeerName{};
  // Only a view of one of the tables above, which therefore need static storage; constexpr arrays
  // at namespace scope have it.
  std::span<const WertDef> werte{};
};

// Settings that several kinds share.
constexpr WertDef kNurZuege = {
    .schluessel = "zug", .name = "nur diese Züge", .typ = "objektliste", .objektArt = "zug"};
// abfahrtFuer reads its filters under the keys "zug" and "gattung", so these two shared settings
// have to keep their names.
constexpr WertDef kNurGattungen = {.schluessel = "gattung",
                                   .name = "nur diese Gattungen",
                                   .typ = "objektliste",
                                   .objektArt = "gattung"};
// Shared by "taste" and "zeit", the two kinds in which zielPruefen looks for a target to pass on.
// The key equals that of the route block's own target. If both are filled, werteFahrstrasse takes
// the one at the route block and uses the signal's only when that is blank.
constexpr WertDef kZielFuerFahrstrasse = {
    .schluessel = "ziel",
    .name = "Ziel (für die Fahrstraße)",
    .typ = "objekt",
    .objektArt = "fahrziel",
    .hinweis =
        "Fährt weiter zu einem Fahrstraßen-Kasten, der selbst KEIN Ziel eingestellt hat. "
        "Damit bedient EIN solcher Kasten viele Auslöser mit verschiedenen Zielen. Leer = "
        "der Kasten entscheidet selbst."};
// Used by both "fahrstrecke" and "fahrstufe", so a change to the options reaches the two of them
// together.
constexpr WertDef kRichtung = {.schluessel = "richtung",
                               .name = "Richtung",
                               .typ = "auswahl",
                               .auswahl = "vor=vorwärts|zurueck=rückwärts",
                               .vorgabe = "vor"};

// Both filters have to accept a train before abfahrtFuer counts the sensor as standing for it; one
// match is not enough.
constexpr WertDef kAbfahrt[] = {
    kNurZuege,
    kNurGattungen,
};
constexpr WertDef kBlock[] = {
    kNurZuege,
    kNurGattungen,
};
// von and bis have neither default nor bounds, so a fresh block comes without a band. The
// direction options also show why wertAus cuts at the first '=' only: the rest, with spaces,
// brackets and arrows, is the name.
constexpr WertDef kPunkt[] = {
    {.schluessel = "von", .name = "Band von (cm)", .typ = "zahl"},
    {.schluessel = "bis",
     .name = "Band bis (cm)",
     .typ = "zahl",
     .hinweis = "Ein BAND, kein Punkt: Melder-Aussetzer versetzen den Zugkopf um 9–11 cm."},
    {.schluessel = "richtung",
     .name = "Fahrtrichtung",
     .typ = "auswahl",
     .auswahl = "egal=egal — in beide Richtungen|ab=vorwärts (Ende 0 → Ende 1)|ba=rückwärts (Ende "
                "1 → Ende 0)",
     .vorgabe = "egal"},
    {.schluessel = "teil",
     .name = "Auslöser",
     .typ = "auswahl",
     .auswahl = "kopf=Zugkopf|schluss=Zugschluss",
     .vorgabe = "kopf",
     .hinweis = "Zugschluss nur mit gepflegter Zuglänge — sonst löst nichts aus."},
    kNurZuege,
    kNurGattungen,
};
// "herkunft" is a contract with herkunftPruefen: through hatWert it finds out that a button can be
// given a train. Without this row no button would be entered in `Braucht` or `Fehlt`, and
// istHerkunftsQuelle would have nothing to read.
constexpr WertDef kTaste[] = {
    {.schluessel = "art",
     .name = "Art",
     .typ = "auswahl",
     .auswahl = "taster=Taster — an, solange gedrückt|schalter=Schalter — rastet: ein Klick an, "
                "der nächste aus",
     .vorgabe = "taster",
     .hinweis =
         "Ein Schalter bleibt an, bis man ihn ausschaltet — in der Werkstatt wie im Gleisbild, "
         "alle Fenster sehen denselben Stand. Nach einem Neustart des Sirdal ist er aus."},
    {.schluessel = "herkunft",
     .name = "gilt als",
     .typ = "objekt",
     .objektArt = "herkunft",
     .hinweis = "Weiter vorne wartet ein Aktor auf „die auslösende Lok“. Eine Taste hat keine — "
                "hier sagst du, für wen sie steht.",
     .nurWennGebraucht = true},
    kZielFuerFahrstrasse,
};
// The pieces of a literal are joined before they are split, so an option may begin in one and end
// in the next: "block=" and "Block-Tempo" become value block with name Block-Tempo. A '|' missing
// at such a seam would melt two options into one.
constexpr WertDef kTempowechsel[] = {
    {.schluessel = "stufe",
     .name = "wechselt in",
     .typ = "auswahl",
     .auswahl = "halt=Halt|kriechen=Kriechen an den "
                "Haltepunkt|rangier=Rangiertempo|weiche=Weichentempo|bahnhof=Bahnhofstempo|block="
                "Block-Tempo|strecke=Strecke (freie Fahrt)",
     .vorgabe = "halt",
     .hinweis =
         "Nur Züge, die die Automatik fährt — am Handregler gibt es keine Stufe. Ausgelöst wird "
         "beim Wechsel, nicht solange der Zug in der Stufe ist. Kriechen gibt es nur in der "
         "Anfahrt ans Ziel, nicht vor jedem Halt — für „beim Anhalten“ ist Halt die sichere Wahl."},
    {.schluessel = "block",
     .name = "nur in diesen Blöcken",
     .typ = "objektliste",
     .objektArt = "block",
     .hinweis = "Der Block, in dem der Zugkopf beim Wechsel steht."},
    kNurZuege,
    kNurGattungen,
};
// Days, times and interval are plain text read by zeitEinstellung and zeitTage. herkunftPruefen
// warns when the time is not accepted or no weekday remains. The commas in the default of "tage"
// are not split here, because wertAus copies defaults whole. Unlike at the button, "herkunft" is
// not bound to nurWennGebraucht.
constexpr WertDef kZeit[] = {
    {.schluessel = "uhr",
     .name = "Uhr",
     .typ = "auswahl",
     .auswahl = "modell=Modellzeit — die Uhr der Anlage|system=Systemzeit — die Uhr des Rechners",
     .vorgabe = "modell",
     .hinweis = "Die Anlage lebt in ihrer eigenen Zeit; „18:00 Feierabendverkehr“ meint sie. Die "
                "Systemzeit ist für alles, was am echten Tag hängt."},
    {.schluessel = "tage",
     .name = "Wochentage",
     .typ = "text",
     .vorgabe = "0,1,2,3,4,5,6",
     .hinweis = "Bei Modellzeit gilt der Wochentag der Zentrale, wenn sie eine Woche führt (Z21), "
                "sonst der des Rechners."},
    {.schluessel = "von",
     .name = "von",
     .typ = "text",
     .hinweis =
         "Ohne Wiederholung schlägt die Uhr genau zu dieser Zeit, mit Wiederholung ab hier."},
    {.schluessel = "bis",
     .name = "bis",
     .typ = "text",
     .hinweis = "Ende des Zeitfensters, auch über Mitternacht (22:00 bis 4:00). Leer = bis zum "
                "Ende des Tages."},
    {.schluessel = "alle",
     .name = "alle … Minuten",
     .typ = "text",
     .hinweis = "Leer = nur einmal zur Von-Zeit. Mit dem Würfel ist es der Abstand im Mittel."},
    {.schluessel = "zufall",
     .name = "Zufall",
     .typ = "janein",
     .vorgabe = "nein",
     .hinweis = "Wie an der Laterne: im Zeitfenster zufällig, im Mittel alle … Minuten. Ohne "
                "Fenster den ganzen Tag."},
    {.schluessel = "herkunft",
     .name = "Zug",
     .typ = "objekt",
     .auswahlLeerName = "— keiner —",
     .objektArt = "herkunft",
     .hinweis = "Für wen die Uhr schlägt. Ein Aktor weiter vorn, der „die auslösende Lok“ fährt "
                "oder schaltet, nimmt diesen Zug. Leer = die Uhr gibt keinen Zug mit."},
    kZielFuerFahrstrasse,
};
// The key "art" is a setting of the block and has nothing to do with the kind's own art; the row
// in kArten refers to this setting through symbolWert.
constexpr WertDef kFlanke[] = {
    {.schluessel = "art",
     .name = "reagiert auf",
     .typ = "auswahl",
     .auswahl = "steigend=das Einschalten|fallend=das Ausschalten|beide=beides",
     .vorgabe = "steigend"},
};
// The default of 2000 lies above the 1500 of kPuls, as the hint asks for a pause longer than the
// pulse behind it. Whoever raises the default there should look at this one too.
constexpr WertDef kNacheinander[] = {
    {.schluessel = "pause",
     .name = "Pause dazwischen",
     .typ = "dauer",
     .min = 100,
     .max = 180000,
     .leiter = Leiter::verz,
     .vorgabe = "2000",
     .hinweis =
         "Wartezeit, bevor der nächste Eingang drankommt. Hängt dahinter ein Puls, stelle sie "
         "LÄNGER als dessen Dauer: sonst wird er vom nächsten nachgetriggert, statt erst sauber zu "
         "Ende zu laufen. Die Vorgabe von 2 s reicht für den üblichen Pfiff von 1,5 s."},
};
// The default 1500 is a rung of the pulse ladder, and the bounds are its first and last rung. A
// default between two rungs, such as 2200, would not be found among the choices.
constexpr WertDef kPuls[] = {
    {.schluessel = "ms",
     .name = "Dauer",
     .typ = "dauer",
     .min = 100,
     .max = 60000,
     .leiter = Leiter::puls,
     .vorgabe = "1500"},
    {.schluessel = "nachtrigger",
     .name = "verlängert sich bei neuem Impuls",
     .typ = "janein",
     .vorgabe = "ja",
     .hinweis = "Aus = genau so lang, egal wie oft neu ausgelöst wird."},
};
// All three times use the ladder that starts with 0, because 0 has a meaning of its own here: no
// cap for maxMs and a fixed time for bisMs. The delay ladder alone starts at 100 and could not
// offer it.
constexpr WertDef kSchritt[] = {
    {.schluessel = "ms",
     .name = "Wartezeit",
     .typ = "dauer",
     .max = 180000,
     .leiter = Leiter::schritt,
     .vorgabe = "2000",
     .hinweis = "So lange bleibt der Schritt mindestens stehen, bevor er weitergibt."},
    {.schluessel = "maxMs",
     .name = "spätestens nach",
     .typ = "dauer",
     .max = 180000,
     .leiter = Leiter::schritt,
     .vorgabe = "0",
     .hinweis = "Not-Deckel: kommt „Weiter, wenn“ bis dahin nicht, geht es trotzdem weiter. 0 = "
                "kein Deckel. Bei einem Schritt, an dem eine Fahrstufe hängt, gehört einer gesetzt "
                "— sonst fährt die Lok weiter, während die Kette wartet."},
    {.schluessel = "bisMs",
     .name = "…bis (Zufall)",
     .typ = "dauer",
     .max = 180000,
     .leiter = Leiter::schritt,
     .vorgabe = "0",
     .hinweis = "Über der Wartezeit: dann wird bei jedem Start dazwischen gewürfelt. 0 oder "
                "kleiner = feste Zeit."},
};
// The option values have the same words as the inputs of "speicher" in kArten but are separate.
// jedeQuelle depends on the input name "setzen", not on this setting.
constexpr WertDef kSpeicher[] = {
    {.schluessel = "vorrang",
     .name = "Vorrang, wenn beides kommt",
     .typ = "auswahl",
     .auswahl = "setzen=Setzen — bleibt im Zweifel AN|ruecksetzen=Rücksetzen — geht im Zweifel AUS",
     .vorgabe = "setzen",
     .hinweis = "Beide Eingänge können im selben Takt anliegen — am Bahnübergang etwa, wenn hinter "
                "dem ausfahrenden Zug schon der nächste einfährt. Dann bleibt der Übergang besser "
                "geschlossen."},
};
// A free number within bounds, without a ladder, so Stufen stays empty.
constexpr WertDef kStrecke[] = {
    {.schluessel = "cm",
     .name = "Strecke (cm)",
     .typ = "zahl",
     .min = 1,
     .max = 500,
     .vorgabe = "10",
     .hinweis = "Gemessen wird ab dem Moment, in dem das Signal kommt — vorwärts wie rückwärts. "
                "Geht das Signal weg, beginnt die Messung beim nächsten Mal neu."},
};
// The default 3000 is a rung (2500, 3000, 3500). symbolWert in kArten refers to the setting "art",
// whose four values also tell the modes apart in stored plans, so they have to stay stable.
constexpr WertDef kVerzoegerung[] = {
    {.schluessel = "art",
     .name = "Art",
     .typ = "auswahl",
     .auswahl = "schieben=alles später — der Eingang kommt unverändert wieder|aus=nur das "
                "Ausschalten — bleibt noch an (Nachlauf)|ein=nur das Einschalten — nur was lange "
                "genug anliegt|beide=beide Kanten — kurze Impulse kommen gar nicht durch",
     .vorgabe = "schieben",
     .hinweis = "„Alles später“ ist das echte Verzögerungsglied: was hereinkommt, kommt "
                "unverändert wieder heraus, nur später — ein Impuls bleibt ein Impuls. „Nachlauf“ "
                "wirkt dagegen sofort und bleibt danach noch stehen (Bahnübergang). Die beiden "
                "letzten VERLANGEN, dass der Eingang die Zeit ununterbrochen anliegt — ein "
                "kürzerer Impuls kommt dann gar nicht erst durch."},
    {.schluessel = "ms",
     .name = "Dauer",
     .typ = "dauer",
     .min = 100,
     .max = 180000,
     .leiter = Leiter::verz,
     .vorgabe = "3000"},
};
// werteFahrstrasse and fahrstrasseWunsch read these keys. The value of "modus" goes unchanged into
// the wish's detail, where ':' separates the fields, so an option value must not contain one. The
// condition on "ueber" matches the evaluation, which leaves the intermediate targets out for
// "rangier" even if the block still stores some.
constexpr WertDef kFahrstrasse[] = {
    {.schluessel = "ziel",
     .name = "Ziel",
     .typ = "objekt",
     .auswahlLeerName = "— wohin der Auslöser sagt —",
     .objektArt = "fahrziel",
     .hinweis =
         "Wohin der Zug fahren soll — ein Block oder ein Bahnhof. Beim Bahnhof wählt Dravo-Talvor "
         "ein freies Gleis, an dem die Gattung hält; ist keines frei, fährt der Zug bis vor den "
         "Bahnhof und wartet dort. Ist es der Block oder Bahnhof, in dem der Zug steht, dreht er "
         "eine Runde. LEER LASSEN heißt: das Ziel kommt vom Auslöser — Taste und Uhrzeit können "
         "eines mitgeben. Gibt auch der keines mit, passiert nichts."},
    {.schluessel = "modus",
     .name = "Modus",
     .typ = "auswahl",
     .auswahl = "fahren=fahren — Weichen werden gestellt|folgen=Weichen folgen — nur Wege, die "
                "schon passend liegen|rangier=rangieren — darf wenden, Tempo gedeckelt",
     .vorgabe = "fahren",
     .hinweis =
         "„Weichen folgen“ stellt nichts: es sucht einen Weg über die Lagen, die ohnehin anliegen. "
         "„Rangieren“ hebt die Richtungs-Tore auf, nicht die Freiheit der Blöcke."},
    {.schluessel = "ueber",
     .name = "Zwischenziele",
     .typ = "objektliste",
     .auswahlLeerName = "keine",
     .objektArt = "fahrziel",
     .hinweis =
         "In dieser Reihenfolge. Auf freier Strecke fährt der Zug durch, an einem Bahnhof hält er "
         "die Haltezeit. Bei einer Runde (Ziel = Start) legen sie fest, wo sie entlangführt.",
     .nurWenn = "modus=fahren,folgen"},
};
// fahrstreckeZiel reads "mass", "cm" and "wagen" once per run, werteFahrstrecke reads "vorhalt" in
// each cycle. Their defaults stand twice, here as text and there as the fallback of b.Text and
// b.Zahl: cm, 10, 1 and 0. They have to agree, or a block without a stored value would run
// differently from what the catalogue states.
constexpr WertDef kFahrstrecke[] = {
    {.schluessel = "mass",
     .name = "Strecke angeben",
     .typ = "auswahl",
     .auswahl = "cm=in Zentimetern|wagen=in Wagenlängen",
     .vorgabe = "cm"},
    {.schluessel = "cm",
     .name = "Strecke (cm)",
     .typ = "zahl",
     .min = 1,
     .max = 500,
     .vorgabe = "10",
     .nurWenn = "mass=cm"},
    {.schluessel = "wagen",
     .name = "Wagenlängen",
     .typ = "zahl",
     .min = 1,
     .max = 30,
     .vorgabe = "1",
     .hinweis = "Gezählt werden die Wagen, die WIRKLICH am Zug hängen, vom führenden Ende her — "
                "und ihre gepflegten Längen summiert. Fehlt eine, wird nicht gefahren.",
     .nurWenn = "mass=wagen"},
    {.schluessel = "tempo",
     .name = "Tempo",
     .typ = "auswahl",
     .auswahl = "rangier=Rangieren|kmh=eigene Geschwindigkeit …|stufe=feste Fahrstufe",
     .auswahlArt = "tempo",
     .vorgabe = "rangier",
     .hinweis = "Zum genauen Positionieren Kriechtempo: beim Anhalten rollt eine Lok mit "
                "eingetragener Bremsverzögerung noch ein Stück aus."},
    {.schluessel = "kmh",
     .name = "Geschwindigkeit (km/h)",
     .typ = "zahl",
     .min = 1,
     .max = 300,
     .vorgabe = "40",
     .nurWenn = "tempo=kmh"},
    {.schluessel = "stufe",
     .name = "Fahrstufe",
     .typ = "stufe",
     .min = 1,
     .max = 126,
     .leiter = Leiter::stufe,
     .vorgabe = "30",
     .nurWenn = "tempo=stufe"},
    kRichtung,
    {.schluessel = "vorhalt",
     .name = "Vorhalt (cm)",
     .typ = "zahl",
     .max = 100,
     .vorgabe = "0",
     .hinweis =
         "Fährt die Lok regelmäßig ein Stück zu weit: einmal nachmessen und die Differenz hier "
         "eintragen. Der Auslauf aus einer eingetragenen Bremsverzögerung kommt automatisch dazu."},
};
// The tempo options are a second copy of those in kFahrstrecke, so a new one has to be added in
// both. "kmh" and "stufe" depend on it: "tempo=kmh" becomes the condition tempo with the single
// value kmh, and for each tempo at most one of the two fields applies.
constexpr WertDef kFahrstufe[] = {
    {.schluessel = "tempo",
     .name = "Tempo",
     .typ = "auswahl",
     .auswahl = "rangier=Rangieren|kmh=eigene Geschwindigkeit …|stufe=feste Fahrstufe",
     .auswahlArt = "tempo",
     .vorgabe = "rangier",
     .hinweis = "Wie schnell, solange das Signal anliegt. Geht es weg, hält die Lok an — eine "
                "Rangierfahrt ist damit so lang wie ihr Puls."},
    {.schluessel = "kmh",
     .name = "Geschwindigkeit (km/h)",
     .typ = "zahl",
     .min = 1,
     .max = 300,
     .vorgabe = "40",
     .hinweis = "Vorbild-Geschwindigkeit. Was daraus auf der Anlage wird, rechnet der Sirdal aus "
                "Maßstab und der gelernten Kennlinie DIESER Lok.",
     .nurWenn = "tempo=kmh"},
    {.schluessel = "stufe",
     .name = "Fahrstufe",
     .typ = "stufe",
     .min = 1,
     .max = 126,
     .leiter = Leiter::stufe,
     .vorgabe = "30",
     .hinweis = "Roh an den Decoder, ohne Kennlinie — bei jeder Lok etwas anderes.",
     .nurWenn = "tempo=stufe"},
    kRichtung,
};
// The function key itself is not among the settings: kArten asks for it as the block's detail
// through brauchtDetail. Only the effect on that key is chosen here.
constexpr WertDef kLokfunktion[] = {
    {.schluessel = "wirkung",
     .name = "Wirkung",
     .typ = "auswahl",
     .auswahl = "folgt=an/aus — folgt dem Eingang|an=nur einschalten|aus=nur "
                "ausschalten|umschalten=umschalten (an ↔ aus)",
     .vorgabe = "folgt",
     .hinweis =
         "„an/aus“ nimmt die Taste in Besitz und schaltet sie am Ende wieder aus. Die drei anderen "
         "fassen sie beim KOMMEN des Signals einmal an und lassen sie dann in Ruhe."},
};
// Several settings depend on two others at once. "protokoll=dcc,motorola|wirkung=folgt,stellen"
// becomes two entries in NurWenn: protokoll with dcc and motorola, wirkung with folgt and stellen.
// Each condition key may appear once per setting, since the result is a map. The two state lists
// use the marker kZustaende, because their options come from schaltZustandsWahl() while the
// catalogue is built.
constexpr WertDef kSchaltdecoder[] = {
    {.schluessel = "wirkung",
     .name = "Wirkung",
     .typ = "auswahl",
     .auswahl = "folgt=folgt — EIN das eine, AUS das andere|stellen=nur schalten, wenn das Signal "
                "KOMMT|umschalten=umschalten — bei jedem Signal das andere",
     .vorgabe = "folgt",
     .hinweis =
         "Alle drei reagieren nur darauf, dass sich am Eingang etwas ÄNDERT — ein frisch geladener "
         "Plan schaltet nichts. „nur schalten“ gibt bei JEDEM Kommen einen Befehl, auch wenn der "
         "Ausgang schon so steht: ein Entkuppler will jedes Mal seinen Puls.",
     .vorObjekt = true},
    {.schluessel = "protokoll",
     .name = "Protokoll",
     .typ = "auswahl",
     .auswahl = "dcc=DCC Basic|dccext=DCC Extended|motorola=Motorola|pv=Pravik-Vortell-Knoten",
     .auswahlVomObjekt = true,
     .vorgabe = "dcc"},
    {.schluessel = "adresse",
     .name = "Adresse",
     .typ = "zahl",
     .min = 1,
     .max = 2048,
     .hinweis = "Die Zubehör-Adresse, wie sie am Decoder eingestellt ist (ab 1).",
     .nurWenn = "protokoll=dcc,dccext,motorola"},
    {.schluessel = "knoten",
     .name = "Knoten",
     .typ = "auswahl",
     .auswahlArt = "pravikknoten",
     .hinweis = "Aus der Kommandoliste des Pravik-Vortells.",
     .nurWenn = "protokoll=pv"},
    {.schluessel = "ausgang",
     .name = "Ausgang bei EIN",
     .typ = "auswahl",
     .auswahl = "gruen=grün (gerade)|rot=rot (abzweig)",
     .vorgabe = "gruen",
     .nurWenn = "protokoll=dcc,motorola|wirkung=folgt,stellen"},
    {.schluessel = "zustand",
     .name = "Zustand bei EIN",
     .typ = "auswahl",
     .auswahl = kZustaende,
     .auswahlVonWert = "knoten",
     .vorgabe = "1",
     .nurWenn = "protokoll=pv"},
    {.schluessel = "zustandAus",
     .name = "Zustand bei AUS",
     .typ = "auswahl",
     .auswahl = kZustaende,
     .auswahlVonWert = "knoten",
     .vorgabe = "0",
     .hinweis = "Die Namen der Zustände kommen aus der Kommandoliste — was sie bewirken, legt das "
                "Kommando des Knotens fest.",
     .nurWenn = "protokoll=pv|wirkung=folgt,umschalten"},
    {.schluessel = "aspekt",
     .name = "Aspekt bei EIN",
     .typ = "zahl",
     .max = 127,
     .vorgabe = "1",
     .nurWenn = "protokoll=dccext"},
    {.schluessel = "aspektAus",
     .name = "Aspekt bei AUS",
     .typ = "zahl",
     .max = 127,
     .vorgabe = "0",
     .hinweis = "Ein Aspekt bleibt stehen, bis ein anderer kommt. Welcher was zeigt, steht in der "
                "Anleitung des Decoders.",
     .nurWenn = "protokoll=dccext|wirkung=folgt,umschalten"},
};
// lageAus has no default on purpose of its blank choice, "die andere Lage"; lage has one and is
// also what symbolWert refers to. The options gerade and abzweig are written out in both and have
// to be kept alike.
constexpr WertDef kWeiche[] = {
    {.schluessel = "wirkung",
     .name = "Wirkung",
     .typ = "auswahl",
     .auswahl = "folgt=folgt — EIN die eine Lage, AUS die andere|stellen=nur stellen, wenn das "
                "Signal KOMMT|umschalten=umschalten — bei jedem Signal in die andere Lage",
     .vorgabe = "folgt",
     .hinweis = "Alle drei reagieren nur darauf, dass sich am Eingang etwas ÄNDERT — ein Plan, an "
                "dem gerade nichts passiert, legt nie eine Weiche um, und eine Handschaltung "
                "bleibt stehen. „folgt“ schaltet in beide Richtungen (Schranke zu und wieder auf), "
                "„nur stellen“ und „umschalten“ reagieren allein auf das KOMMEN des Signals. "
                "„umschalten“ geht dabei von der Lage aus, die WIRKLICH anliegt.",
     .vorObjekt = true},
    {.schluessel = "lage",
     .name = "Lage bei EIN",
     .typ = "auswahl",
     .auswahl = "gerade=Gerade|abzweig=Abzweig",
     .auswahlVomObjekt = true,
     .vorgabe = "abzweig",
     .nurWenn = "wirkung=folgt,stellen"},
    {.schluessel = "lageAus",
     .name = "Lage bei AUS",
     .typ = "auswahl",
     .auswahl = "gerade=Gerade|abzweig=Abzweig",
     .auswahlVomObjekt = true,
     .auswahlLeerName = "die andere Lage",
     .hinweis = "Nur bei „folgt“: wohin die Weiche geht, wenn das Signal wieder weggeht. Bei zwei "
                "Lagen genügt „die andere Lage“.",
     .nurWenn = "wirkung=folgt"},
};

// One row per kind. The order of rows does not reach the outside, as the catalogue is a map and
// Arten sorts again, but art has to be unique: a second row with the same art would be dropped by
// emplace. rolle steers more than the sorting. It decides in infoAus whether there are inputs, and
// in brauchtHerkunft whether a blank object can ask for the triggering train. Inputs and outputs
// are named here by the keys that wires and signals use, such as "setzen" or "fertig".
constexpr ArtDef kArten[] = {
    {.art = "abfahrt",
     .name = "Abfahrt-Anfrage",
     .rolle = "sensor",
     .was = "ein Zug will hier losfahren und wartet auf die Freigabe",
     .kurz = "wartet auf Freigabe",
     .brauchtObjekt = true,
     .objektArt = "block",
     .objektName = "Block",
     .werte = kAbfahrt},
    {.art = "block",
     .name = "Block belegt",
     .rolle = "sensor",
     .was = "an, solange ein Zug im Block steht",
     .brauchtObjekt = true,
     .objektArt = "block",
     .objektName = "Block",
     .widget = "blockband",
     .werte = kBlock},
    {.art = "melder",
     .name = "Melder",
     .rolle = "sensor",
     .was = "an, solange der Belegtmelder belegt ist",
     .kurz = "belegt = an",
     .brauchtObjekt = true,
     .objektArt = "melder"},
    {.art = "punkt",
     .name = "Punkt im Block",
     .rolle = "sensor",
     .was = "ein Impuls, wenn der Zug eine Stelle überfährt",
     .brauchtObjekt = true,
     .objektArt = "block",
     .objektName = "Block",
     .widget = "blockband",
     .werte = kPunkt},
    {.art = "taste",
     .name = "Taste",
     .rolle = "sensor",
     .was = "Knopf in der Werkstatt — auslösen, ohne dass ein Zug fährt",
     .kurz = "Knopf zum Prüfen",
     .werte = kTaste},
    {.art = "tempowechsel",
     .name = "Tempowechsel",
     .rolle = "sensor",
     .was = "ein Impuls, wenn ein Zug der Automatik in die gewählte Tempostufe wechselt",
     .kurz = "Zug wechselt das Tempo",
     .werte = kTempowechsel},
    {.art = "zeit",
     .name = "Uhrzeit",
     .rolle = "sensor",
     .was = "ein Impuls zur eingestellten Zeit — einmal, im Takt oder zufällig, an den gewählten "
            "Wochentagen",
     .kurz = "schlägt zur Zeit",
     .widget = "zeitplan",
     .werte = kZeit},
    {.art = "flanke",
     .name = "Flanke",
     .rolle = "logik",
     .was = "ein Impuls, wenn sich der Eingang ändert",
     .symbolWert = "art",
     .werte = kFlanke},
    {.art = "nacheinander",
     .name = "Einer nach dem anderen",
     .rolle = "logik",
     .was = "lässt immer nur EINEN Eingang durch, bis der fertig ist",
     .kurz = "einer zur Zeit",
     .mehrfachEin = true,
     .werte = kNacheinander},
    {.art = "nicht",
     .name = "NICHT",
     .rolle = "logik",
     .was = "kehrt den Eingang um",
     .kurz = "kehrt um"},
    {.art = "oder",
     .name = "ODER",
     .rolle = "logik",
     .was = "an, wenn MINDESTENS EIN Eingang an ist",
     .kurz = "mindestens einer an",
     .mehrfachEin = true},
    {.art = "puls",
     .name = "Puls",
     .rolle = "logik",
     .was = "Impuls rein → Ausgang für eine feste Zeit an",
     .werte = kPuls},
    {.art = "schritt",
     .name = "Schritt",
     .rolle = "logik",
     .was = "ein Schritt einer Kette: an „aktiv“ hängen die Aktionen, „fertig“ weckt den nächsten",
     .kurz = "läuft, dann weiter",
     .ein = "an|weiter|abbruch",
     .einNamen = "an=Start|weiter=Weiter, wenn|abbruch=Abbruch",
     .einKurz = "an=▶|weiter=?|abbruch=✕",
     .einFrei = "weiter|abbruch",
     .aus = "aktiv|fertig",
     .ausNamen = "aktiv=Aktiv|fertig=Fertig",
     .ausKurz = "aktiv=A|fertig=F",
     .werte = kSchritt},
    {.art = "speicher",
     .name = "Speicher",
     .rolle = "logik",
     .was = "merkt sich ein „an“, bis das Rücksetzen kommt — die Lok kommt vom Setzen",
     .kurz = "hält den Zustand",
     .ein = "setzen|ruecksetzen",
     .einNamen = "setzen=Setzen|ruecksetzen=Rücksetzen",
     .einKurz = "setzen=S|ruecksetzen=R",
     .werte = kSpeicher},
    {.art = "strecke",
     .name = "Strecke gefahren",
     .rolle = "logik",
     .was = "an, sobald der Zug seit dem Signal weit genug gefahren ist",
     .kurz = "misst die Fahrstrecke",
     .brauchtObjekt = true,
     .objektArt = "zug",
     .objektName = "Zug",
     .objektLeerName = "der auslösende Zug",
     .werte = kStrecke},
    {.art = "und",
     .name = "UND",
     .rolle = "logik",
     .was = "an, wenn ALLE Eingänge an sind",
     .kurz = "alle Eingänge an",
     .mehrfachEin = true},
    {.art = "verzoegerung",
     .name = "Verzögerung",
     .rolle = "logik",
     .was = "gibt den Eingang später wieder aus",
     .kurz = "später",
     .symbolWert = "art",
     .werte = kVerzoegerung},
    {.art = "entkuppler",
     .name = "Entkuppler",
     .rolle = "aktor",
     .was = "gibt am Entkupplungsgleis aus dem Gleisplan einen Puls, sobald das Signal kommt",
     .brauchtObjekt = true,
     .objektArt = "entkuppler",
     .objektName = "Entkupplungsgleis"},
    {.art = "fahrstrasse",
     .name = "Fahrstraße",
     .rolle = "aktor",
     .was = "bucht eine Fahrstraße zu einem Block und fährt sie ab",
     .kurz = "fährt zum Block",
     .aus = "fertig|abgelehnt",
     .ausNamen = "fertig=Angekommen|abgelehnt=Abgelehnt",
     .ausKurz = "fertig=✓|abgelehnt=✕",
     .brauchtObjekt = true,
     .objektArt = "zug",
     .objektName = "Zug",
     .objektLeerName = "der auslösende Zug",
     .werte = kFahrstrasse},
    {.art = "fahrstrecke",
     .name = "Fahre Strecke",
     .rolle = "aktor",
     .was = "fährt eine bestimmte Strecke weit und hält dann von selbst",
     .kurz = "fährt ein Stück",
     .aus = "fertig",
     .ausNamen = "fertig=Fertig",
     .ausKurz = "fertig=F",
     .brauchtObjekt = true,
     .objektArt = "zug",
     .objektName = "Zug",
     .objektLeerName = "der auslösende Zug",
     .werte = kFahrstrecke},
    {.art = "fahrstufe",
     .name = "Fahrstufe",
     .rolle = "aktor",
     .was = "lässt eine Lok fahren, solange das Signal anliegt",
     .kurz = "fährt",
     .brauchtObjekt = true,
     .objektArt = "lok",
     .objektName = "Lok",
     .objektLeerName = "die auslösende Lok",
     .werte = kFahrstufe},
    {.art = "freigabe",
     .name = "Abfahrt freigeben",
     .rolle = "aktor",
     .was = "lässt den wartenden Zug losfahren",
     .kurz = "gibt frei",
     .brauchtObjekt = true,
     .objektArt = "zug",
     .objektName = "Zug",
     .objektLeerName = "der wartende Zug"},
    {.art = "lokfunktion",
     .name = "Lok-Funktion",
     .rolle = "aktor",
     .was = "Pfiff, Licht, Sound",
     .brauchtObjekt = true,
     .objektArt = "lok",
     .objektName = "Lok",
     .brauchtDetail = true,
     .detailName = "Funktionstaste",
     .detailArt = "funktion",
     .objektLeerName = "die auslösende Lok",
     .werte = kLokfunktion},
    {.art = "schaltdecoder",
     .name = "Schaltdecoder",
     .rolle = "aktor",
     .was = "schaltet eine Zubehör-Adresse (DCC, Motorola) oder einen Pravik-Vortell-Knoten",
     .brauchtObjekt = true,
     .objektArt = "zentrale",
     .objektName = "Zentrale",
     .werte = kSchaltdecoder},
    {.art = "weiche",
     .name = "Weiche",
     .rolle = "aktor",
     .was = "stellt eine Weiche aus dem Gleisplan (auch Schranke, Läutwerk, wenn sie dort als "
            "Weiche stehen)",
     .brauchtObjekt = true,
     .objektArt = "weiche",
     .objektName = "Weiche",
     .symbolWert = "lage",
     .werte = kWeiche},
};

// The parts are views into s and live only as long as its text, which for the tables is the whole
// run. Empty text gives no part at all, but empty parts between or after separators are kept:
// "a||b" gives three, "a|" gives two.
std::vector<std::string_view> teile(std::string_view s, char trenner) {
  std::vector<std::string_view> aus;
  if (s.empty()) return aus;
  size_t von = 0;
  for (;;) {
    const size_t p = s.find(trenner, von);
    aus.push_back(s.substr(von, p == std::string_view::npos ? std::string_view::npos : p - von));
    if (p == std::string_view::npos) return aus;
    von = p + 1;
  }
}

// Copies the parts into strings of their own: "an|weiter|abbruch" gives three entries, and an
// unset field an empty list.
json::List<std::string> liste(std::string_view s) {
  json::List<std::string> aus;
  for (std::string_view t : teile(s, '|')) aus.emplace_back(t);
  return aus;
}

json::Map<std::string, std::string> karte(std::string_view s) {
  json::Map<std::string, std::string> aus;
  for (std::string_view t : teile(s, '|')) {
    // Cuts at the first '=': "weiter=Weiter, wenn" gives key weiter and name "Weiter, wenn". A
    // part without '=' would serve as key and value alike, because npos + 1 wraps to 0.
    const size_t p = t.find('=');
    aus.emplace(std::string(t.substr(0, p)), std::string(t.substr(p + 1)));
  }
  return aus;
}

json::List<double> leiter(Leiter l) {
  // Without a default branch: a new enumerator needs its own case, otherwise its settings fall
  // through to the empty list at the end and lose their rungs.
  switch (l) {
    case Leiter::keine:
      return {};
    case Leiter::puls:
      return pulsStufen();
    case Leiter::verz:
      return verzStufen();
    case Leiter::stufe:
      return stufenLeiter();
    case Leiter::schritt:
      return schrittStufen();
  }
  return {};
}

// Unpacks one table row into the record that owns its strings. Plain fields are copied as they
// are; the ladder, the options and the conditions are expanded. A new field of WertDef has no
// effect until it is copied here.
ArtWert wertAus(const WertDef& d) {
  ArtWert w;
  w.Schluessel = d.schluessel;
  w.Name = d.name;
  w.Typ = d.typ;
  w.Min = d.min;
  w.Max = d.max;
  w.Stufen = leiter(d.leiter);
  // The marker is compared by its text. It must be caught before the splitting, which would
  // otherwise turn it into an option of its own.
  if (d.auswahl == kZustaende) {
    for (ArtOption& o : schaltZustandsWahl()) w.Auswahl.push_back(std::move(o));
  } else {
    for (std::string_view t : teile(d.auswahl, '|')) {
      const size_t p = t.find('=');
      w.Auswahl.push_back({std::string(t.substr(0, p)), std::string(t.substr(p + 1))});
    }
  }
  w.AuswahlVomObjekt = d.auswahlVomObjekt;
  w.AuswahlArt = d.auswahlArt;
  w.AuswahlVonWert = d.auswahlVonWert;
  w.AuswahlLeerName = d.auswahlLeerName;
  w.ObjektArt = d.objektArt;
  w.Vorgabe = d.vorgabe;
  w.Hinweis = d.hinweis;
  // Split twice, by '|' into conditions and by ',' into the accepted values: "modus=fahren,folgen"
  // gives modus with fahren and folgen. Values therefore cannot contain a comma.
  for (std::string_view t : teile(d.nurWenn, '|')) {
    const size_t p = t.find('=');
    json::List<std::string> werte;
    for (std::string_view v : teile(t.substr(p + 1), ',')) werte.emplace_back(v);
    w.NurWenn.emplace(std::string(t.substr(0, p)), std::move(werte));
  }
  w.NurWennGebraucht = d.nurWennGebraucht;
  w.VorObjekt = d.vorObjekt;
  return w;
}

// Unpacks one kind with its settings. Called once per row while katalog() is built, so its cost
// does not recur with lookups.
ArtInfo infoAus(const ArtDef& d) {
  ArtInfo a;
  a.Art = d.art;
  a.Name = d.name;
  a.Rolle = d.rolle;
  a.Was = d.was;
  a.Kurz = d.kurz;
  // A sensor has no input at all; every other kind at least the unnamed one.
  if (d.rolle != "sensor") a.Eingaenge = d.ein.empty() ? json::List<std::string>{""} : liste(d.ein);
  a.EinNamen = karte(d.einNamen);
  a.EinKurz = karte(d.einKurz);
  a.EinFrei = liste(d.einFrei);
  // Lists the named outputs only. The default output "" is not among them, although
  // werteFahrstrasse sets it beside "fertig" and "abgelehnt".
  a.Ausgaenge = liste(d.aus);
  a.AusNamen = karte(d.ausNamen);
  a.AusKurz = karte(d.ausKurz);
  a.MehrfachEin = d.mehrfachEin;
  a.BrauchtObjekt = d.brauchtObjekt;
  a.ObjektArt = d.objektArt;
  a.ObjektName = d.objektName;
  a.Widget = d.widget;
  a.Symbol = d.art;
  a.SymbolWert = d.symbolWert;
  a.BrauchtDetail = d.brauchtDetail;
  a.DetailName = d.detailName;
  a.DetailArt = d.detailArt;
  a.ObjektLeerName = d.objektLeerName;
  // Keeps the order of the table, so rows there can be arranged to have a choice such as "tempo"
  // come before the fields that depend on it.
  for (const WertDef& w : d.werte) a.Werte.push_back(wertAus(w));
  return a;
}

using Katalog = std::map<std::string, ArtInfo, std::less<>>;

const Katalog& katalog() {
  // Built on the first call; C++ lets one thread do it while others wait. Nothing called during
  // the build, schaltZustandsWahl() included, may come back to katalog(), because entering the
  // initialisation of a static again is undefined. Afterwards the map is const, which keeps the
  // pointers from artInfo valid.
  static const Katalog k = [] {
    Katalog m;
    for (const ArtDef& d : kArten) m.emplace(std::string(d.art), infoAus(d));
    return m;
  }();
  return k;
}

// Ranks sensors before logic before the rest. A role that is neither "sensor" nor "logik", a
// misspelt one too, sorts among the actors.
int rollenRang(std::string_view rolle) {
  if (rolle == "sensor") return 0;
  if (rolle == "logik") return 1;
  return 2;
}

}  // namespace

// These three expand their ladder anew on every call and return a vector that the caller may
// change.
std::vector<double> pulsStufen() { return leiterAus(kPulsLeiter); }
std::vector<double> verzStufen() { return leiterAus(kVerzLeiter); }
std::vector<double> stufenLeiter() { return leiterAus(kStufenLeiter); }

std::vector<double> schrittStufen() {
  // The delay ladder with a 0 in front: 0, 100, 200 up to 180000, 58 values in all.
  std::vector<double> v{0};
  const std::vector<double> verz = verzStufen();
  v.insert(v.end(), verz.begin(), verz.end());
  return v;
}

// Calling it early moves the cost of building out of the first lookup; further calls do nothing,
// as the static already exists.
void katalogBauen() { static_cast<void>(katalog()); }

const ArtInfo* artInfo(std::string_view art) {
  const Katalog& k = katalog();
  // The map's transparent std::less<> lets it search with the string_view directly, without
  // building a string for each lookup.
  auto it = k.find(art);
  // Null for an unknown kind, which callers have to test, as brauchtHerkunft and hatWert do.
  // Otherwise the pointer refers into the shared catalogue and stays valid until the program ends.
  return it == k.end() ? nullptr : &it->second;
}

std::vector<ArtInfo> Arten() {
  std::vector<ArtInfo> aus;
  aus.reserve(katalog().size());
  for (const auto& [art, info] : katalog()) {
    // A full copy, so the caller may change or move the entries without touching the catalogue.
    aus.push_back(info);
    aus.back().Art = art;
  }
  // The map gives byte order of the keys; the role order goes on top of it.
  std::stable_sort(aus.begin(), aus.end(), [](const ArtInfo& a, const ArtInfo& b) {
    // Compares the rank alone, so the sort has to be stable to keep the alphabetical order within
    // a role: "abfahrt" to "zeit" for the sensors, then "flanke" to "verzoegerung", then
    // "entkuppler" to "weiche".
    return rollenRang(a.Rolle) < rollenRang(b.Rolle);
  });
  return aus;
}

}  // namespace talvor::ablauf
