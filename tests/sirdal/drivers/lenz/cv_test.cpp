/*
 * Checks CV programming twice: first as bare telegram builders and classifiers, then through the
 * driver against a scripted station on an in-memory network. A simulated clock drives polling,
 * timeouts and the delayed return of track power, so the fixture tests can demand exact send
 * times. A programming-track access asks for the station's status (21 24), sends its command (22
 * or 23), polls with 21 10 and gives power back with 21 81 three seconds after the last access.
 * Main-track accesses use E6 30 and fetch read results with 21 27. Most expectations compare the
 * telegrams the station received, so an extra or missing one fails the test.
 */
#include "sirdal/drivers/lenz/cv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_xpressnet.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/lenz/hilfe.h"
#include "sirdal/drivers/lenz/lenz.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

using namespace std::chrono_literals;
using test::hx;
using test::tg;
using Antwort = fakes::FakeXpressNet::Antwort;
using FBytes = fakes::FakeXpressNet::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using P = std::pair<std::string, base::Duration>;

// "code: text" of a CV error, else the message.
std::string fehlerText(const base::Error& e) {
  // A CV error is rendered with its code, so a test pins the code as well as the wording. Errors
  // of another kind fall through to their plain message.
  if (const driver::CVFehler* f = e.as<driver::CVFehler>()) return f->Code + ": " + f->Text;
  return e.message();
}

TEST(LenzCvTelegramm, TelegramsAndTheirRefusals) {
  const std::string cvRaum = "Befehl ungültig: lenz: CV 0 außerhalb 1…1024";
  const std::string wert256 = "Befehl ungültig: lenz: CV-Wert 256 außerhalb 0…255";
  struct Fall {
    base::Result<Telegramm> t;
    std::string text;  // the frame, or the refusal
  };
  // The two tracks number CVs differently on the wire. The programming track sends the number
  // itself, with bits 8 and 9 in the low bits of the command byte: 256 gives 19 00, and 1024 wraps
  // to 18 00. The main track sends the number less one, so CV 1024 becomes 1023 and gives EF FF.
  // The last byte is the XOR of header and data, as in 22 ^ 18 ^ 01 = 3B. Cases with two bad
  // arguments fix the order of the checks: the value is refused before the CV or the address.
  const Fall faelle[] = {
      {progLeseBefehl(1), "FF FE 22 18 01 3B"},
      {progLeseBefehl(256), "FF FE 22 19 00 3B"},
      {progLeseBefehl(1023), "FF FE 22 1B FF C6"},
      {progLeseBefehl(1024), "FF FE 22 18 00 3A"},
      {progSchreibBefehl(29, 3), "FF FE 23 1C 1D 03 21"},
      {progLeseBefehl(0), cvRaum},
      {progLeseBefehl(1025), "Befehl ungültig: lenz: CV 1025 außerhalb 1…1024"},
      {progSchreibBefehl(0, 256), wert256},
      {progSchreibBefehl(1, -1), "Befehl ungültig: lenz: CV-Wert -1 außerhalb 0…255"},
      {pomLeseBefehl(3, 1), "FF FE E6 30 00 03 E4 00 00 31"},
      {pomSchreibBefehl(1000, 29, 6), "FF FE E6 30 C3 E8 EC 1C 06 0B"},
      {pomSchreibBefehl(3, 1024, 5), "FF FE E6 30 00 03 EF FF 05 C0"},
      {pomLeseBefehl(3, 7), "FF FE E6 30 00 03 E4 06 00 37"},
      {pomLeseBefehl(3, 0), cvRaum},
      {pomSchreibBefehl(10000, 29, 256), wert256},
      {pomSchreibBefehl(10000, 29, 1),
       "Befehl ungültig: lenz: Lokadresse 10000 liegt außerhalb 1…9999"},
  };
  for (const Fall& f : faelle) {
    // Frame and refusal end up in one string, so a builder that wrongly succeeds or fails shows up
    // as a text difference.
    const std::string ist = f.t ? hex(*f.t->Bytes()) : f.t.error().message();
    EXPECT_EQ(ist, f.text);
  }
  // CV 7 is refused before everything else and matches both kinds.
  for (base::Result<Telegramm> t : {pomSchreibBefehl(3, 7, 1), pomSchreibBefehl(0, 7, 300)}) {
    // The second telegram also has address 0 and value 300, either of which would be refused by
    // itself, so it proves that the CV 7 check runs first.
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().is(driver::kBefehlUngueltig));
    EXPECT_TRUE(t.error().is(kCV7Gesperrt));
    EXPECT_TRUE(t.error().message().starts_with(
        "Befehl ungültig: lenz: CV 7 am Hauptgleis zu schreiben ist gesperrt. "));
  }
}

