// The scan's steps without hardware: the abort rule, the retry rule of a self-answering station
// on a simulated clock, and the identity read-back with its RailCom page.
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/sim_clock.h"
#include "base/strings.h"
#include "server/decoder/jobs.h"
#include "sirdal/driver/errors.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// Checks the scan's decision rules and its pointer handling against made-up failures, a simulated
// clock and a scripted decoder. The errors built here carry a code, which is what the abort and
// retry rules tell apart. The read-back tests fill a Seiten with CV values, hand its ops() to the
// code under test and then compare the log, so the order of reads, writes and restores is checked
// as well as the result.
base::Error cvFehler(std::string code) { return drv::CVFehler{.Code = code, .Text = code}.Error(); }

TEST(ScanAbbruch, RefusalsEndTheScanOnlyWhenNothingWasRead) {
  struct Fall {
    base::Error e;
    size_t gelesen;
    int64_t k;
    bool ende;
  };
  // A refusal ends the scan from k = 2, but only with nothing read: cv_nack with one value read
  // goes on even at k = 5. A short circuit ends it at k = 1 already, and cv_belegt ends it even
  // after three values. The plain error without a code does not end it at k = 5.
  const Fall faelle[] = {
      {base::Error("keine Antwort"), 0, 5, false}, {cvFehler("cv_nack"), 0, 1, false},
      {cvFehler("cv_nack"), 0, 2, true},           {cvFehler("cv_nack"), 1, 5, false},
      {cvFehler("cv_zeitablauf"), 0, 2, true},     {cvFehler("cv_belegt"), 3, 4, true},
      {cvFehler("cv_kurzschluss"), 0, 1, true},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(scanAbbruchGrund(f.e, f.gelesen, f.k), f.ende) << f.e.message() << " k=" << f.k;
}

TEST(ScanSelbstWeg, BusyAfterATimeOutIsAskedAgainEverySecond) {
  base::SimClock clock;
  // One rule object serves all the calls below, because a time-out seen in one lauf changes how a
  // later lauf treats cv_belegt.
  scanSelbstWiederholung regel(clock);
  const base::Context ctx = base::Context::background();
  // Busy before any time-out fails at once.
  int versuche = 0;
  base::Result<int64_t> r = regel.lauf(ctx, [&]() -> base::Result<int64_t> {
    ++versuche;
    return base::fail(cvFehler("cv_belegt"));
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(versuche, 1);
  // A time-out, then 30 s later the station is still busy for three answers.
  EXPECT_FALSE(
      regel.lauf(ctx, [] { return base::Result<int64_t>(base::fail(cvFehler("cv_zeitablauf"))); }));
  clock.sleep(30s);
  const base::Time start = clock.now();
  versuche = 0;
  r = regel.lauf(ctx, [&]() -> base::Result<int64_t> {
    // Attempts 1 to 3 are busy and attempt 4 returns 42. That makes three waits of one second,
    // hence exactly 3 s on the simulated clock.
    if (++versuche <= 3) return base::fail(cvFehler("cv_belegt"));
    return 42;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
  EXPECT_EQ(versuche, 4);
  EXPECT_EQ(clock.now().sub(start), 3s);
  // 70 s after the time-out the busy answer counts again.
  clock.sleep(40s);
  // The clock has moved on by 30 s, 3 s of retries and 40 s since the time-out, so the rule no
  // longer applies and one attempt is all that is made.
  versuche = 0;
  EXPECT_FALSE(regel.lauf(ctx, [&]() -> base::Result<int64_t> {
    ++versuche;
    return base::fail(cvFehler("cv_belegt"));
  }));
  EXPECT_EQ(versuche, 1);
}

// A decoder for the read-back: CVs, pointer CVs with pages, refusals.
struct Seiten {
  std::map<int64_t, int64_t> cvs;
  // Keyed by the pointer values as "CV31/CV32", for example "0/255".
  std::map<std::string, std::map<int64_t, int64_t>> seiten{};
  std::set<int64_t> stumm{};
  std::set<int64_t> schreibFehler{};
  std::vector<std::string> log{};
  std::function<std::optional<int64_t>(int64_t)> erfinden{};  // a CV not in the map

  // The functions capture this, so the Seiten must stay alive and in place for as long as its ops
  // are used.
  scanKennungOps ops() {
    // Evaluated at each paged read, so a read uses the pointers as last written.
    const auto seite = [this] { return base::sprintf("%d/%d", cvs[31], cvs[32]); };
    return {
        .lesen = [this, seite](int64_t cv) -> base::Result<int64_t> {
          log.push_back(base::sprintf("R%d", cv));
          if (stumm.contains(cv)) return base::fail("keine Antwort");
          // An entry that was not set up reads as 0 instead of failing. Reading with the wrong
          // pointers therefore gives zeros, not an error.
          if (cv > 256) return seiten[seite()][cv];
          if (auto it = cvs.find(cv); it != cvs.end()) return it->second;
          if (erfinden)
            if (std::optional<int64_t> v = erfinden(cv)) return *v;
          return base::fail("keine Antwort");
        },
        .schreiben = [this](int64_t cv, int64_t v) -> base::Result<void> {
          // Logged before the refusal check, so a refused write shows up in the log too.
          log.push_back(base::sprintf("W%d=%d", cv, v));
          if (schreibFehler.contains(cv)) return base::fail("nein");
          cvs[cv] = v;
          return {};
        },
        .zurueckSchreiben = [this](int64_t cv, int64_t v) -> base::Result<void> {
          // The prefix Z keeps restoring writes apart from the W of ordinary ones.
          log.push_back(base::sprintf("Z%d=%d", cv, v));
          if (schreibFehler.contains(cv)) return base::fail("nein");
          cvs[cv] = v;
          return {};
        },
        .status = [](const std::string&) {},
    };
  }
};

TEST(ScanKennung, TheESUPageIsReadBetweenThePointersAndRestored) {
  Seiten d{.cvs = {{1, 3}, {8, 151}, {7, 255}, {31, 16}, {32, 0}}};
  d.seiten["0/255"] = {{261, 0xF7}, {262, 0}, {263, 0}, {264, 2}};
  cvKarte cvs = {{1, 3}, {8, 151}, {7, 255}};
  auto [seiten, warnung] = scanKennungNachlesen(base::Context::background(), d.ops(), cvs);
  EXPECT_EQ(warnung, "");
  // Both old pointer values are read before the first write, since 16/0 could not be restored
  // otherwise.
  EXPECT_EQ(base::join(d.log, " "), "R31 R32 W31=0 W32=255 R261 R262 R263 R264 Z31=16 Z32=0");
  ASSERT_TRUE(seiten.contains("0/255"));
  EXPECT_EQ(decoderBezeichnung(decoderKennung(cvs, seiten)), "ESU LokSound 5");
  // Page values belong in seiten and the pointers are only a tool, so neither may end up among the
  // locomotive's CVs.
  EXPECT_FALSE(cvs.contains(261));
  EXPECT_FALSE(cvs.contains(31));
}

TEST(ScanKennung, PointerTroubleNeverLeavesThemChanged) {
  // CV 32 unreadable: nothing written.
  {
    Seiten d{.cvs = {{8, 151}, {7, 255}, {31, 0}}, .stumm = {32}};
    cvKarte cvs = {{8, 151}, {7, 255}};
    auto [seiten, warnung] = scanKennungNachlesen(base::Context::background(), d.ops(), cvs);
    EXPECT_EQ(warnung,
              "Zeiger CV 31/32 nicht sicher lesbar — RailCom-Seite übersprungen, der Decoder "
              "steht nur mit Hersteller da.");
    // Without a known old value for CV 32 there would be nothing to restore, so the pointers are
    // left untouched.
    EXPECT_EQ(base::join(d.log, " "), "R31 R32");
    EXPECT_EQ(decoderBezeichnung(decoderKennung(cvs, seiten)), "ESU");
  }
  // CV 32 not writable: no page read, both written back.
  {
    Seiten d{.cvs = {{8, 151}, {7, 255}, {31, 4}, {32, 5}}, .schreibFehler = {32}};
    cvKarte cvs = {{8, 151}, {7, 255}};
    auto [seiten, warnung] = scanKennungNachlesen(base::Context::background(), d.ops(), cvs);
    // CV 31 has already changed when CV 32 refuses, so the restore has to run. Its own write to CV
    // 32 is refused as well, which leads to the warning with the old values 4/5.
    EXPECT_EQ(base::join(d.log, " "), "R31 R32 W31=0 W32=255 Z31=4 Z32=5");
    EXPECT_EQ(warnung,
              "CV 31/32 konnten nicht zurückgestellt werden (vorher 4/5) — bitte im CV-Editor "
              "prüfen.");
  }
  // A cancelled context still restores.
  {
    Seiten d{.cvs = {{8, 151}, {7, 255}, {31, 4}, {32, 5}}};
    base::WithCancel wc = base::withCancel(base::Context::background());
    scanKennungOps ops = d.ops();
    auto schreiben = ops.schreiben;
    // Cancels only after the write to CV 32 has gone through, the moment when both pointers point
    // to the page and nothing has been read.
    ops.schreiben = [&, schreiben](int64_t cv, int64_t v) {
      base::Result<void> r = schreiben(cv, v);
      if (cv == 32) wc.cancel();
      return r;
    };
    auto [karte, warnung] = scanSeiteLesen(wc.ctx, ops, 0, 255, {261, 262});
    EXPECT_TRUE(karte.empty());
    // No R261 follows the cancel, yet both Z writes do: the restore must not depend on the
    // caller's context.
    EXPECT_EQ(base::join(d.log, " "), "R31 R32 W31=0 W32=255 Z31=4 Z32=5");
  }
}

}  // namespace
}  // namespace talvor::server
