// The upload from the project to the database: which local values are offered (pure), and the
// route over a real socket against the fake portal: the change records the ticked fields
// become, the reply sorted per vehicle, and what is stored.
#include "server/lokdb/hinauf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "server/decoder/kennung.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/lokdb_fixture.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. A text
// that cannot be parsed is printed, and the test goes on with the entry as far as it was filled.
lokDbEintrag eintrag(const std::string& text) {
  lokDbEintrag e;
  EXPECT_TRUE(json::unmarshal(text, e)) << text;
  return e;
}

// The name equals the one in most entries below, so it is not offered and the expected lists show
// just the fields a test sets.
project::Loco lok(const std::string& id, int64_t lokId) {
  project::Loco l;
  l.ID = id;
  l.Name = "Taurus";
  l.LokID = lokId;
  return l;
}

// The offered fields of the one row as "feld: sirdal | datenbank | wert".
std::vector<std::string> angebot(const project::Loco& l, const std::string& e, int64_t userId = 0) {
  // The empty key map means that no keys were fetched, so no key turns up among the fields. User
  // id 0 stands for no known user.
  std::vector<project::Loco> loks{l};
  const std::vector<lokHinaufZeile> z =
      lokHinaufZeilen(lokdbAusLoks(loks), {eintrag(e)}, {}, userId);
  std::vector<std::string> aus;
  // A vehicle with nothing to offer gets no row at all, so an empty result here means that
  // everything is in step.
  if (z.empty()) return aus;
  for (const lokHinaufFeld& f : z[0].Felder)
    aus.push_back(f.Feld + ": " + f.Sirdal + " | " + f.Datenbank + " | " + f.Wert.text());
  return aus;
}

TEST(LokDbHinauf, AngeboteneFelder) {
  // setzen is a plain function pointer, so the lambdas in the table must not capture anything.
  struct Fall {
    const char* name;
    void (*setzen)(project::Loco&);
    std::string eintrag;
    std::vector<std::string> felder;
  };
  // Values are compared in the database's form: 234.5 cm is 2345 mm and equals the entry, while
  // 2344 mm differs and 2345 is sent. Protocols are trimmed and compared in any case. A blank name
  // or an unset address is not offered, so it cannot wipe what the database holds. Category 4
  // counts as in step with "diesel", while "steam" is sent as category 1.
  const std::vector<Fall> faelle = {
      {"Länge gleich",
       [](project::Loco& l) { l.LengthCm = 234.5; },
       R"({"id":20,"name":"Taurus","length":2345})",
       {}},
      {"Länge anders",
       [](project::Loco& l) { l.LengthCm = 234.5; },
       R"({"id":20,"name":"Taurus","length":2344})",
       {"lengthCm: 234.5 cm | 2344 mm (234.4 cm) | 2345"}},
      {"Protokoll Schreibweise",
       [](project::Loco& l) { l.Protocol = "dcc"; },
       R"({"id":20,"name":"Taurus","protocol":"DCC"})",
       {}},
      {"Protokoll anders",
       [](project::Loco& l) { l.Protocol = " MFX "; },
       R"({"id":20,"name":"Taurus","protocol":"dcc"})",
       {R"(protocol: MFX | dcc | "MFX")"}},
      {"leer und 0 nie",
       [](project::Loco& l) { l.Name = " "; },
       R"({"id":20,"name":"Taurus","address":3,"length":10})",
       {}},
      {"Zahlen und Zeiten",
       [](project::Loco& l) {
         // "Normal" is lowered before it is compared and sent. The entry has no speed steps, which
         // shows as a dash and still counts as a difference. Numbers are sent bare, words in JSON
         // quotes.
         l.Address = 3;
         l.SpeedSteps = 28;
         l.AccelS = 2.5;
         l.RailCom = "Normal";
       },
       R"({"id":20,"name":"Taurus","address":4,"acceleration":2.4,"railcom":"off"})",
       {"address: 3 | 4 | 3", "speedSteps: 28 | — | 28", "railcom: normal | aus | \"normal\"",
        "accelS: 2.5 s | 2.4 s | 2.5"}},
      {"Diesel 2 und 4",
       [](project::Loco& l) { l.Type = "diesel"; },
       R"({"id":20,"name":"Taurus","category_id":4})",
       {}},
      {"Bauart anders",
       [](project::Loco& l) { l.Type = "steam"; },
       R"({"id":20,"name":"Taurus","category_id":3})",
       {"type: " + std::string(lokTypText("steam")) + " | " + std::string(lokKategorieText(3)) +
        " | 1"}},
  };
  for (const Fall& f : faelle) {
    // Each row starts from a fresh loco, so no value set by one row leaks into the next.
    project::Loco l = lok("l1", 20);
    f.setzen(l);
    EXPECT_EQ(angebot(l, f.eintrag), f.felder) << f.name;
  }
  // A long decoder text is compared and sent shortened.
  project::Loco l = lok("l1", 20);
  // 50 + 1 + 29 gives 80 characters, well over the limit of 64.
  l.Decoder = std::string(50, 'd') + " " + std::string(29, 'e');
  // The shortened text comes from the function itself, so the test fixes the limit but not where
  // the cut falls.
  const std::string kurz = decoderKuerzen(l.Decoder);
  ASSERT_LE(kurz.size(), 64u);
  EXPECT_THAT(angebot(l, R"({"id":20,"name":"Taurus","decoder":")" + kurz + "\"}"), IsEmpty());
  // A text missing in the database shows as empty, unlike a missing number, which shows as a dash.
  EXPECT_THAT(angebot(l, R"({"id":20,"name":"Taurus"})"),
              ElementsAre("decoder: " + kurz + " |  | \"" + kurz + "\""));
}

