// The aspect pictures of the node types, fetched from the program over real HTTP: the index gives
// every type it lists one picture per aspect, and every picture it names is served.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gleisgeometrie/signalsystem.h"
#include "server/pravik/pravik_server.h"

namespace talvor::server {
namespace {

class PvBilder : public PravikServerTest {
 protected:
  void SetUp() override { starten("{}", umgebung()); }
};

TEST_F(PvBilder, EveryAspectOfAListedTypeHasAServedPicture) {
  Antwort index = senden("GET", "/assets/pravik/bilder.json");
  ASSERT_EQ(index.status, 200) << index.body;
  const json::Value v = index.json();
  const std::map<int64_t, std::vector<std::string>>& namen =
      gleisgeometrie::signalTabellen().Kommandos;
  std::set<std::string> pfade{"Fragezeichen.svg"}, ordner;
  std::set<int64_t> typen;
  for (const char* teil : {"kommandos", "weichensignale"}) {
    const json::Value* liste = v.find(teil);
    ASSERT_NE(liste, nullptr) << teil;
    for (const auto& [typ, bilder] : liste->asObject()) {
      auto it = namen.find(std::stoll(typ));
      ASSERT_NE(it, namen.end()) << teil << " " << typ;
      EXPECT_EQ(bilder.asArray().size(), it->second.size()) << teil << " " << typ;
      if (std::string_view(teil) == "kommandos") typen.insert(it->first);
      for (const json::Value& p : bilder.asArray()) {
        pfade.insert(p.asString());
        ordner.insert(p.asString().substr(0, p.asString().find('/')));
      }
    }
  }
  EXPECT_EQ(ordner,
            (std::set<std::string>{"Ampel", "DB", "DR", "KS", "Lampen", "NMBS", "NS", "OeBB",
                                   "Polizei", "Position", "SBB", "Weichen", "Weichensignale"}));
  // The turnouts and the signal systems of the plan's signals all have pictures.
  for (int64_t t : {1, 2, 3, 4, 5, 6, 10, 13, 20, 23, 30, 36}) EXPECT_TRUE(typen.count(t)) << t;
  for (const std::string& p : pfade) {
    Antwort a = senden("GET", "/assets/pravik/" + p);
    EXPECT_EQ(a.status, 200) << p;
    EXPECT_EQ(a.kopf["content-type"], "image/svg+xml") << p;
    EXPECT_TRUE(a.body.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << p;
  }
}

}  // namespace
}  // namespace talvor::server
