/*
 * Maps plans, their blocks and cables to JSON, and gives typed access to the settings a block
 * stores as text. Number, duration and yes/no reads all go through `Text`, so blanks around a
 * value are ignored and a blank value counts as missing; unreadable input yields the caller's
 * default instead of an error. Labels fall back from the user's own name to a derived one.
 * `Angleichen` returns copies of plans in which the settings of certain block kinds are adjusted.
 */
#include "ablauf/plan.h"

#include <charconv>
#include <cmath>

#include "ablauf/katalog.h"
#include "base/json_record.h"
#include "base/text_trim.h"

namespace talvor::ablauf {

TALVOR_JSON_FIELDS(Baustein, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Art, "art"),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(X, "x", json::kOmitEmpty), TALVOR_FIELD(Y, "y", json::kOmitEmpty),
                   TALVOR_FIELD(Objekt, "objekt", json::kOmitEmpty),
                   TALVOR_FIELD(Detail, "detail", json::kOmitEmpty),
                   TALVOR_FIELD(Werte, "werte", json::kOmitEmpty));

TALVOR_JSON_FIELDS(Kabel, TALVOR_FIELD(Von, "von"),
                   TALVOR_FIELD(VonAus, "vonAus", json::kOmitEmpty), TALVOR_FIELD(Nach, "nach"),
                   TALVOR_FIELD(NachEin, "nachEin", json::kOmitEmpty));

// "aktiv" is written even when false, so an inactive plan says so explicitly.
TALVOR_JSON_FIELDS(Plan, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(Aktiv, "aktiv"),
                   TALVOR_FIELD(Bausteine, "bausteine", json::kOmitEmpty),
                   TALVOR_FIELD(Kabel, "kabel", json::kOmitEmpty));

namespace {

bool ziffer(char c) { return c >= '0' && c <= '9'; }

// Sign, digits with an optional fraction (at least one digit on either side of the point),
// optional exponent with at least one digit: the decimal form and nothing else.
bool dezimalForm(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t ziffern = 0;
  while (i < s.size() && ziffer(s[i])) ++i, ++ziffern;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && ziffer(s[i])) ++i, ++ziffern;
  }
  // Rejects "." and "+", and also "inf" and "nan", which `from_chars` would accept.
  if (ziffern == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && ziffer(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::string Baustein::Text(std::string_view key, std::string_view vorgabe) const {
  auto it = Werte.find(std::string(key));
  if (it != Werte.end()) {
    std::string_view t = base::trimSpace(it->second);
    if (!t.empty()) return std::string(t);
  }
  return std::string(vorgabe);
}

double Baustein::Zahl(std::string_view key, double vorgabe) const {
  const std::string t = Text(key, "");
  // This check also rules out an empty text, which makes reading `t[0]` below valid.
  if (!dezimalForm(t)) return vorgabe;
  // from_chars takes no leading '+'.
  const char* anfang = t.data() + (t[0] == '+' ? 1 : 0);
  double v = 0;
  auto r = std::from_chars(anfang, t.data() + t.size(), v, std::chars_format::general);
  // A well-formed number can still be out of range: "1e999" passes the form check but ends in the
  // default here.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return vorgabe;
  return v;
}

base::Duration Baustein::Dauer(std::string_view key, base::Duration vorgabe) const {
  // The -1 folds missing and unreadable values into the same branch as an explicit zero or
  // negative one: all give the default.
  const double ms = Zahl(key, -1);
  if (ms <= 0) return vorgabe;
  // Nanoseconds of the whole milliseconds; a value beyond a duration's range saturates.
  const double ganz = std::trunc(ms);
  constexpr double kGrenzeMs = 9.0e12;  // about 285 years, far inside int64 nanoseconds
  // Capping before the cast matters, because converting a double too large for int64_t is
  // undefined. Fractions are dropped, so "1500.9" gives 1500 ms.
  if (ganz >= kGrenzeMs) return std::chrono::milliseconds(static_cast<int64_t>(kGrenzeMs));
  return std::chrono::milliseconds(static_cast<int64_t>(ganz));
}

// Case is folded for ASCII letters only, so "JA" and "True" count as yes; any other word gives the
// default.
bool Baustein::JaNein(std::string_view key, bool vorgabe) const {
  std::string t = Text(key, "");
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t == "1" || t == "ja" || t == "true") return true;
  if (t == "0" || t == "nein" || t == "false") return false;
  return vorgabe;
}

std::string Baustein::Beschriftung() const {
  std::string_view n = base::trimSpace(Name);
  if (!n.empty()) return std::string(n);
  if (const ArtInfo* info = artInfo(Art); info && !info->Name.empty()) return info->Name;
  return Art;
}

std::string Plan::Beschriftung() const {
  std::string_view n = base::trimSpace(Name);
  if (!n.empty()) return std::string(n);
  return "Ablauf " + ID;
}

// Splits at the first colon only: "a:b:c" gives "a" and "b:c". Without a colon the first part is
// empty and the whole text is the second.
std::pair<std::string, std::string> TeileBezeichner(std::string_view text) {
  const size_t p = text.find(':');
  if (p == std::string_view::npos) return {"", std::string(text)};
  return {std::string(text.substr(0, p)), std::string(text.substr(p + 1))};
}

namespace {

void angleichenBaustein(Baustein& b) {
  if (b.Art == "zeit") zeitUmrechnen(b);
  // A block with a "stufe" value but no "tempo" gets the literal word "stufe" as its "tempo". A
  // second pass changes nothing here, since "tempo" is then filled.
  if (b.Art == "fahrstufe" && b.Text("tempo", "").empty()) {
    auto it = b.Werte.find("stufe");
    if (it != b.Werte.end() && !it->second.empty()) {
      json::Map<std::string, std::string> neu = b.Werte;
      neu.insert_or_assign("tempo", "stufe");
      b.Werte = std::move(neu);
    }
  }
}

}  // namespace

std::vector<Plan> Angleichen(const std::vector<Plan>& plaene) {
  // Blocks are held by value, so each copy owns its block list and value maps: nothing written
  // here can reach the plans passed in.
  std::vector<Plan> aus(plaene.begin(), plaene.end());
  for (Plan& p : aus)
    for (Baustein& b : p.Bausteine) angleichenBaustein(b);
  return aus;
}

}  // namespace talvor::ablauf
