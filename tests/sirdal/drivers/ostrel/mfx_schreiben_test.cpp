// The mfx write job and session against the fake Prograv on the simulated clock.
#include <gmock/gmock.h>

#include "hilfe.h"
#include "mfx_welt.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/ostrel/mfx_vertrag.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Zellen = base::Result<std::vector<driver::MfxCVCell>>;
using fakes::ProgravSkript;

const driver::MfxLogicalField kName{.Kind = 1, .Name = "BR 86"};

// Collects the characters in the order of the cells, so the cells of CV 3 must come in ascending
// index. Zero bytes are skipped and padding does not end up in the name.
std::string nameAus(const std::vector<driver::MfxCVCell>& zellen) {
  std::string n;
  for (const driver::MfxCVCell& c : zellen)
    // The name entry (type 24) at CV 3: the bytes after its type.
    if (c.CV == 3 && c.Index > 0 && c.Value != 0) n.push_back(static_cast<char>(c.Value));
  return n;
}

TEST(MfxSchreiben, WritesANameAndReadsItBack) {
  MfxWelt w;
  Zeilen zeilen;
  std::vector<driver::MfxWriteProgress> fort;
  std::optional<Zellen> r = w.lauf<Zellen>([&] {
    return w.treiber->WriteMfxLogical({}, w.dev, w.ziel, {kName},
                                      [&](driver::MfxWriteProgress p) { fort.push_back(p); });
  });
  ASSERT_EQ(text(r), "<ok>");
  EXPECT_EQ(nameAus(**r), "BR 86");

  const std::vector<fakes::ProgravAnfrage> alle = w.fake.prograv().anfragen();
  // Guards the indexing below; a shorter list would be read out of bounds.
  ASSERT_GE(alle.size(), 4u);
  // The capability check for writing comes first and is addressed to SID 0, before any job exists.
  EXPECT_EQ(alle[0].op, kOpSchreibStatus);
  EXPECT_EQ(alle[0].sid, 0);
  EXPECT_EQ(alle[1].op, kOpStatus);  // the reading job's probe
  const std::vector<fakes::ProgravAnfrage> starts = w.anfragen(kOpStart);
  // One start for the pre-read and one for the read-back. They take consecutive job numbers, and
  // after 65535 comes 1 because 0 is not a usable job.
  ASSERT_EQ(starts.size(), 2u);
  const uint16_t job = MfxWelt::jobVon(starts[0]);
  EXPECT_EQ(MfxWelt::jobVon(starts[1]), static_cast<uint16_t>(job == 65535 ? 1 : job + 1));
  const std::vector<fakes::ProgravAnfrage> schreib = w.anfragen(kOpSchreibStart);
  ASSERT_EQ(schreib.size(), 1u);
  // The write runs under the job number of the pre-read. Twelve header bytes (programmer,
  // protocol, SID, operation, version, job, UID) are followed by the operation: kind 1, length 5,
  // then "BR 86". Zeros fill it up to 12 + 18 = 30 bytes.
  Bytes soll = {0x3E, 0x03, 0x00, 0x05, 0x35, 0x01, static_cast<uint8_t>(job >> 8),
                static_cast<uint8_t>(job), 0x0A, 0x1B, 0x2C, 0x3D, 0x01, 0x05, 0x42, 0x52,
                0x20, 0x38, 0x36};
  soll.resize(30, 0);
  EXPECT_EQ(schreib[0].payload, soll);
  std::vector<fakes::ProgravAnfrage> status = w.anfragen(kOpSchreibStatus);
  ASSERT_EQ(status.size(), 3u);  // the probe, running, complete
  // The interval between two status polls, exact because the clock is simulated.
  EXPECT_EQ(status[2].at.sub(status[1].at), 300ms);
  EXPECT_EQ(w.anfragen(kOpSchreibRelease).size(), 1u);
  // The reading job's release comes twice: after the pre-read and after the read-back.
  EXPECT_EQ(w.anfragen(kOpRelease).size(), 2u);

  std::vector<int64_t> stufen;
  // Folds runs of equal stages into one, so the check is about their order and not about how many
  // reports each stage sends.
  for (const auto& p : fort)
    if (stufen.empty() || stufen.back() != p.Stage) stufen.push_back(p.Stage);
  EXPECT_THAT(stufen, ::testing::ElementsAre(0, 1, 2));
  EXPECT_TRUE(std::any_of(fort.begin(), fort.end(),
                          [](const driver::MfxWriteProgress& p) { return p.Bestaetigt; }));
  // Each state must be logged exactly once: running with no flags, then complete with both masks
  // full.
  EXPECT_EQ(zeilen.mit("MFX-SNIFF: mfx-Write STATUS: kind=1 state=2 flags=0x00"), 1u);
  EXPECT_EQ(zeilen.mit("MFX-SNIFF: mfx-Write STATUS: kind=1 state=5 flags=0x07 error=0x00 "
                       "completed=1/1 attempts=1 written=0xFFFF verified=0xFFFF"),
            1u);
}

