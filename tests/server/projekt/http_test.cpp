// The layout manager's and the browser's project routes over real HTTP on 127.0.0.1, on real
// project files in a temporary workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "server/zugriff/fixture.h"
#include "base/json.h"
#include "base/text_trim.h"
#include "server/http_anfrage.h"
#include "project/container.h"
#include "project/datei.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "project/zip_archiv.h"
#include "server/projekt/fixture.h"
#include "server/zugriff/zugriff.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

// Drives the project routes through a real listener and compares up to three places after a
// request: the HTTP answer, the project the server holds in memory, and the files on disk. A test
// usually writes a layout with the project functions, puts the same data into the server with
// offen(), and then talks to it through senden(). offen() does not touch the disk, so both steps
// are needed where both places are checked. Memory is read back with offenesProjekt(), which
// shares the server's mutex with offen(). The cookie given to senden() decides whether a request
// counts as the desktop window or as a browser elsewhere.
class ProjektHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is copied into the lambda, so the lookup does not depend on this local variable
    // after SetUp returns. Every other variable reads as empty, which keeps the machine's real
    // environment out of the test.
    const std::string cfg = konfig_.pfad();
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token",
                                       stilleUmgebung([cfg](std::string_view n) {
                                         return n == "XDG_CONFIG_HOME" ? cfg : std::string();
                                       }));
    // Every connection here comes from the same computer, so the address cannot tell a local
    // caller from a remote one. The replaced test lets the header kFernKopf make that difference.
    server_->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    {
      // The workspace is set before the listener starts, so no request can meet a server without
      // one. The inner block releases the mutex again before the routes are built and served.
      base::MutexLock lock(server_->mu);
      server_->workspaceDir = arbeit_.pfad();
      server_->workspaceConfigPath = konfig_ / "workspace.json";
    }
    http_.starten(server_->Routes());
  }
  // Members are destroyed in reverse order, so server_ goes before http_. Stopping the listener
  // here keeps it from calling routes of a server that no longer exists.
  void TearDown() override { http_.beenden(); }

  // A request of the desktop window (admin token from this computer) unless `cookie` names a
  // browser session of another computer.
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "",
                 std::string_view cookie = "", std::string_view extra = "") {
    // The request is assembled as raw text, so a test controls every byte of it, including headers
    // and paths a client library might tidy up.
    std::string k = std::string(methode) + " " + std::string(pfad) + " HTTP/1.1\r\nHost: pc\r\n";
    // The two identities exclude each other: a request with a cookie never carries the admin
    // token, so its rights come from the session's role alone.
    if (cookie.empty())
      k += "X-Dravo-Sirdal-Admin: token\r\n";
    else
      k += "Cookie: dravo_sirdal_session=" + std::string(cookie) + "\r\n" + std::string(kFernKopf) +
           ": 1\r\n";
    // `extra` lands between two header lines, so each line in it must bring its own \r\n; without
    // that it would run into Content-Length.
    k += extra;
    // The length is counted in bytes, not characters, so umlauts and binary uploads are announced
    // correctly. The blank line ends the headers and must come directly before the body.
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http_.adresse(), k));
  }

  // A browser of another computer with the given role.
  std::string fernerBrowser(std::string_view rolle) {
    // This first request carries no cookie, which makes the server hand out a new session. Its id
    // is cut out of the raw answer, from behind the equals sign up to the next semicolon:
    // "dravo_sirdal_session=ab12; Path=/" gives "ab12".
    const std::string roh =
        anfrage(http_.adresse(), "GET /api/access/me HTTP/1.1\r\nHost: pc\r\n" +
                                     std::string(kFernKopf) + ": 1\r\nConnection: close\r\n\r\n");
    const size_t p = roh.find("dravo_sirdal_session=");
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a string.
    EXPECT_NE(p, std::string::npos) << roh;
    const size_t anfang = p + std::string("dravo_sirdal_session=").size();
    const std::string id = roh.substr(anfang, roh.find(';', anfang) - anfang);
    // The role is set directly in the server's session store, without a request for approval. The
    // returned id is what senden() takes as `cookie`.
    EXPECT_TRUE(server_->zugriff().browserSessions().setRole(id, rolle));
    return id;
  }

  // Opens `f` at `pfad` as a load would: normalised.
  void offen(project::File f, const std::string& pfad) {
    // Normalising works on the function's own copy, so the mutex is held just for handing over
    // project and path. Both change under one lock, so no request sees the new project with the
    // old path.
    project::Normalize(f, server_->appVersion);
    base::MutexLock lock(server_->mu);
    server_->project = std::move(f);
    server_->projectPath = pfad;
  }

  project::File offenesProjekt() {
    // The copy is made while the lock is held. The caller can then inspect it at leisure and send
    // further requests without holding the mutex.
    base::MutexLock lock(server_->mu);
    return server_->project;
  }

  // Both folders are declared before the server and therefore outlive it; their paths stay valid
  // until the server is gone.
  project::testing::TempOrdner konfig_;
  project::testing::TempOrdner arbeit_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

// A populated layout: a locomotive, an interface, a track plan, turnout positions and a
// placed train.
project::File anlage(const std::string& name) {
  project::File f = project::Default("1.0.2");
  f.Project.Name = name;
  f.Locos.push_back(project::testing::lok("l1", "Lok 1", "dcc", 3));
  f.Interfaces.push_back(project::testing::itf("if1", "Zentrale"));
  // The 9 is there to be told apart from a stale plan: a later test sends revision 2 and expects 9
  // to survive.
  f.TrackPlan.Revision = 9;
  f.TurnoutPos["w1"] = 1;
  f.Trains.push_back(project::testing::zug("t1", {"l1"}));
  // The placement is optional and starts out empty, so it has to be created before its block id
  // can be set.
  f.Trains.back().Placement = project::TrainPlacement{};
  f.Trains.back().Placement->BlockID = "b1";
  return f;
}

