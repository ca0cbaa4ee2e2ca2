// The Prograv's way into its bootloader with stand-ins for the station on the simulated clock:
// when 0xFE goes out (exactly once, or not at all), the refusals before it, and the journal
// notes of the wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sim_clock.h"
#include "server/firmware/busfw.h"
#include "sirdal/drivers/ostrel/busfw.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace db = sirdal::dravobus;

// Plays scripted answers to cvProgBootloaderBetreten and records what it did. A test fills a
// Station with the answers for proof and list, schritte() turns it into the callbacks of a
// cvProgEinstieg, and the function under test calls these while the simulated clock supplies the
// time. Kicks, polls and notes gathered in the Station are then compared with the expected course.
// The Station is the shared state and has to outlive the callbacks, which hold it by reference.
struct Station {
  // The proof and the list per poll (0: before the kick); the last one holds afterwards.
  std::vector<bool> beweis{false};
  std::vector<base::Result<bool>> liste{false};
  std::optional<base::Error> kickFehler{};
  int kicks = 0, polls = 0;
  std::vector<std::pair<std::string, std::string>> notizen{};
};

cvProgEinstieg schritte(Station& s) {
  cvProgEinstieg e;
  // Picks the answer for the present moment. With {true, false} it gives entry 0 before the kick,
  // entry 1 at poll 1, and at poll 60 still entry 1, because the index is capped at the last one.
  // The list must not be empty, or size() - 1 would wrap around.
  const auto nach = [&s](const auto& v) { return v[std::min<size_t>(s.kicks ? s.polls : 0, v.size() - 1)]; };
  e.kick = [&s](const base::Context&) -> base::Result<void> {
    // Counted before the failure is returned, so a kick that could not be sent also shows as one
    // attempt.
    ++s.kicks;
    if (s.kickFehler) return base::fail(*s.kickFehler);
    return {};
  };
  e.beweis = [&s, nach]() -> base::Result<bool> { return nach(s.beweis); };
  e.liste = [&s, nach]() -> base::Result<bool> {
    // Reading the list moves the script on, but not before the kick; the first look at the list
    // therefore uses up no entry.
    if (s.kicks) ++s.polls;
    return nach(s.liste);
  };
  e.status = [](const std::string&) {};
  e.notiz = [&s](const std::string& a, const std::string& h) { s.notizen.emplace_back(a, h); };
  return e;
}

TEST(ProgravEinstieg, KickOnceOrNothing) {
  // 3.4.6 is the last version that counts as too old here, 3.4.7 the first that does not.
  const project::Interface alt{.Name = "Nord", .DeviceID = 3, .Firmware = "3.4.6"};
  struct Fall {
    std::string name;
    Station st;
    project::Interface itf;
    int kicks;
    std::string fehler;  // empty: success
  };
  std::vector<Fall> faelle;
  faelle.push_back({"proof answered", {.beweis = {true, false}, .liste = {false, true}}, {}, 1, ""});
  faelle.push_back({"already in the bootloader", {.beweis = {false}, .liste = {true}}, {}, 0, ""});
  // modulImBootloader is the real function and returns an error, not false, when a module of
  // another type sits at the address. Its text has to reach the user.
  faelle.push_back({"a booster at the address",
                    {.beweis = {false},
                     .liste = {modulImBootloader(std::vector<db::Module>{{.Address = 7, .Type = 3}}, 7)}},
                    {},
                    0,
                    "der Ostrel führt es gerade nicht als Prograv (unter Adresse 7 steht laut frischem "
                    "Bestand kein Prograv (Typ 3)"});
  faelle.push_back({"station too old", {.beweis = {false}, .liste = {false}}, alt, 0,
                    "Der Ostrel „Nord“ hat Firmware 3.4.6; die Frage"});
  project::Interface neu = alt;
  neu.Firmware = "3.4.7";
  faelle.push_back({"station new enough", {.beweis = {false}, .liste = {false}}, neu, 0,
                    "der Ostrel meldet es auch nicht als „Bootloader“"});
  // 4.0.0 has smaller second and third numbers than 3.4.7, so this case fails if the parts are
  // compared without regard to their order.
  neu.Firmware = "4.0.0";
  faelle.push_back({"station 4.0.0", {.beweis = {false}, .liste = {false}}, neu, 0,
                    "der Ostrel meldet es auch nicht als „Bootloader“"});
  // The proof stays true after the kick. This must end the attempt at the first poll instead of
  // leading to another 0xFE.
  faelle.push_back({"proof still answered after the kick", {.beweis = {true}, .liste = {false}}, {}, 1,
                    "das Modul antwortet aber weiter als laufende Anwendung"});
  // The error carries the address of kErrAnstossNichtGesendet as its kind, which marks a kick that
  // did not leave, unlike one that went unanswered.
  faelle.push_back({"kick not sent",
                    {.beweis = {true},
                     .kickFehler = base::Error("Bootloader-Anstoß nicht gesendet: Port zu",
                                               &sirdal::drivers::ostrel::kErrAnstossNichtGesendet)},
                    {},
                    1,
                    "der Bootloader-Anstoß konnte nicht gesendet werden"});
  for (Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    base::SimClock uhr;
    cvProgEinstieg e = schritte(f.st);
    e.zuAlt = cvProgOstrelZuAltSatz(f.itf);
    base::Result<void> r = cvProgBootloaderBetreten(base::Context::background(), uhr, e);
    EXPECT_EQ(f.st.kicks, f.kicks);
    if (f.fehler.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().message(), HasSubstr(f.fehler));
    }
    if (f.name == "proof answered") {
      EXPECT_EQ(f.st.polls, 1);
    }
    if (f.name == "proof still answered after the kick") {
      EXPECT_EQ(f.st.notizen.back().second,
                "Anwendung antwortet nach dem 0xFE weiter (Abfrage 1) — Abbruch, kein zweiter Anstoß");
    }
  }
}

TEST(ProgravEinstieg, SilenceForAMinuteEndsWithoutASecondKick) {
  base::SimClock uhr;
  Station st{.beweis = {true, false}, .liste = {false}};
  // The list answers false before the kick and fails at each poll after it. A failed read is not
  // the end: the wait goes on until its time is up.
  st.liste = {false, base::Result<bool>(base::fail(base::Error("Zeitüberschreitung")))};
  const base::Time start = uhr.now();
  base::Result<void> r = cvProgBootloaderBetreten(base::Context::background(), uhr, schritte(st));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("eine Minute lang weder als „Bootloader“ gemeldet"));
  EXPECT_EQ(st.kicks, 1);
  // 60 polls in exactly 60 s of simulated time, so one a second; the real test does not wait.
  EXPECT_EQ(st.polls, 60);
  EXPECT_EQ(uhr.now().sub(start), 60s);
  // Only the first of each repeated text is noted.
  int liste = 0, beweis = 0;
  for (const auto& [art, h] : st.notizen) {
    if (h.starts_with("Abfrage") && h.find("Liste: Zeitüberschreitung") != std::string::npos) ++liste;
    if (art == "beweis" && h.starts_with("Abfrage")) ++beweis;
  }
  EXPECT_EQ(liste, 1);
  EXPECT_EQ(beweis, 1);
}

}  // namespace
}  // namespace talvor::server