TEST(LokDbHinauf, ZeilenSchreibrechtUndJson) {
  // l4 points to an entry that is not in the list and l5 is linked to none, so three of the five
  // can give a row.
  std::vector<project::Loco> loks{lok("l1", 20), lok("l2", 21), lok("l3", 22), lok("l4", 99),
                                  lok("l5", 0)};
  for (project::Loco& l : loks) l.Address = 3;
  // Three kinds of write access for user 7: entry 20 is the user's own, entry 21 has one editable
  // tag among its tags, and entry 22 has neither. Entry 20 appears twice with different names to
  // show which one counts.
  const std::vector<lokDbEintrag> e = {
      eintrag(R"({"id":20,"name":"A","user_id":7})"),
      eintrag(R"({"id":21,"name":"B","tags":[{"id":1},{"id":2,"editable":true}]})"),
      eintrag(R"({"id":22,"name":"C","user_id":0,"tags":[{"id":1}]})"),
      eintrag(R"({"id":20,"name":"A2","user_id":7})")};
  const std::vector<lokHinaufZeile> z = lokHinaufZeilen(lokdbAusLoks(loks), e, {}, 7);
  // No row for the entry not fetched, nor for the unlinked vehicle; the later of two entries
  // counts.
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0].Name, "A2");
  EXPECT_TRUE(z[0].Schreib);
  EXPECT_TRUE(z[1].Schreib);
  EXPECT_FALSE(z[2].Schreib);
  // Without a known user, entry 20 is no longer the caller's own and loses its write access.
  EXPECT_FALSE(lokHinaufZeilen(lokdbAusLoks(loks), e, {}, 0)[0].Schreib);
  // The JSON shows both sides as text but leaves out the value that would be sent.
  EXPECT_EQ(*json::marshal(z[2]),
            R"({"locoId":"l3","locoName":"Taurus","lokId":22,"name":"C","schreibrecht":false,)"
            R"("felder":[{"feld":"name","label":"Name","sirdal":"Taurus","datenbank":"C"},)"
            R"({"feld":"address","label":"Adresse","sirdal":"3","datenbank":"—"}]})");

  // A wagon whose values are in step and that has no key to offer gives no row.
  project::Wagon w;
  w.ID = "w1";
  w.Name = "Wagen";
  w.LokID = 30;
  // The type is derived from category 7, the category of the entry below, so the two agree
  // whatever word the function returns.
  w.Type = std::string(wagenBauartFuer(7));
  w.Functions = json::List<project::LocoFunction>({{.F = 1, .Name = "Licht"}});
  const std::vector<lokDbEintrag> we = {eintrag(R"({"id":30,"name":"Wagen","category_id":7})")};
  EXPECT_THAT(
      lokHinaufZeilen(lokdbAusWagen({w}), we, {{30, {lokFkey{.Nr = 1, .Name = "Licht"}}}}, 0),
      IsEmpty());
  // Keys not fetched are not offered; fetched and missing there, the key is.
  EXPECT_THAT(lokHinaufZeilen(lokdbAusWagen({w}), we, {}, 0), IsEmpty());
  // An id with an empty list means that the keys were fetched and there are none, which is
  // different from an id missing in the map. Only then is F1 known to be absent there.
  const std::vector<lokHinaufZeile> wz = lokHinaufZeilen(lokdbAusWagen({w}), we, {{30, {}}}, 0);
  ASSERT_EQ(wz.size(), 1u);
  EXPECT_EQ(wz[0].Felder[0].Feld, "fkey:1");

  // A measured curve is offered as its own group field.
  project::Loco m = lok("l1", 20);
  m.SpeedCurve.Forward = {0, 120};
  // The curve is looked for at the end because the other fields come before it in the row.
  EXPECT_THAT(angebot(m, R"({"id":20,"name":"Taurus"})").back(), HasSubstr("speedForward: "));
}