// A save that adds or readdresses a locomotive: an address outside its protocol's range is
// refused naming the locomotive and the field; one that takes another's wire is saved with a
// warning naming that one. A stored odd address does not hold up other changes.
TEST_F(ProjektHttp, ANewOrReaddressedLocomotiveIsCheckedAgainstItsRangeAndItsWire) {
  const std::string ort = arbeit_ / "Bahnhof";
  project::File basis = anlage("Bahnhof");
  basis.Interfaces[0].Enabled = true;
  basis.Interfaces[0].Capabilities = {"drive"};
  // Address 0 lies outside 1…10239 on purpose. It is put in place before any save, so the last
  // case can show that a stored odd address passes as long as it is not changed.
  basis.Locos.push_back(project::testing::lok("l0", "Alt", "dcc", 0));
  ASSERT_TRUE(project::SaveFolder(ort, basis));
  const std::string dcc0 =
      "Die Adresse 0 von „Neu“ liegt außerhalb des DCC-Bereichs 1…10239 — bitte eine Adresse "
      "aus diesem Bereich eintragen.";
  // `fehler` and `warnung` are alternatives. A filled `fehler` expects status 400; otherwise the
  // save must succeed, and an empty `warnung` then means that the answer has no "warnungen" member
  // at all.
  struct Fall {
    std::string id, proto;
    int64_t adresse;
    std::string fehler, warnung;
  };
  // The cases sit on the edges of the ranges: 10239 and 255 pass, 256 and 16384 fail. An empty
  // protocol is judged as DCC, and " MM2 " counts as Motorola despite blanks and capitals. The mfx
  // address 3 draws no warning although "Lok 1" has 3 on DCC. 1 << 40 would become 0 if cut to 32
  // bits, so the full number in the text shows that it was not.
  const std::vector<Fall> faelle = {
      {"neu", "dcc", 0, dcc0, ""},
      {"neu", "dcc", 20000, "Die Adresse 20000 von „Neu“ liegt außerhalb des DCC-Bereichs 1…10239 — bitte eine Adresse aus diesem Bereich eintragen.", ""},
      {"neu", "", -1, "Die Adresse -1 von „Neu“ liegt außerhalb des DCC-Bereichs 1…10239 — bitte eine Adresse aus diesem Bereich eintragen.", ""},
      {"neu", " MM2 ", 256, "Die Adresse 256 von „Neu“ liegt außerhalb des Motorola-Bereichs 1…255 — bitte eine Adresse aus diesem Bereich eintragen.", ""},
      {"neu", "mfx", 16384, "Die Adresse 16384 von „Neu“ liegt außerhalb des mfx-Bereichs 1…16383 — bitte eine Adresse aus diesem Bereich eintragen.", ""},
      {"l1", "dcc", 0, "Die Adresse 0 von „Lok 1 umbenannt“ liegt außerhalb des DCC-Bereichs 1…10239 — bitte eine Adresse aus diesem Bereich eintragen.", ""},
      // Past the analog numbers (20001…32767) there is no address of any kind.
      {"neu", "dcc", 32768, "Die Adresse 32768 von „Neu“ liegt außerhalb des DCC-Bereichs 1…10239 — bitte eine Adresse aus diesem Bereich eintragen.", ""},
      {"neu", "dcc", int64_t{1} << 40, "Die Adresse 1099511627776 von „Neu“ liegt außerhalb des DCC-Bereichs 1…10239 — bitte eine Adresse aus diesem Bereich eintragen.", ""},
      {"neu", "dcc", 10239, "", ""},
      {"neu", "motorola", 255, "", ""},
      {"neu", "mfx", 3, "", ""},
      {"neu", "dcc", 3, "",
       "„Neu“ hat dieselbe Adresse 3 (DCC) an „Zentrale“ wie „Lok 1“ — beide Decoder hören auf "
       "dieselben Befehle. Bitte jeder Lok eine eigene Adresse geben."},
      // The stored locomotive keeps its address 0; renaming it is no readdressing.
      {"l0", "dcc", 0, "", ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.id + " " + f.proto + " " + std::to_string(f.adresse));
    // Each case starts from the same project in memory. Without this, a "neu" accepted by one case
    // would already be stored in the next and no longer count as new.
    offen(basis, ort);
    project::File neu = basis;
    if (f.id == "neu") {
      neu.Locos.push_back(project::testing::lok("neu", "Neu", f.proto, f.adresse));
    } else {
      // Changing the name along with the address ensures that even "l0", whose address and
      // protocol stay the same, sends a real change. It also explains "Lok 1 umbenannt" in the
      // expected text: the message uses the name from the incoming data.
      for (project::Loco& l : neu.Locos)
        if (l.ID == f.id) {
          l.Address = f.adresse;
          l.Protocol = f.proto;
          l.Name += " umbenannt";
        }
    }
    Antwort a = senden("POST", "/api/project/save", *json::marshal(neu));
    if (!f.fehler.empty()) {
      ASSERT_EQ(a.status, 400) << a.body;
      const json::Value v = a.json();
      EXPECT_EQ(a.code(), "lok_adresse");
      EXPECT_EQ(v.find("message")->asString(), f.fehler);
      EXPECT_EQ(v.find("lok")->asString(), f.id);
      EXPECT_EQ(v.find("feld")->asString(), "address");
      EXPECT_EQ(v.find("satz")->find("text")->asString(), f.fehler);
      // The base holds two locomotives, so a count of 2 shows that a refused new one was not taken
      // into memory.
      EXPECT_EQ(offenesProjekt().Locos.size(), basis.Locos.size());
      continue;
    }
    ASSERT_EQ(a.status, 200) << a.body;
    const json::Value antwort = a.json();
    // find() gives a null pointer for a missing member. The rule checked here is that a save
    // without a warning leaves the member out and does not send an empty list.
    const json::Value* w = antwort.find("warnungen");
    if (f.warnung.empty()) {
      EXPECT_EQ(w, nullptr) << a.body.substr(0, 200);
    } else {
      ASSERT_NE(w, nullptr);
      ASSERT_EQ(w->asArray().size(), 1u);
      EXPECT_EQ(w->asArray()[0].find("text")->asString(), f.warnung);
    }
  }
}

