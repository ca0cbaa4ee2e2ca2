/*
 * Turns the short code words of analog driving into German sentences, gives the analog records
 * their JSON keys and carries a request's analog view in its context. Three constant tables hold
 * the words: refusal reasons, release results and locks. The lookups return nothing for an unknown
 * word, and the message builders then supply a general sentence, so the user gets a text in either
 * case. AnalogAbsage combines the refusal and lock tables into one message and wraps it as an
 * error. The tables are constant, so calls may come in any order and from any task.
 */
#include "sirdal/driver/analog.h"

#include <utility>

#include "base/json_record.h"

namespace talvor::sirdal::driver {

TALVOR_JSON_FIELDS(AnalogHaltStand, TALVOR_FIELD(Ergebnis, "ergebnis", json::kOmitEmpty),
                   TALVOR_FIELD(Uhrzeit, "uhrzeit", json::kOmitEmpty));

TALVOR_JSON_FIELDS(AnalogBooster, TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Adresse, "adresse"),
                   TALVOR_FIELD(Firmware, "firmware"), TALVOR_FIELD(Mindest, "mindest"),
                   TALVOR_FIELD(OK, "ok"), TALVOR_FIELD(Grund, "grund", json::kOmitEmpty));

// The list member is written as "liste", and AnalogStand puts this record under "booster", so a
// reader finds the single boosters at booster.liste.
TALVOR_JSON_FIELDS(AnalogBoosterPruefung, TALVOR_FIELD(Gelesen, "gelesen"),
                   TALVOR_FIELD(Frei, "frei"), TALVOR_FIELD(Booster, "liste"));

// The skipped interruption number and its reason do not reach a reader of this JSON; code that
// needs them has to take them from the record itself.
TALVOR_JSON_FIELDS(AnalogStand, TALVOR_FIELD(Faehigkeiten, "faehigkeiten"),
                   TALVOR_FIELD(Fahrweg, "fahrweg"), TALVOR_FIELD(Gueltig, "gueltig"),
                   TALVOR_FIELD(Frisch, "frisch"), TALVOR_FIELD(Freigabe, "freigabe"),
                   TALVOR_FIELD(Fahrstufe, "fahrstufe"), TALVOR_FIELD(Fahrer, "fahrer"),
                   TALVOR_FIELD(Sperren, "sperren"), TALVOR_FIELD(Halt, "halt"),
                   TALVOR_FIELD(Verbunden, "verbunden"), TALVOR_SKIP(Unterbrechung),
                   TALVOR_SKIP(UnterbrechungGrund), TALVOR_FIELD(Booster, "booster"));