TEST(LenzCvTelegramm, AnswersTheyTake) {
  // CV 1024 has zero in its low ten bits, so its result carries 14 00. The low bits of the first
  // byte belong to the number too: 15 05 means CV 261 and must not pass for CV 5.
  EXPECT_TRUE(antwortPasstZurCV(tg(0x63, hx("14 00 09")), 1024));
  EXPECT_FALSE(antwortPasstZurCV(tg(0x63, hx("14 01 09")), 1024));
  EXPECT_FALSE(antwortPasstZurCV(tg(0x63, hx("15 05 09")), 5));
  EXPECT_TRUE(antwortPasstZurCV(tg(0x63, hx("14 05 09")), 5));
  // A register-mode result (10) is matched by its number like a direct one; the reader turns it
  // into an error later.
  EXPECT_TRUE(antwortPasstZurCV(tg(0x63, hx("10 05 09")), 5));
  // A station message such as 61 13 names no CV, so it is taken for whichever CV was asked.
  EXPECT_TRUE(antwortPasstZurCV(tg(0x61, hx("13")), 5));

  // Either the service-mode message or the plain acknowledgement 01 04 counts as the start, and
  // the former may arrive unsolicited.
  EXPECT_TRUE(istProgStart(tg(0x61, hx("02"), true)));
  EXPECT_TRUE(istProgStart(tg(0x01, hx("04"))));
  EXPECT_FALSE(istProgStart(tg(0x61, hx("01"))));
  EXPECT_FALSE(istProgStart(tg(0x01, hx("08"))));
  EXPECT_TRUE(istProgAntwort(tg(0x63, hx("17 FF 01"))));
  // The same kind of result is rejected when unsolicited, as is a 63 telegram with another
  // identifier, here the version answer.
  EXPECT_FALSE(istProgAntwort(tg(0x63, hx("14 01 03"), true)));
  EXPECT_FALSE(istProgAntwort(tg(0x63, hx("21 36 00"))));
  EXPECT_FALSE(istProgAntwort(tg(0x61, hx("02"))));
  EXPECT_TRUE(istPomQuittung(tg(0x01, hx("04"), true)));
  EXPECT_FALSE(istPomQuittung(tg(0x61, hx("82"), true)));
  EXPECT_TRUE(istPomErgebnis(tg(0x64, hx("24 00 03 2A"))));
  // A main-track result must be a solicited answer with identifier 24; the acknowledgement above
  // is accepted even when flagged unsolicited.
  EXPECT_FALSE(istPomErgebnis(tg(0x64, hx("24 00 03 2A"), true)));
  EXPECT_FALSE(istPomErgebnis(tg(0x64, hx("25 00 03 2A"))));

  // Interface error 08 means busy, while 02 and a lost keep-alive both become a timeout. Error 06
  // has no CV meaning and passes through unchanged, which is why its text has no code in front.
  EXPECT_EQ(fehlerText(cvFehlerAus(InterfaceFehler{0x08}.Error())),
            "cv_belegt: an dieser Zentrale programmiert gerade ein anderes Gerät");
  EXPECT_EQ(fehlerText(cvFehlerAus(InterfaceFehler{0x02}.Error())),
            "cv_zeitablauf: die Zentrale hat nicht geantwortet");
  EXPECT_EQ(fehlerText(cvFehlerAus(errLebenszeichen())),
            "cv_zeitablauf: die Zentrale hat nicht geantwortet");
  EXPECT_EQ(fehlerText(cvFehlerAus(InterfaceFehler{0x06}.Error())),
            "lenz: Interface — Pufferüberlauf");
  // An unknown information code still yields a coded error instead of being taken for success.
  EXPECT_EQ(fehlerText(progInfoFehler(0x42)), "cv_zeitablauf: unbekannte Programmierinfo");
}

