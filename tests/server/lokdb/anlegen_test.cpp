// Creating database entries for the project's vehicles, over a real socket against the fake
// portal: the entry record, the order of results, the tags, the function keys sent after the
// entries, and the link written into the project at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/lokdb_fixture.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A lokId of 0 means the vehicle is not linked to an entry yet, which is the condition for
// creating one.
project::Loco lok(const std::string& id, const std::string& name, int64_t lokId = 0) {
  project::Loco l;
  l.ID = id;
  l.Name = name;
  l.LokID = lokId;
  return l;
}

// An empty typ leaves the wagon without a category of its own, so creating its entry depends on
// the one sent with the request.
project::Wagon wagen(const std::string& id, const std::string& name, const std::string& typ = "") {
  project::Wagon w;
  w.ID = id;
  w.Name = name;
  w.Type = typ;
  return w;
}

project::File anlage(std::vector<project::Loco> loks, std::vector<project::Wagon> wagen = {}) {
  project::File p = project::Default("1.0.2");
  p.Locos = json::List<project::Loco>(std::move(loks));
  p.Wagons = json::List<project::Wagon>(std::move(wagen));
  return p;
}

// Keeps the bodies of POSTs, so a GET on the same path does not count as a creation.
std::vector<std::string> koerper(const LokDbServer& s, const std::string& pfad) {
  std::vector<std::string> b;
  for (const auto& q : s.portal.anfragen(pfad))
    if (q.methode == "POST") b.push_back(q.body);
  return b;
}

// Reads the project under the server's lock and searches locomotives before wagons. It tells 0,
// present but unlinked, from -1, no such vehicle.
int64_t lokIdVon(LokDbServer& s, const std::string& id) {
  base::MutexLock l(s.server->mu);
  for (const project::Loco& x : s.server->project.Locos)
    if (x.ID == id) return x.LokID;
  for (const project::Wagon& x : s.server->project.Wagons)
    if (x.ID == id) return x.LokID;
  return -1;
}

TEST(LokDbAnlegen, EintragsDaten) {
  project::Loco l = lok("l1", "  Taurus  ");
  l.Class = " 1016 ";
  l.Number = "1016 001";
  l.Address = 3;
  l.Protocol = " dcc ";
  l.SpeedSteps = 128;
  l.ImageID = 17;
  l.RailCom = " normal ";
  // 80 characters in total, more than the 64 that the entry may carry. The test fixes the upper
  // limit and not the place of the cut.
  l.Decoder = std::string(40, 'a') + " " + std::string(39, 'b');
  l.LengthCm = 12.5;
  l.FrontOffset = 1.5;
  l.AccelS = 2.5;
  l.Type = "electric";
  const std::vector<lokdbFahrzeug> v = lokdbAusLoks({l});
  const std::string text = lokAnlegenDaten(0, v[0]).text();
  // Compared as text, which also pins the order of the fields. Surrounding blanks must be gone, as
  // in " 1016 ", and Class arrives as "series".
  EXPECT_TRUE(
      text.starts_with(R"({"name":"Taurus","series":"1016","number":"1016 001","address":3,)"
                       R"("protocol":"dcc","throttle_mode":128,"image_id":17,"railcom":"normal",)"
                       R"("decoder":")"))
      << text;
  // Lengths change from centimetres to millimetres, 12.5 to 125 and 1.5 to 15, while the
  // acceleration stays as it is. The category 3 comes from the type "electric", since the default
  // passed in is 0.
  EXPECT_THAT(text,
              HasSubstr(R"("length":125,"front_offset":15,"acceleration":2.5,"category_id":3})"));
  json::Value j;
  ASSERT_TRUE(json::unmarshal(text, j));
  EXPECT_LE(j.find("decoder")->asString().size(), 64u);

  // Without length, category and defaults only the name is left; the default fills a
  // vehicle without category.
  const std::vector<lokdbFahrzeug> leer = lokdbAusLoks({lok("l2", "Blau")});
  // The first argument is the default category. With 0 the field is left out altogether rather
  // than sent as 0.
  EXPECT_EQ(lokAnlegenDaten(0, leer[0]).text(), R"({"name":"Blau"})");
  EXPECT_EQ(lokAnlegenDaten(2, leer[0]).text(), R"({"name":"Blau","category_id":2})");
}

TEST(LokDbAnlegen, TagsText) {
  // The first tag is named and the rest are counted: 12, 15 and 20 become tag 12 and 2 more.
  EXPECT_EQ(lokTagsText({}), "");
  EXPECT_EQ(lokTagsText({12}), " und an Tag 12 gehängt");
  EXPECT_EQ(lokTagsText({12, 15, 20}), " und an Tag 12 (und 2 weitere) gehängt");
}

TEST(LokDbAnlegen, AnfrageFehler) {
  LokDbServer s(anlage({lok("l1", "Taurus")}));
  struct Fall {
    std::string methode, body;
    int status;
    std::string code;
  };
  // Well-formed and naming a real vehicle, so its size is the reason for the refusal: the filler
  // alone is 65536 bytes.
  const std::string lang = R"({"locoIds":["l1"],"x":")" + std::string(65536, 'x') + "\"}";
  // Nobody logs in during this test. That the faulty bodies get 400 while the proper one gets 428
  // shows that the body is checked before the login.
  for (const Fall& f : {Fall{"GET", "", 405, ""}, Fall{"POST", lang, 400, "bad_json"},
                        Fall{"POST", R"({"locoIds":[]})", 400, "bad_json"},
                        Fall{"POST", "{kaputt", 400, "bad_json"},
                        Fall{"POST", R"({"locoIds":["l1"]})", 428, "nicht_angemeldet"}}) {
    Antwort a = s.rufen(f.methode, "/api/lokdb/anlegen", f.body);
    EXPECT_EQ(a.status, f.status) << f.body.substr(0, 40);
    // The refusal of the method is plain text without an error code, so its body is compared
    // whole.
    if (f.code.empty()) {
      EXPECT_EQ(a.body, "Methode nicht erlaubt\n");
      continue;
    }
    EXPECT_EQ(a.code(), f.code);
    EXPECT_THAT(a.body, HasSubstr(f.status == 400 ? "Keine Fahrzeuge genannt"
                                                  : "Nicht am Portal angemeldet."));
  }
  EXPECT_TRUE(s.portal.anfragen().empty());
}