namespace {

using Zeile = std::pair<std::string_view, std::string_view>;

// Only the first two words report a saved release. "keine_antwort" and "keine_bestaetigung" leave
// the outcome open, so they must not be treated as proof that nothing was switched.
constexpr Zeile kFreigabe[] = {
    {"gespeichert_an", "Analog ist am Ostrel jetzt erlaubt und gespeichert."},
    {"gespeichert_aus", "Analog ist am Ostrel jetzt ausgeschaltet und gespeichert."},
    {"laeuft", "Analog läuft gerade — erst anhalten, dann einschalten."},
    {"speichert",
     "Am Ostrel wird gerade gespeichert — bitte warten, bis das Speichern fertig ist."},
    {"fehlgeschlagen",
     "Der Ostrel konnte die Freigabe nicht speichern — bitte noch einmal versuchen."},
    {"keine_bestaetigung",
     "Der Ostrel hat das Speichern nicht bestätigt — bitte die Anzeige prüfen und "
     "gegebenenfalls noch einmal schalten."},
    {"veraltet", "Der Stand des Ostrels hat sich gerade geändert — bitte noch einmal schalten."},
    {"update",
     "Am Ostrel läuft ein Firmware-Update — die Freigabe lässt sich gerade nicht schalten."},
    {"nicht_unterstuetzt", "Dieser Ostrel kann die Analog-Freigabe nicht schalten (nur Anzeige)."},
    {"keine_verbindung", "Keine Verbindung zum Ostrel — die Freigabe wurde nicht geschaltet."},
    {"kein_analog", "Dieser Ostrel bietet keinen Analog-Fahrweg an."},
    {"unbekannt", "Der Analog-Stand des Ostrels ist gerade unbekannt — bitte gleich noch einmal."},
    {"keine_antwort",
     "Keine Antwort vom Ostrel — ob die Freigabe geschaltet wurde, ist offen; der Stand wird "
     "neu gelesen."},
};

// Several words also occur in the other tables with a different sentence, so a word has to be
// looked up in the table it belongs to. "zaehler" here means the connection's command identifiers
// are used up, whereas the lock "zaehler" means the station's own counter, which this table calls
// "zaehler_ostrel". The sentences of "gesperrt" and "booster" end in a dash and rely on the locks
// or the detail to complete them.
constexpr Zeile kAbsage[] = {
    {"keine_verbindung", "Keine Verbindung zum Ostrel — Analog fährt nicht."},
    {"kein_analog", "Dieser Ostrel bietet keinen Analog-Fahrweg an."},
    {"nicht_frei",
     "Der Ostrel hat den Analog-Fahrweg auf dieser Verbindung nicht freigegeben — nur Anzeige."},
    {"unbekannt",
     "Analog-Stand des Ostrels unbekannt — wird neu gelesen, bitte gleich noch einmal."},
    {"nicht_frisch",
     "Keine aktuelle Antwort vom Ostrel — Analog fährt erst mit frischem Stand wieder an."},
    {"aus", "Analog ist am Ostrel nicht erlaubt (Freigabe aus)."},
    {"speicher", "Die Analog-Freigabe des Ostrels ist nicht lesbar."},
    {"gesperrt", "Analog gesperrt —"},
    {"veraltet",
     "Der Ostrel hat den Fahrbefehl als veraltet abgelehnt — Stand wird neu gelesen, bitte neu "
     "stellen."},
    {"richtung", "Richtungswechsel nur im Stand — der Ostrel hat die Analoglok angehalten."},
    {"ueberholt",
     "Ein neuerer Befehl hat diesen Analog-Befehl überholt (z. B. von einem anderen Programm)."},
    {"unterbrochen", "Ein Halt ging vor — der Analog-Fahrbefehl wurde nicht ausgeführt."},
    {"halt", "Ein Halt kam dazwischen — der wartende Analog-Fahrbefehl wurde verworfen."},
    {"zu_alt", "Der Analog-Fahrbefehl wartete zu lange auf die Leitung und wurde verworfen."},
    {"lebenszeichen", "Der Ostrel bestätigt das Lebenszeichen nicht — Analog fährt nicht an."},
    {"keine_antwort",
     "Keine Antwort vom Ostrel — Analog-Befehl nicht bestätigt, Stand wird neu gelesen."},
    {"kurz_abgelehnt", "Der Ostrel lehnt gerade jeden Analog-Befehl ab (läuft ein Update?)."},
    {"antwort_unklar",
     "Die Antwort des Ostrels passt nicht zum Analog-Befehl — nicht als ausgeführt gewertet."},
    {"neustart", "Der Ostrel wurde neu gestartet — Analog-Befehl verworfen, bitte neu stellen."},
    {"zaehler",
     "Die Befehlskennungen dieser Verbindung sind erschöpft — die Verbindung wird neu "
     "aufgebaut."},
    {"zaehler_ostrel", "Der Analog-Zähler des Ostrels ist erschöpft — Ostrel neu starten."},
    {"update", "Am Ostrel läuft ein Firmware-Update — Analog ist gesperrt."},
    {"falscher_wert", "Der Ostrel hat den Fahrwert abgelehnt."},
    {"abgelehnt", "Der Ostrel hat den Analog-Befehl abgelehnt."},
    {"kein_ostrel",
     "Eine Analoglok gehört fest zu einem Ostrel — bitte im Lok-Dialog einen Ostrel wählen."},
    {"nicht_aktiv",
     "Diese Analoglok ist nicht der aktive Fahrkanal ihres Ostrels — alle Analog-Datensätze "
     "steuern dasselbe Gleissignal."},
    {"nummer", "Diese Analoglok hat keine gültige Analog-Nummer (ab 20001)."},
    {"nummer_doppelt", "Diese Analog-Nummer ist im Projekt doppelt vergeben."},
    {"digital_nummer",
     "Nummern ab 20001 sind Analogloks vorbehalten — bitte eine Digitaladresse eintragen."},
    {"funktionen", "Eine Analoglok hat keine Funktionen."},
    {"cv", "Eine Analoglok hat keinen Decoder — CV, POM, RailCom und mfx gibt es dort nicht."},
    {"traktion", "Mehrfachtraktion mit einer Analoglok ist in dieser Version gesperrt."},
    {"falsche_zentrale", "Eine Analoglok fährt nur über ihren eigenen Ostrel."},
    {"unterbrochen_neu",
     "Die Analogfahrt wurde unterbrochen (Halt, Fahrstrom aus, Neustart oder neue Verbindung) "
     "— sie fährt erst nach einer neuen Abfahrt wieder an."},
    {"kanal_faehrt",
     "Während die Analoglok fährt, lässt sich der Fahrkanal nicht wechseln — erst anhalten."},
    {"booster", "Die Booster dieses Ostrels sind für Analog nicht freigegeben —"},
    {"booster_gesperrt", "Analog gesperrt — siehe Logbuch."},
    {"booster_ungelesen",
     "Der Dravo-Bus dieses Ostrels ist noch nicht gelesen — ob seine Booster Analog können, "
     "ist unbekannt."},
    {"kein_digital",
     "Die Analoglok ist kein Digitaldecoder — Nummern ab 20001 und der Analog-Typ gehen nie "
     "als Digitalbefehl hinaus."},
    {"fahrstufen",
     "Die Analoglok fährt mit 28 Fahrstufen — dieser Fahrbefehl kam in einer anderen Skala. "
     "Bitte die Seite neu laden."},
};

// The field bit is a mask value, not a position: "booster" has 64, not 6. Each row has its own
// power of two, so one integer can hold several locks at once; "stop" with "extern" is 1 + 8 = 9.
// The table's order is not the numeric one, so a row cannot be found by its bit's position.
struct Sperre {
  std::string_view code;
  std::string_view satz;
  int64_t bit;
};

// In the order the station's locks are listed.
constexpr Sperre kSperren[] = {
    {"stop", "Gleisspannung ist aus (STOP).", 1},
    {"update", "Ein Firmware-Update läuft.", 2},
    {"protokoll", "Die Gleisprotokolle des Ostrels erlauben gerade kein Analog.", 4},
    {"extern", "Externer Eingang oder Sniffer am Ostrel aktiv.", 8},
    {"ausgang", "Fehler an Booster oder Gleisausgang gemeldet.", 2048},
    {"booster", "Die Ausgangskette (Booster) ist für Analog nicht freigegeben.", 64},
    {"speicher", "Die gespeicherte Analog-Freigabe ist nicht lesbar.", 32},
    {"aus_riegel", "Die Freigabe wird gespeichert — bis dahin ist Analog gesperrt.", 512},
    {"zaehler", "Der Analog-Zähler des Ostrels ist erschöpft — Ostrel neu starten.", 1024},
    {"epoche", "Der Ostrel hat keine sichere Neustartkennung.", 128},
    {"nicht_bereit", "Die Analog-Ausgabe dieser Firmware ist nicht freigegeben.", 16},
};

// Taking the array by reference lets the compiler deduce N, so one function serves tables of
// different lengths. The comparison is exact, including case, and the first match wins; a second
// row with the same word would never be reached. The returned view points at a string literal and
// stays valid for the whole run.
template <size_t N>
std::optional<std::string_view> suchen(const Zeile (&tabelle)[N], std::string_view code) {
  for (const Zeile& z : tabelle)
    if (z.first == code) return z.second;
  return std::nullopt;
}

// Serves both SperreSatz and SperreBit, so a lock's sentence and bit come from the same row. The
// pointer leads into the constant table and needs no release; it is null for an unknown code,
// which both callers check.
const Sperre* sperre(std::string_view code) {
  for (const Sperre& s : kSperren)
    if (s.code == code) return &s;
  return nullptr;
}

// The writer and the reader below share this key. It is local to this file, so other code reaches
// the value through those two functions.
constexpr base::ContextKey analogSichtSchluessel{"analogSicht"};

}  // namespace

