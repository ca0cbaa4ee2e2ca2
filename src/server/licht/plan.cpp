// Reading lights, schedules, uncouplers and direct push buttons out of the track plan model.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "ablauf/schalten.h"
#include "base/text_trim.h"
#include "server/licht/licht.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace {

// The result refers either into the JSON value or to `sonst`. A caller passing a literal gets a
// reference to a temporary string and has to copy it within the same expression, as
// lichtAusgaengeAus does. An empty text in the model counts as given and does not fall back.
const std::string& textOder(const json::Value* v, const std::string& sonst) {
  return v && v->isString() ? v->asString() : sonst;
}

// A missing value and one of another type both become "", so callers cannot tell them from an
// empty text.
std::string text(const json::Value* v) { return v && v->isString() ? v->asString() : ""; }

std::string klein(std::string_view s) {
  std::string aus(base::trimSpace(s));
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // the bytes of an umlaut can be where char is signed.
  std::transform(aus.begin(), aus.end(), aus.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return aus;
}

// A JSON number (fraction cut off), a number text or a text that begins with a whole number.
std::optional<int64_t> ganz(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->isNumber()) {
    const double d = v->asNumber();
    // Converting a double outside the int64_t range is undefined, so the limit stays just below
    // 2^63 (about 9.22e18).
    if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (!v->isString()) return std::nullopt;
  const std::string_view s = base::trimSpace(v->asString());
  int64_t n = 0;
  const char* anfang = s.data();
  // std::from_chars does not accept a leading plus sign, so it is stepped over here.
  if (!s.empty() && s.front() == '+') ++anfang;
  // Parsing stops at the first character that does not fit and the rest is ignored: "12abc" gives
  // 12 and "3.7" gives 3.
  auto [ende, ec] = std::from_chars(anfang, s.data() + s.size(), n);
  if (ec != std::errc() || ende == anfang) {
    // A text such as ".5" has no leading whole number and lands here. This time it must be a
    // number up to its last character; its fraction is then cut off, giving 0.
    double d = 0;
    auto [e2, ec2] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec2 != std::errc() || e2 != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return n;
}

int64_t ganzOder(const json::Value* v, int64_t sonst) { return ganz(v).value_or(sonst); }

// Only a JSON true counts; the number 1 and the text "true" are false.
bool wahr(const json::Value* v) { return v && v->isBool() && v->asBool(); }

// The pointer leads into the model and is valid only while the model is left unchanged. A model
// that is no object, a missing key and a value that is no array all give null.
const json::Value::Array* liste(const json::Value& model, std::string_view key) {
  const json::Value* v = model.isObject() ? model.find(key) : nullptr;
  return v && v->isArray() ? &v->asArray() : nullptr;
}

// A value of a button's switching settings as the block reads it: numbers in their shortest
// decimal form, text unchanged, anything else absent.
std::optional<std::string> wertText(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->isString()) return v->asString();
  if (v->isNumber()) return lichtObjektKennung(v);
  return std::nullopt;
}

}  // namespace

