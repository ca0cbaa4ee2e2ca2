// The interface endpoints (search address, removal, device order) over real HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/projekt/lauf.h"
#include "server/treiber/hardware_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

// Three interfaces of the same type: a and b are enabled and share port 11092 on different hosts,
// c is disabled and uses port 11093. The tests build their address conflicts and their "last
// enabled interface" cases on exactly this set.
class Endpunkte : public HardwareHttp {
 protected:
  void SetUp() override {
    HardwareHttp::SetUp();
    interfaces({schnittstelleVon("a", 10, "127.0.0.1", 11092),
                schnittstelleVon("b", 10, "127.0.0.2", 11092),
                schnittstelleVon("c", 10, "127.0.0.3", 11093, false)});
  }
  size_t logbuchEintraege() {
    base::MutexLock lock(server_->mu);
    return server_->project.Logbuch.size();
  }
  std::vector<std::string> reihenfolge() {
    base::MutexLock lock(server_->mu);
    return server_->project.GeraeteReihenfolge;
  }
  void status(const std::string& id, InterfaceRuntime st) {
    base::MutexLock lock(server_->mu);
    server_->treiber().statusesLocked()[id] = std::move(st);
  }
  void speichernScheitert() {
    // Replaces the step that carries out a save, so each later save in the test fails. Nothing
    // restores it, which is why the tests call this only after the last save that has to succeed.
    server_->projektLauf().auftragLaufen = [](const project::Schreibauftrag&) {
      return base::Result<void>(base::fail("Platte voll"));
    };
  }
};

