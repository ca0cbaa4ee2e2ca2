/*
 * Compares the signal type tables read from the two embedded JSON texts with expectations written
 * out by hand, then checks the lookups that build on them. A type lists its possible states, each
 * state leads to an image, and an image or a preferred name is matched with the aspect names of a
 * node's command type to find the aspect number to send. Apart from the parse test, which also
 * reads tables of its own, the tests share the tables behind signalTabellen() and only read them.
 * Expected names are therefore tied to the embedded data and have to change with it.
 */
#include "gleisgeometrie/signalsystem.h"

#include <gtest/gtest.h>

#include <set>

#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using Liste = std::vector<std::string>;
using Vorgaben = std::vector<std::pair<std::string, std::string>>;  // "" for a null image

// Names come out in the table's own order, which the tests expect to be ascending; expected lists
// go through sortiert() before they are compared.
std::vector<std::string> namenVon(const Bildtabelle& b) {
  std::vector<std::string> out;
  for (const auto& [name, lampen] : b) out.push_back(name);
  return out;
}

// Works on a copy, so the expected lists can be written in their natural order and used again.
std::vector<std::string> sortiert(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Only the raw settings are filled, which is where "teile" and "begriffe" are found when an image
// is chosen.
Signal signalMit(std::string_view roh) {
  Signal s;
  s.Rohes = test::jsonWert(roh).asObject();
  return s;
}

// Besides the counts, this pins down that an error names the text it came from, so a maintainer
// can tell which of the two tables is broken.
TEST(SignalTabellen, BothEmbeddedFilesParse) {
  base::Result<SignalTabellen> t =
      SignalTabellenLesen(EingebetteterKatalog(), EingebetteteAspektNamen());
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->Typen.size(), 30u);
  EXPECT_EQ(t->Kommandos.size(), 99u);
  // The shared tables have to hold the same content as a fresh read.
  EXPECT_EQ(signalTabellen().Typen.size(), 30u);

  base::Result<SignalTabellen> kaputt = SignalTabellenLesen("{\"typen\": [", "{}");
  ASSERT_FALSE(kaputt.has_value());
  EXPECT_TRUE(kaputt.error().message().starts_with("signalsysteme.json unlesbar: "))
      << kaputt.error().message();
  // An empty catalogue is accepted, so the error comes from the second text. That one is
  // well-formed JSON, but its key "x" is not a number, as the keys of Kommandos have to be.
  kaputt = SignalTabellenLesen("{}", "{\"kommandos\": {\"x\": []}}");
  ASSERT_FALSE(kaputt.has_value());
  EXPECT_TRUE(kaputt.error().message().starts_with("pravikaspekte.json unlesbar: "))
      << kaputt.error().message();
}

