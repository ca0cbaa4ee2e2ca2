/*
 * Brings each synced vehicle attribute into one canonical text on the project side and the
 * database side, so that comparing two values is a byte comparison, and converts such texts back
 * into typed project fields, upload values and German display texts. The constant table drives
 * this: a row pairs a project key with two readers, one per side, while gilt and feldAus narrow
 * the rows for one vehicle. The setters, apiWert and lokSyncFeldText branch on the same key
 * strings, so a new row needs a look at each of them. Lengths are centimetres in the project but
 * millimetres in the canonical text. Nothing here keeps mutable state.
 */
#include "server/lokdb/sync_felder.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/strings.h"
#include "base/text_trim.h"
#include "server/decoder/kennung.h"
#include "server/lokdb/zeilen.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

namespace {

std::string getrimmt(std::string_view s) { return std::string(base::trimSpace(s)); }
// Zero and negative numbers become the empty text, so an unset number on one side equals an unset
// one on the other; 128 gives "128".
std::string dezimal(int64_t n) { return n > 0 ? std::to_string(n) : std::string(); }

// These three read 0 when Lok is null, as it is for a wagon, and dezimal then turns that into "no
// value".
int64_t wartungTage(const lokdbFahrzeug& f) { return f.Lok ? f.Lok->WartungTage : 0; }
int64_t wartungMeter(const lokdbFahrzeug& f) { return f.Lok ? f.Lok->WartungMeter : 0; }
int64_t wartungSekunden(const lokdbFahrzeug& f) { return f.Lok ? f.Lok->WartungSekunden : 0; }

// Folds category 4 into 2 because lokSyncSetzenLok stores both as "diesel", so the project's type
// cannot tell them apart. A category outside 1 to 5 counts as no value.
std::string dbLokTyp(const lokDbEintrag& e) {
  switch (e.CategoryID) {
    case 1:
    case 2:
    case 3:
    case 5:
      return std::to_string(e.CategoryID);
    case 4:
      return "2";
    default:
      return "";
  }
}

// Shares the API name category_id with dbLokTyp; a category that istWagenKategorie rejects reads
// as no value here.
std::string dbWagenTyp(const lokDbEintrag& e) {
  return istWagenKategorie(e.CategoryID) ? std::to_string(e.CategoryID) : std::string();
}

// Rounds halves away from zero (std::round does), never to even.
double rundeWeg(double x) { return std::round(x); }

// Gives a number the German decimal comma, "1.5" becoming "1,5". It replaces every point, so pass
// it the bare number without a unit or other text.
std::string mitKomma(std::string s) {
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// The JSON forms apiWert chooses between: integer, floating-point number, mapped protocol name,
// plain text.
enum class ApiArt { ganz, zahl, protokoll, text };

// A key that is not listed falls through to text, so a new numeric field has to be added here or
// it is uploaded as a JSON string.
ApiArt apiArt(std::string_view k) {
  for (std::string_view g : {"type", "lokTyp", "address", "imageId", "speedSteps", "wartungTage",
                             "wartungMeter", "wartungSekunden"})
    if (k == g) return ApiArt::ganz;
  for (std::string_view z : {"lengthCm", "front_offset", "rear_offset", "accelS", "decelS"})
    if (k == z) return ApiArt::zahl;
  if (k == "protocol") return ApiArt::protokoll;
  return ApiArt::text;
}

}  // namespace

// clang-format off
const std::array<lokSyncFeld, kLokSyncFelder> lokSyncFelder = {{
    {"name", "name", "Name", false, false, false, false,
     [](const lokdbFahrzeug& f) { return getrimmt(f.Name); },
     [](const lokDbEintrag& e) { return getrimmt(e.Name); }},
    {"class", "series", "Baureihe", false, false, false, false,
     [](const lokdbFahrzeug& f) { return getrimmt(f.Class); },
     [](const lokDbEintrag& e) { return getrimmt(e.Series); }},
    {"number", "number", "Betriebsnummer", false, false, false, false,
     [](const lokdbFahrzeug& f) { return getrimmt(f.Number); },
     [](const lokDbEintrag& e) { return getrimmt(e.Number); }},
    {"description", "description", "Beschreibung", false, false, false, false,
     [](const lokdbFahrzeug& f) { return kanonLangtext(f.Description); },
     [](const lokDbEintrag& e) { return kanonLangtext(e.Description.text); }},
    {"address", "address", "Adresse", true, false, false, false,
     [](const lokdbFahrzeug& f) { return dezimal(f.Address); },
     [](const lokDbEintrag& e) { return dezimal(e.Address); }},
    {"protocol", "protocol", "Protokoll", true, false, false, false,
     [](const lokdbFahrzeug& f) { return kanonKlein(f.Protocol); },
     [](const lokDbEintrag& e) { return kanonKlein(e.Protocol); }},
    {"speedSteps", "throttle_mode", "Fahrstufen", true, false, false, false,
     [](const lokdbFahrzeug& f) { return dezimal(f.SpeedSteps); },
     [](const lokDbEintrag& e) { return dezimal(e.ThrottleMode); }},
    {"railcom", "railcom", "RailCom", false, true, false, false,
     [](const lokdbFahrzeug& f) { return kanonKlein(f.RailCom); },
     [](const lokDbEintrag& e) { return kanonKlein(e.RailCom); }},
    // The project's text is shortened as the decoder take-over stores it; the database's is
    // compared as it stands.
    {"decoder", "decoder", "Decoder", false, true, false, false,
     [](const lokdbFahrzeug& f) { return decoderKuerzen(base::trimSpace(f.Decoder)); },
     [](const lokDbEintrag& e) { return getrimmt(e.Decoder.text); }},
    {"type", "category_id", "Bauart", false, false, true, false,
     [](const lokdbFahrzeug& f) { return dezimal(f.Kategorie); }, dbWagenTyp},
    {"lokTyp", "category_id", "Bauart", true, true, false, false,
     [](const lokdbFahrzeug& f) { return dezimal(f.Kategorie); }, dbLokTyp},
    {"imageId", "image_id", "Bild", false, false, false, true,
     [](const lokdbFahrzeug& f) { return dezimal(f.ImageID); },
     [](const lokDbEintrag& e) { return dezimal(e.ImageID); }},
    {"lengthCm", "length", "Länge", false, false, false, false,
     [](const lokdbFahrzeug& f) { return kanonMm(10 * f.LengthCm); },
     [](const lokDbEintrag& e) { return kanonMm(e.Length); }},
    {"front_offset", "front_offset", "Überhang vorn", false, false, false, false,
     [](const lokdbFahrzeug& f) { return kanonMm(10 * f.FrontOffset); },
     [](const lokDbEintrag& e) { return kanonMm(e.FrontOffset); }},
    {"rear_offset", "rear_offset", "Überhang hinten", false, false, false, false,
     [](const lokdbFahrzeug& f) { return kanonMm(10 * f.RearOffset); },
     [](const lokDbEintrag& e) { return kanonMm(e.RearOffset); }},
    {"accelS", "acceleration", "Beschleunigung", false, true, false, false,
     [](const lokdbFahrzeug& f) { return kanonSek(f.AccelS); },
     [](const lokDbEintrag& e) { return kanonSek(e.Acceleration); }},
    {"decelS", "deceleration", "Bremszeit", false, true, false, false,
     [](const lokdbFahrzeug& f) { return kanonSek(f.DecelS); },
     [](const lokDbEintrag& e) { return kanonSek(e.Deceleration); }},
    {"wartungTage", "wartung_tage", "Wartung nach Tagen", false, true, false, false,
     [](const lokdbFahrzeug& f) { return dezimal(wartungTage(f)); },
     [](const lokDbEintrag& e) { return dezimal(e.WartungTage); }},
    {"wartungMeter", "wartung_meter", "Wartung nach Strecke", false, true, false, false,
     [](const lokdbFahrzeug& f) { return dezimal(wartungMeter(f)); },
     [](const lokDbEintrag& e) { return dezimal(e.WartungMeter); }},
    {"wartungSekunden", "wartung_sekunden", "Wartung nach Betriebszeit", false, true, false, false,
     [](const lokdbFahrzeug& f) { return dezimal(wartungSekunden(f)); },
     [](const lokDbEintrag& e) { return dezimal(e.WartungSekunden); }},
}};

// Kept outside lokSyncFelder so that a loop over the table does not meet it; lokSyncFeldVon checks
// for it separately. Its API name is empty.
const lokSyncFeld lokSyncFeldZuordnung = {
    "lokId", "", "Zuordnung", false, false, false, false,
    [](const lokdbFahrzeug& f) { return dezimal(f.LokID); },
    [](const lokDbEintrag& e) { return dezimal(e.ID); }};
// clang-format on

const lokSyncFeld* lokSyncFeldVon(std::string_view schluessel) {
  // The result points into constant data with static lifetime, so callers may keep it and must not
  // free it.
  for (const lokSyncFeld& f : lokSyncFelder)
    if (f.Schluessel == schluessel) return &f;
  if (schluessel == lokSyncFeldZuordnung.Schluessel) return &lokSyncFeldZuordnung;
  return nullptr;
}

std::string kanonKlein(std::string_view text) { return base::klein(base::trimSpace(text)); }

std::string kanonMm(double mm) {
  // Written as a negated comparison so that NaN is caught too, since NaN > 0 is false; infinity
  // needs the second test.
  if (!(mm > 0) || !std::isfinite(mm)) return "";
  return kurzZahl(rundeWeg(mm));
}

// Scales to hundredths, rounds and scales back: 1.239 becomes 123.9, then 124, then "1.24". Both
// sides go through this, so differences finer than the rounding step do not count as a change.
std::string kanonSek(double s) {
  if (!(s > 0) || !std::isfinite(s)) return "";
  return kurzZahl(rundeWeg(s * 100) / 100);
}

// A null Lok is what marks a wagon here. An analog protocol removes the speed steps alone; address
// and protocol still apply to a locomotive.
bool gilt(const lokSyncFeld& f, const lokdbFahrzeug& fz) {
  if (f.NurLok && fz.Lok == nullptr) return false;
  if (f.NurWagen && fz.Lok != nullptr) return false;
  if (f.Schluessel == "speedSteps" && sirdal::driver::IstAnalog(fz.Protocol)) return false;
  return true;
}

bool feldAus(const lokSyncFeld& f, const lokdbFahrzeug& fz) {
  const std::vector<std::string>& aus = fz.dbAus();
  auto hat = [&](std::string_view k) { return std::find(aus.begin(), aus.end(), k) != aus.end(); };
  if (hat(f.Schluessel)) return true;
  // A locomotive with only "type" in its list also answers true for "lokTyp", and the other way
  // round. For a wagon just the exact key counts, which the test above has already settled.
  if (fz.Lok != nullptr && (f.Schluessel == "type" || f.Schluessel == "lokTyp"))
    return hat("type") || hat("lokTyp");
  return false;
}

// Zero stands both for a real 0 and for a text that does not parse, so callers cannot tell the two
// apart. Negative numbers pass through.
int64_t syncGanzzahl(std::string_view wert) {
  // std::from_chars does not accept a leading plus, so it is removed first.
  if (wert.starts_with('+')) wert.remove_prefix(1);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(wert.data(), wert.data() + wert.size(), n);
  // The whole text must be consumed: "12a" gives 0, not 12. A number too large for int64_t also
  // gives 0.
  if (ec != std::errc() || p != wert.data() + wert.size() || wert.empty()) return 0;
  return n;
}

// Reads a decimal point whatever the locale is; "12,5" stops at the comma and therefore gives 0.
double syncZahl(std::string_view wert) {
  if (wert.starts_with('+')) wert.remove_prefix(1);
  double x = 0;
  auto [p, ec] = std::from_chars(wert.data(), wert.data() + wert.size(), x);
  // A value that is no finite number is never written into a vehicle: the project could not
  // be saved with it.
  if (ec != std::errc() || p != wert.data() + wert.size() || wert.empty() || !std::isfinite(x))
    return 0;
  return x;
}

// An empty value is uploaded as 0 for the numeric kinds and as an empty string for the others.
json::Value apiWert(const lokSyncFeld& f, std::string_view wert) {
  switch (apiArt(f.Schluessel)) {
    case ApiArt::ganz:
      return json::Value(syncGanzzahl(wert));
    // The number goes out in the unit of the canonical text, so "lengthCm" with "123" is sent as
    // 123 millimetres, without division.
    case ApiArt::zahl:
      return json::Value(syncZahl(wert));
    // The comparison expects the lower-case form that kanonKlein produces and restores the mixed
    // spelling for the upload. A protocol outside these four is sent as an empty string.
    case ApiArt::protokoll:
      if (wert == "dcc") return json::Value("DCC");
      if (wert == "mfx") return json::Value("mfx");
      if (wert == "motorola") return json::Value("Motorola");
      if (wert == "selectrix") return json::Value("Selectrix");
      return json::Value(std::string());
    case ApiArt::text:
      break;
  }
  return json::Value(std::string(wert));
}

namespace {

// The fields both kinds of vehicle share.
template <class V>
bool setzenGemeinsam(V& v, std::string_view wert, std::string_view k) {
  // Handles the keys common to Loco and Wagon and reports whether the key was one of them, so the
  // caller knows to try its own. Lengths return from millimetres to centimetres, "123" becoming
  // 12.3. An empty value clears the field, to "" or 0.
  const std::string w(wert);
  if (k == "name")
    v.Name = w;
  else if (k == "class")
    v.Class = w;
  else if (k == "number")
    v.Number = w;
  else if (k == "description")
    v.Description = w;
  else if (k == "address")
    v.Address = syncGanzzahl(wert);
  else if (k == "protocol")
    v.Protocol = w;
  else if (k == "speedSteps")
    v.SpeedSteps = syncGanzzahl(wert);
  else if (k == "imageId")
    v.ImageID = syncGanzzahl(wert);
  else if (k == "lengthCm")
    v.LengthCm = syncZahl(wert) / 10;
  else if (k == "front_offset")
    v.FrontOffset = syncZahl(wert) / 10;
  else if (k == "rear_offset")
    v.RearOffset = syncZahl(wert) / 10;
  else if (k == "lokId")
    v.LokID = syncGanzzahl(wert);
  else
    return false;
  // True means the key was known, not that the value parsed; an unreadable number has been stored
  // as 0.
  return true;
}

}  // namespace

void lokSyncSetzenLok(project::Loco& l, std::string_view wert, const lokSyncFeld& f) {
  const std::string_view k = f.Schluessel;
  // The shared keys come first, so the chain below needs only what a locomotive has in addition.
  // The key "type" matches neither and changes nothing.
  if (setzenGemeinsam(l, wert, k)) return;
  if (k == "railcom")
    l.RailCom = std::string(wert);
  else if (k == "decoder")
    l.Decoder = std::string(wert);
  else if (k == "accelS")
    l.AccelS = syncZahl(wert);
  else if (k == "decelS")
    l.DecelS = syncZahl(wert);
  else if (k == "wartungTage")
    l.WartungTage = syncGanzzahl(wert);
  else if (k == "wartungMeter")
    l.WartungMeter = syncGanzzahl(wert);
  else if (k == "wartungSekunden")
    l.WartungSekunden = syncGanzzahl(wert);
  else if (k == "lokTyp") {
    // "other" is the user's own choice that no database category names.
    if (base::trimSpace(l.Type) == "other") return;
    // Turns the category number back into the project's word. An empty, unreadable or unlisted
    // category clears the type, except for "other", which has already returned above.
    switch (syncGanzzahl(wert)) {
      case 1:
        l.Type = "steam";
        break;
      case 2:
      case 4:
        l.Type = "diesel";
        break;
      case 3:
        l.Type = "electric";
        break;
      case 5:
        l.Type = "railcar";
        break;
      default:
        l.Type.clear();
    }
  }
}

// Locomotive keys such as "railcom" fall through both tests and leave the wagon unchanged. An
// unreadable category reaches wagenBauartFuer as 0.
void lokSyncSetzenWagen(project::Wagon& w, std::string_view wert, const lokSyncFeld& f) {
  if (setzenGemeinsam(w, wert, f.Schluessel)) return;
  if (f.Schluessel == "type") w.Type = std::string(wagenBauartFuer(syncGanzzahl(wert)));
}

std::string lokSyncFeldText(std::string_view wert, const lokSyncFeld& f) {
  // Must come first: the numeric branches below would parse an empty value as 0 and show it as a
  // real quantity.
  if (wert.empty()) return "—";
  const std::string_view k = f.Schluessel;
  if (k == "type" || k == "lokTyp") return std::string(lokKategorieText(syncGanzzahl(wert)));
  if (k == "accelS" || k == "decelS") return sekTxt(syncZahl(wert));
  if (k == "railcom") return lokRcTxt(wert);
  // The canonical text is in millimetres and the display in centimetres, so "123" is passed on as
  // 12.3.
  if (k == "lengthCm" || k == "front_offset" || k == "rear_offset")
    return cmTxt(syncZahl(wert) / 10);
  if (k == "description") return lokKurztext(wert);
  if (k == "wartungTage") return std::string(wert) + " Tage";
  if (k == "wartungMeter") return lokWartungKm(static_cast<int64_t>(syncZahl(wert)));
  if (k == "wartungSekunden") return lokWartungStunden(static_cast<int64_t>(syncZahl(wert)));
  return std::string(wert);
}

// From 1000 m on it rounds to tenths of a kilometre: 12345 becomes 123.45, then 123, then 12.3,
// shown as "12,3 km".
std::string lokWartungKm(int64_t meter) {
  if (meter < 1000) return std::to_string(meter) + " m";
  return mitKomma(kurzZahl(rundeWeg(static_cast<double>(meter) / 100) / 10)) + " km";
}

// Below an hour it rounds to whole minutes, so 3599 s shows as "60 min"; from 3600 s on it rounds
// to tenths of an hour, 5400 s giving "1,5 h".
std::string lokWartungStunden(int64_t sekunden) {
  if (sekunden < 3600) return kurzZahl(rundeWeg(static_cast<double>(sekunden) / 60)) + " min";
  return mitKomma(kurzZahl(rundeWeg(static_cast<double>(sekunden) / 3600 * 10) / 10)) + " h";
}

}  // namespace talvor::server
