// The busy check of the programming jobs and its conflict answer, in process with jobs of the
// test's own in the slots.
#include <gtest/gtest.h>

#include <mutex>

#include "base/http/recorder.h"
#include "base/sim_clock.h"
#include "project/fixtures.h"
#include "server/decoder/decoder.h"
#include "server/http_anfrage.h"
#include "server/zubehoer/zubehoer.h"

namespace talvor::server {
namespace {

// A job whose live flag sits behind its own mutex, as the real jobs keep it.
class testJob : public decoderJob {
 public:
  explicit testJob(bool an, std::string lok = {}, std::string id = {})
      : an_(an), lok_(std::move(lok)), id_(std::move(id)) {}
  // The busy check calls this with the server's mutex held, so the lock order is server first,
  // then mu_. Code that holds mu_ must not ask for the server's mutex.
  bool active() const override {
    std::lock_guard lock(mu_);
    return an_;
  }
  // Read without the lock, since lok_ and id_ do not change after construction.
  std::string locoId() const override { return lok_; }
  std::string jobId() const override { return id_; }
  // Ends the job but leaves it in its slot, which is how a finished job that is still kept looks
  // to the check.
  void beenden() {
    std::lock_guard lock(mu_);
    an_ = false;
  }

 private:
  mutable std::mutex mu_;
  bool an_;
  std::string lok_, id_;
};

class Belegt : public ::testing::Test {
 protected:
  Belegt() {
    ServerUmgebung u = stilleUmgebung();
    u.laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      // B stands before A here, while the accessory message names A first, so that message does
      // not follow the file's order.
      f.Interfaces = {project::testing::itf("o2", "B"), project::testing::itf("o1", "A")};
      return f;
    };
    s = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "token", std::move(u));
    s->start();
  }
  ~Belegt() override { s->stop(); }
  // A slot is a function that hands out the job when asked. It shares ownership, so the job lives
  // as long as the slot, and a later beenden() shows at the next check.
  static std::function<decoderJobPtr()> slot(std::shared_ptr<testJob> j) {
    return [j] { return j; };
  }
  mfxBelegung jobs() {
    // The Locked methods need the caller to hold the server's mutex; the result is complete before
    // the lock is released on return.
    base::MutexLock lock(s->mu);
    return s->decoder().mfxJobsBelegtLocked();
  }
  mfxBelegung alle() {
    base::MutexLock lock(s->mu);
    return s->decoder().mfxBelegtLocked();
  }
  std::unique_ptr<Server> s;
};

// Slots are filled against their precedence, so the answers show rank and not the time of filling:
// the scan goes before the write job set earlier, and the read job before the address job that is
// still running.
TEST_F(Belegt, TheFirstRunningJobInOrderAnswers) {
  // The program's own wiring leaves every slot empty: nothing is busy.
  EXPECT_FALSE(jobs().busy);
  EXPECT_FALSE(alle().busy);
  Decoder& d = s->decoder();
  auto schreib = std::make_shared<testJob>(true);
  d.mfxWrite = slot(schreib);
  d.locoScan = slot(std::make_shared<testJob>(true));
  mfxBelegung b = jobs();
  EXPECT_TRUE(b.busy);
  EXPECT_EQ(b.code, "scan-laeuft");
  EXPECT_EQ(b.message, "Es läuft gerade ein Lok-Scan — bitte abwarten");
  // The joined text is empty only if both parts are.
  EXPECT_EQ(b.locoId + b.jobId, "");
  // A finished job the server still keeps blocks nothing.
  d.locoScan = slot(std::make_shared<testJob>(false));
  EXPECT_EQ(jobs().code, "schreibjob-laeuft");
  schreib->beenden();
  EXPECT_FALSE(jobs().busy);
  // Both ids are set on purpose here, so an answer that passed them on would be noticed.
  d.locoAdresse = slot(std::make_shared<testJob>(true, "ignoriert", "x"));
  b = jobs();
  EXPECT_EQ(b.code, "adresse-laeuft");
  EXPECT_EQ(b.message, "Es wird gerade eine Lok-Adresse programmiert — bitte abwarten");
  EXPECT_EQ(b.locoId + b.jobId, "");
  // Only the read job carries its locomotive and job id.
  d.mfxCfgRead = slot(std::make_shared<testJob>(true, "lok7", "job-3"));
  b = jobs();
  EXPECT_EQ(b.code, "lesejob-laeuft");
  EXPECT_EQ(b.message, "Es läuft gerade ein mfx-Konfig-Read — bitte abwarten");
  EXPECT_EQ(b.locoId, "lok7");
  EXPECT_EQ(b.jobId, "job-3");
}

