// App window or default browser: the choice of browser in an injected environment, the stored
// mode, and the start watch with real (fake) programs.
#include "talvorfenster/fenster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "safefile/safefile.h"

namespace talvor::talvorfenster {
namespace {

using ::testing::ElementsAre;

// Process number and test name keep parallel runs and other tests apart, and leftovers under the
// same name are cleared first. It may only be called while a test runs, since current_test_info()
// is null otherwise.
std::filesystem::path testOrdner() {
  std::filesystem::path p = std::filesystem::path(::testing::TempDir()) /
                            ("fenster-" + std::to_string(getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// The folder goes with the test, so that runs leave nothing in the temporary folder.
void wegraeumen(const std::filesystem::path& p) {
  // With the error code remove_all reports a failure instead of throwing, so a failed clean-up
  // does not fail the test.
  std::error_code fehler;
  std::filesystem::remove_all(p, fehler);
}

// Commands and paths that a test does not list do not exist, whatever is installed on the machine.
// Both lambdas copy their table, because they outlive this call.
Umgebung leer(std::set<std::string> da, std::map<std::string, std::string> befehle) {
  Umgebung u;
  u.system = "linux";
  u.suchen = [befehle](std::string_view b) -> std::optional<std::string> {
    auto it = befehle.find(std::string(b));
    if (it == befehle.end()) return std::nullopt;
    return it->second;
  };
  u.gibtEs = [da](const std::string& p) { return da.count(p) > 0; };
  u.home = "/home/u";
  u.konfig = "/home/u/.config/Dravo-TALVOR";
  return u;
}

TEST(Starter, OnlyTheFlatpakChromium) {
  // The Flatpak needs both the installed app's folder and the flatpak command; with the command
  // alone the next test finds no starter. Its profile goes under the app's own folder in
  // ~/.var/app, not under konfig.
  Umgebung u = leer({"/home/u/.local/share/flatpak/app/org.chromium.Chromium"},
                    {{"flatpak", "/usr/bin/flatpak"}});
  std::optional<starter> s = starterSuchen(u);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "Chromium (Flatpak)");
  EXPECT_EQ(s->Prog, "/usr/bin/flatpak");
  EXPECT_THAT(
      startArgumente(*s, "http://localhost:7061/"),
      ElementsAre("run", "org.chromium.Chromium",
                  "--user-data-dir=/home/u/.var/app/org.chromium.Chromium/config/talvor-fenster",
                  "--class=Dravo-Talvor", "--no-first-run", "--no-default-browser-check",
                  "--app=http://localhost:7061/"));
}

TEST(Starter, TheFirstCommandOnThePathWinsAndWithoutConfigurationThereIsNoProfile) {
  // The map sorts brave-browser before chromium, so the winner can only come from the order in
  // which starterSuchen asks.
  Umgebung u = leer({}, {{"chromium", "/usr/bin/chromium"}, {"brave-browser", "/usr/bin/brave"}});
  u.konfig = "";
  std::optional<starter> s = starterSuchen(u);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Prog, "/usr/bin/chromium");
  EXPECT_THAT(startArgumente(*s, "x"), ElementsAre("--class=Dravo-Talvor", "--no-first-run",
                                                   "--no-default-browser-check", "--app=x"));
  EXPECT_FALSE(starterSuchen(leer({}, {{"flatpak", "/usr/bin/flatpak"}})));
  // Without a configuration folder there is no file: reading falls back to "fenster", and writing
  // does nothing yet counts as success.
  EXPECT_EQ(wahlPfad(u), "");
  EXPECT_EQ(wahlLesen(wahlPfad(u)), "fenster");
  EXPECT_TRUE(wahlSchreiben(wahlPfad(u), "browser"));
}

TEST(Starter, LocalAddressesBecomeLocalhostInTheAppWindowOnly) {
  // Only the loopback host is replaced; port, path and query stay, and an address without a port
  // gets none. Other hosts and text that is no address pass through unchanged.
  for (auto [ein, aus] : {std::pair{"http://127.0.0.1:7061/", "http://localhost:7061/"},
                          {"http://[::1]:7061/?tab=system", "http://localhost:7061/?tab=system"},
                          {"http://127.0.0.1/", "http://localhost/"},
                          {"http://192.168.0.40:7061/", "http://192.168.0.40:7061/"},
                          {"kein url", "kein url"}})
    EXPECT_EQ(appAdresse(ein), aus) << ein;
}

TEST(Wahl, TheStoredModeIsReadCarefullyAndWrittenPrivately) {
  // This subfolder does not exist yet, so wahlSchreiben has to create it, and the first read meets
  // a missing file.
  std::filesystem::path ordner = testOrdner() / "Dravo-TALVOR";
  std::string pfad = (ordner / "talvor-fenster.json").string();
  EXPECT_EQ(wahlLesen(pfad), "fenster");
  // Blanks and capitals are removed before saving, as the exact file content below shows.
  ASSERT_TRUE(wahlSchreiben(pfad, " Browser "));
  base::Result<std::string> text = safefile::ReadFile(pfad);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"version\": 1,\n  \"modus\": \"browser\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(pfad.c_str(), &st), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct Fall {
    std::string inhalt;
    std::string modus;
  };
  // Just version 1 with a known mode counts. Another version, a missing one, broken JSON or an
  // unknown mode all fall back to "fenster".
  for (const Fall& f : {Fall{R"({"version":1,"modus":"Browser "})", "browser"},
                        Fall{R"({"version":2,"modus":"browser"})", "fenster"},
                        Fall{R"({"modus":"browser"})", "fenster"}, Fall{"kaputt", "fenster"},
                        Fall{R"({"version":1,"modus":"irgendwas"})", "fenster"}}) {
    // The unnamed stream closes at the end of the statement, so the content is in the file before
    // wahlLesen opens it.
    std::ofstream(pfad, std::ios::trunc) << f.inhalt;
    EXPECT_EQ(wahlLesen(pfad), f.modus) << f.inhalt;
  }
  wegraeumen(ordner.parent_path());
}

// Real programs: a fake browser and a fake default opener that writes its argument to a file.
class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    ordner = testOrdner();
    aufruf = (ordner / "geoeffnet").string();
    // The argument is written to a second file and then renamed, because a rename shows the whole
    // file or none. Otherwise geoeffnet could read it half written. printf adds no newline, so the
    // text can be compared exactly.
    skript("xdg-open",
           "printf '%s' \"$1\" > '" + aufruf + ".tmp' && mv '" + aufruf + ".tmp' '" + aufruf + "'");
  }
  void TearDown() override { wegraeumen(ordner); }
  std::string skript(const std::string& name, const std::string& rumpf) {
    std::string p = (ordner / name).string();
    std::ofstream(p) << "#!/bin/sh\n" << rumpf << "\n";
    std::filesystem::permissions(p, std::filesystem::perms(0755));
    return p;
  }
  // Only "chromium" is found, and it runs the given script body. The empty konfig leaves out the
  // profile folder, and the fake opener keeps the machine's own browser from starting.
  Umgebung mitBrowser(const std::string& rumpf) {
    Umgebung u = leer({}, {{"chromium", skript("chromium", rumpf)}});
    u.konfig = "";
    u.standardOeffner = (ordner / "xdg-open").string();
    return u;
  }
  // The default opener's argument once it has come, "" when it did not within `frist`.
  std::string geoeffnet(std::chrono::milliseconds frist) {
    // Polls every 10 ms and returns as soon as the file is there; a test that expects "" therefore
    // waits the whole time.
    auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
      if (base::Result<std::string> t = safefile::ReadFile(aufruf)) return *t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  std::filesystem::path ordner;
  std::string aufruf;
};

TEST_F(Start, ABrowserThatFailsAtOnceHandsTheAddressToTheDefaultBrowser) {
  Oeffner o(mitBrowser("exit 1"));
  auto beginn = std::chrono::steady_clock::now();
  ASSERT_TRUE(o.Oeffne("http://127.0.0.1:7061/"));
  // The default browser gets the address as it was given; the change to localhost applies to the
  // app window alone.
  EXPECT_EQ(geoeffnet(std::chrono::seconds(5)), "http://127.0.0.1:7061/");
  // The fallback has to follow the browser's exit promptly; the 5 s above are only the limit for
  // waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - beginn, std::chrono::milliseconds(1500));
}

TEST_F(Start, ABrowserThatEndsWellOrRunsOnIsLeftAlone) {
  // One browser ends at once with success, the other still runs when the 2 s of waiting are over.
  // exec turns the shell itself into sleep, so the started process is the one that runs on.
  for (const char* rumpf : {"exit 0", "exec sleep 3"}) {
    Oeffner o(mitBrowser(rumpf));
    ASSERT_TRUE(o.Oeffne("http://127.0.0.1:7061/"));
    EXPECT_EQ(geoeffnet(std::chrono::milliseconds(2000)), "") << rumpf;
  }
}

TEST_F(Start, NoBrowserOrTheStoredChoiceOpenTheDefaultBrowser) {
  Umgebung u = leer({}, {});
  u.konfig = (ordner / "Dravo-TALVOR").string();
  u.standardOeffner = (ordner / "xdg-open").string();
  Oeffner o(u);
  // Saves the mode under konfig; OeffneNachWahl then follows it.
  ASSERT_TRUE(o.Waehlen("browser"));
  EXPECT_EQ(o.Wahl(), "browser");
  ASSERT_TRUE(o.OeffneNachWahl("http://127.0.0.1:7061/"));
  EXPECT_EQ(geoeffnet(std::chrono::seconds(5)), "http://127.0.0.1:7061/");
  u.standardOeffner = (ordner / "fehlt").string();
  Oeffner ohne(u);
  base::Result<void> r = ohne.BrowserOeffnen("x");
  ASSERT_FALSE(r);
  // Only the start is compared, since the rest is the reason why the program could not be started.
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("Browser konnte nicht geöffnet werden: "));
}

