/*
 * Turns plan turnouts into articles, maps the accessory records to JSON, works out which outputs
 * of a decoder sit on which addresses, and converts between turnout addresses and decoder numbers.
 * The functions keep no state between calls; what they need comes in as arguments. Two numberings
 * run through the code: the address group, in which group g covers 4g-3 to 4g, and the decoder
 * number, which depends on the station's counting. A device type leads to its counting option, the
 * option to a counting, and the countings to the candidate decoders that decide whether a group is
 * locked.
 */
#include "server/zubehoer/daten.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "ablauf/wunsch.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "base/zahl.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(zubehoerTeil, TALVOR_FIELD(Itf, "itf", json::kOmitEmpty),
                   TALVOR_FIELD(ItfName, "itfName", json::kOmitEmpty),
                   TALVOR_FIELD(Proto, "proto", json::kOmitEmpty), TALVOR_FIELD(Addr, "addr"),
                   TALVOR_FIELD(Modus, "modus", json::kOmitEmpty));

// Addr, Lage and Schaltbar carry no kOmitEmpty, because 0 and false are real answers there; a
// missing address or position is -1.
TALVOR_JSON_FIELDS(
    zubehoerArtikel, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Art, "art"),
    TALVOR_FIELD(Bauform, "bauform", json::kOmitEmpty), TALVOR_FIELD(Name, "name"),
    TALVOR_FIELD(Objekt, "objekt", json::kOmitEmpty),
    TALVOR_FIELD(ObjektName, "objektName", json::kOmitEmpty),
    TALVOR_FIELD(AddrID, "addrId", json::kOmitEmpty), TALVOR_FIELD(Itf, "itf", json::kOmitEmpty),
    TALVOR_FIELD(ItfName, "itfName", json::kOmitEmpty),
    TALVOR_FIELD(Proto, "proto", json::kOmitEmpty), TALVOR_FIELD(Addr, "addr"),
    TALVOR_FIELD(Addr2, "addr2", json::kOmitEmpty),
    TALVOR_FIELD(Invert, "invert", json::kOmitEmpty),
    TALVOR_FIELD(Lagen, "lagen", json::kOmitEmpty), TALVOR_FIELD(Lage, "lage"),
    TALVOR_FIELD(Hand, "hand", json::kOmitEmpty), TALVOR_FIELD(Feder, "feder", json::kOmitEmpty),
    TALVOR_FIELD(Fest, "fest", json::kOmitEmpty), TALVOR_FIELD(Modus, "modus", json::kOmitEmpty),
    TALVOR_FIELD(SignalArt, "signalArt", json::kOmitEmpty),
    TALVOR_FIELD(Aspekte, "aspekte", json::kOmitEmpty),
    TALVOR_FIELD(WartenMs, "wartenMs", json::kOmitEmpty), TALVOR_FIELD(Schaltbar, "schaltbar"),
    TALVOR_FIELD(Um, "um", json::kOmitEmpty), TALVOR_FIELD(Vor, "vor", json::kOmitEmpty));

TALVOR_JSON_FIELDS(zubehoerBelegungRegel, TALVOR_FIELD(Paare, "paare"),
                   TALVOR_FIELD(EinzelWert, "einzelWert"));
TALVOR_JSON_FIELDS(zubehoerCVWert, TALVOR_FIELD(Wert, "wert"), TALVOR_FIELD(Name, "name"));
TALVOR_JSON_FIELDS(zubehoerDecoderCV, TALVOR_FIELD(CV, "cv"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Erklaerung, "erklaerung", json::kOmitEmpty),
                   TALVOR_FIELD(Vorgabe, "vorgabe", json::kOmitEmpty),
                   TALVOR_FIELD(Min, "min", json::kOmitEmpty),
                   TALVOR_FIELD(Max, "max", json::kOmitEmpty),
                   TALVOR_FIELD(Einheit, "einheit", json::kOmitEmpty),
                   TALVOR_FIELD(NurLesen, "nurLesen", json::kOmitEmpty),
                   TALVOR_FIELD(Reset, "reset", json::kOmitEmpty),
                   TALVOR_FIELD(Bits, "bits", json::kOmitEmpty),
                   TALVOR_FIELD(Werte, "werte", json::kOmitEmpty),
                   TALVOR_FIELD(Gruppe, "gruppe", json::kOmitEmpty));
