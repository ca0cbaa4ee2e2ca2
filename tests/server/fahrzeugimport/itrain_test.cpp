// The iTrain reader on files the tests write: the file forms, the refusals and every
// conversion of names, lengths, protocols, types, speed curves and function keys.
#include "server/fahrzeugimport/itrain.h"

#include <gtest/gtest.h>

#include "project/zip_archiv.h"

namespace talvor::server {
namespace {

std::string datei(std::string_view loks, std::string_view rest = "") {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><tcd><control-items>)") +
         "<locomotives>" + std::string(loks) + "</locomotives>" + std::string(rest) +
         "</control-items></tcd>";
}

std::string fehler(std::string_view daten) {
  base::Result<itrainKandidaten> k = parseITrain(daten);
  return k ? "" : k.error().message();
}

std::string zip(std::vector<std::pair<std::string, std::string>> eintraege) {
  // An archive without entries is its end record alone.
  if (eintraege.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  auto z = project::ZipSchreiber::neu();
  EXPECT_TRUE(z);
  for (auto& [n, b] : eintraege) EXPECT_TRUE(z->hinzufuegen(n, b, true, true));
  auto b = z->schliessen();
  EXPECT_TRUE(b);
  return *b;
}

TEST(ITrainLesen, FileFormsAndRefusals) {
  EXPECT_EQ(fehler(""), "keine Fahrzeuge in der Datei gefunden");
  EXPECT_EQ(fehler("<tcd><locomotives/></tcd>"), "keine Fahrzeuge in der Datei gefunden");
  EXPECT_EQ(fehler(R"(<tcd><control-items><locomotive name="A"/></control-items></tcd>)"),
            "keine Fahrzeuge in der Datei gefunden");
  EXPECT_EQ(fehler(R"(<?xml version="1.0" encoding="ISO-8859-1"?><tcd/>)"),
            "iTrain-Datei nicht lesbar (XML-Fehler)");
  EXPECT_EQ(fehler("<tcd><control-items>"), "iTrain-Datei nicht lesbar (XML-Fehler)");
  EXPECT_EQ(fehler(datei(R"(<locomotive name="A"><interface address="abc"/></locomotive>)")),
            "iTrain-Lok nicht lesbar");
  EXPECT_EQ(fehler(datei("", R"(<wagons><wagon><functions><function nr="x"/></functions>)"
                             "</wagon></wagons>")),
            "iTrain-Wagen nicht lesbar");
  EXPECT_EQ(fehler(zip({})), "leeres Archiv");
  EXPECT_EQ(fehler("PK\x03\x04 kaputt"), "Archiv nicht lesbar");

  const std::string xml = datei(R"(<ns:locomotive xmlns:ns="urn:x" name="Aus Zip"/>)");
  auto k = parseITrain(zip({{"liesmich.txt", "hallo"}, {"ANLAGE.TCD", xml}}));
  ASSERT_TRUE(k) << k.error().message();
  ASSERT_EQ(k->locos.size(), 1u);
  EXPECT_EQ(k->locos[0].Name, "Aus Zip");
  // A text is told it is no XML, not that its XML is broken.
  const std::string keinXml =
      "Die Datei ist keine iTrain-Datei: ihr Inhalt ist kein XML. Bitte die Fahrzeugliste aus "
      "iTrain als XML-Datei exportieren.";
  EXPECT_EQ(fehler(zip({{"liesmich.txt", "hallo"}})), keinXml);
  EXPECT_EQ(fehler("Lok 1;3;DCC\n"), keinXml);
  EXPECT_EQ(fehler("\xEF\xBB\xBF<tcd><control-items>"), "iTrain-Datei nicht lesbar (XML-Fehler)");
}

// A file of more vehicles than a layout has is refused naming the bound; up to it, it reads.
TEST(ITrainLesen, VehiclesPastTheBoundAreRefused) {
  const std::string lok = R"(<locomotive name="BR 218" type="diesel"><interface address="3" protocol="DCC"/></locomotive>)";
  std::string randvoll;
  for (size_t i = 0; i < kITrainFahrzeugeHoechstens - 1; ++i) randvoll += lok;
  auto k = parseITrain(datei(randvoll, R"(<wagons><wagon name="W"/></wagons>)"));
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(k->locos.size() + k->wagons.size(), kITrainFahrzeugeHoechstens);
  EXPECT_EQ(fehler(datei(randvoll + lok, R"(<wagons><wagon name="W"/></wagons>)")),
            "iTrain-Datei zu groß oder nicht plausibel: mehr als 5000 Fahrzeuge.");
}

// The archive with its one entry's declared size changed in both headers (the local one at the
// start, the central one near the end), as a hostile archive would lie about it.
std::string gelogen(std::string z, uint32_t groesse) {
  const size_t zentral = z.rfind("PK\x01\x02");
  EXPECT_TRUE(z.starts_with("PK\x03\x04") && zentral != std::string::npos);
  for (size_t feld : {size_t{22}, zentral + 24})
    for (size_t i = 0; i < 4; ++i) z[feld + i] = static_cast<char>(groesse >> (8 * i));
  return z;
}

// An archive entry is inflated to the bound and no further: past it the file is refused, whether
// the entry says how large it is or not; at the bound it reads.
TEST(ITrainLesen, AnArchiveEntryPastTheBoundIsRefused) {
  const std::string nullen(kTcdHoechstens + 1, '\0');
  const std::string bombe = zip({{"Anlage.TCD", nullen}});
  ASSERT_LT(bombe.size(), 100000u);
  EXPECT_EQ(fehler(bombe), kTcdZuGross);
  EXPECT_EQ(fehler(gelogen(bombe, 1000)), kTcdZuGross);
  std::string randvoll = datei(R"(<locomotive name="Randvoll"/>)");
  randvoll.resize(kTcdHoechstens, ' ');
  auto k = parseITrain(zip({{"Anlage.TCD", randvoll}}));
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(k->locos[0].Name, "Randvoll");
  // Handed over, the same file is read in its own buffer.
  k = parseITrainUebernehmen(std::move(randvoll));
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(k->locos[0].Name, "Randvoll");
}

TEST(ITrainLesen, DeclaredEntitiesAreNeverExpanded) {
  const std::string bombe =
      R"(<?xml version="1.0"?><!DOCTYPE tcd [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;">]>)"
      R"(<tcd><control-items><locomotives><locomotive name="&b;"/></locomotives>)"
      R"(</control-items></tcd>)";
  EXPECT_EQ(fehler(bombe), "iTrain-Datei nicht lesbar (XML-Fehler)");
  // Among many declarations, the reference to the last one is found.
  std::string viele = "<!DOCTYPE tcd [";
  for (int i = 0; i < 2000; ++i) viele += "<!ENTITY e" + std::to_string(i) + " \"x\">";
  viele += "]>";
  EXPECT_EQ(fehler(viele + datei(R"(<locomotive name="&e1999;"/>)")),
            "iTrain-Datei nicht lesbar (XML-Fehler)");
  // A declaration without references is ignored, and an escaped ampersand is no reference; the
  // file reads.
  auto k = parseITrain(viele + datei(R"(<locomotive name="A&amp;e7;"/>)"));
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(k->locos[0].Name, "A&e7;");
}