// The program blocks SIGINT and SIGTERM for its signal waiter and ignores SIGPIPE; a browser
// it starts must not inherit that, or it could not be ended the usual way. The script reads its
// masks with the shell's own commands before its first fork (the shell blocks every signal
// around a fork, and a forked command starts with none blocked).
TEST_F(Start, TheBrowserStartsWithNoSignalBlockedOrIgnored) {
  const std::string masken = (ordner / "masken").string();
  sigset_t block, vorher;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  // A child process inherits the blocked signals of the thread that starts it, and ignored signals
  // stay ignored through exec. This sets up the state the browser must not get.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &vorher), 0);
  auto alterPipe = std::signal(SIGPIPE, SIG_IGN);
  {
    // The pattern Sig[BI]* picks the lines SigBlk and SigIgn out of the shell's own status. The
    // rename makes the file appear complete, so the wait below only has to check that it exists.
    Oeffner o(
        mitBrowser("while read -r z; do case \"$z\" in Sig[BI]*) echo \"$z\";; esac; done < "
                   "/proc/$$/status > '" +
                   masken + ".tmp' && mv '" + masken + ".tmp' '" + masken + "'"));
    ASSERT_TRUE(o.Oeffne("http://127.0.0.1:7061/"));
    auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(masken) && std::chrono::steady_clock::now() < ende)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both settings belong to the test program and would affect later tests, so they are put back
  // before the result is read and checked.
  std::signal(SIGPIPE, alterPipe);
  pthread_sigmask(SIG_SETMASK, &vorher, nullptr);
  base::Result<std::string> t = safefile::ReadFile(masken);
  ASSERT_TRUE(t);
  unsigned long long blockiert = 0, ignoriert = 0;
  ASSERT_EQ(std::sscanf(t->c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blockiert, &ignoriert), 2)
      << *t;
  // Signal n is bit n - 1 of the mask: SIGINT (2) is 0x2, SIGPIPE (13) is 0x1000 and SIGTERM (15)
  // is 0x4000.
  const auto bit = [](int sig) { return 1ULL << (sig - 1); };
  EXPECT_EQ(blockiert & (bit(SIGINT) | bit(SIGTERM)), 0u) << *t;
  EXPECT_EQ(ignoriert & bit(SIGPIPE), 0u) << *t;
}

}  // namespace
}  // namespace talvor::talvorfenster
