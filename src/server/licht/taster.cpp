// Push buttons that switch directly: an output or node with its on and off values, or an
// uncoupler track; the switch-type ones show on in the accessory snapshot.
#include <set>

#include "base/text_trim.h"
#include "server/ablauf/ablauf.h"
#include "server/antwort.h"
#include "server/licht/licht.h"
#include "server/treiber/treiber.h"
#include "server/zubehoer/zubehoer.h"

namespace talvor::server {

namespace {

// Bounds one switching command. It is set on top of the request's own context, so a cancelled
// request ends the wait earlier.
constexpr base::Duration kTasterFrist = std::chrono::seconds(5);
constexpr size_t kTasterKoerper = 4096;

struct tasterKoerper {
  std::string id;
  bool an = false;
};
TALVOR_JSON_FIELDS(tasterKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(an, "an"));

struct tasterAntwort {
  bool ok = true;
  bool an = false;
};
TALVOR_JSON_FIELDS(tasterAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(an, "an"));

// Buttons are kept among the "buildings" of the track plan. The pointer leads into the model, so
// it may be used only while the central lock is held.
const json::Value::Array* gebaeude(const json::Value& model) {
  const json::Value* b = model.isObject() ? model.find("buildings") : nullptr;
  return b && b->isArray() ? &b->asArray() : nullptr;
}

}  // namespace

// The caller holds s_.mu, because the project is read here. Buttons that are unfinished or do not
// switch directly are left out without a message.
std::vector<tasterDirekt> Licht::tasterDirektAlleLocked() {
  std::vector<tasterDirekt> aus;
  const std::string standard = standardSchaltZentraleLocked();
  if (const json::Value::Array* b = gebaeude(s_.project.TrackPlan.Model))
    for (const json::Value& o : *b)
      if (o.isObject())
        if (auto [t, text] = tasterDirektAus(o, standard); t) aus.push_back(std::move(*t));
  return aus;
}

// The first object with this id decides, whatever its kind; if it is not a usable direct button,
// tasterDirektAus supplies the reason. The caller holds s_.mu.
std::pair<std::optional<tasterDirekt>, std::string> Licht::tasterDirektLocked(
    const std::string& id) {
  if (const json::Value::Array* b = gebaeude(s_.project.TrackPlan.Model))
    for (const json::Value& o : *b) {
      if (!o.isObject()) continue;
      const json::Value* k = o.find("id");
      // Button ids are text: a number never names one.
      if (k && k->isString() && k->asString() == id)
        return tasterDirektAus(o, standardSchaltZentraleLocked());
    }
  return {std::nullopt, "Diesen Taster gibt es im Gleisplan nicht."};
}

// Builds a JSON object of button ids whose output stands at its on value, such as {"t1":true}.
// Buttons that are off do not appear in it, and if none is on the result is null instead of an
// empty object.
json::Raw Licht::tasterDirektStandLocked() {
  const std::vector<tasterDirekt> alle = tasterDirektAlleLocked();
  if (alle.empty()) return json::Raw("null");
  // The automation part guards its aspects with this same central lock (checked at run time).
  const std::set<std::string> stand = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return s_.ablauf().ablaufSchaltStandLocked();
  }();
  json::Map<std::string, bool> an;
  for (const tasterDirekt& t : alle) {
    // Only switch-type buttons show a state. For an uncoupler button Ziel and Ein are not filled
    // in, so no key could be built.
    if (!t.Schalter || !t.Entkuppler.empty()) continue;
    // The key has to match the entries of ablaufSchaltStandLocked character for character: central
    // "z1", protocol "dcc" and address 12 give "schalt:z1|dcc|12|" followed by the on value. An
    // output standing at any other value therefore counts as off.
    const std::string key = "schalt:" + t.Ziel.Zentrale + "|" + t.Ziel.Proto + "|" +
                            std::to_string(t.Ziel.Adresse) + "|" + t.Ein;
    if (stand.count(key)) an[t.ID] = true;
  }
  if (an.empty()) return json::Raw("null");
  base::Result<std::string> text = json::marshal(an);
  return json::Raw(text ? *text : "null");
}