TALVOR_JSON_FIELDS(zubehoerDecoderTyp, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Hersteller, "hersteller", json::kOmitEmpty),
                   TALVOR_FIELD(Bild, "bild", json::kOmitEmpty), TALVOR_FIELD(Adressen, "adressen"),
                   TALVOR_FIELD(Kurz, "kurz", json::kOmitEmpty),
                   TALVOR_FIELD(Hinweise, "hinweise", json::kOmitEmpty),
                   TALVOR_FIELD(PDF, "pdf", json::kOmitEmpty),
                   TALVOR_FIELD(Seite, "seite", json::kOmitEmpty),
                   TALVOR_FIELD(Frei, "frei", json::kOmitEmpty),
                   TALVOR_FIELD(Belegung, "belegung", json::kOmitEmpty), TALVOR_FIELD(CVs, "cvs"));
TALVOR_JSON_FIELDS(zubehoerDecoderZuordnung, TALVOR_FIELD(Itf, "itf"), TALVOR_FIELD(Proto, "proto"),
                   TALVOR_FIELD(Adresse, "adresse"), TALVOR_FIELD(Typ, "typ"),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(Ort, "ort", json::kOmitEmpty));
TALVOR_JSON_FIELDS(zubehoerCVWertStand, TALVOR_FIELD(Itf, "itf"), TALVOR_FIELD(Proto, "proto"),
                   TALVOR_FIELD(Adresse, "adresse"), TALVOR_FIELD(CV, "cv"),
                   TALVOR_FIELD(Wert, "wert"), TALVOR_FIELD(Art, "art"),
                   TALVOR_FIELD(Gesendet, "gesendet", json::kOmitEmpty), TALVOR_FIELD(Zeit, "zeit"),
                   TALVOR_FIELD(Hersteller, "hersteller", json::kOmitEmpty));
TALVOR_JSON_FIELDS(zubehoerBelegung, TALVOR_FIELD(Adresse, "adresse"), TALVOR_FIELD(Paar, "paar"),
                   TALVOR_FIELD(Ausgang, "ausgang", json::kOmitEmpty),
                   TALVOR_FIELD(Einzeln, "einzeln", json::kOmitEmpty));
TALVOR_JSON_FIELDS(zubehoerDecoderAnsicht, TALVOR_EMBED(Zuordnung),
                   TALVOR_FIELD(Belegung, "belegung", json::kOmitEmpty),
                   TALVOR_FIELD(BelegungQuelle, "belegungQuelle", json::kOmitEmpty),
                   TALVOR_FIELD(OrtWirksam, "ortWirksam", json::kOmitEmpty),
                   TALVOR_FIELD(ProgAbgleich, "progAbgleich", json::kOmitEmpty));
TALVOR_JSON_FIELDS(zubehoerZentrale, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Online, "online"), TALVOR_FIELD(Protos, "protos"),
                   TALVOR_FIELD(Zaehlung, "zaehlung", json::kOmitEmpty), TALVOR_FIELD(CV, "cv"),
                   TALVOR_FIELD(CVHoerer, "cvHoerer"),
                   TALVOR_FIELD(CVHoererArt, "cvHoererArt", json::kOmitEmpty),
                   TALVOR_FIELD(CVProggleis, "cvProggleis"),
                   TALVOR_FIELD(DCCDecoderJeGruppe, "dccDecoderJeGruppe", json::kOmitEmpty),
                   TALVOR_FIELD(DCCGruppenGesperrt, "dccGruppenGesperrt", json::kOmitEmpty));