TEST(SignalTabellen, EveryTypeAsCatalogued) {
  // Presets lead from a state to the image shown for it. Types without the image "Sh 1" or "Hp 2"
  // keep the state with a null image, written "" here, rather than leaving the state out.
  const Vorgaben hvAs = {{"halt", "Hp 0"}, {"fahrt", "Hp 1"}, {"langsam", "Hp 2"},
                         {"rangier", "Sh 1"}};
  const Vorgaben hvEs = {{"halt", "Hp 0"}, {"fahrt", "Hp 1"}, {"langsam", "Hp 2"},
                         {"rangier", ""}};
  const Vorgaben hvBs = {{"halt", "Hp 0"}, {"fahrt", "Hp 1"}, {"langsam", ""}, {"rangier", ""}};
  const Vorgaben vrVsf = {{"vrHalt", "Vr 0"}, {"vrFahrt", "Vr 1"}, {"vrLangsam", "Vr 2"},
                          {"vrDunkel", "dunkel"}};
  const Vorgaben vrVs = {{"vrHalt", "Vr 0"}, {"vrFahrt", "Vr 1"}, {"vrLangsam", ""},
                         {"vrDunkel", "dunkel"}};
  // a is taken by value, so the shared base lists stay unchanged. Main states and "vr" states
  // never share a key, so joining them loses nothing when the list becomes a map.
  auto plus = [](Vorgaben a, const Vorgaben& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A state with "@" and a number is the slow state for one speed step. Several steps may share an
  // image: 40 and 60 do here, while 100 has its own.
  const Vorgaben hlVor = {{"vrFahrt", "frei erwarten"},       {"vrLangsam@40", "40/60 erwarten"},
                          {"vrLangsam@60", "40/60 erwarten"}, {"vrLangsam@100", "100 erwarten"},
                          {"vrHalt", "Halt erwarten"},        {"vrDunkel", "dunkel"}};
  // The two parameters are the places where the types differ: the image for "rangier", and whether
  // step 100 has its own image or falls back to "Langsamfahrt".
  auto hlHaupt = [](const std::string& rangier, const std::string& l100) {
    return Vorgaben{{"halt", "Hp 0"},           {"rangier", rangier},
                    {"fahrt", "Fahrt"},         {"langsam@40", "Langsamfahrt"},
                    {"langsam@60", "Langsamfahrt"}, {"langsam@100", l100}};
  };
  // "" for rangier marks the types without an "Hp 0 + Sh 1" image. ks_mas passes "Ks 1" as zs3,
  // since it has no image with Zs 3 and shows slow running like a clear road.
  auto ksHaupt = [](const std::string& rangier, const std::string& zs3) {
    return Vorgaben{{"halt", "Hp 0"}, {"fahrt", "Ks 1"},      {"rangier", rangier},
                    {"langsam@40", zs3}, {"langsam@60", zs3}, {"langsam@100", zs3}};
  };
  // The ks_esm, ks_asm and ks_asme types have no "Ks 2" among their distant images, so they pass
  // "frei" for halt too.
  auto ksVor = [](const std::string& halt, const std::string& frei, const std::string& zs) {
    return Vorgaben{{"vrHalt", halt},     {"vrFahrt", frei},    {"vrDunkel", "dunkel"},
                    {"vrLangsam@40", zs}, {"vrLangsam@60", zs}, {"vrLangsam@100", zs}};
  };
  // Shunting types know two situations at most: halt has one image and the other three states
  // share the second. For hv_ra11 both are the same.
  auto sperr = [](const std::string& halt, const std::string& sonst) {
    return Vorgaben{{"halt", halt}, {"fahrt", sonst}, {"langsam", sonst}, {"rangier", sonst}};
  };
  // Types with these steps have "langsam@40" style states; the others have an empty list and plain
  // "langsam" or "vrLangsam".
  const std::vector<double> st = {40, 60, 100};
  const Liste hp = {"Hp 0", "Hp 1", "Hp 2", "dunkel"};
  const Liste hpSh = {"Hp 0", "Hp 1", "Hp 2", "Sh 1", "dunkel"};
  const Liste hpBs = {"Hp 0", "Hp 1", "dunkel"};
  const Liste vr = {"Vr 0", "Vr 1", "Vr 2", "dunkel"};
  const Liste vrOhne2 = {"Vr 0", "Vr 1", "dunkel"};
  const Liste hlV = {"frei erwarten", "100 erwarten", "40/60 erwarten", "Halt erwarten", "dunkel"};
  const Liste hlK = {"Hp 0", "Fahrt", "Langsamfahrt", "100 km/h", "dunkel"};
  // standard tells whether the part counts as fitted when the signal says nothing about it.
  struct Teil {
    std::string id;
    bool standard;
  };
  // An empty bilderVor stands for a type without a distant part and is checked against
  // hatVorTeil() as well. The rows have to follow the order of the catalogue, since they are
  // compared by index.
  struct {
    std::string id, art;
    Liste bilder, bilderVor;
    Vorgaben vorbelegung;
    std::vector<double> stufen;
    std::vector<Teil> teile;
  } typen[] = {
      {"hv_as", "haupt", hpSh, {}, hvAs, {}, {}},
      {"hv_as_vsf", "kombi", hpSh, vr, plus(hvAs, vrVsf), {}, {}},
      {"hv_es", "haupt", hp, {}, hvEs, {}, {}},
      {"hv_bs", "haupt", hpBs, {}, hvBs, {}, {}},
      {"hv_es_vsf", "kombi", hp, vr, plus(hvEs, vrVsf), {}, {}},
      {"hv_bs_vsf", "kombi", hpBs, vr, plus(hvBs, vrVsf), {}, {}},
      {"hv_as_vs", "kombi", hpSh, vrOhne2, plus(hvAs, vrVs), {}, {}},
      {"hv_es_vs", "kombi", hp, vrOhne2, plus(hvEs, vrVs), {}, {}},
      {"hv_bs_vs", "kombi", hpBs, vrOhne2, plus(hvBs, vrVs), {}, {}},
      {"hl_vs", "vor", hlV, {}, hlVor, st, {}},
      {"hl_hs",
       "haupt",
       {"Hp 0", "Fahrt", "Langsamfahrt", "dunkel"},
       {},
       hlHaupt("Hp 0", "Langsamfahrt"),
       st,
       {}},
      {"hl_hs_ls",
       "haupt",
       hlK,
       {},
       hlHaupt("Hp 0", "100 km/h"),
       st,
       {{"strLangsam", true}, {"str100", true}}},
      {"hl_kombi",
       "kombi",
       hlK,
       hlV,
       plus(hlHaupt("Hp 0", "100 km/h"), hlVor),
       st,
       {{"strLangsam", true}, {"str100", true}}},
      {"hl_es1",
       "kombi",
       {"Hp 0", "Fahrt", "Langsamfahrt", "Hp 0 + Ra 12", "dunkel"},
       hlV,
       plus(hlHaupt("Hp 0 + Ra 12", "Langsamfahrt"), hlVor),
       st,
       {{"ra12", true}}},
      {"hl_es2",
       "kombi",
       {"Hp 0", "Fahrt", "Langsamfahrt", "Hp 0 + Ra 12", "Hp 0 + Zs 1", "dunkel"},
       hlV,
       plus(hlHaupt("Hp 0 + Ra 12", "Langsamfahrt"), hlVor),
       st,
       {{"ra12", true}}},
      {"ks_vs",
       "vor",
       {"Ks 2", "Ks 1", "Ks 1 Zs 3v", "dunkel"},
       {},
       ksVor("Ks 2", "Ks 1", "Ks 1 Zs 3v"),
       st,
       {{"zs3v", true}}},
      {"ks_es",
       "haupt",
       {"Hp 0", "Ks 1", "Ks 1 Zs 3", "Hp 0 + V", "dunkel"},
       {},
       ksHaupt("", "Ks 1 Zs 3"),
       st,
       {{"zs3", true}, {"kennlicht", true}}},
      {"ks_as",
       "haupt",
       {"Hp 0", "Ks 1", "Ks 1 Zs 3", "Hp 0 + Sh 1", "dunkel"},
       {},
       ksHaupt("Hp 0 + Sh 1", "Ks 1 Zs 3"),
       st,
       {{"zs3", true}, {"sh1", true}}},
      {"ks_mas",
       "kombi",
       {"Hp 0", "Ks 1", "dunkel"},
       {"Ks 2", "frei", "Zs 3v", "dunkel"},
       plus(ksHaupt("", "Ks 1"), ksVor("Ks 2", "frei", "Zs 3v")),
       st,
       {{"zs3v", true}}},
      {"ks_esm",
       "kombi",
       {"Hp 0", "Ks 1", "Ks 1 Zs 3", "Hp 0 + V", "dunkel"},
       {"frei", "Zs 3v", "dunkel"},
       plus(ksHaupt("", "Ks 1 Zs 3"), ksVor("frei", "frei", "Zs 3v")),
       st,
       {{"zs3", true}, {"zs3v", true}, {"kennlicht", true}}},
      {"ks_asm",
       "kombi",
       {"Hp 0", "Ks 1", "Ks 1 Zs 3", "Hp 0 + Sh 1", "dunkel"},
       {"frei", "Zs 3v", "dunkel"},
       plus(ksHaupt("Hp 0 + Sh 1", "Ks 1 Zs 3"), ksVor("frei", "frei", "Zs 3v")),
       st,
       {{"zs3", true}, {"zs3v", true}, {"sh1", true}}},
      {"ks_asme",
       "kombi",
       {"Hp 0", "Ks 1", "Ks 1 Zs 3", "Hp 0 + Sh 1", "Hp 0 + Zs 1", "dunkel"},
       {"frei", "Zs 6", "dunkel"},
       plus(ksHaupt("Hp 0 + Sh 1", "Ks 1 Zs 3"), ksVor("frei", "frei", "frei")),
       st,
       {{"zs3", true}, {"sh1", true}, {"zs1", false}, {"zs6", false}}},
      {"hv_vs", "vor", vr, {}, vrVsf, {}, {}},
      {"hv_sh", "sperr", {"Sh 0", "Sh 1", "dunkel"}, {}, sperr("Sh 0", "Sh 1"), {}, {}},
      {"hv_fs",
       "haupt",
       {"Hp 0", "Hp 1"},
       {},
       {{"halt", "Hp 0"}, {"fahrt", "Hp 1"}, {"langsam", "Hp 1"}, {"rangier", "Hp 0"}},
       {},
       {}},
      {"hv_fs2",
       "haupt",
       {"Hp 0", "Hp 1", "Hp 2"},
       {},
       {{"halt", "Hp 0"}, {"fahrt", "Hp 1"}, {"langsam", "Hp 2"}, {"rangier", "Hp 0"}},
       {},
       {}},
      {"hv_fvs",
       "vor",
       {"Vr 0", "Vr 1", "Vr 2"},
       {},
       {{"vrHalt", "Vr 0"}, {"vrFahrt", "Vr 1"}, {"vrLangsam", "Vr 2"}, {"vrDunkel", "Vr 0"}},
       {},
       {}},
      {"hv_fsh", "sperr", {"Sh 0", "Sh 1"}, {}, sperr("Sh 0", "Sh 1"), {}, {}},
      {"hv_ra11", "sperr", {"Ra 11"}, {}, sperr("Ra 11", "Ra 11"), {}, {}},
      {"hv_ra11l", "sperr", {"Warten", "Zustimmung"}, {}, sperr("Warten", "Zustimmung"), {}, {}},
  };
  const std::vector<SigTyp>& alle = signalTabellen().Typen;
  // Has to stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(alle.size(), std::size(typen));
  for (size_t i = 0; i < alle.size(); ++i) {
    const SigTyp& t = alle[i];
    const auto& w = typen[i];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(t.ID, w.id);  // file order
    EXPECT_EQ(t.Art, w.art);
    EXPECT_EQ(namenVon(t.Bilder), sortiert(w.bilder));
    EXPECT_EQ(namenVon(t.BilderVor), sortiert(w.bilderVor));
    EXPECT_EQ(t.hatVorTeil(), !w.bilderVor.empty());
    // The list of pairs becomes a map first, so the order in which presets are written above does
    // not matter.
    EXPECT_EQ(t.Vorbelegung,
              (std::map<std::string, std::string>(w.vorbelegung.begin(), w.vorbelegung.end())));
    EXPECT_EQ(t.Stufen, w.stufen);
    ASSERT_EQ(t.Ausstattung.size(), w.teile.size());
    for (size_t k = 0; k < w.teile.size(); ++k) {
      EXPECT_EQ(t.Ausstattung[k].ID, w.teile[k].id);
      EXPECT_EQ(t.Ausstattung[k].Standard, w.teile[k].standard);
    }
    // Every lamp is "out-" output 0 … 8 ":" colour.
    const std::set<std::string> farben = {"rot", "gruen", "gelb", "weiss"};
    // The length and prefix are tested before single characters are read, so a short text fails
    // the check without an access past its end. "out-4:gelb" has its digit at position 4, the
    // colon at 5 and the colour from 6.
    for (const Bildtabelle* b : {&t.Bilder, &t.BilderVor})
      for (const auto& [bild, lampen] : *b)
        for (const std::string& l : lampen)
          EXPECT_TRUE(l.size() > 6 && l.starts_with("out-") && l[4] >= '0' && l[4] <= '8' &&
                      l[5] == ':' && farben.contains(l.substr(6)))
              << bild << ": " << l;
  }
}

// Ties each optional part to the images that need its lamps, because these are the images that
// cannot be preset once the part is not fitted. In hl_es2 the part "ra12" owns two lamps, so "Hp 0
// + Zs 1" appears as well, although its name does not mention the part.
TEST(SignalTabellen, OptionalPartsAndTheImagesThatLightThem) {
  struct Teil {
    std::string id;
    Liste lampen;
    Liste bilder;     // main images that light its lamps
    Liste bilderVor;  // distant images that do
  };
  struct {
    std::string typ;
    std::vector<Teil> teile;
  } faelle[] = {
      {"hl_hs_ls",
       {{"strLangsam", {"out-4:gelb"}, {"Langsamfahrt"}, {}},
        {"str100", {"out-3:gruen"}, {"100 km/h"}, {}}}},
      {"hl_kombi",
       {{"strLangsam", {"out-5:gelb"}, {"Langsamfahrt"}, {}},
        {"str100", {"out-4:gruen"}, {"100 km/h"}, {}}}},
      {"hl_es1", {{"ra12", {"out-4:weiss"}, {"Hp 0 + Ra 12"}, {}}}},
      {"hl_es2", {{"ra12", {"out-4:weiss", "out-5:weiss"}, {"Hp 0 + Ra 12", "Hp 0 + Zs 1"}, {}}}},
      {"ks_vs", {{"zs3v", {"out-2:gelb"}, {"Ks 1 Zs 3v"}, {}}}},
      {"ks_es",
       {{"zs3", {"out-3:weiss"}, {"Ks 1 Zs 3"}, {}},
        {"kennlicht", {"out-2:gelb"}, {"Hp 0 + V"}, {}}}},
      {"ks_as",
       {{"zs3", {"out-3:weiss"}, {"Ks 1 Zs 3"}, {}}, {"sh1", {"out-2:weiss"}, {"Hp 0 + Sh 1"}, {}}}},
      {"ks_mas", {{"zs3v", {"out-3:gelb"}, {}, {"Zs 3v"}}}},
      {"ks_esm",
       {{"zs3", {"out-3:weiss"}, {"Ks 1 Zs 3"}, {}},
        {"zs3v", {"out-4:gelb"}, {}, {"Zs 3v"}},
        {"kennlicht", {"out-2:gelb"}, {"Hp 0 + V"}, {}}}},
      {"ks_asm",
       {{"zs3", {"out-3:weiss"}, {"Ks 1 Zs 3"}, {}},
        {"zs3v", {"out-4:gelb"}, {}, {"Zs 3v"}},
        {"sh1", {"out-2:weiss"}, {"Hp 0 + Sh 1"}, {}}}},
      {"ks_asme",
       {{"zs3", {"out-4:weiss"}, {"Ks 1 Zs 3"}, {}},
        {"sh1", {"out-2:weiss"}, {"Hp 0 + Sh 1"}, {}},
        {"zs1", {"out-3:weiss"}, {"Hp 0 + Zs 1"}, {}},
        {"zs6", {"out-5:weiss"}, {}, {"Zs 6"}}}},
  };
  // Collects the images that light at least one of the lamps. Leaving the inner loop at the first
  // hit keeps an image with two matching lamps from being listed twice.
  auto leuchtet = [](const Bildtabelle& b, const Liste& lampen) {
    Liste out;
    for (const auto& [bild, an] : b)
      for (const std::string& l : lampen)
        if (std::find(an.begin(), an.end(), l) != an.end()) {
          out.push_back(bild);
          break;
        }
    return out;
  };
  // Remembers the types covered by the table, so the last loop can require that all remaining
  // types have no optional parts.
  std::set<std::string> mitTeilen;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.typ);
    mitTeilen.insert(f.typ);
    const SigTyp* t = SigTypVon(f.typ);
    // SigTypVon() returns null for an unknown id, so the test must stop here before t is used.
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->Ausstattung.size(), f.teile.size());
    for (size_t k = 0; k < f.teile.size(); ++k) {
      const Teil& w = f.teile[k];
      EXPECT_EQ(t->Ausstattung[k].ID, w.id);
      EXPECT_EQ(t->Ausstattung[k].Lampen, w.lampen);
      EXPECT_EQ(leuchtet(t->Bilder, w.lampen), sortiert(w.bilder)) << w.id;
      EXPECT_EQ(leuchtet(t->BilderVor, w.lampen), sortiert(w.bilderVor)) << w.id;
    }
  }
  for (const SigTyp& t : signalTabellen().Typen) {
    if (!mitTeilen.contains(t.ID)) {
      EXPECT_TRUE(t.Ausstattung.empty()) << t.ID;
    }
  }
}

