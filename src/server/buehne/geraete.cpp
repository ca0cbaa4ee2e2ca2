#include "server/buehne/geraete.h"

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(mfxSollIst, TALVOR_FIELD(Gewuenscht, "gewuenscht"),
                   TALVOR_FIELD(Bestaetigt, "bestaetigt"));
TALVOR_JSON_FIELDS(mfxSollIstZahl, TALVOR_FIELD(Gewuenscht, "gewuenscht"),
                   TALVOR_FIELD(Bestaetigt, "bestaetigt"));
TALVOR_JSON_FIELDS(mfxZubehoerGeraet, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(UID, "uid"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Hersteller, "hersteller"),
                   TALVOR_FIELD(Modell, "modell"), TALVOR_FIELD(Profil, "profil"),
                   TALVOR_FIELD(ProfilRev, "profilRev"), TALVOR_FIELD(Itf, "itf"),
                   TALVOR_FIELD(Protokoll, "protokoll"), TALVOR_FIELD(Basis, "basis"),
                   TALVOR_FIELD(Anzahl, "anzahl"), TALVOR_FIELD(EinrichtItf, "einrichtItf"),
                   TALVOR_FIELD(GelesenAm, "gelesenAm"), TALVOR_FIELD(Quelle, "quelle"),
                   TALVOR_FIELD(Fehler, "fehler"));
TALVOR_JSON_FIELDS(mfxZubehoerAblage, TALVOR_FIELD(Version, "version"),
                   TALVOR_FIELD(Geraete, "geraete"));

const std::vector<mfxZubehoerProfil>& mfxZubehoerProfile() {
  static const std::vector<mfxZubehoerProfil> profile = {{
      .ID = std::string(kVorlageM74861),
      .Rev = 1,
      .Name = "Märklin 74861 (C-Gleis)",
      .Hersteller = "Märklin",
      .Modell = "74861",
      .Varianten = {"74861"},
      .Anzahl = 16,
      .Raster = 30,
      .Gleise = 15,
      .BasisVorgabe = 225,
      .Quelle = "Tastentabelle aus der Anleitung S. 11, am Gerät nicht abgenommen",
      .Aktionen = m74861Aktionen(),
  }};
  return profile;
}

mfxZubehoerGelesen mfxZubehoerLesen(const project::File& p) {
  mfxZubehoerGelesen aus;
  mfxZubehoerAblage ablage;
  base::Result<bool> gefunden = p.ReadSection(kMfxZubehoerAbschnitt, ablage);
  if (!gefunden) {
    aus.fehler = base::Error(base::sprintf("mfx-Artikel unlesbar: %v", gefunden.error()));
    return aus;
  }
  if (!*gefunden) return aus;
  aus.version = ablage.Version.value_or(0);
  aus.geraete.assign(ablage.Geraete.begin(), ablage.Geraete.end());
  return aus;
}

mfxGeraetGefunden mfxZubehoerGeraetIn(const project::File& p, std::string_view id) {
  mfxZubehoerGelesen l = mfxZubehoerLesen(p);
  if (l.fehler) return {std::nullopt, l.fehler};
  const std::string_view gesucht = base::trimSpace(id);
  if (gesucht.empty()) return {};
  for (mfxZubehoerGeraet& g : l.geraete)
    if (g.ID == gesucht) return {std::move(g), std::nullopt};
  return {};
}

std::string mfxGeraetProtokoll(const mfxZubehoerGeraet& g) {
  return protokollKlein(g.Protokoll.Bestaetigt);
}

buehneSteuerung buehneGeraetAufloesen(const project::File& p, buehneSteuerung s) {
  const mfxGeraetGefunden f = mfxZubehoerGeraetIn(p, s.Geraet);
  if (f.fehler) {
    s.Fehler = f.fehler->message();
    return s;
  }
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
  if (g.Basis.Bestaetigt <= 0 || mfxGeraetProtokoll(g) != "dcc") {
    s.Fehler = base::sprintf("Basis oder Protokoll des Geräts „%s“ sind nicht bestätigt — der "
                             "Sirdal sendet nur auf bestätigte Werte",
                             g.Name);
    return s;
  }
  s.Itf = g.Itf;
  s.Proto = "dcc";
  s.Adresse = g.Basis.Bestaetigt;
  return s;
}

std::optional<std::string> mfxGeraetFuerAdresse(const project::File& p, std::string_view itf,
                                                std::string_view proto, int64_t adresse) {
  if (protokollKlein(proto) != "dcc") return std::nullopt;
  mfxZubehoerGelesen l = mfxZubehoerLesen(p);
  if (l.fehler) return std::nullopt;
  for (const mfxZubehoerGeraet& g : l.geraete) {
    const int64_t b = g.Basis.Bestaetigt;
    if (g.Profil == kVorlageM74861 && g.Itf == itf && b > 0 && b <= adresse && adresse <= b + 11)
      return g.Name;
  }
  return std::nullopt;
}

}  // namespace talvor::server