// An administrator's full save is held to what the routes of each object hold: ids once, usable
// as keys, names without control characters and within their bound, interfaces with a device
// kind. Nothing of a refused save is kept; stored odd values do not hold up another change.
TEST_F(ProjektHttp, AFullSaveRefusesWhatTheObjectsOwnRulesRefuse) {
  const std::string ort = arbeit_ / "Bahnhof";
  project::File basis = anlage("Bahnhof");
  // The ESC in id and name would be refused in new data. Stored beforehand, it must neither block
  // the later change nor disturb the refusals in between.
  basis.Locos.push_back(project::testing::lok("alt\x1b", "Alt\x1b", "dcc", 5));
  ASSERT_TRUE(project::SaveFolder(ort, basis));
  const std::string admin = fernerBrowser("admin");
  const std::string steuer = "Der Name darf keine Steuerzeichen enthalten.";
  struct Fall {
    std::string was;
    std::function<void(project::File&)> aendern;
    std::string code, text;
  };
  // The length is given explicitly because a string built from the bare literal would end at the
  // NUL and hold just "a".
  const std::string nul("a\0b", 3);
  // Each lambda breaks one rule, so code and text show which check answered. Some capture `nul` by
  // reference, which works because it is declared earlier and lives as long as the table.
  const Fall faelle[] = {
      {"Lokname mit NUL", [&](project::File& f) { f.Locos[0].Name = nul; }, "bad_name", steuer},
      {"Lokname mit ESC", [](project::File& f) { f.Locos[0].Name = "a\x1b"; }, "bad_name", steuer},
      {"langer Lokname", [](project::File& f) { f.Locos[0].Name = std::string(100000, 'x'); },
       "bad_name", "Der Name darf höchstens 200 Zeichen lang sein."},
      {"Zugname mit ESC", [](project::File& f) { f.Trains[0].Name = "z\x1b"; }, "bad_name", steuer},
      {"zweite Lok L1",
       [](project::File& f) { f.Locos.push_back(project::testing::lok("l1", "Zweite", "dcc", 9)); },
       "bad_id", "Lok-ID \"l1\" kommt zweimal vor."},
      {"Lok-ID mit NUL",
       [&](project::File& f) { f.Locos.push_back(project::testing::lok(nul, "N", "dcc", 9)); },
       "bad_id",
       "Ungültige Lok-ID \"a\\x00b\" — erlaubt sind höchstens 200 Zeichen ohne Steuerzeichen, "
       "„/“ und „\\“."},
      {"Zug-ID ../t",
       [](project::File& f) { f.Trains.push_back(project::testing::zug("../t", {"l1"})); },
       "bad_id",
       "Ungültige Zug-ID \"../t\" — erlaubt sind höchstens 200 Zeichen ohne Steuerzeichen, „/“ "
       "und „\\“."},
      {"zweite Schnittstelle",
       [](project::File& f) { f.Interfaces.push_back(project::testing::itf("if1", "Noch eine")); },
       "bad_interface", "Interface-ID \"if1\" kommt zweimal vor."},
      {"Geräteart -1", [](project::File& f) { f.Interfaces[0].DeviceID = -1; }, "bad_interface",
       "Ungültige Geräteart -1 von „Zentrale“."},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    // offen() normalises the project, and the body is then made from what the server really holds.
    // The request therefore differs from the stored state by the case's own change and by nothing
    // that normalising added.
    offen(basis, ort);
    project::File neu = offenesProjekt();
    f.aendern(neu);
    // force=1 answers the question about overwriting with an empty project. These refusals show
    // that it does not switch off the checks of the data, not even for an administrator.
    Antwort a = senden("POST", "/api/project/save?force=1", *json::marshal(neu), admin);
    ASSERT_EQ(a.status, 400) << a.body.substr(0, 300);
    EXPECT_EQ(a.code(), f.code);
    EXPECT_EQ(a.json().find("message")->asString(), f.text);
    EXPECT_EQ(offenesProjekt().Locos.size(), basis.Locos.size());
    // The disk is checked as well as memory, since a refusal that came after writing would leave
    // the changed name in the folder.
    EXPECT_EQ(project::LoadFolder(ort)->Locos[0].Name, "Lok 1");
  }
  // The stored locomotive with its odd id and name goes along with another change.
  offen(basis, ort);
  project::File neu = offenesProjekt();
  neu.Locos[0].Name = "Lok 1 neu";
  Antwort a = senden("POST", "/api/project/save?force=1", *json::marshal(neu), admin);
  ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
  EXPECT_EQ(project::LoadFolder(ort)->Locos[0].Name, "Lok 1 neu");
}

TEST_F(ProjektHttp, AnEmptySaveOverAPopulatedProjectNeedsConfirmation) {
  const std::string ort = arbeit_ / "Bahnhof";
  ASSERT_TRUE(project::SaveFolder(ort, anlage("Bahnhof")));
  offen(anlage("Bahnhof"), ort);
  // The body is a valid project that has a name but no content, the kind of data that would
  // silently wipe a layout.
  const std::string leer = R"({"schemaVersion":15,"project":{"name":"Bahnhof"}})";

  // The refusal must come before anything is replaced, so the locomotive is looked for in memory
  // and on disk. The same body then goes through with force=1 and empties both.
  Antwort a = senden("POST", "/api/project/save", leer);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "empty_overwrite");
  EXPECT_EQ(offenesProjekt().Locos.size(), 1u);
  EXPECT_EQ(project::LoadFolder(ort)->Locos.size(), 1u);

  a = senden("POST", "/api/project/save?force=1", leer);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.json().find("ok")->asBool());
  EXPECT_EQ(a.json().find("path")->asString(), ort);
  EXPECT_TRUE(offenesProjekt().Locos.empty());
  EXPECT_TRUE(project::LoadFolder(ort)->Locos.empty());
}