// Each list holds candidates in order of preference. The first one that a node offers is to be
// taken, as the preset test further down shows with "Hl11".
TEST(SignalTabellen, PreferredAspectNames) {
  using Namen = std::map<std::string, Liste>;
  Namen hlVs = {{"vrFahrt", {"Hl1"}},
                {"vrLangsam@40", {"Hl7"}},
                {"vrLangsam@60", {"Hl7"}},
                {"vrLangsam@100", {"Hl4"}},
                {"vrHalt", {"Hl10"}}};
  Namen hlHs = {{"fahrt", {"Hl1"}},
                {"langsam@40", {"Hl3a"}},
                {"langsam@60", {"Hl3b", "Hl3a"}},
                {"langsam@100", {"Hl3b", "Hl3a"}},
                {"halt", {"Hl13"}},
                {"rangier", {"Hl13"}}};
  // The copy differs from hl_hs in step 100 alone, where "Hl2" comes first and the names of step
  // 60 follow as fallbacks.
  Namen hlHsLs = hlHs;
  hlHsLs["langsam@100"] = {"Hl2", "Hl3b", "Hl3a"};
  // The order matches the columns of the rows below: the fifth entry of row "langsam@40" is
  // {"Hl12a"} and belongs to "langsam@40 / vrHalt".
  const char* vor[] = {"vrFahrt", "vrLangsam@40", "vrLangsam@60", "vrLangsam@100", "vrHalt"};
  std::map<std::string, std::vector<Liste>> zeilen = {
      {"fahrt", {{"Hl1"}, {"Hl7"}, {"Hl7"}, {"Hl4"}, {"Hl10"}}},
      {"langsam@40", {{"Hl3a"}, {"Hl9a"}, {"Hl9a"}, {"Hl6a"}, {"Hl12a"}}},
      {"langsam@60",
       {{"Hl3b", "Hl3a"}, {"Hl9b", "Hl9a"}, {"Hl9b", "Hl9a"}, {"Hl6b", "Hl6a"}, {"Hl12b", "Hl12a"}}},
      {"langsam@100",
       {{"Hl2", "Hl3b", "Hl3a"},
        {"Hl8", "Hl9b", "Hl9a"},
        {"Hl8", "Hl9b", "Hl9a"},
        {"Hl5", "Hl6b", "Hl6a"},
        {"Hl11", "Hl12b", "Hl12a"}}}};
  // Crosses four main rows with five distant columns and adds the two states whose distant part is
  // dark, which makes 22 names. The es types have no "100 km/h" image, so their step 100 uses the
  // row of step 60.
  auto kombi = [&](bool es) {
    Namen n;
    for (const auto& [haupt, zeile] : zeilen)
      for (size_t i = 0; i < 5; ++i)
        n[haupt + " / " + vor[i]] = es && haupt == "langsam@100" ? zeilen["langsam@60"][i] : zeile[i];
    // Halt and shunting are paired with a dark distant part only. For the es types the candidates
    // are image texts rather than "Hl" names.
    n["halt / vrDunkel"] = {es ? "Hp 0" : "Hl13"};
    n["rangier / vrDunkel"] = {es ? "Hp 0 + Ra 12" : "Hl13"};
    return n;
  };
  std::map<std::string, Namen> erwartet = {{"hl_vs", hlVs},
                                           {"hl_hs", hlHs},
                                           {"hl_hs_ls", hlHsLs},
                                           {"hl_kombi", kombi(false)},
                                           {"hl_es1", kombi(true)},
                                           {"hl_es2", kombi(true)}};
  for (const SigTyp& t : signalTabellen().Typen) {
    auto it = erwartet.find(t.ID);
    // A type missing from erwartet must have no preferred names at all, so a new entry in the
    // catalogue cannot slip through.
    EXPECT_EQ(t.AspektName, it == erwartet.end() ? Namen{} : it->second) << t.ID;
  }
}