namespace {

// A plan member as text: trimmed, empty for anything but a text.
std::string planText(const json::Value* v) {
  return v && v->isString() ? std::string(base::trimSpace(v->asString())) : std::string();
}
// Only a JSON boolean counts: the number 1 or the text "true" gives false.
bool planWahr(const json::Value* v) { return v && v->isBool() && v->asBool(); }
// A present address member: a number truncated, anything else 0.
int64_t planAdresse(const json::Value* v) {
  // Unlike planText and planWahr this does not accept a null pointer, so callers look the member
  // up first and decide themselves what its absence means.
  return v->isNumber() ? base::ganzBegrenzt(v->asNumber()) : 0;
}

// Kinds not named here share the last rank and end up behind the crossings.
int64_t artRang(std::string_view art) {
  if (art == "weiche") return 0;
  if (art == "signal") return 1;
  if (art == "licht") return 2;
  if (art == "bue") return 3;
  return 4;
}

}  // namespace

std::string zubehoerProtoNorm(std::string_view proto) {
  std::string p = base::klein(base::trimSpace(proto));
  return p.empty() ? "dcc" : p;
}

std::vector<zubehoerArtikel> zubehoerWeichenAus(
    const json::Value& model, const zubehoerWeichenUmfeld& u,
    const std::function<bool(const zubehoerArtikel&)>& nur, bool ersterReicht,
    std::optional<int64_t> nurAdresse) {
  std::vector<zubehoerArtikel> aus;
  const json::Value* insts = model.isObject() ? model.find("insts") : nullptr;
  if (!insts || !insts->isArray()) return aus;
  for (const json::Value& inst : insts->asArray()) {
    if (!inst.isObject()) continue;
    const json::Value* typ = inst.find("type");
    if (!typ || !typ->isString() || !ablauf::istWeichenTyp(typ->asString())) continue;
    // The addresses first: a lookup of one address skips every other turnout before any text
    // of it is made.
    const json::Value* proto = inst.find("swProto");
    // The protocol is normalised on first use and then kept, so a turnout skipped by its swAddr
    // costs no text work.
    std::optional<std::string> p;
    const auto protoNorm = [&]() -> const std::string& {
      if (!p) p = zubehoerProtoNorm(proto && proto->isString() ? proto->asString() : "");
      return *p;
    };
    // -1 means that the plan names no address, while a member that is present but not a number
    // gives 0. The pvNode member is consulted only if swAddr is missing and the protocol is "pv".
    int64_t addr = -1;
    if (const json::Value* v = inst.find("swAddr")) {
      addr = planAdresse(v);
    } else if (protoNorm() == "pv") {
      if (const json::Value* k = inst.find("pvNode")) addr = planAdresse(k);
    }
    const json::Value* v2 = inst.find("swAddr2");
    const int64_t addr2 = v2 ? planAdresse(v2) : 0;
    // A second address counts only above 0, since 0 stands for none; a search for address 0 can
    // therefore match the first address only.
    if (nurAdresse && addr != *nurAdresse && !(addr2 > 0 && addr2 == *nurAdresse)) continue;
    std::string id = ablauf::weichenID(inst);
    if (id.empty()) continue;
    zubehoerArtikel a;
    a.ID = "weiche:" + id;
    a.Itf = planText(inst.find("swInterfaceId"));
    a.Proto = protoNorm();
    a.Addr = addr;
    a.Addr2 = addr2;
    // The filter sees ID, Itf, Proto, Addr and Addr2; the other members still hold their defaults
    // at this point, so a filter must not rely on them.
    if (nur && !nur(a)) continue;
    a.Art = "weiche";
    a.Bauform = typ->asString();
    a.Name = planText(inst.find("name"));
    if (a.Name.empty()) a.Name = "Weiche " + id;
    if (!a.Itf.empty() && u.itfName) a.ItfName = u.itfName(a.Itf);
    a.Invert = planWahr(inst.find("swInvert"));
    a.Hand = planWahr(inst.find("handWeiche"));
    a.Feder = planWahr(inst.find("federzunge"));
    const json::Value* fest = inst.find("festState");
    // Presence decides, not the value: even false or 0 in festState makes the turnout fixed, and
    // only null or a missing member leaves it free.
    a.Fest = fest && !fest->isNull();
    a.Lagen = json::List<std::string>::makeEmpty();
    for (const ablauf::weichenLage& l : ablauf::weichenLagenFuer(a.Bauform))
      a.Lagen.push_back(l.Name);
    a.Lage = u.lage ? u.lage(id) : -1;
    // Whole milliseconds, the rest cut off: 250,000,000 ns becomes 250, and anything below
    // 1,000,000 ns becomes 0.
    a.WartenMs = u.wartenNs ? u.wartenNs(id) / 1'000'000 : 0;
    // Address 0 is accepted as switchable; a negative address, an empty interface, or a
    // hand-operated, sprung or fixed turnout is not.
    a.Schaltbar = !a.Hand && !a.Feder && !a.Fest && a.Addr >= 0 && !a.Itf.empty();
    aus.push_back(std::move(a));
    if (ersterReicht) break;
  }
  return aus;
}