// Joins driver, simulated station and clock for the tests below. Commands are read back from the
// station's log rather than from the driver, so the expectations cover what really went over the
// line.
class LenzCv : public ::testing::Test {
 protected:
  // Runs after each test, so the reset counter is checked for every scenario of this fixture,
  // including those that end in an error.
  void TearDown() override {
    treiber.reset();
    mitlaeufer.stop();
    // No CV path ever resets the station.
    EXPECT_EQ(fake.resets(), 0u);
  }
  // The telegrams the fake received (header and data, without the keep-alive's) with their
  // time from the start.
  std::vector<P> befehle() {
    std::vector<P> r;
    // The length test comes first because the header is read at index 2 and three bytes are cut
    // off: the two prefix bytes and the checksum. FF FE 21 24 05 is thus listed as 21 24.
    for (const auto& e : fake.protokoll())
      if (e.empfangen && e.bytes.size() > 3 && e.bytes[2] != 0xF1)
        r.emplace_back(hex(ByteView(e.bytes).subspan(2, e.bytes.size() - 3)), e.um.sub(start));
    return r;
  }
  // For tests in which the order counts but the time does not.
  std::vector<std::string> texte() {
    std::vector<std::string> r;
    for (const P& p : befehle()) r.push_back(p.first);
    return r;
  }
  size_t anzahl(std::string_view text) {
    size_t n = 0;
    for (const P& p : befehle()) n += p.first == text ? 1 : 0;
    return n;
  }
  base::Duration seitStart() { return uhr.now().sub(start); }
  template <class T>
  std::string ergebnis(const base::Result<T>& r) {
    // Gives success and failure the same form: ok for a result without a value, the number for one
    // with a value, otherwise the error text.
    if (r) {
      if constexpr (std::is_void_v<T>)
        return "ok";
      else
        return std::to_string(*r);
    }
    return fehlerText(r.error());
  }
  base::Result<int64_t> pomLesen(int64_t adresse, int64_t cv) {
    return treiber->ReadCVPom(ctx, dev, {.Address = adresse, .Protocol = "dcc", .CV = cv});
  }
  base::Result<void> pomSchreiben(int64_t adresse, int64_t cv, int64_t wert) {
    return treiber->WriteCVPom(ctx, dev,
                               {.Address = adresse, .Protocol = "dcc", .CV = cv, .Value = wert});
  }
  // A script that answers the telegram `auf` (header and data as text) with `mit`.
  static fakes::FakeXpressNet::Skript antworte(std::string auf, std::vector<FBytes> mit) {
    // The script captures its arguments by value because the station calls it after this function
    // has returned. Returning nullopt leaves the telegram to the station's normal behaviour,
    // whereas an empty Antwort means silence.
    return [auf, mit](const FBytes& t, int) -> std::optional<Antwort> {
      if (hex(t) != auf) return std::nullopt;
      return Antwort{.telegramme = mit};
    };
  }

  // The order of these members matters, since initialisers run in declaration order: the network
  // needs the clock, station and driver need the network, and start is read from the clock.
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  fakes::FakeXpressNet fake{netz, "127.0.0.2:5550"};
  base::TaskGroup mitlaeufer;
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ID = "lz", .ProductID = driver::kProduktLenz, .Host = "127.0.0.2"};
  base::Context ctx = base::Context::background();
  const base::Time start = uhr.now();
};

TEST_F(LenzCv, TheProgrammingTrackNeedsVersion36) {
  // The version byte holds one digit per nibble, so 0x35 is version 3.5, just below the limit, and
  // 0x36 is the first one accepted.
  fake.setzeZentrale(0x35, 0);
  EXPECT_EQ(ergebnis(treiber->ProgGleisVorab(ctx, dev)),
            "firmware_alt: diese Zentrale kann CVs am Programmiergleis noch nicht byteweise lesen "
            "— dafür braucht sie Version 3.6 oder neuer");
  fake.setzeZentrale(0x36, 0);
  fake.trenneAlle();  // the version is read once per connection
  // Lets the driver notice the dropped connection before the next call, which must open a new one
  // and read the version again.
  uhr.waitIdle();
  EXPECT_EQ(ergebnis(treiber->ProgGleisVorab(ctx, dev)), "ok");
  EXPECT_TRUE(treiber->ProgSchreibenQuittiert());
}

