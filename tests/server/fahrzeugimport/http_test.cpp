// The vehicle import and the locomotive deletion over real HTTP on 127.0.0.1: multipart
// uploads, the preview marks, the apply with its counters, call-outs, batch notice and
// immediate save, the refusals, and the deletion with its tombstones and rule clean-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/format.h"
#include "base/json_codec.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/vehicles.h"
#include "project/zip_archiv.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/fahrzeugimport/itrain.h"
#include "server/gleisplan/plan.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/lok/eine_zentrale.h"

namespace talvor::server {
namespace {

// Sends hand-written HTTP requests to a running server and checks the reply, then the server's
// project, its log and the saved file. formular wraps a payload in the boundary kGrenze, and
// hochladen announces the same boundary in its header, so the two must stay in step. The fixture
// gives every HTTP test the same stock of two locomotives, one wagon and two trains, and the
// expected marks and counts follow from it. Tests take server->mu for a direct look at the project
// and release it before the next request.
constexpr std::string_view kGrenze = "grenze4711";

// The selection decides what the route does: without an "auswahl" part the server answers with a
// preview, with one it applies the import.
std::string formular(std::string_view datei, std::optional<std::string_view> auswahl = {}) {
  std::string b = "--" + std::string(kGrenze) +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"anlage.tcd\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" +
                  std::string(datei) + "\r\n";
  // Tests presence, not content: an empty selection would still be sent as a part of its own.
  if (auswahl)
    b += "--" + std::string(kGrenze) + "\r\nContent-Disposition: form-data; name=\"auswahl\"\r\n\r\n" +
         std::string(*auswahl) + "\r\n";
  return b + "--" + std::string(kGrenze) + "--\r\n";
}

// Both arguments go in unescaped, which lets the refusal cases smuggle broken markup and forbidden
// characters into an otherwise well-formed file.
std::string xml(std::string_view loks, std::string_view wagen = "") {
  return std::string("<tcd><control-items><locomotives>") + std::string(loks) +
         "</locomotives><wagons>" + std::string(wagen) + "</wagons></control-items></tcd>";
}

// The entry's upper-case extension differs on purpose from a plain ".tcd". A failed close is
// reported and yields an empty string, so the caller still gets a value to send.
std::string tcdZip(const std::string& inhalt) {
  auto z = project::ZipSchreiber::neu();
  EXPECT_TRUE(z);
  EXPECT_TRUE(z->hinzufuegen("Anlage.TCD", inhalt, true, true));
  auto b = z->schliessen();
  EXPECT_TRUE(b);
  return b ? *b : std::string();
}

// Counts lines, not occurrences: each comparison adds 0 or 1. Callers expect exactly 1, which
// catches a message logged twice as well as a missing one.
size_t imLog(Server& s, std::string_view text) {
  size_t n = 0;
  for (const std::string& z : s.logRing().zeilen()) n += z.find(text) != std::string::npos;
  return n;
}

class FahrzeugimportHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    projekt = [](project::File& f) {
      project::Loco a;
      a.ID = "l1";
      a.Name = "BR 218";
      a.Address = 3;
      a.LengthCm = 12.5;
      // F1 carries an icon and a mode but no name, F2 nothing but its number. A fill must treat F1
      // as taken and F2 as free.
      a.Functions = {{1, "", "toggle", "horn"}, {2, "", "", ""}};
      a.Decoder = "  ";
      project::Loco b;
      b.ID = "l2";
      b.Name = "Taurus";
      b.Address = 7;
      f.Locos = {a, b};
      project::Wagon w;
      w.ID = "w1";
      w.Name = "Speisewagen";
      f.Wagons = {w};
      project::Train t1, t2;
      t1.ID = "z1";
      t1.Name = "Z1";
      // l2 runs in both trains and l1 only in z2, so deleting them must report inZuegen 2 and 1.
      t1.Locos = {{"l2", false}};
      t2.ID = "z2";
      t2.Name = "Z2";
      t2.Locos = {{"l2", false}, {"l1", false}};
      f.Trains = {t1, t2};
      json::Value bloecke;
      // Only block A has a rule, and it names l1. Deleting l1 therefore changes the plan, while
      // deleting l2 leaves it as it is.
      EXPECT_TRUE(json::unmarshal(R"([{"id":"A","fzg":{"lok:l1":"no"}},{"id":"B"}])", bloecke));
      f.TrackPlan.Model.asObject()["blocks"] = bloecke;
    };
    project::Interface i = project::testing::itf("z", "Zentrale");
    i.Enabled = false;
    starten(i);
    base::MutexLock lock(server->mu);
    pfad = server->projectPath;
  }

