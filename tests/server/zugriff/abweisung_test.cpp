// The rejection log: one line per sender and 30 s, ten single lines per window, summaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/zugriff/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class AbweisungFixture : public GuardFixture {
 protected:
  // Keeps the order of logZeilen(), so index 0 is the earliest match in that order; no match gives
  // an empty vector.
  std::vector<std::string> mit(std::string_view teil) {
    std::vector<std::string> out;
    for (const std::string& z : logZeilen())
      if (z.find(teil) != std::string::npos) out.push_back(z);
    return out;
  }
  http::Request fremd(std::string_view path, std::string_view sender) {
    http::Request r = browserAnfrage("POST", path, "", true);
    // Overwrites the fixed remote address from browserAnfrage, so each test can choose its sender.
    // The log texts name the address without this port.
    r.remoteAddr = std::string(sender) + ":4000";
    r.header.set("Sec-Fetch-Site", "cross-site");
    return r;
  }
};

TEST_F(AbweisungFixture, BlockedBrowserRepeatingARequestWritesALinePer30Seconds) {
  std::string id = fernBrowser("operate");
  ASSERT_TRUE(s->zugriff().browserSessions().kick(id));
  // Runs 31 rounds but sleeps 30 times, so the last round falls exactly 30 s after the first. The
  // POSTs at seconds 0 and 30 each write a line and the 29 between them are counted in the second.
  // The refused GETs of /api/state add nothing to that count.
  for (int sekunde = 0; sekunde <= 30; ++sekunde) {
    EXPECT_EQ(senden(browserAnfrage("POST", "/api/loco/speed", id, true, "{}")).status(), 403);
    EXPECT_EQ(senden(browserAnfrage("GET", "/api/state", id, true)).status(), 403);
    if (sekunde < 30) uhr.sleep(1s);
  }
  std::vector<std::string> zeilen = mit("gesperrt");
  ASSERT_EQ(zeilen.size(), 2u);
  std::string kopf = "Browser-Sitzung " + id.substr(0, 8) +
                     " (Chrome · Windows-PC, 192.168.1.77, gesperrt): „Fahrstufe“ abgewiesen — "
                     "dieser Browser ist am Sirdal gesperrt";
  EXPECT_THAT(zeilen[0], EndsWith(kopf + "."));
  EXPECT_THAT(zeilen[1], EndsWith(kopf + " (und 29 weitere seit der letzten Zeile)."));
}

TEST_F(AbweisungFixture, ElevenSendersInOneWindowLeaveOneForTheSummary) {
  for (int i = 1; i <= 11; ++i) senden(fremd("/api/turnout/switch", "10.0.0." + std::to_string(i)));
  EXPECT_EQ(mit("Fremdseiten-Schutz").size(), 10u);
  // No further request follows: moving the simulated clock past the 30 s window is enough to get
  // the summary written.
  uhr.sleep(31s);
  EXPECT_THAT(logZeilen(),
              Contains(EndsWith("Eine weitere Abweisung von 10.0.0.11 nicht einzeln aufgeführt.")));
  EXPECT_EQ(uhr.pendingTimers(), 0u) << "the collector stops when nothing is pending";
}

TEST_F(AbweisungFixture, SummaryFormsAndTheirSenderCount) {
  browserSessionRegistry& reg = s->zugriff().browserSessions();
  // Ten different senders exhaust the single lines for "abweisung", so all 15 calls of the next
  // loop go to the summary, five each for x0, x1 and x2.
  for (int i = 1; i <= 10; ++i) reg.abweisungUrteil("abweisung", "recht", "h" + std::to_string(i));
  for (int i = 0; i < 15; ++i)
    reg.abweisungUrteil("abweisung", "recht", "x" + std::to_string(i % 3));
  // "passwort" has its own ten single lines, despite those already used by "abweisung": p0 to p9
  // take them, and 300 - 10 = 290 remain.
  for (int i = 0; i < 300; ++i)
    reg.abweisungUrteil("passwort", "fehlversuch", "p" + std::to_string(i));
  uhr.sleep(30s);
  // The first verdict after the window closes carries the due summaries of both kinds in faellig,
  // although this call concerns just one of them.
  abweisungVerdikt v = reg.abweisungUrteil("abweisung", "recht", "spaet");
  ASSERT_EQ(v.faellig.size(), 2u);
  EXPECT_EQ(abweisungSammelText(v.faellig[0]),
            "15 weitere Abweisungen von 3 Absendern nicht einzeln aufgeführt, darunter x0, x1, "
            "x2.");
  // Of 300 senders ten were written and 256 listed.
  EXPECT_EQ(abweisungSammelText(v.faellig[1]),
            "Zugriffs-Passwort: 290 weitere Fehlversuche von 256+ Absendern nicht einzeln "
            "aufgeführt, darunter p10, p11, p12, p13, p14.");
  // Built by hand to reach the wording for a single sender: 4 is the number of attempts, 1 the
  // number of senders.
  abweisungSammelZeile einer{"passwort", "1", "p1", 4, 1};
  EXPECT_EQ(abweisungSammelText(einer),
            "Zugriffs-Passwort: 4 weitere Fehlversuche von einem Absender nicht einzeln "
            "aufgeführt: p1.");
}

TEST_F(AbweisungFixture, ActionsOriginsAndTheLogbook) {
  senden(fremd("/api/logbuch", "10.0.0.1"));
  EXPECT_TRUE(mit("abgewiesen").empty());
  // Spaces and quotes are dropped from the logged path, which is then cut to 96 characters:
  // "/api/einpfad/mit/" takes 17, so 79 of the 120 x remain.
  http::Request r = fremd("/api/ein pfad/\"mit\"/" + std::string(120, 'x'), "10.0.0.2");
  // An Origin of "null" names no site, so the log falls back to the Referer, without its query
  // string.
  r.header.set("Origin", "null");
  r.header.set("Referer", "http://boese.example/seite?geheim=1");
  senden(r);
  std::vector<std::string> z = mit("Fremdseiten-Schutz");
  ASSERT_EQ(z.size(), 1u);
  EXPECT_THAT(z[0], HasSubstr("(http://boese.example/seite) von 10.0.0.2 an „/api/einpfad/mit/" +
                              std::string(96 - 17, 'x') + "“"));
  // fremd() sets neither Origin nor Referer, hence the unknown origin in the log line.
  senden(fremd("/api/turnout/report", "10.0.0.3"));
  EXPECT_THAT(mit("10.0.0.3").at(0), HasSubstr("(Herkunft unbekannt)"));
}

}  // namespace
}  // namespace talvor::server
