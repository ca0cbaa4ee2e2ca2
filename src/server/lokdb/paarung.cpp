/*
 * Scores unlinked vehicles against database entries and suggests pairs in which each vehicle and
 * each entry appears at most once. lokPaarung normalises both sides into Merkmale, rates the
 * combinations with punkteVon, sorts those above the threshold and takes the best free ones.
 * standVon then repeats the rating for the chosen pairs to add the reasons. punkteVon and standVon
 * must keep the same conditions and points, because the first decides the order and the second
 * supplies the points shown.
 */
#include "server/lokdb/paarung.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(lokVorschlag, TALVOR_FIELD(LocoID, "locoId"), TALVOR_FIELD(LocoName, "locoName"),
                   TALVOR_FIELD(LokID, "lokId"), TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Owner, "owner"),
                   TALVOR_FIELD(Eigen, "eigen"), TALVOR_FIELD(Schreib, "schreibrecht"),
                   TALVOR_FIELD(Punkte, "punkte"), TALVOR_FIELD(Sicher, "sicher"),
                   TALVOR_FIELD(Gruende, "gruende"));

namespace {

bool asciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string grossASCII(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return o;
}

// What a side of a pair offers the criteria, computed once per vehicle and per entry.
struct Merkmale {
  // Zero or an empty string means "not known" for uid, adresse, nummer and klasse, and such a
  // value never scores, even when both sides lack it.
  uint32_t uid = 0;
  int64_t adresse = 0;
  std::string protokoll;  // lower case
  std::string nummer;     // lokNorm
  std::string klasse;     // lokNorm
  std::vector<std::string> worte;  // each word once, sorted
  size_t wortZahl = 0;             // with repeats
};

Merkmale merkmale(uint32_t uid, int64_t adresse, std::string_view protokoll, std::string_view nummer,
                  std::string_view klasse, std::string_view name) {
  Merkmale m{uid, adresse, base::klein(protokoll), lokNorm(nummer), lokNorm(klasse), lokWorte(name), 0};
  // Counted before the duplicates go, so a repeated word still lengthens the name. The sort must
  // precede std::unique, and namePunkte's merge relies on the order too.
  m.wortZahl = m.worte.size();
  std::sort(m.worte.begin(), m.worte.end());
  m.worte.erase(std::unique(m.worte.begin(), m.worte.end()), m.worte.end());
  return m;
}

Merkmale merkmaleVon(const lokdbFahrzeug& f) {
  return merkmale(lokUID(f.DecoderUID), f.Address, f.Protocol, f.Number, f.Class, f.Name);
}
Merkmale merkmaleVon(const lokDbEintrag& e) {
  return merkmale(e.UID, e.Address, e.Protocol, e.Number, e.Series, e.Name);
}

// Each distinct word of one name matches at most once: the matches are the words both names
// share, counted once each.
int namePunkte(const Merkmale& a, const Merkmale& b) {
  // Also keeps the division below from dividing by zero.
  if (a.wortZahl == 0 || b.wortZahl == 0) return 0;
  int treffer = 0;
  for (auto x = a.worte.begin(), y = b.worte.begin(); x != a.worte.end() && y != b.worte.end();) {
    if (*x < *y) ++x;
    else if (*y < *x) ++y;
    else {
      ++treffer;
      ++x;
      ++y;
    }
  }
  // Yields 0 to 20, rounded down. Two shared words in names of three and four words give 2 * 20 /
  // 4 = 10. A repeated word costs points even between equal names: "Re 4 4" against itself has two
  // matches over three words, which gives 13.
  return treffer * 20 / static_cast<int>(std::max(a.wortZahl, b.wortZahl));
}

// Two empty protocols count as equal, so an address can match when neither side names one.
bool gleichesProtokoll(const Merkmale& f, const Merkmale& e) { return f.protokoll == e.protokoll; }

// Points only; the reasons are written for the pairs that become candidates.
int punkteVon(const Merkmale& f, const Merkmale& e) {
  // Address with protocol alone gives 60, a candidate that is not yet `Sicher`; the same class
  // lifts it to 80, which is. Class and name together reach at most 40, just enough to be a
  // candidate.
  int p = 0;
  if (f.uid != 0 && f.uid == e.uid) p += 100;
  if (f.adresse > 0 && f.adresse == e.adresse && gleichesProtokoll(f, e)) p += 60;
  if (!f.nummer.empty() && f.nummer == e.nummer) p += 50;
  if (!f.klasse.empty() && f.klasse == e.klasse) p += 20;
  p += namePunkte(f, e);
  return p;
}

// `m` holds the normalised values that are compared, while `e` is the same entry in its original
// spelling, used for the reason texts.
lokPunktStand standVon(const Merkmale& f, const Merkmale& m, const lokDbEintrag& e) {
  lokPunktStand s;
  if (f.uid != 0 && f.uid == m.uid) {
    s.punkte += 100;
    s.gruende.push_back(base::sprintf("dieselbe Decoder-UID (0x%X)", static_cast<uint64_t>(m.uid)));
  }
  if (f.adresse > 0 && f.adresse == m.adresse && gleichesProtokoll(f, m)) {
    s.punkte += 60;
    s.gruende.push_back(base::sprintf("Adresse %d und Protokoll %s", e.Address, grossASCII(e.Protocol)));
  }
  if (!f.nummer.empty() && f.nummer == m.nummer) {
    s.punkte += 50;
    s.gruende.push_back("Betriebsnummer " + std::string(base::trimSpace(e.Number)));
  }
  if (!f.klasse.empty() && f.klasse == m.klasse) {
    s.punkte += 20;
    s.gruende.push_back("Baureihe " + std::string(base::trimSpace(e.Series)));
  }
  if (int n = namePunkte(f, m); n > 0) {
    s.punkte += n;
    s.gruende.push_back("ähnlicher Name („" + std::string(base::trimSpace(e.Name)) + "“)");
  }
  return s;
}

}  // namespace

