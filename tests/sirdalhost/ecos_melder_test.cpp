// End to end over the ECoS feedback objects: the built program with one ECoS interface at the
// fake ECoS program's own loopback address. Going online starts the feedback stream; the first
// frame lists the modules with their ports, a change typed into the station reaches the stream,
// and a rescan reads the modules over a short connection. Each sign is awaited with a deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/clock.h"
#include "base/net/conn.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"
#include "sirdalhost/programm.h"
#include "sirdalhost/zentrale_anlage.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// With `linkAn` true the option is left out, so that run covers the default and not an explicit
// true. The option is set before Normalize so that it is normalized with the rest.
project::File anlage(const std::string& host, bool linkAn) {
  project::File f = zentralenAnlage("EcosMelder", "e", "ECoS", sirdal::driver::kProduktECoS, host,
                                    {"drive", "switch", "feedback"});
  if (!linkAn) f.Interfaces[0].Options = json::Value(json::Value::Object{{"ecosLinkAn", false}});
  project::Normalize(f, "1.0.2");
  return f;
}

// Reads the stream until `muster` matches what came so far; the text read.
std::string lesenBis(net::Conn& c, const std::regex& muster, std::string& gelesen) {
  // The deadline is set once for the whole loop, so a steady flow of frames that do not match
  // cannot prolong the wait.
  c.setReadDeadline(base::realClock().now().add(15s));
  // The whole text so far is searched before each read. A match split over two reads is found, and
  // one that has already arrived returns at once.
  while (!std::regex_search(gelesen, muster)) {
    char puffer[8192];
    base::Result<size_t> n = c.read(puffer);
    // A timeout or a closed connection returns the text just as a match does, so callers have to
    // search it again to tell them apart.
    if (!n) return gelesen;
    gelesen.append(puffer, *n);
  }
  return gelesen;
}

// The parameter says whether the link modules are enabled, and with it whether module 200 is
// expected.
class EcosMelder : public ::testing::TestWithParam<bool> {};

TEST_P(EcosMelder, TheProgramShowsTheModulesTheirChangesAndARescan) {
  const bool linkAn = GetParam();
  TempKonfig temp("sirdal-ecos-melder");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();
  // Each variant has its own address, so their stations do not compete for one endpoint.
  const std::string host = eigeneAdresse(linkAn ? 96 : 95);
  Programm station(konfig,
                   {"--listen", host + ":15471", "--melder", "100:16", "--melder", "101:8",
                    "--melder", "200:8", "--log", "1"},
                   {}, FAKE_ECOS_STATION, "station.txt", "", true);
  ASSERT_TRUE(bis([&] { return station.ausgabe().starts_with("ecos " + host + ":15471\n"); }, 10s))
      << station.ausgabe();

  const std::string ordner = (konfig / "EcosMelder").string();
  ASSERT_TRUE(project::SaveFolder(ordner, anlage(host, linkAn)));
  const fs::path log = alsArbeitsbereich(konfig, ordner);
  const std::string port = freierPort();
  const std::string basis = "http://127.0.0.1:" + port;
  Programm p(konfig, {"--port", port}, {"DRAVO_DISPATCHER=1"});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();

  base::Result<LokaleAntwort> a = senden(basis + "/api/hardware/online", "");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  base::Result<net::ConnPtr> strom = net::dial("127.0.0.1:" + port, 5s);
  ASSERT_TRUE(strom);
  ASSERT_TRUE((*strom)->write("GET /api/feedback/stream?id=e HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string gelesen;
  const std::regex kModule(R"re("name":"ECoS-Rückmelder 2")re");
  lesenBis(**strom, kModule, gelesen);
  // Once the second module's name has arrived, the others are checked in the same text without
  // another wait: the frame that lists it has to list them as well.
  ASSERT_TRUE(std::regex_search(gelesen, kModule)) << gelesen << lies(log) << station.ausgabe();
  EXPECT_THAT(gelesen, HasSubstr(R"("name":"ECoS-Rückmelder 1")"));
  if (linkAn)
    EXPECT_THAT(gelesen, HasSubstr(R"("name":"ECoSDetector 1")"));
  else
    EXPECT_THAT(gelesen, Not(HasSubstr("ECoSDetector")));
  // The request for 101 is awaited first; the checks on 100 and 200 then read the output as it
  // stands.
  ASSERT_TRUE(bis([&] { return station.ausgabe().find("rx get(101)") != std::string::npos; }, 10s))
      << station.ausgabe();
  EXPECT_THAT(station.ausgabe(), HasSubstr("rx request(100, view)"));
  // Compares two booleans: the view of 200 has to be requested with the link enabled, and must not
  // be without it.
  EXPECT_EQ(station.ausgabe().find("rx request(200, view)") != std::string::npos, linkAn);

  // 0x0003 has the two lowest bits set, which are channels 1 and 2 of the first module.
  ASSERT_TRUE(station.eingeben("melder 100 0x0003"));
  // Both channels have to stand next to each other as occupied in one frame. The part [^}]* allows
  // further fields but cannot run past the end of channel 1's object.
  const std::regex kBelegt(
      R"re(\{"module":1,"channel":1,"occupied":true[^}]*\},\{"module":1,"channel":2,"occupied":true)re");
  lesenBis(**strom, kBelegt, gelesen);
  EXPECT_TRUE(std::regex_search(gelesen, kBelegt)) << gelesen;

  a = senden(basis + "/api/feedback/rescan?id=e", "");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  // Modules 100 and 101 count in both variants, 200 only with the link enabled.
  EXPECT_THAT(a->koerper, HasSubstr(linkAn ? R"("modules":3)" : R"("modules":2)"));
  (void)(*strom)->close();

  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(60s), 0);
  station.signal(SIGTERM);
  EXPECT_EQ(station.warten(30s), 0);
}

// Bool() runs the test with false and with true, and the lambda turns the value into a readable
// test name.
INSTANTIATE_TEST_SUITE_P(Busse, EcosMelder, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "MitLink" : "OhneLink"; });

}  // namespace
}  // namespace talvor::sirdalhost
