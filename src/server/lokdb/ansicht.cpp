/*
 * Turns the project's locomotives and wagons into one common vehicle view and holds the rules for
 * matching that view with database records. The lokdbVon functions build the views, which borrow
 * their function lists from the project objects and must not outlive them. Type names are mapped
 * to category codes through two tables, and the reverse functions and the difference test have to
 * stay in step with these. The rest brings descriptions, key names and numbers into one form for
 * sending, comparing or showing.
 */
#include "server/lokdb/ansicht.h"

#include <array>
#include <cmath>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/decoder/symbole.h"

namespace talvor::server {

void encodeValue(json::Encoder& e, const lokDbText& v) { e.string(v.text); }

// A null, a number or anything else that is not a string reads as empty text instead of failing
// the whole record. Written back, it comes out as an empty string.
void decodeValue(json::Decoder&, const json::Node& n, lokDbText& v) {
  v.text = n.isString() ? std::string(n.text()) : std::string();
}

TALVOR_JSON_FIELDS(lokDbTag, TALVOR_FIELD(id, "id"), TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(editable, "editable"));

TALVOR_JSON_FIELDS(lokDbEintrag, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Series, "series"), TALVOR_FIELD(Number, "number"),
                   TALVOR_FIELD(Address, "address"), TALVOR_FIELD(Protocol, "protocol"),
                   TALVOR_FIELD(UID, "uid"), TALVOR_FIELD(ImageID, "image_id"),
                   TALVOR_FIELD(CategoryID, "category_id"), TALVOR_FIELD(ThrottleMode, "throttle_mode"),
                   TALVOR_FIELD(RailCom, "railcom"), TALVOR_FIELD(Decoder, "decoder"),
                   TALVOR_FIELD(Description, "description"), TALVOR_FIELD(Length, "length"),
                   TALVOR_FIELD(FrontOffset, "front_offset"), TALVOR_FIELD(RearOffset, "rear_offset"),
                   TALVOR_FIELD(Acceleration, "acceleration"), TALVOR_FIELD(Deceleration, "deceleration"),
                   TALVOR_FIELD(WartungTage, "wartung_tage"), TALVOR_FIELD(WartungMeter, "wartung_meter"),
                   TALVOR_FIELD(WartungSekunden, "wartung_sekunden"), TALVOR_FIELD(UserID, "user_id"),
                   TALVOR_FIELD(Owner, "owner"), TALVOR_FIELD(UpdatedAt, "updated_at"),
                   TALVOR_FIELD(Tags, "tags"));

TALVOR_JSON_FIELDS(lokFkey, TALVOR_FIELD(Nr, "fkey_nr"), TALVOR_FIELD(Dravo, "dravo"),
                   TALVOR_FIELD(MappedDravo, "mapped_dravo"), TALVOR_FIELD(Pulse, "pulse"),
                   TALVOR_FIELD(Name, "name"));