std::optional<std::string_view> AbsageSatz(std::string_view grund) {
  return suchen(kAbsage, grund);
}

std::optional<std::string_view> FreigabeSatz(std::string_view grund) {
  return suchen(kFreigabe, grund);
}

std::optional<std::string_view> SperreSatz(std::string_view code) {
  const Sperre* s = sperre(code);
  if (!s) return std::nullopt;
  return s->satz;
}

// No row has the bit 0, so 0 clearly means unknown, and combining it into a mask with OR changes
// nothing.
int64_t SperreBit(std::string_view code) {
  const Sperre* s = sperre(code);
  return s ? s->bit : 0;
}

// Grund "gesperrt" with the single lock "stop" and no detail gives "Analog gesperrt —
// Gleisspannung ist aus (STOP)." An unknown reason or lock is quoted by its code instead of being
// dropped, so the message still shows what was reported.
std::string AnalogAbsage::Nachricht() const {
  std::string text;
  if (std::optional<std::string_view> satz = AbsageSatz(Grund))
    text = std::string(*satz);
  else
    text = "Analog-Befehl nicht ausgeführt (" + Grund + ").";
  // The blank is added only when a lock follows, so a refusal without locks ends right after the
  // reason's sentence.
  if (!Sperren.empty()) {
    text += " ";
    for (size_t i = 0; i < Sperren.size(); ++i) {
      if (i > 0) text += "; ";
      if (std::optional<std::string_view> satz = SperreSatz(Sperren[i]))
        text += *satz;
      else
        text += "Sperre „" + Sperren[i] + "“.";
    }
  }
  if (!Detail.empty()) text += " " + Detail;
  return text;
}