TEST(LokDbAnlegen, NurVerknuepfteUndUnbekannte) {
  LokDbServer s(anlage({lok("l1", "Taurus", 20), lok("l2", "  ")}));
  s.anmelden();
  // l1 is already linked to entry 20. It is passed over without a word, neither created nor
  // reported as an error, so asking again does no harm.
  Antwort a = s.rufen("POST", "/api/lokdb/anlegen", R"({"locoIds":["l1"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"angelegt\":[],\"fehler\":[]}\n");
  // A blank name counts as none. The unknown id w9 gets the same reason, because there is no
  // vehicle that could supply a name.
  a = s.rufen("POST", "/api/lokdb/anlegen", R"({"locoIds":["l2","w9"]})");
  EXPECT_EQ(
      a.body,
      R"({"angelegt":[],"fehler":[{"locoId":"l2","grund":"Fahrzeug ohne Namen — drüben ist der Name Pflicht"},)"
      R"({"locoId":"w9","grund":"Fahrzeug ohne Namen — drüben ist der Name Pflicht"}]})"
      "\n");
  EXPECT_TRUE(koerper(s, "/loks").empty());
  EXPECT_TRUE(s.portal.anfragen("/sync/up").empty());
}

TEST(LokDbAnlegen, WagenBrauchenEineArt) {
  LokDbServer s(anlage(
      {}, {wagen("w1", "Ohne Art"), wagen("w2", "Kesselwagen", std::string(wagenBauartFuer(8)))}));
  s.anmelden();
  // 0 means that no category was chosen, and 5 is not accepted for a wagon either. Both leave w1
  // without a category and must stop it before anything is sent.
  for (int k : {0, 5}) {
    Antwort a = s.rufen("POST", "/api/lokdb/anlegen?art=wagen",
                        R"({"locoIds":["w1"],"kategorie":)" + std::to_string(k) + "}");
    EXPECT_EQ(a.body,
              R"({"angelegt":[],"fehler":[{"locoId":"w1","locoName":"Ohne Art",)"
              R"("grund":"keine Bauart — am Wagen eintragen oder im Fenster eine Art waehlen"}]})"
              "\n")
        << k;
  }
  EXPECT_TRUE(koerper(s, "/loks").empty());
  // With 7 in the request w1 can be created. The portal numbers new entries from 500, which gives
  // w1 500 and w2 501 in the order they were named.
  Antwort a =
      s.rufen("POST", "/api/lokdb/anlegen?art=wagen", R"({"locoIds":["w1","w2"],"kategorie":7})");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::vector<std::string> b = koerper(s, "/loks");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0], R"({"name":"Ohne Art","category_id":7})");
  // The wagon's own category comes before the dialog's.
  EXPECT_THAT(b[1], HasSubstr(R"("category_id":8})"));
  // Wagons are linked, the locomotive list is not looked at.
  EXPECT_EQ(lokIdVon(s, "w1"), 500);
  EXPECT_EQ(lokIdVon(s, "w2"), 501);
}

