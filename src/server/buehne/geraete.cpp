/*
 * Reads the mfx devices stored in a project and answers questions about them: which device has an
 * id, which one covers a DCC address, and what a bridge needs before a command can go to its
 * device. mfxZubehoerLesen turns the stored section into plain values or an error, and the lookups
 * build on it. Each lookup parses the section again, so its answer reflects the project it was
 * given and nothing is cached. The functions take no lock themselves. The single piece of lasting
 * data is the constant profile table, which other code may point into.
 */
#include "server/buehne/geraete.h"

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::server {

// The quoted names are the member names in the stored project and in the page's JSON. Renaming one
// would cut the field off from data already saved.
TALVOR_JSON_FIELDS(mfxSollIstZwilling, TALVOR_FIELD(Gewuenscht, "gewuenscht"),
                   TALVOR_FIELD(Bestaetigt, "bestaetigt"));
TALVOR_JSON_FIELDS(mfxSollIstZahlZwilling, TALVOR_FIELD(Gewuenscht, "gewuenscht"),
                   TALVOR_FIELD(Bestaetigt, "bestaetigt"));
TALVOR_JSON_FIELDS(mfxZubehoerGeraetZwilling, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(UID, "uid"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Hersteller, "hersteller"),
                   TALVOR_FIELD(Modell, "modell"), TALVOR_FIELD(Profil, "profil"),
                   TALVOR_FIELD(ProfilRev, "profilRev"), TALVOR_FIELD(Itf, "itf"),
                   TALVOR_FIELD(Protokoll, "protokoll"), TALVOR_FIELD(Basis, "basis"),
                   TALVOR_FIELD(Anzahl, "anzahl"), TALVOR_FIELD(EinrichtItf, "einrichtItf"),
                   TALVOR_FIELD(GelesenAm, "gelesenAm"), TALVOR_FIELD(Quelle, "quelle"),
                   TALVOR_FIELD(Fehler, "fehler"));
TALVOR_JSON_FIELDS(mfxZubehoerAblageZwilling, TALVOR_FIELD(Version, "version"),
                   TALVOR_FIELD(Geraete, "geraete"));
// Each record that carries a rest needs its own line here, the nested wanted/confirmed pairs
// included, so that unknown members survive at every level of the section.
TALVOR_JSON_MIT_REST(mfxSollIst, mfxSollIstZwilling)
TALVOR_JSON_MIT_REST(mfxSollIstZahl, mfxSollIstZahlZwilling)
TALVOR_JSON_MIT_REST(mfxZubehoerGeraet, mfxZubehoerGeraetZwilling)
TALVOR_JSON_MIT_REST(mfxZubehoerAblage, mfxZubehoerAblageZwilling)

TALVOR_JSON_FIELDS(buehneAktion, TALVOR_FIELD(Aktion, "aktion"), TALVOR_FIELD(Offset, "offset"),
                   TALVOR_FIELD(Rot, "rot"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Gruppe, "gruppe"), TALVOR_FIELD(Erklaerung, "erklaerung"),
                   TALVOR_SKIP(lage));
TALVOR_JSON_FIELDS(mfxZubehoerProfil, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Rev, "rev"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Hersteller, "hersteller"),
                   TALVOR_FIELD(Modell, "modell"), TALVOR_FIELD(Varianten, "varianten"),
                   TALVOR_FIELD(Anzahl, "anzahl"), TALVOR_FIELD(Raster, "raster"),
                   TALVOR_FIELD(Gleise, "gleise"), TALVOR_FIELD(BasisVorgabe, "basisVorgabe"),
                   TALVOR_FIELD(Quelle, "quelle"), TALVOR_FIELD(Aktionen, "aktionen"));

const json::List<mfxZubehoerProfil>& mfxZubehoerProfile() {
  // Built once on first use and then constant, so references and pointers into it stay valid; the
  // key handler keeps a pointer to one of the actions. With the default base 225 and 16 addresses
  // a device covers 225 to 240.
  static const json::List<mfxZubehoerProfil> profile = std::vector<mfxZubehoerProfil>{{
      .ID = std::string(kVorlageM74861),
      .Rev = 1,
      .Name = "Märklin 74861 (C-Gleis)",
      .Hersteller = "Märklin",
      .Modell = "74861",
      .Varianten = std::vector<std::string>{"74861"},
      .Anzahl = 16,
      .Raster = 30,
      .Gleise = 15,
      .BasisVorgabe = 225,
      .Quelle = "Tastentabelle aus der Anleitung S. 11, am Gerät nicht abgenommen",
      .Aktionen = m74861Aktionen(),
  }};
  return profile;
}

// A read error comes back inside the result, next to an empty device list and version 1. Callers
// that act on "no devices" must therefore look at fehler first, or an unreadable section would
// pass for an empty one.
mfxZubehoerGelesen mfxZubehoerLesen(const project::File& p) {
  mfxZubehoerGelesen aus;
  mfxZubehoerAblage ablage;
  base::Result<bool> gefunden = p.ReadSection(kMfxZubehoerAbschnitt, ablage);
  if (!gefunden) {
    aus.fehler = base::Error(base::sprintf("mfx-Artikel unlesbar: %v", gefunden.error()));
    return aus;
  }
  // A project without the section keeps the defaults, so it reads as version 1.
  if (!*gefunden) return aus;
  // A stored section without a version counts as 0, unlike a section that is absent.
  // aenderungGesperrt lets both through and stops from 2 upwards.
  aus.version = ablage.Version.value_or(0);
  aus.geraete.assign(ablage.Geraete.begin(), ablage.Geraete.end());
  aus.rest = std::move(ablage.rest);
  return aus;
}