TEST(SignalTabellen, CommandTypes) {
  std::vector<int64_t> keys;
  for (const auto& [k, v] : signalTabellen().Kommandos) keys.push_back(k);
  std::vector<int64_t> want;
  // Both ends of a range belong to it. Together the ranges give the 99 keys that the parse test
  // counts.
  for (auto [a, b] : std::vector<std::pair<int, int>>{{1, 7},     {10, 25},   {27, 36},
                                                      {39, 39},   {45, 48},   {50, 59},
                                                      {61, 61},   {70, 73},   {80, 85},
                                                      {93, 98},   {100, 113}, {120, 133},
                                                      {140, 143}, {180, 181}})
    for (int k = a; k <= b; ++k)
      if (k != 26) want.push_back(k);
  EXPECT_EQ(keys, want);

  // Entry k describes the indicators of two command types at once, 100 + k and 120 + k, so the
  // order of the fourteen sets matters.
  const std::vector<std::vector<int>> anzeiger = {
      {1},          {1, 2},    {1, 2, 3},    {1, 2, 3, 4}, {1, 2, 3, 4, 5}, {1, 2, 4}, {1, 2, 4, 5},
      {1, 2, 4, 5, 6}, {1, 4}, {1, 4, 5}, {1, 4, 5, 6}, {4},         {4, 5},          {4, 5, 6}};
  for (int k = 0; k < 14; ++k) {
    for (auto [basis, kopf] : std::vector<std::pair<int, Liste>>{
             {100, {"red", "green", "yellow", "flashing yellow"}},
             {120,
              {"red", "green", "double yellow", "yellow", "double flashing yellow",
               "flashing yellow"}}}) {
      Liste l = kopf;
      // The position in the list is the aspect number, so the order counts: the fixed names come
      // first, then green and yellow for each indicator. Type 101 with indicators 1 and 2 has
      // eight names, and number 6 is "green + indicator 2".
      for (int i : anzeiger[k]) {
        l.push_back("green + indicator " + std::to_string(i));
        l.push_back("yellow + indicator " + std::to_string(i));
      }
      EXPECT_EQ(signalTabellen().Kommandos.at(basis + k), l) << basis + k;
    }
  }
  EXPECT_EQ(pravikAspektName(15, 0), "Hp00");
  EXPECT_EQ(pravikAspektName(23, 13), "Hl11");
  EXPECT_EQ(pravikAspektName(57, 12), "60 km/h / 60 km/h erwarten");
  EXPECT_EQ(pravikAspektName(181, 1), "On");
  // Type 15 names aspects 0 to 3. A number past the end, a negative one and an unknown type all
  // give an empty text instead of failing.
  EXPECT_EQ(pravikAspektName(15, 4), "");
  EXPECT_EQ(pravikAspektName(15, -1), "");
  EXPECT_EQ(pravikAspektName(26, 0), "");
}