// The record goes along with the text, so the code words are handed on and not just the finished
// sentence. The kind is passed by address; as an inline constant it has one address in the whole
// program.
base::Error AnalogAbsage::Error() const {
  return base::Error::withDetail(Nachricht(), *this, &kAnalogAbsage);
}

// Only Grund decides the sentence; Gespeichert is not consulted. Whoever reports a saved release
// must therefore also set "gespeichert_an" or "gespeichert_aus", since an empty or unknown word
// yields the refusal sentence.
std::string AnalogFreigabeErgebnis::Satz() const {
  if (std::optional<std::string_view> satz = FreigabeSatz(Grund)) return std::string(*satz);
  return "Der Ostrel hat das Schalten der Analog-Freigabe abgelehnt.";
}

// The given context stays as it is; the view exists only in the returned one, which has to be
// passed on. The number is stored as uint64_t, the type AnalogSicht asks for, so the two must
// change together.
base::Context MitAnalogSicht(const base::Context& ctx, uint64_t unterbrechung) {
  return base::withValue(ctx, analogSichtSchluessel, unterbrechung);
}

// A missing view and a view of 0 are different answers: without MitAnalogSicht the result is
// empty, after MitAnalogSicht(ctx, 0) it holds 0. Callers should test for presence, not for a
// non-zero number.
std::optional<uint64_t> AnalogSicht(const base::Context& ctx) {
  if (const uint64_t* v = ctx.value<uint64_t>(analogSichtSchluessel)) return *v;
  return std::nullopt;
}

}  // namespace talvor::sirdal::driver