TEST_F(LenzCv, ReadsACVAndGivesPowerBackThreeSecondsLater) {
  fake.decoderCV(1, 3);
  // The first two polls are answered as busy. With 300 ms between polls the value arrives on the
  // third, at 600 ms, and power returns at 600 ms + 3 s = 3600 ms.
  fake.progBelegt(2);
  EXPECT_EQ(ergebnis(treiber->ReadCVProgTrack(ctx, dev, 1)), "3");
  EXPECT_EQ(seitStart(), 600ms);
  // The read has already returned; this lets the delayed 21 81 go out in the background.
  uhr.sleep(5s);
  EXPECT_THAT(befehle(), ElementsAre(P{"21 24", 0ms}, P{"22 18 01", 0ms}, P{"21 10", 0ms},
                                     P{"21 10", 300ms}, P{"21 10", 600ms}, P{"21 81", 3600ms}));
  EXPECT_EQ(fake.status(), 0);
  // The driver's remembered state has to follow the restore too, not just the station's own
  // status.
  std::optional<Zustand> z = treiber->LetzterZustand(dev);
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->FahrstromAn);
  EXPECT_FALSE(z->Programmiermodus);
}

TEST_F(LenzCv, WritesWaitingForTheResultAndTakesOnlyTheAskedCVsResult) {
  EXPECT_EQ(ergebnis(treiber->WriteCVProgTrack(ctx, dev, 29, 3)), "ok");
  EXPECT_EQ(fake.decoderWert(29), 3);
  // The write polls with 21 10 as a read does, so ok stands for a reported result and not merely
  // for an accepted command.
  EXPECT_THAT(texte(), ElementsAre("21 24", "23 1C 1D 03", "21 10"));

  // CV 1024 is 00 on the wire; a result for CV 1 is no answer for it.
  fake.decoderCV(1024, 9);
  int n = 0;
  // Only the first poll gets the foreign result, because the counter is touched solely for 21 10.
  // Taking it would return 85 (0x55); the driver has to discard it and poll once more to get 9.
  fake.skript([&n](const FBytes& t, int) -> std::optional<Antwort> {
    if (hex(t) != "21 10" || n++ > 0) return std::nullopt;
    return Antwort{.telegramme = {hx("63 14 01 55")}};
  });
  EXPECT_EQ(ergebnis(treiber->ReadCVProgTrack(ctx, dev, 1024)), "9");
  // There is no second 21 24: the read follows within three seconds of the write and joins its
  // session.
  EXPECT_THAT(texte(), ElementsAre("21 24", "23 1C 1D 03", "21 10", "22 18 00", "21 10", "21 10"));

  // Refused before anything is sent.
  EXPECT_EQ(ergebnis(treiber->ReadCVProgTrack(ctx, dev, 0)),
            "Befehl ungültig: lenz: CV 0 außerhalb 1…1024");
  EXPECT_EQ(ergebnis(treiber->WriteCVProgTrack(ctx, dev, 1025, 256)),
            "Befehl ungültig: lenz: CV-Wert 256 außerhalb 0…255");
  // Still the six telegrams from above, so neither refused call reached the line.
  EXPECT_EQ(befehle().size(), 6u);
}

