// The tick statistics with given times: windows, verdicts, dropped beats, standstills, facts.
#include "server/wachen/takt_messung.h"

#include <gtest/gtest.h>

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

const base::Time kAnfang = base::Time::fromUnix(1767225600);

// Ticks every 100 ms of `dauer` each, from `ab` for `n` ticks; the last verdict that closed a
// window.
std::optional<taktUrteil> ticken(taktSammler& s, base::Time& t, int n, base::Duration dauer) {
  std::optional<taktUrteil> zu;
  for (int i = 0; i < n; ++i) {
    taktUrteil u = s.takt(t, t, dauer, dauer / 2);
    if (u.geschlossen) zu = u;
    t = t.add(100ms);
  }
  return zu;
}

TEST(TaktMessung, QuietMinuteClosesWithoutVerdict) {
  taktSammler s;
  base::Time t = kAnfang;
  EXPECT_FALSE(ticken(s, t, 600, 20ms));
  std::optional<taktUrteil> u = ticken(s, t, 1, 20ms);  // 60 s after the window opened
  ASSERT_TRUE(u);
  EXPECT_EQ(u->urteil, 0);
  EXPECT_EQ(u->fenster.takte, 600);
  EXPECT_EQ(u->fenster.ausgefallen, 0);
  EXPECT_EQ(taktZeile(*u, s.soll, true), "");
  EXPECT_EQ(s.lauf.takte, 1);  // the closing tick counts into the new window
}

TEST(TaktMessung, LongTickThenBackToNormal) {
  taktSammler s;
  base::Time t = kAnfang;
  ticken(s, t, 10, 20ms);
  s.takt(t, t, 1500ms, 700ms);
  t = t.add(1600ms);
  std::optional<taktUrteil> u = ticken(s, t, 600, 20ms);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->urteil, 1);
  EXPECT_EQ(u->fenster.laengster, 1500ms);
  EXPECT_EQ(u->fenster.laengsterFahr, 700ms);
  EXPECT_EQ(taktZeile(*u, s.soll, true).rfind("Automatik-Takt überzogen: 1 von ", 0), 0u)
      << taktZeile(*u, s.soll, true);
  u = ticken(s, t, 600, 20ms);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->urteil, 2);
  EXPECT_EQ(taktZeile(*u, s.soll, true), "Automatik-Takt wieder im Takt.");
  EXPECT_EQ(taktZeile(*u, s.soll, false), "Simulations-Takt wieder im Takt.");
  u = ticken(s, t, 600, 20ms);
  EXPECT_EQ(u->urteil, 0);  // said once
}

TEST(TaktMessung, BeatGaps) {
  struct fall {
    base::Duration abstand;
    int64_t ausgefallen;
    int64_t luecken;
  };
  for (const fall& f :
       {fall{149ms, 0, 0}, fall{150ms, 1, 1}, fall{350ms, 3, 1}, fall{2900ms, 28, 1}}) {
    taktSammler s;
    s.takt(kAnfang, kAnfang, 10ms, 0ms);
    const base::Time b = kAnfang.add(f.abstand);
    s.takt(b, b, 10ms, 0ms);
    EXPECT_EQ(s.lauf.ausgefallen, f.ausgefallen) << f.abstand.count();
    EXPECT_EQ(s.lauf.luecken, f.luecken) << f.abstand.count();
    EXPECT_EQ(s.lauf.stillstaende, 0);
  }
}

TEST(TaktMessung, StandstillOfATickIsNotCountedAgainByTheNextBeat) {
  taktSammler s;
  s.takt(kAnfang, kAnfang, 4s, 1s);
  EXPECT_EQ(s.lauf.stillstaende, 1);
  EXPECT_EQ(s.lauf.ueberzogen, 0);
  EXPECT_EQ(s.lauf.laengster, 0ms);
  const base::Time b = kAnfang.add(4100ms);  // only 0.1 s after the tick's end
  s.takt(b, b, 10ms, 0ms);
  EXPECT_EQ(s.lauf.stillstaende, 1);
  EXPECT_EQ(s.lauf.ausgefallen, 0);
  // A 3 s gap between beats without a long tick is a standstill of its own.
  const base::Time c = b.add(3500ms);
  s.takt(c, c, 10ms, 0ms);
  EXPECT_EQ(s.lauf.stillstaende, 2);
  EXPECT_EQ(s.lauf.laengsterStillstand, 4s);
}

TEST(TaktMessung, InboxTimeAndFacts) {
  taktSammler s;
  s.postAb = kAnfang;
  s.postfachZu(kAnfang.add(30ms));
  s.postfachZu(kAnfang.add(90ms));  // nothing open: nothing added
  EXPECT_EQ(s.lauf.postfach, 30ms);

  taktStand stand;
  json::Value::Object leer;
  stand.fakten(leer, "takt", true);
  EXPECT_TRUE(leer.empty());
  taktZahlen z;
  z.takte = 600;
  z.laengster = base::Duration(1'500'000'001);
  z.postfach = 30ms;
  stand.eintragen(z);
  json::Value::Object f;
  stand.fakten(f, "takt", true);
  stand.fakten(f, "simTakt", false);
  EXPECT_EQ(f.at("taktMinuten").asNumber(), 1);
  EXPECT_EQ(f.at("taktMinutenAuffaellig").asNumber(), 1);
  EXPECT_EQ(f.at("taktLaengsterMs").asNumber(), 1501);  // rounded up
  EXPECT_EQ(f.at("taktPostfachMsLetzteMin").asNumber(), 30);
  EXPECT_EQ(f.at("simTaktTakteSeitStart").asNumber(), 600);
  EXPECT_FALSE(f.contains("simTaktPostfachMsLetzteMin"));
  EXPECT_FALSE(f.contains("simTaktLaengsterFahrTaktMs"));
}

}  // namespace
}  // namespace talvor::server