// The project behind the route tests. Loco l1 differs from the database in name and address and
// has one key to offer, loco "12" differs in its class, and the wagon in its number.
project::File anlage() {
  project::File p = project::Default("1.0.2");
  project::Loco a = lok("l1", 20);
  a.Functions = json::List<project::LocoFunction>({{.F = 3, .Name = "Pfiff", .Mode = "moment"}});
  a.Address = 3;
  a.Name = "Taurus neu";
  // The id consists of digits on purpose, so that a reply giving it as a number can be tested.
  project::Loco b = lok("12", 21);
  b.Class = "110";
  project::Wagon w;
  w.ID = "w1";
  w.Name = "Wagen";
  w.LokID = 30;
  w.Number = "51 80";
  p.Locos = json::List<project::Loco>({a, b});
  p.Wagons = json::List<project::Wagon>({w});
  return p;
}

// Only entry 20 carries a user id, so it is the one with write access. The key lists are set to
// empty rather than left out: a fetched empty list is what makes F3 count as missing there.
void datenbank(LokDbServer& s) {
  s.portal.loksSetzen({R"({"id":20,"name":"Taurus","address":4,"user_id":7})",
                       R"({"id":21,"name":"Taurus"})",
                       R"({"id":30,"name":"Wagen","category_id":7})"});
  s.portal.fkeysSetzen(20, "[]");
  s.portal.fkeysSetzen(21, "[]");
  s.portal.fkeysSetzen(30, "[]");
}

// The bodies are in the order of the requests; an empty list shows that no upload was made.
std::vector<std::string> hoch(const LokDbServer& s) {
  std::vector<std::string> b;
  for (const auto& q : s.portal.anfragen("/sync/up")) b.push_back(q.body);
  return b;
}

TEST(LokDbHinauf, ZeigenUndArt) {
  LokDbServer s(anlage());
  Antwort a = s.rufen("GET", "/api/lokdb/hinauf");
  EXPECT_EQ(a.status, 428);
  EXPECT_EQ(a.code(), "nicht_angemeldet");
  // The method is checked before the login: this request gets the plain refusal although nobody is
  // logged in yet.
  EXPECT_EQ(s.rufen("PUT", "/api/lokdb/hinauf").body, "Methode nicht erlaubt\n");
  s.anmelden();
  datenbank(s);
  a = s.rufen("GET", "/api/lokdb/hinauf");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(
      a.body,
      HasSubstr(
          R"({"zeilen":[{"locoId":"l1","locoName":"Taurus neu","lokId":20,"name":"Taurus","schreibrecht":true,)"
          R"("felder":[{"feld":"name","label":"Name","sirdal":"Taurus neu","datenbank":"Taurus"},)"));
  EXPECT_THAT(a.body, HasSubstr(R"({"feld":"fkey:3","label":"Taste F3",)"));
  EXPECT_THAT(
      a.body,
      HasSubstr(
          R"({"locoId":"12","locoName":"Taurus","lokId":21,"name":"Taurus","schreibrecht":false,)"));
  // The one vehicle without write access is loco "12"; it is still listed with its fields.
  EXPECT_TRUE(a.body.ends_with(R"(],"ohneRecht":1,"auswahl":"alle erreichbaren Fahrzeuge"})"
                               "\n"))
      << a.body;
  // Wagons are left out of the plain request and have a list of their own. The type is unset in
  // the project, so the database's category 7 is no difference, and only the number is offered.
  Antwort w = s.rufen("GET", "/api/lokdb/hinauf?art=wagen");
  EXPECT_EQ(
      w.body,
      R"({"zeilen":[{"locoId":"w1","locoName":"Wagen","lokId":30,"name":"Wagen","schreibrecht":false,)"
      R"("felder":[{"feld":"number","label":"Betriebsnummer","sirdal":"51 80","datenbank":""}]}],)"
      R"("ohneRecht":1,"auswahl":"alle erreichbaren Fahrzeuge"})"
      "\n");
}