// A combined type does not allow every pairing: "halt" and "rangier" go with a dark distant part
// only. That leaves 2 x 3 + 2 = 8 states for hv_as_vsf, and for hl_kombi, with its speed steps on
// both sides, 4 x 5 + 2 = 22. TeilTyp() gives one half as a type of its own, whose states are no
// longer paired.
TEST(SigTyp, StatesOfTypesAndParts) {
  // A signal without settings, so the states come from the type with its default equipment.
  Signal s;
  const SigTyp* vsf = SigTypVon("hv_as_vsf");
  ASSERT_NE(vsf, nullptr);
  EXPECT_EQ(vsf->MoeglicheLagen(s),
            (Liste{"halt / vrDunkel", "fahrt / vrHalt", "fahrt / vrFahrt", "fahrt / vrLangsam",
                   "langsam / vrHalt", "langsam / vrFahrt", "langsam / vrLangsam",
                   "rangier / vrDunkel"}));
  EXPECT_EQ(vsf->TeilTyp("haupt").MoeglicheLagen(s), (Liste{"halt", "fahrt", "langsam", "rangier"}));
  EXPECT_EQ(vsf->TeilTyp("vor").MoeglicheLagen(s),
            (Liste{"vrHalt", "vrFahrt", "vrLangsam", "vrDunkel"}));
  EXPECT_EQ(SigTypVon("hl_vs")->MoeglicheLagen(s),
            (Liste{"vrHalt", "vrFahrt", "vrLangsam@40", "vrLangsam@60", "vrLangsam@100"}));
  EXPECT_EQ(SigTypVon("hl_kombi")->MoeglicheLagen(s).size(), 22u);
  EXPECT_EQ(SigTypVon("hv_sh")->TeilTyp("vor").ID, "hv_sh");  // no distant part: itself
  EXPECT_EQ(SigTypVon(""), nullptr);
  EXPECT_EQ(SigTypVon("xx"), nullptr);
}

