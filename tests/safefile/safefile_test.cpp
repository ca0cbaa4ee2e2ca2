/*
 * Checks that a file is replaced completely or not at all. Data goes into a temporary file in the
 * target's folder and is then renamed over the target, so a failure on the way leaves the old
 * content in place. After both success and failure the tests list the folder, since a forgotten
 * temporary file would show up there. Error messages are compared by wording, with the random
 * digits of the temporary name left out.
 */
#include "safefile/safefile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace talvor::safefile {
namespace {

namespace fs = std::filesystem;

class SafefileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("safefile-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    // Clears what an earlier run with the same process number may have left behind; the folder
    // listings expect an empty start.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

// Permission bits including setuid, setgid and sticky, without the file type. If stat fails, the
// zeroed struct yields 0.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(SafefileTest, NewTargetGetsDataAndMode) {
  const fs::path target = dir_ / "sprache.json";
  // The mask belongs to the whole process, so the old one is kept and put back for the tests that
  // follow.
  const mode_t oldMask = ::umask(022);
  ASSERT_TRUE(Write(target, "{\"version\":1}\n", 0600, ".sprache-*.json"));
  EXPECT_EQ(ReadFile(target).value(), "{\"version\":1}\n");
  EXPECT_EQ(modeOf(target), 0600u);
  // The mode is set exactly, not filtered by the process's umask.
  ::umask(077);
  ASSERT_TRUE(Write(dir_ / "offen.bin", "x", 0644, ".offen-*.tmp"));
  ::umask(oldMask);
  // Under the mask 077 a plain create with 0644 would end up as 0600.
  EXPECT_EQ(modeOf(dir_ / "offen.bin"), 0644u);
  EXPECT_EQ(names(), (std::vector<std::string>{"offen.bin", "sprache.json"}));
}

TEST_F(SafefileTest, OverwritesAndWritesEmptyData) {
  const fs::path target = dir_ / "a.json";
  ASSERT_TRUE(Write(target, "alt und lang", 0600, ".a-*.json"));
  ASSERT_TRUE(Write(target, "neu", 0600, ".a-*.json"));
  // The new text is shorter than the old one; writing over it in place could leave "und lang"
  // behind.
  EXPECT_EQ(ReadFile(target).value(), "neu");
  ASSERT_TRUE(Write(target, "", 0600, ".a-*.json"));
  EXPECT_EQ(ReadFile(target).value(), "");
  EXPECT_EQ(names(), std::vector<std::string>{"a.json"});
}

TEST_F(SafefileTest, MissingFolderFailsWithGoWordsAndCreatesNothing) {
  const fs::path target = dir_ / "fehlt" / "a.json";
  auto r = Write(target, "x", 0600, ".a-*.json");
  ASSERT_FALSE(r);
  const std::string& m = r.error().message();
  const std::string start = "open " + (dir_ / "fehlt" / ".a-").string();
  // The digits between ".a-" and ".json" are random, so the start and the end are compared
  // separately. The last 32 characters are ".json" (5), ": " (2) and the system's text (25).
  EXPECT_EQ(m.substr(0, start.size()), start) << m;
  EXPECT_EQ(m.substr(m.size() - 32), ".json: no such file or directory") << m;
  EXPECT_TRUE(names().empty());
}

// Here the data is already written when the last step fails, so the temporary file exists and must
// be removed again.
TEST_F(SafefileTest, FailedRenameLeavesNoTemporaryFile) {
  // A directory in the target's place cannot be replaced by a file.
  const fs::path target = dir_ / "ziel";
  fs::create_directory(target);
  fs::create_directory(target / "drin");
  auto r = Write(target, "x", 0600, ".ziel-*");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().substr(0, 7), "rename ");
  EXPECT_NE(r.error().message().find(" " + target.string() + ": "), std::string::npos)
      << r.error().message();
  EXPECT_EQ(names(), std::vector<std::string>{"ziel"});
  EXPECT_TRUE(fs::is_directory(target / "drin"));
}

