// Decoder identification from CV values and the decoder label built from it.
#include "server/decoder/kennung.h"

#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/tabellen.h"

namespace talvor::server {

// Derives manufacturer, model, version and article or product number from CV values, and names the
// CVs still missing for a better answer. decoderKennung reads no hardware: its caller fetches what
// nachlesen and seite ask for and calls it again with the larger maps. CV 8 chooses the
// manufacturer's rule, and manufacturers without a branch of their own go through jmriProdukt.
// decoderBezeichnung turns the result into a short label, and decoderWeicht tells whether a stored
// text lacks a derived one.
TALVOR_JSON_FIELDS(cvSeitenLesung, TALVOR_FIELD(cv31, "cv31"), TALVOR_FIELD(cv32, "cv32"),
                   TALVOR_FIELD(lesen, "lesen"));
TALVOR_JSON_FIELDS(decoderKennungInfo,
                   TALVOR_FIELD(herstellerId, "herstellerId", json::kOmitEmpty),
                   TALVOR_FIELD(hersteller, "hersteller", json::kOmitEmpty),
                   TALVOR_FIELD(modell, "modell", json::kOmitEmpty),
                   TALVOR_FIELD(version, "version", json::kOmitEmpty),
                   TALVOR_FIELD(nachlesen, "nachlesen", json::kOmitEmpty),
                   TALVOR_FIELD(produktId, "produktId", json::kOmitEmpty),
                   TALVOR_FIELD(artikel, "artikel", json::kOmitEmpty),
                   TALVOR_FIELD(seite, "seite", json::kOmitEmpty),
                   TALVOR_FIELD(hinweis, "hinweis", json::kOmitEmpty));

namespace decoder_kennung_intern {

// Counted in code points, not bytes, and including the ellipsis that decoderKuerzen appends.
inline constexpr size_t kBezeichnungHoechstens = 64;

// Keeps a CV that was not read apart from one that holds 0.
std::optional<int64_t> cv(const cvKarte& cvs, int64_t n) {
  auto it = cvs.find(n);
  if (it == cvs.end()) return std::nullopt;
  return it->second;
}

// The 32-bit value of CVs a, b, c, d (a the top byte); none unless all four are bytes.
std::optional<uint32_t> x32(const cvKarte& cvs, int64_t a, int64_t b, int64_t c, int64_t d) {
  uint32_t x = 0;
  for (int64_t n : {a, b, c, d}) {
    std::optional<int64_t> v = cv(cvs, n);
    // The range check protects the shift: a value above 255 would spill into the byte before it.
    if (!v || *v < 0 || *v > 255) return std::nullopt;
    x = (x << 8) | static_cast<uint32_t>(*v);
  }
  return x;
}

std::string hex32(uint32_t x) { return base::sprintf("0x%08X", x); }

const cvKarte& seite(const cvSeiten& seiten, const std::string& key) {
  // The shared empty map lets a missing page be returned by reference, so callers can look up CVs
  // without a special case. Otherwise the reference points into seiten and lives no longer than
  // that map.
  static const cvKarte leer;
  auto it = seiten.find(key);
  return it == seiten.end() ? leer : it->second;
}

std::string klein(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    base::DecodedRune r = base::decodeRune(s);
    base::appendRune(out, base::kleinRune(r.rune));
    s.remove_prefix(r.size);
  }
  return out;
}

// Lower case, runs of white space as one blank, ends trimmed.
std::string vereinfacht(std::string_view s) {
  std::string k = klein(base::trimSpace(s));
  std::string out;
  bool blank = false;
  std::string_view rest = k;
  while (!rest.empty()) {
    base::DecodedRune r = base::decodeRune(rest);
    std::string_view zeichen = rest.substr(0, r.size);
    rest.remove_prefix(r.size);
    if (base::trimSpace(zeichen).empty()) {
      blank = true;
      continue;
    }
    // The blank is written only when another character follows, so a run of white space counts
    // once: "A  B" becomes "a b".
    if (blank) out += ' ';
    blank = false;
    out += zeichen;
  }
  return out;
}

bool endetMit(std::string_view s, std::string_view e) {
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

void jmriKennung(decoderKennungInfo& k, int64_t v, const cvKarte& cvs) {
  // Three outcomes: without a rule k stays as it is, with CVs missing they become the read
  // request, and with a product number the model name is looked up. Only a number without a name
  // is shown as produktId.
  jmriProduktErgebnis p = jmriProdukt(k.herstellerId, v, cvs);
  if (!p.behandelt) return;
  if (!p.gefunden) {
    k.nachlesen = p.fehlend;
    return;
  }
  k.modell = decoderModellName(k.herstellerId, p.id);
  if (k.modell.empty()) k.produktId = std::to_string(p.id);
}

}  // namespace decoder_kennung_intern

using namespace decoder_kennung_intern;

json::List<int64_t> fehlend(const cvKarte& cvs, std::initializer_list<int64_t> liste) {
  std::vector<int64_t> f;
  for (int64_t n : liste)
    if (!cvs.contains(n)) f.push_back(n);
  // Sorted, so the read order does not depend on how the caller wrote the list.
  std::sort(f.begin(), f.end());
  return json::List<int64_t>(std::move(f));
}

std::string uhlenbrockArtikel(uint32_t x) {
  // The lowest byte is not used. The bytes 7, 61, 50 give "76150"; the limits keep the number at
  // exactly five digits.
  uint32_t a = x >> 24, b = (x >> 16) & 0xFF, c = (x >> 8) & 0xFF;
  if (a < 1 || a > 9 || b >= 100 || c >= 100) return {};
  return base::sprintf("%d%02d%02d", a, b, c);
}

std::string pikoArtikel(uint32_t x) {
  // The digits stand in reverse byte order: 41, 50, 64, 56 gives 56, 64 and 50 / 10, so "56645".
  // The limits make d and c two digits and b / 10 a single one.
  uint32_t a = x >> 24, b = (x >> 16) & 0xFF, c = (x >> 8) & 0xFF, d = x & 0xFF;
  if (a != 41 || b % 10 != 0 || b >= 100 || c < 10 || c > 99 || d < 10 || d > 99) return {};
  return base::sprintf("%d%d%d", d, c, b / 10);
}

std::string pikoSeitenArtikel(const cvKarte& s) {
  // These CVs belong to the page map, not to the plain CV map. The first value is not padded: 56,
  // 5, 3 gives "560503".
  std::optional<int64_t> a = cv(s, 315), b = cv(s, 316), c = cv(s, 317);
  if (!a || !b || !c || *a < 1 || *a > 255 || *b < 0 || *b >= 100 || *c < 0 || *c >= 100)
    return {};
  return base::sprintf("%d%02d%02d", *a, *b, *c);
}

jmriProduktErgebnis jmriProdukt(int64_t m, int64_t v, const cvKarte& cvs) {
  jmriProduktErgebnis r;
  r.behandelt = true;
  // Records which of the listed CVs are missing and reports whether all are there. On false the
  // caller returns r, whose list then becomes the read request.
  auto braucht = [&](std::initializer_list<int64_t> l) {
    r.fehlend = fehlend(cvs, l);
    return r.fehlend.empty();
  };
  // The CV must be present, so each use has to follow a successful braucht for the same number.
  auto u = [&](int64_t n) { return static_cast<uint32_t>(cvs.at(n)); };
  auto fertig = [&](uint32_t id) {
    r.id = id;
    r.gefunden = true;
    r.fehlend = {};
    return r;
  };
  switch (m) {
    case 48:
      if (v == 254) {
        if (!braucht({200, 201})) return r;
        return fertig(u(200) * 256 + u(201));
      }
      // CV 158 is requested only if CV 159 holds 143, which saves a read otherwise. With 158 = 1
      // the number is 256 + 143 = 399.
      if (!braucht({159})) return r;
      if (u(159) != 143) return fertig(u(159));
      if (!braucht({158})) return r;
      return fertig(u(158) * 256 + 143);
    case 78:
      if (!braucht({508, 509, 510})) return r;
      // CV 510 is the highest byte: 1, 0, 5 in CVs 510, 509, 508 gives 65541.
      return fertig(u(510) * 65536 + u(509) * 256 + u(508));
    case 98:
      if (!braucht({112, 113})) return r;
      return fertig(u(112) * 256 + u(113));
    case 141:
      // Other versions get a fresh result, as manufacturers without a rule do, so no CVs are
      // requested for them.
      if (v < 70 || v > 72) return jmriProduktErgebnis{};
      if (!braucht({253, 255, 256})) return r;
      // Only the low three bits of CV 255 count. With 253 = 1, 255 = 9 and 256 = 4 the number is
      // 2048 + 256 + 4 = 2308.
      return fertig(u(253) * 2048 + (u(255) & 7) * 256 + u(256));
    case 153: {
      if (!braucht({249})) return r;
      uint32_t d = u(249);
      // Up to 128 CV 249 is the whole number, and the three further CVs need not be read.
      if (d <= 128) return fertig(d);
      if (!braucht({110, 111, 248})) return r;
      uint32_t c248 = u(248);
      // The long form uses four bytes with CV 110 on top. It also holds below version 5 if CV 249
      // is 129 to 135 and CV 248 is 5: 130 with zeros in 110 and 111 gives 1410. The value 180 at
      // version 5 is the exception and takes two bytes.
      if (v >= 5 || (d <= 135 && c248 == 5)) {
        if (d == 180 && v == 5) return fertig(c248 * 256 + 180);
        return fertig(d + c248 * 256 + u(111) * 65536 + u(110) * 16777216);
      }
      // At version 4 these values take CV 248 as a second byte, so 170 with CV 248 = 1 gives 426.
      // The remaining cases use CV 249 alone.
      bool liste = (d >= 129 && d <= 135) || (d >= 170 && d <= 172) || d == 180;
      if (v == 4 && liste) return fertig(d + c248 * 256);
      return fertig(d);
    }
    default:
      return jmriProduktErgebnis{};
  }
}

decoderKennungInfo decoderKennung(const cvKarte& cvs, const cvSeiten& seiten) {
  decoderKennungInfo k;
  std::optional<int64_t> c8 = cv(cvs, 8);
  if (!c8) {
    // CV 7 is listed even if it is already known; scanKennungNachlesen drops CVs it has.
    k.nachlesen = json::List<int64_t>(std::vector<int64_t>{7, 8});
    return k;
  }
  const int64_t m = *c8;
  k.herstellerId = m;
  k.hersteller = std::string(herstellerName(m));
  // Tested before the name, so 238 gives this hint whether or not the table names it. Like an
  // unassigned id, it ends here without asking for CV 7.
  if (m == 238) {
    k.hinweis = "erweitert";
    return k;
  }
  if (k.hersteller.empty()) {
    k.hinweis = "unvergeben";
    return k;
  }
  std::optional<int64_t> c7 = cv(cvs, 7);
  if (!c7) {
    k.nachlesen = json::List<int64_t>(std::vector<int64_t>{7});
    return k;
  }
  const int64_t v = *c7;
  switch (m) {
    case 62:
      // The tens and the units are the two parts: 23 becomes "2.3".
      k.version = base::sprintf("%d.%d", v / 10, v % 10);
      if (std::optional<int64_t> c61 = cv(cvs, 61))
        k.modell = std::string(tamsModell(*c61));
      else
        k.nachlesen = json::List<int64_t>(std::vector<int64_t>{61});
      break;
    case 85:
    case 162:
      // CV 264 is the top byte and CV 261 the lowest. All four must be readable; the hex number
      // appears only if neither a model nor an article came out of them.
      if (std::optional<uint32_t> x = x32(cvs, 264, 263, 262, 261)) {
        if (m == 85) {
          k.artikel = uhlenbrockArtikel(*x);
        } else {
          k.artikel = pikoArtikel(*x);
          k.modell = std::string(pikoSmartDecoder(*x));
        }
        if (k.modell.empty() && k.artikel.empty()) k.produktId = hex32(*x);
      } else {
        // Manufacturer 162 can fall back on the article from page 0/255. Both requests are made
        // together, but scanKennungNachlesen reads the plain CVs first and the page only if the
        // next derivation still wants it. For 85 the page is never used.
        std::string a = pikoSeitenArtikel(seite(seiten, "0/255"));
        if (m == 85 || a.empty()) {
          k.nachlesen = fehlend(cvs, {261, 262, 263, 264});
          if (m == 162)
            k.seite = cvSeitenLesung{0, 255, json::List<int64_t>(std::vector<int64_t>{315, 316, 317})};
        } else {
          k.artikel = a;
        }
      }
      break;
    case 97:
      // Below 11 CV 7 is the version by itself and no further CV is requested.
      if (v < 11) {
        k.version = std::to_string(v);
        break;
      }
      if (std::optional<int64_t> c261 = cv(cvs, 261)) {
        k.modell = std::string(dhModell(*c261));
        // The general table is asked only if the manufacturer's own one has no name. The range
        // check keeps the cast to 32 bits from changing the value.
        if (k.modell.empty() && *c261 >= 0 && *c261 <= 0xFFFFFFFF)
          k.modell = decoderModellName(97, static_cast<uint32_t>(*c261));
      }
      if (std::optional<int64_t> c262 = cv(cvs, 262)) {
        std::optional<int64_t> c264 = cv(cvs, 264);
        // 3 and 7 give "3.7"; while CV 264 is missing the version is just "3".
        k.version = c264 ? base::sprintf("%d.%d", *c262, *c264) : std::to_string(*c262);
      }
      // Missing CVs are requested even though a partial result stands, so a later call can
      // complete it.
      k.nachlesen = fehlend(cvs, {261, 262, 264});
      break;
    case 99:
      k.modell = std::string(lenzModell(v));
      if (std::optional<int64_t> c128 = cv(cvs, 128))
        k.version = std::to_string(*c128);
      else
        k.nachlesen = json::List<int64_t>(std::vector<int64_t>{128});
      break;
    case 145:
      if (std::optional<int64_t> c250 = cv(cvs, 250)) {
        k.modell = std::string(zimoModell(*c250));
        if (k.modell.empty() && *c250 >= 0 && *c250 <= 0xFFFFFFFF)
          k.modell = decoderModellName(145, static_cast<uint32_t>(*c250));
      }
      if (std::optional<int64_t> c65 = cv(cvs, 65))
        k.version = base::sprintf("%d.%d", v, *c65);
      else
        k.version = std::to_string(v);
      k.nachlesen = fehlend(cvs, {65, 250});
      break;
    case 151:
      if (v == 255) {
        // Here CVs 261 to 264 must come from the page map; the same numbers in the plain map are
        // not used for this manufacturer. Until the page is there, it is requested and the model
        // stays empty.
        if (std::optional<uint32_t> x = x32(seite(seiten, "0/255"), 264, 263, 262, 261)) {
          k.modell = std::string(esuModellNachProduktID(*x));
          if (k.modell.empty()) k.modell = decoderModellName(151, *x);
          if (k.modell.empty()) k.produktId = hex32(*x);
        } else {
          k.seite =
              cvSeitenLesung{0, 255, json::List<int64_t>(std::vector<int64_t>{261, 262, 263, 264})};
        }
      } else {
        // For other values CV 7 itself gives model and version, so no page is needed.
        k.modell = std::string(esuModellNachVersion(v));
        k.version = std::to_string(v);
      }
      break;
    default:
      k.version = std::to_string(v);
      jmriKennung(k, v, cvs);
      break;
  }
  // Placed after the switch so that it covers both sources of the article number, the plain CVs
  // and the page. The digits serve as product number for the lookup, for example "56645" as 56645.
  if (m == 162 && k.modell.empty()) {
    std::optional<int64_t> a = base::parseDecimal(k.artikel);
    if (a && *a >= 0 && *a <= 0xFFFFFFFF && k.artikel.find_first_of("+-") == std::string::npos)
      k.modell = decoderModellName(162, static_cast<uint32_t>(*a));
  }
  return k;
}

std::string herstellerKurz(int64_t id, std::string_view name) {
  // A table entry wins unchanged; the trimming below is only for names without one.
  if (std::string_view kurz = herstellerKurzName(id); !kurz.empty()) return std::string(kurz);
  std::string s(name);
  if (size_t p = s.find(" / "); p != std::string::npos && p > 0) s.resize(p);
  // Repeats until a round changes nothing, because removing one ending can uncover a blank, a
  // comma or another ending. Each change shortens the text, so the loop ends.
  for (bool geaendert = true; geaendert;) {
    geaendert = false;
    std::string t(base::trimSpace(s));
    if (endetMit(t, ",")) t.pop_back();
    for (std::string_view e : herstellerEndungen())
      if (endetMit(t, e)) t.resize(t.size() - e.size());
    if (t != s) {
      s = std::move(t);
      geaendert = true;
    }
  }
  return std::string(base::trimSpace(s));
}

std::string decoderKuerzen(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (base::runeCount(t) <= kBezeichnungHoechstens) return std::string(t);
  // The first 62 code points.
  size_t bytes = 0;
  // The text has more than 64 code points here, so 62 can be decoded without running past its end.
  // The blank and the ellipsis bring the result to 64 at most.
  for (size_t n = 0; n < kBezeichnungHoechstens - 2; ++n) bytes += base::decodeRune(t.substr(bytes)).size;
  std::string s(t.substr(0, bytes));
  // Cuts back to the last blank so that no half word remains; one long word without a blank stays
  // cut at 62. Separators left at the end are then removed.
  if (size_t p = s.rfind(' '); p != std::string::npos && p > 0) s.resize(p);
  while (!s.empty() && std::string_view(" /,(-").find(s.back()) != std::string_view::npos)
    s.pop_back();
  return s + " \u2026";
}

std::string decoderBezeichnung(const decoderKennungInfo& k) {
  if (k.hersteller.empty()) return {};
  std::string kurz = herstellerKurz(k.herstellerId, k.hersteller);
  if (!k.modell.empty()) {
    // Avoids naming the manufacturer twice when the model already starts with it, in whatever
    // case. Without a model the article follows the name, and without both the name stands alone;
    // the product number never enters the label.
    if (klein(k.modell).starts_with(klein(kurz))) return decoderKuerzen(k.modell);
    return decoderKuerzen(kurz + " " + k.modell);
  }
  if (!k.artikel.empty()) return decoderKuerzen(kurz + " " + k.artikel);
  return kurz;
}

bool decoderWeicht(std::string_view gespeichert, std::string_view abgeleitet) {
  std::string a = vereinfacht(abgeleitet);
  // An empty derived text gives nothing to compare and so counts as no difference.
  if (a.empty()) return false;
  // Containing is enough: the stored "Foo  Bar plus" does not differ from the derived "foo bar",
  // so added words are tolerated.
  return vereinfacht(gespeichert).find(a) == std::string::npos;
}

}  // namespace talvor::server