TEST_F(LenzCv, TheStationsProgrammingMessagesAndTimeOuts) {
  // The setup is a function because each case prepares the station differently, and it must run
  // only after the previous case has been cleared away.
  struct Fall {
    std::function<void()> vorher;
    std::string text;
  };
  // The first three cases use information codes 13, 12 and 11. The scripted ones replace either
  // the answer to the poll or the answer to the command itself. In the last one, 63 15 05 is a
  // result for CV 261, which keeps arriving until the time runs out.
  const Fall faelle[] = {
      {[&] { fake.progMeldung(0x13); },
       "cv_nack: der Decoder hat nicht geantwortet — steht die Lok auf dem Programmiergleis und "
       "hat sie Kontakt?"},
      {[&] { fake.progMeldung(0x12); }, "cv_kurzschluss: Kurzschluss am Programmiergleis"},
      {[&] { fake.progMeldung(0x11); },
       "cv_nack: die Zentrale meldet nur „bereit“ - vom Decoder kam keine Antwort"},
      {[&] { fake.skript(antworte("21 10", {hx("63 10 05 07")})); },
       "cv_nack: dieser Decoder beherrscht nur den älteren Register-Modus — TALVOR kann ihn noch "
       "nicht lesen"},
      {[&] { fake.skript(antworte("22 18 05", {hx("01 08")})); },
       "cv_belegt: an dieser Zentrale programmiert gerade ein anderes Gerät"},
      {[&] { fake.skript(antworte("22 18 05", {hx("61 82")})); },
       "befehl_unbekannt: die Zentrale kennt diesen Befehl nicht oder ist nicht im "
       "Programmiermodus"},
      {[&] { fake.progBelegt(1'000'000); },
       "cv_zeitablauf: die Zentrale ist mit dem Programmieren nicht fertig geworden"},
      {[&] { fake.skript(antworte("21 10", {hx("63 15 05 07")})); },
       "cv_zeitablauf: die Zentrale lieferte nur das Ergebnis einer ANDEREN CV — der Wert wurde "
       "verworfen, weil er sonst als Wert dieser CV gespeichert worden wäre"},
  };
  fake.decoderCV(5, 7);
  for (const Fall& f : faelle) {
    // Script, message and busy count outlive a case, so they are put back first; otherwise a
    // leftover message could decide the next case's outcome.
    fake.skript({});
    fake.progMeldung(std::nullopt);
    fake.progBelegt(0);
    f.vorher();
    // Taken anew per case, since the clock runs on through the whole table.
    const base::Time t0 = uhr.now();
    EXPECT_EQ(ergebnis(treiber->ReadCVProgTrack(ctx, dev, 5)), f.text);
    // Only the two that wait for the station take its 90 s.
    EXPECT_LE(uhr.now().sub(t0), 91s) << f.text;
  }
}

TEST_F(LenzCv, AnUnclearStateSendsNoProgrammingCommand) {
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    // An empty answer keeps the station silent, so the status request runs into its 5 s limit and
    // the read stops before its first programming command.
    if (hex(t) == "21 24") return Antwort{};
    return std::nullopt;
  });
  EXPECT_EQ(ergebnis(treiber->ReadCVProgTrack(ctx, dev, 1)),
            "cv_zeitablauf: der Zustand der Zentrale ist unklar (lenz: keine Antwort auf FF FE 21 "
            "24 05 binnen 5s) — vor dem Programmieren muss feststehen, ob der Fahrstrom an war");
  // Waits past the three seconds of a normal session to show that no restore follows either.
  uhr.sleep(5s);
  EXPECT_THAT(texte(), ElementsAre("21 24"));
}

TEST_F(LenzCv, BackToBackReadsShareOneSession) {
  fake.decoderCV(1, 3);
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(1s);
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(5s);
  // The second access at 1 s pushes the restore from 3 s to 4 s, and there is one 21 81 for both
  // reads. Status is not asked again either.
  EXPECT_THAT(befehle(), ElementsAre(P{"21 24", 0ms}, P{"22 18 01", 0ms}, P{"21 10", 0ms},
                                     P{"22 18 01", 1s}, P{"21 10", 1s}, P{"21 81", 4s}));
}

TEST_F(LenzCv, PowerOffBeforeOrDuringTheSessionStaysOff) {
  fake.decoderCV(1, 3);
  // Status 01 means that power was already off when the session began, so there is nothing to give
  // back.
  fake.setzeStatus(0x01);
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(5s);
  EXPECT_EQ(anzahl("21 81"), 0u);

  // The reconnect makes the next session ask for the status again and find power on; without it
  // the first half of the test could still decide the outcome.
  fake.setzeStatus(0x00);
  fake.trenneAlle();
  uhr.waitIdle();
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  // Power off is reported after the read but before the three seconds are over, which has to
  // cancel the pending restore.
  fake.rundruf({0x61, 0x00});
  uhr.sleep(5s);
  // One request per session, counted over the whole test. It proves that the second session really
  // started from the new status.
  EXPECT_EQ(anzahl("21 24"), 2u);
  EXPECT_EQ(anzahl("21 81"), 0u);
}

