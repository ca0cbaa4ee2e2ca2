// The analog status record: decoding, the consistency checks in their order, the lock names,
// and the reader's verdicts over epoch, revision and correlation.
#include "sirdal/drivers/ostrel/analog_status.h"

#include <gmock/gmock.h>

#include "fakes/fake_ostrel_analog.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using fakes::AnalogRecord;
using ::testing::ElementsAre;

// A wrong frame gives exactly this text; a failed consistency check adds a colon and its detail.
const std::string kVertrag = "Analog-Status passt nicht zum Vertrag A0/4";

// A GET answer of a driven, effective output.
AnalogRecord fahrend() {
  // A default record is a valid event with no source and the LINK lock 0x100 set. To drive, the
  // record needs a source and its id, no locks and wirksam 1; otherwise the checks would reject
  // speed 63.
  AnalogRecord r;
  r.op = 0;
  r.id = 101;
  r.sperren = 0;
  r.quelle = 1;
  r.quellKennung = 1;
  r.revision = 4;
  r.wirksam = 1;
  r.stufe = 63;
  return r;
}

TEST(OstrelAnalogStatus, DecodesEveryFieldLittleEndian) {
  AnalogRecord r = fahrend();
  r.id = 0x0102030405060708;
  r.epoche = 0x1122334455667788;
  r.revision = 0x0A0B0C0D;
  // Must not exceed the revision, so it gets the same value. The differing bytes would reveal a
  // swapped byte order.
  r.quellKennung = 0x0A0B0C0D;
  r.richtung = 0;
  base::Result<analogStatus> s = analogStatusLesen(r.bytes());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->op, 0);
  EXPECT_EQ(s->id, 0x0102030405060708u);
  EXPECT_EQ(s->caps, 0x7F);
  EXPECT_EQ(s->epoche, 0x1122334455667788u);
  EXPECT_EQ(s->revision, 0x0A0B0C0Du);
  EXPECT_EQ(s->stufe, 63);
  EXPECT_EQ(s->richtung, 0);
  EXPECT_EQ(s->wirksam, 1);
  EXPECT_EQ(s->quelle, 1);
  EXPECT_EQ(s->quellKennung, 0x0A0B0C0Du);
  EXPECT_FALSE(s->ereignis());
}

TEST(OstrelAnalogStatus, WrongFrameHasNoDetail) {
  std::vector<uint8_t> gut = AnalogRecord{}.bytes();
  // One byte short, one byte long, and a 3 where the contract's 4 belongs in byte 2.
  std::vector<uint8_t> kurz(gut.begin(), gut.end() - 1), lang = gut, v3 = gut;
  lang.push_back(0);
  v3[2] = 3;
  for (const auto& p : {kurz, lang, v3}) {
    base::Result<analogStatus> s = analogStatusLesen(p);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), kVertrag);
    EXPECT_TRUE(s.error().is(kAnalogVertrag));
  }
}