  // The method can be swapped to provoke the 405. Content-Length is taken from the body itself, so
  // malformed bodies still arrive complete and are refused for their content.
  Antwort hochladen(std::string_view body, std::string_view methode = "POST") {
    std::string k = std::string(methode) +
                    " /api/loco/import HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n"
                    "Content-Type: multipart/form-data; boundary=" +
                    std::string(kGrenze) + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + std::string(body);
    return zerlegen(anfrage(http.adresse(), k));
  }
  // Reads the project from disk rather than from the server's memory, which proves a save. A
  // failed load fails the test and returns an empty project, so an "is empty" check after it
  // cannot pass unnoticed.
  project::File geladen() {
    base::Result<project::File> f = project::Load(pfad);
    EXPECT_TRUE(f) << f.error().message();
    return f ? *f : project::File{};
  }
  std::string pfad;
};

// Folds a mark into one comparable string, "gleich:BR 218" for a match and "" for an empty state
// without a name. Every mark must have "stand", since it is dereferenced unchecked.
std::string stand(const json::Value& marken, size_t i) {
  const json::Value& m = marken.asArray()[i];
  std::string s = m.find("stand")->asString();
  if (const json::Value* n = m.find("name")) s += ":" + n->asString();
  return s;
}

TEST_F(FahrzeugimportHttp, PreviewMarksByNameAndAddress) {
  // The stock has BR 218 at address 3 and Taurus at 7. Entry 0 matches the first in name and
  // address, ignoring case and outer blanks. Entry 1 has its name but the address of Taurus, and
  // the address wins. Entry 2 has the name with the free address 9, so it counts as a different
  // vehicle. Entry 3 has no address, and the name alone decides.
  const std::string datei =
      xml(R"(<locomotive name=" br 218 "><interface address="3"/></locomotive>)"
          R"(<locomotive name="BR 218"><interface address="7"/></locomotive>)"
          R"(<locomotive name="BR 218"><interface address="9"/></locomotive>)"
          R"(<locomotive name="BR 218"/>)",
          R"(<wagon name="SPEISEWAGEN"/>)");
  Antwort a = hochladen(formular(datei));
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  // Locomotives and wagons together: 4 + 1.
  EXPECT_EQ(v.find("count")->asNumber(), 5);
  EXPECT_EQ(v.find("locos")->asArray().size(), 4u);
  const json::Value& loks = *v.find("vorhanden")->find("locos");
  EXPECT_EQ(stand(loks, 0), "gleich:BR 218");
  EXPECT_EQ(stand(loks, 1), "adresse:Taurus");
  EXPECT_EQ(stand(loks, 2), "");
  EXPECT_EQ(stand(loks, 3), "gleich:BR 218");
  EXPECT_EQ(stand(*v.find("vorhanden")->find("wagons"), 0), "gleich:Speisewagen");
  // The same file zipped gives the same preview.
  Antwort gezippt = hochladen(formular(tcdZip(datei)));
  ASSERT_EQ(gezippt.status, 200) << gezippt.body;
  // Comparing whole bodies works because the preview holds nothing that differs between two
  // requests for the same content.
  EXPECT_EQ(gezippt.body, a.body);

  // Without a project every mark is empty, and the apply is refused.
  {
    base::MutexLock lock(server->mu);
    server->projectPath.clear();
  }
  a = hochladen(formular(datei));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(stand(*a.json().find("vorhanden")->find("locos"), 0), "");
  a = hochladen(formular(datei, R"([{"art":"lok","i":0}])"));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "Kein Projekt geladen.\n");
}

