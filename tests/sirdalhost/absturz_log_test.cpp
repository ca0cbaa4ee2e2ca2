#include "sirdalhost/absturz_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace talvor::sirdalhost {
namespace {

namespace fs = std::filesystem;

std::string lies(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs f in a forked child, so a redirect of standard error never touches the test runner's;
// returns the child's exit status (0 when f returned true).
int imKind(const std::function<bool()>& f) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(f() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class AbsturzLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ordner_ =
        fs::path(::testing::TempDir()) /
        ("absturz-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(ordner_);
    pfad_ = (ordner_ / "tief" / "Dravo-TALVOR" / "sirdal-stderr.log").string();
  }
  void TearDown() override { fs::remove_all(ordner_); }

  fs::path ordner_;
  std::string pfad_;
};

TEST(AbsturzLogPfad, Konfigurationsordner) {
  auto env = [](std::string xdg, std::string home) {
    return [=](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? xdg : n == "HOME" ? home : "";
    };
  };
  EXPECT_EQ(AbsturzLogPfad(env("/x/cfg", "/home/a")), "/x/cfg/Dravo-TALVOR/sirdal-stderr.log");
  EXPECT_EQ(AbsturzLogPfad(env("", "/home/a")), "/home/a/.config/Dravo-TALVOR/sirdal-stderr.log");
  EXPECT_EQ(AbsturzLogPfad(env("", "")), "Dravo-TALVOR/sirdal-stderr.log");
}

TEST_F(AbsturzLog, ErsteZeileUndUmleitung) {
  ASSERT_EQ(imKind([&] {
              auto r = absturzLogAnlegen(pfad_);
              if (!r || *r != pfad_) return false;
              std::fprintf(stderr, "zweite Zeile\n");
              ::abort();  // a crash: what was written must already be in the file
            }),
            100);
  std::string inhalt = lies(pfad_);
  // "=== Dravo-Talvor Sirdal gestartet 2026-01-31 14:05:09 (PID 4711) ===\n"
  const std::string anfang = "=== Dravo-Talvor Sirdal gestartet ";
  ASSERT_TRUE(inhalt.starts_with(anfang)) << inhalt;
  std::string zeit = inhalt.substr(anfang.size(), 19);
  for (size_t i = 0; i < zeit.size(); ++i) {
    char erwartet = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (erwartet == '0')
      EXPECT_TRUE(zeit[i] >= '0' && zeit[i] <= '9') << zeit;
    else
      EXPECT_EQ(zeit[i], erwartet) << zeit;
  }
  size_t ende = inhalt.find('\n');
  ASSERT_NE(ende, std::string::npos);
  std::string rest = inhalt.substr(anfang.size() + 19, ende + 1 - anfang.size() - 19);
  ASSERT_TRUE(rest.starts_with(" (PID ") && rest.ends_with(") ===\n")) << rest;
  EXPECT_GT(std::stol(rest.substr(6)), 0);
  EXPECT_EQ(inhalt.substr(ende + 1), "zweite Zeile\n");
  EXPECT_EQ(fs::status(pfad_).permissions() & fs::perms::others_write, fs::perms::none);

  // The next run keeps the crashed run beside the new log.
  ASSERT_EQ(imKind([&] { return absturzLogAnlegen(pfad_).has_value(); }), 0);
  EXPECT_EQ(lies(pfad_ + ".1"), inhalt);
  EXPECT_TRUE(lies(pfad_).starts_with("=== Dravo-Talvor Sirdal gestartet "));
}

TEST_F(AbsturzLog, LeeresLogWirdNichtVerschoben) {
  fs::create_directories(fs::path(pfad_).parent_path());
  std::ofstream(pfad_).close();
  std::ofstream(pfad_ + ".1") << "älterer Lauf\n";
  auto datei = absturzLogOeffnen(pfad_);
  ASSERT_TRUE(datei.has_value()) << datei.error().message();
  datei->reset();
  EXPECT_EQ(lies(pfad_ + ".1"), "älterer Lauf\n");
  EXPECT_TRUE(lies(pfad_).starts_with("=== Dravo-Talvor Sirdal gestartet "));
}

TEST_F(AbsturzLog, OrdnerNichtAnlegbar) {
  fs::create_directories(ordner_);
  std::ofstream(ordner_ / "tief") << "eine Datei, kein Ordner";
  auto r = absturzLogOeffnen(pfad_);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("not a directory"), std::string::npos) << r.error().message();
}

TEST_F(AbsturzLog, EinrichtenNachUmgebung) {
  // With standard error on a terminal nothing is touched.
  EXPECT_EQ(imKind([&] {
              int master = ::posix_openpt(O_RDWR | O_NOCTTY);
              if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
              int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
              if (slave < 0 || ::dup2(slave, STDERR_FILENO) < 0) return false;
              ::setenv("XDG_CONFIG_HOME", ordner_.c_str(), 1);
              auto r = AbsturzLogEinrichten();
              return r && r->empty() && !fs::exists(ordner_);
            }),
            0);
  // Otherwise the log lands in the configuration folder.
  EXPECT_EQ(imKind([&] {
              int null = ::open("/dev/null", O_RDONLY);
              int rohr[2];
              if (null < 0 || ::pipe(rohr) != 0 || ::dup2(rohr[1], STDERR_FILENO) < 0) return false;
              ::setenv("XDG_CONFIG_HOME", ordner_.c_str(), 1);
              auto r = AbsturzLogEinrichten();
              return r && *r == (ordner_ / "Dravo-TALVOR" / "sirdal-stderr.log").string();
            }),
            0);
  EXPECT_TRUE(fs::exists(ordner_ / "Dravo-TALVOR" / "sirdal-stderr.log"));
  // /dev/null is a character device but no terminal: a service that discards its output keeps
  // the crash log all the same.
  fs::remove_all(ordner_);
  EXPECT_EQ(imKind([&] {
              int null = ::open("/dev/null", O_WRONLY);
              if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) return false;
              ::setenv("XDG_CONFIG_HOME", ordner_.c_str(), 1);
              auto r = AbsturzLogEinrichten();
              return r && *r == (ordner_ / "Dravo-TALVOR" / "sirdal-stderr.log").string();
            }),
            0);
  EXPECT_TRUE(fs::exists(ordner_ / "Dravo-TALVOR" / "sirdal-stderr.log"));
}

