// The accessory area's pure rules: turnout articles over a plan, their order, the catalogue
// against its table, the decoder numbers of the countings, the addresses of one decoder and the
// output occupancy.
#include "server/zubehoer/daten.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json_codec.h"

namespace talvor::server {
namespace {

// A parse error is recorded with its text but does not stop the test, so later checks then run on
// whatever v holds.
json::Value plan(std::string_view text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v)) << text;
  return v;
}

// The pointer reaches into the passed list, so that list must outlive it and stay unchanged; an
// unknown ID gives null.
const zubehoerArtikel* mitId(const std::vector<zubehoerArtikel>& l, std::string_view id) {
  for (const zubehoerArtikel& a : l)
    if (a.ID == id) return &a;
  return nullptr;
}

TEST(ZubehoerArtikel, TurnoutsOfAPlan) {
  // The odd entries are the point here: g is no turnout, one ID is blank, one is the number 7 and
  // becomes "weiche:7", and the trailing 5 and "x" are not objects. What remains are nine articles
  // in plan order.
  const json::Value m = plan(R"({"insts":[
    {"id":"a","type":"turnout_left"},{"id":"b","type":"bogen_right"},{"id":"c","type":"y"},
    {"id":"d","type":"dkw","swAddr":12.9,"swInterfaceId":"z"},{"id":"e","type":"ekw","swAddr":"12"},
    {"id":"f","type":"dreiweg"},{"id":"g","type":"buffer"},{"id":" ","type":"turnout_left"},
    {"id":7,"type":"turnout_right","swProto":"  DCC ","swAddr":3,"swInterfaceId":"z",
     "federzunge":true},
    {"id":"pv","type":"turnout_left","swProto":"pv","pvNode":21.5,"swInterfaceId":"p"},
    {"id":"h","type":"turnout_left","swAddr":5,"swAddr2":6,"swInterfaceId":" z ","name":" Nord ",
     "swInvert":true,"festState":0}, 5, "x"]})");
  // The callbacks supply what the plan does not hold. Only h gets a position and a waiting time;
  // the other turnouts get -1 and 0.
  zubehoerWeichenUmfeld u;
  u.lage = [](const std::string& id) -> int64_t { return id == "h" ? 1 : -1; };
  u.wartenNs = [](const std::string& id) -> int64_t { return id == "h" ? 2'500'000'000 : 0; };
  u.itfName = [](const std::string& itf) { return "Name " + itf; };
  const std::vector<zubehoerArtikel> l = zubehoerWeichenAus(m, u);
  std::vector<std::string> ids;
  for (const zubehoerArtikel& a : l) ids.push_back(a.ID);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"weiche:a", "weiche:b", "weiche:c", "weiche:d", "weiche:e",
                                      "weiche:f", "weiche:7", "weiche:pv", "weiche:h"}));
  const zubehoerArtikel& d = *mitId(l, "weiche:d");
  // A fractional address is cut, not rounded: 12.9 gives 12. The entry names no protocol, yet its
  // article reads dcc.
  EXPECT_EQ(d.Addr, 12);
  EXPECT_EQ(d.Lagen.size(), 4u);
  EXPECT_EQ(d.Proto, "dcc");
  EXPECT_TRUE(d.Schaltbar);
  // An address given as text is not parsed and yields 0, while a missing one yields -1, so the two
  // cases stay apart.
  EXPECT_EQ(mitId(l, "weiche:e")->Addr, 0);
  EXPECT_EQ(mitId(l, "weiche:a")->Addr, -1);
  EXPECT_FALSE(mitId(l, "weiche:a")->Schaltbar);
  EXPECT_EQ(mitId(l, "weiche:a")->Name, "Weiche a");
  EXPECT_EQ(mitId(l, "weiche:a")->Lagen, (json::List<std::string>{"Gerade", "Abzweig"}));
  // For the pv protocol the address comes from pvNode, again cut: 21.5 gives 21.
  EXPECT_EQ(mitId(l, "weiche:pv")->Addr, 21);
  const zubehoerArtikel& feder = *mitId(l, "weiche:7");
  // The protocol is trimmed and lower-cased, "  DCC " to dcc. This turnout has an address and an
  // interface, but federzunge still makes it unswitchable.
  EXPECT_EQ(feder.Proto, "dcc");
  EXPECT_TRUE(feder.Feder);
  EXPECT_FALSE(feder.Schaltbar);
  const zubehoerArtikel& h = *mitId(l, "weiche:h");
  EXPECT_EQ(h.Name, "Nord");
  EXPECT_EQ(h.Itf, "z");
  EXPECT_EQ(h.ItfName, "Name z");
  EXPECT_EQ(h.Addr2, 6);
  EXPECT_TRUE(h.Invert);
  // festState is 0 here, so it is the presence of the field that fixes the turnout and not a
  // non-zero value. Being fixed, h is not switchable in spite of its two addresses.
  EXPECT_TRUE(h.Fest);
  EXPECT_FALSE(h.Schaltbar);
  EXPECT_EQ(h.Lage, 1);
  // The callback answers in nanoseconds: 2,500,000,000 / 1,000,000 = 2500 ms.
  EXPECT_EQ(h.WartenMs, 2500);
  EXPECT_EQ(*json::marshal(h),
            R"({"id":"weiche:h","art":"weiche","bauform":"turnout_left","name":"Nord","itf":"z",)"
            R"("itfName":"Name z","proto":"dcc","addr":5,"addr2":6,"invert":true,)"
            R"("lagen":["Gerade","Abzweig"],"lage":1,"fest":true,"wartenMs":2500,)"
            R"("schaltbar":false})");

  // The lookup by address: the first turnout on the protocol, an empty interface matching any.
  EXPECT_TRUE(zubehoerWeicheTrifft(h, "z", "dcc", 6));
  EXPECT_TRUE(zubehoerWeicheTrifft(h, "", "dcc", 5));
  EXPECT_FALSE(zubehoerWeicheTrifft(h, "y", "dcc", 5));
  EXPECT_FALSE(zubehoerWeicheTrifft(h, "z", "motorola", 5));
  // Asking for -1 does not find article a, although its Addr is -1.
  EXPECT_FALSE(zubehoerWeicheTrifft(*mitId(l, "weiche:a"), "z", "dcc", -1));
  const std::vector<zubehoerArtikel> eine = zubehoerWeichenAus(
      m, u, [](const zubehoerArtikel& a) { return zubehoerWeicheTrifft(a, "z", "dcc", 12); }, true);
  ASSERT_EQ(eine.size(), 1u);
  EXPECT_EQ(eine[0].ID, "weiche:d");
  // An insts that is an object instead of a list counts as no turnouts and is not an error.
  EXPECT_TRUE(zubehoerWeichenAus(plan(R"({"insts":{}})"), u).empty());
}