void zubehoerArtikelSortieren(std::vector<zubehoerArtikel>& artikel) {
  // Names are lower-cased once per article instead of in each comparison. The sort then moves only
  // indices, and the articles themselves are moved once at the end.
  std::vector<std::pair<std::string, size_t>> schluessel;
  schluessel.reserve(artikel.size());
  for (size_t i = 0; i < artikel.size(); ++i)
    schluessel.emplace_back(base::klein(artikel[i].Name), i);
  std::vector<size_t> folge(artikel.size());
  for (size_t i = 0; i < folge.size(); ++i) folge[i] = i;
  std::stable_sort(folge.begin(), folge.end(), [&](size_t a, size_t b) {
    const int64_t ra = artRang(artikel[a].Art), rb = artRang(artikel[b].Art);
    if (ra != rb) return ra < rb;
    return schluessel[a].first < schluessel[b].first;
  });
  std::vector<zubehoerArtikel> sortiert;
  sortiert.reserve(artikel.size());
  // Moving may start only after the sort, because the comparison still reads Art from the old
  // places.
  for (size_t i : folge) sortiert.push_back(std::move(artikel[i]));
  artikel = std::move(sortiert);
}

bool zubehoerWeicheTrifft(const zubehoerArtikel& a, std::string_view itf, std::string_view proto,
                          int64_t adresse) {
  // Negative addresses are turned away first; otherwise -1 would match the articles that have no
  // address.
  if (adresse < 0 || a.Proto != proto) return false;
  if (!a.Itf.empty() && !itf.empty() && a.Itf != itf) return false;
  return a.Addr == adresse || (a.Addr2 > 0 && a.Addr2 == adresse);
}

void zubehoerCVWerteSortieren(std::vector<zubehoerCVWertStand>& werte) {
  // The protocol is not compared, so records that differ only in it keep their previous relative
  // order.
  std::stable_sort(werte.begin(), werte.end(),
                   [](const zubehoerCVWertStand& a, const zubehoerCVWertStand& b) {
                     if (a.Itf != b.Itf) return a.Itf < b.Itf;
                     if (a.Adresse != b.Adresse) return a.Adresse < b.Adresse;
                     return a.CV < b.CV;
                   });
}

std::vector<int64_t> zubehoerDecoderAdressen(int64_t adresse, int64_t n) {
  if (n <= 0) return {adresse};
  // More than four addresses are treated as four, the size of a group.
  const int64_t d = std::min<int64_t>(n, 4);
  const int64_t g = (adresse + 3) / 4;
  const int64_t p = (adresse + 3) % 4;
  // The group is cut into blocks of d addresses and the block holding the address is taken. For
  // address 11 and n = 2, g is 3 and p is 2, so the block starts at 12 - 3 + 2 * (2 / 2) = 11 and
  // the result is 11 and 12.
  const int64_t erste = 4 * g - 3 + d * (p / d);
  std::vector<int64_t> aus;
  for (int64_t i = 0; i < d; ++i) aus.push_back(erste + i);
  return aus;
}

