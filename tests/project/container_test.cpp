/*
 * Tests loading and saving of whole projects, as a zip container, a folder or plain JSON. Save
 * picks the form from the path, Decode recognises it from the bytes, and Load falls back to the
 * backup when the container cannot be read. The code under test remembers things per path between
 * calls, such as a failed load or a file in a newer format, so the order of Load and Save within a
 * test matters. Tests therefore work in their own temporary folders. Projects are compared through
 * their marshalled JSON, and backups byte for byte.
 */
#include "project/container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "project/beispiele.h"
#include "project/bilder.h"
#include "project/datei.h"
#include "project/fixtures.h"
#include "project/format.h"
#include "project/ordner.h"
#include "project/zip_archiv.h"

namespace talvor::project {
namespace {

using namespace testing;

// A zip of the entries. The writer refuses a name twice, so a repeated name is written with
// its last letter as "#" and put back in the finished bytes (names are outside the checksums).
std::string zip(const std::vector<std::pair<std::string, std::string>>& eintraege) {
  auto z = ZipSchreiber::neu();
  EXPECT_TRUE(z);
  // Names already written. A second "anlage.json" goes in as "anlage.jso#". A third would get that
  // same substitute and be refused by the writer, so a name may occur at most twice.
  std::set<std::string> namen;
  std::vector<std::pair<std::string, std::string>> zurueck;
  for (const auto& [name, bytes] : eintraege) {
    std::string n = name;
    if (!namen.insert(name).second) {
      n.back() = '#';
      zurueck.emplace_back(n, name);
    }
    EXPECT_TRUE(z->hinzufuegen(n, bytes, true, true)) << n;
  }
  auto b = z->schliessen();
  EXPECT_TRUE(b);
  // A zip holds the name in the local header and again in the central directory, hence the search
  // through all the bytes. The substitute has the same length as the name, so the offsets stored
  // in the archive stay valid.
  for (const auto& [ersatz, name] : zurueck)
    for (size_t i = b->find(ersatz); i != std::string::npos; i = b->find(ersatz, i))
      b->replace(i, ersatz.size(), name);
  return *b;
}

// Also lists .tmp files, so a test that expects an exact result notices a temporary file left
// behind by a save. The order of a directory iterator is unspecified, so comparisons suit at most
// one entry.
std::vector<std::string> bakDateien(const std::string& ordner) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(ordner))
    if (e.path().extension() == ".bak" || e.path().extension() == ".tmp")
      out.push_back(e.path().filename().string());
  return out;
}

TEST(ProjektContainer, ContainerNamesAndPathNames) {
  EXPECT_TRUE(istContainerName("a/b/Alt.DravoTalvor"));
  EXPECT_FALSE(istContainerName("a.dravotalvor/anlage"));
  EXPECT_FALSE(istContainerName("Alt.dravotalvor.bak"));
  EXPECT_EQ(ohneContainerEndung("Alt.dravotalvor"), "Alt");
  // Differs from istContainerName, which ignores case: the ending is cut off only in its
  // lower-case form.
  EXPECT_EQ(ohneContainerEndung("Alt.DRAVOTALVOR"), "Alt.DRAVOTALVOR");
  // Trailing slashes are dropped before the last part is taken; an empty path gives "." and a path
  // of slashes alone gives "/".
  for (const auto& [pfad, name] : std::vector<std::pair<std::string, std::string>>{
           {"", "."}, {"/", "/"}, {"///", "/"}, {"a", "a"}, {"/x/y/", "y"}, {"/x/y.z", "y.z"}})
    EXPECT_EQ(pfadName(pfad), name) << pfad;
}

TEST(ProjektContainer, FolderOrContainerByPath) {
  TempOrdner tmp;
  EXPECT_FALSE(saveAsFolder(tmp / "Neu.DRAVOTALVOR"));
  EXPECT_FALSE(saveAsFolder(tmp / "a.b/c.dravotalvor"));
  EXPECT_TRUE(saveAsFolder(tmp / "anlage.json"));
  EXPECT_TRUE(saveAsFolder(tmp / "ohne"));
  // Only the last part of the path decides; a parent named like a container does not count.
  EXPECT_TRUE(saveAsFolder(tmp / "x.dravotalvor/unter"));
  // What already exists outranks the ending: without this file x.json would become a folder, as
  // anlage.json does above, but an existing regular file stays a single file.
  schreiben(tmp / "x.json", "alt");
  EXPECT_FALSE(saveAsFolder(tmp / "x.json"));
  EXPECT_TRUE(saveAsFolder(tmp.pfad()));

  File f = Default("1");
  ASSERT_TRUE(Save(tmp / "Neu.DRAVOTALVOR", f));
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "Neu.DRAVOTALVOR"));
  ASSERT_TRUE(Save(tmp / "ordner.json", f));
  EXPECT_TRUE(IsProjectFolder(tmp / "ordner.json"));
  ASSERT_TRUE(Save(tmp / "x.json", f));
  // Zip archives begin with "PK", so the old text was replaced by a container although the name
  // ends in .json.
  EXPECT_TRUE(inhalt(tmp / "x.json").starts_with("PK"));
}