TEST_F(Endpunkte, SearchAddress) {
  struct Fall {
    std::string body;
    int status;
    std::string antwort;
  };
  // b online and c connecting are the two states that block a change of address; a gets no status
  // here, so its cases reach the address checks.
  status("b", InterfaceRuntime{.Status = "online", .Online = true});
  status("c", InterfaceRuntime{.Status = "connecting"});
  for (const Fall& f : std::vector<Fall>{
           {"[", 400, "erwarte {\"id\", \"host\"}\n"},
           {R"({"id": " ", "host": "1.2.3.4"})", 400, "id und host dürfen nicht leer sein\n"},
           {R"({"id": "a", "host": "zentrale.local"})", 400,
            "\"zentrale.local\" ist keine gültige IP-Adresse\n"},
           {R"({"id": "x", "host": "127.0.0.9"})", 404, "Interface nicht gefunden\n"},
           {R"({"id": "c", "host": "127.0.0.9"})", 409,
            "Das Gerät wird gerade verbunden — bitte warten oder erst offline schalten.\n"},
           {R"({"id": "a", "host": " 127.0.0.2 "})", 409,
            "Gerät b nutzt 127.0.0.2:11092 bereits — zwei Geräte unter derselben Adresse gehen "
            "nicht\n"},
       }) {
    Antwort a = senden("POST", "/api/interfaces/host", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(a.body, f.antwort) << f.body;
  }
  Antwort online = senden("POST", "/api/interfaces/host", R"({"id": "b", "host": "127.0.0.9"})");
  EXPECT_EQ(online.status, 409);
  EXPECT_THAT(online.body, HasSubstr("Gerät b ist online — die Such-Adresse"));

  // The same address: success, nothing noted.
  const size_t vorher = logbuchEintraege();
  Antwort gleich = senden("POST", "/api/interfaces/host", R"({"id": "a", "host": "127.0.0.1"})");
  EXPECT_EQ(gleich.status, 200) << gleich.body;
  EXPECT_EQ(logbuchEintraege(), vorher);

  // Another port on a taken host is another address.
  Antwort neu = senden("POST", "/api/interfaces/host", R"({"id": "c", "host": "127.0.0.2"})");
  EXPECT_EQ(neu.status, 409);  // still connecting
  status("c", InterfaceRuntime{.Status = "disabled"});
  neu = senden("POST", "/api/interfaces/host", R"({"id": "c", "host": " 127.0.0.2"})");
  ASSERT_EQ(neu.status, 200) << neu.body;
  EXPECT_EQ(gespeichert("c").Host, "127.0.0.2");
  const json::Value neuJson = neu.json();
  EXPECT_TRUE(pfadIn(neuJson, {"project", "interfaces"}));
  EXPECT_EQ(logbuchEintraege(), vorher + 1);
  EXPECT_TRUE(geloggt("Interface Gerät c: Such-Adresse geändert 127.0.0.3 → 127.0.0.2"));

  // A failed save is reported and neither logged nor noted.
  speichernScheitert();
  Antwort kaputt = senden("POST", "/api/interfaces/host", R"({"id": "a", "host": "127.0.0.7"})");
  EXPECT_EQ(kaputt.status, 500);
  EXPECT_THAT(kaputt.body, HasSubstr("Platte voll"));
  EXPECT_EQ(logbuchEintraege(), vorher + 1);
  EXPECT_FALSE(geloggt("127.0.0.1 → 127.0.0.7"));
}

TEST_F(Endpunkte, RemovalKeepsTheFlagOnlyWhileAnEnabledInterfaceRemains) {
  {
    base::MutexLock lock(server_->mu);
    server_->hardwareOnline = true;
    // c stands in the order twice, so the removal has to take out both places: {"c", "a", "c"}
    // becomes {"a"}.
    server_->project.GeraeteReihenfolge = {"c", "a", "c"};
  }
  EXPECT_EQ(senden("POST", "/api/interfaces/remove", R"({"id": " "})").body,
            "Interface-ID fehlt\n");
  EXPECT_EQ(senden("POST", "/api/interfaces/remove", R"({"id": "x"})").status, 404);
  EXPECT_EQ(senden("GET", "/api/interfaces/remove").status, 405);

  Antwort c = senden("POST", "/api/interfaces/remove", R"({"id": "c"})");
  ASSERT_EQ(c.status, 200) << c.body;
  // a and b are still enabled, so the flag stays. After a is gone b alone keeps it set.
  EXPECT_TRUE(hardwareOnline());
  EXPECT_EQ(reihenfolge(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(geloggt("Interface entfernt: Gerät c (c)"));
  ASSERT_EQ(senden("POST", "/api/interfaces/remove", R"({"id": "a"})").status, 200);
  EXPECT_TRUE(hardwareOnline());
  // b is the last enabled interface. Its removal takes effect in memory although the save fails:
  // the flag is cleared and the run-time status is empty, while the caller still gets the 500.
  speichernScheitert();
  Antwort b = senden("POST", "/api/interfaces/remove", R"({"id": "b"})");
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(b.body, "Platte voll\n");
  EXPECT_FALSE(hardwareOnline());
  EXPECT_EQ(laufzeit("b").Status, "");
}

TEST_F(Endpunkte, DeviceOrder) {
  struct Fall {
    std::string body;
    int status;
    std::string code;
  };
  // The ids are checked from left to right and the first fault decides the code. In ["a", "x",
  // "a"] the unknown x comes before the repeated a; in ["a", "b", "a", "x"] the repeated a comes
  // before x.
  for (const Fall& f : std::vector<Fall>{
           {"{}", 400, "reihenfolge_unlesbar"},
           {R"({"ids": null})", 400, "reihenfolge_unlesbar"},
           {R"({"ids": "a"})", 400, "reihenfolge_unlesbar"},
           {R"({"ids": ["x", "x"]})", 400, "reihenfolge_unbekannt"},
           {R"({"ids": ["a", "x", "a"]})", 400, "reihenfolge_unbekannt"},
           {R"({"ids": ["a", "b", "a", "x"]})", 400, "reihenfolge_doppelt"},
       }) {
    Antwort a = senden("POST", "/api/interfaces/reihenfolge", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(a.code(), f.code) << f.body;
  }
  // 513 ids are too many. None of these numbers names an interface, so the answer also shows that
  // the length is checked before the ids.
  std::string lang = R"({"ids": [)";
  for (int i = 0; i < 513; ++i) lang += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  EXPECT_EQ(senden("POST", "/api/interfaces/reihenfolge", lang + "]}").code(),
            "reihenfolge_zu_lang");

  const size_t vorher = logbuchEintraege();
  // An empty list is valid and moves nothing, so no logbook entry is written.
  Antwort gleich = senden("POST", "/api/interfaces/reihenfolge", R"({"ids": []})");
  EXPECT_EQ(gleich.status, 200) << gleich.body;
  EXPECT_EQ(logbuchEintraege(), vorher);

  // A partial list is enough: the named ids go to the front and the rest follow in their previous
  // order, so ["c"] turns a, b, c into c, a, b.
  Antwort teil = senden("POST", "/api/interfaces/reihenfolge", R"({"ids": ["c"]})");
  ASSERT_EQ(teil.status, 200) << teil.body;
  EXPECT_EQ(reihenfolge(), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(geloggt("Geräte-Reihenfolge geändert: Gerät c · Gerät a · Gerät b"));
  EXPECT_EQ(logbuchEintraege(), vorher + 1);

  speichernScheitert();
  Antwort kaputt = senden("POST", "/api/interfaces/reihenfolge", R"({"ids": ["b"]})");
  EXPECT_EQ(kaputt.status, 500);
  EXPECT_EQ(kaputt.code(), "speichern");
  // Unlike a removal, a new order does not stay in memory when its save fails.
  EXPECT_EQ(reihenfolge(), (std::vector<std::string>{"c", "a", "b"}));

  {
    base::MutexLock lock(server_->mu);
    server_->simOn = true;
  }
  // The save would still fail here, so this code shows that the simulation is refused before
  // anything is saved.
  EXPECT_EQ(senden("POST", "/api/interfaces/reihenfolge", R"({"ids": ["b"]})").code(),
            "sim_aktiv");
  {
    base::MutexLock lock(server_->mu);
    server_->simOn = false;
  }
}

}  // namespace
}  // namespace talvor::server