TEST_F(LenzCv, AnOffWishDuringTheRestoreSwitchesOffAgain) {
  fake.decoderCV(1, 3);
  int aus = 0;
  fake.skript([&aus](const FBytes& t, int) -> std::optional<Antwort> {
    // An emergency stop from elsewhere comes just before the answer to the restore.
    if (hex(t) == "21 81")
      return Antwort{.telegramme = {hx("61 01")},
                     .roh = fakes::FakeXpressNet::rahmen(0xFD, {0x81, 0x00})};
    // The first switch-off is answered with power on, so it has not taken effect. The counter lets
    // the second one through to the station's normal handling.
    if (hex(t) == "21 80" && aus++ == 0) return Antwort{.telegramme = {hx("61 01")}};
    return std::nullopt;
  });
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(10s);
  // The restore goes out at 3 s, the first switch-off 300 ms later, and its repeat after another
  // 300 ms. Nothing follows once the station confirms.
  EXPECT_THAT(befehle(), ElementsAre(P{"21 24", 0ms}, P{"22 18 01", 0ms}, P{"21 10", 0ms},
                                     P{"21 81", 3s}, P{"21 80", 3300ms}, P{"21 80", 3600ms}));
  std::optional<Zustand> z = treiber->LetzterZustand(dev);
  ASSERT_TRUE(z);
  EXPECT_FALSE(z->FahrstromAn);
}

TEST_F(LenzCv, ThreeFailedRestoresShowTheStationInServiceMode) {
  fake.decoderCV(1, 3);
  auto abo = treiber->SubscribeLocoEvents(ctx, dev);
  ASSERT_TRUE(abo);
  // Each restore gets 61 80 instead of the power-on message, so no attempt counts as done.
  fake.skript(antworte("21 81", {hx("61 80")}));
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  // Long enough for a fourth attempt at 12 s, which must not come.
  uhr.sleep(15s);
  // The first status request is the subscription's.
  EXPECT_THAT(befehle(),
              ElementsAre(P{"21 24", 0ms}, P{"21 24", 0ms}, P{"22 18 01", 0ms}, P{"21 10", 0ms},
                          P{"21 81", 3s}, P{"21 81", 6s}, P{"21 81", 9s}));
  // Drains the events already queued and keeps the last, because the state after the final failed
  // attempt is what subscribers are left with.
  std::optional<driver::LocoEvent> letztes;
  while (std::optional<driver::LocoEvent> e = abo->tryRecv()) letztes = e;
  ASSERT_TRUE(letztes && letztes->Zentrale);
  EXPECT_EQ(letztes->Kind, "zentrale");
  EXPECT_FALSE(letztes->Zentrale->FahrstromAn);
  EXPECT_TRUE(letztes->Zentrale->Programmiermodus);
}

TEST_F(LenzCv, AReplacedLineOutOfServiceModeGetsNoRestore) {
  fake.decoderCV(1, 3);
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  fake.trenneAlle();
  // The station has left service mode by itself while the line was down. When the restore falls
  // due at 3 s, the driver asks for the status on the new line and, seeing this, sends no 21 81.
  fake.setzeStatus(0x00);
  uhr.sleep(5s);
  EXPECT_THAT(befehle(),
              ElementsAre(P{"21 24", 0ms}, P{"22 18 01", 0ms}, P{"21 10", 0ms}, P{"21 24", 3s}));
}

