/*
 * Compares project vehicles with their database entries and turns the differences into upload
 * rows, then wraps chosen values as the JSON of a sync up. lokHinaufZeilen joins both lists by
 * database id, and felderVon checks each pair field by field through small helpers that append a
 * field only when the project has a value and the entry differs. Function key and measured value
 * fields come from other helpers and are appended after these. A field carries display texts
 * beside the API name and raw value that lokAenderungText later needs as JSON.
 */
#include "server/lokdb/hinauf.h"

#include <unordered_map>

#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/decoder/kennung.h"
#include "server/lokdb/messwerte.h"

namespace talvor::server {

// The skipped members never reach the browser. The POST handler computes the rows again and takes
// the API name, raw value and group data from there, so the browser only has to send back the
// "feld" key.
TALVOR_JSON_FIELDS(lokHinaufFeld, TALVOR_FIELD(Feld, "feld"), TALVOR_FIELD(Label, "label"),
                   TALVOR_FIELD(Sirdal, "sirdal"), TALVOR_FIELD(Datenbank, "datenbank"),
                   TALVOR_SKIP(Typ), TALVOR_SKIP(ApiFeld), TALVOR_SKIP(Wert), TALVOR_SKIP(Aktion),
                   TALVOR_SKIP(Daten));

namespace {

// Exists only for encoding: encodeValue copies a row into it so that the fields go out as a
// json::List under the names below.
struct hinaufZeileJ {
  std::string LocoID;
  std::string LocoName;
  int64_t LokID = 0;
  std::string Name;
  bool Schreib = false;
  json::List<lokHinaufFeld> Felder;
};
TALVOR_JSON_DECLARE(hinaufZeileJ);
TALVOR_JSON_FIELDS(hinaufZeileJ, TALVOR_FIELD(LocoID, "locoId"), TALVOR_FIELD(LocoName, "locoName"),
                   TALVOR_FIELD(LokID, "lokId"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Schreib, "schreibrecht"), TALVOR_FIELD(Felder, "felder"));

// Gives the JSON text of a value, ready to be placed in a record unchanged: the number 3 stays 3,
// while a string gets its quotes and escapes.
template <class T>
json::Raw roh(const T& v) {
  return json::Raw(*json::marshal(v));
}

std::string trim(std::string_view s) { return std::string(base::trimSpace(s)); }
// Zero counts as "not set" in the entry, so 0 is shown as a dash and 128 as "128".
std::string zahlOderStrich(int64_t v) { return v == 0 ? "—" : std::to_string(v); }

lokHinaufFeld feld(std::string_view f, std::string_view label, std::string_view api,
                   std::string sirdal, std::string db, json::Raw wert) {
  return lokHinaufFeld{.Feld = std::string(f),
                       .Label = std::string(label),
                       .Sirdal = std::move(sirdal),
                       .Datenbank = std::move(db),
                       .ApiFeld = std::string(api),
                       .Wert = std::move(wert)};
}

// The diesel code 4 is the same body type as 2.
int64_t bauartCode(int64_t k) { return k == 4 ? 2 : k; }

// The account may write as owner or through one editable tag. The check for userId > 0 keeps an
// account without an id from matching an entry whose UserID is 0.
bool schreibrecht(const lokDbEintrag& e, int64_t userId) {
  if (userId > 0 && userId == e.UserID) return true;
  for (const lokDbTag& t : e.Tags)
    if (t.editable) return true;
  return false;
}

// An empty local text is never offered, so an upload cannot clear a text in the database. Both
// sides are compared trimmed: " E 10 " against "E 10" gives no field, and the trimmed text is what
// would be sent.
void textFeld(std::vector<lokHinaufFeld>& aus, std::string_view f, std::string_view label,
              std::string_view api, std::string_view lokal, std::string_view db) {
  const std::string l = trim(lokal);
  const std::string d = trim(db);
  if (!l.empty() && l != d) aus.push_back(feld(f, label, api, l, d, roh(l)));
}

// Zero or less means the project has no value. A local 3 against 0 is shown as "3" and "—" and
// sends 3.
void zahlFeld(std::vector<lokHinaufFeld>& aus, std::string_view f, std::string_view label,
              std::string_view api, int64_t lokal, int64_t db) {
  if (lokal > 0 && lokal != db)
    aus.push_back(feld(f, label, api, std::to_string(lokal), zahlOderStrich(db), roh(lokal)));
}

// The project measures in centimetres, the entry in millimetres, and the raw value is sent in
// millimetres. 12.5 cm against 125 mm gives no field; against 120 mm it sends 125.
void massFeld(std::vector<lokHinaufFeld>& aus, std::string_view f, std::string_view label,
              std::string_view api, double cm, double mm) {
  if (cm > 0 && mm != cm * 10)
    aus.push_back(feld(f, label, api, cmTxt(cm), mmTxt(mm), roh(cm * 10)));
}

void zeitFeld(std::vector<lokHinaufFeld>& aus, std::string_view f, std::string_view label,
              std::string_view api, double lokal, double db) {
  if (lokal > 0 && lokal != db)
    aus.push_back(feld(f, label, api, sekTxt(lokal), sekTxt(db), roh(lokal)));
}

std::vector<lokHinaufFeld> felderVon(const lokdbFahrzeug& f, const lokDbEintrag& e) {
  std::vector<lokHinaufFeld> aus;
  textFeld(aus, "name", "Name", "name", f.Name, e.Name);
  textFeld(aus, "class", "Baureihe", "series", f.Class, e.Series);
  textFeld(aus, "number", "Betriebsnummer", "number", f.Number, e.Number);
  // Both sides go through the same canonical form, so only a difference that survives it counts,
  // and that form is what gets sent.
  const std::string beschr = kanonLangtext(f.Description);
  const std::string dbBeschr = kanonLangtext(e.Description.text);
  if (!beschr.empty() && beschr != dbBeschr)
    aus.push_back(
        feld("description", "Beschreibung", "description", beschr, dbBeschr, roh(beschr)));
  zahlFeld(aus, "address", "Adresse", "address", f.Address, e.Address);
  // Differences in upper and lower case alone do not count, but the value is sent in the project's
  // own spelling.
  const std::string prot = trim(f.Protocol);
  if (!prot.empty() && !base::equalFold(prot, trim(e.Protocol)))
    aus.push_back(feld("protocol", "Protokoll", "protocol", prot, trim(e.Protocol), roh(prot)));
  zahlFeld(aus, "speedSteps", "Fahrstufen", "throttle_mode", f.SpeedSteps, e.ThrottleMode);
  const std::string rc = trim(f.RailCom);
  if (!rc.empty() && !base::equalFold(rc, trim(e.RailCom)))
    aus.push_back(feld("railcom", "RailCom", "railcom", lokRcTxt(rc), lokRcTxt(e.RailCom),
                       roh(base::klein(rc))));
  // The local text is shortened before the comparison, because the shortened form is the one that
  // would be sent. Otherwise a long name would be offered again after each upload.
  const std::string dec = decoderKuerzen(trim(f.Decoder));
  const std::string dbDec = trim(e.Decoder.text);
  if (!dec.empty() && dec != dbDec)
    aus.push_back(feld("decoder", "Decoder", "decoder", dec, dbDec, roh(dec)));
  // Codes are compared after folding, so 4 against 2 gives no field. What is sent is the unfolded
  // code: a local 4 against 1 sends 4.
  if (f.Kategorie > 0 && bauartCode(f.Kategorie) != bauartCode(e.CategoryID)) {
    const std::string lokal =
        f.Lok ? std::string(lokTypText(f.Lok->Type)) : std::string(lokKategorieText(f.Kategorie));
    aus.push_back(feld("type", "Bauart", "category_id", lokal,
                       std::string(lokKategorieText(e.CategoryID)), roh(f.Kategorie)));
  }
  zahlFeld(aus, "imageId", "Bild", "image_id", f.ImageID, e.ImageID);
  massFeld(aus, "lengthCm", "Länge", "length", f.LengthCm, e.Length);
  massFeld(aus, "frontOffset", "Überhang vorn", "front_offset", f.FrontOffset, e.FrontOffset);
  massFeld(aus, "rearOffset", "Überhang hinten", "rear_offset", f.RearOffset, e.RearOffset);
  zeitFeld(aus, "accelS", "Beschleunigung", "acceleration", f.AccelS, e.Acceleration);
  zeitFeld(aus, "decelS", "Bremsen", "deceleration", f.DecelS, e.Deceleration);
  return aus;
}

}  // namespace

void encodeValue(json::Encoder& e, const lokHinaufZeile& z) {
  // This picks the overload declared for hinaufZeileJ, so the function does not call itself.
  encodeValue(e, hinaufZeileJ{.LocoID = z.LocoID,
                              .LocoName = z.LocoName,
                              .LokID = z.LokID,
                              .Name = z.Name,
                              .Schreib = z.Schreib,
                              .Felder = json::List<lokHinaufFeld>(z.Felder)});
}

std::vector<lokHinaufZeile> lokHinaufZeilen(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                            const std::vector<lokDbEintrag>& eintraege,
                                            const lokFkeyKarte& fkeys, int64_t userId) {
  // The index points into eintraege, which must stay unchanged while it is used. If an id occurs
  // twice, the later entry wins.
  std::unordered_map<int64_t, const lokDbEintrag*> index;
  index.reserve(eintraege.size());
  for (const lokDbEintrag& e : eintraege) index[e.ID] = &e;
  std::vector<lokHinaufZeile> zeilen;
  for (const lokdbFahrzeug& f : fahrzeuge) {
    if (f.LokID == 0) continue;
    auto it = index.find(f.LokID);
    // A linked vehicle whose entry is not among the fetched ones gets no row. Comparing it with an
    // empty entry would offer every local value.
    if (it == index.end()) continue;
    const lokDbEintrag& e = *it->second;
    lokHinaufZeile z{.LocoID = f.ID,
                     .LocoName = f.Name,
                     .LokID = f.LokID,
                     .Name = e.Name,
                     .Schreib = schreibrecht(e, userId),
                     .Felder = felderVon(f, e)};
    // The flag tells "keys fetched, none there" from "keys not fetched". Both arrive as an empty
    // list, but lokFkeysHolen leaves an id out of the map when its request failed.
    auto k = fkeys.find(f.LokID);
    for (lokHinaufFeld& h : lokFkeyHinaufFelder(
             k == fkeys.end() ? std::vector<lokFkey>{} : k->second, k != fkeys.end(), f))
      z.Felder.push_back(std::move(h));
    if (f.Lok)
      for (lokHinaufFeld& h : lokMesswertZeilen(*f.Lok)) z.Felder.push_back(std::move(h));
    // Vehicles without any difference are dropped. Rows without write permission stay, marked by
    // Schreib.
    if (!z.Felder.empty()) zeilen.push_back(std::move(z));
  }
  return zeilen;
}

// The data text is inserted raw, so it must already be valid JSON. The local id is what the reply
// uses to name the change, so it must tell the records of one upload apart.
std::string lokAenderungText(int64_t entityId, std::string_view typ, std::string_view aktion,
                             const std::string& daten, std::string_view localId) {
  return geordnet()
      .mit("entity_id", entityId)
      .mit("entity_type", std::string(typ))
      .mit("action", std::string(aktion))
      .mitRoh("data", daten)
      .mit("local_sync_id", std::string(localId))
      .fertig();
}

// The records are joined as they are, without parsing, so one malformed record would spoil the
// whole body.
std::string lokAenderungenKoerper(const std::vector<std::string>& aenderungen) {
  return "{\"changes\":[" + base::join(aenderungen, ",") + "]}";
}

}  // namespace talvor::server
