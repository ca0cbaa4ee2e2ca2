// The mfx reading job against the fake Prograv on the simulated clock.
#include <gmock/gmock.h>

#include "mfx_welt.h"
#include "sirdal/drivers/ostrel/mfx_vertrag.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using Zellen = base::Result<std::vector<driver::MfxCVCell>>;
using fakes::ProgravSkript;

// A complete job from the probe to the release: start, status polls on a fixed beat, fetching the
// groups, checking the cells, then giving the job back. The times are exact because the clock is
// simulated.
TEST(MfxLesen, ReadsADecoderWithPollsHalfASecondApart) {
  MfxWelt w;
  std::map<uint16_t, uint8_t> vierzig;
  // Keys 0, 7, 14 up to 273, with values 1 to 40. The gaps make sure that a cell is found by its
  // key and not by its place in the list.
  for (int i = 0; i < 40; ++i) vierzig[static_cast<uint16_t>(i * 7)] = static_cast<uint8_t>(i + 1);
  w.fake.prograv().decoder({.uid = kUid, .sid = 5, .name = "BR86", .zellen = vierzig});
  std::vector<driver::MfxConfigProgress> fort;
  std::optional<Zellen> r = w.lauf<Zellen>([&] {
    return w.treiber->ReadMfxConfigJob({}, w.dev, w.ziel,
                                       [&](driver::MfxConfigProgress p) { fort.push_back(p); });
  });
  ASSERT_EQ(text(r), "<ok>");
  ASSERT_EQ((*r)->size(), 40u);
  for (size_t i = 0; i < 40; ++i) {
    const driver::MfxCVCell& c = (**r)[i];
    // Rebuilds the key from both parts: key 70 (i = 10) fits CV 1 with Index 24, as 64 + 24 / 4 =
    // 70. The cells must also come in ascending key order.
    EXPECT_EQ(c.CV * 64 + c.Index / 4, static_cast<int64_t>(i * 7));
    EXPECT_EQ(c.Value, static_cast<int64_t>(i + 1));
  }
  std::vector<int64_t> phasen;
  for (const auto& p : fort) phasen.push_back(p.Phase);
  EXPECT_THAT(phasen, ::testing::ElementsAre(1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(fort.back().State, 3);

  std::vector<fakes::ProgravAnfrage> status = w.anfragen(kOpStatus);
  ASSERT_EQ(status.size(), 8u);  // the probe and seven polls
  EXPECT_EQ(status[0].sid, 0);
  // Starts at 2 because status[0] is the probe; the gap between it and the first poll is not part
  // of the beat.
  for (size_t i = 2; i < status.size(); ++i) EXPECT_EQ(status[i].at.sub(status[i - 1].at), 500ms);
  // The job number from the first poll must not be 0 and must come back in the release, or another
  // job would be given back.
  const uint16_t job = MfxWelt::jobVon(status[1]);
  EXPECT_NE(job, 0);
  std::vector<fakes::ProgravAnfrage> frei = w.anfragen(kOpRelease);
  ASSERT_EQ(frei.size(), 1u);
  EXPECT_EQ(MfxWelt::jobVon(frei[0]), job);
  // That is 280 / 16 + 1 = 18 groups. A group covers 16 keys, and the last key, 273, lies in group
  // 17 counted from 0.
  EXPECT_EQ(w.anfragen(kOpGruppe).size(), 40u * 7 / 16 + 1);
}

// One row of the failure table; the defaults describe a job that could run, so a row names just
// what differs.
struct Fall {
  std::string name;
  // Prepares the fake before the job starts; empty when the target or the firmware alone causes
  // the failure.
  std::function<void(MfxWelt&)> vorher{};
  // Compared as a beginning, so texts ending in a colon leave the cause behind it open.
  std::string text{};
  size_t releases = 0;
  // Without a value the group requests are not checked; a 0 is a real expectation that none was
  // sent.
  std::optional<size_t> gruppen{};
  driver::MfxZiel ziel{.programmer = 62, .adresse = 5, .uid = kUid};
  uint8_t minor = 14;
};

TEST(MfxLesen, FailuresAndWhatIsStillSent) {
  // Captures `op` and the script by value, because the returned function runs after this call has
  // ended.
  auto skript = [](uint8_t op, ProgravSkript s) {
    return [op, s](MfxWelt& w) { w.fake.prograv().skript(op, s); };
  };
  // The probe is itself a status request and takes the first script. Rows that must fail in a
  // later poll therefore use `mal = 0`, which lasts beyond it. A release is expected when the
  // decoder read ends in state 4 or the job succeeds; after a bad checksum, missing data, a wrong
  // group index or a start that was not accepted, none is sent.
  const std::vector<Fall> faelle{
      {.name = "SID 0", .text = "ungültige mfx-SID 0 (1..16383)", .ziel = {62, 0, kUid}},
      {.name = "SID 16384", .text = "ungültige mfx-SID 16384 (1..16383)", .ziel = {62, 16384, kUid}},
      {.name = "UID 0",
       .text = "Decoder-UID unbekannt — im Vertrag v1 zwingend (Lok erst per mfx-Anmeldung "
               "erfassen)",
       .ziel = {62, 5, 0}},
      {.name = "Firmware 0.11",
       .text = "Der Prograv kennt den mfx-Konfig-Vertrag v1 nicht (Firmware älter als 0.12?)",
       .minor = 11},
      {.name = "Probe still",
       .vorher = skript(kOpStatus, {.still = true}),
       .text = "Prograv nicht erreichbar: "},
      {.name = "CRC daneben",
       .vorher = skript(kOpStatus, {.mal = 0, .crcDaneben = true}),
       .text = "Dataset-CRC weicht ab"},
      {.name = "ohne DATA_READY",
       .vorher = skript(kOpStatus, {.mal = 0, .ohneDatenBereit = true}),
       .text = "COMPLETE ohne DATA_READY — Datensatz nicht abholbar",
       .gruppen = 0},
      {.name = "keine Gruppe",
       .vorher = skript(kOpStatus, {.mal = 0, .gruppen = 0}),
       .text = "Datensatz enthält keine gültige Zelle",
       .gruppen = 0},
      {.name = "Zustand 4 Code 4",
       .vorher = skript(kOpStatus, {.mal = 0, .zustand = 4, .code = 4}),
       .text = "Decoder-Lesen fehlgeschlagen: Decoder antwortet nicht oder fehlerhaft",
       .releases = 1,
       .gruppen = 0},
      {.name = "Zustand 4 Code 0x42",
       .vorher = skript(kOpStatus, {.mal = 0, .zustand = 4, .code = 0x42}),
       .text = "Decoder-Lesen fehlgeschlagen: unbekannter Firmware-Fehler 0x42",
       .releases = 1},
      {.name = "Status dreimal still",
       .vorher =
           [](MfxWelt& w) {
             w.fake.prograv().skript(kOpStatus, {});  // the probe
             // Three silent polls in a row use up the tries; the script above keeps the probe out
             // of the count.
             w.fake.prograv().skript(kOpStatus, {.mal = 3, .still = true});
           },
       .text = "kein Status vom Prograv (3 Versuche): "},
      {.name = "Status fremde UID dreimal",
       .vorher =
           [](MfxWelt& w) {
             w.fake.prograv().skript(kOpStatus, {});
             // An answer with a foreign UID counts as a failed try just like silence, and the last
             // cause ends up in the message.
             w.fake.prograv().skript(kOpStatus, {.mal = 3, .falscheUid = true});
           },
       .text = "kein Status vom Prograv (3 Versuche): Status trägt fremde UID 0x0A1B2C3E "
               "(erwartet 0x0A1B2C3D)"},
      {.name = "Status aus, aus, gut, aus, aus",
       .vorher =
           [](MfxWelt& w) {
             // Four failed polls in total, but never three in a row: the good status between them
             // starts the count again, so the job succeeds. Silence and a wrong SID count alike.
             w.fake.prograv().skript(kOpStatus, {});
             w.fake.prograv().skript(kOpStatus, {.mal = 2, .still = true});
             w.fake.prograv().skript(kOpStatus, {});
             w.fake.prograv().skript(kOpStatus, {.mal = 2, .falscheSid = true});
           },
       .text = "<ok>",
       .releases = 1},
      {.name = "Start belegt",
       .vorher = skript(kOpStart, {.resultat = 2}),
       .text = "Start abgelehnt: der Prograv hält noch einen anderen Auftrag"},
      {.name = "Start zweimal still",
       .vorher = skript(kOpStart, {.mal = 2, .still = true}),
       .text = "<ok>",
       .releases = 1},
      {.name = "Start dreimal still",
       .vorher = skript(kOpStart, {.mal = 3, .still = true}),
       .text = "Start nicht zustellbar: "},
      {.name = "Gruppe mit fremdem Index",
       .vorher = skript(kOpGruppe, {.falscherIndex = true}),
       .text = "Gruppe 0 antwortete mit Index 1",
       .gruppen = 1},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // A new world per row, so neither scripts nor recorded requests carry over to the next one.
    MfxWelt w(0, f.minor);
    if (f.vorher) f.vorher(w);
    std::optional<Zellen> r =
        w.lauf<Zellen>([&] { return w.treiber->ReadMfxConfigJob({}, w.dev, f.ziel, nullptr); });
    EXPECT_THAT(text(r), ::testing::StartsWith(f.text));
    // A bad SID or UID is refused before the probe, so not one status request may be seen.
    if (f.ziel.adresse == 0 || f.ziel.adresse > 16383 || f.ziel.uid == 0) {
      EXPECT_TRUE(w.anfragen(kOpStatus).empty());
    }
    EXPECT_EQ(w.anfragen(kOpRelease).size(), f.releases);
    // Tests whether a number was given, not whether it is above 0.
    if (f.gruppen) {
      EXPECT_EQ(w.anfragen(kOpGruppe).size(), *f.gruppen);
    }
  }
}

TEST(MfxLesen, ErrorsKeepTheirCauses) {
  {
    // Over the held connection silence is the driver's own "keine Antwort".
    MfxWelt w;
    // Held before the script is set: on the one-shot path silence comes back as a read error
    // instead.
    w.halten();
    w.fake.prograv().skript(kOpStatus, {.mal = 0, .still = true});
    std::optional<Zellen> r =
        w.lauf<Zellen>([&] { return w.treiber->ReadMfxConfigJob({}, w.dev, w.ziel, nullptr); });
    // Two layers: the outer one must hold a result, and that result must be an error.
    ASSERT_TRUE(r && !*r);
    EXPECT_TRUE(r->error().is(kKeineAntwort));
  }
  {
    MfxWelt w;
    w.fake.prograv().skript(kOpStatus, {.mal = 0, .crcDaneben = true});
    std::optional<Zellen> r =
        w.lauf<Zellen>([&] { return w.treiber->ReadMfxConfigJob({}, w.dev, w.ziel, nullptr); });
    ASSERT_TRUE(r && !*r);
    // Both values, the computed one first: the status reports one more.
    const std::string t = r->error().message();
    const std::string vorn = "Dataset-CRC weicht ab (gelesen ", mitte = ", Status ";
    // Two values of 8 hex digits plus one closing character. Checked first, because the cuts below
    // rely on these positions.
    ASSERT_EQ(t.size(), vorn.size() + 8 + mitte.size() + 8 + 1) << t;
    const uint32_t gelesen = std::stoul(t.substr(vorn.size(), 8), nullptr, 16);
    const uint32_t status = std::stoul(t.substr(vorn.size() + 8 + mitte.size(), 8), nullptr, 16);
    // The fake reports one more than the right checksum, so swapped values would differ the other
    // way and be noticed.
    EXPECT_EQ(status, gelesen + 1);
  }
}

TEST(MfxLesen, UnknownUidGetsOneFollowUpRead) {
  const std::string lang =
      "Der Prograv kennt diese Lok gerade nicht. Das passiert nach einem Neustart des "
      "Programmers: bitte die Lok einmal einlesen (mit Suche), danach geht Lesen und Schreiben "
      "wieder";
  for (bool still : {false, true}) {
    SCOPED_TRACE(still);
    // With `false` the Prograv does not know the decoder yet.
    MfxWelt w(0, 14, false);
    // Refuses both starts with result 7, so the job must give up after one follow-up read and not
    // try a third time.
    w.fake.prograv().skript(kOpStart, {.mal = 2, .resultat = 7});
    if (still) w.fake.prograv().skript(0x01, {.still = true});
    std::optional<Zellen> r =
        w.lauf<Zellen>([&] { return w.treiber->ReadMfxConfigJob({}, w.dev, w.ziel, nullptr); });
    // The text tells a follow-up that failed from one that went through without helping.
    if (still)
      EXPECT_THAT(text(r), ::testing::StartsWith(
                               "Der Prograv kennt diese Lok gerade nicht (Nachfassen beim "
                               "Programmer: read udp"));
    else
      EXPECT_EQ(text(r), lang);
    std::vector<fakes::ProgravAnfrage> starts = w.anfragen(kOpStart), nach = w.anfragen(0x01);
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(nach.size(), 1u);
    EXPECT_EQ(nach[0].payload, (std::vector<uint8_t>{0x3E, 0x03, 0x00, 0x05, 0x01}));
    // A silent follow-up is given up after 45 s, and the second start is tried all the same. With
    // the pause of 1.5 s the starts then lie 46.5 s apart, otherwise just 1.5 s.
    const base::Duration nachfassen = still ? 45s : 0s;
    EXPECT_EQ(starts[1].at.sub(starts[0].at), nachfassen + 1500ms);
  }
  {
    // The follow-up read makes the decoder known: the second start runs.
    MfxWelt w(0, 14, false);
    // No script here: the fake itself refuses the first start because the decoder is unknown.
    std::optional<Zellen> r =
        w.lauf<Zellen>([&] { return w.treiber->ReadMfxConfigJob({}, w.dev, w.ziel, nullptr); });
    EXPECT_EQ(text(r), "<ok>");
    EXPECT_EQ(w.anfragen(kOpStart).size(), 2u);
  }
  {
    // Bound by 0xCC first: the first start is taken.
    MfxWelt w(0, 14, false);
    ASSERT_TRUE(w.treiber->BindMfxLocoID({}, w.dev, 5, kUid));
    std::optional<Zellen> r =
        w.lauf<Zellen>([&] { return w.treiber->ReadMfxConfigJob({}, w.dev, w.ziel, nullptr); });
    EXPECT_EQ(text(r), "<ok>");
    EXPECT_EQ(w.anfragen(kOpStart).size(), 1u);
    EXPECT_TRUE(w.anfragen(0x01).empty());
  }
}

TEST(MfxLesen, BusLockRefusesWithoutSending) {
  MfxWelt w;
  w.treiber->fwBusy = true;
  std::optional<Zellen> r =
      w.lauf<Zellen>([&] { return w.treiber->ReadMfxConfigJob({}, w.dev, w.ziel, nullptr); });
  EXPECT_THAT(text(r), ::testing::HasSubstr("Firmware-Update läuft — der Dravo-Bus ist gesperrt"));
  EXPECT_TRUE(w.anfragen(kOpStatus).empty());
  // Looks at the station's raw commands too, so a packet outside the status requests would also
  // show.
  EXPECT_TRUE(w.fake.anfragen(0xC9).empty());
}

TEST(MfxLesen, CancelWhileWaitingForATick) {
  MfxWelt w;
  base::WithCancel c = base::withCancel(base::Context::background());
  std::optional<Zellen> r = w.lauf<Zellen>([&] {
    // Cancels from inside the progress callback, so the job meets the cancelled context in its
    // wait for the next poll.
    return w.treiber->ReadMfxConfigJob(c.ctx, w.dev, w.ziel, [&](driver::MfxConfigProgress p) {
      if (p.Phase == 3) c.cancel();
    });
  });
  EXPECT_EQ(text(r), "context canceled");
  EXPECT_EQ(w.anfragen(kOpStatus).size(), 4u);  // the probe and phases 1-3
  // A cancelled job ends without giving the job back to the Prograv.
  EXPECT_TRUE(w.anfragen(kOpRelease).empty());
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
