/*
 * Checks what callers of the drivers rely on: errors that keep their kind and record when wrapped,
 * the word for how a stream ended, the counters of a stream run, and the JSON keys of the records.
 * The stream tests take their read errors from real in-memory pipes, so the classification meets
 * the errors that the network layer itself returns.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/format.h"
#include "base/json.h"
#include "base/net/errors.h"
#include "base/net/pipe.h"
#include "sirdal/driver/driver.h"

namespace talvor::sirdal::driver {
namespace {

// A failed conversion marks the test as failed and returns an empty string, so the caller's
// comparison can still run.
std::string alsJSON(const auto& v) {
  base::Result<std::string> j = json::marshal(v);
  EXPECT_TRUE(j.has_value());
  return j ? *j : "";
}

TEST(DriverErrors, KindsAreFoundThroughTheChain) {
  base::Error ungueltig = base::errorf("Weiche: %w", BefehlUngueltig("Adresse 5000"));
  EXPECT_EQ(ungueltig.message(), "Weiche: Befehl ungültig: Adresse 5000");
  EXPECT_TRUE(ungueltig.is(kBefehlUngueltig));
  // The kind belongs to the error itself and not to its wording: a plain error with the same text
  // does not match.
  EXPECT_FALSE(base::Error("Befehl ungültig: x").is(kBefehlUngueltig));

  base::Error cv = base::errorf("CV 1: %w", CVFehler{"cv_nack", "Decoder antwortet nicht"}.Error());
  // Through the wrapper the caller gets the whole record back and can read the code, while the
  // message carries the text alone.
  ASSERT_NE(cv.as<CVFehler>(), nullptr);
  EXPECT_EQ(cv.as<CVFehler>()->Code, "cv_nack");
  EXPECT_EQ((CVFehler{"cv_nack", "Decoder antwortet nicht"}.Error().message()),
            "Decoder antwortet nicht");

  base::Error analog = base::errorf("%w", AnalogAbsage{.Grund = "aus"}.Error());
  EXPECT_TRUE(analog.is(kAnalogAbsage));
  EXPECT_EQ(analog.as<AnalogAbsage>()->Grund, "aus");

  // A rejection counts as "start refused" when it hits the first field. A later one keeps its text
  // and field number but must not match, since by then the write has already begun.
  MfxWriteStartRejected erstes{.Field = 0, .Text = "abgelehnt", .ErstesFeld = true};
  MfxWriteStartRejected spaeter{.Field = 3, .Text = "abgelehnt", .ErstesFeld = false};
  EXPECT_TRUE(base::errorf("mfx: %w", erstes.Error()).is(ErrSchreibStartAbgelehnt));
  EXPECT_FALSE(spaeter.Error().is(ErrSchreibStartAbgelehnt));
  EXPECT_EQ(spaeter.Error().message(), "abgelehnt");
  EXPECT_EQ(spaeter.Error().as<MfxWriteStartRejected>()->Field, 3);
}

TEST(DriverStreams, EndWordOfAReadFailure) {
  // The order matters: the first read fails because the other side closed, the second because this
  // side did. Closing "a" earlier would lose the first kind of error.
  auto [a, b] = net::pipe(base::realClock());
  ASSERT_TRUE(b->close());
  char buf[4];
  base::Result<size_t> eof = a->read(buf);
  ASSERT_FALSE(eof);
  ASSERT_TRUE(a->close());
  base::Result<size_t> lokal = a->read(buf);
  ASSERT_FALSE(lokal);
  auto [c, d] = net::pipe(base::realClock());
  // The deadline is already reached, so the read fails at once and the test does not wait.
  c->setReadDeadline(base::realClock().now());
  base::Result<size_t> zeit = c->read(buf);
  ASSERT_FALSE(zeit);

  struct Fall {
    std::optional<base::Error> err;
    std::string weg;
  };
  // No error at all counts as a normal end, and so does a wrapped end of stream. The plain text
  // "Verbindung geschlossen" is compared exactly: with a full stop added it becomes a read error,
  // as does a timeout.
  const Fall faelle[] = {
      {std::nullopt, "eof"},
      {base::errorf("lesen: %w", eof.error()), "eof"},
      {net::unexpectedEOFError(), "eof"},
      {lokal.error(), "lokal"},
      {base::Error("Verbindung geschlossen"), "eof"},
      {base::Error("Verbindung geschlossen."), "lesefehler"},
      {zeit.error(), "lesefehler"},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(StreamWegVomLesefehler(f.err ? &*f.err : nullptr), f.weg)
        << (f.err ? f.err->message() : "kein Fehler");
}

TEST(DriverStreams, RunCountersAndTheirEnd) {
  const base::Time t0 = base::Time::fromUnix(1000, 0);
  // Two packets of 10 and 5 bytes give RxPakete 2 and RxBytes 15. LetztesRx is the time of the
  // second packet and is not moved by the later send.
  StreamLauf lauf(t0);
  lauf.Rx(10, t0.add(std::chrono::seconds(1)));
  lauf.Rx(5, t0.add(std::chrono::seconds(2)));
  lauf.Tx(t0.add(std::chrono::seconds(3)));
  lauf.Ereignis();
  // An empty word becomes "unbekannt", and a null error leaves the reason empty.
  StreamEnde ohne = lauf.Abschluss("", nullptr, t0.add(std::chrono::seconds(4)));
  EXPECT_EQ(ohne.Weg, "unbekannt");
  EXPECT_EQ(ohne.Grund, "");
  EXPECT_EQ(ohne.RxPakete, 2);
  EXPECT_EQ(ohne.RxBytes, 15);
  EXPECT_EQ(ohne.TxPakete, 1);
  EXPECT_EQ(ohne.Ereignisse, 1);
  EXPECT_TRUE(ohne.Beginn == t0);
  EXPECT_TRUE(ohne.LetztesRx == t0.add(std::chrono::seconds(2)));
  EXPECT_TRUE(ohne.Ende == t0.add(std::chrono::seconds(4)));
  base::Error grund("Lesefehler");
  // Abschluss can be called again on the same run; each call uses the word and error passed to it.
  EXPECT_EQ(lauf.Abschluss("wache", &grund, t0).Grund, "Lesefehler");
  EXPECT_EQ(lauf.Abschluss("wache", &grund, t0).Weg, "wache");
}

TEST(DriverHelpers, SmallRules) {
  // Spaces around the word and its case are ignored, but the whole word must match.
  EXPECT_TRUE(IstAnalog(" Analog "));
  EXPECT_TRUE(IstAnalog("ANALOG"));
  EXPECT_FALSE(IstAnalog("analogx"));
  EXPECT_FALSE(IstAnalog(""));
  // The clock runs when the factor is above zero; 0 and negative factors count as stopped.
  EXPECT_FALSE(ModelClockState{.Faktor = 0}.Laeuft());
  EXPECT_FALSE(ModelClockState{.Faktor = -1}.Laeuft());
  EXPECT_TRUE(ModelClockState{.Faktor = 0.5}.Laeuft());
  EXPECT_EQ(String(LocoInfoAntwortArt::Stille), "Stille");
  EXPECT_EQ(String(LocoInfoAntwortArt::ACK), "ACK");
  // Values outside the known kinds give "?" instead of reading past the names.
  EXPECT_EQ(String(LocoInfoAntwortArt{0}), "?");
  EXPECT_EQ(String(LocoInfoAntwortArt{5}), "?");
}

TEST(DriverRecords, JSONKeysAndOmissions) {
  FeedbackEvent kanal{
      .SourceID = "s1", .ModuleID = "2", .Channel = 3, .At = base::Time::fromUnix(0, 0)};
  // Fields such as dccPower, busMv, short and railCom are left out while unset, but "occupied" is
  // written even when false, so a free channel is reported as such.
  EXPECT_EQ(alsJSON(kanal), R"({"sourceId":"s1","moduleId":"2","channel":3,"occupied":false,)"
                            R"("at":"1970-01-01T00:00:00Z"})");
  FeedbackEvent modul{.ModuleID = "1", .Channel = 0, .DccPower = true, .BusMv = 12000};
  const std::string m = alsJSON(modul);
  EXPECT_NE(m.find(R"("dccPower":true,)"), std::string::npos);
  EXPECT_NE(m.find(R"("busMv":12000,)"), std::string::npos);
  FeedbackEvent kurz{.Short = true, .RailCom = {3}};
  EXPECT_NE(alsJSON(kurz).find(R"("short":true,)"), std::string::npos);
  EXPECT_NE(alsJSON(kurz).find(R"("railCom":[3])"), std::string::npos);

  // Here zeros are written out, so a reader finds these keys even in a record that is barely
  // filled.
  EXPECT_EQ(alsJSON(ModelClockState{.SekundeDesTages = 60, .Faktor = 1}),
            R"({"sekundeDesTages":60,"faktor":1,"aufloesungSek":0,"faktorMin":0,)"
            R"("faktorMax":0,"stellbar":false})");
  EXPECT_EQ(alsJSON(PravikNode{.Address = 1}),
            R"({"address":1,"output":0,"bus":0,"command":0,"delayMs":0,"delayRaw":0,"state":0})");
  EXPECT_EQ(alsJSON(BusModule{.ID = "a"}),
            R"({"id":"a","address":0,"bus":0,"name":"","kind":"","channels":0})");
  EXPECT_EQ(alsJSON(ChannelThresholds{1, 2, 3}), R"({"detection":1,"short":2,"railcom":3})");
}

}  // namespace
}  // namespace talvor::sirdal::driver
