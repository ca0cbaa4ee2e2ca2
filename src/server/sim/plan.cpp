/*
 * Adapts a track plan, its follower topology and the interface list to a run without hardware. The
 * lending functions first collect the addresses in use, then derive a new one from a hash of the
 * object's id and add it to the same set, so later objects avoid it. Changes to the plan's JSON
 * model are noted in a mark on the changed object: "vorher" keeps the replaced values, "geliehen"
 * the lent ones. simPlanAdressenEntfernen reads these marks to undo the changes, so a new plan
 * edit has to be entered there too. The functions working on FollowerTopo leave no mark.
 */
#include "server/sim/plan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/json_codec.h"
#include "base/text_trim.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::server::simplan {
namespace {

using Object = json::Value::Object;

// Interfaces with this device number serve "switch" only when they are also the standard for it;
// simGeraetFuer and simVirtuelleGeraeteErgaenzen both apply that rule.
constexpr int64_t kProduktOstrel = 3;
constexpr int64_t kProduktDravoS88 = 10;
constexpr int64_t kAdresseVon = 1000;
// Size of the range simAdresse draws from: 1000 to 2040 inclusive.
constexpr int64_t kAdressen = 1041;

// 32-bit FNV-1a, with the multiplication wrapping as intended. It is written out because the
// result must be the same in each run, which std::hash does not promise; changing it would move
// the lent addresses. The unsigned char keeps bytes above 127 from being sign-extended.
uint32_t fnv1a(std::string_view s) {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

bool hat(const json::List<std::string>& liste, std::string_view wort) {
  return std::find(liste.begin(), liste.end(), wort) != liste.end();
}

// The pointer leads into o and is dead once that entry is erased; callers copy the value before
// they overwrite or remove it.
const json::Value* glied(const Object& o, std::string_view key) {
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

// The list member of the plan's model, or null when the plan has no model or no such list.
json::Value::Array* modellListe(json::Value& model, std::string_view key) {
  if (!model.isObject()) return nullptr;
  auto& m = model.asObject();
  auto it = m.find(std::string(key));
  if (it == m.end() || !it->second.isArray()) return nullptr;
  return &it->second.asArray();
}

// A null list counts as empty, so the result of modellListe can be passed in unchecked. The
// callback may change the object but must not grow or shrink the list being walked.
template <class F>
void jedesObjekt(json::Value::Array* liste, F&& f) {
  if (liste == nullptr) return;
  for (json::Value& e : *liste)
    if (e.isObject()) f(e.asObject());
}

// The merged mark is complete before o is written, because the old mark it builds on lives in o.
void markeSetzen(Object& o, const Object& vorher, const Object& geliehen) {
  json::Value neu = simMarkeVereinen(glied(o, kMarke), vorher, geliehen);
  o[std::string(kMarke)] = std::move(neu);
}

// A text value trimmed; non-texts count as blank.
std::string_view textWert(const json::Value* v) {
  if (v == nullptr || !v->isString()) return {};
  return base::trimSpace(v->asString());
}

// An empty result means "no usable address"; callers test for that instead of looking at the raw
// value.
std::string melderKey(const json::Value* v) {
  if (v == nullptr || !v->isString()) return {};
  return sirdal::melderadresse::Schluessel(v->asString());
}

// A "dkw" has two drives unless opts.antriebe reads as exactly 1, as a number or as text. A
// missing or unreadable entry therefore counts as two.
bool zweiAntriebe(const Object& o) {
  const std::string_view typ = textWert(glied(o, "type"));
  if (typ == "ekw" || typ == "dreiweg") return true;
  if (typ != "dkw") return false;
  const json::Value* opts = glied(o, "opts");
  const auto [n, ok] = planAdresse(opts != nullptr ? opts->find("antriebe") : nullptr);
  return !(ok && n == 1);
}

// Lends the missing switching addresses to o; true when it borrowed any.
bool leihenAn(Object& o, std::string_view geraet, std::set<int64_t>& belegt) {
  std::vector<std::string> keys{"swAddr"};
  if (zweiAntriebe(o)) keys.emplace_back("swAddr2");
  Object vorher, geliehen;
  bool erste = false;
  for (const std::string& k : keys) {
    const json::Value* alt = glied(o, k);
    if (planAdresse(alt).second) continue;
    // Device and protocol are lent only together with the first address. If just swAddr2 is
    // missing, the object keeps the device and protocol it has.
    if (k == "swAddr") erste = true;
    // The key joins id and field, such as "w1/swAddr", so the two drives of one turnout hash
    // separately.
    const int64_t a = simAdresse(planKennung(glied(o, "id")) + "/" + k, belegt);
    belegt.insert(a);
    // An unusable old value, such as 0, is kept for the way back. A field that did not exist is
    // not recorded, which later tells markeEntfernen to erase it.
    if (alt != nullptr) vorher[k] = *alt;
    geliehen[k] = json::Value(a);
    o[k] = json::Value(a);
  }
  if (geliehen.empty()) return false;
  if (erste) {
    for (const char* k : {"swInterfaceId", "swProto"})
      if (const json::Value* alt = glied(o, k)) vorher[k] = *alt;
    // Object and mark receive the same value, since markeEntfernen compares the two to see whether
    // the loan is untouched.
    o["swInterfaceId"] = geliehen["swInterfaceId"] = json::Value(std::string(geraet));
    o["swProto"] = geliehen["swProto"] = json::Value("dcc");
  }
  markeSetzen(o, vorher, geliehen);
  return true;
}

// Restores what the mark recorded; false when o carries none.
bool markeEntfernen(Object& o) {
  auto it = o.find(std::string(kMarke));
  if (it == o.end()) return false;
  // The mark is moved out before its entry is erased, because v and g point into it until the end.
  const json::Value marke = std::move(it->second);
  o.erase(it);
  const json::Value* v = marke.find("vorher");
  const json::Value* g = marke.find("geliehen");
  if (v != nullptr && !v->isObject()) v = nullptr;
  if (g != nullptr && !g->isObject()) g = nullptr;

  std::vector<std::string> keys;
  // The keys are the lent ones plus those found only in "vorher", which were removed rather than
  // replaced, such as fbInterfaceId. A mark without a "geliehen" object falls back to the fixed
  // list below.
  if (g != nullptr) {
    for (const auto& [k, w] : g->asObject()) keys.push_back(k);
    if (v != nullptr)
      for (const auto& [k, w] : v->asObject())
        if (!g->asObject().contains(k)) keys.push_back(k);
  } else {
    keys = {"swAddr", "swAddr2", "swInterfaceId", "swProto", "fbAddr", "fbInterfaceId"};
  }
  for (const std::string& k : keys) {
    if (g != nullptr) {
      // Say 1200 was lent where 0 stood: if the field still reads 1200, the 0 returns; if it now
      // reads 7, the 7 stays.
      const json::Value* lent = glied(g->asObject(), k);
      // A lent value the user changed in the browser is his now.
      if (lent != nullptr && !planGleich(glied(o, k), lent)) continue;
    }
    const json::Value* alt = v != nullptr ? glied(v->asObject(), k) : nullptr;
    if (alt != nullptr)
      o[k] = *alt;
    else
      o.erase(k);
  }
  return true;
}

}  // namespace

bool simWeichenTyp(std::string_view typ) {
  static constexpr std::array<std::string_view, 8> kTypen{
      "turnout_left", "turnout_right", "bogen_left", "bogen_right", "dreiweg", "y", "dkw", "ekw"};
  return std::find(kTypen.begin(), kTypen.end(), typ) != kTypen.end();
}

// Returns the number and whether it is usable, meaning above zero. Numbers lose their fraction, so
// 12.9 gives 12. Text must be an integer from first to last character: "12" passes, while "12a",
// "+12" and " 12" do not.
std::pair<int64_t, bool> planAdresse(const json::Value* v) {
  if (v == nullptr) return {0, false};
  if (v->isNumber()) {
    const double d = std::trunc(v->asNumber());
    // Written as a negation so that NaN fails too. The bound stays below the int64_t maximum,
    // which keeps the cast defined.
    if (!(std::fabs(d) < 9.2e18)) return {0, false};
    return {static_cast<int64_t>(d), d > 0};
  }
  if (v->isString()) {
    const std::string& s = v->asString();
    int64_t n = 0;
    auto [ende, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || ende != s.data() + s.size()) return {0, false};
    return {n, n > 0};
  }
  return {0, false};
}

// Gives a value one text form, used as hash key and for comparison. Whole numbers are written
// without a fraction, so the number 5 and the text "5" come out alike.
std::string planKennung(const json::Value* v) {
  if (v == nullptr || v->isNull()) return "<nil>";
  if (v->isString()) return v->asString();
  if (v->isBool()) return v->asBool() ? "true" : "false";
  if (v->isNumber()) {
    const double d = v->asNumber();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e18)
      return std::to_string(static_cast<int64_t>(d));
    return base::sprintf("%v", d);
  }
  return json::marshal(*v).value_or("");
}

// Two missing values are equal, a missing and a present one are not. Since the text forms are
// compared, a lent number that comes back as text still counts as unchanged.
bool planGleich(const json::Value* a, const json::Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return planKennung(a) == planKennung(b);
}

// Starts at the hashed place and walks upwards, wrapping at the end: if 2040 is taken, 1000 is
// tried next. When the whole range is taken it returns the start address, although that one is in
// use.
int64_t simAdresse(std::string_view key, const std::set<int64_t>& belegt) {
  const int64_t start = kAdresseVon + static_cast<int64_t>(fnv1a(key) % kAdressen);
  for (int64_t i = 0; i < kAdressen; ++i) {
    const int64_t a = kAdresseVon + (start - kAdresseVon + i) % kAdressen;
    if (!belegt.contains(a)) return a;
  }
  return start;
}

// The hash picks module 100 to 899 and contact 1 to 8. A hash of 8005 gives module 100 + 5 and
// contact 10 % 8 + 1, hence "105.3"; if that is taken, "106.3" follows. The module may climb past
// 899, so the search ends for any finite set.
std::string simMelderAdresse(std::string_view key, const std::set<std::string>& belegt) {
  const uint32_t h = fnv1a(key);
  int64_t modul = 100 + h % 800;
  const int64_t kontakt = (h / 800) % 8 + 1;
  for (;;) {
    std::string a = base::sprintf("%d.%d", modul, kontakt);
    if (!belegt.contains(a)) return a;
    ++modul;
  }
}

// Several functions may mark the same object, for instance a turnout that borrows first a
// switching and then a sensor address. Earlier entries therefore survive, and only equal keys are
// replaced by the newer value.
json::Value simMarkeVereinen(const json::Value* alt, const Object& vorher, const Object& geliehen) {
  Object v, g;
  if (alt != nullptr && alt->isObject()) {
    if (const json::Value* x = alt->find("vorher"); x != nullptr && x->isObject())
      v = x->asObject();
    if (const json::Value* x = alt->find("geliehen"); x != nullptr && x->isObject())
      g = x->asObject();
  }
  for (const auto& [k, w] : vorher) v[k] = w;
  for (const auto& [k, w] : geliehen) g[k] = w;
  return json::Value(
      Object{{"vorher", json::Value(std::move(v))}, {"geliehen", json::Value(std::move(g))}});
}

bool simZweiAntriebe(const json::Value& obj) {
  return obj.isObject() && zweiAntriebe(obj.asObject());
}

// Returns the number of changed objects, not of addresses: a "dreiweg" that borrows two counts
// once. In "insts" only turnout types borrow, in "signals" every object can.
int simPlanAdressenErgaenzen(json::Value& model, std::string_view geraet) {
  if (!model.isObject()) return 0;
  json::Value::Array* insts = modellListe(model, "insts");
  json::Value::Array* signale = modellListe(model, "signals");
  std::set<int64_t> belegt;
  const auto sammeln = [&](Object& o) {
    for (const char* k : {"swAddr", "swAddr2"})
      if (auto [a, ok] = planAdresse(glied(o, k)); ok) belegt.insert(a);
  };
  // Both lists are searched before anything is lent; otherwise a turnout could be given an address
  // that a signal further on already uses.
  jedesObjekt(insts, sammeln);
  jedesObjekt(signale, sammeln);

  int zahl = 0;
  const auto leihen = [&](Object& o) { zahl += leihenAn(o, geraet, belegt) ? 1 : 0; };
  jedesObjekt(insts, [&](Object& o) {
    if (simWeichenTyp(textWert(glied(o, "type")))) leihen(o);
  });
  jedesObjekt(signale, leihen);
  return zahl;
}

// Returns how many marks were removed. Sensors carry marks of their own inside their block, so the
// walk goes down into them as well.
int simPlanAdressenEntfernen(json::Value& model) {
  if (!model.isObject()) return 0;
  int zahl = 0;
  const auto eins = [&](Object& o) { zahl += markeEntfernen(o) ? 1 : 0; };
  jedesObjekt(modellListe(model, "insts"), eins);
  jedesObjekt(modellListe(model, "signals"), eins);
  jedesObjekt(modellListe(model, "blocks"), [&](Object& b) {
    // The block is restored before "sensors" is looked up, so the iterator is taken after its
    // entries have changed.
    eins(b);
    auto it = b.find("sensors");
    if (it != b.end() && it->second.isArray()) jedesObjekt(&it->second.asArray(), eins);
  });
  return zahl;
}

// Takes fbInterfaceId away from blocks and turnouts whose device is not in aktiv. The trimmed id
// is compared, while the mark keeps the value as it stood.
int simPlanMelderGeraeteLoesen(json::Value& model, const std::set<std::string>& aktiv) {
  if (!model.isObject()) return 0;
  int zahl = 0;
  const auto loesen = [&](Object& o) {
    const json::Value* itf = glied(o, "fbInterfaceId");
    const std::string_view id = textWert(itf);
    if (id.empty() || aktiv.contains(std::string(id))) return;
    // Recorded before the erase, since itf and id both point into the entry. Nothing is lent, so
    // the key appears only under "vorher".
    markeSetzen(o, Object{{"fbInterfaceId", *itf}}, Object{});
    o.erase("fbInterfaceId");
    ++zahl;
  };
  jedesObjekt(modellListe(model, "blocks"), loesen);
  jedesObjekt(modellListe(model, "insts"), loesen);
  return zahl;
}

// A block borrows for its first sensor, and only if none of its sensors has an address; a block
// without sensor objects is left alone. Turnouts borrow when their own fbAddr is unusable.
int simPlanMelderLeihen(json::Value& model) {
  if (!model.isObject()) return 0;
  json::Value::Array* bloecke = modellListe(model, "blocks");
  json::Value::Array* insts = modellListe(model, "insts");
  const auto sensoren = [](Object& b) -> json::Value::Array* {
    auto it = b.find("sensors");
    return it != b.end() && it->second.isArray() ? &it->second.asArray() : nullptr;
  };

  // Sensors and turnouts share one set, as both draw their addresses from simMelderAdresse.
  std::set<std::string> belegt;
  jedesObjekt(bloecke, [&](Object& b) {
    jedesObjekt(sensoren(b), [&](Object& s) {
      if (std::string k = melderKey(glied(s, "addr")); !k.empty()) belegt.insert(std::move(k));
    });
  });
  jedesObjekt(insts, [&](Object& o) {
    if (std::string k = melderKey(glied(o, "fbAddr")); !k.empty()) belegt.insert(std::move(k));
  });

  int zahl = 0;
  jedesObjekt(bloecke, [&](Object& b) {
    json::Value::Array* liste = sensoren(b);
    Object* erster = nullptr;
    bool mitAdresse = false;
    jedesObjekt(liste, [&](Object& s) {
      if (erster == nullptr) erster = &s;
      if (!melderKey(glied(s, "addr")).empty()) mitAdresse = true;
    });
    if (erster == nullptr || mitAdresse) return;
    std::string a = simMelderAdresse(planKennung(glied(b, "id")), belegt);
    belegt.insert(a);
    Object vorher;
    if (const json::Value* alt = glied(*erster, "addr")) vorher["addr"] = *alt;
    (*erster)["addr"] = json::Value(a);
    markeSetzen(*erster, vorher, Object{{"addr", json::Value(a)}});
    // Without a device the world reports the borrowed sensor through every subscription.
    if (const json::Value* itf = glied(b, "fbInterfaceId")) {
      markeSetzen(b, Object{{"fbInterfaceId", *itf}}, Object{});
      b.erase("fbInterfaceId");
    }
    ++zahl;
  });
  jedesObjekt(insts, [&](Object& o) {
    if (!simWeichenTyp(textWert(glied(o, "type"))) || !melderKey(glied(o, "fbAddr")).empty())
      return;
    // The "/fb" suffix separates this key from that of a block with the same id, which would
    // otherwise hash to the same address.
    std::string a = simMelderAdresse(planKennung(glied(o, "id")) + "/fb", belegt);
    belegt.insert(a);
    Object vorher;
    if (const json::Value* alt = glied(o, "fbAddr")) vorher["fbAddr"] = *alt;
    o["fbAddr"] = json::Value(a);
    markeSetzen(o, vorher, Object{{"fbAddr", json::Value(a)}});
    ++zahl;
  });
  return zahl;
}

// The topology's counterpart to simPlanMelderGeraeteLoesen; returns the number of cleared
// references. Sensors of a block are cleared with or without an address, while hop parts are
// touched only if they have a feedback address.
int simMelderGeraeteBereinigen(follower::FollowerTopo* topo, const std::set<std::string>& aktiv) {
  if (topo == nullptr) return 0;
  int zahl = 0;
  const auto fehlt = [&](const std::string& itf) { return !itf.empty() && !aktiv.contains(itf); };
  const auto loesen = [&](auto& teil) {
    if (teil.FbAddr.empty() || !fehlt(teil.FbItf)) return;
    teil.FbItf.clear();
    ++zahl;
  };
  for (follower::FollowerBlock& b : topo->Blocks) {
    for (follower::FollowerMelder& m : b.Melders) {
      if (!fehlt(m.Itf)) continue;
      m.Itf.clear();
      ++zahl;
    }
    for (auto& ende : b.Ends)
      for (follower::FollowerHop& hop : ende) {
        for (follower::FollowerVia& v : hop.Via) loesen(v);
        for (follower::FollowerPiece& p : hop.Pieces) loesen(p);
      }
  }
  return zahl;
}

// Gives each block without an addressed sensor exactly one, spanning the block's length. The list
// is replaced, so sensors without an address disappear from such a block.
int simMelderErgaenzen(follower::FollowerTopo* topo) {
  if (topo == nullptr) return 0;
  std::set<std::string> belegt;
  for (const follower::FollowerBlock& b : topo->Blocks)
    for (const follower::FollowerMelder& m : b.Melders)
      if (std::string_view a = base::trimSpace(m.Addr); !a.empty()) belegt.emplace(a);
  int zahl = 0;
  for (follower::FollowerBlock& b : topo->Blocks) {
    const bool mitAdresse = std::any_of(b.Melders.begin(), b.Melders.end(), [](const auto& m) {
      return !base::trimSpace(m.Addr).empty();
    });
    if (mitAdresse) continue;
    std::string a = simMelderAdresse(b.ID, belegt);
    belegt.insert(a);
    b.Melders = json::List<follower::FollowerMelder>(std::vector<follower::FollowerMelder>{
        {.Itf = "", .Addr = a, .LenCm = b.CmLen, .Role = "melden"}});
    ++zahl;
  }
  return zahl;
}

// An enabled interface that is the standard for the role wins, even behind others that merely
// support it; otherwise the first capable one is taken. An empty result means that nobody serves
// the role, which simBusInventar relies on.
std::string simGeraetFuer(const json::List<project::Interface>& itfs, std::string_view rolle) {
  const project::Interface* erster = nullptr;
  for (const project::Interface& i : itfs) {
    if (!i.Enabled || !hat(i.Capabilities, rolle)) continue;
    const bool standard = hat(i.StandardFor, rolle);
    if (rolle == "switch" && i.DeviceID == kProduktOstrel && !standard) continue;
    if (standard) return i.ID;
    if (erster == nullptr) erster = &i;
  }
  return erster != nullptr ? erster->ID : std::string();
}

// Disabled interfaces are redirected as well, and ids stay as they are so that references from the
// plan still match. Virtual devices are added only with einfach.
json::List<project::Interface> simInterfacesFor(json::List<project::Interface> itfs, bool einfach) {
  for (project::Interface& i : itfs) {
    i.Host = "sim";
    i.Port = 0;
    i.Transport = "sim";
    i.RxWatchdogOff = true;
    i.CutBoostersOnFault = false;
  }
  return einfach ? simVirtuelleGeraeteErgaenzen(std::move(itfs)) : itfs;
}

// Adds at most two devices: one for whichever of "drive" and "switch" is unserved, one for
// feedback. Disabled interfaces do not count as serving.
json::List<project::Interface> simVirtuelleGeraeteErgaenzen(json::List<project::Interface> itfs) {
  json::List<std::string> fehlen;
  for (const char* rolle : {"drive", "switch"}) {
    // Must follow the same rule as simGeraetFuer. If a kProduktOstrel device that is not the
    // standard counted as serving "switch" here, no substitute would be added and the lookup would
    // still find nothing.
    const bool bedient = std::any_of(itfs.begin(), itfs.end(), [&](const project::Interface& i) {
      if (!i.Enabled || !hat(i.Capabilities, rolle)) return false;
      return !(std::string_view(rolle) == "switch" && i.DeviceID == kProduktOstrel &&
               !hat(i.StandardFor, rolle));
    });
    if (!bedient) fehlen.push_back(rolle);
  }
  const bool melder = std::any_of(itfs.begin(), itfs.end(), [](const project::Interface& i) {
    return i.Enabled && hat(i.Capabilities, "feedback");
  });
  const auto virtuell = [](std::string_view id, std::string_view name, int64_t geraet) {
    project::Interface i;
    i.ID = id;
    i.Name = name;
    i.DeviceID = geraet;
    i.Host = "sim";
    i.Transport = "sim";
    i.Enabled = true;
    i.RxWatchdogOff = true;
    return i;
  };
  if (!fehlen.empty()) {
    project::Interface z =
        virtuell(kSimZentrale, "Virtuelle Zentrale (Simulation)", kProduktOstrel);
    z.Capabilities = fehlen;
    // Needed for "switch": the virtual device has the number kProduktOstrel itself, so
    // simGeraetFuer would pass over it if it were not the standard.
    z.StandardFor = fehlen;
    z.Options = json::Value(Object{{"defaultProtocol", json::Value("dcc")},
                                   {"dcc", json::Value(true)},
                                   {"mfx", json::Value(true)},
                                   {"motorola", json::Value(false)}});
    itfs.push_back(std::move(z));
  }
  if (!melder) {
    project::Interface m =
        virtuell(kSimMelder, "Virtueller Rückmelder (Simulation)", kProduktDravoS88);
    m.IsNV = true;
    m.Capabilities = json::List<std::string>(std::vector<std::string>{"feedback", "railcom"});
    m.StandardFor = m.Capabilities;
    m.Options = json::Value(Object{});
    itfs.push_back(std::move(m));
  }
  return itfs;
}

}  // namespace talvor::server::simplan