TEST_F(FahrzeugimportHttp, ApplyCreatesFillsSavesAndNotifiesOnce) {
  // Opened before the upload, so that the event of the apply cannot be sent while nobody listens.
  SseStrom strom =
      sseOeffnen(http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "token"));
  const std::string datei =
      xml(R"(<locomotive name="br 218"><interface address="3"/><length>20</length>)"
          R"(<functions><function nr="1" name="Horn" momentary="true" id="sound.horn"/>)"
          R"(<function nr="2" name="Pfeife" id="sound.whistle"/></functions></locomotive>)"
          R"(<locomotive name="Neu"><interface address="40"/></locomotive>)"
          R"(<locomotive name="Neu"><interface address="40"/><length>15</length></locomotive>)",
          R"(<wagon name="Packwagen" type="luggage"/>)");
  // Locomotive 0 fills l1. Locomotive 1 asks for a fill but matches nothing, so it is created. Its
  // repetition is skipped. Locomotive 2 asks for no fill but meets the "Neu" just created and
  // fills it. Wagon 0 is created, while wagon 5 is out of range and "x" is no known kind. Both are
  // passed over without failing the request.
  Antwort a = hochladen(formular(
      datei, R"([{"art":"lok","i":0,"aktion":"nachtragen"},{"art":"lok","i":1,"aktion":"nachtragen"},)"
             R"({"art":"lok","i":1},{"art":"lok","i":2},{"art":"wagen","i":0},{"art":"wagen","i":5},)"
             R"({"art":"x","i":0}])"));
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  EXPECT_EQ(v.find("loks")->asNumber(), 1);
  EXPECT_EQ(v.find("wagen")->asNumber(), 1);
  EXPECT_EQ(v.find("nachgetragen")->asNumber(), 2);  // BR 218 and the second "Neu"
  // Had the repeated selection of locomotive 1 been processed, it would have met its own complete
  // vehicle and shown up here.
  EXPECT_EQ(v.find("unveraendert")->asNumber(), 0);
  EXPECT_EQ(v.find("felder")->asNumber(), 2);  // F2 of BR 218, the length of "Neu"
  EXPECT_EQ(v.find("abweichend")->asNumber(), 2);  // "nachtragen" created; a fill without it
  // One call-out for each creation and each fill: 2 + 2, in the order of the selection.
  ASSERT_EQ(v.find("zurufe")->asArray().size(), 4u);

  project::Loco neu;
  {
    base::MutexLock lock(server->mu);
    const auto& loks = server->project.Locos;
    ASSERT_EQ(loks.size(), 3u);
    const project::Loco& br = loks[0];
    // An icon key keeps its blank name and its mode; the free key F2 takes the file's.
    EXPECT_EQ(br.Functions[0].Name, "");
    EXPECT_EQ(br.Functions[0].Mode, "toggle");
    EXPECT_EQ(br.Functions[1].Name, "Pfeife");
    EXPECT_EQ(br.Functions[1].Icon, "pfeife");
    // The file says 20, but a fill closes gaps only and never overwrites a value that is set.
    EXPECT_EQ(br.LengthCm, 12.5);
    // Copied out, because its ID is compared below after the lock is released.
    neu = loks[2];
    EXPECT_TRUE(std::regex_match(neu.ID, std::regex("^loco-[A-Za-z0-9_-]{16}$"))) << neu.ID;
    EXPECT_EQ(neu.WartungSekunden, 144000);
    EXPECT_EQ(neu.LengthCm, 15);  // filled by the second entry of the same name and address
    // The second entry's lone light function is not given to the existing vehicle again.
    EXPECT_EQ(neu.Functions.size(), 1u);
    ASSERT_EQ(server->project.Wagons.size(), 2u);
    EXPECT_TRUE(std::regex_match(server->project.Wagons[1].ID,
                                 std::regex("^wagon-[A-Za-z0-9_-]{16}$")));
  }
  const json::Value& z = *v.find("zurufe");
  EXPECT_EQ(z.asArray()[0].find("kind")->asString(), "lokFelder");
  EXPECT_EQ(z.asArray()[0].find("id")->asString(), "l1");
  const json::Value& felder = *z.asArray()[0].find("felder");
  // Only the changed fields are sent. The length of l1 stayed as it was, so "functions" stands
  // alone.
  EXPECT_EQ(felder.asObject().size(), 1u);
  EXPECT_TRUE(felder.find("functions"));
  EXPECT_EQ(z.asArray()[1].find("kind")->asString(), "fahrzeugNeu");
  EXPECT_EQ(z.asArray()[1].find("fz")->find("id")->asString(), neu.ID);
  EXPECT_EQ(z.asArray()[3].find("wagen")->asBool(), true);

  // Saved at once: the file holds the new vehicles right after the answer.
  const project::File f = geladen();
  EXPECT_EQ(f.Locos.size(), 3u);
  EXPECT_EQ(f.Wagons.size(), 2u);

  std::optional<json::Value> ev = strom.naechstes("ui");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->find("ui")->find("kind")->asString(), "fahrzeugeSammel");
  // All four call-outs travel in a single event.
  EXPECT_EQ(ev->find("ui")->find("zurufe")->asArray().size(), 4u);
  EXPECT_EQ(imLog(*server, "iTrain-Import: 1 Lok(s) und 1 Wagen angelegt, 2 Fahrzeug(e) "
                           "nachgetragen (2 Felder), 0 ohne Lücke."),
            1u);

  // The same file again meets only complete vehicles: no call-outs, no save, no event.
  const auto zeit = std::filesystem::last_write_time(pfad);
  // Locomotive 2 again comes without "nachtragen" and still finds its vehicle, so both selections
  // count as unchanged.
  a = hochladen(formular(datei, R"([{"art":"lok","i":0,"aktion":"nachtragen"},{"art":"lok","i":2}])"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json().find("unveraendert")->asNumber(), 2);
  // With nothing to announce the value is null, not an empty array.
  EXPECT_TRUE(a.json().find("zurufe")->isNull());
  EXPECT_EQ(std::filesystem::last_write_time(pfad), zeit);
  // That no event comes can only be shown by waiting, so the wait is kept to half a second.
  EXPECT_FALSE(strom.naechstes("ui", std::chrono::milliseconds(500)));
}