TEST_F(ProjektHttp, ASaveWithoutAdminKeepsInterfacesAndTheServersParts) {
  const std::string ort = arbeit_ / "Bahnhof";
  ASSERT_TRUE(project::SaveFolder(ort, anlage("Bahnhof")));
  offen(anlage("Bahnhof"), ort);
  // Browsers of other computers may edit the layout.
  server_->zugriff().browserSessions().setEditingMode("approved_live");
  // The editing mode set before is needed as well as the role: it admits remote browsers to
  // editing, and the role names this one as an editor. The last request shows that "operate" stays
  // at 403 under the same mode.
  const std::string bearbeiter = fernerBrowser("edit");
  // The browser's copy: another interface, an old track plan, no turnout positions, the train
  // without its placement, and a renamed locomotive.
  const std::string body = R"({"schemaVersion":15,"project":{"name":"Bahnhof"},
      "interfaces":[{"id":"if9","name":"Fremd"}],"trackPlan":{"revision":2},
      "locos":[{"id":"l1","name":"Lok Eins","protocol":"dcc","address":3}],
      "trains":[{"id":"t1","name":"Zug t1","locos":[{"id":"l1"}]}]})";

  // The empty string stands for the desktop window, because senden() takes a missing cookie that
  // way. The project is not reset between the two passes, so the editor saves onto the result of
  // the first.
  for (const std::string& cookie : {std::string(), bearbeiter}) {
    SCOPED_TRACE(cookie.empty() ? "desktop window" : "editor");
    Antwort a = senden("POST", "/api/project/save", body, cookie);
    ASSERT_EQ(a.status, 200) << a.body;
    // The same expectations run over the project in memory and the one read back from disk, so a
    // part restored in one place but lost in the other is noticed. For the plan this means 9,
    // although the body said 2.
    for (const project::File& f : {offenesProjekt(), *project::LoadFolder(ort)}) {
      ASSERT_EQ(f.Interfaces.size(), 1u);
      EXPECT_EQ(f.Interfaces[0].ID, "if1");
      EXPECT_EQ(f.TrackPlan.Revision, 9);
      EXPECT_EQ(f.TurnoutPos.at("w1"), 1);
      ASSERT_TRUE(f.Trains[0].Placement);
      EXPECT_EQ(f.Trains[0].Placement->BlockID, "b1");
      EXPECT_EQ(f.Locos[0].Name, "Lok Eins");  // the browser's own edit lands
    }
    // The answer carries the project as it was merged. The browser that sent "if9" can thus see
    // that the server still has "if1".
    const json::Value p = *a.json().find("project");
    EXPECT_EQ(p.find("interfaces")->asArray()[0].find("id")->asString(), "if1");
  }
  // A browser that may only watch cannot save at all.
  EXPECT_EQ(senden("POST", "/api/project/save", body, fernerBrowser("operate")).status, 403);
}

