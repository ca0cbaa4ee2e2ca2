/*
 * Checks the locomotive list with its function icons, fetched over a short connection, and the
 * pictures that come from the station's web server. The list is one query followed by one query
 * per locomotive for its icons. Only the picture test uses the real network, on the loopback
 * address, because it goes through actual HTTP.
 */
#include "sirdal/drivers/ecos/lokliste.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hilfe.h"

namespace talvor::sirdal::drivers::ecos::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(EcosLokliste, IconsKeysAndTheWebBase) {
  Block b;
  b.Zeilen.push_back({.ObjektID = 1005,
                      .Optionen = {{"funcicon", "0,1"},
                                   {"funcicon", "1,2"},
                                   {"funcicon", "2,3,moment"},
                                   {"funcicon", "3,4,x"},
                                   {"funcicon", "4,5,a,b"},
                                   {"funcicon", "5"},
                                   {"funcicon", "-1,7"},
                                   {"name", "x"}}});
  // The third part sets the flag only when it is "moment", yet an entry with four parts sets it
  // too. An entry without an icon and one with a negative function number are skipped.
  EXPECT_THAT(ParseFuncIcons(b), ElementsAre(LokFn{1, 2, false}, LokFn{2, 3, true},
                                             LokFn{3, 4, false}, LokFn{4, 5, true}));
  b.EndCode = 25;
  // A refused reply yields no icons, even though its lines could be read.
  EXPECT_TRUE(ParseFuncIcons(b).empty());

  struct Fall {
    std::string art;
    int64_t nr;
    std::string schluessel;
  };
  // Internal pictures have a key from number 4 on, user pictures already from 0. No picture kind
  // means no key.
  for (const Fall& f : std::vector<Fall>{
           {"internal", 3, ""}, {"internal", 4, "internal:4"}, {"user", 0, "user:0"}, {"", 9, ""}})
    EXPECT_EQ((Lok{.BildArt = f.art, .BildNr = f.nr}).BildSchluessel(), f.schluessel);

  // The control port is dropped and replaced by the web port, so an address with and without a
  // port gives the same base.
  EXPECT_EQ(WebBasis("10.0.0.5:15471"), "http://10.0.0.5:80");
  EXPECT_EQ(WebBasis("10.0.0.5"), "http://10.0.0.5:80");
  EXPECT_EQ(WebBasis("fe80::1"), "http://[fe80::1]:80");
  EXPECT_EQ(WebBasis("[fe80::1]:15471"), "http://[fe80::1]:80");
}

TEST_F(EcosSim, TheListComesOverAShortConnectionWithItsIcons) {
  fake->lokAnlegen({.id = 1005,
                    .name = "BR 86",
                    .addr = 3,
                    .protocol = "DCC28",
                    .locodesc = "LOCO_TYPE_E,IMAGE_TYPE_USER,2",
                    .funcicons = {"0,3", "1,2,moment"}});
  base::Result<std::vector<Lok>> l = FetchLokliste("127.0.0.2", 8s, netz);
  ASSERT_TRUE(l) << l.error().message();
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[0].Name, "BR 86");
  EXPECT_THAT((*l)[0].Fns, ElementsAre(LokFn{0, 3, false}, LokFn{1, 2, true}));
  EXPECT_TRUE((*l)[1].Fns.empty());
  EXPECT_THAT(neueZeilen(), ElementsAre("queryObjects(10, name, addr, protocol, locodesc)",
                                        "get(1005, funcicon)", "get(1006, funcicon)"));

  // An older station refuses the picture description.
  fake->ablehnen("queryObjects(10, name, addr, protocol, locodesc)");
  l = FetchLokliste("127.0.0.2", 8s, netz);
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)[0].Bauart, "");
  EXPECT_EQ((*l)[0].BildSchluessel(), "");
  // This shorter pattern matches the fallback query as well, so the fetch has nothing left to try
  // and reports the refusal.
  fake->ablehnen("queryObjects(10");
  l = FetchLokliste("127.0.0.2", 8s, netz);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "ECoS lehnt die Lok-Abfrage ab: Code 25 (refused by script)");
  fake->ablehnen("queryObjects(10", -1);
  fake->ablehnen("queryObjects(10, name, addr, protocol, locodesc)", -1);

  for (int64_t i = 0; i < 600; ++i) fake->lokAnlegen({.id = 2000 + i, .addr = i + 10, .protocol = "DCC128"});
  l = FetchLokliste("127.0.0.2", 8s, netz);
  ASSERT_TRUE(l);
  // The list is cut at 512 of the 602 locomotives. Two come from the fixture, so index 511 is the
  // 510th added here: 2000 + 509 = 2509.
  ASSERT_EQ(l->size(), 512u);
  EXPECT_EQ((*l)[0].ObjektID, 1005);
  EXPECT_EQ((*l)[511].ObjektID, 2509);

  l = FetchLokliste("127.0.0.9", 8s, netz);
  ASSERT_FALSE(l);
  EXPECT_THAT(l.error().message(), HasSubstr("ECoS 127.0.0.9 nicht erreichbar: "));
}

TEST(EcosLokbild, PicturesFromTheStationsWebServer) {
  // Port 0 lets the system choose a free one, and starteWeb returns the address it really got.
  auto f = fakes::FakeEcos::starte(net::realNetwork(), "127.0.0.1:0");
  ASSERT_TRUE(f) << f.error().message();
  base::Result<std::string> web = (*f)->starteWeb(net::realNetwork(), "127.0.0.1:0");
  ASSERT_TRUE(web) << web.error().message();
  const std::string basis = "http://" + *web;
  (*f)->bild("user", 0, "image/png", "\x89PNG bild");
  (*f)->bild("internal", 4, "text/html", "<html>");
  (*f)->bild("user", 1, "image/jpeg", std::string(3 * 1024 * 1024, 'j'));

  base::Result<std::string> b = FetchLokBild(basis, "user", 0, 6s);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(*b, "\x89PNG bild");
  b = FetchLokBild(basis, "user", 1, 6s);
  ASSERT_TRUE(b) << b.error().message();
  // A picture of 3 MiB is cut off at the limit and not reported as an error.
  EXPECT_EQ(b->size(), kLokBildMax);
  struct Fall {
    std::string basis, art;
    int64_t nr;
    std::string text;
  };
  // The failures come from different stages: a content type that is no image, an HTTP status, an
  // unknown picture kind and a base address that cannot be parsed because the port was added
  // behind the query.
  for (const Fall& c : std::vector<Fall>{
           {basis, "internal", 4, "Lokbild: kein Bild (text/html)"},
           {basis, "internal", 5, "Lokbild: HTTP 404"},
           {basis, "x", 0, "Lokbild: keine Bildquelle"},
           {WebBasis("10.0.0.5/x?y="), "user", 0,
            R"(Lokbild: ungültige Adresse der Zentrale "10.0.0.5/x?y=:80")"}}) {
    b = FetchLokBild(c.basis, c.art, c.nr, 6s);
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error().message(), c.text);
  }
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ecos::test
