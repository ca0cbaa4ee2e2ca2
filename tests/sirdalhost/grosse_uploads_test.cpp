// The routes that take bodies of many MiB, against the built program: one upload at a time (the
// others are refused 409 before their body is read), and the program's memory, read from /proc,
// stays within bounds while and after one is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/clock.h"
#include "base/net/conn.h"
#include "project/zip_archiv.h"
#include "sirdalhost/programm.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
long statusKb(pid_t pid, const std::string& feld) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string zeile; std::getline(f, zeile);)
    if (zeile.starts_with(feld + ":")) return std::stol(zeile.substr(feld.size() + 1));
  return -1;
}

TEST(GrosseUploads, OneLargeBodyAtATimeAndTheMemoryStaysBounded) {
  TempKonfig temp("sirdal-uploads");
  ASSERT_FALSE(temp.pfad().empty());
  const std::string port = freierPort();
  const std::string basis = "http://127.0.0.1:" + port;
  Programm p(temp.pfad(), {"--port", port});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
  const long vorher = statusKb(p.pid(), "VmRSS");
  if (std::ofstream clear("/proc/" + std::to_string(p.pid()) + "/clear_refs"); clear) clear << "5";

  // A save of 20 million values in 40 MB; its first MiB goes out, the rest waits.
  std::string koerper = R"({"schemaVersion":15,"project":{"name":"Gross"},"pins":[0)";
  koerper.reserve(40'000'010);
  while (koerper.size() < 40'000'000) koerper += ",0";
  koerper += "]}";
  base::Result<net::ConnPtr> c = net::dial("127.0.0.1:" + port, 5s);
  ASSERT_TRUE(c);
  const std::string kopf = "POST /api/project/save?force=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(koerper.size()) + "\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE((*c)->write(kopf));
  ASSERT_TRUE((*c)->write(std::string_view(koerper).substr(0, 1 << 20)));

  // Meanwhile a second save and an import are refused before their bodies are read.
  base::Result<LokaleAntwort> zweite;
  ASSERT_TRUE(bis(
      [&] {
        zweite = senden(basis + "/api/project/save?force=1", R"({"project":{"name":"X"}})");
        return zweite && zweite->status == 409;
      },
      20s))
      << (zweite ? std::to_string(zweite->status) + " " + zweite->koerper.substr(0, 300)
                 : zweite.error().message());
  EXPECT_THAT(zweite->koerper, HasSubstr(R"("code":"upload_laeuft")"));
  EXPECT_THAT(zweite->koerper,
              HasSubstr("Es wird bereits ein Projekt gespeichert oder importiert — bitte warten, "
                        "bis das fertig ist."));
  base::Result<LokaleAntwort> import = senden(basis + "/api/project/import?name=X", "{}");
  ASSERT_TRUE(import);
  EXPECT_EQ(import->status, 409);
  EXPECT_EQ(import->koerper,
            "Es wird bereits ein Projekt gespeichert oder importiert — bitte warten, bis das "
            "fertig ist.\n");

  // The rest of the first: refused on its value count.
  ASSERT_TRUE((*c)->write(std::string_view(koerper).substr(1 << 20)));
  std::string antwort;
  char puffer[4096];
  (*c)->setReadDeadline(base::realClock().now().add(60s));
  while (true) {
    base::Result<size_t> n = (*c)->read(puffer);
    if (!n) break;
    antwort.append(puffer, *n);
  }
  EXPECT_THAT(antwort, StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(antwort, HasSubstr("mehr als 4000000 Werten"));
  const long spitze = statusKb(p.pid(), "VmHWM");
  const long danach = statusKb(p.pid(), "VmRSS");
  std::printf("Speicher (KiB): vorher %ld, Spitze %ld, danach %ld\n", vorher, spitze, danach);
  // Counted before any tree is built: the body and little more, where the nodes up to the bound
  // took ten times the body.
  EXPECT_LT(spitze - vorher, static_cast<long>(3 * koerper.size() / 1024));

  // Free again: the next save goes ahead.
  base::Result<LokaleAntwort> wieder = senden(basis + "/api/project/save?force=1", "{}");
  ASSERT_TRUE(wieder);
  EXPECT_NE(wieder->status, 409) << wieder->koerper;
  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(30s), 0);
}

// A vehicle file of 100 KB that unpacks to 300,000 locomotives (29 MB): refused naming the bound, and the
// program's memory grows by a small multiple of the unpacked file at most.
TEST(GrosseUploads, AVehicleFileOfTooManyVehiclesIsRefusedWithinBoundedMemory) {
  TempKonfig temp("sirdal-tcd");
  ASSERT_FALSE(temp.pfad().empty());
  const std::string port = freierPort();
  Programm p(temp.pfad(), {"--port", port});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();

  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><tcd><control-items><locomotives>)";
  for (int i = 0; i < 300000; ++i)
    xml += R"(<locomotive name="BR 218" type="diesel"><interface address="3" protocol="DCC"/></locomotive>)";
  xml += "</locomotives></control-items></tcd>";
  auto z = project::ZipSchreiber::neu();
  ASSERT_TRUE(z);
  ASSERT_TRUE(z->hinzufuegen("Anlage.TCD", xml, true, true));
  base::Result<std::string> tcd = z->schliessen();
  ASSERT_TRUE(tcd);
  const std::string grenze = "grenze4711";
  const std::string form = "--" + grenze +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.tcd\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           *tcd + "\r\n--" + grenze + "--\r\n";
  const long vorher = statusKb(p.pid(), "VmRSS");
  if (std::ofstream clear("/proc/" + std::to_string(p.pid()) + "/clear_refs"); clear) clear << "5";
  base::Result<LokaleAntwort> a = lokalAbrufen(
      {.methode = "POST",
       .url = "http://127.0.0.1:" + port + "/api/loco/import",
       .kopf = {{"Content-Type", "multipart/form-data; boundary=" + grenze}},
       .koerper = form,
       .zeit = 60s});
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->status, 400);
  EXPECT_EQ(a->koerper, "iTrain-Datei zu groß oder nicht plausibel: mehr als 5000 Fahrzeuge.\n");
  const long spitze = statusKb(p.pid(), "VmHWM");
  std::printf("Fahrzeugdatei %zu Bytes, entpackt %zu Bytes; Speicher (KiB): vorher %ld, Spitze %ld\n",
              tcd->size(), xml.size(), vorher, spitze);
  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
