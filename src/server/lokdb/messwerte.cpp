/*
 * Turns one locomotive's recorded speed steps and decoder CVs into the change data of a group and
 * into the upload rows that offer it. lokMesswertZeilen fetches the data of each row from
 * lokMessAenderung, so a row carries the JSON that a group change built from the same locomotive
 * has. The helpers share no state, and the results depend only on the locomotive and the group
 * key.
 */
#include "server/lokdb/messwerte.h"

#include <set>

#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::server {

std::string lokProtokollApi(const project::Loco& l) {
  return base::equalFold(base::trimSpace(l.Protocol), "mfx") ? "mfx" : "DCC";
}

lokCvListe lokCvs(const project::Loco& l) {
  lokCvListe aus;
  const std::string p = lokProtokollApi(l);
  std::set<int64_t> gesehen;
  for (const project::LocoCV& c : l.CVs) {
    // Indexed cells are counted before the number check and never enter `gesehen`, so they cannot
    // displace a plain CV of the same number.
    if (c.Index >= 1) {
      ++aus.mfxZellen;
      continue;
    }
    if (c.CV <= 0) continue;
    // The first value of a CV wins, equal or not.
    if (!gesehen.insert(c.CV).second) continue;
    aus.posten.push_back({c.CV, c.Value, p});
  }
  return aus;
}

namespace {

// The step number is the position plus one and survives gaps, and the speeds are stored in tenths:
// {0, 125, 0, 300} gives step 2 with 12.5 and step 4 with 30.0.
json::Value::Array kurvenPunkte(const json::List<int64_t>& werte) {
  json::Value::Array punkte;
  for (size_t i = 0; i < werte.size(); ++i) {
    if (werte[i] <= 0) continue;
    punkte.push_back(json::Value::Object{{"step", static_cast<int64_t>(i + 1)},
                                         {"speed", static_cast<double>(werte[i]) / 10.0}});
  }
  return punkte;
}

lokMessDaten kurve(const json::List<int64_t>& werte, const char* richtung) {
  json::Value::Array punkte = kurvenPunkte(werte);
  if (punkte.empty()) return {};
  return {json::Value::Object{{"direction", richtung}, {"speeds", std::move(punkte)}}, "speed"};
}

// Uses the same "above 0" test as kurvenPunkte, so the count in the row's text equals the number
// of points sent. Change both together.
int gemessen(const json::List<int64_t>& werte) {
  int n = 0;
  for (int64_t v : werte)
    if (v > 0) ++n;
  return n;
}

// A failed marshal yields an empty Raw rather than an error.
json::Raw alsRaw(const json::Value::Object& o) {
  base::Result<std::string> text = json::marshal(json::Value(o));
  return text ? json::Raw(std::move(*text)) : json::Raw();
}

}  // namespace

lokMessDaten lokMessAenderung(std::string_view gruppe, const project::Loco& l) {
  if (gruppe == "cvs") {
    lokCvListe cvs = lokCvs(l);
    if (cvs.posten.empty()) return {};
    json::Value::Array posten;
    for (const lokCvPosten& c : cvs.posten)
      posten.push_back(
          json::Value::Object{{"cv", c.cv}, {"value", c.value}, {"protocol", c.protocol}});
    return {json::Value::Object{{"protocol", lokProtokollApi(l)}, {"cvs", std::move(posten)}},
            "cv"};
  }
  if (gruppe == "speedForward") return kurve(l.SpeedCurve.Forward, "forward");
  // Without PerDirection the reverse key falls through to the empty result, even if Reverse holds
  // values.
  if (gruppe == "speedReverse" && l.SpeedCurve.PerDirection)
    return kurve(l.SpeedCurve.Reverse, "reverse");
  return {};
}

std::vector<lokHinaufFeld> lokMesswertZeilen(const project::Loco& l) {
  std::vector<lokHinaufFeld> aus;
  auto feld = [](const char* name, const char* label, std::string sirdal, const lokMessDaten& d,
                 const char* typ) {
    return lokHinaufFeld{.Feld = name,
                         .Label = label,
                         .Sirdal = std::move(sirdal),
                         .Datenbank = "wird ergänzt",
                         .Typ = typ,
                         .Aktion = "update",
                         .Daten = alsRaw(d.daten)};
  };
  if (int n = gemessen(l.SpeedCurve.Forward); n > 0) {
    if (lokMessDaten d = lokMessAenderung("speedForward", l); !d.typ.empty())
      aus.push_back(feld("speedForward", "Kennlinie vorwärts",
                         std::to_string(n) + " gemessene Stufen", d, "speed"));
  }
  if (l.SpeedCurve.PerDirection) {
    if (int n = gemessen(l.SpeedCurve.Reverse); n > 0) {
      if (lokMessDaten d = lokMessAenderung("speedReverse", l); !d.typ.empty())
        aus.push_back(feld("speedReverse", "Kennlinie rückwärts",
                           std::to_string(n) + " gemessene Stufen", d, "speed"));
    }
  }
  lokCvListe cvs = lokCvs(l);
  // The indexed cells are mentioned only beside plain CVs; a locomotive that has nothing but
  // indexed cells gets no CV row.
  if (!cvs.posten.empty()) {
    std::string text = std::to_string(cvs.posten.size()) + " Werte (" + lokProtokollApi(l) + ")";
    if (cvs.mfxZellen > 0)
      text += " · " + std::to_string(cvs.mfxZellen) + " mfx-Zellen bleiben hier";
    aus.push_back(feld("cvs", "CVs", std::move(text), lokMessAenderung("cvs", l), "cv"));
  }
  return aus;
}

}  // namespace talvor::server
