// A save killed at any moment leaves every file of the project either wholly old or wholly new.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "project/beispiele.h"
#include "project/bilder.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/ordner.h"

namespace talvor::project {
namespace {

using namespace testing;

File fassung(bool zweite) {
  File f;
  EXPECT_TRUE(json::unmarshal(kRealistischesProjekt, f));
  const std::string bild = zweite ? "bild zwei" : "bild eins";
  f.TrackPlan.Model.asObject()["buildings"] =
      json::Value::Array{json::Value::Object{{"kind", "logo"}, {"bild", BildKennung(bild)}}};
  f.Bilder[BildKennung(bild)] = std::make_shared<const std::string>(bild);
  if (zweite) {  // something new in every file
    f.Project.Name = "Zweite Fassung";
    f.TurnoutPos["W10"] = 2;
    f.Eingelernt["L1"]->Steps = 28;
    f.Logbuch.push_back(json::Value::Object{{"msg", "neu"}});
    // A large plan, so that a write takes long enough to be caught in the middle.
    json::Value::Array insts;
    for (int i = 0; i < 5000; ++i)
      insts.push_back(json::Value::Object{{"uid", i}, {"typ", "gerade"}, {"x", i * 1.5}});
    f.TrackPlan.Model.asObject()["insts"] = std::move(insts);
  }
  return f;
}

TEST(ProjektAbsturz, KilledSaveLeavesEveryFileWhole) {
  TempOrdner tmp;
  const std::string ordner = tmp / "anlage";
  const std::string container = tmp / "anlage.dravotalvor";
  const File fassungen[2] = {fassung(false), fassung(true)};

  // Every file's two acceptable contents.
  std::map<std::string, std::set<std::string>> erlaubt;
  for (const File& f : fassungen) {
    auto teile = Split(&f);
    ASSERT_TRUE(teile);
    erlaubt[ordner + "/anlage.json"].insert(teile->anlage);
    erlaubt[ordner + "/betrieb.json"].insert(teile->betrieb);
    erlaubt[ordner + "/gelernt.json"].insert(teile->gelernt);
    erlaubt[ordner + "/journal.json"].insert(teile->journal);
    auto zip = EncodeZip(f);
    ASSERT_TRUE(zip);
    erlaubt[container].insert(*zip);
    erlaubt[container + ".bak"].insert(*zip);
    for (const auto& [id, bytes] : f.Bilder)
      erlaubt[ordner + "/bilder/" + id + ".png"].insert(*bytes);
  }
  ASSERT_TRUE(SaveFolder(ordner, fassungen[0]));
  ASSERT_TRUE(Save(container, fassungen[0]));

  for (int runde = 0; runde < 12; ++runde) {
    int rohr[2];
    ASSERT_EQ(::pipe(rohr), 0);
    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      ::close(rohr[0]);
      for (unsigned i = 1;; ++i) {
        const char c = 'x';
        if (::write(rohr[1], &c, 1) != 1) ::_exit(2);
        const File& f = fassungen[i % 2];
        if (!SaveFolder(ordner, f) || !Save(container, f)) ::_exit(3);
      }
    }
    ::close(rohr[1]);
    // Let the child start a few saves, then kill it in the middle of the next one.
    char c;
    for (int i = 0; i < 1 + runde % 4; ++i) ASSERT_EQ(::read(rohr[0], &c, 1), 1);
    ::kill(kind, SIGKILL);
    int status = 0;
    ::waitpid(kind, &status, 0);
    ::close(rohr[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

    for (const auto& [pfad, inhalte] : erlaubt) {
      if (!gibtEs(pfad)) {
        EXPECT_TRUE(pfad.ends_with(".png") || pfad.ends_with(".bak")) << pfad;
        continue;
      }
      EXPECT_TRUE(inhalte.contains(inhalt(pfad))) << "Runde " << runde << ": " << pfad;
    }
    auto geladen = LoadFolder(ordner);
    EXPECT_TRUE(geladen) << geladen.error().message();
    EXPECT_TRUE(Load(container)) << runde;
  }
}

// A save stopped dead between any two of its steps (the child kills itself there): the
// container is always whole and loads, holding the old or the new state, and the backup is
// either the one from before or the old container, never missing or half.
TEST(ProjektAbsturz, AContainerSaveKilledAtEachStepLeavesAProjectThatLoads) {
  File vorig = fassung(false);
  vorig.Project.Name = "Vorige Fassung";
  const File alt = fassung(false);
  const File neu = fassung(true);
  const std::string vorigZip = *EncodeZip(vorig), altZip = *EncodeZip(alt),
                    neuZip = *EncodeZip(neu);
  struct Fall {
    std::string halt;
    bool neuDa;  // the new container is in place
    bool altGesichert;  // the old container is the backup
  };
  const Fall faelle[] = {{"geschrieben", false, false},
                         {"verknuepft", false, false},
                         {"gesichert", false, true},
                         {"aktiviert", true, true}};
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.halt);
    TempOrdner tmp;
    const std::string c = tmp / "anlage.dravotalvor";
    ASSERT_TRUE(Save(c, vorig));
    ASSERT_TRUE(Save(c, alt));
    ASSERT_EQ(inhalt(c + ".bak"), vorigZip);

    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      ArchivSchrittHakenSetzen([&](std::string_view schritt) {
        if (schritt == fall.halt) ::kill(::getpid(), SIGKILL);
      });
      (void)Save(c, neu);
      ::_exit(0);  // the step was never reached
    }
    int status = 0;
    ::waitpid(kind, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save ran past " << fall.halt;

    EXPECT_EQ(inhalt(c), fall.neuDa ? neuZip : altZip);
    EXPECT_EQ(inhalt(c + ".bak"), fall.altGesichert ? altZip : vorigZip);
    auto geladen = Load(c);
    ASSERT_TRUE(geladen) << geladen.error().message();
    EXPECT_EQ(geladen->Project.Name, (fall.neuDa ? neu : alt).Project.Name);
    // What the kill leaves beside them is only this program's temporary files.
    for (const auto& e : std::filesystem::directory_iterator(tmp.pfad())) {
      const std::string n = e.path().filename().string();
      if (n == "anlage.dravotalvor" || n == "anlage.dravotalvor.bak") continue;
      EXPECT_TRUE(n.starts_with(".dravotalvor-") && n.ends_with(".tmp")) << n;
    }
    // The next save goes through as usual.
    ASSERT_TRUE(Save(c, neu));
    EXPECT_EQ(inhalt(c), neuZip);
    EXPECT_EQ(inhalt(c + ".bak"), fall.neuDa ? neuZip : altZip);
  }
}

}  // namespace
}  // namespace talvor::project