std::optional<std::string> mfxNeueKennung(const std::vector<mfxZubehoerGeraet>& geraete,
                                          const mfxZufall& zufall) {
  // A source that keeps failing or repeating would never give a free id: the draws are bounded.
  constexpr int kVersuche = 64;
  for (int i = 0; i < kVersuche; ++i) {
    std::string bytes(4, '\0');
    // A draw of fewer than 4 bytes is treated like a failed one and a longer one is cut. The zero
    // bytes then give "zg-00000000", which is accepted as long as no device has it.
    if (base::Result<std::string> r = zufall(4); r && r->size() >= 4) bytes = r->substr(0, 4);
    std::string id = "zg-";
    // Going through unsigned char keeps bytes from 0x80 up at two digits; a signed char would turn
    // 0xff into -1. The bytes 0a ff 00 1c give "zg-0aff001c".
    for (unsigned char b : bytes) id += base::sprintf("%02x", static_cast<int>(b));
    const bool vergeben = std::any_of(geraete.begin(), geraete.end(),
                                      [&](const mfxZubehoerGeraet& g) { return g.ID == id; });
    if (!vergeben) return id;
  }
  return std::nullopt;
}

std::vector<int64_t> mfxBereichsAnfaenge(const mfxZubehoerGeraet& g) {
  std::vector<int64_t> aus = {g.Basis.Gewuenscht};
  // Wanted 225 and confirmed 1 give {225, 1}. Equal values give one entry, so the same range is
  // not looked at twice.
  if (g.Basis.Bestaetigt >= 1 && g.Basis.Bestaetigt != g.Basis.Gewuenscht)
    aus.push_back(g.Basis.Bestaetigt);
  return aus;
}

mfxGeraetGefunden mfxZubehoerGeraetIn(const project::File& p, std::string_view id) {
  mfxZubehoerGelesen l = mfxZubehoerLesen(p);
  if (l.fehler) return {std::nullopt, l.fehler};
  // Just the requested id is trimmed; the stored ids are compared as they are.
  const std::string_view gesucht = base::trimSpace(id);
  if (gesucht.empty()) return {};
  for (mfxZubehoerGeraet& g : l.geraete)
    if (g.ID == gesucht) return {std::move(g), std::nullopt};
  return {};
}

std::string mfxGeraetProtokoll(const mfxZubehoerGeraet& g) {
  return protokollKlein(g.Protokoll.Bestaetigt);
}

// The checks run from general to specific and the first failure decides the message. On failure
// Itf, Proto and Adresse stay as passed in. Fehler is not cleared on success, so the settings must
// arrive with it empty for callers to read an empty Fehler as "ready to send".
buehneSteuerung buehneGeraetAufloesen(const project::File& p, buehneSteuerung s) {
  const mfxGeraetGefunden f = mfxZubehoerGeraetIn(p, s.Geraet);
  if (f.fehler) {
    s.Fehler = f.fehler->message();
    return s;
  }
  // This test has to precede the one for a missing device: a blank id also finds nothing and would
  // otherwise be reported as a device that no longer exists.
  if (base::trimSpace(s.Geraet).empty()) {
    s.Fehler = "an der Drehscheibe ist kein Märklin-74861-Gerät gewählt (Gleisbild → Inspektor → "
               "Steuerung)";
    return s;
  }
  if (!f.geraet) {
    s.Fehler = base::sprintf("das Gerät %s gibt es nicht mehr (System → Zubehör → mfx-Artikel)",
                             s.Geraet);
    return s;
  }
  const mfxZubehoerGeraet& g = *f.geraet;
  if (g.Profil != kVorlageM74861) {
    s.Fehler = base::sprintf("das Gerät „%s“ hat das Profil %s, die Steuerung verlangt %s", g.Name,
                             g.Profil, std::string(kVorlageM74861));
    return s;
  }
  if (base::trimSpace(g.Itf).empty()) {
    s.Fehler = base::sprintf("das Gerät „%s“ hat keine Zentrale", g.Name);
    return s;
  }
  // Only confirmed values count. A device whose wanted base was changed but not confirmed still
  // resolves to the old address, and one with confirmed base 0 is refused.
  if (g.Basis.Bestaetigt <= 0 || mfxGeraetProtokoll(g) != "dcc") {
    s.Fehler = base::sprintf("Basis oder Protokoll des Geräts „%s“ sind nicht bestätigt — der "
                             "Sirdal sendet nur auf bestätigte Werte",
                             g.Name);
    return s;
  }
  s.Itf = g.Itf;
  s.Proto = "dcc";
  // This is the first address of the range; the commands for single keys are built from it later.
  s.Adresse = g.Basis.Bestaetigt;
  return s;
}

std::optional<std::string> mfxGeraetFuerAdresse(const project::File& p, std::string_view itf,
                                                std::string_view proto, int64_t adresse) {
  if (protokollKlein(proto) != "dcc") return std::nullopt;
  mfxZubehoerGelesen l = mfxZubehoerLesen(p);
  // An unreadable section looks the same as "no device" to the caller.
  if (l.fehler) return std::nullopt;
  for (const mfxZubehoerGeraet& g : l.geraete) {
    const int64_t b = g.Basis.Bestaetigt;
    // The window is narrower than the 16 addresses the profile reserves: with a confirmed base of
    // 225, address 236 still matches and 237 does not. The test b > 0 keeps an unconfirmed base of
    // 0 from claiming addresses 0 to 11.
    if (g.Profil == kVorlageM74861 && g.Itf == itf && b > 0 && b <= adresse && adresse <= b + 11)
      return g.Name;
  }
  return std::nullopt;
}

}  // namespace talvor::server
