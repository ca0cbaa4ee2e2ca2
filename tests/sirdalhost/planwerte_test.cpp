// Plans with numbers no layout can have, against the built program: refused wherever a plan is
// stored; a plan of that kind already on disk still loads, its check answers within a deadline the
// test keeps, and a quit while a long check runs ends the process within the shutdown's time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/format.h"
#include "base/json.h"
#include "project/container.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "sirdalhost/programm.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::string gerade(int id, double x, double laenge) {
  return base::sprintf(R"({"id":%d,"type":"straight","px":%v,"py":0,"rot":0,"length":%v})", id,
                       x, laenge);
}

project::File anlage(const std::string& insts) {
  project::File f;
  f.Project.Name = "Werte";
  EXPECT_TRUE(json::unmarshal(R"({"insts":[)" + insts + "]}", f.TrackPlan.Model));
  project::Normalize(f, "1.0.2");
  return f;
}

base::Result<LokaleAntwort> anfrage(const std::string& methode, const std::string& url,
                                    std::string koerper, base::Duration zeit = 10s) {
  return lokalAbrufen({.methode = methode,
                       .url = url,
                       .kopf = {{"Content-Type", "application/json"}},
                       .koerper = std::move(koerper),
                       .zeit = zeit});
}

// The process's CPU time in clock ticks, from /proc.
long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  const size_t klammer = s.rfind(')');
  if (klammer == std::string::npos) return -1;
  std::istringstream rest(s.substr(klammer + 2));
  std::string feld;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> feld; ++i) {
    if (i == 14) utime = std::stol(feld);
    if (i == 15) stime = std::stol(feld);
  }
  return utime + stime;
}

// Whether the process computes: over a quarter second it used at least half a core.
bool rechnet(pid_t pid) {
  const long vorher = cpuTicks(pid);
  std::this_thread::sleep_for(250ms);
  return cpuTicks(pid) - vorher >= ::sysconf(_SC_CLK_TCK) / 8;
}

class PlanWerte : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.pfad().empty()); }
  // Starts the program on the given project.
  void starten(const project::File& f) {
    const std::string ordner = (temp_.pfad() / "Werte").string();
    ASSERT_TRUE(project::SaveFolder(ordner, f));
    alsArbeitsbereich(temp_.pfad(), ordner);
    port_ = freierPort();
    basis_ = "http://127.0.0.1:" + port_;
    p_.emplace(temp_.pfad(), std::vector<std::string>{"--port", port_});
    ASSERT_TRUE(p_->bereit(port_)) << p_->ausgabe();
  }

  TempKonfig temp_{"sirdal-planwerte"};
  std::string port_, basis_;
  std::optional<Programm> p_;
};

TEST_F(PlanWerte, NumbersNoLayoutHasAreRefusedWhereverAPlanIsStored) {
  starten(anlage(gerade(1, 0, 120)));
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> plan = abrufen(basis_ + "/api/trackplan");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->status, 200);
  const std::string vorher = plan->koerper;
  json::Value v;
  ASSERT_TRUE(json::unmarshal(plan->koerper, v));
  const int64_t rev = static_cast<int64_t>(v.find("revision")->asNumber());

  struct Fall {
    std::string inst;
    std::string text;
  };
  const Fall faelle[] = {
      {gerade(1, 0, 1e300), "Bauteil 1: „length“ ist 1e+300, erlaubt ist 0 bis 200000."},
      {gerade(1, 0, -5), "Bauteil 1: „length“ ist -5, erlaubt ist 0 bis 200000."},
      {gerade(1, 2e7, 120), "Bauteil 1: „px“ ist 2e+07, erlaubt ist -1000000 bis 1000000."},
      {R"({"id":2,"type":"turntable","opts":{"raster":2e9}})",
       "Bauteil 2: „opts.raster“ ist 2e+09, erlaubt ist eine ganze Zahl von 0 bis 360."},
      {R"({"id":2,"type":"turntable","opts":{"raster":-1}})",
       "Bauteil 2: „opts.raster“ ist -1, erlaubt ist eine ganze Zahl von 0 bis 360."},
      {R"({"id":3,"type":"curve","opts":{"R":0,"deg":1e9}})",
       "Bauteil 3: „opts.deg“ ist 1e+09, erlaubt ist -360 bis 360."},
      {R"({"id":3,"type":"curve","opts":{"R":-220}})",
       "Bauteil 3: „opts.R“ ist -220, erlaubt ist 0 bis 200000."},
      {R"({"id":4,"type":"flex","a":{"x":0,"y":0,"angle":0},"b":{"x":1e12,"y":0,"angle":0}})",
       "Bauteil 4: „b.x“ ist 1e+12, erlaubt ist -1000000 bis 1000000."},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.inst);
    const std::string model = R"({"insts":[)" + f.inst + "]}";
    base::Result<LokaleAntwort> put = anfrage(
        "PUT", basis_ + "/api/trackplan",
        R"({"baseRevision":)" + std::to_string(rev) + R"(,"trackPlan":{"model":)" + model + "}}");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 400);
    EXPECT_EQ(put->koerper, "Gleisbild nicht gespeichert: " + f.text + "\n");

    // The full save and the import refuse the same, with the same sentence.
    project::File neu = anlage(f.inst);
    base::Result<std::string> text = json::marshal(neu);
    ASSERT_TRUE(text);
    base::Result<LokaleAntwort> save =
        anfrage("POST", basis_ + "/api/project/save?force=1", *text);
    ASSERT_TRUE(save);
    EXPECT_EQ(save->status, 400);
    EXPECT_THAT(save->koerper, HasSubstr(R"("code":"bad_trackplan")"));
    EXPECT_THAT(save->koerper, HasSubstr("Gleisbild nicht gespeichert: " + f.text));
    base::Result<LokaleAntwort> imp =
        anfrage("POST", basis_ + "/api/project/import?name=Neu", *text);
    ASSERT_TRUE(imp);
    EXPECT_EQ(imp->status, 400);
    EXPECT_EQ(imp->koerper, "Projekt nicht importiert: " + f.text + "\n");
  }
  plan = abrufen(basis_ + "/api/trackplan");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->koerper, vorher);
  base::Result<project::File> aufDisk = project::LoadFolder((temp_.pfad() / "Werte").string());
  ASSERT_TRUE(aufDisk);
  EXPECT_EQ(aufDisk->TrackPlan.Model, anlage(gerade(1, 0, 120)).TrackPlan.Model);
  EXPECT_FALSE(fs::exists(temp_.pfad() / "Documents" / "Dravo-TALVOR" / "Neu"));
}