TEST(ProjektContainer, OneBackupOfThePreviousContainer) {
  TempOrdner tmp;
  const std::string pfad = tmp / "anlage.dravotalvor";
  File f = realistisch();
  ASSERT_TRUE(Save(pfad, f));
  // The first save has no predecessor, so there is nothing to back up.
  EXPECT_EQ(bakDateien(tmp.pfad()), std::vector<std::string>{});
  const std::string erst = inhalt(pfad);
  f.Project.Name = "Zweite";
  ASSERT_TRUE(Save(pfad, f));
  EXPECT_EQ(inhalt(pfad + ".bak"), erst);
  const std::string zweit = inhalt(pfad);
  f.Project.Name = "Dritte";
  ASSERT_TRUE(Save(pfad, f));
  // The backup moves on with each save: after the third it holds the second state, and the first
  // is gone.
  EXPECT_EQ(inhalt(pfad + ".bak"), zweit);
  EXPECT_EQ(bakDateien(tmp.pfad()), std::vector<std::string>{"anlage.dravotalvor.bak"});

  auto geladen = Load(pfad);
  ASSERT_TRUE(geladen) << geladen.error().message();
  EXPECT_EQ(geladen->Project.Name, "Dritte");
  EXPECT_EQ(geladen->DateiFormat, 15);
  EXPECT_EQ(json::marshal(*geladen).value(), json::marshal(f).value());
}

TEST(ProjektContainer, BadBytesAreNeverPutInPlace) {
  TempOrdner tmp;
  const std::string pfad = tmp / "a.dravotalvor";
  schreiben(pfad, "alt");
  // The new bytes are checked before anything is moved. The old file stays as it was, and neither
  // a backup nor a temporary file is left.
  auto r = archivSchreiben(pfad, "PK kaputt");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Projektcontainer konnte nicht geprüft werden: "))
      << r.error().message();
  EXPECT_EQ(inhalt(pfad), "alt");
  EXPECT_EQ(bakDateien(tmp.pfad()), std::vector<std::string>{});
}

// Collects the load notices while it lives.
class Meldungen {
 public:
  // The callback captures this, so the object has to stay where it was built until the destructor
  // signs it off.
  Meldungen()
      : nummer_(LadeMeldungenAnmelden([this](const std::string& m) { texte_.push_back(m); })) {}
  ~Meldungen() { LadeMeldungenAbmelden(nummer_); }
  // The space after the path keeps a message about "anlage.dravotalvor.bak" from counting as one
  // about "anlage.dravotalvor".
  bool ueber(const std::string& pfad) const {
    return std::any_of(texte_.begin(), texte_.end(),
                       [&](const std::string& m) { return m.find(pfad + " ") != std::string::npos; });
  }

 private:
  // Declared before nummer_, because members are initialised in this order and the callback
  // registered for nummer_ writes into this list.
  std::vector<std::string> texte_;
  uint64_t nummer_;
};

// The name marks which save a file on disk came from.
File benannt(std::string_view name) {
  File f = realistisch();
  f.Project.Name = std::string(name);
  return f;
}