TEST_F(LenzCv, PowerOnOvertakenByAnOffWhileItWaitedSendsNothing) {
  fake.decoderCV(1, 3);
  // Three busy answers keep the read going until 900 ms, so both the power-on at 100 ms and the
  // off message at 200 ms fall within it.
  fake.progBelegt(3);
  // Room for both results, so neither task has to wait for the receiver.
  auto fertig = base::Chan<std::string>::make(2);
  mitlaeufer.go(
      [&](base::Context) { (void)fertig.send(ergebnis(treiber->ReadCVProgTrack(ctx, dev, 1))); });
  uhr.sleep(100ms);
  mitlaeufer.go(
      [&](base::Context) { (void)fertig.send(ergebnis(treiber->SetTrackPower(ctx, dev, true))); });
  uhr.sleep(100ms);
  fake.rundruf({0x61, 0x00});
  std::vector<std::string> ergebnisse;
  for (int i = 0; i < 2; ++i) ergebnisse.push_back(fertig.recv().value_or(""));
  // The two callers answer on their own threads once the read is over: in either order.
  EXPECT_THAT(ergebnisse, ::testing::UnorderedElementsAre(
                              "3",
                              "lenz: Einschalten verworfen — in der Zwischenzeit wurde der "
                              "Fahrstrom abgeschaltet. Der spätere Wille gilt; zum Einschalten "
                              "bitte erneut drücken."));
  // Waits past the session's own restore time: the off message must stop that 21 81 as well as the
  // one the caller asked for.
  uhr.sleep(5s);
  EXPECT_EQ(anzahl("21 81"), 0u);
}

TEST_F(LenzCv, ReadsOnTheMainTrackByRailCom) {
  fake.setzeZentrale(0x38, 0);
  fake.railcomCV(3, 1, 42);
  fake.railcomCV(1000, 29, 5);
  EXPECT_EQ(ergebnis(pomLesen(3, 1)), "42");
  // Version and status are asked first, then the read command goes out, and its result is fetched
  // with 21 27 one second later.
  EXPECT_THAT(befehle(), ElementsAre(P{"21 21", 0ms}, P{"21 24", 0ms},
                                     P{"E6 30 00 03 E4 00 00", 0ms}, P{"21 27", 1s}));
  EXPECT_EQ(ergebnis(pomLesen(1000, 29)), "5");
  // Index 4 follows directly on the four telegrams of the first read, so version and status are
  // not asked a second time on this connection. Address 1000 (03 E8) travels as C3 E8.
  EXPECT_EQ(texte()[4], "E6 30 C3 E8 E4 1C 00");
  // The station may leave the long address's top bits off.
  fake.skript(antworte("21 27", {hx("64 24 03 E8 07")}));
  // 03 E8 without the two top bits must still be recognised as address 1000.
  EXPECT_EQ(ergebnis(pomLesen(1000, 29)), "7");
  fake.skript({});
  // Reading CV 7 is allowed.
  fake.railcomCV(3, 7, 0x36);
  EXPECT_EQ(ergebnis(pomLesen(3, 7)), "54");
}

TEST_F(LenzCv, MainTrackReadRefusals) {
  fake.setzeZentrale(0x38, 0);
  const std::string still =
      "railcom_still: keine RailCom-Antwort. Am Hauptgleis antworten nur Loks, die im Bereich der "
      "LZV200 selbst oder eines LV103-Boosters stehen — hinter einem fremden Booster hört die "
      "Zentrale nichts. Es kann auch sein, dass es diese CV im Decoder gar nicht gibt.";
  struct Fall {
    fakes::FakeXpressNet::Skript skript;
    std::string text;
  };
  // An answer for address 0 counts as silence although it carries a value (33), whereas address 4
  // is reported as another loco. In the last case the command itself is rejected, so no result is
  // expected at all.
  const Fall faelle[] = {
      {{}, still},
      {antworte("21 27", {hx("64 24 00 00 33")}), still},
      {antworte("21 27", {hx("64 24 00 04 05")}),
       "railcom_still: die Zentrale meldet ein Ergebnis für eine andere Lok — für diese kam keine "
       "RailCom-Antwort"},
      {antworte("E6 30 00 03 E4 00 00", {hx("61 82")}),
       "befehl_unbekannt: die Zentrale kennt diesen Befehl nicht oder ist nicht im "
       "Programmiermodus"},
  };
  for (const Fall& f : faelle) {
    fake.skript(f.skript);
    EXPECT_EQ(ergebnis(pomLesen(3, 1)), f.text);
  }

  // A remembered service mode or power off refuses without sending.
  const size_t vorher = befehle().size();
  // The Status call makes the driver remember service mode (08); the read that follows is judged
  // by that memory.
  fake.setzeStatus(0x08);
  ASSERT_TRUE(treiber->Status(ctx, dev));
  EXPECT_EQ(ergebnis(pomLesen(3, 1)),
            "programmiermodus: die Zentrale steht im Programmiermodus — erst den Fahrstrom wieder "
            "einschalten");
  fake.setzeStatus(0x01);
  ASSERT_TRUE(treiber->Status(ctx, dev));
  EXPECT_EQ(ergebnis(pomSchreiben(3, 29, 1)),
            "fahrstrom_aus: am Hauptgleis ist der Fahrstrom aus — ohne Strom antwortet keine Lok");
  const std::vector<std::string> t = texte();
  // Both telegrams come from the two Status calls, so the refused accesses in between sent
  // nothing. The cast is needed because iterators are advanced by a signed distance.
  EXPECT_THAT(std::vector(t.begin() + static_cast<std::ptrdiff_t>(vorher), t.end()),
              ElementsAre("21 24", "21 24"));

  fake.setzeZentrale(0x37, 0);
  fake.trenneAlle();
  uhr.waitIdle();
  EXPECT_EQ(ergebnis(pomLesen(3, 1)),
            "firmware_alt: diese Zentrale kann am Hauptgleis noch nicht lesen — dafür braucht sie "
            "Version 3.8 oder neuer");
}