TEST(SigTyp, ImagesForStates) {
  // The user's "begriffe" come first, by the full state and then by its stem without "@60", and
  // the preset of the type comes last. A preset counts only if the parts its lamps belong to are
  // fitted: with "sh1" off, "Hp 0 + Sh 1" gives an empty image and false. Both false and 0 switch
  // a part off, while the text "ja" leaves the default standing. The flag is needed because an
  // empty image can also be a valid result.
  struct {
    const char* typ;
    const char* roh;
    const char* state;
    std::string bild;
    bool da;
  } faelle[] = {
      // A null preset is the empty image, which lights nothing and so can be shown.
      {"hv_es", "{}", "rangier", "", true},
      {"ks_as", R"({"teile":{"sh1":false}})", "rangier", "", false},
      {"ks_as", "{}", "rangier", "Hp 0 + Sh 1", true},
      {"ks_as", R"({"teile":{"sh1":0}})", "rangier", "", false},
      {"ks_as", R"({"teile":{"sh1":"ja"}})", "rangier", "Hp 0 + Sh 1", true},
      {"ks_asme", "{}", "vrLangsam@40", "frei", true},
      {"ks_asme", R"({"teile":{"zs1":true}})", "rangier", "Hp 0 + Sh 1", true},
      // The stem is the second candidate.
      {"hl_hs", R"({"begriffe":{"langsam":"Fahrt"}})", "langsam@60", "Fahrt", true},
      {"hl_hs", R"({"begriffe":{"langsam@60":"Hp 0","langsam":"Fahrt"}})", "langsam@60", "Hp 0",
       true},
      // The user's image wins even where the lamps are not fitted; a non-text is the empty one.
      {"ks_as", R"({"teile":{"sh1":false},"begriffe":{"rangier":"Hp 0 + Sh 1"}})", "rangier",
       "Hp 0 + Sh 1", true},
      {"ks_as", R"({"begriffe":{"rangier":5}})", "rangier", "", true},
      {"ks_as", R"({"begriffe":{"rangier":null}})", "rangier", "Hp 0 + Sh 1", true},
      {"hv_as", "{}", "vrHalt", "", false},
  };
  for (const auto& f : faelle) {
    auto [bild, da] = SigTypVon(f.typ)->BildFuer(signalMit(f.roh), f.state);
    EXPECT_EQ(bild, f.bild) << f.typ << " " << f.roh << " " << f.state;
    EXPECT_EQ(da, f.da) << f.typ << " " << f.roh << " " << f.state;
  }
}