TEST(ZubehoerArtikel, KindsFirstThenLowerCaseNames) {
  std::vector<zubehoerArtikel> l(5);
  l[0] = {.ID = "signal:s", .Art = "signal", .Name = "a"};
  l[1] = {.ID = "weiche:b", .Art = "weiche", .Name = "b"};
  l[2] = {.ID = "bue:x:links", .Art = "bue", .Name = "0"};
  l[3] = {.ID = "weiche:A", .Art = "weiche", .Name = "A"};
  l[4] = {.ID = "weiche:a2", .Art = "weiche", .Name = "a"};
  // The names alone would put "0" first, but its kind bue ranks behind weiche and signal. "A" and
  // "a" are equal once lower-cased and both come before "b".
  zubehoerArtikelSortieren(l);
  std::vector<std::string> ids;
  for (const zubehoerArtikel& a : l) ids.push_back(a.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"weiche:A", "weiche:a2", "weiche:b", "signal:s",
                                           "bue:x:links"}));
}

TEST(ZubehoerKatalog, TheSevenTypesOfTheTable) {
  const json::List<zubehoerDecoderTyp>& t = zubehoerDecoderTypen();
  struct zeile {
    const char* id;
    const char* name;
    int64_t adressen;
    size_t cvs;
    std::optional<int64_t> cv8;
    bool frei;
  };
  const zeile tabelle[] = {
      {"dravo-tessel-ac", "Dravo-Tessel-AC", 4, 9, 144, false},
      {"dravo-tessel", "Dravo-Tessel", 4, 5, 13, false},
      {"dravo-servo-eins", "Dravo-Servo-Eins", 1, 14, 13, false},
      {"dravo-servo-eins-h", "Dravo-Servo-Eins-H", 1, 15, 13, false},
      {"dravo-servo-zwei", "Dravo-Servo-Zwei", 2, 21, 13, false},
      {"dravo-servo-zwei-h", "Dravo-Servo-Zwei-H", 2, 25, 13, false},
      {"dcc-generic", "Anderer DCC-Zubehördecoder", 4, 6, std::nullopt, true},
  };
  // This has to be fatal, because the loop uses the catalogue's index on the table as well.
  ASSERT_EQ(t.size(), std::size(tabelle));
  for (size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(tabelle[i].id);
    EXPECT_EQ(t[i].ID, tabelle[i].id);
    EXPECT_EQ(t[i].Name, tabelle[i].name);
    EXPECT_EQ(t[i].Adressen, tabelle[i].adressen);
    EXPECT_EQ(t[i].CVs.size(), tabelle[i].cvs);
    EXPECT_EQ(t[i].Frei, tabelle[i].frei);
    EXPECT_EQ(t[i].Hersteller, tabelle[i].frei ? "" : "Quendelbrook");
    EXPECT_EQ(t[i].PDF.empty(), tabelle[i].frei);
    EXPECT_EQ(t[i].Belegung.has_value(), i == 0);
    // Strictly rising numbers also rule out a CV listed twice within one type.
    for (size_t k = 1; k < t[i].CVs.size(); ++k) EXPECT_LT(t[i].CVs[k - 1].CV, t[i].CVs[k].CV);
    const zubehoerDecoderCV* cv8 = nullptr;
    for (const zubehoerDecoderCV& c : t[i].CVs)
      if (c.CV == 8) cv8 = &c;
    // Fatal as well, since the next lines dereference cv8.
    ASSERT_TRUE(cv8);
    EXPECT_EQ(cv8->Vorgabe, tabelle[i].cv8);
    EXPECT_TRUE(cv8->NurLesen && cv8->Reset);
  }
  // The position in Paare is the output pair and the entry is its CV, so pair 1 belongs to CV 51.
  // A remembered value equal to EinzelWert splits that pair into two single outputs, as the
  // occupancy test below traces.
  EXPECT_EQ(t[0].Belegung->Paare, (json::List<int64_t>{51, 52, 53, 54}));
  EXPECT_EQ(t[0].Belegung->EinzelWert, 0);
  const zubehoerDecoderCV& cv51 = t[0].CVs[4];
  EXPECT_EQ(cv51.CV, 51);
  EXPECT_EQ(cv51.Name, "Schaltzeit Ausgang 1");
  EXPECT_EQ(cv51.Einheit, "× 25 ms");
  EXPECT_EQ(cv51.Vorgabe, 15);
  EXPECT_EQ(t[6].CVs[5].Bits, (json::List<std::string>{"", "", "", "", "", "erweiterter Befehl",
                                                       "Ausgangsadressierung", "Zubehördecoder"}));
  // The lookup wants the exact ID, not the display name, and returns a pointer into the shared
  // catalogue. The comparison with &t[1] would fail if either function handed out a copy.
  EXPECT_EQ(zubehoerDecoderTypVon("Dravo-Tessel"), nullptr);
  EXPECT_EQ(zubehoerDecoderTypVon("dravo-tessel"), &t[1]);
  EXPECT_TRUE(zubehoerKatalogAus("{kaputt").isNull());
}

