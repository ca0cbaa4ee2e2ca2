// What a small upload that unpacks into a huge project file costs the server: the inspect
// route over real HTTP on 127.0.0.1, measured in a child process of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "project/fixtures.h"
#include "project/zip_archiv.h"
#include "server/http_anfrage.h"
#include "server/server.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKb(const std::string& feld) {
  std::ifstream in("/proc/self/status");
  std::string zeile;
  while (std::getline(in, zeile))
    if (zeile.starts_with(feld + ":")) return std::stol(zeile.substr(feld.size() + 1));
  return -1;
}

// A 60 MiB "project.json" whose unknown member holds a 30-million-element array, deflated into
// a zip of about 62 KB.
std::string riesenZip() {
  constexpr size_t kElemente = 30'000'000;
  constexpr size_t kGroesse = 60u << 20;
  std::string json = R"({"schemaVersion":15,"project":{"name":"Riese"},"unbekannt":[)";
  json.reserve(kGroesse);
  for (size_t i = 0; i < kElemente; ++i) json += i == 0 ? "0" : ",0";
  json.append(kGroesse - json.size() - 2, ' ');
  json += "]}";
  auto zip = project::ZipSchreiber::neu();
  if (!zip || !zip->hinzufuegen("project.json", json, true, true)) return "";
  auto bytes = zip->schliessen();
  return bytes ? *bytes : "";
}

// Runs in the child: the server on a free port, one inspect request with the upload. Prints
// "status rss-before peak" in KiB to `fd`.
[[noreturn]] void kindMisst(int fd, const std::string& zip) {
  project::testing::TempOrdner konfig;
  project::testing::TempOrdner arbeit;
  int status = 0;
  long vorher = 0;
  long spitze = 0;
  {
    EchterHttpServer http;
    const std::string cfg = konfig.pfad();
    auto server = std::make_unique<Server>("1.0.2", http.adresse(), "token",
                                           stilleUmgebung([cfg](std::string_view n) {
                                             return n == "XDG_CONFIG_HOME" ? cfg : std::string();
                                           }));
    server->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    {
      base::MutexLock lock(server->mu);
      server->workspaceDir = arbeit.pfad();
    }
    http.starten(server->Routes());
    // The high-water mark starts again from what is resident now.
    vorher = statusKb("VmRSS");
    if (std::ofstream clear("/proc/self/clear_refs"); clear) clear << "5";
    const std::string antwort = anfrage(
        http.adresse(), "POST /api/project/inspect HTTP/1.1\r\nHost: pc\r\n"
                        "X-Dravo-Sirdal-Admin: token\r\nContent-Type: application/zip\r\n"
                        "Content-Length: " +
                            std::to_string(zip.size()) + "\r\nConnection: close\r\n\r\n" + zip);
    spitze = statusKb("VmHWM");
    status = antwort.size() >= 12 ? std::stoi(antwort.substr(9, 3)) : -1;
    http.beenden();
  }
  dprintf(fd, "%d %ld %ld", status, vorher, spitze);
  _exit(0);
}

// The upload is read and answered, and the server's resident memory grows by less than
// 200 MB at its peak. The figure is taken under AddressSanitizer too, whose shadow memory and
// quarantine of freed blocks only add to it.
TEST(ProjektSpeicher, AHugeUnknownMemberInASmallZipStaysWithinBounds) {
  const std::string zip = riesenZip();
  ASSERT_FALSE(zip.empty());
  EXPECT_LT(zip.size(), 100'000u);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t kind = fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    close(fds[0]);
    kindMisst(fds[1], zip);
  }
  close(fds[1]);
  std::string bericht;
  char buf[128];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) bericht.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int wstatus = 0;
  ASSERT_EQ(waitpid(kind, &wstatus, 0), kind);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << bericht;
  int status = 0;
  long vorher = 0;
  long spitze = 0;
  ASSERT_EQ(std::sscanf(bericht.c_str(), "%d %ld %ld", &status, &vorher, &spitze), 3) << bericht;
  EXPECT_EQ(status, 200);
  const long zuwachsMB = (spitze - vorher) * 1024 / 1'000'000;
  std::printf("Spitze des Speicherzuwachses: %ld MB\n", zuwachsMB);
  EXPECT_LT(zuwachsMB, 200);
}

}  // namespace
}  // namespace talvor::server