// Makes spellings comparable: "BR 012 345-6" loses the prefix, the blank and the hyphen, then the
// leading zero, and becomes "123456". Bytes outside ASCII letters and digits are dropped.
std::string lokNorm(std::string_view text) {
  std::string s = base::klein(base::trimSpace(text));
  std::string_view v = s;
  if (v.starts_with("br ")) v.remove_prefix(3);
  // Runs after the first check as well, and takes "br" off any text that begins with it. Both
  // sides of a comparison pass through here, so they are shortened alike.
  if (v.starts_with("br")) v.remove_prefix(2);
  std::string o;
  for (char c : v)
    if (asciiAlnum(static_cast<unsigned char>(c))) o += c;
  size_t nullen = 0;
  while (nullen < o.size() && o[nullen] == '0') ++nullen;
  // A text of zeros only ends up empty and therefore counts as not known.
  return o.substr(nullen);
}

std::vector<std::string> lokWorte(std::string_view text) {
  const std::string s = base::klein(text);
  std::vector<std::string> worte;
  std::string wort;
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to the word, which keeps UTF-8 letters such as umlauts whole. "V
    // 200.0" splits into "v", "200" and "0".
    if (u >= 0x80 || asciiAlnum(u)) {
      wort += c;
    } else if (!wort.empty()) {
      worte.push_back(std::move(wort));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      wort.clear();
    }
  }
  if (!wort.empty()) worte.push_back(std::move(wort));
  return worte;
}