TEST(LokDbAnlegen, ReihenfolgeTagsTastenUndVerknuepfung) {
  project::Loco eins = lok("l1", "Eins");
  eins.Functions = json::List<project::LocoFunction>(
      {{.F = 0, .Name = "Licht", .Icon = "licht"}, {.F = 1, .Name = "Horn", .Mode = "moment"}});
  LokDbServer s(anlage({eins, lok("l2", "Zwei"), lok("l3", "Drei")}));
  s.anmelden();
  ASSERT_EQ(s.rufen("POST", "/api/lokdb/auswahl", R"({"alle":false,"tags":[20,12,15,30]})").status,
            200);
  // Of the four selected tags 30 is not editable and falls away. The remaining ones are attached
  // as 12, 15, 20, not in the order 20, 12, 15 in which they were selected.
  s.portal.tagsSetzen(
      R"([{"id":12,"editable":true},{"id":15,"editable":true},{"id":20,"editable":true},)"
      R"({"id":30,"editable":false}])");
  // Queued answers are used up in turn, so these three belong to l1, l2 and l3. The refusal in the
  // middle must not keep l3 from being created.
  s.portal.einreihen(
      "POST /loks",
      {.status = 201, .body = R"({"id":501,"name":"Eins"})", .contentType = "application/json"});
  s.portal.einreihen("POST /loks", fakes::FakePortal::fehler(422, "x_y"));
  s.portal.einreihen(
      "POST /loks",
      {.status = 201, .body = R"({"id":503,"name":"Drei"})", .contentType = "application/json"});
  // The portal confirms one of the two keys. The reply still says "tasten":2, the number sent,
  // while the log line reports 1 of 2 taken over.
  s.portal.syncUpSetzen(R"(["neu-501-f0"])", "[]");
  // A tag that refuses is left out of that entry's list.
  s.portal.einreihen("POST /loks/503/tags", fakes::FakePortal::fehler(403, "forbidden"));
  Antwort a = s.rufen("POST", "/api/lokdb/anlegen", R"({"locoIds":["l1","l2","l3"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(
      a.body,
      R"({"angelegt":[{"locoId":"l1","locoName":"Eins","lokId":501,"tags":[12,15,20],"tasten":2},)"
      R"({"locoId":"l3","locoName":"Drei","lokId":503,"tags":[15,20],"tasten":0}],)"
      R"x("fehler":[{"locoId":"l2","locoName":"Zwei","grund":"Portal: x_y (HTTP 422)"}]})x"
      "\n");
  // The tag list is fetched once for the whole request and not per entry.
  EXPECT_EQ(s.portalZahl("/tags"), 1u);
  EXPECT_EQ(koerper(s, "/loks/501/tags"),
            (std::vector<std::string>{R"({"tag_id":12})", R"({"tag_id":15})", R"({"tag_id":20})"}));
  EXPECT_EQ(
      s.logZahl("Lokdatenbank: Eins als #501 angelegt und an Tag 12 (und 2 weitere) gehängt."), 1u);
  EXPECT_EQ(
      s.logZahl("Lokdatenbank: Drei als #503 angelegt und an Tag 15 (und 1 weitere) gehängt."), 1u);
  // One sync up for the keys of all new entries.
  const std::vector<std::string> hoch = koerper(s, "/sync/up");
  ASSERT_EQ(hoch.size(), 1u);
  EXPECT_THAT(
      hoch[0],
      HasSubstr(R"({"entity_id":501,"entity_type":"fkey","action":"insert","data":{"fkey_nr":0,)"));
  EXPECT_THAT(hoch[0], HasSubstr(R"("local_sync_id":"neu-501-f0"})"));
  EXPECT_THAT(hoch[0], HasSubstr(R"("local_sync_id":"neu-501-f1"})"));
  EXPECT_EQ(s.logZahl("Lokdatenbank: 1 von 2 Funktionstasten der neuen Fahrzeuge übernommen."), 1u);
  // The created entries are linked at once; the refused vehicle stays unlinked.
  EXPECT_EQ(lokIdVon(s, "l1"), 501);
  EXPECT_EQ(lokIdVon(s, "l2"), 0);
  EXPECT_EQ(lokIdVon(s, "l3"), 503);
  // Asked again, nothing is created twice.
  s.portal.vergessen();
  a = s.rufen("POST", "/api/lokdb/anlegen", R"({"locoIds":["l1","l3"]})");
  EXPECT_EQ(a.body, "{\"angelegt\":[],\"fehler\":[]}\n");
  EXPECT_TRUE(koerper(s, "/loks").empty());
}