// Each case changes a valid default event, so a null detail means the change is still allowed.
// Where a record breaks several rules, the expected detail also fixes which check speaks first.
// Fields set alongside the tested one, such as lock 0x40 in the "Kennung 5" cases, keep the other
// rules satisfied.
TEST(OstrelAnalogStatus, ConsistencyChecks) {
  struct Fall {
    const char* name;
    std::function<void(AnalogRecord&)> setzen;
    const char* detail;  // null: passes
  };
  // Without EPOCH a record is valid only in this shape: capability 0x01 alone, no epoch, no
  // revision, and both locks 0x080 and 0x100. The cases built on it break one of these at a time.
  auto ohneEpoch = [](AnalogRecord& r) {
    r.caps = 0x01;
    r.epoche = 0;
    r.revision = 0;
    r.sperren = 0x180;
  };
  const std::vector<Fall> faelle = {
      {"Ereignis mit id", [](AnalogRecord& r) { r.id = 7; },
       "Ereignis mit request_id oder Ergebnis"},
      {"Ereignis mit Ergebnis", [](AnalogRecord& r) { r.ergebnis = 1; },
       "Ereignis mit request_id oder Ergebnis"},
      {"op 4", [](AnalogRecord& r) { r.op = 4, r.id = 9; }, "Op oder request_id"},
      {"Antwort id 0", [](AnalogRecord& r) { r.op = 1; }, "Op oder request_id"},
      {"Ergebnis 2", [](AnalogRecord& r) { r.op = 0, r.id = 1, r.ergebnis = 2; }, "Ergebnis-Code"},
      {"Ergebnis 12", [](AnalogRecord& r) { r.op = 0, r.id = 1, r.ergebnis = 12; },
       "Ergebnis-Code"},
      {"Ergebnis 11", [](AnalogRecord& r) { r.op = 0, r.id = 1, r.ergebnis = 11; }, nullptr},
      {"caps 0x80", [](AnalogRecord& r) { r.caps = 0xFF; },
       "unbekannte Fähigkeit, Sperre oder Ursache"},
      {"caps 0", [](AnalogRecord& r) { r.caps = 0; }, "unbekannte Fähigkeit, Sperre oder Ursache"},
      {"sperren 0x1000", [](AnalogRecord& r) { r.sperren = 0x1100; },
       "unbekannte Fähigkeit, Sperre oder Ursache"},
      {"ursache 10", [](AnalogRecord& r) { r.ursache = 10; },
       "unbekannte Fähigkeit, Sperre oder Ursache"},
      {"stufe 127", [](AnalogRecord& r) { r.stufe = 127; }, "Wertebereich"},
      {"richtung 2", [](AnalogRecord& r) { r.richtung = 2; }, "Wertebereich"},
      {"speicher 2 freigabe 0", [](AnalogRecord& r) { r.speicher = 2, r.freigabe = 0; },
       "Freigabe passt nicht zum Speicherstatus"},
      {"speicher 2 freigabe FF", [](AnalogRecord& r) { r.speicher = 2, r.freigabe = 0xFF; },
       nullptr},
      {"speicher 1 freigabe FF", [](AnalogRecord& r) { r.freigabe = 0xFF; },
       "Freigabe passt nicht zum Speicherstatus"},
      {"speichern 1 ziel FF", [](AnalogRecord& r) { r.speichern = 1; },
       "pending_target passt nicht zum Speicherauftrag"},
      {"speichern 0 ziel 0", [](AnalogRecord& r) { r.ziel = 0; },
       "pending_target passt nicht zum Speicherauftrag"},
      {"speichern 2 ziel 1", [](AnalogRecord& r) { r.speichern = 2, r.ziel = 1; }, nullptr},
      {"EPOCH ohne Epoche", [](AnalogRecord& r) { r.epoche = 0; }, "Epoche/Revision fehlt"},
      {"EPOCH ohne Revision", [](AnalogRecord& r) { r.revision = 0; }, "Epoche/Revision fehlt"},
      {"ohne EPOCH", ohneEpoch, nullptr},
      {"ohne EPOCH mit Epoche", [&](AnalogRecord& r) { ohneEpoch(r), r.epoche = 1; },
       "ohne EPOCH keine Identität und keine weiteren Fähigkeiten"},
      {"ohne EPOCH mit Revision", [&](AnalogRecord& r) { ohneEpoch(r), r.revision = 1; },
       "ohne EPOCH keine Identität und keine weiteren Fähigkeiten"},
      {"ohne EPOCH ohne Sperre", [&](AnalogRecord& r) { ohneEpoch(r), r.sperren = 0x100; },
       "ohne EPOCH keine Identität und keine weiteren Fähigkeiten"},
      {"ohne EPOCH caps 0x03", [&](AnalogRecord& r) { ohneEpoch(r), r.caps = 0x03; },
       "ohne EPOCH keine Identität und keine weiteren Fähigkeiten"},
      {"Endrevision ohne COUNTER", [](AnalogRecord& r) { r.revision = 0xFFFFFFFF; },
       "Endrevision ohne COUNTER"},
      {"Endrevision mit COUNTER",
       [](AnalogRecord& r) { r.revision = 0xFFFFFFFF, r.sperren = 0x500; }, nullptr},
      {"Endrevision mit Quelle",
       [](AnalogRecord& r) {
         // COUNTER is set and 3 is below the revision, so those rules hold; the record fails
         // because no source may exist at the final revision.
         r.revision = 0xFFFFFFFF, r.sperren = 0x400, r.quelle = 1, r.quellKennung = 3;
       },
       "unmögliche Quellenkennung"},
      {"Quelle ohne Kennung", [](AnalogRecord& r) { r.quelle = 1, r.sperren = 0; },
       "Quelle/Quellenkennung/LINK widersprechen sich"},
      {"Kennung ohne Quelle", [](AnalogRecord& r) { r.quellKennung = 1; },
       "Quelle/Quellenkennung/LINK widersprechen sich"},
      {"Quelle mit LINK", [](AnalogRecord& r) { r.quelle = 1, r.quellKennung = 1; },
       "Quelle/Quellenkennung/LINK widersprechen sich"},
      {"ohne Quelle ohne LINK", [](AnalogRecord& r) { r.sperren = 0; },
       "Quelle/Quellenkennung/LINK widersprechen sich"},
      {"Kennung 5 bei Revision 4",
       [](AnalogRecord& r) { r.quelle = 1, r.quellKennung = 5, r.revision = 4, r.sperren = 0x40; },
       "unmögliche Quellenkennung"},
      {"Kennung 5 bei Revision 5",
       [](AnalogRecord& r) { r.quelle = 1, r.quellKennung = 5, r.revision = 5, r.sperren = 0x40; },
       nullptr},
      {"wirksam 0 mit stufe 10", [](AnalogRecord& r) { r.stufe = 10; },
       "effective passt nicht, oder Fahrwert ohne effective"},
      {"wirksam 1 mit LINK", [](AnalogRecord& r) { r.wirksam = 1; },
       "effective passt nicht, oder Fahrwert ohne effective"},
      {"wirksam 0 obwohl alles frei",
       [](AnalogRecord& r) { r.quelle = 2, r.quellKennung = 1, r.sperren = 0; },
       "effective passt nicht, oder Fahrwert ohne effective"},
      {"wirksam 1 ohne alle caps",
       [](AnalogRecord& r) {
         // Everything is free, but 0x3F lacks bit 0x40 of the full set 0x7F, and wirksam 1
         // requires all of them.
         r.quelle = 2, r.quellKennung = 1, r.sperren = 0, r.wirksam = 1, r.caps = 0x3F;
       },
       "effective passt nicht, oder Fahrwert ohne effective"},
      {"wirksam 1 fahrend",
       [](AnalogRecord& r) {
         // The counterpart that passes: source with id, no locks, the default's full capabilities
         // and the highest speed, 126.
         r.quelle = 2, r.quellKennung = 1, r.sperren = 0, r.wirksam = 1, r.stufe = 126;
       },
       nullptr},
  };
  for (const Fall& f : faelle) {
    AnalogRecord r;
    f.setzen(r);
    base::Result<analogStatus> s = analogStatusLesen(r.bytes());
    if (!f.detail) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a good result.
      EXPECT_TRUE(s) << f.name << ": " << s.error().message();
      continue;
    }
    ASSERT_FALSE(s) << f.name;
    EXPECT_EQ(s.error().message(), kVertrag + ": " + f.detail) << f.name;
    EXPECT_TRUE(s.error().is(kAnalogVertrag)) << f.name;
  }
}