TEST(ProjektContainer, AMissingOrUnreadableContainerLoadsItsBackup) {
  // nullopt leaves the container missing, whereas the empty string creates a file of zero bytes;
  // the two are separate cases.
  const std::pair<std::string, std::optional<std::string>> schaeden[] = {
      {"fehlt", std::nullopt}, {"kaputt", "PK kaputt"}, {"leer", ""}};
  for (const auto& [fall, bytes] : schaeden) {
    SCOPED_TRACE(fall);
    TempOrdner tmp;
    const std::string c = tmp / "anlage.dravotalvor";
    ASSERT_TRUE(Save(c, benannt("Erste")));
    // Two saves are needed to get a backup: the container now holds "Zweite" and the .bak file
    // "Erste", which is why the load below must return "Erste".
    ASSERT_TRUE(Save(c, benannt("Zweite")));
    std::filesystem::remove(c);
    if (bytes) schreiben(c, *bytes);
    const std::string sicherung = inhalt(c + ".bak");

    // Registered after the saves, so the notices it collects come from the load and the later
    // steps. It signs off at the end of each pass.
    Meldungen meldungen;
    auto geladen = Load(c);
    ASSERT_TRUE(geladen) << geladen.error().message();
    EXPECT_EQ(geladen->Project.Name, "Erste");
    EXPECT_TRUE(meldungen.ueber(c));

    // The next save writes the container again; the unreadable one does not take the place of
    // the backup.
    ASSERT_TRUE(Save(c, benannt("Dritte")));
    EXPECT_EQ(Load(c)->Project.Name, "Dritte");
    EXPECT_EQ(inhalt(c + ".bak"), sicherung);
    const std::string dritte = inhalt(c);
    // "Dritte" is a readable container again, so normal rotation resumes and it replaces the old
    // backup.
    ASSERT_TRUE(Save(c, benannt("Vierte")));
    EXPECT_EQ(inhalt(c + ".bak"), dritte);
  }
  // Neither readable: the load fails as it did.
  TempOrdner tmp;
  schreiben(tmp / "a.dravotalvor", "PK kaputt");
  schreiben(tmp / "a.dravotalvor.bak", "auch kaputt");
  EXPECT_FALSE(Load(tmp / "a.dravotalvor"));
  EXPECT_FALSE(Load(tmp / "nicht-da.dravotalvor"));
}

TEST(ProjektContainer, AStandInForAFailedLoadNeverPushesTheBackupOut) {
  // Container and backup could not be read for a while (the load failed and the caller went on
  // with a new default project), then read again: saves of the stand-in keep the real state as
  // the backup, however many there are.
  TempOrdner tmp;
  const std::string c = tmp / "anlage.dravotalvor";
  ASSERT_TRUE(Save(c, benannt("Alt")));
  ASSERT_TRUE(Save(c, benannt("Echt")));
  // Both real states are kept in memory so the files can be damaged and later restored exactly.
  const std::string echt = inhalt(c), alt = inhalt(c + ".bak");
  schreiben(c, "PK kaputt");
  schreiben(c + ".bak", "PK kaputt");
  ASSERT_FALSE(Load(c));
  // The files are put back without a Load, so as far as the code under test knows, the last load
  // of this path failed.
  schreiben(c, echt);
  schreiben(c + ".bak", alt);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Save(c, Default("1")));
  EXPECT_EQ(inhalt(c + ".bak"), echt);
  // A load that succeeds ends it: saves keep the previous container again.
  ASSERT_TRUE(Load(c));
  const std::string standIn = inhalt(c);
  ASSERT_TRUE(Save(c, benannt("Neu")));
  EXPECT_EQ(inhalt(c + ".bak"), standIn);

  // The same when the container was missing: its first save writes it, the backup stays.
  std::filesystem::remove(c);
  schreiben(c + ".bak", "PK kaputt");
  ASSERT_FALSE(Load(c));
  schreiben(c + ".bak", echt);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Save(c, Default("1")));
  EXPECT_EQ(inhalt(c + ".bak"), echt);
}