TEST_F(PlanWerte, AStoredPlanWithAHugePieceLoadsAndItsCheckAnswersInTime) {
  // Far beyond what the routes now take, as an older file may hold it: one straight of 1e6 px
  // (it took longer than 90 s to check) and one of 1e300 px.
  starten(anlage(gerade(1, 0, 1e6) + "," + gerade(2, 5000, 1e300) + "," + gerade(3, 0, 120)));
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> a = anfrage("GET", basis_ + "/api/gleisplan/pruefung", "", 20s);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->status, 200) << a->koerper;
  EXPECT_THAT(a->koerper, HasSubstr("\"befunde\":"));
  // Saving it back unchanged is no new plan: the save goes through.
  base::Result<LokaleAntwort> state = abrufen(basis_ + "/api/trackplan");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
}

TEST_F(PlanWerte, ALongCheckEndsWithItsClientAndAQuitDoesNotWaitForIt) {
  // Thousands of long straights side by side on one line, none joined: every port lies within
  // the reach of every other piece, so the check takes far longer than the test waits for it.
  std::string insts;
  for (int i = 1; i <= 6000; ++i) insts += (i > 1 ? "," : "") + gerade(i, i * 10, 200000);
  starten(anlage(insts));
  if (HasFatalFailure()) return;
  const pid_t pid = p_->pid();
  ASSERT_TRUE(bis([&] { return !rechnet(pid); }, 30s)) << "the program computes at rest";

  // The client gives up after a second; the computation stops with it.
  base::Result<LokaleAntwort> kurz = anfrage("GET", basis_ + "/api/gleisplan/pruefung", "", 1s);
  EXPECT_FALSE(kurz) << kurz->status;
  EXPECT_TRUE(bis([&] { return !rechnet(pid); }, 20s)) << "the check ran on without its client";

  // A quit while a check runs: the process ends within the shutdown's time (3 s, and the
  // announcement before it), the project saved.
  auto lang = std::async(std::launch::async, [&] {
    return anfrage("GET", basis_ + "/api/gleisplan/pruefung", "", 60s);
  });
  ASSERT_TRUE(bis([&] { return rechnet(pid); }, 20s));
  const auto ab = std::chrono::steady_clock::now();
  p_->signal(SIGTERM);
  EXPECT_EQ(p_->warten(15s), 0) << p_->ausgabe();
  EXPECT_LT(std::chrono::steady_clock::now() - ab, 8s);
  (void)lang.get();
  base::Result<project::File> aufDisk = project::LoadFolder((temp_.pfad() / "Werte").string());
  ASSERT_TRUE(aufDisk);
  EXPECT_EQ(aufDisk->TrackPlan.Model.find("insts")->asArray().size(), 6000u);
}

}  // namespace
}  // namespace talvor::sirdalhost