TEST(ZubehoerZaehlung, CandidatesAndGuards) {
  // Addresses come in blocks of four: (5 - 1) / 4 + 1 = 2 under rcn213, and the "null" counting is
  // one lower, so 1. An unknown counting adds no candidate and a repeated one adds no second.
  EXPECT_EQ(decoderKandidaten(5, {"rcn213", "null"}), (std::vector<int64_t>{2, 1}));
  EXPECT_TRUE(decoderKandidaten(5, {"xyz"}).empty());
  EXPECT_EQ(decoderKandidaten(5, {"rcn213", "rcn213"}), (std::vector<int64_t>{2}));
  EXPECT_TRUE(decoderKandidaten(0, {"rcn213"}).empty());
  const auto code = [](std::vector<std::string> z, int64_t g, int64_t geraet) {
    return zubehoerGruppeSperre(z, g, geraet).first;
  };
  // Group 511 is decoder 511 under rcn213, the broadcast, but decoder 510 under "null". Group 1 is
  // decoder 0 under "null", which device 108 cannot reach and device 3 can. For device 122 group
  // 511 is refused under either counting.
  EXPECT_EQ(code({"rcn213"}, 511, 108), "decoder_rundruf");
  EXPECT_EQ(code({"null"}, 511, 108), "");
  EXPECT_EQ(code({"null"}, 511, 122), "decoder_rundruf");
  EXPECT_EQ(code({"null"}, 1, 108), "decoder_unerreichbar");
  EXPECT_EQ(code({"null"}, 1, 3), "");
  EXPECT_EQ(code({"rcn213", "null"}, 511, 122), "decoder_rundruf");
  EXPECT_EQ(code({"rcn213", "null"}, 1, 122), "");
}

