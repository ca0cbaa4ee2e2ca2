// The signal catalogue, the aspect-name table and the questions they answer for one signal.
#include "gleisgeometrie/signalsystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/json_record.h"
#include "base/text_trim.h"

extern "C" {
// Loads the embedded signal catalogue and aspect names into one shared table, and answers from it
// what a signal can show and which decoder number shows it. SignalTabellenLesen parses both texts,
// signalTabellen holds the result for the life of the program, and SigTypVon hands out pointers
// into it. For a signal, MoeglicheLagen lists the states, BildFuer finds the image of each, and
// AspektVorbelegung compares names or images with the node's command list. TeilTyp cuts a combined
// type down to one part, so the same steps serve a distant part that is switched separately.
extern const unsigned char talvor_signalsysteme_json[];
extern const unsigned long long talvor_signalsysteme_json_groesse;
extern const unsigned char talvor_pravikaspekte_json[];
extern const unsigned long long talvor_pravikaspekte_json_groesse;
}

namespace talvor::gleisgeometrie {

TALVOR_JSON_FIELDS(Schaltknoten, TALVOR_FIELD(Address, "address"),
                   TALVOR_FIELD(Command, "command"), TALVOR_FIELD(Aspects, "aspects"));

// The files as they are written; "hinweis" and keys such as "fest" are not read. (A named
// namespace: codecs of records in an unnamed one that are only decoded would warn as unused.)
namespace signaldatei {
struct teilDatei {
  std::string id;
  json::List<std::string> lampen;
  bool standard = false;
};
struct typDatei {
  std::string id;
  std::string art;
  // Image name to the lamps it lights; bildMoeglich checks these against the lamps a signal lacks.
  json::Map<std::string, json::List<std::string>> bilder;
  json::Map<std::string, json::List<std::string>> bilderVor;
  // State to image name. Held as raw values because an entry may be null.
  json::Map<std::string, json::Value> vorbelegung;
  json::List<double> stufen;
  json::List<teilDatei> ausstattung;
  // State to one name or a list of names, hence raw values; typAus brings both forms into a list.
  json::Map<std::string, json::Value> aspektName;
};
struct katalogDatei {
  json::List<typDatei> typen;
};
struct aspektDatei {
  // Per command type the aspect names in order: the index in the list is the aspect number, so
  // inserting a name shifts all later numbers.
  json::Map<int64_t, json::List<std::string>> kommandos;
};

TALVOR_JSON_DECLARE(teilDatei);
TALVOR_JSON_DECLARE(typDatei);
TALVOR_JSON_DECLARE(katalogDatei);
TALVOR_JSON_DECLARE(aspektDatei);
TALVOR_JSON_FIELDS(teilDatei, TALVOR_FIELD(id, "id"), TALVOR_FIELD(lampen, "lampen"),
                   TALVOR_FIELD(standard, "standard"));
TALVOR_JSON_FIELDS(typDatei, TALVOR_FIELD(id, "id"), TALVOR_FIELD(art, "art"),
                   TALVOR_FIELD(bilder, "bilder"), TALVOR_FIELD(bilderVor, "bilderVor"),
                   TALVOR_FIELD(vorbelegung, "vorbelegung"), TALVOR_FIELD(stufen, "stufen"),
                   TALVOR_FIELD(ausstattung, "ausstattung"),
                   TALVOR_FIELD(aspektName, "aspektName"));
TALVOR_JSON_FIELDS(katalogDatei, TALVOR_FIELD(typen, "typen"));
TALVOR_JSON_FIELDS(aspektDatei, TALVOR_FIELD(kommandos, "kommandos"));

}  // namespace signaldatei

namespace {

using signaldatei::aspektDatei;
using signaldatei::katalogDatei;
using signaldatei::teilDatei;
using signaldatei::typDatei;

Bildtabelle bilderAus(const json::Map<std::string, json::List<std::string>>& m) {
  Bildtabelle out;
  for (const auto& [name, lampen] : m) out[name] = lampen;
  return out;
}

SigTyp typAus(const typDatei& d) {
  SigTyp t;
  t.ID = d.id;
  t.Art = d.art;
  t.Bilder = bilderAus(d.bilder);
  t.BilderVor = bilderAus(d.bilderVor);
  // A null image is the empty image: it lights no lamp.
  for (const auto& [state, bild] : d.vorbelegung)
    t.Vorbelegung[state] = bild.isString() ? bild.asString() : "";
  t.Stufen = d.stufen;
  for (const teilDatei& p : d.ausstattung) t.Ausstattung.push_back({p.id, p.lampen, p.standard});
  for (const auto& [state, namen] : d.aspektName) {
    // The entry is created even when no name follows; AspektVorbelegung treats an empty list like
    // no entry and compares images instead.
    std::vector<std::string>& l = t.AspektName[state];
    if (namen.isString()) l.push_back(namen.asString());
    for (const json::Value& n : namen.isArray() ? namen.asArray() : json::Value::Array{})
      if (n.isString()) l.push_back(n.asString());
  }
  return t;
}

// The order here carries through begriffe and MoeglicheLagen into the list of states. The "vr"
// prefix of the distant states is what istVor tells them by.
const char* const kHaupt[] = {"halt", "fahrt", "langsam", "rangier"};
const char* const kVor[] = {"vrHalt", "vrFahrt", "vrLangsam", "vrDunkel"};

// "langsam@40" gives "langsam"; without '@' the whole state comes back. The view points into the
// argument and must not outlive it.
std::string_view stamm(std::string_view state) { return state.substr(0, state.find('@')); }
bool istVor(std::string_view state) { return stamm(state).starts_with("vr"); }

// The main and the distant part of a combined state.
std::pair<std::string, std::optional<std::string>> teile(const std::string& state) {
  size_t i = state.find(" / ");
  if (i == std::string::npos) return {state, std::nullopt};
  // The 3 is the length of " / ": "fahrt / vrHalt" gives "fahrt" and "vrHalt".
  return {state.substr(0, i), state.substr(i + 3)};
}

bool istWeiss(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The pieces of a text between runs of white space.
std::vector<std::string_view> woerter(std::string_view s) {
  // The pieces are views into s, valid only as long as that text lives.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && istWeiss(s[i])) ++i;
    size_t a = i;
    while (i < s.size() && !istWeiss(s[i])) ++i;
    // After trailing white space i equals a, and no empty piece is added.
    if (i > a) out.push_back(s.substr(a, i - a));
  }
  return out;
}

SignalTabellen tabellenBeimStart() {
  base::Result<SignalTabellen> t =
      SignalTabellenLesen(EingebetteterKatalog(), EingebetteteAspektNamen());
  if (!t) {
    // The tables are part of the program; without them no signal could be placed.
    std::fprintf(stderr, "%s\n", t.error().message().c_str());
    std::abort();
  }
  return std::move(*t);
}

}  // namespace

std::string_view EingebetteterKatalog() {
  // The size is passed along, so the embedded bytes need no terminating zero.
  return {reinterpret_cast<const char*>(talvor_signalsysteme_json),
          static_cast<size_t>(talvor_signalsysteme_json_groesse)};
}

std::string_view EingebetteteAspektNamen() {
  return {reinterpret_cast<const char*>(talvor_pravikaspekte_json),
          static_cast<size_t>(talvor_pravikaspekte_json_groesse)};
}

// Stops at the first text that cannot be read and returns only the error, so callers never see a
// table with one half filled.
base::Result<SignalTabellen> SignalTabellenLesen(std::string_view katalog,
                                                 std::string_view aspektNamen) {
  SignalTabellen out;
  katalogDatei k;
  if (base::Result<void> r = json::unmarshal(katalog, k); !r)
    return base::fail(base::Error::wrap("signalsysteme.json unlesbar: " + r.error().message(),
                                        {r.error()}));
  for (const typDatei& t : k.typen) out.Typen.push_back(typAus(t));
  aspektDatei a;
  if (base::Result<void> r = json::unmarshal(aspektNamen, a); !r)
    return base::fail(base::Error::wrap("pravikaspekte.json unlesbar: " + r.error().message(),
                                        {r.error()}));
  for (const auto& [command, namen] : a.kommandos) out.Kommandos[command] = namen;
  return out;
}

const SignalTabellen& signalTabellen() {
  // Built on the first call and never changed afterwards, which keeps the pointers from SigTypVon
  // valid.
  static const SignalTabellen t = tabellenBeimStart();
  return t;
}

namespace {
// Read at start, before any other operation: a broken table stops the program at once rather
// than at the first map export.
[[maybe_unused]] const bool kBeimStartGelesen = (signalTabellen(), true);
}  // namespace

const SigTyp* SigTypVon(std::string_view id) {
  if (id.empty()) return nullptr;
  // With duplicate ids in the catalogue the first one wins.
  for (const SigTyp& t : signalTabellen().Typen)
    if (t.ID == id) return &t;
  return nullptr;
}

namespace {
// An unknown command type has length 0, so the search for an aspect number tries nothing.
int64_t kommandoLaenge(int64_t command) {
  const auto& k = signalTabellen().Kommandos;
  auto it = k.find(command);
  return it == k.end() ? 0 : static_cast<int64_t>(it->second.size());
}
}  // namespace

std::string pravikAspektName(int64_t command, int64_t index) {
  const auto& k = signalTabellen().Kommandos;
  auto it = k.find(command);
  if (it == k.end() || index < 0 || index >= static_cast<int64_t>(it->second.size())) return "";
  return it->second[static_cast<size_t>(index)];
}

// Makes spellings comparable: "Hp_0+Vr-1" and "hp0 vr1" both become "hp0vr1". Only ASCII letters
// are lowered; other bytes pass unchanged.
std::string sigNorm(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (istWeiss(c) || c == '_' || c == '.' || c == '+' || c == '-') continue;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

bool aspektPasst(std::string_view name, const std::string& hauptBild, const std::string& vorBild,
                 bool mitVor) {
  // Words are split before normalising, since sigNorm would remove the spaces between them. A word
  // of separators alone vanishes: "Hp1 + Vr2" leaves "hp1" and "vr2".
  std::vector<std::string> stuecke;
  for (std::string_view w : woerter(base::trimSpace(name)))
    if (std::string n = sigNorm(w); !n.empty()) stuecke.push_back(std::move(n));
  if (stuecke.empty()) return false;
  std::string vor;
  // Starts at the second word because the first belongs to the main image; a name beginning with
  // "Vr" is thus read as the image of a distant signal.
  for (size_t i = 1; i < stuecke.size(); ++i) {
    if (stuecke[i].starts_with("vr")) {
      vor = stuecke[i];
      break;
    }
  }
  std::string haupt;
  // With a distant word only the first word is the main image and words between are ignored.
  // Without one all words are joined, so "Hp 0" is still found as "hp0".
  if (!vor.empty()) {
    haupt = stuecke[0];
  } else {
    for (const std::string& s : stuecke) haupt += s;
  }
  // Only the aspect name is folded to these forms, not the image: an image has to be called "hp0"
  // or "dunkel" itself to match them.
  if (haupt == "hp00") haupt = "hp0";
  if (haupt == "dark" || haupt == "dunkel" || haupt == "off" || haupt == "aus") haupt = "dunkel";
  if (sigNorm(hauptBild) != haupt) return false;
  if (!mitVor) return true;
  if (!vor.empty()) return vor == sigNorm(vorBild);
  // A name that says nothing of a distant part fits only where that part is dark or has no image.
  std::string v = sigNorm(vorBild);
  return v == "dunkel" || v.empty();
}

SigTyp SigTyp::TeilTyp(std::string_view t) const {
  // A type without a distant part is returned whole, whichever part is asked for.
  if (!hatVorTeil()) return *this;
  SigTyp k = *this;
  k.teil = std::string(t);
  if (t == "vor") {
    k.Art = "vor";
    // BilderVor stays filled as well: bildMoeglich looks up the image of any "vr" state there,
    // also for the cut-down type.
    k.Bilder = BilderVor;
  } else {
    k.Art = "haupt";
    k.BilderVor.clear();
  }
  return k;
}

std::vector<std::string> SigTyp::begriffe() const {
  std::vector<std::string> out;
  if (Art != "vor") out.assign(std::begin(kHaupt), std::end(kHaupt));
  if (Art == "vor" || hatVorTeil()) out.insert(out.end(), std::begin(kVor), std::end(kVor));
  return out;
}

std::vector<std::string> SigTyp::MoeglicheLagen(const Signal&) const {
  std::vector<std::string> haupt, vor;
  for (const std::string& b : begriffe()) {
    // Left out of the general list because a dark distant part is a state only in the two cases
    // below, where it is added by hand.
    if (b == "vrDunkel") continue;
    std::vector<std::string>& l = istVor(b) ? vor : haupt;
    // Each speed step replaces the plain state by one of its own, so steps 40 and 60 give
    // "langsam@40" and "langsam@60" and no "langsam".
    if ((b == "langsam" || b == "vrLangsam") && !Stufen.empty()) {
      for (double s : Stufen) l.push_back(b + "@" + zahlText(s));
    } else {
      l.push_back(b);
    }
  }
  if (Art == "vor") {
    // Only the distant part cut from a combined signal can be dark; a distant signal standing
    // alone has no such state.
    if (teil == "vor") vor.push_back("vrDunkel");
    return vor;
  }
  if (!hatVorTeil()) return haupt;
  std::vector<std::string> out;
  auto dazu = [&](std::string s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  for (const std::string& h : haupt) {
    std::string_view st = stamm(h);
    // At halt and shunting the distant part is dark, so these pair with nothing else. Without
    // speed steps this gives 1 + 3 + 3 + 1 = 8 combined states.
    if (st == "halt" || st == "rangier") {
      dazu(h + " / vrDunkel");
    } else {
      for (const std::string& v : vor) dazu(h + " / " + v);
    }
  }
  return out;
}

bool SigTyp::hatTeil(std::string_view part, const Signal& signal) const {
  const SigTeil* p = nullptr;
  for (const SigTeil& t : Ausstattung) {
    if (t.ID == part) {
      p = &t;
      break;
    }
  }
  // A part the type does not list cannot be taken away, so it counts as present.
  if (p == nullptr) return true;
  const json::Value::Object* teile = objekt(feld(signal.Rohes, "teile"));
  const json::Value* e = teile ? feld(*teile, part) : nullptr;
  // No choice by the user means the catalogue's default. Other values count by truth: false, 0 and
  // the empty text mean absent, a list or object means present.
  if (e == nullptr || e->isNull()) return p->Standard;
  if (e->isBool()) return e->asBool();
  if (e->isNumber()) return e->asNumber() != 0;
  if (e->isString()) return !e->asString().empty();
  return true;
}

std::vector<std::string> SigTyp::fehlendeLampen(const Signal& signal) const {
  // A lamp listed by two parts is missing as soon as one of them is absent.
  std::vector<std::string> out;
  for (const SigTeil& t : Ausstattung)
    if (!hatTeil(t.ID, signal)) out.insert(out.end(), t.Lampen.begin(), t.Lampen.end());
  return out;
}

bool SigTyp::bildMoeglich(const std::string& bild, bool vor, const Signal& signal) const {
  const Bildtabelle& b = vor ? BilderVor : Bilder;
  auto it = b.find(bild);
  // An image without a lamp list cannot be ruled out by equipment and counts as possible.
  if (it == b.end()) return true;
  std::vector<std::string> fehlt = fehlendeLampen(signal);
  for (const std::string& l : it->second)
    if (std::find(fehlt.begin(), fehlt.end(), l) != fehlt.end()) return false;
  return true;
}

std::pair<std::string, bool> SigTyp::BildFuer(const Signal& signal, std::string_view state) const {
  std::vector<std::string> kandidaten{std::string(state)};
  // The exact state is tried before its stem, so an entry for "langsam@40" wins over one for
  // "langsam", which serves the remaining steps.
  if (state.find('@') != std::string_view::npos) kandidaten.emplace_back(stamm(state));
  bool vor = istVor(state);
  if (const json::Value::Object* b = objekt(feld(signal.Rohes, "begriffe"))) {
    for (const std::string& k : kandidaten) {
      const json::Value* e = feld(*b, k);
      if (e == nullptr || e->isNull()) continue;
      // The user's choice is taken without checking lamps. A value that is no text counts as the
      // empty image, still found.
      return {e->isString() ? e->asString() : "", true};
    }
  }
  for (const std::string& k : kandidaten) {
    auto it = Vorbelegung.find(k);
    if (it == Vorbelegung.end()) continue;
    if (bildMoeglich(it->second, vor, signal)) return {it->second, true};
    // The first preset found decides: if its image needs a missing lamp, the stem is not tried and
    // the state has no image.
    return {"", false};
  }
  return {"", false};
}

std::map<std::string, json::Value> SigTyp::AspektVorbelegung(
    const std::optional<Schaltknoten>& node, const Signal& signal) const {
  std::map<std::string, json::Value> out;
  // Without a node of known command type and aspect count there is nothing to number.
  if (!node || node->Command <= 0 || node->Aspects <= 0) return out;
  for (const std::string& state : MoeglicheLagen(signal)) {
    auto [hauptTeil, vorTeil] = teile(state);
    std::string hauptBild, vorBild;
    bool mitVor = false;
    if (Art == "vor") {
      auto [bild, da] = BildFuer(signal, state);
      if (!da) continue;
      hauptBild = bild;
    } else {
      auto [bild, da] = BildFuer(signal, hauptTeil);
      if (!da) continue;
      hauptBild = bild;
      if (vorTeil) {
        auto [vb, vda] = BildFuer(signal, *vorTeil);
        // A combined type needs both images; a state lacking one gets no number.
        if (!vda && hatVorTeil()) continue;
        vorBild = vb;
        mitVor = vda;
      }
    }
    // Numbers beyond the command type's list have no name; the node's own count may be larger.
    int64_t anzahl = std::min<int64_t>(node->Aspects, kommandoLaenge(node->Command));
    std::optional<int64_t> nummer;
    auto namen = AspektName.find(state);
    // Names given for the state take the place of the image comparison altogether: if none of them
    // is in the command's list, the state stays without a number.
    if (namen != AspektName.end() && !namen->second.empty()) {
      // The order of the names is their priority, whatever their position in the command's list.
      for (const std::string& kandidat : namen->second) {
        std::string k = sigNorm(kandidat);
        for (int64_t i = 0; i < anzahl && !nummer; ++i) {
          std::string n = pravikAspektName(node->Command, i);
          if (!n.empty() && sigNorm(n) == k) nummer = i;
        }
        if (nummer) break;
      }
    } else {
      for (int64_t i = 0; i < anzahl && !nummer; ++i) {
        std::string n = pravikAspektName(node->Command, i);
        if (n.empty()) continue;
        // Only a combined type compares the distant part; for others a name such as "Hp0 Vr1" fits
        // on its main image "hp0" alone.
        bool passt = Art != "vor" && hatVorTeil() ? aspektPasst(n, hauptBild, vorBild, mitVor)
                                                  : aspektPasst(n, hauptBild, "", false);
        if (passt) nummer = i;
      }
    }
    // A state without a match is absent from the result, not set to 0, since 0 is itself a valid
    // aspect number.
    if (nummer) out[state] = json::Value(*nummer);
  }
  return out;
}

}  // namespace talvor::gleisgeometrie