TEST_F(SafefileTest, FailedWriteKeepsOldTargetWhole) {
  const fs::path target = dir_ / "anlage.json";
  ASSERT_TRUE(Write(target, "altes Projekt", 0644, ".dravotalvor-*.tmp"));
  // A file size limit makes the write stop half-way, like a full disk.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit klein = old;
  // Lowers just the soft limit, which an ordinary process may raise again afterwards. 8 of the 100
  // bytes fit.
  klein.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &klein), 0);
  auto r = Write(target, std::string(100, 'n'), 0644, ".dravotalvor-*.tmp");
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are restored before the checks, because a failing ASSERT leaves the function
  // at once and would keep them for the rest of the run.
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(r);
  const std::string& m = r.error().message();
  EXPECT_EQ(m.substr(0, 6), "write ") << m;
  EXPECT_EQ(m.substr(m.size() - 16), ": file too large") << m;
  EXPECT_EQ(ReadFile(target).value(), "altes Projekt");
  EXPECT_EQ(names(), std::vector<std::string>{"anlage.json"});
}

TEST_F(SafefileTest, PatternShapesTheTemporaryName) {
  // The rename makes the temporary name invisible; a failing rename shows it in its error.
  const fs::path target = dir_ / "ziel";
  fs::create_directory(target);
  fs::create_directory(target / "drin");
  // Provokes a failing rename and cuts the temporary path out of the message: 7 is the length of
  // "rename ", and the path ends at the next blank. This works as long as the temporary folder's
  // path contains no blank.
  const auto tempName = [&](std::string_view pattern) {
    auto r = Write(target, "x", 0600, pattern);
    const std::string m = r ? "" : r.error().message();
    const std::string from = m.substr(7, m.find(' ', 7) - 7);  // "rename <temp> <target>: ..."
    return fs::path(from).filename().string();
  };
  const auto isDigits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string mitStern = tempName(".ziel-*.json");
  // ".ziel-" has 6 characters and ".json" has 5, so more than 11 means at least one digit between
  // them.
  ASSERT_GT(mitStern.size(), 11u);
  EXPECT_EQ(mitStern.substr(0, 6), ".ziel-");
  EXPECT_EQ(mitStern.substr(mitStern.size() - 5), ".json");
  EXPECT_TRUE(isDigits(mitStern.substr(6, mitStern.size() - 11))) << mitStern;

  // Without a "*" the digits go to the end of the name.
  const std::string ohneStern = tempName(".ziel.tmp");
  EXPECT_EQ(ohneStern.substr(0, 9), ".ziel.tmp");
  EXPECT_TRUE(isDigits(ohneStern.substr(9))) << ohneStern;

  // Only the last "*" is replaced.
  const std::string zwei = tempName("a*b*c");
  EXPECT_EQ(zwei.substr(0, 3), "a*b");
  EXPECT_EQ(zwei.back(), 'c');
  // The name without "a*b" (3) and "c" (1) leaves size - 4 digits.
  EXPECT_TRUE(isDigits(zwei.substr(3, zwei.size() - 4))) << zwei;

  // Two calls with one pattern must not get the same name, or parallel writers could use each
  // other's file.
  EXPECT_NE(tempName(".ziel-*"), tempName(".ziel-*"));
  EXPECT_EQ(names(), std::vector<std::string>{"ziel"});

  // A slash in the pattern would move the temporary file to another folder. It is refused with its
  // own message, even before the missing folder "sub" is noticed.
  auto r = Write(dir_ / "a", "x", 0600, "sub/.a-*");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "createtemp sub/.a-*: pattern contains path separator");
}

TEST_F(SafefileTest, ReadFileReportsMissingFile) {
  auto r = ReadFile(dir_ / "nicht.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "open " + (dir_ / "nicht.json").string() + ": no such file or directory");
}

}  // namespace
}  // namespace talvor::safefile
