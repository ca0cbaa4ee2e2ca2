// The connection records as the program files them: the feedback stream of a fake driver ends
// the way the driver reports, frames reach the recorder through the process's frame tap, and
// the records' file lands in the test's own home folder. Simulated clock throughout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/json.h"
#include "base/select.h"
#include "dravo/frame_tap.h"
#include "fakes/fake_driver.h"
#include "server/diagnose/diagnose.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace drv = sirdal::driver;
namespace fs = std::filesystem;

// A missing file reads as an empty string, so a check on the text then fails instead of throwing.
std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Akten : public ServerFixture {
 protected:
  void SetUp() override {
    // Has to be set before starten() builds the server, because the path of the records' file is
    // derived from HOME.
    umgebung["HOME"] = heim.pfad();
    treiber->biete<drv::FeedbackSource>().biete<drv::BusScanner>().biete<drv::StreamEndeQuelle>();
    // The clock shows local 10:00:00 on a working day.
    uhr.sleep(zeitLokalLesen("2026-01-05 10:00:00")->sub(uhr.now()));
  }
  void TearDown() override {
    // A test that ends before starten() has no server to stop.
    if (s) s->stop();
  }
  // Kept apart from SetUp so that a test can first put a file into the home folder and then have
  // the server read it on start.
  void starten() {
    s = bauen();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    // The blanks around the name are deliberate: the records are expected to show it trimmed, as
    // "Melder".
    project::Interface itf = project::testing::itf("fd", " Melder ");
    itf.DeviceID = 10;
    // Frames are matched to the interface by this host, so the tests tap their frames with the
    // same address.
    itf.Host = "10.0.0.9";
    itf.Enabled = true;
    itf.Capabilities = {"feedback"};
    // The server's state is changed only under its lock, here and in the helpers below.
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->project.Interfaces = {itf};
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["fd"] = InterfaceRuntime{.Status = "online", .Online = true};
  }
  // Runs the interface's feedback stream until the driver ends it with `ende`; the record.
  VerbindungsAkte stromBeenden(const drv::StreamEnde& ende) {
    {
      // The previous break may have left its mark on the status, so each run starts from a fresh
      // online state. The block ends the lock before the stream is subscribed.
      base::MutexLock lock(s->mu);
      s->treiber().interfaceStatuses["fd"] = InterfaceRuntime{.Status = "online", .Online = true};
    }
    FeedbackPost q = s->melder().subscribeFeedbackStream("fd", false);
    std::optional<FeedbackStatePtr> st;
    // The first state shows that the stream is running. Ending the driver's streams before that
    // could find nothing to end.
    base::select(base::recvCase(q, [&](std::optional<FeedbackStatePtr> v) { st = v; }),
                 base::timeoutCase(uhr, 5s));
    EXPECT_TRUE(st);
    treiber->streamsBeenden(ende);
    // Lets the server's pending work finish, so that the record is filed before the list is read.
    uhr.waitIdle();
    // Comes after the driver's end on purpose: unsubscribing a running stream would file an
    // expected, local end instead.
    s->melder().unsubscribeFeedbackStream("fd", q);
    std::vector<VerbindungsAkte> alle = s->diagnose().akten()->akteListeAlle(true);
    // The list has the newest record first, so the front belongs to the stream just ended.
    return alle.empty() ? VerbindungsAkte{} : alle.front();
  }
  // Leaves the times and counters at their defaults, which a record shows as an empty start, a
  // duration of 0 and -1 for the last reception.
  static drv::StreamEnde ende(std::string weg, std::string grund = "") {
    drv::StreamEnde e;
    e.Weg = std::move(weg);
    e.Grund = std::move(grund);
    return e;
  }
  // The folder used when no desktop setting names another one for the documents.
  fs::path datei() const {
    return fs::path(heim.pfad()) / "Documents" / "Dravo-TALVOR" / "Diagnose" /
           "verbindungsakten.json";
  }
  InterfaceRuntime status() {
    base::MutexLock lock(s->mu);
    return s->treiber().interfaceStatuses["fd"];
  }

  // Declared before the server and so destroyed after it: the folder still exists while the server
  // writes its last save.
  project::testing::TempOrdner heim;
  // The id equals the interface's id, and device 10 is the DeviceID that starten() configures.
  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{10}, uhr);
  std::unique_ptr<Server> s;
};

