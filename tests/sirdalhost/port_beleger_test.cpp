/*
 * Checks how a TCP port is traced to the process holding it and put into a German hint. The
 * fixture tests write socket tables and process folders below a temporary root that is handed to
 * the lookup, so the result does not depend on the host. A table row gives the socket's state and
 * inode, and the inode leads to a process through its descriptor links. One test runs the parser
 * on plain text, and the last asks the real kernel tables about a socket it opens itself.
 */
#include "sirdalhost/port_beleger.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace talvor::sirdalhost {
namespace {

namespace fs = std::filesystem;

const std::string kKopf =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// One line of /proc/net/tcp.
std::string zeile(const std::string& lokal, const std::string& fern, const std::string& st,
                  const std::string& inode) {
  // The inode is the tenth field, after slot, two addresses, state, queues, timer, retransmits,
  // uid and timeout.
  return "   0: " + lokal + " " + fern + " " + st +
         " 00000000:00000000 00:00000000 00000000  1000        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}

// A fixture proc folder: the TCP tables and processes with their descriptor links.
class ProcOrdner : public ::testing::Test {
 protected:
  void SetUp() override {
    wurzel_ =
        fs::path(::testing::TempDir()) /
        ("proc-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Leftovers of an aborted run must go first, since create_symlink throws when the link already
    // exists.
    fs::remove_all(wurzel_);
    fs::create_directories(wurzel_ / "net");
  }
  void TearDown() override { fs::remove_all(wurzel_); }

  void schreibe(const fs::path& relativ, const std::string& inhalt) {
    // Opening the stream truncates, so a second call for the same path replaces the table instead
    // of adding to it.
    fs::create_directories((wurzel_ / relativ).parent_path());
    std::ofstream(wurzel_ / relativ) << inhalt;
  }
  void prozess(const std::string& pid, const std::string& comm,
               const std::vector<std::pair<std::string, std::string>>& fds) {
    fs::create_directories(wurzel_ / pid / "fd");
    // An empty name leaves the comm file out altogether, which is how a test gets a process
    // without a name.
    if (!comm.empty()) schreibe(fs::path(pid) / "comm", comm);
    // The links dangle on purpose: as in the real proc folder, only the link text such as
    // socket:[12345] carries the inode.
    for (const auto& [fd, ziel] : fds) fs::create_symlink(ziel, wurzel_ / pid / "fd" / fd);
  }
  std::string hinweis(const std::string& port) {
    return portBelegerHinweis(port, wurzel_.string());
  }

  fs::path wurzel_;
};

TEST_F(ProcOrdner, LauschenderProzessMitName) {
  // Ports are hexadecimal: 1B95 is 7061. State 0A is listening, 01 established.
  schreibe("net/tcp", kKopf + zeile("00000000:1B95", "00000000:0000", "0A", "12345"));
  // Process 99 holds another socket, so the match must be on the inode and not on the first
  // process with a socket.
  prozess("99", "andere\n", {{"0", "/dev/null"}, {"5", "socket:[1]"}});
  prozess("4711", "demo\n", {{"0", "/dev/null"}, {"3", "socket:[12345]"}});
  EXPECT_EQ(hinweis("7061"), "\n\nDort lauscht bereits: demo (PID 4711).");
}

TEST_F(ProcOrdner, SelbstverbindungGewinntAuchNachBestehenderVerbindung) {
  // The self-connection stands second, so an ordinary connection found earlier must not settle the
  // result. Addresses are in little-endian byte order: 0100007F is 127.0.0.1.
  schreibe("net/tcp", kKopf + zeile("0100007F:1B95", "0100007F:C350", "01", "200") +
                          zeile("0100007F:1B95", "0100007F:1B95", "01", "201"));
  std::string h = hinweis("7061");
  EXPECT_TRUE(
      h.starts_with("\n\nEs lauscht dort nichts — den Port hält eine TCP-Selbstverbindung "
                    "(127.0.0.1:7061 → 127.0.0.1:7061). So etwas entsteht, wenn ein "
                    "Programm beim Sirdal anklopft, während er aus ist, und der Kern ihm "
                    "zufällig genau diesen Port als Absender gibt.\n"))
      << h;
  // No process folder exists yet, so the general advice closes the hint.
  EXPECT_TRUE(
      h.ends_with("\nAbhilfe: das Programm schließen, das Dravo-Talvor zuletzt geöffnet "
                  "hatte (meist ein Browserfenster)."))
      << h;

  prozess("812", "chromium", {{"7", "socket:[201]"}});
  EXPECT_TRUE(hinweis("7061").ends_with(
      "\nGehalten von: chromium (PID 812) — dieses Fenster bzw. Programm schließen, dann ist der "
      "Port frei."));
}

TEST_F(ProcOrdner, VerbindungUndUnbekannte) {
  // A process without comm is shown by its id; a listener found only in tcp6 still counts.
  schreibe("net/tcp", kKopf + zeile("0100007F:1B95", "0100007F:C350", "01", "300"));
  EXPECT_EQ(hinweis("7061"), "");  // an established connection without a process: no hint
  prozess("77", "", {{"4", "socket:[300]"}});
  EXPECT_EQ(hinweis("7061"), "\n\nEine bestehende Verbindung hält den Port: 77.");

  schreibe("net/tcp6", kKopf + zeile("00000000000000000000000000000000:1B95",
                                     "00000000000000000000000000000000:0000", "0A", "301"));
  // The connection held by 77 is still in net/tcp, yet the listener wins; nobody holds inode 301,
  // so no name appears.
  EXPECT_EQ(hinweis("7061"), "\n\nDort lauscht bereits ein anderes Programm.");
  EXPECT_EQ(hinweis("8080"), "");
  EXPECT_EQ(hinweis("0"), "");
  EXPECT_EQ(hinweis("abc"), "");
}

TEST_F(ProcOrdner, OhneTabelleKeinHinweis) {
  EXPECT_EQ(hinweis("7061"), "");
  EXPECT_EQ(prozessZuInode(" ", wurzel_.string()), "");
}

TEST(PortZustand, Tabelle) {
  // A port that only appears as the remote side does not count; fields must be more than nine.
  std::string t = kKopf + zeile("0100007F:C350", "0100007F:1B95", "01", "1") +
                  "   1: 0100007F:1B95 00000000:0000 0A 0 0 0 0 0\n" +
                  zeile("0100007F:1B95", "0A00000A:0050", "06", "2");
  // None of the three rows counts: the first has 7061 only as remote port, the second has just
  // nine fields, the third is in state 06.
  EXPECT_EQ(portZustand(t, "7061").zustand, "");
  PortZustand z = portZustand(t + zeile("0100007F:1B95", "0A00000A:0050", "01", "3") +
                                  zeile("0100007F:1B95", "0A00000A:0051", "01", "4"),
                              "7061");
  EXPECT_EQ(z.zustand, "verbunden");
  EXPECT_EQ(z.inode, "4");  // a later established line replaces an earlier one
  // The only row is the first line here, so a table without a heading must work too.
  EXPECT_EQ(portZustand(zeile("00000000:0050", "00000000:0000", "0A", "9"), "80").inode, "9");
}

// The kernel's own tables name this test process as the listener.
TEST(PortBelegerHinweis, EchtesProc) {
  if (!fs::exists("/proc/net/tcp")) GTEST_SKIP() << "no kernel TCP tables";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  // The port is still zero here, so the kernel picks a free one and getsockname reads it back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
  // The socket must stay open until the hint is built, or its row and descriptor link would be
  // gone.
  std::string hinweis = portBelegerHinweis(std::to_string(ntohs(a.sin_port)));
  ::close(fd);
  // The name is the test binary's own comm, which Linux cuts to 15 characters; sirdalhost_test
  // just fits.
  EXPECT_EQ(hinweis,
            "\n\nDort lauscht bereits: sirdalhost_test (PID " + std::to_string(::getpid()) + ").");
}

}  // namespace
}  // namespace talvor::sirdalhost