namespace {

// Shared empty lists that outlive every view, so that funktionen and dbAus can return a reference
// even when the pointer is null.
const std::vector<project::LocoFunction> kKeineFunktionen;
const std::vector<std::string> kKeinAus;

struct Bauart {
  std::string_view typ;
  int64_t code;
};
// Several types share one code, so the way back is not unique and lokBauartFuer has to choose.
// Code 4 has no type of its own, and "other" is left out on purpose of the lookup: it yields 0,
// meaning no category.
constexpr std::array<Bauart, 8> kLokBauarten{{{"steam", 1},
                                              {"tenderlok", 1},
                                              {"diesel", 2},
                                              {"koef", 2},
                                              {"electric", 3},
                                              {"kleinelok", 3},
                                              {"krokodil", 3},
                                              {"railcar", 5}}};
// Here each code stands for exactly one type, so wagenBauartFuer can search the same table
// backwards.
constexpr std::array<Bauart, 4> kWagenBauarten{
    {{"steuerwagen", 6}, {"personenwagen", 7}, {"gueterwagen", 8}, {"dienst", 9}}};

// Blanks around the type are ignored, but upper and lower case count. An unknown or empty type
// gives 0.
template <size_t N>
int64_t codeIn(const std::array<Bauart, N>& tabelle, std::string_view typ) {
  typ = base::trimSpace(typ);
  for (const Bauart& b : tabelle)
    if (b.typ == typ) return b.code;
  return 0;
}

// Works on decoded characters, not bytes: 0x85 and 0xA0 also occur as continuation bytes inside
// other UTF-8 characters, and testing bytes would tear those apart.
bool istLeer(char32_t r) {
  return r == ' ' || r == '\t' || r == '\n' || r == '\v' || r == '\f' || r == '\r' || r == 0x85 ||
         r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

}  // namespace

const std::vector<project::LocoFunction>& lokdbFahrzeug::funktionen() const {
  return Functions ? *Functions : kKeineFunktionen;
}
const std::vector<std::string>& lokdbFahrzeug::dbAus() const { return DbAus ? *DbAus : kKeinAus; }

// Both spellings mean a key that acts only while held; any other mode text, including an empty
// one, does not.
bool fkeyTastend(std::string_view mode) { return mode == "moment" || mode == "momentary"; }

// Functions, DbAus and Lok point into l, so the view is valid only while l stays where it is.
// Kategorie is worked out from the type and is 0 for a type without a code.
lokdbFahrzeug lokdbVon(const project::Loco& l) {
  return lokdbFahrzeug{.ID = l.ID,
                       .Name = l.Name,
                       .Class = l.Class,
                       .Number = l.Number,
                       .Address = l.Address,
                       .Protocol = l.Protocol,
                       .SpeedSteps = l.SpeedSteps,
                       .DecoderUID = l.DecoderUID,
                       .LokID = l.LokID,
                       .ImageID = l.ImageID,
                       .Kategorie = lokBauartKategorie(l.Type),
                       .Functions = &l.Functions,
                       .LengthCm = l.LengthCm,
                       .FrontOffset = l.FrontOffset,
                       .RearOffset = l.RearOffset,
                       .RailCom = l.RailCom,
                       .Decoder = l.Decoder,
                       .Description = l.Description,
                       .AccelS = l.AccelS,
                       .DecelS = l.DecelS,
                       .Lok = &l,
                       .DbAus = &l.DbAus};
}

// Decoder UID, RailCom, decoder, acceleration, deceleration and Lok are not filled for a wagon and
// keep their defaults. Code that uses Lok has to allow for that.
lokdbFahrzeug lokdbVon(const project::Wagon& w) {
  return lokdbFahrzeug{.ID = w.ID,
                       .Name = w.Name,
                       .Class = w.Class,
                       .Number = w.Number,
                       .Address = w.Address,
                       .Protocol = w.Protocol,
                       .SpeedSteps = w.SpeedSteps,
                       .LokID = w.LokID,
                       .ImageID = w.ImageID,
                       .Kategorie = wagenBauartKategorie(w.Type),
                       .Functions = &w.Functions,
                       .LengthCm = w.LengthCm,
                       .FrontOffset = w.FrontOffset,
                       .RearOffset = w.RearOffset,
                       .Description = w.Description,
                       .DbAus = &w.DbAus};
}

// The views point into the elements of loks. The vector must outlive them and must not grow or be
// reordered meanwhile; a temporary would leave them dangling.
std::vector<lokdbFahrzeug> lokdbAusLoks(const std::vector<project::Loco>& loks) {
  std::vector<lokdbFahrzeug> aus;
  aus.reserve(loks.size());
  for (const project::Loco& l : loks) aus.push_back(lokdbVon(l));
  return aus;
}

std::vector<lokdbFahrzeug> lokdbAusWagen(const std::vector<project::Wagon>& wagen) {
  std::vector<lokdbFahrzeug> aus;
  aus.reserve(wagen.size());
  for (const project::Wagon& w : wagen) aus.push_back(lokdbVon(w));
  return aus;
}

int64_t lokBauartKategorie(std::string_view typ) { return codeIn(kLokBauarten, typ); }
int64_t wagenBauartKategorie(std::string_view typ) { return codeIn(kWagenBauarten, typ); }

// Gives the general type for a category, so a round trip can lose detail: "tenderlok" has code 1,
// and 1 comes back as "steam". Category 4 falls to "diesel"; wagon and unknown categories give an
// empty text.
std::string_view lokBauartFuer(int64_t kategorie) {
  switch (kategorie) {
    case 1: return "steam";
    case 2:
    case 4: return "diesel";
    case 3: return "electric";
    case 5: return "railcar";
    default: return "";
  }
}

std::string_view wagenBauartFuer(int64_t kategorie) {
  for (const Bauart& b : kWagenBauarten)
    if (b.code == kategorie) return b.typ;
  return "";
}

bool istWagenKategorie(int64_t kategorie) { return kategorie >= 6 && kategorie <= 9; }

// Brings line ends to a single \n and trims the whole, so "a\r\nb\rc" becomes "a\nb\nc". Texts
// that differ only in their line ends or outer blanks are then equal.
std::string kanonLangtext(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      s += '\n';
      // Skips the \n of a pair, which would otherwise count as a second line break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    s += text[i];
  }
  return std::string(base::trimSpace(s));
}