TEST(LokDbAnlegen, AlleAuswahlOhneTagsUndTastenFehlerNurImLog) {
  project::Loco l = lok("l1", "Eins");
  l.LengthCm = 12.5;
  l.Functions = json::List<project::LocoFunction>({{.F = 2, .Name = "Pfiff"}});
  LokDbServer s(anlage({l, lok("l2", "Zwei")}));
  s.anmelden();
  // A lasting failure of the key transfer. It comes after the entries exist and are linked, so the
  // reply lists no error and the trouble appears in the log alone.
  s.portal.setzen("POST /sync/up", fakes::FakePortal::fehler(500, "kaputt"));
  // The same vehicle named twice is created once.
  Antwort a = s.rufen("POST", "/api/lokdb/anlegen", R"({"locoIds":["l1","l2","l1"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body,
              HasSubstr(R"({"locoId":"l1","locoName":"Eins","lokId":500,"tags":[],"tasten":1})"));
  EXPECT_THAT(a.body, HasSubstr(R"("fehler":[])"));
  // No selection of tags was posted, so there is nothing to attach and the tag list is not even
  // fetched.
  EXPECT_EQ(s.portalZahl("/tags"), 0u);
  // Three ids were named and two entries created. 12.5 cm again goes out as 125.
  EXPECT_THAT(koerper(s, "/loks"),
              ElementsAre(R"({"name":"Eins","length":125})", R"({"name":"Zwei"})"));
  EXPECT_EQ(s.logZahl("Lokdatenbank: Eins als #500 angelegt."), 1u);
  EXPECT_EQ(
      s.logZahl(
          "Lokdatenbank: die Funktionstasten der neuen Fahrzeuge konnten nicht geschickt werden ("),
      1u);
  EXPECT_EQ(s.logZahl("— die Loks stehen drüben, die Tasten bietet der nächste Abgleich an."), 1u);
}

TEST(LokDbAnlegen, PortalOhneId) {
  LokDbServer s(anlage({lok("l1", "Eins")}));
  s.anmelden();
  // Status 201 with id 0. Stored as a link, 0 would read as "not linked" and the next request
  // would create the vehicle again, so the answer counts as a failure despite its status.
  s.portal.setzen("POST /loks",
                  {.status = 201, .body = R"({"id":0})", .contentType = "application/json"});
  Antwort a = s.rufen("POST", "/api/lokdb/anlegen", R"({"locoIds":["l1"]})");
  EXPECT_EQ(
      a.body,
      R"({"angelegt":[],"fehler":[{"locoId":"l1","locoName":"Eins","grund":"Das Portal lieferte keine ID"}]})"
      "\n");
  EXPECT_EQ(lokIdVon(s, "l1"), 0);
  // Without a usable id there is no entry that function keys could be sent to.
  EXPECT_TRUE(s.portal.anfragen("/sync/up").empty());
}

}  // namespace
}  // namespace talvor::server