// The data a save brings in anew holds to the rules of the routes made for it, with their texts:
// interface ids and addresses as /api/interfaces/add checks them, names without control
// characters, block ids as /api/block/lock checks them, the model-time master as
// /api/modellzeit checks it. Nothing of a refused save is kept.
TEST_F(ProjektHttp, ASaveHoldsTheRulesOfTheDedicatedRoutes) {
  const std::string ort = arbeit_ / "Bahnhof";
  project::File basis = anlage("Bahnhof");
  // A stored interface from before the rules stays savable as it is.
  basis.Interfaces[0].Host = "alter host";
  ASSERT_TRUE(project::SaveFolder(ort, basis));
  offen(basis, ort);
  server_->zugriff().browserSessions().setEditingMode("approved_live");
  const std::string admin = fernerBrowser("admin");
  // What the dedicated route answers for the same data.
  auto direkt = [&](std::string_view pfad, const std::string& body) {
    Antwort a = senden("POST", pfad, body);
    EXPECT_EQ(a.status, 400) << pfad << " " << body << " " << a.body;
    return std::string(base::trimSpace(a.body));
  };
  auto mitInterface = [&](const std::string& itf) {
    json::Value v, neu;
    EXPECT_TRUE(json::unmarshal(*json::marshal(basis), v));
    EXPECT_TRUE(json::unmarshal(itf, neu));
    v.asObject()["interfaces"].asArray().push_back(neu);
    return *json::marshal(v);
  };
  struct Fall {
    std::string was, body, code, text;
  };
  std::vector<Fall> faelle;
  // Id and host are both bad here, and the answer is expected to complain about the id. The empty
  // text makes the loop below check for a fragment of the message instead of the whole.
  faelle.push_back({"NUL in der ID",
                    mitInterface(R"({"id":"if_bad\u0000x","host":"127.0.0.1\u0000../x"})"),
                    "bad_interface", ""});
  for (const std::string& host :
       {std::string(R"(127.0.0.1\u0000../x)"), std::string("../../x"), std::string(3000, 'a'),
        std::string("a b"), std::string(":99999")}) {
    // The same host goes to both routes under different names: "ip" for adding an interface,
    // "host" inside a project. The texts must still agree.
    const std::string direktText =
        direkt("/api/interfaces/add", R"({"ip":")" + host + R"(","deviceId":10})");
    faelle.push_back({"Host " + host.substr(0, 20),
                      mitInterface(R"({"id":"if2","deviceId":10,"host":")" + host + R"("})"),
                      "bad_interface", direktText});
  }
  faelle.push_back(
      {"ID mit Pfad", mitInterface(R"({"id":"../x","host":"10.0.0.7"})"), "bad_interface",
       "Ungültige Interface-ID \"../x\" — erlaubt sind Buchstaben, Ziffern, „_“ und „-“ "
       "(höchstens 300 Zeichen)."});
  faelle.push_back({"Name mit NUL",
                    mitInterface(R"({"id":"if2","host":"10.0.0.7","name":"a\u0000b"})"), "bad_name",
                    "Der Name darf keine Steuerzeichen enthalten."});
  {
    // One project serves two cases. It is turned into text each time before it is changed again,
    // and the block id goes back to "b1" so that the second case fails for its home block alone.
    project::File p = basis;
    p.Trains.push_back(project::testing::zug("t2", {"l1"}));
    p.Trains.back().Placement = project::TrainPlacement{};
    p.Trains.back().Placement->BlockID = std::string(300, 'b');
    faelle.push_back(
        {"Block-ID zu lang", *json::marshal(p), "bad_block",
         direkt("/api/block/lock", R"({"block":")" + std::string(300, 'b') + R"("})")});
    p.Trains.back().Placement->BlockID = "b1";
    p.Trains.back().Placement->HomeBlockID = "h\x01";
    faelle.push_back({"Heimat mit Steuerzeichen", *json::marshal(p), "bad_block",
                      "Block-ID enthält Steuerzeichen"});
  }
  {
    project::File p = basis;
    // 201 characters is one more than the limit of 200 named in the message, which pins the
    // boundary exactly.
    p.Automation.Blocks = {"b1", std::string(201, 'c')};
    faelle.push_back({"Automatik-Block", *json::marshal(p), "bad_block",
                      "Block-ID zu lang (höchstens 200 Zeichen)"});
  }
  // The last master is well formed but names no interface of the layout, so looking at its
  // characters is not enough to refuse it.
  for (const std::string& master : {std::string("../../etc"), std::string(5000, 'm'),
                                    std::string("a\0b", 3), std::string("if_gibt_es_nicht")}) {
    project::File p = basis;
    p.ModelTime.Master = master;
    const std::string direktText = direkt(
        "/api/modellzeit", *json::marshal(json::Value(json::Value::Object{{"master", master}})));
    faelle.push_back(
        {"Master " + master.substr(0, 20), *json::marshal(p), "bad_master", direktText});
  }
  // There is no reset between the cases: each relies on the refused saves before it having changed
  // nothing, which the inner loop confirms after every request.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    Antwort a = senden("POST", "/api/project/save?force=1", f.body, admin);
    ASSERT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.code(), f.code);
    if (!f.text.empty())
      EXPECT_EQ(a.json().find("message")->asString(), f.text);
    else
      EXPECT_THAT(a.json().find("message")->asString(), HasSubstr("Ungültige Interface-ID"));
    for (const project::File& g : {offenesProjekt(), *project::LoadFolder(ort)}) {
      EXPECT_EQ(g.Interfaces.size(), 1u);
      EXPECT_EQ(g.Trains.size(), 1u);
      EXPECT_TRUE(g.Automation.Blocks.empty());
      EXPECT_EQ(g.ModelTime.Master, "");
    }
    // "if2" is the id several bad interfaces carried. Its absence from the state shows that no
    // trace of them reaches the browsers either.
    EXPECT_THAT(senden("GET", "/api/state").body, ::testing::Not(HasSubstr("if2")));
  }
  // Good data goes through, and what the project held before stays as it was.
  project::File gut = basis;
  project::Interface neu = project::testing::itf("if_ostrel_10_0_0_7", "Ostrel");
  neu.Host = "10.0.0.7";
  neu.DeviceID = 3;
  gut.Interfaces.push_back(neu);
  // The master names an interface that arrives in the same save. The check must therefore look
  // into the incoming project; measured against the stored one, this save would be refused.
  gut.ModelTime.Master = "if_ostrel_10_0_0_7";
  gut.Automation.Blocks = {"b1"};
  Antwort a = senden("POST", "/api/project/save?force=1", *json::marshal(gut), admin);
  ASSERT_EQ(a.status, 200) << a.body;
  const project::File g = offenesProjekt();
  ASSERT_EQ(g.Interfaces.size(), 2u);
  EXPECT_EQ(g.Interfaces[0].Host, "alter host");
  EXPECT_EQ(g.Interfaces[1].Host, "10.0.0.7");
  EXPECT_EQ(g.ModelTime.Master, "if_ostrel_10_0_0_7");
  // The model-time route takes an interface of the layout, or none.
  EXPECT_EQ(senden("POST", "/api/modellzeit", R"({"master":"if1"})").status, 200);
  EXPECT_EQ(senden("POST", "/api/modellzeit", R"({"master":""})").status, 200);
}