// Makes one line of at most 60 characters: runs of blanks shrink to one space, empty lines drop
// out and the others are joined, so "Zeile 1\n\n zwei\t drei" becomes "Zeile 1 / zwei drei".
std::string lokKurztext(std::string_view text) {
  const std::string kanon = kanonLangtext(text);
  std::vector<std::string> zeilen;
  size_t start = 0;
  // The last line ends at size(), which puts start one past it and ends the loop. An empty text
  // makes one round and adds nothing.
  while (start <= kanon.size()) {
    size_t ende = kanon.find('\n', start);
    if (ende == std::string::npos) ende = kanon.size();
    std::string zeile;
    bool luecke = false;
    std::string_view rest = std::string_view(kanon).substr(start, ende - start);
    while (!rest.empty()) {
      base::DecodedRune r = base::decodeRune(rest);
      if (istLeer(r.rune)) {
        luecke = true;
      } else {
        // A gap is written only when another character follows, so a line gets no blank at its
        // start or end.
        if (luecke && !zeile.empty()) zeile += ' ';
        luecke = false;
        zeile.append(rest.substr(0, r.size));
      }
      rest.remove_prefix(r.size);
    }
    if (!zeile.empty()) zeilen.push_back(std::move(zeile));
    start = ende + 1;
  }
  std::string s = base::join(zeilen, " / ");
  if (base::runeCount(s) <= 60) return s;
  std::string_view rest = s;
  size_t bytes = 0;
  // Cuts after 59 whole characters, which leaves room for the ellipsis within the 60. At least 61
  // are present at this point, so the decoding cannot run past the end.
  for (int i = 0; i < 59; ++i) {
    base::DecodedRune r = base::decodeRune(rest.substr(bytes));
    bytes += r.size;
  }
  return std::string(base::trimSpace(rest.substr(0, bytes))) + "…";
}

std::string_view lokTypText(std::string_view typ) {
  typ = base::trimSpace(typ);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTexte{{
      {"steam", "Dampf (mit Tender)"},
      {"tenderlok", "Tenderlok (Dampf, klein)"},
      {"diesel", "Diesel"},
      {"koef", "Köf (Klein-Diesel)"},
      {"electric", "Elektro (E-Lok)"},
      {"kleinelok", "Kleine E-Lok"},
      {"krokodil", "Krokodil"},
      {"railcar", "Triebkopf (ICE)"},
      {"other", "Sonstige"},
  }};
  for (const auto& [t, text] : kTexte)
    if (t == typ) return text;
  return "—";
}

// Compares by category, not by name, so "tenderlok" against 1 is no difference, while "railcar"
// (5) against 3 is one. Categories outside 1 to 5 and the type "other" never count as different.
// An empty or unknown type has code 0 and so differs from each locomotive category.
bool lokTypDiff(std::string_view typ, int64_t kategorie) {
  typ = base::trimSpace(typ);
  if (kategorie < 1 || kategorie > 5) return false;
  if (typ == "other") return false;
  // No type maps to 4, so it is treated as 2, just as lokBauartFuer does; "diesel" or "koef"
  // against 4 is then no difference.
  if (kategorie == 4) kategorie = 2;
  return kategorie != lokBauartKategorie(typ);
}

std::string_view lokKategorieText(int64_t kategorie) {
  static constexpr std::array<std::string_view, 9> kTexte{
      "Dampflok",   "Diesellok",     "E-Lok",       "Dieseltriebzug", "E-Triebwagen",
      "Steuerwagen", "Personenwagen", "Gueterwagen", "Dienstfahrzeuge"};
  // The range check has to come before the lookup, since the category minus one is the index into
  // the table.
  if (kategorie < 1 || kategorie > 9) return "—";
  return kTexte[static_cast<size_t>(kategorie - 1)];
}

// The key's own name wins, then the name of its symbol. MappedDravo is used only when Dravo is not
// positive; a positive Dravo without a known symbol gives an empty text.
std::string anzeigeName(const lokFkey& k) {
  std::string_view name = base::trimSpace(k.Name);
  if (!name.empty()) return std::string(name);
  const int64_t nr = k.Dravo > 0 ? k.Dravo : k.MappedDravo;
  if (std::optional<dravoSymbol> s = funktionsSymbol(nr)) return std::string(s->Name);
  return "";
}

// Returns the name worth sending, or an empty text for none: when there is no local name, when the
// database has the same one, or when it is merely the symbol's own name, which anzeigeName shows
// anyway.
std::string fkeyNameHinauf(std::string_view lokalName, int64_t symbol, std::string_view dbName) {
  std::string_view name = base::trimSpace(lokalName);
  if (name.empty() || name == dbName) return "";
  if (std::optional<dravoSymbol> s = funktionsSymbol(symbol); s && s->Name == name) return "";
  return std::string(name);
}

// Writes the shortest digits without an exponent, where dp is the position of the decimal point
// within them. Digits "5" with dp -1 give 0.05, "12" with dp 4 gives 1200, and "125" with dp 2
// gives 12.5. Zero has no digits and is written as 0.
std::string kurzZahl(double v) {
  if (!std::isfinite(v)) return base::sprintf("%v", v);
  std::string s = v < 0 ? "-" : "";
  const base::fmtdetail::Digits d = base::fmtdetail::shortestDigits(std::fabs(v), 64);
  if (d.d.empty()) return s + "0";
  if (d.dp <= 0) return s + "0." + std::string(static_cast<size_t>(-d.dp), '0') + d.d;
  if (static_cast<size_t>(d.dp) >= d.d.size())
    return s + d.d + std::string(static_cast<size_t>(d.dp) - d.d.size(), '0');
  return s + d.d.substr(0, static_cast<size_t>(d.dp)) + "." + d.d.substr(static_cast<size_t>(d.dp));
}

}  // namespace talvor::server