TEST(MfxSchreiben, LogsOncePerChange) {
  MfxWelt w;
  Zeilen zeilen;
  w.fake.prograv().skript(kOpSchreibStatus, {.mal = 4, .nie = true});  // the probe and three
  std::optional<Zellen> r =
      w.lauf<Zellen>([&] { return w.treiber->WriteMfxLogical({}, w.dev, w.ziel, {kName}, nullptr); });
  ASSERT_EQ(text(r), "<ok>");
  // Four scripted answers plus the final one that reports completion.
  EXPECT_EQ(w.anfragen(kOpSchreibStatus).size(), 5u);
  // One line for running and one for complete; the repeated running status adds none.
  EXPECT_EQ(zeilen.mit("mfx-Write STATUS:"), 2u);
}

// One failing write: how to prepare the station, the start of the expected message, and what must
// be seen on the wire. The defaults describe a write that was refused before it began, so there is
// nothing to release.
struct Fall {
  std::string name;
  std::function<void(MfxWelt&)> vorher{};
  std::string text{};
  size_t releases = 0;
  std::optional<base::Duration> dauer{};  // from the write start on
  // Left empty where the row makes no claim about the number of starts; 0 is a claim of its own
  // and also rules out a pre-read.
  std::optional<size_t> starts{};
  uint8_t minor = 14;
};

