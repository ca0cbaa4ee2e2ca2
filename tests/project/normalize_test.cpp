/*
 * Checks that Normalize brings projects of different ages into one current form, and which notes
 * it leaves for the user. The largest test parses an old project, normalises it, compares the
 * result part by part with fixed values, then normalises again and expects identical JSON. The
 * smaller tests start from an empty or hand-made File and set just the values under test.
 * Functions such as gespeicherterTransport, GeraeteSeite and GeisterAnkerRaeumen are also called
 * directly. The current time is passed in as an argument, so the dates in the results can be
 * compared exactly.
 */
#include "project/normalize.h"

#include <gtest/gtest.h>

#include "project/altprojekt.h"
#include "project/fixtures.h"
#include "project/kurven.h"
#include "project/nachbarn.h"

namespace talvor::project {
namespace {

using namespace testing;

// 1717236000 is 10:00 UTC on 1 June 2024. The offset of 7200 s makes it 12:00 at +02:00, which is
// the text expected in Project.Modified below.
const base::Time kJetzt = base::Time::fromUnix(1717236000, 0, 7200);

// Parses the old fixture. DateiFormat is filled by hand from the version just read, because
// Normalize raises SchemaVersion to 15 and the original format would then no longer be known. A
// parse error is reported with EXPECT, since the ASSERT macros return without a value and cannot
// be used in a function that returns one.
File alt() {
  File f;
  auto r = json::unmarshal(kAltesProjekt, f);
  EXPECT_TRUE(r) << r.error().message();
  f.DateiFormat = f.SchemaVersion;
  return f;
}

// Returns a reference into f.Locos, so it holds only as long as that list is not rebuilt.
const Loco& lokMit(const File& f, std::string_view id) {
  for (const Loco& l : f.Locos)
    if (l.ID == id) return l;
  // ADD_FAILURE marks the test as failed but does not leave the function, so something must still
  // be returned. The first locomotive serves for that, which needs a list that is not empty.
  ADD_FAILURE() << id;
  return f.Locos.front();
}

TEST(Normalisierung, LegacyProjectMigratesOnceWithEachNote) {
  File f = alt();
  Normalize(f, "2.0.0", kJetzt);

  // The notes are compared by index, so their order is fixed along with their number. A new
  // migration step that adds a note in between shifts every entry after it. The texts are given as
  // beginnings only; three of them are compared in full further down.
  const std::vector<std::pair<std::string, std::string>> erwartet = {
      {"iTrain Lok", "Anfahr- und Bremszeit stammten aus dem iTrain-Import"},
      {"Alte Lok", "Die Länge aus dem iTrain-Import"},
      {"Schwerer Zug", "Zuglast: aus dem eingetragenen Gewicht"},
      {"Leichter Zug", "Zuglast: aus dem eingetragenen Gewicht"},
      {"Alte Lok", "Der Brems-Vorhalt dieser Lok wurde entfernt"},
      {"Simulation", "1 virtuelle Sim-Geräte aus der Anlage entfernt"},
      {"Ohne Lok", "Kennlinie: der Zug hat keine Lok"},
      {"Alte Lok", "Kennlinie: 2 Züge hatten diese Lok an der Spitze"},
      {"Alte Lok", "Kennlinie: die über den Zug gelernten Werte"}};
  // Must be an ASSERT: with fewer notes than expected the loop below would read past the end of
  // WanderNotizen.
  ASSERT_EQ(f.WanderNotizen.size(), erwartet.size());
  for (size_t i = 0; i < erwartet.size(); ++i) {
    EXPECT_EQ(f.WanderNotizen[i].Name, erwartet[i].first) << i;
    EXPECT_TRUE(f.WanderNotizen[i].Msg.starts_with(erwartet[i].second)) << f.WanderNotizen[i].Msg;
  }
  EXPECT_EQ(f.WanderNotizen[2].Msg,
            "Zuglast: aus dem eingetragenen Gewicht wurde die Stufe „Schwer“. Ändern kannst du sie "
            "im Zug-Dialog.");
  EXPECT_EQ(f.WanderNotizen[3].Msg,
            "Zuglast: aus dem eingetragenen Gewicht wurde die Stufe „Normal“. Ändern kannst du sie "
            "im Zug-Dialog.");
  EXPECT_EQ(f.WanderNotizen[5].Msg,
            "1 virtuelle Sim-Geräte aus der Anlage entfernt (sie gehören nicht in die Anlagendatei "
            "— die Simulation legt sie sich selbst an); 4 Bindungen daran auf „kein Gerät“ "
            "gestellt.");

  // Header, display settings, model time.
  EXPECT_EQ(f.SchemaVersion, 15);
  EXPECT_EQ(f.App.Version, "2.0.0");
  EXPECT_EQ(f.Project.Name, "Neue Anlage");
  EXPECT_EQ(f.Project.Created, "2024-06-01");
  EXPECT_EQ(f.Project.Modified, "2024-06-01T12:00:00+02:00");
  EXPECT_EQ(f.UI.Theme, "dunkel");
  EXPECT_EQ(f.UI.Density, "comfortable");
  EXPECT_EQ(f.UI.Contrast, "standard");
  EXPECT_EQ(f.UI.Zoom, 1);
  EXPECT_EQ(f.UI.Language, "de");
  EXPECT_EQ(f.ModelTime.Mode, "browser");
  EXPECT_EQ(f.ModelTime.StartTime, "08:00");
  EXPECT_EQ(f.ModelTime.Factor, 1);

  // Locomotives.
  const Loco& l1 = lokMit(f, "L1");
  EXPECT_DOUBLE_EQ(l1.AccelS, 1.4);  // 50 ms × 28 steps
  EXPECT_DOUBLE_EQ(l1.DecelS, 2.8);
  // The old millisecond value is 0 once AccelS holds the seconds, so a further pass finds nothing
  // left to convert.
  EXPECT_EQ(l1.AccelMs, 0);
  EXPECT_EQ(l1.Protocol, "dcc");
  EXPECT_EQ(l1.SpeedSteps, 28);
  EXPECT_EQ(l1.RailCom, "no_direction");
  EXPECT_EQ(l1.RailComAddress, 0);
  EXPECT_EQ(l1.LengthCm, 24.5);
  EXPECT_EQ(l1.Brake.VorhaltS, 0);
  EXPECT_EQ(l1.Interface, "");
  EXPECT_TRUE(l1.SpeedCurve.Forward.empty());
  EXPECT_EQ(l1.Options, json::Value(json::Value::Object{}));
  EXPECT_FALSE(l1.Functions.isNull());
  const Loco& l2 = lokMit(f, "L2");
  EXPECT_EQ(l2.AccelS, 0);
  EXPECT_EQ(l2.SpeedSteps, 14);
  EXPECT_EQ(l2.RailCom, "");
  EXPECT_EQ(l2.LengthCm, 0);
  // The whole object is compared, so a leftover or an additional key fails here too.
  EXPECT_EQ(l2.Options, (json::Value(json::Value::Object{{"importedFrom", "itrain"},
                                                         {"itrainZeitenBereinigt", true}})));
  const Loco& l3 = lokMit(f, "L3");
  EXPECT_EQ(l3.ImageID, 77);
  EXPECT_FALSE(l3.ImageLocked);

  // Wagons and trains.
  EXPECT_EQ(f.Wagons[0].SpeedSteps, 128);
  EXPECT_EQ(f.Wagons[1].Protocol, "dcc");
  EXPECT_EQ(f.Wagons[1].SpeedSteps, 0);
  // The weight in tonnes is gone once the level has been derived from it, as WeightT shows in the
  // next line. A second pass can therefore not derive it again or repeat the note.
  EXPECT_EQ(f.Trains[0].Zuglast, "schwer");
  EXPECT_EQ(f.Trains[0].WeightT, 0);
  EXPECT_EQ(f.Trains[1].Zuglast, "");
  EXPECT_EQ(f.Trains[0].LenCm, 24.5);
  // Stops the test before Placement is dereferenced when the train has none.
  ASSERT_TRUE(f.Trains[0].Placement);
  EXPECT_EQ(f.Trains[0].Placement->Dir, 1);
  EXPECT_EQ(f.Trains[0].Placement->Melded, std::optional<bool>(true));
  // Compared as an optional: a position that is set to 0 passes, one that is not set would fail.
  EXPECT_EQ(f.Trains[0].Placement->PosCm, std::optional<double>(0));
  EXPECT_EQ(f.Trains[0].Options, json::Value(json::Value::Object{}));
  // The old per-train curve and its learning flag must be gone from each train, including those
  // whose values could not be taken over to a locomotive.
  for (const Train& t : f.Trains) EXPECT_FALSE(t.AltKurve || t.AltEinlernen) << t.ID;
  EXPECT_FALSE(f.Trains[2].Locos.isNull());

  // Learned curves: merged onto L1, ghosts and empty entries above the steps gone.
  ASSERT_EQ(f.Eingelernt.size(), 2u);
  const TrainLearnedCurve* k1 = LokKurve(&f, "L1");
  // LokKurve hands back a pointer, so the test has to stop here on null before reading through it.
  ASSERT_NE(k1, nullptr);
  // The curve maps are keyed by the speed step written as decimal text, hence "10" and not 10.
  EXPECT_DOUBLE_EQ(k1->CmPerS.at("10"), 43);
  EXPECT_EQ(k1->Samples.at("10"), 8);
  EXPECT_EQ(k1->Einlernen, std::optional<bool>(true));
  EXPECT_EQ(k1->Steps, 28);
  EXPECT_EQ(k1->VmaxKmh, 90);
  EXPECT_EQ(k1->ScaleDen, 87);
  const TrainLearnedCurve* k2 = LokKurve(&f, "L2");
  ASSERT_NE(k2, nullptr);
  // Of the neighbouring steps 127 and 128 just the former is cleared away. Step 5 shows that
  // ordinary entries low in the curve survive the same pass.
  EXPECT_FALSE(k2->CmPerS.contains("127"));
  EXPECT_TRUE(k2->CmPerS.contains("128"));
  EXPECT_TRUE(k2->CmPerS.contains("5"));

  // Interfaces.
  ASSERT_EQ(f.Interfaces.size(), 2u);
  const Interface& ostrel = f.Interfaces[0];
  EXPECT_EQ(ostrel.Port, 11092);
  EXPECT_EQ(ostrel.Transport, "udp");
  EXPECT_EQ(std::vector<std::string>(ostrel.StandardFor),
            (std::vector<std::string>{"drive", "switch"}));
  EXPECT_EQ(ostrel.Options, (json::Value(json::Value::Object{{"boosterConnected", true},
                                                             {"dcc", true},
                                                             {"defaultProtocol", "dcc"},
                                                             {"mfx", false},
                                                             {"motorola", false},
                                                             {"saveProtocols", true}})));
  EXPECT_EQ(f.Interfaces[1].Transport, "udp");  // Pravik before 2.0.0

  // Track plan and everything else the dry-run interface touched.
  EXPECT_EQ(f.TrackPlan.Revision, 1);
  EXPECT_EQ(f.TrackPlan.SchemaVersion, 2);
  EXPECT_EQ(f.TrackPlan.EditorVersion, "0.3.55");
  EXPECT_EQ(f.TrackPlan.GeometryProfile, "dravo-30deg-v1");
  const json::Value& model = f.TrackPlan.Model;
  EXPECT_EQ(*model.find("insts"), json::Value(json::Value::Array{}));
  // The plan's counters must come through unchanged in the model, because the model is free-form
  // JSON that Normalize edits in place of typed fields.
  EXPECT_EQ(*model.find("counters")->find("uid"), json::Value(5));
  EXPECT_EQ(*model.find("counters")->find("sgid"), json::Value(1));
  EXPECT_EQ(*model.find("blocks")->asArray()[0].find("fbInterfaceId"), json::Value(""));
  EXPECT_EQ(*f.TrackPlan.View.find("zoom"), json::Value(2));
  EXPECT_EQ(*f.TrackPlan.View.find("xrayStyle"), json::Value("bones"));
  EXPECT_EQ(*f.Stations[0].find("geraet"), json::Value(""));
  // The section is compared as text, so the clearing of the binding must leave the other key, the
  // key order and the compact form as they are.
  EXPECT_EQ(f.Sections.at("fahrmodus/v1").text(), R"({"itf":"","n":1})");

  // A second normalisation changes nothing and adds no note.
  const std::string einmal = json::marshal(f).value();
  const size_t zahl = f.WanderNotizen.size();
  // The second pass gets a later time on purpose. Since the JSON must stay identical, a Modified
  // value that is already there may not be replaced by the new one.
  Normalize(f, "2.0.0", base::Time::fromUnix(1800000000));
  EXPECT_EQ(json::marshal(f).value(), einmal);
  // The notes are counted on their own, so the check does not depend on whether they are part of
  // the JSON.
  EXPECT_EQ(f.WanderNotizen.size(), zahl);
}

TEST(Normalisierung, EmptyProjectGetsEmptyLists) {
  File f;
  Normalize(f, "1", kJetzt);
  // The check looks at the JSON text and not at the vectors: in memory a list without entries
  // looks the same whether it is written as [] or as null.
  const std::string a = json::marshal(f).value();
  for (const char* liste : {R"("interfaces":[])", R"("locos":[])", R"("wagons":[])",
                            R"("trains":[])", R"("gattungen":[])", R"("stations":[])",
                            R"("automation":{"blocks":[],"routes":[],"notes":""})"})
    EXPECT_NE(a.find(liste), std::string::npos) << liste;
  EXPECT_TRUE(f.WanderNotizen.empty());
  // The note of projects made before automatic operation existed goes; the user's own stays.
  f.Automation.Notes = "Automatik folgt in einer späteren Version.";
  Normalize(f, "1", kJetzt);
  EXPECT_EQ(f.Automation.Notes, "");
  // This text begins with the removed sentence and goes on, so it shows that the whole note is
  // compared and not just its beginning.
  f.Automation.Notes = "Automatik folgt in einer späteren Version. Meine Notiz";
  Normalize(f, "1", kJetzt);
  EXPECT_EQ(f.Automation.Notes, "Automatik folgt in einer späteren Version. Meine Notiz");
}

TEST(Normalisierung, NewerFormatNoteOnce) {
  File f;
  // One above the 15 that Normalize writes. SchemaVersion is set to 15 even so, while DateiFormat
  // keeps 16 as the format the file came with; two passes still leave a single note.
  f.DateiFormat = 16;
  f.Project.Name = "Zukunft";
  Normalize(f, "1", kJetzt);
  Normalize(f, "1", kJetzt);
  ASSERT_EQ(f.WanderNotizen.size(), 1u);
  EXPECT_EQ(f.WanderNotizen[0].Name, "Zukunft");
  EXPECT_TRUE(f.WanderNotizen[0].Msg.starts_with("Diese Anlage wurde mit einer neueren"));
  EXPECT_EQ(f.SchemaVersion, 15);
  EXPECT_EQ(f.DateiFormat, 16);
}

TEST(Normalisierung, ValueSets) {
  // Known English names are translated and known German ones kept. The comparison respects case:
  // "Hell" is not "hell", counts as unknown and becomes "dunkel".
  for (auto [ein, aus] :
       std::vector<std::pair<std::string, std::string>>{{"dark", "dunkel"},
                                                        {"light", "hell"},
                                                        {"Hell", "dunkel"},
                                                        {"", "dunkel"},
                                                        {"mitternacht", "mitternacht"}}) {
    File f;
    f.UI.Theme = ein;
    Normalize(f, "1", kJetzt);
    EXPECT_EQ(f.UI.Theme, aus) << ein;
  }

  File f;
  // A RailCom value that is already stored stays as it is although the old option rcDir is
  // present; the option itself is removed.
  Loco normal = lok("N");
  normal.RailCom = "normal";
  normal.Options = json::Value::Object{{"rcDir", "off"}};
  Loco mm = lok("M", "", "motorola");
  f.Locos = {normal, mm};
  TrackPlan p = DefaultTrackPlan();
  // A plan that carries its own editor version keeps it.
  p.EditorVersion = "0.4";
  f.TrackPlan = p;
  Normalize(f, "1", kJetzt);
  EXPECT_EQ(f.Locos[0].RailCom, "normal");
  EXPECT_EQ(f.Locos[0].Options, json::Value(json::Value::Object{}));
  EXPECT_EQ(f.Locos[1].SpeedSteps, 14);
  EXPECT_EQ(f.TrackPlan.EditorVersion, "0.4");
}

TEST(Normalisierung, InterfaceTransportAndSwitchingRole) {
  struct Fall {
    int64_t typ;
    bool nv;
    std::string firmware, gespeichert, transport;
  };
  // For type 9 the firmware outweighs the stored transport: "v1.9.3" gives udp although tcp is
  // stored, "2.0" gives tcp although udp is stored. Where no version can be read from the text, as
  // with "beta", the stored value stands. IsNV gives tcp even with firmware 1.0.
  for (const Fall& c : std::vector<Fall>{{9, false, "v1.9.3", "tcp", "udp"},
                                         {9, false, "2.0", "udp", "tcp"},
                                         {9, false, "beta", "tcp", "tcp"},
                                         {9, false, "beta", "", "udp"},
                                         {9, true, "1.0", "udp", "tcp"},
                                         {3, false, "5", "", "udp"}}) {
    Interface i = itf("i");
    i.DeviceID = c.typ;
    i.IsNV = c.nv;
    i.Firmware = c.firmware;
    i.Transport = c.gespeichert;
    EXPECT_EQ(gespeicherterTransport(i), c.transport) << c.firmware << " " << c.gespeichert;
  }

  Interface ostrel = itf("o");
  ostrel.DeviceID = 3;
  ostrel.Capabilities = {"switch"};
  // "switch" is listed twice, so removing just the first match would be noticed. useForSwitching
  // false takes the role away although the device has the capability, and the option is dropped
  // once it has been applied.
  ostrel.StandardFor = {"switch", "drive", "switch"};
  ostrel.Options = json::Value::Object{{"useForSwitching", false}};
  File f;
  f.Interfaces = {ostrel};
  Normalize(f, "1", kJetzt);
  EXPECT_EQ(std::vector<std::string>(f.Interfaces[0].StandardFor),
            std::vector<std::string>{"drive"});
  EXPECT_EQ(f.Interfaces[0].Options.find("useForSwitching"), nullptr);

  // The host is trimmed and, because it contains colons, put in square brackets, as a URL requires
  // for IPv6.
  EXPECT_EQ(GeraeteSeite(9, "2.1", " fe80::1 "), "http://[fe80::1]/");
  EXPECT_EQ(GeraeteSeite(9, "1.9", "10.0.0.1"), "");
  // A version is also recognised with a blank and a "v" in front: " v7.0" counts as 7.0.
  EXPECT_EQ(GeraeteSeite(10, " v7.0", "s88.local"), "http://s88.local/");
  EXPECT_EQ(GeraeteSeite(10, "6.9", "s88.local"), "");
  EXPECT_EQ(GeraeteSeite(9, "3", ""), "");
  EXPECT_EQ(GeraeteSeite(3, "9", "10.0.0.1"), "");
}

TEST(Normalisierung, LearnedCurveGhostEntries) {
  TrainLearnedCurve k;
  k.Steps = 128;
  k.CmPerS["127"] = 3;
  k.CmPerS["126"] = 2;
  k.CmPerS["200"] = 4;
  k.Samples["200"] = 1;
  k.CmPerS["x"] = 1;
  GeisterAnkerRaeumen(k);
  // Four entries went in and three remain. As 127 is gone, 126, 200 and "x" are still there: 200
  // lies above the 128 steps but has a sample, and "x" is not a number.
  EXPECT_EQ(k.CmPerS.size(), 3u);
  EXPECT_FALSE(k.CmPerS.contains("127"));
  // With a step count of 0 there is no upper limit to measure against, so 300 stays even without a
  // sample.
  k.Steps = 0;
  k.CmPerS["300"] = 1;
  GeisterAnkerRaeumen(k);
  EXPECT_TRUE(k.CmPerS.contains("300"));

  Loco l = lok("L");
  WartungVorbelegen(l);
  // 144000 s are 40 hours.
  EXPECT_EQ(l.WartungSekunden, 144000);
}

}  // namespace
}  // namespace talvor::project