// Returns 0 for whatever is not a complete number: "0x1F" and "31" both give 31, but "1F" without
// the prefix stops at the letter and gives 0.
uint32_t lokUID(std::string_view text) {
  const std::string s = base::klein(base::trimSpace(text));
  std::string_view v = s;
  if (v.empty()) return 0;
  int basis = 10;
  if (v.starts_with("0x")) {
    v.remove_prefix(2);
    basis = 16;
  }
  if (v.empty()) return 0;
  // Parsed in 64 bits so that a value beyond 32 bits is rejected below instead of being cut to a
  // wrong UID.
  uint64_t wert = 0;
  auto [ende, fehler] = std::from_chars(v.data(), v.data() + v.size(), wert, basis);
  if (fehler != std::errc() || ende != v.data() + v.size()) return 0;
  if (wert > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(wert);
}

int lokNamePunkte(std::string_view a, std::string_view b) {
  return namePunkte(merkmale(0, 0, "", "", "", a), merkmale(0, 0, "", "", "", b));
}

lokPunktStand lokPunkte(const lokdbFahrzeug& f, const lokDbEintrag& e) {
  return standVon(merkmaleVon(f), merkmaleVon(e), e);
}

std::vector<lokVorschlag> lokPaarung(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                     const std::vector<lokDbEintrag>& eintraege, int64_t userId) {
  struct paar {
    size_t li, ei;
    int punkte;
  };
  std::vector<Merkmale> em;
  em.reserve(eintraege.size());
  for (const lokDbEintrag& e : eintraege) em.push_back(merkmaleVon(e));
  // Indexed like `fahrzeuge`. Slots of linked vehicles stay default and are never read, because
  // those vehicles produce no candidates.
  std::vector<Merkmale> fm(fahrzeuge.size());
  std::vector<paar> kandidaten;
  for (size_t li = 0; li < fahrzeuge.size(); ++li) {
    if (fahrzeuge[li].LokID != 0) continue;
    fm[li] = merkmaleVon(fahrzeuge[li]);
    for (size_t ei = 0; ei < eintraege.size(); ++ei) {
      const int p = punkteVon(fm[li], em[ei]);
      if (p >= 40) kandidaten.push_back({li, ei, p});
    }
  }
  // Ties are broken by vehicle ID, compared as text, and then by entry ID, so equal scores do not
  // leave the choice to the input order.
  std::stable_sort(kandidaten.begin(), kandidaten.end(), [&](const paar& a, const paar& b) {
    if (a.punkte != b.punkte) return a.punkte > b.punkte;
    const std::string& ia = fahrzeuge[a.li].ID;
    const std::string& ib = fahrzeuge[b.li].ID;
    if (ia == ib) return eintraege[a.ei].ID < eintraege[b.ei].ID;
    return ia < ib;
  });
  std::vector<bool> fahrzeugWeg(fahrzeuge.size()), eintragWeg(eintraege.size());
  std::vector<lokVorschlag> aus;
  for (const paar& k : kandidaten) {
    // Greedy, not the best total: with A-X 150, A-Y 110 and B-X 100, A takes X, and B gets no
    // suggestion although A-Y with B-X would sum higher.
    if (fahrzeugWeg[k.li] || eintragWeg[k.ei]) continue;
    fahrzeugWeg[k.li] = eintragWeg[k.ei] = true;
    const lokdbFahrzeug& f = fahrzeuge[k.li];
    const lokDbEintrag& e = eintraege[k.ei];
    lokPunktStand st = standVon(fm[k.li], em[k.ei], e);
    lokVorschlag v{.LocoID = f.ID, .LocoName = f.Name, .LokID = e.ID, .Name = e.Name, .Owner = e.Owner};
    // A userId of 0 owns nothing, so an entry without a user is not mistaken for the account's
    // own. Write access then depends on at least one editable tag.
    v.Eigen = userId > 0 && userId == e.UserID;
    v.Schreib = v.Eigen || std::any_of(e.Tags.begin(), e.Tags.end(), [](const lokDbTag& t) { return t.editable; });
    v.Punkte = st.punkte;
    v.Sicher = st.punkte >= 80;
    v.Gruende = json::List<std::string>(std::move(st.gruende));
    aus.push_back(std::move(v));
  }
  return aus;
}

}  // namespace talvor::server
