/*
 * Checks how project snapshots are created, listed, renamed, restored and thinned out, using real
 * files in a temporary folder. Each test starts with an anlage.json holding one locomotive.
 * Snapshots then land in subfolders of "staende", named after their local time, and are looked up
 * again by that id. Times are passed in as arguments, so the results do not hang on the clock. The
 * time zone is process-wide state, which the fixture sets before a test and puts back afterwards.
 */
#include "project/staende_ablage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/format.h"
#include "base/time.h"
#include "fixtures.h"

namespace talvor::project {
namespace {

using namespace std::chrono_literals;

using testing::gibtEs;
using testing::inhalt;
using testing::schreiben;
using testing::TempOrdner;

// Runs in Berlin time, so ids and calendar days are the local ones of a known zone.
class Staende : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* tz = std::getenv("TZ")) altTZ_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // This text is 38 bytes long, a number RecordAndCopies expects again in the snapshot's record.
    schreiben(ordner / "anlage.json", R"({"locos":[{"id":"l1","name":"V 100"}]})");
  }
  // An unset TZ and an empty one mean different zones, so a variable that was missing before is
  // removed rather than set to "".
  void TearDown() override {
    if (altTZ_)
      setenv("TZ", altTZ_->c_str(), 1);
    else
      unsetenv("TZ");
    // The C library caches the zone; without this call, later local times in the same process
    // could still be Berlin's.
    tzset();
  }

  // 2026-03-14 09:05:30 in Berlin (UTC+1) plus the given offset.
  static base::Time um(base::Duration d = {}) {
    return base::Time::fromUnix(1773475530).add(d).local();
  }

  // Takes a snapshot of the folder as it is now. An empty name makes an automatic one, any other a
  // manual one. On failure the expectation is recorded and an empty Stand returned, so the calling
  // test runs on instead of dereferencing an error.
  Stand anlegen(std::string_view name, base::Time zeit) {
    auto s = StandAnlegen(ordner.pfad(), name, name.empty() ? "automatisch" : "von Hand", zeit);
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : Stand{};
  }

  // Returns the ids in the order of the listing, so comparisons check sorting as well as content.
  // A failed listing gives an empty vector and a failed expectation.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    auto liste = StaendeLesen(ordner.pfad());
    EXPECT_TRUE(liste);
    if (liste)
      for (const Stand& s : *liste) out.push_back(s.ID);
    return out;
  }

  TempOrdner ordner;

 private:
  // Stays empty if TZ was not set before the test.
  std::optional<std::string> altTZ_;
};