// XML 1.0's characters only: a reference to another code point, a malformed reference or such a
// character written as it is makes the file no XML; in a comment or CDATA "&#0;" is plain text.
TEST(ITrainLesen, ForbiddenCharactersAreAnXmlError) {
  for (const std::string& name : std::vector<std::string>{
           "A&#0;B", "A&#x0;B", "A&#1;B", "A&#x1F;B", "A&#xD800;B", "A&#xFFFE;B", "A&#1114112;B",
           "A&#x110000;B", "A&#99999999999999999999;B", "A&#;B", "A&#x;B", "A&#12a;B", "A&#65",
           std::string("A\0B", 3), "A\x01" "B", "A\x1b[2J" "B", "A\xEF\xBF\xBE" "B"}) {
    EXPECT_EQ(fehler(datei("<locomotive name=\"" + name + "\"/>")),
              "iTrain-Datei nicht lesbar (XML-Fehler)")
        << name;
    EXPECT_EQ(fehler(datei("<locomotive><name>" + name + "</name></locomotive>")),
              "iTrain-Datei nicht lesbar (XML-Fehler)")
        << name;
  }
  EXPECT_EQ(fehler(datei("<!-- \x02 --><locomotive name=\"A\"/>")),
            "iTrain-Datei nicht lesbar (XML-Fehler)");
  auto k = parseITrain(datei(
      "<!-- &#0; --><![CDATA[&#1;]]><?pi &#2;?>"
      "<locomotive name=\"A&#9;&#x20;&#65;&#xE9;&#x1F600;\tB\"/>"));
  ASSERT_TRUE(k) << k.error().message();
  ASSERT_EQ(k->locos.size(), 1u);
  EXPECT_EQ(k->locos[0].Name, "A\t Aé😀 B");  // the raw tab normalised, the referenced kept
}