// Walks the output pairs in catalogue order and hands out consecutive addresses from the group's
// first one. A pair takes two addresses when its CV holds EinzelWert, otherwise one. In group 3
// with only the first of two pairs set to single, pair 1 gets 9 (output 1) and 10 (output 2), and
// pair 2 gets 11 with output 0.
std::pair<std::vector<zubehoerBelegung>, std::string> zubehoerBelegungRechnen(
    const std::vector<zubehoerCVWertStand>& werte, const zubehoerDecoderTyp& typ,
    const zubehoerDecoderZuordnung& z) {
  std::vector<zubehoerBelegung> aus;
  if (!typ.Belegung) return {aus, "werk"};
  const int64_t erste = 4 * z.Adresse - 3;
  int64_t naechste = erste;
  bool gesendet = false, gelesen = false;
  const std::vector<int64_t>& paare = typ.Belegung->Paare;
  for (size_t i = 0; i < paare.size(); ++i) {
    const int64_t cv = paare[i];
    // -1 remains when the CV is neither remembered nor given a default; the pair then takes one
    // address, unless EinzelWert is -1 itself.
    int64_t wert = -1;
    std::string art = "werk";
    const zubehoerCVWertStand* gemerkt = nullptr;
    // Only values remembered under the group's first address count, for group 3 those under
    // address 9. If several match, the last one wins.
    for (const zubehoerCVWertStand& w : werte)
      if (w.Itf == z.Itf && w.Proto == z.Proto && w.Adresse == erste && w.CV == cv) gemerkt = &w;
    if (gemerkt) {
      wert = gemerkt->Wert;
      art = gemerkt->Art;
    } else {
      for (const zubehoerDecoderCV& c : typ.CVs)
        if (c.CV == cv && c.Vorgabe) {
          wert = *c.Vorgabe;
          break;
        }
    }
    if (art == "angenommen") gesendet = true;
    if (art == "bestaetigt" || art == "abweichend") gelesen = true;
    const auto paar = static_cast<int64_t>(i) + 1;
    if (wert == typ.Belegung->EinzelWert) {
      // A single pair needs room for both outputs. At address 2044 the second would be 2045, so
      // the pair is dropped whole and the walk ends, leaving out the pairs after it.
      if (naechste + 1 > kZubehoerHoechsteAdresse) break;
      aus.push_back({naechste, paar, 2 * paar - 1, true});
      aus.push_back({naechste + 1, paar, 2 * paar, true});
      naechste += 2;
    } else {
      if (naechste > kZubehoerHoechsteAdresse) break;
      aus.push_back({naechste, paar, 0, false});
      naechste += 1;
    }
  }
  // The weakest evidence names the source: one value that was merely sent makes the whole result
  // "gesendet", even if others were read back.
  return {aus, gesendet ? "gesendet" : gelesen ? "gelesen" : "werk"};
}

// --- Counting ---

namespace {

// Null and RCN213 hold the texts used in the interface option, which differ from the counting
// names: "roco" in the option means the counting "null".
constexpr zaehlungOption kXpressNet{.Schluessel = "lenzWeichenversatz",
                                    .Null = "roco",
                                    .RCN213 = "rcn213",
                                    .Vorgabe = kZaehlungRCN213,
                                    .OhneDecoder0 = true};

}  // namespace

const zaehlungOption* zaehlungOptionFuer(int64_t geraet) {
  return geraet == sirdal::driver::kProduktLenz ? &kXpressNet : nullptr;
}

int64_t zubehoerHoechsteAdresseFuer(int64_t geraet) {
  // 2040 is the last address of group 510. The 0 for other devices means no limit of their own,
  // and zubehoerGruppeSperre then skips that check.
  return geraet == sirdal::driver::kProduktZ21 || geraet == sirdal::driver::kProduktCS3 ? 2040 : 0;
}

std::string zaehlungAusOption(const zaehlungOption& o, const json::Value* wert) {
  if (wert && wert->isString()) {
    if (wert->asString() == o.Null) return std::string(kZaehlungNull);
    if (wert->asString() == o.RCN213) return std::string(kZaehlungRCN213);
  }
  // A text that matches neither spelling also ends in the default.
  return std::string(o.Vorgabe);
}

// The two countings differ by one for the same address: 9 gives 3 under "rcn213" and 2 under
// "null". Results follow the order of the countings, and unknown countings are skipped.
std::vector<int64_t> decoderKandidaten(int64_t adresse,
                                       const std::vector<std::string>& zaehlungen) {
  std::vector<int64_t> aus;
  if (adresse < 1) return aus;
  for (const std::string& z : zaehlungen) {
    int64_t n = 0;
    if (z == kZaehlungRCN213)
      n = (adresse + 3) / 4;
    else if (z == kZaehlungNull)
      n = (adresse - 1) / 4;
    else
      continue;
    if (std::find(aus.begin(), aus.end(), n) == aus.end()) aus.push_back(n);
  }
  return aus;
}