TEST(LokDbHinauf, SchickenUndAntwortSortieren) {
  LokDbServer s(anlage());
  s.anmelden();
  datenbank(s);
  // The accepted ids come once as text and once as a number. The refusal names w9, a vehicle that
  // is not in the project.
  s.portal.syncUpSetzen(R"(["l1", 12])", R"([{"local_sync_id":"w9","fields":{"name":"zu lang"}}])");
  // "gibtsnicht" is not an offered field and l5 is not in the project. Both are dropped before
  // sending and appear neither in the upload nor in the answer.
  const std::string body =
      R"({"aenderungen":[{"locoId":"l1","felder":["name","address","fkey:3","gibtsnicht"]},)"
      R"({"locoId":"12","felder":["class"]},{"locoId":"l5","felder":["name"]}]})";
  Antwort a = s.rufen("POST", "/api/lokdb/hinauf", body);
  ASSERT_EQ(a.status, 200) << a.body;
  const std::vector<std::string> b = hoch(s);
  // All vehicles share a single request.
  ASSERT_EQ(b.size(), 1u);
  // The group change first, the vehicle's own fields in one change after it.
  EXPECT_EQ(
      b[0],
      R"({"changes":[{"entity_id":20,"entity_type":"fkey","action":"insert",)"
      R"("data":{"fkey_nr":3,"pulse":1,"name":"Pfiff"},"local_sync_id":"l1|fkey:3"},)"
      R"({"entity_id":20,"entity_type":"lok","action":"update","data":{"name":"Taurus neu","address":3},"local_sync_id":"l1"},)"
      R"({"entity_id":21,"entity_type":"lok","action":"update","data":{"series":"110"},"local_sync_id":"12"}]})");
  // The number 12 names the vehicle "12"; the key change nobody named was passed over; a
  // refusal of something never sent is listed as the portal gave it.
  EXPECT_EQ(
      a.body,
      R"({"uebernommen":[{"locoId":"l1","locoName":"Taurus neu","felder":["Name","Adresse","Taste F3"]},)"
      R"({"locoId":"12","locoName":"Taurus","felder":["Baureihe"]}],)"
      R"("abgelehnt":[{"locoId":"w9","locoName":"","gruende":{"name":"zu lang"}}],)"
      R"("uebergangen":[{"locoId":"l1","locoName":"Taurus neu"}]})"
      "\n");
  // A successful upload stores a time in the state file; the refused one in the next test leaves
  // it empty.
  EXPECT_EQ(lokDbStandLesen(s.server->konfigOrdner()).seit, "2024-05-17T12:00:00Z");
  // Three changes were sent, yet the other numbers add up to four: l1 and 12 accepted, the key
  // change passed over, and w9's refusal, which belongs to none of the three.
  EXPECT_EQ(s.logZahl("Lokdatenbank: 3 Änderungen geschickt — 2 übernommen, 1 abgelehnt, 1 "
                      "übergangen (vermutlich ohne "
                      "Schreibrecht)."),
            1u);
}

TEST(LokDbHinauf, NichtsZuSchickenUndFehler) {
  LokDbServer s(anlage());
  EXPECT_EQ(s.rufen("POST", "/api/lokdb/hinauf", R"({"aenderungen":[]})").code(),
            "nicht_angemeldet");
  s.anmelden();
  datenbank(s);
  // An empty body, broken JSON, and valid JSON whose text alone fills 262144 bytes (256 KiB), so
  // that only its size can be the reason for the refusal.
  for (const std::string& kaputt :
       {std::string(), std::string("{kaputt"),
        R"({"aenderungen":[],"x":")" + std::string(262144, 'x') + "\"}"}) {
    Antwort a = s.rufen("POST", "/api/lokdb/hinauf", kaputt);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.code(), "bad_json");
    EXPECT_THAT(a.body, HasSubstr("Anfrage nicht lesbar"));
  }
  // Fields no longer offered: the address is in step now, the vehicle unknown.
  Antwort a = s.rufen(
      "POST", "/api/lokdb/hinauf",
      R"({"aenderungen":[{"locoId":"l1","felder":["class","lengthCm"]},{"locoId":"zz","felder":["name"]}]})");
  // l1 has neither a class nor a length set, so neither field is offered, and zz is unknown. With
  // nothing left the answer is three empty lists, and the portal is not called.
  EXPECT_EQ(a.body, "{\"uebernommen\":[],\"abgelehnt\":[],\"uebergangen\":[]}\n");
  EXPECT_THAT(hoch(s), IsEmpty());
  // A refused sync up is answered as the portal's refusal; nothing is stored.
  s.portal.setzen("POST /sync/up", fakes::FakePortal::fehler(403, "forbidden"));
  a = s.rufen("POST", "/api/lokdb/hinauf",
              R"({"aenderungen":[{"locoId":"l1","felder":["name"]}]})");
  // The portal's 403 is passed on as 502, with its error word kept in the code. That way it cannot
  // be mistaken for a refusal by this server.
  EXPECT_EQ(a.status, 502) << a.body;
  EXPECT_EQ(a.code(), "portal_forbidden");
  EXPECT_EQ(lokDbStandLesen(s.server->konfigOrdner()).seit, "");
}

}  // namespace
}  // namespace talvor::server
