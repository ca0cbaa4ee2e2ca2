/*
 * Translates bridge positions into accessory decoder commands with an estimated move time, and for
 * the 74861 also translates addresses back into tracks and keys. buehneBefehle is the entry for a
 * move: turntables, whose Art is empty, go on to drehscheibe and from there, for the 74861, to
 * buehneBefehleM74861, while other kinds of bridge are numbered in place. Positions count from 0,
 * decoder numbers and the numbers in messages from 1. Tracks are looked up by binary search in the
 * result of buehneMitGleis, so that list has to stay ascending.
 */
#include "server/buehne/steuerung.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "follower/drehscheibe.h"
#include "server/lok/lok.h"

namespace talvor::server {

namespace fo = talvor::follower;
using namespace std::chrono_literals;

// Gleis is 0 for a key and kOmitEmpty then leaves it out, so the presence of "gleis" marks a track
// entry.
TALVOR_JSON_FIELDS(mfxTasteAdresse, TALVOR_FIELD(Gleis, "gleis", json::kOmitEmpty),
                   TALVOR_FIELD(Adresse, "adresse"), TALVOR_FIELD(Rot, "rot"),
                   TALVOR_FIELD(Draht, "draht"));

namespace {

constexpr std::string_view kKeinBuehnenende =
    "in dieser Stellung steht kein Bühnenende an einem Gleis — der Decoder kennt sie nicht";

// Folds a into 0..r-1, where % alone would keep the sign: with r = 48, -1 becomes 47. r must be
// positive, which the callers check beforehand.
int64_t modulo(int64_t a, int64_t r) {
  const int64_t m = a % r;
  return m < 0 ? m + r : m;
}

// A member of another type counts as missing and yields the default instead of an error.
std::string textOder(const json::Value& o, std::string_view key, std::string standard) {
  const json::Value* v = o.find(key);
  return v && v->isString() ? v->asString() : standard;
}

// The 1-based place of v in an ascending list; 0 when absent.
int64_t platz(const std::vector<int64_t>& liste, int64_t v) {
  // In {2, 9, 20}, 9 gives 2 and 10 gives 0, which callers treat as a position the decoder has no
  // number for.
  auto it = std::lower_bound(liste.begin(), liste.end(), v);
  return it != liste.end() && *it == v ? (it - liste.begin()) + 1 : 0;
}

// Chooses how a position becomes a decoder number: by its place among the positions that count as
// having a track, or, for any other word including an empty one, as raster position plus one.
bool zaehltAbgaenge(const buehneSteuerung& s) { return s.Zaehlung == "abgaenge"; }

buehneBefehl puls(const buehneSteuerung& s, int64_t adresse, int64_t wire, std::string was) {
  return {.Adresse = adresse, .Proto = s.Proto, .Wire = wire, .Was = std::move(was)};
}

buehneBefehl erweitert(int64_t adresse, int64_t aspekt, std::string was) {
  return {.Adresse = adresse, .Proto = "dcc", .Extended = true, .Aspekt = aspekt,
          .Was = std::move(was)};
}

// Needs a Raster of at least 1, which buehneBefehle has checked. t is half a turn, so b and b + t
// are the two ends of one axis.
base::Result<buehneBefehlsListe> drehscheibe(const fo::FollowerDrehscheibe& d, int64_t a, int64_t b,
                                       const buehneSteuerung& s) {
  const int64_t r = d.Raster;
  const int64_t t = r / 2;
  const base::Duration schritt = buehneSchrittZeit(d);
  const std::vector<int64_t> gleise = buehneMitGleis(d);
  if (s.Decoder == kVorlageM74861) return buehneBefehleM74861(d, a, b, s);
  if (s.Decoder == "m7686") {
    // Needs two ends opposite each other.
    if (t < 1) return base::fail("die Vorlage „m7686“ braucht mindestens zwei Lagen");
    // Opposite tracks share one number. With r = 48, tracks 6 and 30 both fold to 6 and the set
    // keeps a single entry.
    const int64_t bm = modulo(b, t);
    std::set<int64_t> paare;
    for (int64_t g : gleise) paare.insert(modulo(g, t));
    const std::vector<int64_t> nummern(paare.begin(), paare.end());
    const int64_t e = zaehltAbgaenge(s) ? platz(nummern, bm) : bm + 1;
    if (e == 0)
      return base::fail(base::sprintf(
          "an Abgang %d liegt kein Gleis — der Decoder kennt die Stellung nicht", b + 1));
    if (e > 24) return base::fail(base::sprintf("Gleis %d — das Märklin-Schema kennt höchstens 24", e));
    // Two tracks share an address, the odd one on wire 1: track 5 is base + 6 on wire 1, track 6
    // is base + 6 on wire 0, and track 24 ends at base + 15.
    buehneBefehl gleis = puls(s, s.Adresse + 4 + (e - 1) / 2, e % 2 == 1 ? 1 : 0,
                              "Gleis " + std::to_string(e));
    const buehneBefehl turn = puls(s, s.Adresse + 1, 0, "Turn");
    // The position expected after a track command alone: in the lower half of the raster, or in
    // the upper half with HausGegen. For r = 48 and b = 30, bm is 6 and k is 6 or 30.
    const int64_t k = s.HausGegen ? bm + t : bm;
    const base::Duration halb = schritt * fo::drehschritte(d, 0, t);
    // The bridge is on the right axis but the wrong way round, so a half turn is enough. This has
    // to precede the test of k: from 6 to 30 with HausGegen, k equals b and a track command would
    // go out instead.
    if (modulo(a, t) == bm && a != b) return buehneBefehlsListe{{turn}, halb};
    if (k == b) return buehneBefehlsListe{{gleis}, schritt * fo::drehschritte(d, a, b)};
    // The track command leads to the wrong end first, so the turn must come second, after the
    // travel to k plus one second.
    gleis.Danach = schritt * fo::drehschritte(d, a, k) + 1s;
    const base::Duration dauer = halb + gleis.Danach;
    return buehneBefehlsListe{{gleis, turn}, dauer};
  }
  const int64_t u = modulo(b + t, r);
  if (s.Decoder == "paare" || s.Decoder == "einzeln") {
    // Either end of the bridge can face a track, so each track makes two positions reachable. With
    // r = 48, a single track at 6 numbers position 6 as 1 and position 30 as 2.
    std::set<int64_t> lagen;
    for (int64_t g : gleise) {
      lagen.insert(g);
      lagen.insert(modulo(g + t, r));
    }
    const std::vector<int64_t> nummern(lagen.begin(), lagen.end());
    const int64_t n = zaehltAbgaenge(s) ? platz(nummern, b) : (b >= 0 && b < r ? b + 1 : 0);
    if (n == 0) return base::fail(std::string(kKeinBuehnenende));
    const std::string was = "Position " + std::to_string(n);
    // With "paare", number 5 is base + 2 on wire 1 and number 6 the same address on wire 0. With
    // "einzeln" each number has its own address, 5 being base + 4, and Ausgang alone sets the
    // wire.
    buehneBefehl c = s.Decoder == "paare"
                         ? puls(s, s.Adresse + (n - 1) / 2, n % 2 == 1 ? 1 : 0, was)
                         : puls(s, s.Adresse + n - 1, s.Ausgang == "rot" ? 1 : 0, was);
    return buehneBefehlsListe{{c}, schritt * fo::drehschritte(d, a, b)};
  }
  if (s.Decoder == "fleischmann" || s.Decoder == "dccext") {
    // Gives 0 for a position without a track under both ways of counting, so h and o also tell
    // which end meets one.
    auto nummer = [&](int64_t p) -> int64_t {
      if (!std::binary_search(gleise.begin(), gleise.end(), p)) return 0;
      return zaehltAbgaenge(s) ? platz(gleise, p) : (p >= 0 && p < r ? p + 1 : 0);
    };
    const int64_t h = nummer(b);
    const int64_t o = nummer(u);
    if (h == 0 && o == 0) return base::fail(std::string(kKeinBuehnenende));
    const bool ext = s.Decoder == "dccext";
    buehneBefehl c;
    // The house end wins when both ends meet a track. With r = 48, b = 30 and one track at 6, h is
    // 0 and o is 7 by raster count, giving aspect 135 or base + 7 on wire 0.
    if (h > 0) {
      const std::string was = "Gleis " + std::to_string(h) + " mit Bühnenhaus";
      c = ext ? erweitert(s.Adresse, h, was) : puls(s, s.Adresse + h, 1, was);
    } else {
      const std::string was = "Gleis " + std::to_string(o) + " Gegenseite";
      c = ext ? erweitert(s.Adresse, o + 128, was) : puls(s, s.Adresse + o, 0, was);
    }
    return buehneBefehlsListe{{c}, schritt * fo::drehschritte(d, a, b)};
  }
  return base::fail(base::sprintf("unbekannte Vorlage „%s“", s.Decoder));
}

}  // namespace

// A command with a Farbe shows that colour and the wire number; otherwise the colour follows from
// the wire, 1 being "rot".
std::string befehlText(const buehneBefehl& b) {
  if (b.Extended) return base::sprintf("%s: DCC Extended %d → Aspekt %d", b.Was, b.Adresse, b.Aspekt);
  const std::string wort = b.Proto == "dcc" ? "DCC" : b.Proto == "motorola" ? "MM" : "";
  const std::string farbe = !b.Farbe.empty() ? b.Farbe : b.Wire == 1 ? "rot" : "grün";
  const std::string zusatz = b.Farbe.empty() ? "" : base::sprintf(" (Draht %d)", b.Wire);
  return base::sprintf("%s: %s %d %s%s", b.Was, wort, b.Adresse, farbe, zusatz);
}

steuerungGelesen buehneSteuerungAus(const json::Value& instanz) {
  const json::Value* o = instanz.isObject() ? instanz.find("steuerung") : nullptr;
  if (!o || !o->isObject()) return {};
  buehneSteuerung s;
  s.Decoder = textOder(*o, "decoder", "");
  s.Geraet = textOder(*o, "geraet", "");
  // For this decoder the word alone counts as controlled. Interface, protocol and address are not
  // read and keep their defaults, so gesteuert says nothing about them here.
  if (s.Decoder == kVorlageM74861) return {buehneSteuerung{.Decoder = s.Decoder, .Geraet = s.Geraet}, true};
  static const std::set<std::string, std::less<>> vorlagen = {"m7686", "paare", "dccext", "einzeln",
                                                              "fleischmann"};
  if (!vorlagen.contains(s.Decoder)) return {};
  s.Itf = textOder(*o, "itf", "");
  s.Proto = base::equalFold(textOder(*o, "proto", "dcc"), "motorola") ? "motorola" : "dcc";
  if (const json::Value* a = o->find("adresse"); a && (a->isNumber() || a->isString()))
    s.Adresse = anyInt(*a, 0);
  s.Zaehlung = textOder(*o, "zaehlung", "");
  s.Ausgang = textOder(*o, "ausgang", "gruen");
  if (const json::Value* h = o->find("hausGegen"); h && h->isBool()) s.HausGegen = h->asBool();
  // Computed before s is moved into the result. A missing address stays 0 and so counts as not
  // controlled.
  const bool gesteuert = !base::trimSpace(s.Itf).empty() && s.Adresse > 0;
  return {std::move(s), gesteuert};
}

std::vector<int64_t> buehneMitGleis(const fo::FollowerDrehscheibe& d) {
  std::vector<int64_t> aus = fo::drehscheibeAbgangNummern(d);
  // erase_if keeps the order, which the binary searches depend on.
  if (d.Art == fo::kArtSegment) std::erase_if(aus, [&](int64_t n) { return n >= d.Raster; });
  return aus;
}

int64_t buehneLageNormiert(const fo::FollowerDrehscheibe& d, int64_t lage) {
  // Without a raster, modulo would divide by zero and clamp would get crossed bounds. With raster
  // 48, -1 becomes 47 on a turntable and 0 on the other kinds.
  if (d.Raster < 1) return lage;
  return d.Art.empty() ? modulo(lage, d.Raster) : std::clamp<int64_t>(lage, 0, d.Raster - 1);
}

std::string protokollKlein(std::string_view proto) {
  std::string p(base::trimSpace(proto));
  // tolower is undefined for negative values, which a byte of an umlaut can be as a plain char,
  // hence the cast.
  for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return p;
}

base::Duration buehneSchrittZeit(const fo::FollowerDrehscheibe& d) {
  // Written as a negation so that NaN takes the default too. The cap below keeps the product at
  // 1e18 or less, within int64_t.
  if (!(d.DrehzeitS > 0)) return 1200ms;
  return base::Duration(static_cast<int64_t>(std::min(d.DrehzeitS, 1e9) * 1e9));
}

base::Result<buehneBefehlsListe> buehneBefehle(const fo::FollowerDrehscheibe& d, int64_t a, int64_t b,
                                         const buehneSteuerung& s) {
  if (d.Raster < 1) return base::fail("die Bühne hat keine Lagen");
  // Tested before the decoder word, so a bridge already in place succeeds with no commands even
  // under an unknown scheme.
  if (a == b) return buehneBefehlsListe{};
  if (d.Art.empty()) return drehscheibe(d, a, b, s);
  const int64_t r = d.Raster;
  const std::vector<int64_t> gleise = buehneMitGleis(d);
  std::vector<int64_t> nummeriert;
  for (int64_t i = 0; i < r; ++i) {
    // End 1 counts for every kind handled here, end 0 just for kArtSchiebe. Ascending i keeps
    // nummeriert sorted for platz.
    const bool eins = std::binary_search(gleise.begin(), gleise.end(), fo::abgangAmEnde(d, i, 1));
    const bool null = d.Art == fo::kArtSchiebe &&
                      std::binary_search(gleise.begin(), gleise.end(), fo::abgangAmEnde(d, i, 0));
    if (eins || null) nummeriert.push_back(i);
  }
  // With nummeriert {0, 3, 5} and b = 3, counting by exits gives 2 and counting by raster gives 4.
  const int64_t f = zaehltAbgaenge(s) ? platz(nummeriert, b) : (b >= 0 && b < r ? b + 1 : 0);
  if (f == 0)
    return base::fail(
        base::sprintf("an Position %d liegt kein Gleis — der Decoder kennt sie nicht", b + 1));
  const std::string was = "Position " + std::to_string(f);
  buehneBefehl c;
  if (s.Decoder == "paare") {
    c = puls(s, s.Adresse + (f - 1) / 2, f % 2 == 1 ? 1 : 0, was);
  } else if (s.Decoder == "einzeln") {
    c = puls(s, s.Adresse + f - 1, s.Ausgang == "rot" ? 1 : 0, was);
  } else if (s.Decoder == "dccext") {
    c = erweitert(s.Adresse, f, was);
  } else {
    return base::fail(base::sprintf("die Vorlage „%s“ passt nur zur Drehscheibe", s.Decoder));
  }
  return buehneBefehlsListe{{c}, buehneSchrittZeit(d) * fo::drehschritte(d, a, b)};
}

// --- 74861 ---

const std::vector<buehneAktion>& m74861Aktionen() {
  // No pair of Offset and Rot occurs twice, which gives m74861TasteVonAdresse a unique match.
  // Tracks take offsets 4 to 11 except wire 0 of 11, which belongs to "ansage". The table is
  // static, so pointers to its rows stay valid.
  static const std::vector<buehneAktion> tabelle = {
      {"end", 0, true, "End", "einrichten", "Drehbewegung wird am nächsten Gleis beendet", "unbekannt"},
      {"input", 0, false, "Input", "einrichten", "Ent- / Verriegeln der Bühne (ein = entriegeln)", "unbekannt"},
      {"clear", 1, true, "Clear", "einrichten", "Weiterfahren nach STOP", "unbekannt"},
      {"turn", 1, false, "180°", "bewegen", "Drehung um 180°", "wenden"},
      {"schrittGegen", 2, false, "◀ Schritt", "bewegen", "Bühne dreht bis zum nächsten Gleis gegen den Uhrzeigersinn", "gegen"},
      {"schrittUhr", 2, true, "Schritt ▶", "bewegen", "Bühne dreht bis zum nächsten Gleis im Uhrzeigersinn", "uhr"},
      {"richtungGegen", 3, false, "⟲ links herum", "richtung", "Vorwahl der Drehrichtung gegen den Uhrzeigersinn", ""},
      {"richtungUhr", 3, true, "⟳ rechts herum", "richtung", "Vorwahl der Drehrichtung im Uhrzeigersinn", ""},
      {"lichtInnenAn", 14, false, "Hauslicht an", "licht", "Licht an (innen)", ""},
      {"lichtInnenAus", 14, true, "Hauslicht aus", "licht", "Licht aus (innen)", ""},
      {"lichtAussenAn", 15, false, "Außenlicht an", "licht", "Licht an (außen)", ""},
      {"lichtAussenAus", 15, true, "Außenlicht aus", "licht", "Licht aus (außen)", ""},
      {"betriebAn", 12, false, "Betriebsgeräusch an", "sound", "Betriebsgeräusch an", ""},
      {"betriebAus", 12, true, "Betriebsgeräusch aus", "sound", "Betriebsgeräusch aus", ""},
      {"ansage", 11, false, "Ansage", "sound", "Geräusch: Ansage Drehscheibenwärter", ""},
      {"signalRankommen", 13, true, "„Rankommen“", "sound", "Soundsignal: „(Lok) rankommen“", ""},
      {"signalWegfahren", 13, false, "„Wegfahren“", "sound", "Soundsignal: „(Bühne) wegfahren“", ""},
  };
  return tabelle;
}

const buehneAktion* m74861Aktion(std::string_view aktion) {
  for (const buehneAktion& a : m74861Aktionen())
    if (a.Aktion == aktion) return &a;
  return nullptr;
}

buehneBefehl buehneAktionBefehl(const buehneAktion& a, const buehneSteuerung& s) {
  return {.Adresse = s.Adresse + a.Offset, .Proto = s.Proto, .Wire = a.Rot ? 1 : 0, .Was = a.Name,
          .Farbe = a.Rot ? "rot" : "grün"};
}

base::Result<buehneBefehl> buehneM74861Gleis(int64_t gleis, const buehneSteuerung& s) {
  if (gleis < 1 || gleis > 15)
    return base::fail(base::sprintf(
        "Gleis %d — die Märklin 74861 kennt nur Gleis 1 bis 15, darüber liegen Sound und Licht",
        gleis));
  // Track 6 is base + 6 on wire 0, track 15 is base + 11 on wire 1. A track 16 would hit wire 0 of
  // base + 11, the "ansage" key.
  const bool ungerade = gleis % 2 == 1;
  return buehneBefehl{.Adresse = s.Adresse + 4 + (gleis - 1) / 2, .Proto = s.Proto,
                      .Wire = ungerade ? 1 : 0, .Was = "Gleis " + std::to_string(gleis),
                      .Farbe = ungerade ? "rot" : "grün"};
}

base::Result<buehneBefehlsListe> buehneBefehleM74861(const fo::FollowerDrehscheibe& d, int64_t von,
                                               int64_t nach, const buehneSteuerung& s) {
  if (d.Raster != 30)
    return base::fail(base::sprintf(
        "die Märklin 74861 hat 30 Rastungen zu 12° — im Gleisbild hat diese Scheibe %d", d.Raster));
  const int64_t c = buehneLageNormiert(d, nach);
  // Both ends of an axis share one track number, and a track at either end is enough. For nach =
  // 20, idx is 5 and the track is 6.
  const int64_t idx = c % 15;
  const std::vector<int64_t> gleise = buehneMitGleis(d);
  if (!std::binary_search(gleise.begin(), gleise.end(), idx) &&
      !std::binary_search(gleise.begin(), gleise.end(), idx + 15))
    return base::fail(base::sprintf(
        "an Gleis %d liegt im Gleisbild kein Anschluss — die Märklin 74861 hält nur an "
        "angeschlossenen Gleisen",
        idx + 1));
  base::Result<buehneBefehl> gleis = buehneM74861Gleis(idx + 1, s);
  if (!gleis) return base::fail(gleis.error());
  const base::Duration schritt = buehneSchrittZeit(d);
  // Positions 0 to 14 need the track command alone. An unknown start is timed as half the raster,
  // 15 steps.
  if (c < 15)
    return buehneBefehlsListe{{*gleis}, von < 0 ? schritt * 15 : schritt * fo::drehschritte(d, von, c)};
  // The pause ignores the start: 29 steps reach any other detent in one direction, and a second is
  // added before the turn. At 1.2 s a step this makes 35.8 s.
  gleis->Danach = schritt * 29 + 1s;
  // Dereferenced unchecked, so the table must keep its "turn" row.
  const buehneBefehl turn = buehneAktionBefehl(*m74861Aktion("turn"), s);
  const base::Duration dauer = schritt * fo::drehschritte(d, 0, 15) + gleis->Danach;
  return buehneBefehlsListe{{*gleis, turn}, dauer};
}

std::optional<m74861Taste> m74861TasteVonAdresse(int64_t o, int64_t wire) {
  if (o < 0 || o > 15 || (wire != 0 && wire != 1)) return std::nullopt;
  // Inverse of buehneM74861Gleis: offset 6 is track 5 on wire 1 and track 6 on wire 0. Offset 11
  // on wire 0 computes to 16, which is no track, and falls through to the keys.
  if (o >= 4 && o <= 11) {
    const int64_t gleis = wire == 1 ? 2 * o - 7 : 2 * o - 6;
    if (gleis <= 15) return m74861Taste{gleis, nullptr};
  }
  for (const buehneAktion& a : m74861Aktionen())
    if (a.Offset == o && a.Rot == (wire == 1)) return m74861Taste{0, &a};
  return std::nullopt;
}

m74861AdressListe m74861Adressen(int64_t basis) {
  m74861AdressListe aus;
  for (const buehneAktion& a : m74861Aktionen())
    aus.tasten[a.Aktion] = {0, basis + a.Offset, a.Rot, a.Rot ? 1 : 0};
  const buehneSteuerung s{.Adresse = basis};
  for (int64_t g = 1; g <= 15; ++g) {
    // g stays in the range buehneM74861Gleis accepts, so the result is dereferenced unchecked. For
    // basis 1, track 15 gets address 12.
    const buehneBefehl b = *buehneM74861Gleis(g, s);
    aus.gleise.push_back({g, b.Adresse, g % 2 == 1, b.Wire});
  }
  return aus;
}

int64_t buehneNaechsteLage(const fo::FollowerDrehscheibe& d, int64_t a, int64_t richtung) {
  const int64_t r = d.Raster;
  if (a < 0 || r < 1) return -1;
  const std::vector<int64_t> gleise = buehneMitGleis(d);
  auto mitGleis = [&](int64_t abgang) {
    return std::binary_search(gleise.begin(), gleise.end(), abgang);
  };
  // On a turntable the last try is a itself, so a lone track is found again after a full round. On
  // other kinds the position is clamped, so the edge is tried repeatedly and can be the answer
  // even when a is already there.
  for (int64_t i = 1; i <= r; ++i) {
    const int64_t p = buehneLageNormiert(d, a + richtung * i);
    if (mitGleis(fo::abgangAmEnde(d, p, 1)) || mitGleis(fo::abgangAmEnde(d, p, 0))) return p;
  }
  return -1;
}

// mitRegel tells whether the key affects the position. A lage of -1 with true means the position
// is no longer known; light, sound and direction keys return a unchanged with false.
lageNachTaste buehneLageNach(const fo::FollowerDrehscheibe& d, int64_t a, const buehneAktion& t) {
  if (t.lage == "uhr") return {buehneNaechsteLage(d, a, +1), true};
  if (t.lage == "gegen") return {buehneNaechsteLage(d, a, -1), true};
  if (t.lage == "wenden") {
    if (a < 0 || d.Raster < 1) return {-1, true};
    return {buehneLageNormiert(d, a + d.Raster / 2), true};
  }
  if (t.lage == "unbekannt") return {-1, true};
  return {a, false};
}

}  // namespace talvor::server