TEST(ProjektContainer, DecodeForms) {
  EXPECT_EQ(Decode(" \n\t").error().message(), "leere Projektdatei");
  EXPECT_EQ(Decode(zip({{"readme", "x"}})).error().message(),
            "project.json nicht in Projektcontainer gefunden");
  // Once anlage.json is present the archive is read as a project folder; an empty one is an error
  // of its own and does not lead to a search for project.json.
  EXPECT_EQ(Decode(zip({{"anlage.json", ""}})).error().message(),
            "anlage.json fehlt oder ist leer");
  // The zip signature at the start decides that this is an archive, so the rest is not tried as
  // JSON.
  EXPECT_FALSE(Decode("PK\x03\x04 kein zip"));
  EXPECT_FALSE(Decode("{\"locos\": 5}"));

  auto json = Decode("  {\"schemaVersion\": 12, \"project\": {\"name\": \"J\"}}\n");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->Project.Name, "J");
  // DateiFormat keeps the number found in the file, here 12, even though this build's own format
  // is 15.
  EXPECT_EQ(json->DateiFormat, 12);

  // A zip of a project folder, side files and later duplicates included.
  File f = realistisch();
  auto teile = Split(&f);
  ASSERT_TRUE(teile);
  // The later anlage.json wins over the empty object before it, and project.json is ignored
  // because anlage.json is there; otherwise the name would be "falsch".
  auto ordner = Decode(zip({{"anlage.json", "{}"},
                            {"anlage.json", teile->anlage},
                            {"betrieb.json", teile->betrieb},
                            {"gelernt.json", teile->gelernt},
                            {"journal.json", teile->journal},
                            {"project.json", "{\"project\": {\"name\": \"falsch\"}}"}}));
  ASSERT_TRUE(ordner) << ordner.error().message();
  EXPECT_EQ(json::marshal(*ordner).value(), json::marshal(f).value());

  // Only the first "project.json" of a container counts.
  auto zwei = Decode(zip({{"project.json", "{\"project\": {\"name\": \"erst\"}}"},
                          {"project.json", "{\"project\": {\"name\": \"zweit\"}}"}}));
  ASSERT_TRUE(zwei);
  // The opposite of the folder form above, where the later entry won.
  EXPECT_EQ(zwei->Project.Name, "erst");
}

TEST(ProjektContainer, EntriesAbove64MiBAreRefused) {
  // Highly compressible, so the archive itself stays small: the shape of a zip bomb.
  const std::string gross(kArchivEintragGrenze + 1, ' ');
  for (const char* name : {"project.json", "anlage.json"}) {
    auto r = Decode(zip({{name, gross}}));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), std::string("Projektarchiv: ") + name +
                                       " ist entpackt größer als 64 MiB und wird nicht gelesen");
  }
}

TEST(ProjektContainer, ArchivesAbove256MiBInAllAreRefused) {
  // 65 pictures of 4 MiB each: every one within its own limit, together above the archive's.
  auto z = ZipSchreiber::neu();
  ASSERT_TRUE(z);
  const std::string bild(kBildGrenze, '\0');
  for (int i = 0; i < 65; ++i) {
    char name[32];
    // Sixteen lower-case hex digits make a valid picture name. With folder, ending and terminator
    // that is 28 characters, which fits the buffer.
    std::snprintf(name, sizeof name, "bilder/%016x.png", i);
    ASSERT_TRUE(z->hinzufuegen(name, bild, true, true));
  }
  ASSERT_TRUE(z->hinzufuegen("project.json", "{}", true, true));
  auto bytes = z->schliessen();
  ASSERT_TRUE(bytes);
  // The packed archive stays below 2 MiB, so the refusal can only come from the unpacked sum of 65
  // × 4 = 260 MiB.
  EXPECT_LT(bytes->size(), 2u << 20);
  auto r = Decode(*bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Projektarchiv ist entpackt größer als 256 MiB und wird nicht gelesen");
}

TEST(ProjektContainer, ContainerLayout) {
  File f = realistisch();
  const std::string png = "\x89PNG bild";
  f.Bilder["0123456789abcdef"] = std::make_shared<const std::string>(png);
  // No building refers to this one, so it must not reach the archive: three entries are expected,
  // not four.
  f.Bilder["ffffffffffffffff"] = std::make_shared<const std::string>("unbenutzt");
  auto bytes = EncodeZip(f);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, EncodeZip(f).value());  // fixed time stamps: the same bytes every time
  auto z = ZipLeser::oeffnen(*bytes);
  ASSERT_TRUE(z);
  ASSERT_EQ(z->anzahl(), 3u);
  EXPECT_EQ(z->eintrag(0)->name, "project.json");
  EXPECT_EQ(z->eintrag(1)->name, "bilder/0123456789abcdef.png");
  EXPECT_EQ(z->eintrag(2)->name, "README.txt");
  EXPECT_EQ(z->lesen(1, 100).value(), png);
  EXPECT_EQ(z->lesen(2, 1000).value(),
            "Dravo-TALVOR Projektdatei. project.json enthält den stabilen Kern und versionierte "
            "Modulbereiche.\n");
  const std::string projekt = z->lesen(0, 1 << 20).value();
  EXPECT_EQ(projekt, json::marshalIndent(f, "", "  ").value());
  EXPECT_FALSE(projekt.ends_with("\n"));

  auto zurueck = Decode(*bytes);
  ASSERT_TRUE(zurueck);
  ASSERT_EQ(zurueck->Bilder.size(), 1u);
  EXPECT_EQ(*zurueck->Bilder.at("0123456789abcdef"), png);
}