// Name and images are compared in normalised form, so "Ks1 Zs3" fits "Ks 1 Zs 3". Without mitVor a
// distant part in the name is ignored. With it the distant image has to fit too, except that a
// name without a distant part fits a dark one. "Hp00" stands for "Hp 0" and "Dark" for "dunkel",
// and a blank name fits nothing, not even an empty image.
TEST(SigTyp, AspectNamesShowImages) {
  struct {
    const char* name;
    const char* haupt;
    const char* vor;
    bool mitVor;
    bool passt;
  } faelle[] = {
      {"Hp1 Vr0", "Hp 1", "Vr 0", true, true},  {"Hp1 Vr0", "Hp 1", "Vr 1", true, false},
      {"Hp1 Vr0", "Hp 1", "", false, true},     {"Ks1 Zs3", "Ks 1 Zs 3", "", false, true},
      {"Hp0 + Ra12", "Hp 0 + Ra 12", "", false, true}, {"Hp00", "Hp 0", "", false, true},
      {"Hp1", "Hp 1", "dunkel", true, true},    {"Hp1", "Hp 1", "Vr 0", true, false},
      {"Dark", "dunkel", "", false, true},      {"  ", "", "", false, false},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(aspektPasst(f.name, f.haupt, f.vor, f.mitVor), f.passt) << f.name;
  // Case is folded, and spaces, underscores, dots, plus and minus signs are dropped.
  EXPECT_EQ(sigNorm(" Hp_0.+-X  y"), "hp0xy");
}

// The presets give the aspect number for each state that the node can show. States without a
// matching name are left out, so the map may hold fewer entries than the type has states.
TEST(SigTyp, AspectPresets) {
  Signal s;
  // Turns the JSON values into plain numbers, so whole maps can be compared at once.
  auto zahlen = [](const std::map<std::string, json::Value>& m) {
    std::map<std::string, double> out;
    for (const auto& [k, v] : m) out[k] = v.asNumber();
    return out;
  };
  // Command type 15 calls aspect 0 "Hp00", which fits the image "Hp 0" of "halt", so that state
  // gets 0. With an offer of two aspects, numbers 2 and 3 are out of reach, and "langsam" and
  // "rangier" drop out below.
  EXPECT_EQ(zahlen(SigTypVon("hv_as")->AspektVorbelegung(Schaltknoten{1, 15, 4}, s)),
            (std::map<std::string, double>{{"halt", 0}, {"fahrt", 1}, {"langsam", 2}, {"rangier", 3}}));
  std::map<std::string, double> kombi =
      zahlen(SigTypVon("hl_kombi")->AspektVorbelegung(Schaltknoten{1, 23, 16}, s));
  EXPECT_EQ(kombi.at("langsam@100 / vrHalt"), 13);  // "Hl11", its first candidate offered
  EXPECT_EQ(kombi.at("fahrt / vrFahrt"), 1);
  EXPECT_EQ(kombi.at("halt / vrDunkel"), 0);
  // A node offering fewer aspects than its command type names.
  EXPECT_EQ(zahlen(SigTypVon("hv_as")->AspektVorbelegung(Schaltknoten{1, 15, 2}, s)),
            (std::map<std::string, double>{{"halt", 0}, {"fahrt", 1}}));
  // Three ways to end up with no presets: a node that offers no aspects, and two command types for
  // which no names exist. A missing node gives the same empty result, so no number is ever
  // guessed.
  for (Schaltknoten k : {Schaltknoten{1, 15, 0}, Schaltknoten{1, 26, 4}, Schaltknoten{1, 0, 4}})
    EXPECT_TRUE(SigTypVon("hv_as")->AspektVorbelegung(k, s).empty()) << k.Command;
  EXPECT_TRUE(SigTypVon("hv_as")->AspektVorbelegung(std::nullopt, s).empty());
}

}  // namespace
}  // namespace talvor::gleisgeometrie