std::string protoGross(std::string proto) {
  std::transform(proto.begin(), proto.end(), proto.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return proto;
}

// A missing id and one that planKennung does not accept both become "", which the readers below
// treat as "no id".
std::string lichtObjektKennung(const json::Value* v) {
  if (!v) return "";
  return planKennung(*v).value_or("");
}

// Returns the minute of the day, 0 to 1439, or -1 for anything unreadable. "07:30" gives 7 * 60 +
// 30 = 450, while "24:00" is refused.
int64_t lichtMinute(std::string_view roh) {
  const std::string_view s = base::trimSpace(roh);
  // The shortest text let through has the length of "7:05".
  if (s.size() < 4) return -1;
  const size_t p = s.find(':');
  if (p == std::string_view::npos) return -1;
  const std::string_view h = s.substr(0, p), m = s.substr(p + 1);
  const auto zahl = [](std::string_view t) -> int64_t {
    // The digit check comes first because std::from_chars would accept a minus sign and would stop
    // quietly at trailing characters.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return -1;
    int64_t n = 0;
    auto [e, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    return ec == std::errc() ? n : -1;
  };
  const int64_t hh = zahl(h), mm = zahl(m);
  if (hh < 0 || hh > 23 || mm < 0 || mm > 59) return -1;
  return hh * 60 + mm;
}

// Unlike ganz, the whole text has to be a number: "15 min" gives `sonst` here, where ganz would
// read 15.
double anyFloat(const json::Value* v, double sonst) {
  if (!v) return sonst;
  if (v->isNumber()) return v->asNumber();
  if (v->isString()) {
    const std::string_view s = base::trimSpace(v->asString());
    double d = 0;
    auto [e, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec == std::errc() && e == s.data() + s.size() && !s.empty()) return d;
  }
  return sonst;
}

// Turns the schedule list of one output into entries for lichtZeitFuer. Entries that could never
// fire for lack of a time are left out, and a value that is no list gives no entries.
std::vector<lichtZeit> lichtZeitenAus(const json::Value* sched) {
  std::vector<lichtZeit> aus;
  if (!sched || !sched->isArray()) return aus;
  for (const json::Value& e : sched->asArray()) {
    if (!e.isObject()) continue;
    lichtZeit z;
    z.Zufall = wahr(e.find("random"));
    z.On = wahr(e.find("on"));
    z.Minute = lichtMinute(text(e.find("time")));
    // An absent or null aspect keeps the default of lichtZeit, while an unreadable one becomes -1,
    // which means that no aspect is given.
    if (const json::Value* a = e.find("aspekt"); a && !a->isNull()) z.Aspekt = ganzOder(a, -1);
    // A given aspect overrides the "on" field: aspect 0 means off and aspect 3 means on, whatever
    // "on" says.
    if (z.Aspekt >= 0) z.On = z.Aspekt != 0;
    // lichtZeitFuer divides by Freq, so it is kept at 1 or more; a zero or negative entry becomes
    // 1.
    z.Freq = std::max(1.0, anyFloat(e.find("freq"), 15));
    // An unreadable limit becomes -1, and lichtZeitFuer applies the window only when both limits
    // are 0 or more.
    if (const std::string von(base::trimSpace(text(e.find("from")))); !von.empty())
      z.Von = lichtMinute(von);
    if (const std::string bis(base::trimSpace(text(e.find("to")))); !bis.empty())
      z.Bis = lichtMinute(bis);
    // Days run from 0 = Monday to 6 = Sunday, as wochentag counts them. Other numbers are skipped,
    // which also keeps the index within Tage.
    if (const json::Value* t = e.find("days"); t && t->isArray())
      for (const json::Value& d : t->asArray())
        if (std::optional<int64_t> i = ganz(&d); i && *i >= 0 && *i <= 6) z.Tage[*i] = true;
    // A random entry needs no time of its own, but a fixed one without a readable time is dropped.
    if (z.Zufall || z.Minute >= 0) aus.push_back(z);
  }
  return aus;
}

// Gives "Bahnhof · Lampe" for an output "Lampe" on an object "Bahnhof", and just "Lampe" when the
// object has no name. An unnamed output shows its AddrID instead.
std::string lichtAusgang::bezeichnung() const {
  std::string b(base::trimSpace(Name));
  if (b.empty()) b = "Licht " + AddrID;
  const std::string_view o = base::trimSpace(ObjektName);
  return o.empty() ? b : std::string(o) + " · " + b;
}

// Collects the outputs of three object lists into one map keyed by object id and output id.
// Objects without an id are skipped, since their outputs could not be keyed.
std::map<std::string, lichtAusgang> lichtAusgaengeAus(const json::Value& model) {
  std::map<std::string, lichtAusgang> aus;
  for (const char* feld : {"buildings", "stations", "insts"}) {
    const json::Value::Array* objekte = liste(model, feld);
    if (!objekte) continue;
    for (const json::Value& o : *objekte) {
      if (!o.isObject()) continue;
      const std::string id = lichtObjektKennung(o.find("id"));
      if (id.empty()) continue;
      std::string name = text(o.find("name"));
      // The substitute name is used only when the "name" field is missing altogether; a name that
      // is present but empty stays empty.
      if (std::string_view(feld) == "insts" && !o.find("name")) {
        const std::string typ = text(o.find("type"));
        if (typ == "buffer") name = "Prellbock";
        if (typ == "turntable") name = "Drehscheibe";
      }
      const json::Value* addrs = o.find("addrs");
      if (!addrs || !addrs->isArray()) continue;
      int64_t index = 0;
      for (const json::Value& e : addrs->asArray()) {
        // The position advances for entries that are skipped as well, so the substitute id is the
        // place in the array: a third entry without an id gets "2", even if the second one is no
        // object.
        const int64_t i = index++;
        if (!e.isObject()) continue;
        lichtAusgang a;
        a.Objekt = id;
        a.ObjektName = name;
        a.AddrID = text(e.find("id"));
        if (a.AddrID.empty()) a.AddrID = std::to_string(i);
        // This key also finds the output's current state in lichtStand_, so a change in its form
        // has to be made wherever that state is stored or looked up.
        a.Schluessel = id + ":" + a.AddrID;
        a.Name = text(e.find("name"));
        a.Proto = klein(text(e.find("proto")));
        if (a.Proto.empty()) a.Proto = "dcc";
        a.InterfaceID = text(e.find("itf"));
        // -1 marks a missing or unreadable address; lichtZeitTick passes over such outputs.
        a.Adresse = ganzOder(e.find("addr"), -1);
        a.Aspekte = ganzOder(e.find("aspekte"), 0);
        a.StartAspekt = ganzOder(e.find("startAspekt"), 0);
        a.AnAusgang = textOder(e.find("anAusgang"), "gruen");
        a.StartAn = wahr(e.find("startAn"));
        a.Zeiten = lichtZeitenAus(e.find("sched"));
        // When two outputs have the same key, the later one replaces the earlier.
        aus[a.Schluessel] = std::move(a);
      }
    }
  }
  return aus;
}

std::string entkuppler::anzeigeName() const {
  const std::string_view n = base::trimSpace(Name);
  return n.empty() ? "Entkuppler " + ID : std::string(n);
}

// An empty result means the uncoupler is ready to switch; otherwise the text tells the operator
// what is missing. The central is checked first, so only one gap is reported at a time.
std::string entkuppler::unfertig() const {
  if (base::trimSpace(InterfaceID).empty())
    return anzeigeName() + " hat keine Zentrale — im Inspektor des Entkupplungsgleises zuordnen.";
  // Address 0 is valid for "pv" only. With any other protocol it counts as missing, just like the
  // -1 that entkupplerAus stores for an unreadable address.
  if (Adresse >= 0 && (Proto == "pv" || Adresse > 0)) return "";
  return anzeigeName() +
         " hat keine Adresse bzw. keinen Knoten — im Inspektor des Entkupplungsgleises zuordnen.";
}

// Gives nothing for objects that are not uncouplers or have no id. An uncoupler that is not set up
// yet is still returned, so that unfertig can say what it lacks.
std::optional<entkuppler> entkupplerAus(const json::Value& o) {
  if (!o.isObject() || text(o.find("type")) != "uncoupler") return std::nullopt;
  entkuppler e;
  e.ID = lichtObjektKennung(o.find("id"));
  if (e.ID.empty()) return std::nullopt;
  e.Name = text(o.find("name"));
  const json::Value* k = o.find("entkuppler");
  if (!k || !k->isObject()) return e;
  e.InterfaceID = std::string(base::trimSpace(text(k->find("swInterfaceId"))));
  // Any other protocol text leaves the default of entkuppler in place.
  if (const std::string p = klein(text(k->find("swProto"))); p == "pv" || p == "motorola")
    e.Proto = p;
  e.Adresse = ganzOder(k->find("swAddr"), -1);
  e.Invert = wahr(k->find("swInvert"));
  // Zero, negative or unreadable lengths keep the default. Others are forced into 50 to 2000: 10
  // becomes 50 and 5000 becomes 2000.
  if (std::optional<int64_t> p = ganz(k->find("pulsMs")); p && *p > 0)
    e.PulsMs = std::clamp<int64_t>(*p, 50, 2000);
  // An aspect outside 0 to 15 is ignored rather than clamped, so the default stays.
  if (std::optional<int64_t> a = ganz(k->find("aspekt")); a && *a >= 0 && *a <= 15) e.Aspekt = *a;
  return e;
}

std::vector<entkuppler> entkupplerAlleAus(const json::Value& model) {
  std::vector<entkuppler> aus;
  if (const json::Value::Array* insts = liste(model, "insts"))
    for (const json::Value& o : *insts)
      if (std::optional<entkuppler> e = entkupplerAus(o)) aus.push_back(std::move(*e));
  return aus;
}

// Returns either the button and an empty text, or no button and the reason to show the operator.
// `standard` is the central used when the button names none.
std::pair<std::optional<tasterDirekt>, std::string> tasterDirektAus(const json::Value& o,
                                                                    const std::string& standard) {
  tasterDirekt t;
  // Only a text id is taken over, matching tasterDirektLocked, which never finds a button by a
  // number.
  if (const json::Value* id = o.find("id"); id && id->isString()) t.ID = id->asString();
  t.Name = text(o.find("name"));
  if (t.Name.empty()) t.Name = "Taster";
  if (text(o.find("kind")) != "taster" || text(o.find("modus")) != "direkt")
    return {std::nullopt, "Dieser Taster schaltet nicht direkt."};
  const std::string fehlt = "Diesem Taster fehlt noch die Zentrale oder die Adresse.";
  const json::Value* d = o.find("direkt");
  if (!d || !d->isObject()) return {std::nullopt, fehlt};
  t.Schalter = text(d->find("art")) == "schalter";
  t.Entkuppler = lichtObjektKennung(d->find("entkuppler"));
  // An uncoupler takes precedence over an address. Ziel, Ein and Aus are not filled in on this
  // path, so callers have to test Entkuppler before using them.
  if (!t.Entkuppler.empty()) return {t, ""};
  // The settings are repacked as a switching block, so that the automation code works out target
  // and values by the same rules as for its own blocks.
  ablauf::Baustein b;
  b.Art = "schaltdecoder";
  const std::string zentrale(base::trimSpace(text(d->find("zentrale"))));
  b.Objekt = "zentrale:" + (zentrale.empty() ? standard : zentrale);
  // A key whose value is neither text nor number is left out of Werte instead of being stored
  // empty.
  for (const char* k : {"protokoll", "adresse", "knoten", "ausgang", "zustand", "zustandAus",
                        "aspekt", "aspektAus"})
    if (std::optional<std::string> w = wertText(d->find(k))) b.Werte[k] = *w;
  std::optional<ablauf::SchaltZiel> z = ablauf::SchaltZielVon(b);
  if (!z) return {std::nullopt, fehlt};
  t.Ziel = {z->Zentrale, z->Proto, z->Adresse};
  std::tie(t.Ein, t.Aus) = ablauf::SchaltEinAus(*z, b);
  return {t, ""};
}

}  // namespace talvor::server