TEST(ProjektContainer, NewerFormatOpensButIsNeverSaved) {
  TempOrdner tmp;
  const std::string pfad = tmp / "neu.json";
  // One above the format this build knows. Reading still works, and the number is kept in
  // DateiFormat for the check on saving.
  schreiben(pfad, R"({"schemaVersion": 16, "project": {"name": "Zukunft"}})");
  auto f = Load(pfad);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->DateiFormat, 16);
  const std::string meldung =
      "Diese Anlage wurde mit einer neueren Dravo-Talvor gespeichert (Dateiformat 16, diese "
      "Fassung kennt 15). Damit nichts verloren geht, speichert diese Fassung sie nicht — bitte "
      "Dravo-Talvor aktualisieren.";
  // The refusal hangs on the project as well as on the path: a new container and a new folder are
  // turned down too, and neither may be created.
  for (const std::string& ziel : {pfad, tmp / "anders.dravotalvor", tmp / "ordner"}) {
    auto r = Save(ziel, *f);
    ASSERT_FALSE(r) << ziel;
    EXPECT_EQ(r.error().message(), meldung);
    ASSERT_NE(r.error().as<NeueresFormatFehler>(), nullptr);
    EXPECT_EQ(r.error().as<NeueresFormatFehler>()->Datei, 16);
    EXPECT_TRUE(r.error().is(kNeueresFormat));
  }
  EXPECT_FALSE(EncodeZip(*f));
  EXPECT_FALSE(gibtEs(tmp / "anders.dravotalvor"));
  EXPECT_FALSE(gibtEs(tmp / "ordner"));

  // The path stays blocked for any project until an older file is loaded from it.
  File neu = Default("1");
  // This project is in the current format, so here it is the remembered path that blocks the save.
  EXPECT_EQ(Save(pfad, neu).error().message(), meldung);
  // The path is normalised before it is looked up, so another spelling does not get around the
  // block.
  EXPECT_EQ(Save(tmp.pfad() + "/./neu.json", neu).error().message(), meldung);
  schreiben(pfad, R"({"schemaVersion": 15})");
  // Loading a file in format 15 from the same path lifts the block. Writing the file alone would
  // not show that, as the mark is set and cleared by Load.
  ASSERT_TRUE(Load(pfad));
  EXPECT_TRUE(Save(pfad, neu));
}

TEST(ProjektContainer, LocationWithSeparateStateFolder) {
  TempOrdner tmp;
  File f = realistisch();
  ASSERT_TRUE(SaveFolder(tmp / "p", f));

  // Project data lies in "p", running state goes to "sim". The interface list given here replaces
  // the project's own in the written anlage.json, but not in memory.
  Ort ort{tmp / "p", tmp / "sim", true, std::vector<Interface>{itf("echt")}};
  auto g = LoadAt(ort);  // no "betrieb.json" in the state folder yet
  ASSERT_TRUE(g) << g.error().message();
  // With no state in "sim" yet, turnout positions and placements come from the project folder,
  // while the log starts empty.
  EXPECT_EQ(g->TurnoutPos.size(), 3u);
  EXPECT_TRUE(g->Trains[0].Placement);
  EXPECT_TRUE(g->Logbuch.empty());

  std::vector<std::string> haken;
  NachSpeichernHakenSetzen([&](const std::string& o) { haken.push_back(o); });
  // The learned data is cleared below, so writing gelernt.json would change this stamp.
  const Stempel gelernt = stempel(tmp / "p/gelernt.json");
  g->TurnoutPos["W2"] = 0;
  g->Eingelernt.clear();
  ASSERT_TRUE(SaveAt(ort, *g));
  EXPECT_EQ(stempel(tmp / "p/gelernt.json"), gelernt);  // read-only learned data
  // The changed position W2 = 0 lands in the state folder, and the project's own file keeps 2.
  EXPECT_NE(inhalt(tmp / "sim/betrieb.json").find("\"W2\": 0"), std::string::npos);
  EXPECT_NE(inhalt(tmp / "p/betrieb.json").find("\"W2\": 2"), std::string::npos);
  EXPECT_TRUE(gibtEs(tmp / "sim/journal.json"));
  EXPECT_NE(inhalt(tmp / "p/anlage.json").find("\"id\": \"echt\""), std::string::npos);
  EXPECT_EQ(g->Interfaces.size(), 2u);  // the project keeps its own
  EXPECT_TRUE(haken.empty());           // a dry run's state wakes no snapshot

  // Without a state folder the same save goes to the project itself, and this time the hook is
  // called with its path.
  ASSERT_TRUE(SaveAt(Ort{tmp / "p", "", false, std::nullopt}, f));
  EXPECT_EQ(haken, std::vector<std::string>{tmp / "p"});
  // The hook holds a reference to the local list, so it has to be removed before the test ends.
  NachSpeichernHakenSetzen(nullptr);

  ASSERT_TRUE(ZweigVerwerfen(ort));
  EXPECT_FALSE(gibtEs(tmp / "sim"));
  ASSERT_TRUE(ZweigVerwerfen(ort));  // nothing to remove
  // An empty state folder means there is no branch, so nothing is removed, least of all the
  // project folder.
  ASSERT_TRUE(ZweigVerwerfen(Ort{tmp / "p", "", false, std::nullopt}));
  EXPECT_TRUE(gibtEs(tmp / "p"));
  EXPECT_EQ(Vorbereiten(Ort{}, f).error().message(), "kein Projektordner angegeben");
}