TEST_F(ProjektHttp, TheOpenProjectIsNeverDeleted) {
  const std::string ort = arbeit_ / "Bahnhof";
  ASSERT_TRUE(project::SaveFolder(ort, anlage("Bahnhof")));
  ASSERT_TRUE(project::SaveFolder(arbeit_ / "Alt", anlage("Alt")));
  offen(anlage("Bahnhof"), ort);
  // All four spellings lead to the open folder, so comparing plain text would miss three of them.
  // The folder "x" is never created, so its form has to be resolved by its elements and not by
  // walking the disk.
  for (const std::string& form :
       {ort, arbeit_.pfad() + "/./Bahnhof", ort + "/", arbeit_.pfad() + "/x/../Bahnhof"}) {
    Antwort a = senden("POST", "/api/project/delete", R"({"path":")" + form + R"("})");
    EXPECT_EQ(a.status, 409) << form;
    EXPECT_EQ(a.code(), "is_current") << form;
  }
  EXPECT_TRUE(project::IsProjectFolder(ort));
  // The division binds tighter than the plus, so the path is joined first and then set between the
  // two pieces of JSON.
  Antwort a = senden("POST", "/api/project/delete", R"({"path":")" + arbeit_ / "Alt" + R"("})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(std::filesystem::exists(arbeit_ / "Alt"));
}

// Every path and name a browser sends that holds a control character, or that names no layout
// of the workspace, is refused before anything on disk is touched: the whole tree (the
// workspace and the folder around it) stays byte for byte as it was.
TEST_F(ProjektHttp, RefusedPathsLeaveEveryFileAsItWas) {
  // The workspace lies one level below the temporary folder, which leaves room for "draussen", a
  // real layout outside it. "Leer" and "Ordner.dravotalvor" add a folder without a project and a
  // folder that merely has a container's ending.
  const std::string ws = arbeit_ / "Anlagen";
  const std::string bahnhof = ws + "/Bahnhof";
  ASSERT_TRUE(project::SaveFolder(bahnhof, anlage("Bahnhof")));
  ASSERT_TRUE(project::SaveFolder(ws + "/Alt", anlage("Alt")));
  ASSERT_TRUE(project::Save(ws + "/Neben.dravotalvor", anlage("Neben")));
  ASSERT_TRUE(project::Save(ws + "/Neben.dravotalvor", anlage("Neben")));  // and its ".bak"
  ASSERT_TRUE(project::SaveFolder(arbeit_ / "draussen", anlage("Draussen")));
  project::testing::schreiben(ws + "/Leer/notiz.txt", "kein Projekt");
  project::testing::schreiben(ws + "/Ordner.dravotalvor/notiz.txt", "auch keins");
  // The workspace folder itself holds an "anlage.json", as if it were a layout.
  project::testing::schreiben(ws + "/anlage.json", "{}");
  offen(anlage("Bahnhof"), bahnhof);
  {
    // SetUp pointed the workspace at the outer folder; without this change "draussen" would count
    // as lying inside it.
    base::MutexLock lock(server_->mu);
    server_->workspaceDir = ws;
  }
  const std::string grenze = "----talvor-grenze-pfade";
  const std::string formular = "Content-Type: multipart/form-data; boundary=" + grenze + "\r\n";
  const std::string upload =
      multipartKoerper({{"file", *json::marshal(anlage("Fremd"))}}, grenze);

  struct Fall {
    std::string methode, pfad, body;
    int status;
    std::string code;
    std::string extra = "";
  };
  const auto pfad = [](const std::string& p) { return R"({"path":")" + p + R"("})"; };
  // The workspace itself appears in three spellings, the last being "/Alt/..".
  // "/Bahnhof/staende/.." leads back to the open layout and so gets 409 instead of 400. In
  // "A%0Alt" the escape is %0A, a line feed followed by "lt"; the consent "ersetzen=ja" does not
  // help such a name through.
  const std::vector<Fall> faelle = {
      {"POST", "/api/project/delete", pfad(ws + R"(/\u0000x.dravotalvor)"), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(ws + R"(\u0000/Alt)"), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(ws + R"(/Alt\u0007)"), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(ws + R"(/Neben.dravotalvor\u0085)"), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(ws), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(ws + "/."), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(ws + "/Alt/.."), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(arbeit_ / "draussen"), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(ws + "/Leer"), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(ws + "/Ordner.dravotalvor"), 400, "bad_path"},
      {"POST", "/api/project/delete", pfad(bahnhof + "/staende/.."), 409, "is_current"},
      {"POST", "/api/project/open", pfad(ws + R"(/\u0000x.dravotalvor)"), 400, "bad_path"},
      {"POST", "/api/project/open", pfad(ws + R"(/Neben.dravotalvor\u0000)"), 400, "bad_path"},
      {"POST", "/api/project/convert", pfad(ws + R"(/Neben.dravotalvor\u0000)"), 400, "bad_path"},
      {"POST", "/api/project/convert", pfad(ws + R"(/\u0000.dravotalvor)"), 400, "bad_path"},
      {"POST", "/api/project/saveas", R"({"name":"\u0000"})", 400, "bad_name"},
      {"POST", "/api/project/saveas", R"({"name":"Neu\nZeile","ersetzen":true})", 400, "bad_name"},
      {"POST", "/api/project/rename", R"({"name":"Bahnhof\u0000x"})", 400, "bad_name"},
      {"POST", "/api/project/new", R"({"name":"\u0000"})", 400, "bad_name"},
      {"POST", "/api/project/import?name=%00", upload, 400, "bad_name", formular},
      {"POST", "/api/project/import?name=A%0Alt&ersetzen=ja", upload, 400, "bad_name", formular},
      {"POST", "/api/project/workspace", R"({"dir":")" + ws + R"(\u0000/x"})", 400, "bad_dir"},
      {"POST", "/api/staende/zurueck", R"({"id":"\u0000"})", 404, "kein_stand"},
      {"POST", "/api/staende/loeschen", R"({"id":"2026-01-01_00-00-00\u0000"})", 409,
       "nicht_loeschbar"},
      {"POST", "/api/staende/umbenennen", R"({"id":"x\u001b","name":"n"})", 404, "kein_stand"},
      {"GET", "/api/staende/vergleich?stand=%00", "", 404, "kein_stand"},
      {"GET", "/api/projekt/bild?id=%00", "", 400, "bild_kennung"},
  };
  // One snapshot is taken after the whole setup and compared after each request, so a stray change
  // is reported at the case that caused it.
  const auto vorher = project::testing::baum(arbeit_.pfad());
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.body.substr(0, 80));
    const Antwort a = senden(f.methode, f.pfad, f.body, "", f.extra);
    EXPECT_EQ(a.status, f.status) << a.body;
    EXPECT_EQ(a.code(), f.code);
    EXPECT_EQ(project::testing::baumUnterschied(vorher, project::testing::baum(arbeit_.pfad())),
              "");
  }
  // From here the mutex is held to the end of the test, so no request may follow: a handler that
  // needs it would wait forever.
  base::MutexLock lock(server_->mu);
  EXPECT_EQ(server_->projectPath, bahnhof);
  EXPECT_EQ(server_->workspaceDir, ws);
  EXPECT_EQ(server_->project.Project.Name, "Bahnhof");
}