// Ids carry whole seconds. Fractions are cut, not rounded: 900 ms after 09:05:30 still gives
// 09-05-30. A taken id gets "-2", the next one "-3".
TEST_F(Staende, IdsWithinOneSecondGetSuffixes) {
  EXPECT_EQ(anlegen("", um()).ID, "2026-03-14_09-05-30");
  EXPECT_EQ(anlegen("", um(200ms)).ID, "2026-03-14_09-05-30-2");
  EXPECT_EQ(anlegen("", um(900ms)).ID, "2026-03-14_09-05-30-3");
  // Equal seconds order by id, the newest time first.
  EXPECT_EQ(ids(), (std::vector<std::string>{"2026-03-14_09-05-30-3", "2026-03-14_09-05-30-2",
                                             "2026-03-14_09-05-30"}));
  // Nothing under construction is left behind.
  for (const auto& e : std::filesystem::directory_iterator(ordner / "staende"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST_F(Staende, RecordAndCopies) {
  // The blanks around the name are trimmed. The nanoseconds are lost in the folder name but must
  // come back in full in the record's "zeit".
  Stand s = anlegen("  Vor dem Umbau ", um(123456789ns));
  EXPECT_EQ(s.Name, "Vor dem Umbau");
  EXPECT_EQ(s.Bytes, 38);  // anlage alone: no gelernt.json
  EXPECT_EQ(s.GelerntHash, "");
  EXPECT_EQ(s.AnlageHash.size(), 24u);
  const std::string dir = ordner / "staende/2026-03-14_09-05-30";
  EXPECT_FALSE(gibtEs(dir + "/gelernt.json"));
  EXPECT_EQ(inhalt(dir + "/anlage.json"), inhalt(ordner / "anlage.json"));
  // Compared byte for byte: one blank of indentation, this member order, the zone offset in the
  // time and no line break at the end.
  EXPECT_EQ(
      inhalt(dir + "/stand.json"),
      "{\n \"id\": \"2026-03-14_09-05-30\",\n \"zeit\": \"2026-03-14T09:05:30.123456789+01:00\","
      "\n \"name\": \"Vor dem Umbau\",\n \"anlass\": \"von Hand\",\n \"bytes\": 38,\n"
      " \"anlageHash\": \"" +
          s.AnlageHash + "\",\n \"gelerntHash\": \"\"\n}");

  // A present but empty gelernt.json is data: hashed, and a change against "none".
  schreiben(ordner / "gelernt.json", "");
  // s was taken without gelernt.json, so its hash is "". The file now exists with zero bytes, and
  // its hash is that of an empty string, which is not "".
  EXPECT_TRUE(StandVeraendert(ordner.pfad(), s).value());
  Stand mit = anlegen("", um(2s));
  EXPECT_EQ(mit.GelerntHash, hashBytes(std::string()));
  EXPECT_NE(mit.GelerntHash, "");
  EXPECT_FALSE(StandVeraendert(ordner.pfad(), mit).value());
  // With no snapshot to compare against, the project counts as changed.
  EXPECT_TRUE(StandVeraendert(ordner.pfad(), std::nullopt).value());
}

// standKern reduces a project text to the part that decides whether a new snapshot is worthwhile.
// Each case below is compared with the core of the same base text; aenderung says whether the two
// cores must differ.
TEST_F(Staende, CoreIgnoresWhatChangesWithEverySave) {
  const std::string basis =
      R"({"project":{"name":"A"},"app":{"v":"1"},"schemaVersion":3,"modelTime":{"h":1},)"
      R"("ui":{"zoom":1},"locos":[{"id":"l1","name":"V 100","address":3}],)"
      R"("sections":{"betrieb/v1":{"x":1},"ablauf/v1":{"a":1}},)"
      R"("trackPlan":{"view":{"x":0},"revision":4,"model":{"blocks":[]}}})";
  struct Fall {
    const char* was;
    std::string anlage;
    bool aenderung;
  };
  // The second case adds four excluded sections, a new revision and view, and shuffles the outer
  // members, yet its core stays equal. The third merely swaps "id" and "name" inside a locomotive
  // and does count, since the contents of a list entry are taken over in their written order.
  const Fall faelle[] = {
      {"meta, app, version, time, ui",
       R"({"project":{"name":"B"},"app":{"v":"2"},"schemaVersion":4,"modelTime":{"h":2},)"
       R"("ui":{"zoom":2},"locos":[{"id":"l1","name":"V 100","address":3}],)"
       R"("sections":{"betrieb/v1":{"x":1},"ablauf/v1":{"a":1}},)"
       R"("trackPlan":{"view":{"x":0},"revision":4,"model":{"blocks":[]}}})",
       false},
      {"excluded sections, plan view and revision, member order, white space",
       R"({ "trackPlan" : {"model":{"blocks":[]},"revision":9,"view":{"x":5}},)"
       R"( "sections":{"ablauf/v1":{"a":1},"lokZaehler/v1":1,"sicherung/v1":2,)"
       R"("lokdb-abgleich/v1":3,"modellzeit/v1":4},)"
       "\n  \"locos\":[ {\"id\":\"l1\", \"name\":\"V 100\",\"address\":3} ] }",
       false},
      {"member order inside a locomotive",
       R"({"locos":[{"name":"V 100","id":"l1","address":3}],"sections":{"ablauf/v1":{"a":1}},)"
       R"("trackPlan":{"model":{"blocks":[]}}})",
       true},
      {"a kept section",
       R"({"locos":[{"id":"l1","name":"V 100","address":3}],)"
       R"("sections":{"ablauf/v1":{"a":2}},"trackPlan":{"model":{"blocks":[]}}})",
       true},
  };
  const std::string kern = standKern(basis);
  // Of the base text, project, app, schemaVersion, modelTime and ui are gone, as are the section
  // "betrieb/v1" and the plan's view and revision. The remaining outer members stand in
  // alphabetical order, without white space.
  EXPECT_EQ(kern, R"({"locos":[{"id":"l1","name":"V 100","address":3}],)"
                  R"("sections":{"ablauf/v1":{"a":1}},"trackPlan":{"model":{"blocks":[]}}})");
  for (const Fall& f : faelle) EXPECT_EQ(standKern(f.anlage) != kern, f.aenderung) << f.was;

  // Sections left empty disappear; a plan left empty stays; HTML characters are escaped.
  EXPECT_EQ(standKern(R"({"sections":{"betrieb/v1":1},"trackPlan":{"view":1},"n":"<&>"})"),
            R"({"n":"\u003c\u0026\u003e","trackPlan":{}})");
  // What is no object is hashed as it stands.
  for (const char* roh : {"[1, 2]", "null", "kaputt{", " 7"}) EXPECT_EQ(standKern(roh), roh);
}

// One bad entry must not make the whole listing fail. Skipped here are a record that does not
// parse, a folder starting with a dot, a folder without stand.json and a plain file.
TEST_F(Staende, ListingSkipsWhatIsNoSnapshot) {
  EXPECT_TRUE(StaendeLesen(ordner.pfad()).value().empty());  // no "staende" yet
  anlegen("", um());
  anlegen("", um(1h));
  schreiben(ordner / "staende/kaputt/stand.json", "{nicht json");
  schreiben(ordner / "staende/.versteckt/stand.json", R"({"id":"x"})");
  schreiben(ordner / "staende/leer/anlage.json", "{}");
  schreiben(ordner / "staende/datei", "");
  // A record that names another id is listed under its folder's name.
  schreiben(ordner / "staende/anders/stand.json",
            R"({"id":"fremd","zeit":"2026-03-14T08:00:00+01:00","name":"n"})");
  // "anders" comes last because its recorded time, 08:00, is earlier than 09:05:30; the order
  // follows the time, not the folder name.
  EXPECT_EQ(ids(),
            (std::vector<std::string>{"2026-03-14_10-05-30", "2026-03-14_09-05-30", "anders"}));
  // A missing snapshot and an unreadable one give different messages, although the listing leaves
  // out both.
  EXPECT_EQ(StandFinden(ordner.pfad(), "fehlt").error().message(), "Stand fehlt gibt es nicht");
  EXPECT_TRUE(StandFinden(ordner.pfad(), "kaputt").error().message().starts_with("Stand kaputt: "));
}

TEST_F(Staende, OutsideIdsAreRefusedBeforeAnyFileAccess) {
  // The folder holds a record that parses, so a refusal of ".neu-x-1" can only come from the check
  // of the id. That it still exists at the end shows that StandLoeschen did not touch it either.
  schreiben(ordner / "staende/.neu-x-1/stand.json", R"({"name":"n"})");
  // Refused are the empty id, a leading dot and both kinds of slash. "../anlage.json", appended to
  // the "staende" path, would reach the project file itself.
  for (const char* id : {"", "..", ".neu-x-1", "a/b", "..\\x", "../anlage.json"}) {
    EXPECT_FALSE(standIDGueltig(id)) << id;
    EXPECT_EQ(StandFinden(ordner.pfad(), id).error().message(), "ungültige Stand-Kennung") << id;
    EXPECT_EQ(StandLoeschen(ordner.pfad(), id).fehler->message(), "ungültige Stand-Kennung");
  }
  EXPECT_TRUE(gibtEs(ordner / "staende/.neu-x-1/stand.json"));
}

// The name decides, not how the snapshot came about: this one starts out automatic, is refused,
// and becomes deletable under the same id once renamed. A name of blanks is no name, otherwise it
// would get round that rule.
TEST_F(Staende, OnlyNamedSnapshotsCanBeDeleted) {
  Stand s = anlegen("", um());
  StandGeloescht g = StandLoeschen(ordner.pfad(), s.ID);
  ASSERT_TRUE(g.fehler);
  EXPECT_EQ(g.fehler->message(),
            "automatische Stände räumt der Sirdal selbst — löschen kann man nur Stände mit Namen");
  EXPECT_EQ(StandUmbenennen(ordner.pfad(), s.ID, "   ").error().message(),
            "ein Stand braucht einen Namen");
  auto umbenannt = StandUmbenennen(ordner.pfad(), s.ID, " Fest ");
  ASSERT_TRUE(umbenannt);
  EXPECT_EQ(umbenannt->Name, "Fest");
  EXPECT_EQ(StandFinden(ordner.pfad(), s.ID)->Name, "Fest");
  g = StandLoeschen(ordner.pfad(), s.ID);
  EXPECT_FALSE(g.fehler);
  // The result carries the record of what was deleted, which can no longer be read from disk by
  // then.
  EXPECT_EQ(g.stand->Name, "Fest");
  EXPECT_TRUE(ids().empty());
}

// Two snapshots, one without and one with gelernt.json, are restored in turn over changed project
// files.
TEST_F(Staende, RestoreWritesTheCopiesAndKeepsTheRest) {
  Stand ohneGelernt = anlegen("", um());
  schreiben(ordner / "gelernt.json", "{\"g\":1}\n");
  schreiben(ordner / "betrieb.json", "{\"b\":1}\n");
  Stand mitGelernt = anlegen("", um(1min));
  const std::string alt = inhalt(ordner / "anlage.json");
  schreiben(ordner / "anlage.json", R"({"locos":[]})");
  schreiben(ordner / "gelernt.json", "{\"g\":2}\n");

  ASSERT_TRUE(StandZurueck(ordner.pfad(), ohneGelernt.ID));
  EXPECT_EQ(inhalt(ordner / "anlage.json"), alt);
  // A snapshot without learned data says nothing about it, so the current file stays rather than
  // being deleted.
  EXPECT_EQ(inhalt(ordner / "gelernt.json"), "{\"g\":2}\n");  // the snapshot had none

  ASSERT_TRUE(StandZurueck(ordner.pfad(), mitGelernt.ID));
  EXPECT_EQ(inhalt(ordner / "gelernt.json"), "{\"g\":1}\n");
  // betrieb.json existed when the second snapshot was taken, but restoring leaves its content
  // alone.
  EXPECT_EQ(inhalt(ordner / "betrieb.json"), "{\"b\":1}\n");
  // Still the two from above: restoring neither adds a snapshot nor uses one up.
  EXPECT_EQ(ids().size(), 2u);

  std::filesystem::remove(ordner / ("staende/" + mitGelernt.ID + "/anlage.json"));
  EXPECT_EQ(StandZurueck(ordner.pfad(), mitGelernt.ID).error().message(),
            "Stand " + mitGelernt.ID + " hat keine Anlage-Datei");
}

TEST_F(Staende, OnOccasionOnlyWhenChanged) {
  // A project folder that does not exist gives an empty value, not an error; value() would fail
  // the test on an error.
  EXPECT_FALSE(StandBeiGelegenheit(ordner / "nicht-da", "beim Schließen", um()).value());
  auto erster = StandBeiGelegenheit(ordner.pfad(), "beim Schließen", um());
  // Two layers are checked: the outer one says whether the call worked, the inner one whether a
  // snapshot was taken.
  ASSERT_TRUE(erster && *erster);
  EXPECT_EQ((*erster)->Anlass, "beim Schließen");
  // An hour has passed, but the content is the same, so no second snapshot is made.
  EXPECT_FALSE(StandBeiGelegenheit(ordner.pfad(), "beim Schließen", um(1h)).value());
  std::filesystem::remove(ordner / "anlage.json");
  // A folder in the file's place cannot be read as a project. This too ends without a snapshot and
  // without an error.
  std::filesystem::create_directory(ordner / "anlage.json");
  EXPECT_FALSE(StandBeiGelegenheit(ordner.pfad(), "beim Schließen", um(2h)).value());
}

// Of the 20 automatic ones, i = 8 to 19 are the 12 newest and i = 0 is the oldest of its day. That
// leaves i = 1 to 7, the 7 that are removed.
TEST_F(Staende, ThinningKeepsNamedNewestAndOnePerDay) {
  // 20 unnamed of today, one minute apart, and two named ones among them.
  for (int i = 0; i < 20; ++i) anlegen("", um(std::chrono::minutes(i)));
  anlegen("Eins", um(30s));
  anlegen("Zwei", um(std::chrono::minutes(19) + 30s));
  const base::Time jetzt = um(1h);
  Ausgeduennt a = StaendeAusduennen(ordner.pfad(), jetzt);
  EXPECT_FALSE(a.fehler);
  EXPECT_EQ(a.entfernt, 7);
  // Named ones do not count towards the 12 newest.
  std::vector<std::string> erwartet{"2026-03-14_09-25-00"};  // "Zwei"
  // i = 19 gives 09-24-30 and i = 8 gives 09-13-30; the minutes stay below 60, so the hour needs
  // no carry.
  for (int i = 19; i >= 8; --i) erwartet.push_back(base::sprintf("2026-03-14_09-%02d-30", 5 + i));
  erwartet.push_back("2026-03-14_09-06-00");  // "Eins"
  erwartet.push_back("2026-03-14_09-05-30");  // the oldest of the day
  EXPECT_EQ(ids(), erwartet);
}

// The limit of 30 days is exclusive: a snapshot of exactly that age goes although it is the only
// one of its day.
TEST_F(Staende, ThinningWindowOfThirtyDays) {
  const base::Time jetzt = um(30 * 24h);
  anlegen("", um());          // exactly 30 days old: gone
  anlegen("", um(24h + 1h));  // 29 days old, its day's oldest: kept
  anlegen("", um(24h + 2h));  // same day: gone
  // These fill the 12 places for the newest, so the three older ones depend on the daily rule
  // alone. Of 15 in all, 2 go and 13 stay.
  for (int i = 0; i < 12; ++i) anlegen("", um(29 * 24h + std::chrono::minutes(i)));
  EXPECT_EQ(StaendeAusduennen(ordner.pfad(), jetzt).entfernt, 2);
  const std::vector<std::string> rest = ids();
  ASSERT_EQ(rest.size(), 13u);
  EXPECT_EQ(rest.back(), "2026-03-15_10-05-30");
}

TEST_F(Staende, AbandonedTemporaryFoldersGoAfterAMinute) {
  anlegen("", um());
  const base::Time jetzt = base::nowSystem();
  // Builds a half-finished snapshot folder of a given age. The file must be written first, since
  // creating it renews the folder's own modification time, which is then set back.
  auto halb = [&](const char* name, base::Duration alter) {
    const std::string p = ordner / (std::string("staende/") + name);
    schreiben(p + "/anlage.json", "{}");
    const base::Time t = jetzt.add(-alter);
    // Whole seconds make a folder look up to one second older than asked. 59 s therefore stays
    // below a minute and 61 s above it, whatever fraction the clock shows.
    struct timespec ts[2] = {{t.unix(), 0}, {t.unix(), 0}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    return p;
  };
  const std::string jung = halb(".neu-a-1", 59s);
  const std::string alt = halb(".neu-b-2", 61s);
  StaendeAusduennen(ordner.pfad(), jetzt);
  EXPECT_TRUE(gibtEs(jung));
  EXPECT_FALSE(gibtEs(alt));
  // The finished snapshot stays however old it is by the real clock, being among the 12 newest.
  EXPECT_EQ(ids().size(), 1u);
}

}  // namespace
}  // namespace talvor::project
