// The program's loader reads "last.dravotalvor" from the configuration folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/json.h"
#include "base/sim_clock.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "server/log_ring.h"
#include "server/server.h"

namespace talvor::server {
namespace {

namespace fs = std::filesystem;

// A configuration folder of the test's own: XDG_CONFIG_HOME points into a fresh folder.
class LetztesProjekt : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place with a unique ending, so the pattern has to be a
    // writable string; afterwards muster holds the real folder name.
    std::string muster = (fs::temp_directory_path() / "server-laden-XXXXXX").string();
    ASSERT_NE(mkdtemp(muster.data()), nullptr);
    ordner_ = muster;
    // The old value is copied before setenv replaces it. An empty optional means the variable was
    // not set at all, and TearDown then removes it instead of setting it to an empty text.
    if (const char* alt = std::getenv("XDG_CONFIG_HOME")) alt_ = alt;
    setenv("XDG_CONFIG_HOME", ordner_.c_str(), 1);
  }
  void TearDown() override {
    if (alt_) {
      setenv("XDG_CONFIG_HOME", alt_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(ordner_);
  }

  // The tests put their files in place before calling this, because they look at the loaded
  // project straight after construction. The server gets a pointer to uhr_, so it must not outlive
  // the fixture; each test holds it in a local that ends before TearDown.
  std::unique_ptr<Server> bauen() {
    ServerUmgebung u;
    u.clock = &uhr_;
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.netz = nurAdapter({});
    return std::make_unique<Server>("1.0.2", "127.0.0.1:7061", "t", std::move(u));
  }

  base::SimClock uhr_;
  std::string ordner_;
  std::optional<std::string> alt_;
};

TEST_F(LetztesProjekt, WithoutALastProjectTheServerStartsWithTheDefault) {
  auto s = bauen();
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->project.Project.Name, project::Default("1.0.2", uhr_.now()).Project.Name);
  EXPECT_TRUE(s->project.Interfaces.empty());
}

TEST_F(LetztesProjekt, TheLastProjectIsLoadedAndNormalised) {
  project::File f = project::Default("0.9", uhr_.now());
  f.Project.Name = "Nebenbahn";
  // Both 3 and the "0.9" above differ from the values expected after the start, so the checks
  // below fail if the file is taken over unchanged.
  f.SchemaVersion = 3;
  fs::create_directories(fs::path(ordner_) / "Dravo-TALVOR");
  // Checked before saving: if the path did not follow XDG_CONFIG_HOME, the test stops here and
  // does not write into the user's real configuration.
  ASSERT_EQ(project::DefaultPath(),
            (fs::path(ordner_) / "Dravo-TALVOR" / "last.dravotalvor").string());
  base::Result<void> gespeichert = project::Save(project::DefaultPath(), f);
  ASSERT_TRUE(gespeichert) << gespeichert.error().message();

  auto s = bauen();
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->project.Project.Name, "Nebenbahn");
  EXPECT_EQ(s->project.SchemaVersion, project::kSchemaVersion);
  EXPECT_EQ(s->project.App.Version, "1.0.2");
}

TEST_F(LetztesProjekt, AnUnreadableLastProjectGivesTheDefaultSilently) {
  fs::create_directories(fs::path(ordner_) / "Dravo-TALVOR");
  std::FILE* d = std::fopen(project::DefaultPath().c_str(), "w");
  ASSERT_NE(d, nullptr);
  std::fputs("kein zip", d);
  std::fclose(d);
  auto s = bauen();
  EXPECT_TRUE(s->logRing().zeilen().empty());
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->project.Project.Name, project::Default("1.0.2", uhr_.now()).Project.Name);
}

// A save cut short at the wrong moment left the backup and no container: the program starts
// with the backup, says so in its log, and its next save writes the container again. Its own
// temporary files of more than an hour beside it are gone after the start.
TEST_F(LetztesProjekt, ALostLastProjectComesBackFromItsBackup) {
  project::File f = project::Default("1.0.2", uhr_.now());
  f.Project.Name = "Nebenbahn";
  const std::string c = project::DefaultPath();
  ASSERT_TRUE(project::Save(c, f));
  // The second save finds a container already there and leaves it as the .bak file; both saves
  // carry the same project.
  ASSERT_TRUE(project::Save(c, f));
  fs::remove(c);
  const std::string sicherung = project::testing::inhalt(c + ".bak");
  const std::string rest = (fs::path(c).parent_path() / ".dravotalvor-77.tmp").string();
  project::testing::schreiben(rest, "halb");
  // Two hours, 7200 seconds, is past the one-hour limit. The real time is used and not uhr_, since
  // the age is set on a real file.
  const timespec alt{std::time(nullptr) - 2 * 3600, 0};
  const timespec zeiten[2] = {alt, alt};
  ASSERT_EQ(::utimensat(AT_FDCWD, rest.c_str(), zeiten, 0), 0);

  auto s = bauen();
  {
    // The inner block releases mu before the save request runs on this same thread.
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->project.Project.Name, "Nebenbahn");
    // The path names the container and not the .bak file, so the next save goes to the right
    // place.
    EXPECT_EQ(s->projectPath, c);
  }
  const std::vector<std::string> zeilen = s->logRing().zeilen();
  EXPECT_TRUE(std::any_of(zeilen.begin(), zeilen.end(), [&](const std::string& z) {
    return z.find("Sicherung " + c + ".bak ist geladen") != std::string::npos;
  })) << ::testing::PrintToString(zeilen);
  EXPECT_FALSE(fs::exists(rest));

  http::Request r = http::newRequest("POST", "/api/project/save", *json::marshal(f));
  r.remoteAddr = "127.0.0.1:50000";
  // The value matches the "t" that bauen() hands to the server.
  r.header.set("X-Dravo-Sirdal-Admin", "t");
  http::Recorder rec;
  rec.serve(s->Routes(), r);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(project::Load(c)->Project.Name, "Nebenbahn");
  // No container existed when this save ran, so the good backup must still be there byte for byte.
  EXPECT_EQ(project::testing::inhalt(c + ".bak"), sicherung);
}

}  // namespace
}  // namespace talvor::server