// A run that writes a lot keeps its log below the limit: past it, the log moves to ".1" and
// writing goes on in a fresh one. In a fresh run of this binary (the watch is a thread).
TEST_F(AbsturzLog, WirdImLaufBeiZehnMiBNachEinsVerschoben) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(30);
        if (!absturzLogAnlegen(pfad_)) ::_exit(2);
        const std::string zeile(1023, 'x');
        for (long long n = 0; n <= kAbsturzLogGrenze; n += 1024)
          std::fprintf(stderr, "%s\n", zeile.c_str());
        // Moved and switched over: ".1" is there and standard error writes to the fresh file
        // (the watch opens it, writes its first line, then switches).
        auto umgestellt = [&] {
          struct stat fehler {};
          struct stat neu {};
          if (!fs::exists(pfad_ + ".1") || ::fstat(STDERR_FILENO, &fehler) != 0) return false;
          return ::stat(pfad_.c_str(), &neu) == 0 && fehler.st_ino == neu.st_ino;
        };
        // The watch looks once a second; a loaded machine may take far longer to move 10 MiB.
        for (int i = 0; i < 2500 && !umgestellt(); ++i) ::usleep(10'000);
        std::fprintf(stderr, "danach\n");
        bool gut = fs::file_size(pfad_ + ".1") > static_cast<uintmax_t>(kAbsturzLogGrenze) &&
                   lies(pfad_).starts_with("=== Dravo-Talvor Sirdal: Fortsetzung ") &&
                   lies(pfad_).ends_with(" ===\ndanach\n");
        ::_exit(gut ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvor::sirdalhost