TEST(OstrelAnalogStatus, LockNamesInListOrderNotBitOrder) {
  EXPECT_THAT(analogSperrNamen(0x041), ElementsAre("stop", "booster"));
  // 0x899 has five bits set and gives five names; their order is that of the name list.
  EXPECT_THAT(analogSperrNamen(0x899),
              ElementsAre("stop", "extern", "ausgang", "epoche", "nicht_bereit"));
  // The LINK lock has no name, so an output that merely has no source shows no reason for a lock.
  EXPECT_TRUE(analogSperrNamen(0x100).empty());
}

TEST(OstrelAnalogStatus, RequestLayouts) {
  // Three contract bytes, the operation, then the id in eight bytes, low byte first: 0x0102
  // becomes 02 01.
  EXPECT_EQ(analogGetNutzlast(0x0102),
            (std::vector<uint8_t>{0x41, 0x30, 0x04, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(analogHaltNutzlast(5)[3], 3);
  std::vector<uint8_t> f = analogFreigabeNutzlast(9, 0x0A0B, 0x0C0D, true);
  // 4 bytes of head, 8 of id, 8 of epoch, 4 of revision and the target make 25. The epoch
  // therefore starts at byte 12, the revision at 20, and the target is byte 24.
  ASSERT_EQ(f.size(), 25u);
  EXPECT_EQ(f[3], 1);
  EXPECT_EQ(f[4], 9);
  EXPECT_EQ(f[12], 0x0B);
  EXPECT_EQ(f[13], 0x0A);
  EXPECT_EQ(f[20], 0x0D);
  EXPECT_EQ(f[21], 0x0C);
  EXPECT_EQ(f[24], 1);
  EXPECT_EQ(analogFreigabeNutzlast(9, 1, 1, false)[24], 0);
}

// A reader started at 100 with one GET (101) and one drive request (102) in flight.
struct LeserFixture {
  // A start other than 0 is used as it is, so no random source is needed.
  analogLeser l = neuerAnalogLeser(100, nullptr);
  base::Time t = base::Time::fromUnix(1000, 0);
  LeserFixture() {
    EXPECT_EQ(l.neueKennung(), 101u);
    l.ausstehend[101] = {.op = 0};
    EXPECT_EQ(l.neueKennung(), 102u);
    // The drive request remembers the epoch and revision it was bound to; the GET above has
    // neither.
    l.ausstehend[102] = {.op = 2, .epoche = 1, .revision = 4};
  }
  // Operation 0x80 marks an event; other records are handed over as answers.
  std::string an(const AnalogRecord& r) { return l.empfangen(r.op == 0x80, r.bytes(), t); }
  static AnalogRecord get(uint64_t id, uint64_t epoche, uint32_t revision) {
    AnalogRecord r;
    r.op = 0, r.id = id, r.epoche = epoche, r.revision = revision;
    return r;
  }
  static AnalogRecord evt(uint32_t revision) {
    AnalogRecord r;
    r.revision = revision;
    return r;
  }
};

TEST(OstrelAnalogLeser, CorrelationAndFirstRecord) {
  LeserFixture f;
  // 100 is the start value and was never given out, 103 has not been given out yet, and 102 is
  // pending with operation 2, not 0.
  EXPECT_EQ(f.an(LeserFixture::get(100, 1, 4)), "ignored_uncorrelated");
  EXPECT_EQ(f.an(LeserFixture::get(103, 1, 4)), "ignored_uncorrelated");
  AnalogRecord falschesOp = LeserFixture::get(102, 1, 4);
  EXPECT_EQ(f.an(falschesOp), "ignored_uncorrelated");
  // Until a GET has been accepted there is no base to compare revisions with, so neither an event
  // nor a correct drive answer may set the state.
  EXPECT_EQ(f.an(LeserFixture::evt(5)), "ignored_unconfirmed");
  AnalogRecord fahrt = LeserFixture::get(102, 1, 5);
  fahrt.op = 2;
  EXPECT_EQ(f.an(fahrt), "ignored_unconfirmed");
  // An event offered as an answer, and a malformed record.
  EXPECT_EQ(f.l.empfangen(false, LeserFixture::evt(5).bytes(), f.t), "rejected_structure");
  AnalogRecord kaputt = LeserFixture::evt(5);
  kaputt.stufe = 200;
  EXPECT_EQ(f.an(kaputt), "rejected_structure");
  EXPECT_FALSE(f.l.hatRecord());

  AnalogRecord fehl = LeserFixture::get(101, 1, 4);
  fehl.ergebnis = 4;
  // A failed GET leaves the request for a GET standing, and id 101 can still be answered below.
  EXPECT_EQ(f.an(fehl), "get_failed");
  EXPECT_TRUE(f.l.brauchtGet);

  AnalogRecord g = fahrend();
  f.l.brauchtGet = true;
  EXPECT_EQ(f.an(g), "accepted_get");
  EXPECT_TRUE(f.l.gueltig);
  EXPECT_TRUE(f.l.c1Frei);
  EXPECT_FALSE(f.l.brauchtGet);
  EXPECT_EQ(f.l.stand.stufe, 63);
  EXPECT_EQ(f.l.roh, g.bytes());
  EXPECT_EQ(f.l.frischAm, f.t);
  EXPECT_TRUE(f.l.frisch(f.t.add(std::chrono::seconds(6))));
  // The limit is inclusive: exactly 6 s is still fresh, one millisecond more is not.
  EXPECT_FALSE(f.l.frisch(f.t.add(std::chrono::milliseconds(6001))));
}

TEST(OstrelAnalogLeser, EventsByRevisionAndResync) {
  LeserFixture f;
  ASSERT_EQ(f.an(LeserFixture::get(101, 1, 4)), "accepted_get");
  EXPECT_EQ(f.an(LeserFixture::evt(3)), "ignored_older");
  AnalogRecord e5 = LeserFixture::evt(5);
  f.t = f.t.add(std::chrono::seconds(1));
  EXPECT_EQ(f.an(e5), "accepted_event");
  // An accepted event renews the freshness just as a GET does.
  EXPECT_EQ(f.l.frischAm, f.t);
  EXPECT_EQ(f.an(e5), "ignored_duplicate");
  // Only bytes from the capabilities on count: the same record as an answer is a duplicate.
  AnalogRecord alsAntwort = e5;
  alsAntwort.op = 2, alsAntwort.id = 102;
  EXPECT_EQ(f.an(alsAntwort), "ignored_duplicate");

  AnalogRecord anders = e5;
  anders.freigabe = 0;
  // Revision 5 with different content is a contradiction the reader cannot settle. It drops
  // validity, blocks drive requests and asks for a GET.
  EXPECT_EQ(f.an(anders), "resync_required");
  EXPECT_FALSE(f.l.gueltig);
  EXPECT_TRUE(f.l.brauchtGet);
  EXPECT_FALSE(f.l.c1Frei);
  EXPECT_EQ(f.an(LeserFixture::evt(6)), "ignored_unconfirmed");
  // The last record stays readable but is no longer advanced, not even by the newer revision 6.
  EXPECT_EQ(f.l.stand.revision, 5u);

  f.l.ausstehend[f.l.neueKennung()] = {.op = 0};
  // 103 is the next id after 101 and 102; the accepted GET ends the blocked state, so answers
  // count again.
  EXPECT_EQ(f.an(LeserFixture::get(103, 1, 7)), "accepted_get");
  AnalogRecord antwort = LeserFixture::get(102, 1, 8);
  antwort.op = 2;
  EXPECT_EQ(f.an(antwort), "accepted_response");
  // An id of this reader that is no longer pending still counts by revision.
  f.l.ausstehend.erase(102);
  antwort.revision = 9;
  // 102 lies between the reader's first id and its latest one, and 9 is newer than 8. That is
  // enough for an answer that arrives after its request was given up.
  EXPECT_EQ(f.an(antwort), "accepted_response");
}

TEST(OstrelAnalogLeser, EpochChange) {
  LeserFixture f;
  ASSERT_EQ(f.an(LeserFixture::get(101, 1, 4)), "accepted_get");
  AnalogRecord neu = LeserFixture::evt(9);
  neu.epoche = 2;
  // Revisions of different epochs cannot be compared, so the event is not adopted although 9 is
  // above 4.
  EXPECT_EQ(f.an(neu), "resync_required");
  // An older GET of the same epoch is refused; a GET of a new epoch is taken whatever its
  // revision.
  f.l.ausstehend[f.l.neueKennung()] = {.op = 0};
  // The known epoch is still 1 at revision 4, so revision 3 is older even while a resync is
  // pending.
  EXPECT_EQ(f.an(LeserFixture::get(103, 1, 3)), "ignored_older");
  f.l.ausstehend[f.l.neueKennung()] = {.op = 0};
  EXPECT_EQ(f.an(LeserFixture::get(104, 2, 1)), "accepted_get");
  EXPECT_EQ(f.l.stand.epoche, 2u);
  // The revision drops from 4 to 1, which only a change of epoch allows.
  EXPECT_EQ(f.l.stand.revision, 1u);
}

TEST(OstrelAnalogLeser, Ids) {
  analogLeser l = neuerAnalogLeser(0, [] { return UINT64_MAX; });
  // Start 0 means a random start. Dividing by four keeps it below 2^62, so at least three quarters
  // of the range are left for counting up.
  EXPECT_EQ(l.kennung, UINT64_MAX / 4);
  EXPECT_LT(l.kennung, uint64_t{1} << 62);
  EXPECT_EQ(l.erste, l.kennung + 1);
  analogLeser ende = neuerAnalogLeser(UINT64_MAX - 1, nullptr);
  EXPECT_EQ(ende.neueKennung(), UINT64_MAX);
  // At the end of the range the counter stays put and returns 0, which no answer may carry as its
  // id. Wrapping round would give out ids a second time.
  EXPECT_EQ(ende.neueKennung(), 0u);
  EXPECT_EQ(ende.neueKennung(), 0u);
  EXPECT_EQ(ende.kennung, UINT64_MAX);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