std::pair<std::string, std::string> zubehoerGruppeSperre(const std::vector<std::string>& zaehlungen,
                                                         int64_t gruppe, int64_t geraet) {
  static constexpr std::string_view kRundruf =
      "Auf diesen Adressen liegt der DCC-Rundruf an alle Zubehördecoder (Decoder 511), oder die "
      "Zentrale sperrt sie zu seinem Schutz. Darum kein Zugriff, keine Typwahl und keine "
      "CV-Karte.";
  static constexpr std::string_view kUnerreichbar =
      "Diese Zentrale schaltet in ihrer jetzigen Zählung keinen Decoder auf diesen Adressen — es "
      "wäre Decoder 0, den sie nicht erreicht. Darum kein Zugriff, keine Typwahl und keine "
      "CV-Karte.";
  // The group's first address can stand for the whole group, because its four addresses share one
  // decoder number under either counting.
  const int64_t erste = 4 * gruppe - 3;
  const std::vector<int64_t> k = decoderKandidaten(erste, zaehlungen);
  // One candidate above 510 is enough to lock the group, even if another counting would allow it.
  // Group 511 starts at 2041, which is decoder 511 under "rcn213" but 510 under "null".
  for (int64_t n : k)
    if (n > 510) return {"decoder_rundruf", std::string(kRundruf)};
  if (const int64_t hoechste = zubehoerHoechsteAdresseFuer(geraet);
      hoechste > 0 && hoechste < erste)
    return {"decoder_rundruf", std::string(kRundruf)};
  const zaehlungOption* o = zaehlungOptionFuer(geraet);
  // Decoder 0 must be the only candidate. Group 1 is locked under "null" alone; with both
  // countings given, the candidates are 1 and 0 and the group stays free.
  if (k.size() == 1 && k[0] == 0 && o && o->OhneDecoder0)
    return {"decoder_unerreichbar", std::string(kUnerreichbar)};
  return {};
}

// Agrees with the "rcn213" decoder number and is the inverse of the first address 4g-3 used above:
// 9 to 12 all give 3.
int64_t zubehoerKastenVonAdresse(int64_t adresse) { return (adresse + 3) / 4; }

// The formulas must stay the same as in decoderKandidaten, or a decoder named here would not be
// the one checked by the group lock.
std::optional<int64_t> decoderFuerZubehoer(int64_t adresse, std::string_view zaehlung) {
  if (adresse < 1) return std::nullopt;
  if (zaehlung == kZaehlungNull) return (adresse - 1) / 4;
  if (zaehlung == kZaehlungRCN213) return (adresse + 3) / 4;
  return std::nullopt;
}

// The inverse of decoderFuerZubehoer: decoder 3 covers 9 to 12 under "rcn213" and 13 to 16 under
// "null".
std::optional<std::pair<int64_t, int64_t>> zubehoerAdressenVonDecoder(int64_t d,
                                                                      std::string_view zaehlung) {
  if (d < 0) return std::nullopt;
  if (zaehlung == kZaehlungNull) return std::pair{4 * d + 1, 4 * d + 4};
  if (zaehlung == kZaehlungRCN213 && d > 0) return std::pair{4 * d - 3, 4 * d};
  return std::nullopt;
}

std::string progDecoderSatz(int64_t decoder, std::string_view zaehlung) {
  if (auto r = zubehoerAdressenVonDecoder(decoder, zaehlung))
    return base::sprintf("Decoder %d (Weichen %d–%d)", decoder, r->first, r->second);
  return base::sprintf("Decoder %d", decoder);
}

// 513 and 521 are CVs 1 and 9 raised by 512, just as 520 in the next function is CV 8 raised by
// 512.
bool istAdressCV(int64_t cv) { return cv == 1 || cv == 9 || cv == 513 || cv == 521; }

std::string_view zubehoerCVOhneRuecklesen(int64_t cv) {
  if (istAdressCV(cv)) return "adresse";
  if (cv == 8 || cv == 520) return "reset";
  return "";
}

}  // namespace talvor::server