TEST(ZubehoerCVWerte, AddressesOfOneDecoderAndOrder) {
  EXPECT_EQ(zubehoerDecoderAdressen(11, 2), (std::vector<int64_t>{11, 12}));
  // Blocks are aligned to the number of addresses, so the given address need not be the first:
  // with two, 10 - (10 - 1) % 2 = 9.
  EXPECT_EQ(zubehoerDecoderAdressen(10, 2), (std::vector<int64_t>{9, 10}));
  for (int64_t a : {9, 10, 11, 12})
    EXPECT_EQ(zubehoerDecoderAdressen(a, 4), (std::vector<int64_t>{9, 10, 11, 12}));
  EXPECT_EQ(zubehoerDecoderAdressen(11, 1), (std::vector<int64_t>{11}));
  // A count of 0 behaves like 1.
  EXPECT_EQ(zubehoerDecoderAdressen(11, 0), (std::vector<int64_t>{11}));
}

TEST(ZubehoerAnsicht, OutputOccupancyOfTheACDecoder) {
  const zubehoerDecoderTyp& ac = *zubehoerDecoderTypVon("dravo-tessel-ac");
  // Adresse is the decoder group here, so group 3 starts at accessory address (3 - 1) * 4 + 1 = 9.
  // In the remembered values below, Adresse is the accessory address itself.
  const zubehoerDecoderZuordnung z{.Itf = "o", .Proto = "dcc", .Adresse = 3, .Typ = ac.ID};
  const auto wert = [](int64_t adresse, int64_t cv, std::string art) {
    return zubehoerCVWertStand{
        .Itf = "o", .Proto = "dcc", .Adresse = adresse, .CV = cv, .Wert = 0, .Art = art};
  };
  using B = std::vector<zubehoerBelegung>;
  const auto zeigen = [](const B& b) {
    std::string s;
    for (const zubehoerBelegung& x : b)
      s += base::sprintf("%d/%d/%d%s ", x.Adresse, x.Paar, x.Ausgang, x.Einzeln ? "e" : "");
    return s;
  };
  auto [werk, q1] = zubehoerBelegungRechnen({}, ac, z);
  EXPECT_EQ(zeigen(werk), "9/1/0 10/2/0 11/3/0 12/4/0 ");
  EXPECT_EQ(q1, "werk");
  // CV 51 holds 0, so pair 1 takes 9 and 10 for its two outputs and each later pair moves up by
  // one, ending at 13. A value that was only accepted gives the source "gesendet", a confirmed one
  // "gelesen".
  auto [ges, q2] = zubehoerBelegungRechnen({wert(9, 51, "angenommen")}, ac, z);
  EXPECT_EQ(zeigen(ges), "9/1/1e 10/1/2e 11/2/0 12/3/0 13/4/0 ");
  EXPECT_EQ(q2, "gesendet");
  auto [gel, q3] = zubehoerBelegungRechnen({wert(9, 52, "bestaetigt")}, ac, z);
  EXPECT_EQ(zeigen(gel), "9/1/0 10/2/3e 11/2/4e 12/3/0 13/4/0 ");
  EXPECT_EQ(q3, "gelesen");
  // Only values remembered under the decoder's first address count. This one lies under 10 instead
  // of 9 and changes nothing.
  auto [anders, q4] = zubehoerBelegungRechnen({wert(10, 51, "bestaetigt")}, ac, z);
  EXPECT_EQ(zeigen(anders), "9/1/0 10/2/0 11/3/0 12/4/0 ");
  EXPECT_EQ(q4, "werk");
  zubehoerDecoderZuordnung oben = z;
  oben.Adresse = 511;
  zubehoerCVWertStand w54 = wert(2041, 54, "bestaetigt");
  // Group 511 starts at 2041. Pair 4, now split, would need 2044 and 2045, but 511 * 4 = 2044 is
  // the last address of the group, and the result lists neither.
  auto [rand, q5] = zubehoerBelegungRechnen({w54}, ac, oben);
  EXPECT_EQ(zeigen(rand), "2041/1/0 2042/2/0 2043/3/0 ");
  EXPECT_EQ(q5, "gelesen");
  // An output of 0 and a false single flag are left out of the JSON.
  EXPECT_EQ(*json::marshal(rand[0]), R"({"adresse":2041,"paar":1})");
}

}  // namespace
}  // namespace talvor::server