TEST_F(Belegt, AccessoryAccessesCountOnlyForTheWiderCheck) {
  {
    // This block must end before jobs() is called, because that takes the same mutex.
    base::MutexLock lock(s->mu);
    // Only entries with true count, so o3 does not appear in the message.
    s->zubehoer().zubehoerCVAktiv = {{"o2", true}, {"o1", true}, {"o3", false}};
  }
  EXPECT_FALSE(jobs().busy);
  mfxBelegung b = alle();
  EXPECT_TRUE(b.busy);
  EXPECT_EQ(b.code, "zubehoer-cv-laeuft");
  EXPECT_EQ(b.message, "An A, B läuft gerade ein Zubehör-CV-Zugriff — bitte abwarten");
  // A running job comes first.
  s->decoder().locoScan = slot(std::make_shared<testJob>(true));
  EXPECT_EQ(alle().code, "scan-laeuft");
}

// One CV access per station on the module roads: a second waits 10 s, then "cv_belegt".
TEST(DecoderZugang, ASecondAccessAtTheSameStationWaitsTenSeconds) {
  // Declared before the server, which is given a pointer to it, so the clock is destroyed last.
  base::SimClock uhr;
  ServerUmgebung u = stilleUmgebung();
  u.clock = &uhr;
  Server s("1.0.2", "127.0.0.1:0", "token", std::move(u));
  Decoder& d = s.decoder();
  const base::Context bg = base::Context::background();
  // Held in an optional so that the access can be given back in the middle of the test.
  std::optional<Decoder::cvZugang> erster;
  {
    base::Result<Decoder::cvZugang> z = d.cvZugangNehmen(bg, "ost");
    ASSERT_TRUE(z);
    erster.emplace(std::move(*z));
  }
  // Another station is not delayed.
  EXPECT_TRUE(d.cvZugangNehmen(bg, "ost2"));
  EXPECT_EQ(uhr.elapsed(), base::Duration{});
  // The waiting passes on the simulated clock, so the ten seconds cost no real time.
  base::Result<Decoder::cvZugang> zweiter = d.cvZugangNehmen(bg, "ost");
  ASSERT_FALSE(zweiter);
  EXPECT_EQ(uhr.elapsed(), std::chrono::seconds(10));
  EXPECT_EQ(cvFehlerCode(zweiter.error()), "cv_belegt");
  EXPECT_EQ(zweiter.error().message(), "an dieser Zentrale läuft noch ein CV-Zugriff");
  erster.reset();
  // With the first access released this one does not wait: the clock stays at ten seconds.
  EXPECT_TRUE(d.cvZugangNehmen(bg, "ost"));
  EXPECT_EQ(uhr.elapsed(), std::chrono::seconds(10));
}

TEST(DecoderKonflikt, WritesAllFiveKeys) {
  http::Recorder w;
  // Empty ids are written as empty strings and not left out.
  mfxKonfliktAntwort(w, "scan-laeuft", "Es läuft gerade ein Lok-Scan — bitte abwarten", "", "");
  EXPECT_EQ(w.status(), 409);
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.body(),
            "{\"ok\":false,\"code\":\"scan-laeuft\",\"message\":\"Es läuft gerade ein Lok-Scan — "
            "bitte abwarten\",\"locoId\":\"\",\"jobId\":\"\"}\n");
}

TEST(DecoderFehler, CodesAndTheirStatus) {
  namespace drv = sirdal::driver;
  struct Fall {
    base::Error e;
    int status;
    std::string code;
  };
  const Fall faelle[] = {
      {drv::CVFehler{.Code = "cv_nack", .Text = "n"}.Error(), 502, "cv_nack"},
      {drv::CVFehler{.Code = "cv_zeitablauf", .Text = "z"}.Error(), 504, "cv_zeitablauf"},
      {drv::BefehlUngueltig("zu groß"), 400, "befehl_ungueltig"},
      {base::errorf("Z21 an 1.2.3.4: %w",
                    drv::CVFehler{.Code = "cv_belegt", .Text = "belegt"}.Error()),
       409, "cv_belegt"},
  };
  // The last case wraps the driver's error in more text: the code is still found through the
  // wrapping, and the answer keeps the whole message.
  for (const Fall& f : faelle) {
    http::Recorder w;
    ASSERT_TRUE(cvFehlerAntwort(w, f.e)) << f.code;
    EXPECT_EQ(w.status(), f.status) << f.code;
    EXPECT_NE(w.body().find("\"code\":\"" + f.code + "\""), std::string::npos) << w.body();
    // The full text, with its wrapping context.
    EXPECT_NE(w.body().find(f.e.message()), std::string::npos) << w.body();
  }
  http::Recorder w;
  // An error without a CV code is declined with false and nothing is written, so the caller can
  // still send an answer of its own.
  EXPECT_FALSE(cvFehlerAntwort(w, base::Error("keine Antwort")));
  EXPECT_FALSE(w.wroteHeader());
}

// In the first list 17 has two of three. In the second all differ, so 29 wins as the last one. In
// the third 17 and 23 have two each, and the final 23 decides.
TEST(DecoderMehrheit, TheValueReadLastWinsATie) {
  EXPECT_EQ(cvMehrheit({17, 23, 17}), 17);
  EXPECT_EQ(cvMehrheit({17, 23, 29}), 29);
  EXPECT_EQ(cvMehrheit({23, 17, 17, 23}), 23);
}

}  // namespace
}  // namespace talvor::server