TEST(MfxSchreiben, FailuresOfAField) {
  // Wraps a script for one operation into a preparation step. The script is captured by value, so
  // it outlives this call.
  auto skript = [](uint8_t op, ProgravSkript s) {
    return [op, s](MfxWelt& w) { w.fake.prograv().skript(op, s); };
  };
  // A count of 0 keeps a script in force for every further request. Refused starts are repeated
  // every 750 ms: 27 starts span 26 × 750 ms = 19.5 s, seven span 4.5 s. The messages round these
  // waits to whole seconds, 19.5 to 20 and 4.5 to 4. Rows with a release are those whose start was
  // accepted; the job must then be released however the write ends.
  const std::vector<Fall> faelle{
      {.name = "verifiedMask",
       .vorher = skript(kOpSchreibStatus, {.mal = 0, .verifiziert = 0x7FFF}),
       .text = "Schreiben (Feld 1) nicht sauber bestätigt: verifiedMask 0x7FFF deckt die "
               "Operation nicht (erwartet 0xFFFF)",
       .releases = 1},
      {.name = "Zustand 6",
       .vorher = skript(kOpSchreibStatus, {.mal = 0, .zustand = 6, .code = 8}),
       .text = "Schreiben (Feld 1) fehlgeschlagen: Read-back stimmt nicht mit dem geschriebenen "
               "Wert überein",
       .releases = 1},
      {.name = "CRC daneben",
       .vorher = skript(kOpSchreibStatus, {.mal = 0, .crcDaneben = true}),
       .text = "Schreiben (Feld 1) nicht sauber bestätigt: readbackCRC 0x982CC665 ≠ operationCRC "
               "0x982CC664",
       .releases = 1},
      {.name = "belegt 25 s",
       .vorher = skript(kOpSchreibStart, {.mal = 0, .resultat = 9}),
       .text = "Schreib-Start (Feld 1) abgelehnt: interne Auftrags-Queue belegt — auch nach 20 s "
               "Warten",
       .dauer = 19500ms,
       .starts = 27},
      {.name = "7 zweimal",
       .vorher = skript(kOpSchreibStart, {.mal = 2, .resultat = 7}),
       .text = "Schreib-Start (Feld 1) abgelehnt: Decoder-UID dem Programmer (noch) nicht bekannt",
       .dauer = 1500ms,
       .starts = 2},
      {.name = "3 siebenmal",
       .vorher = skript(kOpSchreibStart, {.mal = 7, .resultat = 3}),
       .text = "Schreib-Start (Feld 1) abgelehnt: Auftrag läuft noch — auch nach 4 s Warten",
       .dauer = 4500ms,
       .starts = 7},
      {.name = "nie fertig",
       .vorher = skript(kOpSchreibStatus, {.mal = 0, .nie = true}),
       .text = "Schreiben dauert zu lange — abgebrochen (der Decoderlauf läuft in der Hardware "
               "ggf. weiter)",
       .releases = 1,
       .dauer = 90s},
      {.name = "Status fremder Auftrag dreimal",
       .vorher =
           [](MfxWelt& w) {
             // The empty script answers the capability probe normally, so the three wrong job
             // numbers fall on the polls after the start and use up the three attempts.
             w.fake.prograv().skript(kOpSchreibStatus, {});
             w.fake.prograv().skript(kOpSchreibStatus, {.mal = 3, .falscherJob = true});
           },
       .text = "kein Schreib-Status vom Prograv (3 Versuche): Schreib-Status gehört zu Auftrag",
       .releases = 1},
      {.name = "Firmware 0.13",
       .text = "Der Prograv kann mfx noch nicht SCHREIBEN (Firmware älter als 0.14) — nur Lesen "
               "möglich",
       .starts = 0,
       .minor = 13},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // A fresh world for each row, so that scripts and recorded requests do not carry over.
    MfxWelt w(0, f.minor);
    if (f.vorher) f.vorher(w);
    std::vector<driver::MfxWriteProgress> belegt;
    std::optional<Zellen> r = w.lauf<Zellen>([&] {
      return w.treiber->WriteMfxLogical({}, w.dev, w.ziel, {kName},
                                        [&](driver::MfxWriteProgress p) {
                                          // Keeps just the reports sent while the start is being
                                          // refused as busy.
                                          if (p.Belegt) belegt.push_back(p);
                                        });
    });
    EXPECT_THAT(text(r), ::testing::StartsWith(f.text));
    EXPECT_EQ(w.anfragen(kOpSchreibRelease).size(), f.releases);
    const std::vector<fakes::ProgravAnfrage> schreib = w.anfragen(kOpSchreibStart);
    if (f.starts) {
      EXPECT_EQ(schreib.size(), *f.starts);
      // With firmware that cannot write, the driver must stop before the pre-read too, not just
      // before the write start.
      if (*f.starts == 0) {
        EXPECT_TRUE(w.anfragen(kOpStart).empty());
      }
    }
    if (f.dauer && !schreib.empty()) {
      // The measured span ends at the release if one is expected, otherwise at the last start
      // attempt.
      const base::Time bis = f.releases ? w.anfragen(kOpSchreibRelease)[0].at : schreib.back().at;
      EXPECT_EQ(bis.sub(schreib[0].at), *f.dauer);
    }
    if (f.name == "belegt 25 s") {
      // The count is asserted first. The reported wait begins at 0 and grows by 750 ms per
      // attempt, so the 27th report says 19.5 s.
      ASSERT_EQ(belegt.size(), 27u);
      for (size_t i = 0; i < belegt.size(); ++i)
        EXPECT_EQ(belegt[i].Gewartet, 750ms * static_cast<int64_t>(i));
    }
    if (r && !*r) {  // a refusal in the one-shot job never carries the mark
      EXPECT_FALSE(r->error().is(driver::ErrSchreibStartAbgelehnt));
    }
  }
}