TEST_F(FahrzeugimportHttp, RefusalsAreTextAndChangeNothing) {
  // A valid file, so that the cases using it can fail only by their selection or their method.
  const std::string gut = xml(R"(<locomotive name="X"/>)");
  struct {
    std::string body;
    std::string methode;
    int status;
    std::string text;
  } faelle[] = {
      {formular(gut, "[{"), "POST", 400, "Auswahl nicht lesbar"},
      {formular(gut), "GET", 405, "nur POST"},
      {"--" + std::string(kGrenze) + "--\r\n", "POST", 400, "keine Datei übergeben"},
      {"kein formular", "POST", 400, "Datei zu groß oder ungültig"},
      {formular("<tcd>"), "POST", 400, "iTrain-Datei nicht lesbar (XML-Fehler)"},
      // XML 1.0 forbids the character, written as a reference or as it is.
      {formular(xml(R"(<locomotive name="A&#0;B"/>)")), "POST", 400,
       "iTrain-Datei nicht lesbar (XML-Fehler)"},
      {formular(xml(std::string("<locomotive name=\"A\x01" "B\"/>"))), "POST", 400,
       "iTrain-Datei nicht lesbar (XML-Fehler)"},
      {formular(""), "POST", 400, "keine Fahrzeuge in der Datei gefunden"},
      // A small archive whose entry inflates past the bound.
      {formular(tcdZip(std::string(kTcdHoechstens + 1, ' '))), "POST", 400, kTcdZuGross},
  };
  for (const auto& f : faelle) {
    Antwort a = hochladen(f.body, f.methode);
    EXPECT_EQ(a.status, f.status) << f.text;
    EXPECT_EQ(a.body, f.text + "\n");
    // A prefix test: rfind from position 0 gives 0 only if the value starts with "text/plain",
    // whatever parameters follow.
    EXPECT_EQ(a.kopf["content-type"].rfind("text/plain", 0), 0u) << a.kopf["content-type"];
  }
  // Checked once after all cases. The count would have risen if any of them had created a
  // locomotive.
  base::MutexLock lock(server->mu);
  EXPECT_EQ(server->project.Locos.size(), 2u);
}

TEST_F(FahrzeugimportHttp, OversizedBodyIsRefused) {
  // One byte over the limit, sent without a length, so the server sees it by reading.
  const size_t rahmen = formular("").size();
  const std::string body = formular(std::string(kImportKoerper + 1 - rahmen, 'x'));
  ASSERT_EQ(body.size(), kImportKoerper + 1);
  // The body goes out as a single chunk, whose size HTTP wants in hexadecimal. The zero chunk
  // appended below ends it.
  std::string k = base::sprintf(
      "POST /api/loco/import HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n"
      "Content-Type: multipart/form-data; boundary=%s\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n%x\r\n",
      kGrenze, body.size());
  k += body + "\r\n0\r\n\r\n";
  Antwort a = zerlegen(anfrage(http.adresse(), k));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Datei zu groß oder ungültig\n");
}

TEST_F(FahrzeugimportHttp, OneUploadAtATimeTheOthersAre409) {
  const std::string body = formular(xml(R"(<locomotive name="Neu"/>)"));
  // The first upload announces its body and sends only half of it: it runs until the rest
  // comes.
  base::Result<net::ConnPtr> erste = net::dial(http.adresse(), std::chrono::seconds(5));
  ASSERT_TRUE(erste);
  const std::string kopf =
      "POST /api/loco/import HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n"
      "Content-Type: multipart/form-data; boundary=" +
      std::string(kGrenze) + "\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE((*erste)->write(kopf + body.substr(0, body.size() / 2)));
  // Only once the first holds the route: an upload sent before could take it first and leave
  // the first one refused.
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls with a deadline, so a server that never takes up the upload fails the assertion below
  // instead of hanging the test.
  while (!server->fahrzeugimport().importLaeuft() && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(server->fahrzeugimport().importLaeuft()) << "the first upload never reached the route";
  // Every other upload meanwhile is refused at once, before its body is read.
  Antwort zweite = hochladen(body);
  EXPECT_EQ(zweite.status, 409);
  EXPECT_EQ(zweite.body, std::string(kImportLaeuftText) + "\n");
  // A second refusal shows that the first one did not free the route still held by the running
  // upload.
  EXPECT_EQ(hochladen(body).status, 409);
  // The first one completes as usual, and then the next may come.
  ASSERT_TRUE((*erste)->write(body.substr(body.size() / 2)));
  // Collected until read reports an error, which is how the loop learns that the server has closed
  // the connection.
  std::string antwort;
  std::array<char, 4096> buf;
  while (base::Result<size_t> n = (*erste)->read(buf)) antwort.append(buf.data(), *n);
  Antwort a = zerlegen(antwort);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"("count":1)"), std::string::npos) << a.body;
  EXPECT_EQ(hochladen(body).status, 200);
  EXPECT_EQ(hochladen("kein formular").status, 400);
  EXPECT_EQ(hochladen(body).status, 200) << "a refused upload frees the gate too";
}

TEST_F(FahrzeugimportHttp, DeletionKeepsTombstonesAndTrainEntries) {
  std::string alteKopie;
  int64_t revision = 0;
  {
    base::MutexLock lock(server->mu);
    // Taken before the deletion, this plays the part of a browser tab that has not heard of it.
    alteKopie = json::marshal(server->project).value();
    revision = server->gleisplan().trackPlanRevisionLocked();
  }
  // "id" and "ids" are merged, trimmed and rid of blanks and duplicates: three inputs, one
  // deletion.
  Antwort a = senden("POST", "/api/loco/delete", R"({"id":"l1","ids":[" l1 ",""]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"ok":true,"deleted":true,"anzahl":1,"inZuegen":1})"
                    "\n");
  {
    // The rule that named l1 is gone, and the plan's revision rose by one.
    base::MutexLock lock(server->mu);
    EXPECT_EQ(server->gleisplan().trackPlanRevisionLocked(), revision + 1);
    // With its last rule gone the block loses the whole "fzg" member and keeps no empty object.
    EXPECT_EQ(json::marshal(server->project.TrackPlan.Model.find("blocks")->asArray()[0]).value(),
              R"({"id":"A"})");
  }
  // A browser's older copy still holds l1: its whole-project save does not bring it back.
  a = senden("POST", "/api/project/save", alteKopie);
  ASSERT_EQ(a.status, 200) << a.body;
  {
    base::MutexLock lock(server->mu);
    ASSERT_EQ(server->project.Locos.size(), 1u);
    EXPECT_EQ(server->project.Locos[0].ID, "l2");
    // Read afresh, since the save in between may have moved the revision.
    revision = server->gleisplan().trackPlanRevisionLocked();
  }
  // The unknown "nichts" is not counted, yet it gets a tombstone, as checked further down.
  a = senden("POST", "/api/loco/delete", R"({"ids":["l2","nichts"]})");
  EXPECT_EQ(a.body, R"({"ok":true,"deleted":true,"anzahl":1,"inZuegen":2})"
                    "\n");
  {
    base::MutexLock lock(server->mu);
    EXPECT_EQ(server->gleisplan().trackPlanRevisionLocked(), revision);  // no rule named l2
  }
  EXPECT_EQ(imLog(*server, "Lok \"Taurus\" gelöscht — noch in 2 Zug/Zügen referenziert."), 1u);
  EXPECT_EQ(imLog(*server, "Lok \"BR 218\" gelöscht — noch in 1 Zug/Zügen referenziert."), 1u);
  {
    base::MutexLock lock(server->mu);
    EXPECT_TRUE(server->project.Locos.empty());
    // Train z2 keeps both entries although neither locomotive exists any more.
    EXPECT_EQ(server->project.Trains[1].Locos.size(), 2u);
    EXPECT_TRUE(server->locoTombstones.contains("nichts"));
  }
  EXPECT_TRUE(geladen().Locos.empty());
  // A wagon's ID deletes nothing here, and the answer then leaves out "inZuegen".
  EXPECT_EQ(senden("POST", "/api/loco/delete", R"({"id":"w1"})").body,
            R"({"ok":true,"deleted":false,"anzahl":0})"
            "\n");
  EXPECT_EQ(senden("POST", "/api/loco/delete", R"({"ids":["  "]})").body, "id fehlt\n");
  EXPECT_EQ(senden("GET", "/api/loco/delete").status, 405);
  {
    base::MutexLock lock(server->mu);
    server->projectPath.clear();
  }
  a = senden("POST", "/api/loco/delete", R"({"id":"l9"})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "kein Projekt geladen\n");
}

TEST(LocoLoeschText, NamesUpToThree) {
  EXPECT_EQ(locoLoeschText({"Taurus"}), "Lok \"Taurus\"");
  EXPECT_EQ(locoLoeschText({"A", "B"}), "2 Loks (\"A\", \"B\")");
  // The number counts all names, while the list stops after three and ends in an ellipsis.
  EXPECT_EQ(locoLoeschText({"A", "B", "C", "D", "E"}), "5 Loks (\"A\", \"B\", \"C\" …)");
}

TEST(LokSyncZuruf, FieldsOfTheRecordOnly) {
  project::Loco l;
  l.Decoder = "X";
  // Empty fields are sent as null, so the receiver can clear them. The unknown "quatsch" is
  // dropped.
  const std::string z = lokSyncZuruf("l1", &l, nullptr, {"decoder", "imageId", "imageOwner", "quatsch"});
  EXPECT_EQ(z, R"({"ui":{"felder":{"decoder":"X","imageId":null,"imageOwner":null},"id":"l1","kind":"lokFelder"}})");
  project::Wagon w;
  // The pointer that is set decides the kind. "decoder" is left out for a wagon, and the unset
  // length becomes null.
  EXPECT_EQ(lokSyncZuruf("w1", nullptr, &w, {"decoder", "lengthCm"}),
            R"({"ui":{"felder":{"lengthCm":null},"id":"w1","kind":"wagenFelder"}})");
}

}  // namespace
}  // namespace talvor::server