// A delete removes a layout and nothing else: a project folder, or a container with its
// backup; never a folder that holds the open project.
TEST_F(ProjektHttp, DeleteRemovesOnlyLayouts) {
  // "Huelle" is a layout of its own and also contains the open container. Its path differs from
  // the open one, yet deleting it would take that project along, so the answer is still
  // "is_current".
  const std::string huelle = arbeit_ / "Huelle";
  ASSERT_TRUE(project::SaveFolder(huelle, anlage("Huelle")));
  ASSERT_TRUE(project::Save(huelle + "/innen.dravotalvor", anlage("Innen")));
  offen(anlage("Innen"), huelle + "/innen.dravotalvor");
  Antwort a = senden("POST", "/api/project/delete", R"({"path":")" + huelle + R"("})");
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_EQ(a.code(), "is_current");
  EXPECT_TRUE(project::IsProjectFolder(huelle));

  const std::string neben = arbeit_ / "Neben.dravotalvor";
  ASSERT_TRUE(project::Save(neben, anlage("Neben")));
  ASSERT_TRUE(project::Save(neben, anlage("Neben")));
  a = senden("POST", "/api/project/delete", R"({"path":")" + neben + R"("})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(project::testing::gibtEs(neben));
  EXPECT_FALSE(project::testing::gibtEs(neben + ".bak"));
  // Just the server's idea of the open project moves away; nothing named "Anderes" is written.
  // With that, the folder refused above may be deleted.
  offen(anlage("Anderes"), arbeit_ / "Anderes");
  a = senden("POST", "/api/project/delete", R"({"path":")" + huelle + R"("})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(project::testing::gibtEs(huelle));
}

// Only the element ".." leaves a folder: a layout whose name begins with two dots lies in the
// workspace, moves there and moves back.
TEST_F(ProjektHttp, ALayoutNamedWithTwoLeadingDotsStaysInTheWorkspace) {
  const std::string bahnhof = arbeit_ / "Bahnhof";
  ASSERT_TRUE(project::SaveFolder(bahnhof, anlage("Bahnhof")));
  offen(anlage("Bahnhof"), bahnhof);
  // A check that looked for a path beginning with ".." would take this name for a way out of the
  // workspace. The move, the list's "inWorkspace" and the way back each have to judge it by whole
  // path elements.
  Antwort a = senden("POST", "/api/project/rename", R"({"name":".._x"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.json().find("verschoben")->asBool());
  EXPECT_TRUE(project::IsProjectFolder(arbeit_ / ".._x"));
  EXPECT_TRUE(senden("GET", "/api/project/list").json().find("inWorkspace")->asBool());

  a = senden("POST", "/api/project/rename", R"({"name":"Bahnhof"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.json().find("verschoben")->asBool());
  EXPECT_TRUE(project::IsProjectFolder(bahnhof));
  EXPECT_FALSE(project::testing::gibtEs(arbeit_ / ".._x"));

  ASSERT_TRUE(project::Save(arbeit_ / "..y.dravotalvor", anlage("Punkte")));
  a = senden("POST", "/api/project/open", R"({"path":")" + arbeit_ / "..y.dravotalvor" + R"("})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(offenesProjekt().Project.Name, "Punkte");
}

// The project document as a save wrote it: "anlage.json" of a folder, "project.json" of a
// container.
std::string dokument(const std::string& ort) {
  if (project::IsProjectFolder(ort)) return project::testing::inhalt(ort + "/anlage.json");
  // The bytes are kept in a named variable declared before the reader, so they stay alive for as
  // long as entries are read.
  const std::string bytes = project::testing::inhalt(ort);
  base::Result<project::ZipLeser> zip = project::ZipLeser::oeffnen(bytes);
  EXPECT_TRUE(zip) << ort;
  if (!zip) return {};
  for (size_t i = 0; i < zip->anzahl(); ++i)
    if (zip->eintrag(i)->name == "project.json") return *zip->lesen(i, 64u << 20);
  // A non-void function cannot use the fatal macros, so the failure is recorded and an empty
  // document returned.
  ADD_FAILURE() << "no project.json in " << ort;
  return {};
}

// The document without the stamps a later delayed save renews, and without the driving map,
// which the program derives from the track plan after each save and on each load: whether a
// document already holds it depends on which came first.
std::string ohneStempel(std::string d) {
  json::Value v;
  if (json::unmarshal(d, v) && v.isObject()) {
    // If the driving map was the last entry, the emptied "sections" goes too. Otherwise a document
    // that once held the map would differ from one that never did.
    auto abschnitte = v.asObject().find("sections");
    if (abschnitte != v.asObject().end() && abschnitte->second.isObject()) {
      abschnitte->second.asObject().erase("followerTopo/v1");
      if (abschnitte->second.asObject().empty()) v.asObject().erase(abschnitte);
    }
    // Writing the parsed value out again gives both documents the same layout of blanks, so the
    // comparison sees content alone. Text that does not parse is left as it came.
    d = *json::marshal(v);
  }
  // Every occurrence is cut out, not just the first. The commas stay behind, so
  // {"modified":"x","name":"y"} becomes {,"name":"y"}: good for comparing, no longer valid JSON.
  for (const std::regex& r : {std::regex(R"("modified": *"[^"]*")"), std::regex(R"("revision": *[0-9]+)")})
    d = std::regex_replace(d, r, "");
  return d;
}

TEST_F(ProjektHttp, AnExportImportsAgainToTheSameProject) {
  // The second value decides the form on disk: without an ending the layout is a folder, with
  // ".dravotalvor" a container. The round trip has to hold for both.
  for (const auto& [name, eintrag] : std::vector<std::pair<std::string, std::string>>{
           {"Bahnhof", "Bahnhof"}, {"Alt", "Alt.dravotalvor"}}) {
    SCOPED_TRACE(eintrag);
    const std::string ort = arbeit_ / eintrag;
    // The one-time maintenance default was given long ago, so the import changes nothing.
    project::File p = anlage(name);
    ASSERT_TRUE(p.PutSection("lokWartungVorgabe/v1", json::Raw(R"({"am":"2026-01-01T10:00:00+01:00","loks":0})")));
    ASSERT_TRUE(project::Save(ort, p));
    offen(p, ort);
    // The reference document is the one written by the save route, so both sides of the later
    // comparison come from the server and not from the test's direct write.
    ASSERT_EQ(senden("POST", "/api/project/save", *json::marshal(p)).status, 200);
    const std::string gespeichert = dokument(ort);

    const Antwort download = senden("GET", "/api/project/export");
    ASSERT_EQ(download.status, 200) << download.body;
    EXPECT_EQ(download.kopf.at("content-type"), "application/octet-stream");
    EXPECT_EQ(download.kopf.at("content-disposition"), "attachment; filename=\"" + name +
                                                           ".dravotalvor\"; filename*=UTF-8''" +
                                                           name + ".dravotalvor");

    // multipartKoerper() does not look for the boundary inside the data, so it has to be a string
    // that will not occur in the exported file.
    const std::string grenze = "----talvor-grenze-7MA4YWxkTrZu0gW";
    const std::string typ = "Content-Type: multipart/form-data; boundary=" + grenze + "\r\n";
    const std::string ohneZustimmung = multipartKoerper({{"file", download.body}}, grenze);
    Antwort a = senden("POST", "/api/project/import?name=" + name, ohneZustimmung, "", typ);
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.code(), "ziel_belegt");

    // Name and consent travel as form fields here, while the refused attempt gave the name in the
    // query. The path in the answer shows that the import replaced the layout in its own form
    // instead of creating a second one beside it.
    a = senden(
        "POST", "/api/project/import",
        multipartKoerper({{"name", name}, {"ersetzen", "ja"}, {"file", download.body}}, grenze), "",
        typ);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json().find("path")->asString(), ort);
    EXPECT_EQ(ohneStempel(dokument(ort)), ohneStempel(gespeichert));
  }
}

TEST_F(ProjektHttp, ANewLayoutNeedsAKnownGauge) {
  // The gauge is spelled with the letter O, the known one with a zero. The refusal must come
  // before the folder is created, so that the same name is still free for the second request.
  Antwort a = senden("POST", "/api/project/new", R"({"name":"Neu","gauge":"HO"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code(), "spurweite_unbekannt");
  EXPECT_EQ(a.json().find("message")->asString(),
            "unbekannte Spurweite \"HO\" — bekannt sind Z, N, TT, H0, 0, 1, G");
  EXPECT_FALSE(std::filesystem::exists(arbeit_ / "Neu"));

  a = senden("POST", "/api/project/new", R"({"name":"Neu","gauge":"H0"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(project::IsProjectFolder(arbeit_ / "Neu"));
  EXPECT_EQ(offenesProjekt().Project.Name, "Neu");
  // The new layout carries no note from before automatic operation existed.
  const json::Value st = senden("GET", "/api/state").json();
  EXPECT_EQ(st.find("project")->find("automation")->find("notes")->asString(), "");
}

TEST_F(ProjektHttp, SaveAsAndRenameKeepTheFormsOfTheLayouts) {
  // A container renamed stays a container and takes its backup along.
  const std::string alt = arbeit_ / "Alt.dravotalvor";
  ASSERT_TRUE(project::Save(alt, anlage("Alt")));
  ASSERT_TRUE(project::Save(alt, anlage("Alt")));  // the second save leaves the ".bak"
  offen(anlage("Alt"), alt);
  Antwort a = senden("POST", "/api/project/rename", R"({"name":"Neu"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.json().find("verschoben")->asBool());
  EXPECT_EQ(project::pfadArt(arbeit_ / "Neu.dravotalvor").value(), project::Art::kDatei);
  EXPECT_TRUE(std::filesystem::exists(arbeit_ / "Neu.dravotalvor.bak"));
  EXPECT_FALSE(std::filesystem::exists(alt));

  // Save-as writes a new layout as a project folder and goes on there; renamed, it moves as a
  // folder.
  a = senden("POST", "/api/project/saveas", R"({"name":"Zweit"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(project::IsProjectFolder(arbeit_ / "Zweit"));
  EXPECT_EQ(a.json().find("path")->asString(), arbeit_ / "Zweit");
  a = senden("POST", "/api/project/rename", R"({"name":"Dritte"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(project::IsProjectFolder(arbeit_ / "Dritte"));
  EXPECT_FALSE(std::filesystem::exists(arbeit_ / "Zweit"));
  EXPECT_EQ(project::LoadFolder(arbeit_ / "Dritte")->Project.Name, "Dritte");
  EXPECT_EQ(project::Load(arbeit_ / "Neu.dravotalvor")->Project.Name, "Neu");
}

}  // namespace
}  // namespace talvor::server