// Returns the reason why this address may not be switched directly, or "" if nothing stands
// against it. An accessory in the track plan is looked for first, then the automation part is
// asked.
std::string Licht::tasterHindernis(const std::string& itf, const std::string& proto,
                                   int64_t adresse) {
  {
    // The lock covers only the track plan lookup; the block ends before ablaufSchaltHindernis is
    // called.
    base::MutexLock lock(s_.mu);
    // Accessories are looked up under "dcc" for "dccext" too, so an address taken by one also
    // blocks the other.
    const std::string p = proto == "dccext" ? "dcc" : proto;
    // For "pv" the lookup uses the number one lower: 5 is searched as 4. The second check below
    // gets the address unchanged.
    const int64_t a = proto == "pv" ? adresse - 1 : adresse;
    const std::optional<zubehoerArtikel> w = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.mu.assertHeld();
      return s_.zubehoer().zubehoerWeicheFuerAdresseLocked(itf, p, a);
    }();
    if (w)
      return satz::S("Die Adresse gehört zu „{name}“ im Gleisplan — die schaltest du dort mit einem "
                     "Klick.",
                     "name", w->Name)
          .Text;
  }
  return s_.ablauf().ablaufSchaltHindernis(itf, proto, adresse).Text;
}

// Resolves the button under the lock, then switches without it, since a command may take up to
// kTasterFrist. Failures answer 409 when the button cannot be used and 502 when the command itself
// failed.
void Licht::handleTaster(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  tasterKoerper k;
  if (base::Result<void> ok = koerperLesen(r, k, kTasterKoerper); !ok)
    return writeJSONError(w, 400, "ungueltig", "Die Anfrage ist nicht lesbar.");
  std::optional<tasterDirekt> t;
  std::string warum;
  {
    base::MutexLock lock(s_.mu);
    // The button comes back as a copy, so it stays valid after the lock is released even if the
    // plan changes.
    std::tie(t, warum) = tasterDirektLocked(std::string(base::trimSpace(k.id)));
  }
  if (!t) return writeJSONError(w, 409, "taster_unfertig", warum);
  if (!t->Entkuppler.empty()) {
    // An uncoupler acts on "on" only. An "off" request is answered as a success without sending
    // anything.
    if (!k.an) return writeJSON(w, tasterAntwort{true, false});
    base::WithCancel frist = base::withTimeout(r.context(), kTasterFrist, s_.clock());
    base::Result<std::string> aus = entkupplerNachKennung(frist.ctx, t->Entkuppler, false);
    frist.cancel();
    if (!aus) {
      s_.logf("Taster „%s“ hat nicht geschaltet: %s", t->Name, aus.error().message());
      return writeJSONError(w, 502, "taster_fehler", "Nicht geschaltet: " + aus.error().message());
    }
    s_.logf("Taster „%s“ hat geschaltet: %s", t->Name, *aus);
    return writeJSON(w, tasterAntwort{true, true});
  }
  // Only buttons with an address of their own get here, so an uncoupler button never passes this
  // check.
  if (std::string h = tasterHindernis(t->Ziel.Zentrale, t->Ziel.Proto, t->Ziel.Adresse); !h.empty())
    return writeJSONError(w, 409, "taster_gesperrt", h);
  base::WithCancel frist = base::withTimeout(r.context(), kTasterFrist, s_.clock());
  // The on or off value is chosen by the request alone; the current state of the output is not
  // consulted.
  base::Result<std::string> aus = s_.ablauf().ablaufSchaltAusfuehren(
      frist.ctx, t->Ziel.Zentrale, t->Ziel.Proto, t->Ziel.Adresse, k.an ? t->Ein : t->Aus,
      "Taster „" + t->Name + "“", true, "");
  frist.cancel();
  if (!aus) {
    s_.logf("Taster „%s“ hat nicht geschaltet: %s", t->Name, aus.error().message());
    return writeJSONError(w, 502, "taster_fehler", "Nicht geschaltet: " + aus.error().message());
  }
  s_.logf("Taster „%s“ hat geschaltet: %s", t->Name, *aus);
  writeJSON(w, tasterAntwort{true, k.an});
}

}  // namespace talvor::server