TEST(ITrainLesen, Conversions) {
  struct {
    const char *wert, *einheit;
    double cm;
  } laengen[] = {{"12,5", "CM", 12.5}, {"125", "mm", 12.5},  {"5", "inch", 12.7},
                 {"1500", "cm", 0},    {"12.346", "cm", 12.35}, {"5", "ft", 0},
                 {"1.234,5", "", 0},   {"-3", "", 0},        {"abc", "", 0}};
  for (const auto& l : laengen) EXPECT_DOUBLE_EQ(itrainCm(l.wert, l.einheit), l.cm) << l.wert;

  struct {
    const char *ein, *aus;
  } protokolle[] = {{"DCC28", "dcc"},     {"MM2", "motorola"}, {"Motorola II", "motorola"},
                    {"M3", "mfx"},        {" selectrix ", "selectrix"}, {"", "dcc"}},
    wagen[] = {{"Driving Trailer", "steuerwagen"}, {"dining car", "personenwagen"},
               {"eaos", "gueterwagen"},            {"Eaos", ""},
               {"eaoss", ""},                      {"", ""}},
    typen[] = {{" Steam ", "steam"}, {"electric", "electric"}, {"tram", "other"}, {"", ""}};
  for (const auto& p : protokolle) EXPECT_EQ(mapITrainProtocol(p.ein), p.aus) << p.ein;
  for (const auto& w : wagen) EXPECT_EQ(mapITrainWagonType(w.ein), w.aus) << w.ein;
  for (const auto& t : typen) EXPECT_EQ(mapITrainType(t.ein), t.aus) << t.ein;

  auto k = parseITrain(datei(
      R"(<locomotive name=" "><description> Beschreibung </description><decoder protocol=""/>)"
      R"(<speed-control direction-specific="false"><speed step="1" forward="12.34" backward="3"/>)"
      R"(<speed step="2" forward="20"/><speed step="600" forward="99"/><speed step="0" forward="1"/>)"
      R"(</speed-control><length unit="mm">125</length>)"
      R"(<feedback unit="cm"><offset type="x" front="1" rear="2"/><offset type="Occupancy" front="3" rear="4"/></feedback>)"
      R"(</locomotive><locomotive><feedback-offset unit="mm" front="10" rear="20"/></locomotive>)",
      R"(<wagons><wagon type="dining car"><decoder steps="14"/></wagon>)"
      R"(<wagon name="W" type="eaos"><interface address="5"/><decoder protocol="MM2"/></wagon></wagons>)"));
  ASSERT_TRUE(k) << k.error().message();
  ASSERT_EQ(k->locos.size(), 2u);
  const project::Loco& a = k->locos[0];
  EXPECT_EQ(a.Name, "Beschreibung");
  EXPECT_EQ(a.Protocol, "dcc");
  EXPECT_EQ(a.SpeedSteps, 28);
  EXPECT_EQ(a.LengthCm, 12.5);
  EXPECT_EQ(a.FrontOffset, 3);
  EXPECT_EQ(a.RearOffset, 4);
  EXPECT_EQ(a.SpeedCurve.Forward, (std::vector<int64_t>{123, 200}));
  EXPECT_TRUE(a.SpeedCurve.Reverse.empty());
  EXPECT_EQ(a.SpeedCurve.Quelle, "import");
  ASSERT_EQ(a.Functions.size(), 1u);
  EXPECT_EQ(a.Functions[0].Name, "Licht");
  EXPECT_EQ(a.Functions[0].Mode, "toggle");
  EXPECT_EQ(a.Functions[0].Icon, "");
  EXPECT_EQ(k->locos[1].Name, "Lok");
  EXPECT_EQ(k->locos[1].FrontOffset, 1);
  EXPECT_EQ(k->locos[1].RearOffset, 2);
  EXPECT_TRUE(k->locos[1].SpeedCurve.Forward.empty());
  ASSERT_EQ(k->wagons.size(), 2u);
  EXPECT_EQ(k->wagons[0].Name, "Wagen");
  EXPECT_EQ(k->wagons[0].Type, "personenwagen");
  EXPECT_EQ(k->wagons[0].SpeedSteps, 0);
  EXPECT_TRUE(k->wagons[0].Functions.empty());
  EXPECT_EQ(k->wagons[1].SpeedSteps, 14);
  EXPECT_EQ(k->wagons[1].Type, "gueterwagen");
}