TEST(MfxSchreiben, SessionRefusalOfTheFirstField) {
  using R = base::Result<void>;
  {
    // Job 0 names no catalogue: the first field is refused, nothing was written.
    MfxWelt w;
    std::optional<R> r = w.lauf<R>(
        [&] { return w.treiber->RunMfxLogicalOps({}, w.dev, w.ziel, 0, {kName}, nullptr); });
    ASSERT_TRUE(r && !*r);
    EXPECT_TRUE(r->error().is(driver::ErrSchreibStartAbgelehnt));
    // Besides the mark, the error carries the typed refusal, so a caller can read the field and
    // the firmware code without parsing text.
    const auto* ab = r->error().as<driver::MfxWriteStartRejected>();
    ASSERT_NE(ab, nullptr);
    EXPECT_TRUE(ab->ErstesFeld);
    // Field counts from 0, while the message counts from 1 and says "Feld 1".
    EXPECT_EQ(ab->Field, 0);
    EXPECT_EQ(ab->FwError, 1);
    EXPECT_EQ(r->error().message(),
              "Schreib-Start (Feld 1) abgelehnt: kein Auftrag aktiv [Kein Katalog vom Lesen "
              "verfügbar (erst neu einlesen)]");
  }
  {
    // A session held across calls; the second field refused carries no mark.
    MfxWelt w;
    using J = base::Result<uint16_t>;
    // Opening the session yields the job number that the later field writes have to pass on.
    std::optional<J> job =
        w.lauf<J>([&] { return w.treiber->OpenMfxWriteSession({}, w.dev, w.ziel, nullptr); });
    ASSERT_EQ(text(job), "<ok>");
    w.fake.prograv().skript(kOpSchreibStart, {});  // the first field's start as usual
    // Scripts are used up in order, so this refusal hits the second field's start.
    w.fake.prograv().skript(kOpSchreibStart, {.resultat = 2});
    // Mask 0x01 selects Acc alone.
    const driver::MfxLogicalField setup{.Kind = 2, .ValidMask = 0x01, .Acc = 33};
    std::optional<R> r = w.lauf<R>([&] {
      return w.treiber->RunMfxLogicalOps({}, w.dev, w.ziel, **job, {kName, setup}, nullptr);
    });
    ASSERT_TRUE(r && !*r);
    // The mark stands for "nothing was written". The first field has already gone through here, so
    // a caller must not treat the session as untouched.
    EXPECT_FALSE(r->error().is(driver::ErrSchreibStartAbgelehnt));
    ASSERT_NE(r->error().as<driver::MfxWriteStartRejected>(), nullptr);
    EXPECT_EQ(r->error().as<driver::MfxWriteStartRejected>()->Field, 1);
    EXPECT_THAT(r->error().message(), ::testing::StartsWith("Schreib-Start (Feld 2) abgelehnt"));

    using E = base::Result<driver::MfxSitzungsEnde>;
    // Finalizing still works after the refusal, and the read-back proves that the first field
    // reached the decoder.
    std::optional<E> e =
        w.lauf<E>([&] { return w.treiber->FinalizeMfxWriteRead({}, w.dev, w.ziel, nullptr); });
    ASSERT_EQ(text(e), "<ok>");
    EXPECT_EQ(nameAus((*e)->zellen), "BR 86");
    // The read-back runs as a new job, so the session returned here replaces the number from the
    // opening.
    EXPECT_NE((*e)->sitzung, **job);
  }
  {
    MfxWelt w;
    using J = base::Result<uint16_t>;
    // The two values just outside the permitted range of 1 to 16383.
    for (int64_t sid : {0, 16384}) {
      driver::MfxZiel z = w.ziel;
      z.adresse = sid;
      std::optional<J> j = w.lauf<J>([&] { return w.treiber->OpenMfxWriteSession({}, w.dev, z, nullptr); });
      EXPECT_EQ(text(j), base::sprintf("ungültige mfx-SID %d (1..16383)", sid));
    }
    // The range check comes before the capability probe, so the Prograv hears nothing.
    EXPECT_TRUE(w.fake.prograv().anfragen().empty());
  }
}

TEST(MfxSchreiben, BusLockRefusesWithoutSending) {
  MfxWelt w;
  // Set directly, so the lock can be tested without running an update. It has to be checked before
  // the first 0xC9 request goes out.
  w.treiber->fwBusy = true;
  std::optional<Zellen> r =
      w.lauf<Zellen>([&] { return w.treiber->WriteMfxLogical({}, w.dev, w.ziel, {kName}, nullptr); });
  EXPECT_THAT(text(r), ::testing::HasSubstr("Firmware-Update läuft — der Dravo-Bus ist gesperrt"));
  EXPECT_TRUE(w.fake.anfragen(0xC9).empty());
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
