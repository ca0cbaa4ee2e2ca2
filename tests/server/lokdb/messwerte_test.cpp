// A locomotive's measured values as change data and upload fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "server/lokdb/messwerte.h"

namespace talvor::server {
namespace {

// Comparing the data as JSON text checks nesting, order and the form of the numbers at once.
std::string text(const lokMessDaten& d) { return *json::marshal(json::Value(d.daten)); }

// Turns each upload row into "field: local text", in the order given, so one comparison covers
// which rows exist, what they say and how they are sorted.
std::vector<std::string> felder(const project::Loco& l) {
  std::vector<std::string> aus;
  for (const lokHinaufFeld& f : lokMesswertZeilen(l)) aus.push_back(f.Feld + ": " + f.Sirdal);
  return aus;
}

// A curve's position gives the step, counted from 1, and zero means not measured. {0, 120, 0, 250}
// therefore yields steps 2 and 4, with the stored values divided by ten: 12 and 25.
TEST(LokMesswerte, KennlinieNurGemesseneStufenUndRueckwaertsNurJeRichtung) {
  project::Loco l;
  l.SpeedCurve.Forward = {0, 120, 0, 250};
  l.SpeedCurve.Reverse = {10, 20};
  lokMessDaten v = lokMessAenderung("speedForward", l);
  EXPECT_EQ(v.typ, "speed");
  EXPECT_EQ(text(v),
            R"({"direction":"forward","speeds":[{"speed":12,"step":2},{"speed":25,"step":4}]})");
  // The reverse curve counts only while the curve is kept per direction.
  EXPECT_EQ(lokMessAenderung("speedReverse", l).typ, "");
  // The reverse curve holds two values but adds no row until PerDirection is set just below.
  EXPECT_EQ(felder(l), (std::vector<std::string>{"speedForward: 2 gemessene Stufen"}));
  l.SpeedCurve.PerDirection = true;
  EXPECT_EQ(felder(l), (std::vector<std::string>{"speedForward: 2 gemessene Stufen",
                                                 "speedReverse: 2 gemessene Stufen"}));
  // A curve of zeros and an empty one are treated alike: no row at all, rather than one with 0
  // steps.
  l.SpeedCurve.Forward = {0, 0};
  l.SpeedCurve.Reverse = {};
  EXPECT_TRUE(felder(l).empty());
  EXPECT_EQ(lokMessAenderung("unbekannt", l).typ, "");
}

// Of the five entries two remain. The second CV 29 loses to the first, so 6 stays and 38 goes; CV
// 5 has an index and is only counted as an mfx cell; CV 0 is dropped. The remaining ones keep
// their order, 29 before 1.
TEST(LokMesswerte, CvListeErsterWertZaehltIndexZellenBleibenHier) {
  project::Loco l;
  l.Protocol = " MFX ";
  l.CVs = {{.CV = 29, .Value = 6}, {.CV = 29, .Value = 38}, {.CV = 5, .Index = 3, .Value = 1},
           {.CV = 0, .Value = 9}, {.CV = 1, .Value = 3}};
  lokCvListe c = lokCvs(l);
  ASSERT_EQ(c.posten.size(), 2u);
  EXPECT_EQ(c.posten[0].cv, 29);
  EXPECT_EQ(c.posten[0].value, 6);
  EXPECT_EQ(c.posten[0].protocol, "mfx");
  EXPECT_EQ(c.mfxZellen, 1);
  EXPECT_EQ(text(lokMessAenderung("cvs", l)),
            R"({"cvs":[{"cv":29,"protocol":"mfx","value":6},{"cv":1,"protocol":"mfx","value":3}],)"
            R"("protocol":"mfx"})");
  EXPECT_EQ(felder(l), (std::vector<std::string>{"cvs: 2 Werte (mfx) · 1 mfx-Zellen bleiben hier"}));
  // Only indexed cells: no CV field.
  l.CVs = {{.CV = 5, .Index = 1, .Value = 1}};
  EXPECT_TRUE(felder(l).empty());
  EXPECT_EQ(lokMessAenderung("cvs", l).typ, "");
}

// Blanks and case do not matter, and whatever is not mfx becomes DCC, even "mm2" and an empty
// protocol.
TEST(LokMesswerte, ProtokollWort) {
  for (auto [p, w] : std::vector<std::pair<std::string, std::string>>{
           {" MFX ", "mfx"}, {"mfx", "mfx"}, {"DCC", "DCC"}, {"dcc", "DCC"}, {"mm2", "DCC"}, {"", "DCC"}}) {
    project::Loco l;
    l.Protocol = p;
    EXPECT_EQ(lokProtokollApi(l), w) << p;
  }
}

TEST(LokMesswerte, ReihenfolgeKennlinienVorCvs) {
  project::Loco l;
  l.SpeedCurve.PerDirection = true;
  l.SpeedCurve.Forward = {5};
  l.SpeedCurve.Reverse = {7};
  l.CVs = {{.CV = 3, .Value = 4}};
  EXPECT_EQ(felder(l), (std::vector<std::string>{"speedForward: 1 gemessene Stufen",
                                                 "speedReverse: 1 gemessene Stufen",
                                                 "cvs: 1 Werte (DCC)"}));
  // These two texts are the same for curves and CVs: measured values are offered as an update that
  // adds to the entry.
  for (const lokHinaufFeld& f : lokMesswertZeilen(l)) {
    EXPECT_EQ(f.Datenbank, "wird ergänzt");
    EXPECT_EQ(f.Aktion, "update");
  }
}

}  // namespace
}  // namespace talvor::server