TEST_F(Akten, AnUnexpectedEndKeepsTheHostsLast90SecondsOfFramesAndIsSavedAtOnce) {
  starten();
  dravo::TapFrame("10.0.0.9", 21105, "udp", "rx", "\x01\x02");  // 100 s before the end
  // Puts the first frame at 10:00:00 and the 450 at 10:00:10. With the end at 10:01:40 the first
  // is 100 s old and outside the window, while the 450 are exactly 90 s old and still inside.
  uhr.sleep(10s);
  for (int i = 0; i < 450; ++i) dravo::TapFrame("10.0.0.9", 21105, "udp", "tx", "\x20\x0F\x01");
  dravo::TapFrame("10.0.0.8", 21105, "udp", "tx", "\x20\x0F\x01");  // another host
  uhr.sleep(90s);
  drv::StreamEnde e = ende("eof", "x");
  // The driver names the end itself, so the expected time in the record does not depend on when
  // the server files it.
  e.Ende = uhr.now();
  const VerbindungsAkte a = stromBeenden(e);

  EXPECT_EQ(a.Nummer, 1);
  EXPECT_EQ(a.InterfaceID, "fd");
  EXPECT_EQ(a.Geraet, "Melder");
  EXPECT_EQ(a.Art, "melder");
  EXPECT_EQ(a.Transport, "udp");
  EXPECT_EQ(a.Weg, "eof");
  EXPECT_EQ(a.Grund, "x");
  EXPECT_EQ(a.Text, "Das Gerät hat die Verbindung geschlossen.");
  EXPECT_FALSE(a.Erwartet);
  EXPECT_TRUE(a.GrundBekannt);
  EXPECT_EQ(a.Ende, "2026-01-05 10:01:40");
  // Of the 450 frames inside the window a record holds at most 400.
  ASSERT_EQ(a.Rohdaten.size(), 400u);
  // Seq counts within the record from 1, while Nr is the running number of the frame and only has
  // to rise.
  EXPECT_EQ(a.Rohdaten.front().Seq, 1);
  EXPECT_LT(a.Rohdaten.front().Nr, a.Rohdaten.back().Nr);
  for (const ProtocolFrame& f : a.Rohdaten) EXPECT_EQ(f.Host, "10.0.0.9");
  // The interface shows the break with the record's number.
  ASSERT_TRUE(status().Abriss);
  EXPECT_EQ(status().Abriss->Nummer, 1);
  EXPECT_EQ(status().Abriss->Um, "10:01:40");

  // Read without moving the clock on, which shows that an unexpected end does not wait for the
  // delayed save.
  const std::string text = lesen(datei());
  EXPECT_THAT(text, HasSubstr(R"({"format":"dravo-talvor-verbindungsakten/1","gespeichert":")"));
  // The match covers the order of the keys and the compact form without blanks, not just the
  // values.
  EXPECT_THAT(text, HasSubstr(R"("nummer":1,"interfaceId":"fd","geraet":"Melder")"));
  EXPECT_THAT(text, HasSubstr(R"("rohdaten":[{"seq":1,)"));
  // The mask drops special bits, so exactly 0644 is expected for the file and 0755 for its folder.
  EXPECT_EQ(fs::status(datei()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_EQ(fs::status(datei().parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(Akten, TheRecordTakesTheDriversEndAsReported) {
  starten();
  const base::Time zehn = *zeitLokalLesen("2026-01-05 10:00:00");
  struct Fall {
    const char* name;
    drv::StreamEnde ende;
    std::string text, beginn;
    double dauer, rx;
  };
  drv::StreamEnde mitBeginn = ende("eof");
  mitBeginn.Beginn = zehn;
  // The end lies 12.34 s after the start, which gives a duration of 12.3. The last reception at 11
  // s is 1.34 s before the end and gives 1.3, the last transmission at 12 s gives 0.3.
  mitBeginn.Ende = zehn.add(12340ms);
  mitBeginn.LetztesRx = zehn.add(11s);
  mitBeginn.LetztesTx = zehn.add(12s);
  mitBeginn.RxPakete = 7;
  // The reason is trimmed and put in brackets behind the text for the way, and an empty reason
  // adds no brackets. An empty way has its own text. Without a reception the value is -1, since 0
  // would mean a packet right at the end.
  const std::vector<Fall> faelle = {
      {"wache", ende("wache", " 15 s "), "Kein Paket mehr vom Gerät (Empfangs-Wache). (15 s)", "",
       0, -1},
      {"lesefehler", ende("lesefehler", "kaputt"), "Lesefehler auf der Verbindung. (kaputt)", "", 0,
       -1},
      {"unbekannt", ende("", ""), "Verbindung beendet, Grund nicht gemeldet.", "", 0, -1},
      {"beginn", mitBeginn, "Das Gerät hat die Verbindung geschlossen.", "2026-01-05 10:00:00",
       12.3, 1.3},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const VerbindungsAkte a = stromBeenden(f.ende);
    EXPECT_EQ(a.Text, f.text);
    EXPECT_EQ(a.Beginn, f.beginn);
    // Exact comparison works because the values are rounded to one decimal and so equal the
    // literals.
    EXPECT_EQ(a.DauerSek, f.dauer);
    EXPECT_EQ(a.LetztesRxVorSek, f.rx);
  }
  // Each of the four cases filed one record, so the one with the times has number 4.
  const std::optional<VerbindungsAkte> letzte = s->diagnose().akten()->akte("fd", 4);
  ASSERT_TRUE(letzte);
  EXPECT_EQ(letzte->Ende, "2026-01-05 10:00:12");
  EXPECT_EQ(letzte->LetztesTxVorSek, 0.3);
  EXPECT_EQ(letzte->RxPakete, 7);
}

TEST_F(Akten, AStreamTheServerStopsIsExpectedLocalAndSavedWithTheDelayedSave) {
  starten();
  // This frame belongs to the host and is recent, yet the record below holds no raw data: an
  // expected end does not keep any.
  dravo::TapFrame("10.0.0.9", 21105, "udp", "rx", "\x01\x02");
  FeedbackPost q = s->melder().subscribeFeedbackStream("fd", false);
  std::optional<FeedbackStatePtr> st;
  base::select(base::recvCase(q, [&](std::optional<FeedbackStatePtr> v) { st = v; }),
               base::timeoutCase(uhr, 5s));
  ASSERT_TRUE(st);
  // Here the subscriber leaves while the stream is still running, so the server stops it and the
  // driver reports no end.
  s->melder().unsubscribeFeedbackStream("fd", q);
  // The record waits a moment (in real time) for the driver's own record of the stream, which
  // this fake never closes.
  std::vector<VerbindungsAkte> alle;
  const auto frist = std::chrono::steady_clock::now() + 10s;
  // Bounded in real time, so that a record that never comes fails the size check below instead of
  // hanging the test.
  while (alle.empty() && std::chrono::steady_clock::now() < frist) {
    uhr.waitIdle();
    alle = s->diagnose().akten()->akteListeAlle(true);
    if (alle.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(alle.size(), 1u);
  EXPECT_EQ(alle[0].Weg, "lokal");
  EXPECT_EQ(alle[0].Text, "Vom Sirdal beendet.");
  EXPECT_TRUE(alle[0].Erwartet);
  // The program knows why: it ended the stream itself.
  EXPECT_TRUE(alle[0].GrundBekannt);
  EXPECT_TRUE(alle[0].Rohdaten.empty());
  EXPECT_EQ(alle[0].DauerSek, 0);
  EXPECT_EQ(alle[0].LetztesRxVorSek, -1);
  // Not at once: 700 ms after the last change.
  EXPECT_FALSE(fs::exists(datei()));
  // Moving the simulated clock past the delay fires the save, and the wait after it lets the write
  // finish.
  uhr.sleep(kAktenSpaeter);
  uhr.waitIdle();
  EXPECT_THAT(lesen(datei()), HasSubstr(R"("nummer":1,"interfaceId":"fd")"));

  // An expected end reported as a read error is the server's own end as well.
  const VerbindungsAkte l = s->diagnose().akten()->verbindungBeendet(
      "fd", "melder", true, true, ende("lesefehler", "abgebrochen"));
  // Being expected outweighs the reported way: "lesefehler" becomes "lokal", and the reason
  // "abgebrochen" does not appear in the text.
  EXPECT_EQ(l.Weg, "lokal");
  EXPECT_EQ(l.Text, "Vom Sirdal beendet.");
  uhr.waitIdle();
  // The clock has not moved since, so record 2 is still only in memory.
  EXPECT_THAT(lesen(datei()), Not(HasSubstr(R"("nummer":2,)")));
  // The stop writes a delayed save that was still pending.
  s->diagnose().akten()->stop();
  // The file now holds record 2 although the delay never ran out.
  EXPECT_THAT(lesen(datei()), HasSubstr(R"("nummer":2,"interfaceId":"fd")"));
}

TEST_F(Akten, The21stRecordPushesOutTheOldestExpectedOneElseTheOldest) {
  starten();
  verbindungsAkten& ak = *s->diagnose().akten();
  // Interface "a": number 1 unexpected, 2 expected, then unexpected ones.
  ak.verbindungBeendet("a", "melder", true, false, ende("eof"));
  // The fourth argument marks the end as expected. This is the only such record of "a".
  ak.verbindungBeendet("a", "melder", false, true, {});
  // With these "a" holds 20 records, numbers 1 to 20. The loop below gives "b" numbers 21 to 40,
  // since all interfaces share one count.
  for (int i = 0; i < 18; ++i) ak.verbindungBeendet("a", "melder", true, false, ende("eof"));
  // Interface "b": only unexpected ones.
  for (int i = 0; i < 20; ++i) ak.verbindungBeendet("b", "melder", true, false, ende("eof"));
  // The 21st record of "a" takes number 41 and the 21st of "b" number 42. The limit of 20 holds
  // for each interface by itself.
  ak.verbindungBeendet("a", "melder", true, false, ende("eof"));
  ak.verbindungBeendet("b", "melder", true, false, ende("eof"));
  uhr.waitIdle();
  auto nummern = [&](const std::string& id) {
    std::vector<int64_t> n;
    for (const VerbindungsAkte& a : ak.akteListe(id)) n.push_back(a.Nummer);
    return n;
  };
  const std::vector<int64_t> a = nummern("a"), b = nummern("b");
  ASSERT_EQ(a.size(), 20u);
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(a.front(), 41);
  // Number 1 is older but unexpected, so it outlives the expected number 2.
  EXPECT_EQ(a.back(), 1);  // the expected number 2 went
  EXPECT_EQ(std::count(a.begin(), a.end(), 2), 0);
  EXPECT_EQ(b.front(), 42);
  EXPECT_EQ(b.back(), 22);  // the oldest, number 21, went
}

TEST_F(Akten, FailedSetUpsLeaveOneRecordPerMinute) {
  starten();
  verbindungsAkten& ak = *s->diagnose().akten();
  // A second failure 30 s after the first is swallowed, one after 61 s is filed. The first failure
  // of "b" comes at the same moment as the second of "a" and is still filed, so the minute runs
  // for each interface separately.
  for (auto [id, abstand, anzahl] : {std::tuple{"a", 30s, 1u}, std::tuple{"b", 61s, 2u}}) {
    ak.verbindungAufbauGescheitert(id, "lok", base::Error("connection refused"));
    uhr.sleep(abstand);
    ak.verbindungAufbauGescheitert(id, "lok", base::Error("connection refused"));
    const std::vector<VerbindungsAkte> l = ak.akteListe(id);
    ASSERT_EQ(l.size(), anzahl) << id;
    EXPECT_EQ(l[0].Weg, "aufbau");
    EXPECT_EQ(l[0].Art, "lok");
    // A known error text is explained in German in the record's text.
    EXPECT_EQ(l[0].Text,
              "Verbindungsaufbau fehlgeschlagen. (Verbindung abgelehnt: die Gegenstelle nimmt "
              "keine Verbindung an)");
    EXPECT_FALSE(l[0].Erwartet);
  }
  // The program's own stream files its failed set-up.
  treiber->fehlerSkripten("SubscribeFeedback", base::Error("i/o timeout"));
  // Subscribing makes the server open the stream itself, and the scripted error lets that fail.
  FeedbackPost q = s->melder().subscribeFeedbackStream("fd", false);
  uhr.waitIdle();
  s->melder().unsubscribeFeedbackStream("fd", q);
  const std::vector<VerbindungsAkte> fd = ak.akteListe("fd");
  ASSERT_FALSE(fd.empty());
  // The back is the oldest record, so it stays the same even if a later retry files another one.
  EXPECT_EQ(fd.back().Weg, "aufbau");
  // The reason keeps the error as it was reported, unlike the text shown to the user.
  EXPECT_EQ(fd.back().Grund, "i/o timeout");
  EXPECT_EQ(fd.back().Art, "melder");
}

TEST_F(Akten, AnIdNoLongerConfiguredIsStillFiled) {
  starten();
  const VerbindungsAkte a =
      s->diagnose().akten()->verbindungBeendet("weg", "probe", true, false, ende("probe", "x"));
  // Without an interface in the project there is no name and no host, hence no raw frames either.
  // The transport falls back to "udp".
  EXPECT_EQ(a.Geraet, "");
  EXPECT_EQ(a.Host, "");
  EXPECT_EQ(a.Transport, "udp");
  EXPECT_TRUE(a.Rohdaten.empty());
  EXPECT_EQ(a.Text, "Antwortet nicht mehr auf die Prüfung. (x)");
}

TEST_F(Akten, NumbersGoOnAfterARestartFromTheFile) {
  fs::create_directories(datei().parent_path());
  {
    std::ofstream f(datei());
    // The old format name does not keep the file from being read. Of its three records the one
    // without an interface id is dropped, while number 7 stays although it has no end time.
    f << R"({"format":"alt","akten":[{"nummer":41,"interfaceId":"fd","weg":"eof","ende":"2026-01-05 09:00:00"},)"
         R"({"nummer":40,"interfaceId":"","weg":"eof"},{"nummer":7,"interfaceId":"x","weg":"aufbau"}]})";
  }
  starten();
  verbindungsAkten& ak = *s->diagnose().akten();
  EXPECT_EQ(ak.akteListeAlle(false).size(), 2u);
  const VerbindungsAkte a = ak.verbindungBeendet("fd", "melder", true, false, ende("eof"));
  // One above the highest number read, 41, and not the count of the records plus one.
  EXPECT_EQ(a.Nummer, 42);
  uhr.waitIdle();
  const std::string text = lesen(datei());
  // Compact, highest number first.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_LT(text.find("\"nummer\":42"), text.find("\"nummer\":41"));
  EXPECT_LT(text.find("\"nummer\":41"), text.find("\"nummer\":7"));
}

TEST_F(Akten, AnUnreadableFileGivesAnEmptyStore) {
  fs::create_directories(datei().parent_path());
  // The temporary stream is closed at the end of the statement, so the broken text is on disk
  // before the server starts.
  std::ofstream(datei()) << "{kaputt";
  starten();
  EXPECT_TRUE(s->diagnose().akten()->akteListeAlle(false).empty());
  // With nothing read, the count starts at 1 again, and filing still works.
  EXPECT_EQ(
      s->diagnose().akten()->verbindungBeendet("fd", "melder", true, false, ende("eof")).Nummer, 1);
}

// Two programs at once (two ports, one user): each files into the documents folder the desktop
// names, and neither save drops the other's records; a later run reads all of them, each number
// once.
TEST_F(Akten, TwoProgramsShareTheDesktopsDocumentsFolderAndKeepEachOthersRecords) {
  // Written before either server is built, because both derive their path from it. $HOME in the
  // entry stands for the test's home folder.
  std::ofstream(fs::path(konfig.pfad()) / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  const fs::path pfad = fs::path(heim.pfad()) / "Dokumente" / "Dravo-TALVOR" / "Diagnose" /
                        "verbindungsakten.json";
  EXPECT_EQ(aktenDateipfad([&](std::string_view n) { return umgebung[std::string(n)]; }),
            pfad.string());
  starten();
  // Both servers start without a file, so each begins its own count at 1 and the same numbers
  // appear twice in the file.
  std::unique_ptr<Server> zweiter = bauen();
  verbindungsAkten& a = *s->diagnose().akten();
  verbindungsAkten& b = *zweiter->diagnose().akten();
  // Hides the fixture's datei(), which names the default folder, and lists the shared file as
  // entries such as "erster#1".
  auto datei = [&] {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(lesen(pfad), v));
    std::vector<std::string> l;
    for (const json::Value& x : v.find("akten")->asArray())
      l.push_back(x.find("interfaceId")->asString() + "#" +
                  std::to_string(static_cast<int64_t>(x.find("nummer")->asNumber())));
    return l;
  };
  // The two take turns, and each save finishes before the other program files. A save that wrote
  // only its own records would drop the other's from the file.
  for (int i = 0; i < 3; ++i) {
    a.verbindungBeendet("erster", "lok", true, false, ende("eof"));
    uhr.waitIdle();
    b.verbindungBeendet("zweiter", "lok", true, false, ende("eof"));
    uhr.waitIdle();
  }
  EXPECT_THAT(datei(), ::testing::UnorderedElementsAre("erster#1", "erster#2", "erster#3",
                                                       "zweiter#1", "zweiter#2", "zweiter#3"));
  // Neither shows the other's records.
  EXPECT_EQ(a.akteListe("zweiter").size(), 0u);
  EXPECT_EQ(b.akteListe("erster").size(), 0u);
  // What one program pushed out goes from the file; the other's stay.
  for (int i = 0; i < 20; ++i) a.verbindungBeendet("erster", "lok", true, false, ende("eof"));
  uhr.waitIdle();
  const std::vector<std::string> l = datei();
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& x) { return x.starts_with("erster#"); }), 20);
  EXPECT_EQ(std::count(l.begin(), l.end(), "erster#1"), 0);
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& x) { return x.starts_with("zweiter#"); }), 3);
  // Gives "zweiter" the numbers 4 and 5, which "erster" holds as well.
  for (int i = 0; i < 2; ++i) b.verbindungBeendet("zweiter", "lok", true, false, ende("eof"));
  uhr.waitIdle();
  // Both programs are stopped before the next run reads the file, so nothing is still being
  // written to it.
  zweiter->stop();
  s->stop();

  // The next run holds all 25, each number once (both counted 4 and 5).
  s = bauen();
  std::vector<VerbindungsAkte> alle = s->diagnose().akten()->akteListeAlle(false);
  ASSERT_EQ(alle.size(), 25u);
  std::set<int64_t> nummern;
  for (const VerbindungsAkte& x : alle) nummern.insert(x.Nummer);
  EXPECT_EQ(nummern.size(), 25u);
  // "erster" brings 4 to 23 and "zweiter" 1 to 5, which makes 23 different numbers for 25 records.
  // The two clashes on 4 and 5 get new numbers after 23, so the highest is 25.
  EXPECT_EQ(*nummern.rbegin(), 25);
  EXPECT_EQ(s->diagnose().akten()->akteListe("zweiter").size(), 5u);
}

}  // namespace
}  // namespace talvor::server