TEST_F(LenzCv, WritesOnTheMainTrackAndHoldsTheLockForTheDecoder) {
  fake.railcomCV(1000, 29, 0);
  base::Time t0 = uhr.now();
  EXPECT_EQ(ergebnis(pomSchreiben(1000, 29, 6)), "ok");
  // The call returns only after the hold time: 250 ms for an ordinary CV, and a full second for
  // the write of 8 to CV 8 below.
  EXPECT_EQ(uhr.now().sub(t0), 250ms);
  EXPECT_EQ(fake.railcomWert(1000, 29), 6);
  t0 = uhr.now();
  EXPECT_EQ(ergebnis(pomSchreiben(3, 8, 8)), "ok");
  EXPECT_EQ(uhr.now().sub(t0), 1s);
  EXPECT_EQ(ergebnis(pomSchreiben(3, 1024, 255)), "ok");
  // No version request and no 21 27 appear: a write needs neither the newer firmware check nor a
  // result read back from the decoder.
  EXPECT_THAT(texte(), ElementsAre("21 24", "E6 30 C3 E8 EC 1C 06", "E6 30 00 03 EC 07 08",
                                   "E6 30 00 03 EF FF FF"));

  base::Result<void> r = pomSchreiben(3, 7, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(driver::kBefehlUngueltig));
  EXPECT_TRUE(r.error().is(kCV7Gesperrt));
  EXPECT_EQ(ergebnis(pomSchreiben(3, 0, 1)), "Befehl ungültig: lenz: CV 0 außerhalb 1…1024");
  EXPECT_EQ(ergebnis(treiber->WriteCVPom(ctx, dev, {.Address = 3, .Protocol = "mm", .CV = 1})),
            "Befehl ungültig: Motorola kann die XpressNet-Zentrale nicht — die Lok bitte als DCC "
            "führen");
  // One status request and three writes, so none of the refused calls above was sent.
  EXPECT_EQ(befehle().size(), 4u);
}

TEST_F(LenzCv, AMainTrackAccessClosesTheOpenSessionFirst) {
  fake.setzeZentrale(0x38, 0);
  fake.decoderCV(1, 3);
  fake.railcomCV(3, 1, 42);
  // Leaves a session open whose restore would be due in three seconds.
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  EXPECT_EQ(ergebnis(pomLesen(3, 1)), "42");
  uhr.sleep(5s);
  // The restore is brought forward and sent before the main-track command, since the main track
  // needs its power back first. The sleep above shows that it is not sent a second time at its
  // original hour.
  EXPECT_THAT(texte(), ElementsAre("21 24", "22 18 01", "21 10", "21 21", "21 81",
                                   "E6 30 00 03 E4 00 00", "21 27"));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