TEST(ITrainLesen, FunctionKeys) {
  auto k = parseITrain(datei(
      R"(<locomotive name="F"><functions>)"
      R"(<function nr="1" id="sound.horn"/>)"
      R"(<function nr="2" id="sound.whistle.long.double" description=" Pfiff "/>)"
      R"(<function nr="3" id="was.anderes"/>)"
      R"(<function nr="4" id=" " name="Unbekannt"/>)"
      R"(<function nr="5" id="" name="Hupe" momentary="false"/>)"
      R"(<function nr="6" id="light" name="Hupe" momentary="false"/>)"
      R"(</functions><configuration><parameter nr="3" value="7"/></configuration></locomotive>)",
      R"(<functions><function name="Hupe"><type>sound.horn</type>)"
      R"(<options><option> Momentary </option></options></function></functions>)"));
  ASSERT_TRUE(k) << k.error().message();
  const auto& f = k->locos[0].Functions;
  ASSERT_EQ(f.size(), 6u);
  auto gleich = [](const project::LocoFunction& x, int64_t nr, std::string name, std::string mode,
                   std::string icon) {
    EXPECT_EQ(x.F, nr);
    EXPECT_EQ(x.Name, name) << nr;
    EXPECT_EQ(x.Mode, mode) << nr;
    EXPECT_EQ(x.Icon, icon) << nr;
  };
  gleich(f[0], 1, "Horn", "toggle", "horn");
  gleich(f[1], 2, "Pfiff", "toggle", "whistle-long");
  gleich(f[2], 3, "", "toggle", "funktion");
  gleich(f[3], 4, "Unbekannt", "toggle", "");
  gleich(f[4], 5, "Hupe", "momentary", "horn");
  gleich(f[5], 6, "Hupe", "toggle", "lamp");  // with an id the catalogue is not asked
  ASSERT_EQ(k->locos[0].CVs.size(), 1u);
  EXPECT_EQ(k->locos[0].CVs[0].CV, 3);
  EXPECT_EQ(k->locos[0].CVs[0].Value, 7);
}

TEST(ITrainLesen, SameFileSameCandidates) {
  const std::string d = datei(R"(<locomotive name="A"/><locomotive name="B"/>)");
  auto a = parseITrain(d), b = parseITrain(d);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->locos.size(), 2u);
  EXPECT_EQ(a->locos[1].Name, b->locos[1].Name);
  EXPECT_EQ(a->locos[0].Name, "A");
}

}  // namespace
}  // namespace talvor::server