TEST(ProjektContainer, DroppingTheBranchLeavesTheUsersFiles) {
  TempOrdner tmp;
  const Ort ort{tmp / "p", tmp / "p/sim", true, std::nullopt};
  for (const char* name :
       {"betrieb.json", "journal.json", ".dravotalvor-abc.tmp", "notiz.txt", "alt/betrieb.json"})
    schreiben(tmp / "p/sim/" + name, "x");
  // Removal goes by name and only at the top level: the two state files and the temporary file go,
  // while betrieb.json inside "alt" stays.
  ASSERT_TRUE(ZweigVerwerfen(ort));
  EXPECT_EQ(baum(tmp / "p/sim"),
            (std::map<std::string, std::string>{
                {"alt", "<ordner>"}, {"alt/betrieb.json", "x"}, {"notiz.txt", "x"}}));
  schreiben(tmp / "p/sim/betrieb.json", "x");
  std::filesystem::remove(tmp / "p/sim/notiz.txt");
  std::filesystem::remove_all(tmp / "p/sim/alt");
  ASSERT_TRUE(ZweigVerwerfen(ort));
  // With nothing foreign left, the folder itself goes too.
  EXPECT_FALSE(gibtEs(tmp / "p/sim"));
  schreiben(tmp / "p/sim", "eine Datei");
  // A regular file in place of the state folder is reported as an error.
  EXPECT_FALSE(ZweigVerwerfen(ort));
}

TEST(ProjektContainer, VersionsAndSummary) {
  // Parts are compared as numbers, so 9 is below 55, and missing parts count as 0, so "1.2" equals
  // "1.2.0". Text without digits ranks below 0.0.1.
  for (auto [a, b, aelter] :
       std::vector<std::tuple<std::string, std::string, bool>>{{"", "0.3.55", true},
                                                               {"0.3.55", "0.3.55", false},
                                                               {"0.3.9", "0.3.55", true},
                                                               {"1.2", "1.2.0", false},
                                                               {" v1.2rc3", "1.3", true},
                                                               {"0.4", "0.3.55", false},
                                                               {"x.y", "0.0.1", true}})
    EXPECT_EQ(versionOlder(a, b), aelter) << a << " < " << b;
  EXPECT_EQ(versionParts("0.3.55"), (std::vector<int64_t>{0, 3, 55}));
  // Reading stops at the first character that fits neither a number nor a dot, so the 3 after "rc"
  // is not taken as a part.
  EXPECT_EQ(versionParts("v1.2rc3"), (std::vector<int64_t>{1, 2}));

  File f = realistisch();
  Summary s = BuildSummary(&f);
  EXPECT_EQ(json::marshal(s).value(),
            R"({"name":"Bahnhof Nord","appVersion":"1.4.2","editorVersion":"0.4.1",)"
            R"("modified":"2024-06-01T10:11:12+02:00","interfaces":2,"locomotives":2,"tracks":1,)"
            R"("blocks":1,"signals":0,"modules":0,"routes":2,"sections":5})");
  // A name of blanks counts as no name. A null project gets a different placeholder, so the two
  // cases can be told apart.
  f.Project.Name = "  ";
  EXPECT_EQ(BuildSummary(&f).Name, "Unbenanntes Projekt");
  EXPECT_EQ(BuildSummary(nullptr).Name, "Unbekannt");
}

}  // namespace
}  // namespace talvor::project
