// The mfx contract's frames, reply checks, cells, dataset CRC and write operations, as tables.
#include <gtest/gtest.h>

#include "sirdal/drivers/ostrel/mfx_probe.h"
#include "sirdal/drivers/ostrel/mfx_schreib_op.h"
#include "sirdal/drivers/ostrel/mfx_vertrag.h"

namespace talvor::sirdal::drivers::ostrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives success a text of its own, so a call that unexpectedly succeeds shows up as a plain text
// mismatch and error() is not read on a good result.
template <class T>
std::string fehler(const base::Result<T>& r) {
  return r ? "<ok>" : r.error().message();
}

TEST(MfxVertrag, RequestFrames) {
  const uint32_t uid = 0x0A1B2C3D;
  // The 0xC9 frames share a header: programmer (62 is 0x3E), protocol, SID with its high byte
  // first and the operation. Job frames add version 1, the job and the UID, also high byte first.
  // The capability probes send zeros for SID, job and UID; the write status and release end in a
  // CRC of four bytes. The bind frame differs: no programmer, and SID and UID low byte first.
  const struct {
    std::string name;
    Bytes ist, soll;
  } faelle[] = {
      {"start", buildMfxCfgStart(62, 5, 0x1234, uid),
       {0x3E, 0x03, 0x00, 0x05, 0x30, 0x01, 0x12, 0x34, 0x0A, 0x1B, 0x2C, 0x3D}},
      {"gruppe 2", buildMfxCfgRawGroup(62, 5, 0x1234, uid, 2),
       {0x3E, 0x03, 0x00, 0x05, 0x32, 0x01, 0x12, 0x34, 0x0A, 0x1B, 0x2C, 0x3D, 0x02}},
      {"release", buildMfxCfgRelease(62, 5, 0x1234, uid),
       {0x3E, 0x03, 0x00, 0x05, 0x33, 0x01, 0x12, 0x34, 0x0A, 0x1B, 0x2C, 0x3D}},
      {"nachfassen", buildMfxCfgForceRead(62, 5), {0x3E, 0x03, 0x00, 0x05, 0x01}},
      {"capability", buildMfxCfgStatus(62, 0, 0, 0),
       {0x3E, 0x03, 0x00, 0x00, 0x31, 0x01, 0, 0, 0, 0, 0, 0}},
      {"schreib-probe", buildMfxWriteStatus(62, 0, 0, 0, 0),
       {0x3E, 0x03, 0x00, 0x00, 0x36, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"schreib-release", buildMfxWriteRelease(62, 5, 0x1234, uid, 0x982CC664),
       {0x3E, 0x03, 0x00, 0x05, 0x37, 0x01, 0x12, 0x34, 0x0A, 0x1B, 0x2C, 0x3D, 0x98, 0x2C, 0xC6,
        0x64}},
      {"bind", buildLocoID(16383, uid), {0x03, 0xFF, 0x3F, 0x3D, 0x2C, 0x1B, 0x0A}},
      {"locoinfo 0→62", buildLocoInfo(0, 3, 5, 0x02, {}), {0x3E, 0x03, 0x00, 0x05, 0x02}},
      {"locoinfo 64→62", buildLocoInfo(64, 1, 3, 0x10, {0xAA}),
       {0x3E, 0x01, 0x00, 0x03, 0x10, 0xAA}},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.ist, f.soll) << f.name;
}

// Builds a reply from a five-byte header and a zeroed body. The version is the first byte of that
// body, so koerper counts it: 25 gives a frame of 30 bytes.
Bytes antwort(Bytes kopf, size_t koerper, uint8_t version = 1) {
  kopf.push_back(version);
  kopf.resize(5 + koerper, 0);
  return kopf;
}

TEST(MfxVertrag, ReplyChecksInTheirOrder) {
  // Well formed in itself; it fails below just because 61 is expected where byte 0 says 62.
  const Bytes ok = {0x3E, 0x03, 0x00, 0x05, 0x30};
  EXPECT_EQ(fehler(parseMfxCfgHull(Bytes{0x3E, 0x03, 0x00, 0x05}, 62, 0x30)),
            "0xC9-Antwort zu kurz (4 Bytes)");
  EXPECT_EQ(fehler(parseMfxCfgHull(ok, 61, 0x30)),
            "Antwort von falscher Programmeradresse 62 (erwartet 61)");
  EXPECT_EQ(fehler(parseMfxCfgHull(Bytes{0x3E, 0x01, 0x00, 0x05, 0x30}, 62, 0x30)),
            "Antwort mit falschem Protokoll 0x01");
  EXPECT_EQ(fehler(parseMfxCfgHull(Bytes{0x3E, 0x03, 0x00, 0x05, 0x31}, 62, 0x30)),
            "Antwort auf falsche Operation 0x31 (erwartet 0x30)");
  // The SID is read high byte first, and whatever follows the fifth byte is handed on as the body.
  base::Result<mfxCfgHull> h = parseMfxCfgHull(Bytes{0x3E, 0x03, 0x01, 0x02, 0x30, 9}, 62, 0x30);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->sid, 0x0102);
  EXPECT_EQ(h->body, Bytes{9});

  const Bytes v1 = {1};
  // Round brackets make 24 bytes of value 1, so the version is valid and the length alone is at
  // fault. The length must match exactly; one byte more is refused as well.
  EXPECT_EQ(fehler(parseMfxCfgStatusReply(Bytes(24, 1))), "Status-Antwort: 24 statt 25 Bytes");
  EXPECT_EQ(fehler(parseMfxCfgStatusReply(Bytes(26, 1))), "Status-Antwort: 26 statt 25 Bytes");
  // Right length, wrong version: a newer layout must not be read with the old offsets.
  Bytes v2(25, 0);
  v2[0] = 2;
  EXPECT_EQ(fehler(parseMfxCfgStatusReply(v2)), "unbekannte Vertragsversion 2");
  EXPECT_EQ(fehler(parseMfxCfgGroupReply(Bytes(3, 1))), "Gruppen-Antwort: 3 statt 25 Bytes");
  EXPECT_EQ(fehler(parseMfxCfgStartReply(Bytes(8, 1))), "Start/Release-Antwort: 8 statt 9 Bytes");
  EXPECT_EQ(fehler(parseMfxCfgStartReply(Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0})),
            "unbekannte Vertragsversion 3");

  // The write parser takes the whole frame and checks the header itself, unlike the status, group
  // and start parsers above, which take the body.
  EXPECT_EQ(fehler(parseMfxWriteReply(antwort({0x3E, 0x03, 0, 5, 0x36}, 24), 62, 0x36)),
            "Schreib-Status: erwarte 25 Byte Body, bekam 24");
  EXPECT_EQ(fehler(parseMfxWriteReply(antwort({0x3E, 0x03, 0, 5, 0x36}, 25, 2), 62, 0x36)),
            "Schreib-Status: unbekannte Version 0x02");
  Bytes reserviert = antwort({0x3E, 0x03, 0, 5, 0x36}, 25);
  // The last of the 25 body bytes is reserved and has to be 0.
  reserviert.back() = 7;
  EXPECT_EQ(fehler(parseMfxWriteReply(reserviert, 62, 0x36)),
            "Schreib-Status: reserviertes Byte 24 nicht 0 (0x07)");
}

TEST(MfxVertrag, StatusFieldsAndProgress) {
  // Distinct values make a swapped offset show up: job 0x1234 at bytes 2 and 3, UID from byte 7, 7
  // completed of 9 from byte 13, the CRC in the last four.
  Bytes b = {1, 0, 0x12, 0x34, 2, 5, 0x03, 0x0A, 0x1B, 0x2C, 0x3D, 0x13, 0x81, 0, 7, 0, 9,
             2, 4,    0,    3,    0xFE, 0x6B, 0x96, 0xAB};
  base::Result<mfxCfgStatusReply> s = parseMfxCfgStatusReply(b);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Job, 0x1234);
  EXPECT_EQ(s->UID, 0x0A1B2C3Du);
  EXPECT_EQ(s->GroupCount, 3);
  EXPECT_EQ(s->DatasetCRC, 0xFE6B96ABu);
  const driver::MfxConfigProgress p = mfxCfgProgressOf(*s);
  // The position comes from bytes 0x13 0x81: 0x1381 is 78 × 64 + 1, giving CV 78, and the
  // remainder 1 appears as index 4.
  EXPECT_EQ(p.CurrentCV, 78);
  EXPECT_EQ(p.CurrentIndex, 4);
  EXPECT_TRUE(p.CurrentValid);
  EXPECT_TRUE(p.TotalKnown);
  EXPECT_EQ(p.Completed, 7);
  EXPECT_EQ(p.Total, 9);
  EXPECT_EQ(p.Retries, 2);
  EXPECT_EQ(p.ErrorCode, 4);
}

// A group reply that belongs to job 7, the job expected by the table below, unless another is
// given. Bit n of maske marks byte n of the values as valid.
mfxCfgGroupReply gruppe(int index, uint16_t ca, uint16_t maske, std::array<uint8_t, 16> w = {},
                        uint16_t job = 7) {
  return {.Version = 1, .Job = job, .GroupIndex = index, .CANum = ca, .ValidMask = maske,
          .Values = w};
}

TEST(MfxVertrag, CellsFromGroups) {
  std::array<uint8_t, 16> w{};
  // Byte 1 carries a value while mask 0x0001 marks only byte 0 as valid; such a group is refused,
  // not silently trimmed.
  w[1] = 5;
  std::array<uint8_t, 16> zwei{};
  zwei[0] = 0x11;
  zwei[15] = 0x22;
  // The caNum must rise strictly, so a duplicate is refused like a step back. It is limited
  // because a cell address is caNum × 16 plus the byte number: 4096 × 16 = 65536 no longer fits in
  // 16 bits. Groups with an empty mask yield no cells but still count for the order.
  const struct {
    std::string name;
    std::vector<mfxCfgGroupReply> gruppen;
    std::string text;
  } faelle[] = {
      {"ungültiges Byte", {gruppe(0, 1, 0x0001, w)},
       "Gruppe 0: ungültiges Byte 1 trägt Wert 5 (Vertrag: 0)"},
      {"doppelt", {gruppe(0, 10, 0), gruppe(1, 10, 0)},
       "Gruppen nicht streng aufsteigend (caNum 10 nach 10)"},
      {"bereich", {gruppe(0, 10, 0), gruppe(1, 4096, 0)},
       "Gruppe 1: caNum 4096 außerhalb des gültigen Bereichs"},
      {"fremder Auftrag", {gruppe(0, 1, 0, {}, 8)},
       "Gruppe 0 gehört zu fremdem Auftrag 8 (erwartet 7)"},
      {"index", {gruppe(1, 1, 0)}, "Gruppe 0 antwortete mit Index 1"},
      {"leere Gruppe zählt für die Ordnung", {gruppe(0, 3, 0), gruppe(1, 2, 0)},
       "Gruppen nicht streng aufsteigend (caNum 2 nach 3)"},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehler(mfxCfgCellsFromGroups(f.gruppen, 7)), f.text) << f.name;
  mfxCfgGroupReply res = gruppe(0, 1, 0);
  // A non-zero result refuses the group, although its other fields are in order.
  res.Result = 10;
  EXPECT_EQ(fehler(mfxCfgCellsFromGroups({res}, 7)),
            "Gruppe 0: Gruppenindex außerhalb des Datensatzes");

  // Mask 0x8001 has bits 0 and 15 set, so two of the sixteen bytes become cells, at addresses 1 ×
  // 16 + 0 = 16 and 1 × 16 + 15 = 31.
  base::Result<std::vector<mfxCfgCell>> z = mfxCfgCellsFromGroups({gruppe(0, 1, 0x8001, zwei)}, 7);
  ASSERT_TRUE(z) << z.error().message();
  ASSERT_EQ(z->size(), 2u);
  const driver::MfxCVCell a = mfxCellOf((*z)[0]), b = mfxCellOf((*z)[1]);
  EXPECT_EQ((*z)[0].PackedCA, 16);
  EXPECT_EQ((*z)[1].PackedCA, 31);
  // An address splits into CV (address / 64) and a remainder that is multiplied by four: 16 gives
  // CV 0, index 64, and 31 gives index 124.
  EXPECT_EQ(std::tie(a.CV, a.Index, a.Value), std::make_tuple(int64_t{0}, int64_t{64}, int64_t{0x11}));
  EXPECT_EQ(std::tie(b.CV, b.Index, b.Value), std::make_tuple(int64_t{0}, int64_t{124}, int64_t{0x22}));
  // No groups is a valid, empty dataset and not an error.
  EXPECT_TRUE(mfxCfgCellsFromGroups({}, 7)->empty());
}

TEST(MfxVertrag, DatasetCRCIsOrderFree) {
  // Pairs of cell address and value. Both orders must give the same CRC, so callers need not sort
  // the cells first; an empty dataset gives 0.
  EXPECT_EQ(mfxCfgDatasetCRC({{0x0001, 0x02}, {0x0000, 0x01}}), 0xFE6B96ABu);
  EXPECT_EQ(mfxCfgDatasetCRC({{0x0000, 0x01}, {0x0001, 0x02}}), 0xFE6B96ABu);
  EXPECT_EQ(mfxCfgDatasetCRC({}), 0u);
}

TEST(MfxVertrag, TextsOfCodes) {
  EXPECT_EQ(mfxCfgResultString(7), "Decoder-UID dem Programmer (noch) nicht bekannt");
  // An unknown code keeps its number in the text, so a reply from other firmware can still be told
  // apart.
  EXPECT_EQ(mfxCfgResultString(0x42), "unbekanntes Resultat 0x42");
  EXPECT_EQ(mfxCfgErrorString(0x42), "unbekannter Firmware-Fehler 0x42");
  EXPECT_EQ(mfxWriteErrorString(0x42), "Fehlercode 0x42");
}

TEST(MfxVertrag, JobNumbersWrapPastZero) {
  // Sets the counter that nextMfxCfgJob draws from, so the wrap can be reached in two steps. Job 0
  // must be skipped because the capability probes send it and it names no catalogue.
  mfxCfgJobSeed(65534);
  EXPECT_EQ(nextMfxCfgJob(), 65535);
  EXPECT_EQ(nextMfxCfgJob(), 1);
  EXPECT_EQ(nextMfxCfgJob(), 2);
}

TEST(MfxVertrag, LocoInfoAck) {
  // An ACK that echoes sub-operation 0. It passes for 0x01 and 0x20 but not for 0x02; a matching
  // echo is accepted even without data, and fewer than five bytes never count as an answer.
  const Bytes null = {0x3E, 0x03, 0x00, 0x05, 0x00, 0xAB};
  for (int sub : {0x01, 0x20}) {
    std::optional<locoInfoAck> a = locoInfoAckDaten(null, sub);
    ASSERT_TRUE(a) << sub;
    EXPECT_EQ(a->addr, 5);
    EXPECT_EQ(a->data, Bytes{0xAB});
  }
  EXPECT_FALSE(locoInfoAckDaten(null, 0x02));
  EXPECT_FALSE(locoInfoAckDaten(Bytes{0x3E, 0x03, 0x00, 0x05}, 0x05));
  EXPECT_TRUE(locoInfoAckDaten(Bytes{0x3E, 0x03, 0x00, 0x05, 0x03}, 0x03));
}

// A name field, kind 1.
driver::MfxLogicalField name(std::string n) { return {.Kind = 1, .Name = std::move(n)}; }

TEST(MfxSchreibOp, CanonicalBytesAndChecks) {
  // The CRC is returned beside the frame because it is not part of the start's 30 bytes; the
  // release has to name it, as the frame table above shows with the same value.
  base::Result<mfxWriteStart> st = buildMfxWriteStart(62, 5, 0x1234, 0x0A1B2C3D,
                                                      *fieldToWriteOp(name("BR 86")));
  ASSERT_TRUE(st);
  // Kind, length in bytes, then the name padded with zeros to 16, which makes 18 bytes for any
  // name.
  Bytes kanon = {0x01, 0x05, 0x42, 0x52, 0x20, 0x38, 0x36};
  kanon.resize(18, 0);
  EXPECT_EQ(Bytes(st->anfrage.begin() + 12, st->anfrage.end()), kanon);
  EXPECT_EQ(st->anfrage.size(), 30u);
  EXPECT_EQ(Bytes(st->anfrage.begin(), st->anfrage.begin() + 6),
            (Bytes{0x3E, 0x03, 0x00, 0x05, 0x35, 0x01}));
  EXPECT_EQ(st->crc, 0x982CC664u);

  // The longest name permitted: it fills the operation without padding and without a terminating
  // zero.
  const std::string sechzehn = "ABCDEFGHIJKLMNOP";
  base::Result<Bytes> voll = mfxWriteCanonical(*fieldToWriteOp(name(sechzehn)));
  ASSERT_TRUE(voll);
  EXPECT_EQ(voll->size(), 18u);
  EXPECT_EQ(voll->back(), 'P');
  // Mask 0x01 selects Acc alone. Dec = 300 is out of range but not selected, so it is neither
  // refused nor sent; its byte stays 0.
  EXPECT_EQ(*mfxWriteCanonical(*fieldToWriteOp({.Kind = 2, .ValidMask = 0x01, .Acc = 10,
                                                .Dec = 300})),
            (Bytes{0x02, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x00}));
  // The upper limits: function 68 is 0x44, and the symbol 0x7FFF goes out high byte first.
  EXPECT_EQ(*mfxWriteCanonical(*fieldToWriteOp({.Kind = 3, .Function = 68, .Momentary = true,
                                                .RawSymbol = 0x7FFF})),
            (Bytes{0x03, 0x44, 0x01, 0x7F, 0xFF}));
  // An empty name is permitted and is sent as length 0 with sixteen zeros.
  EXPECT_EQ(*mfxWriteCanonical(*fieldToWriteOp(name(""))), (Bytes{0x01, 0x00, 0, 0, 0, 0, 0, 0,
                                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Nine characters of two bytes each in UTF-8 make 18 bytes: the limit of 16 counts bytes, not
  // characters.
  std::string neunAe;
  for (int i = 0; i < 9; ++i) neunAe += "ä";
  // Dec = 256 is refused here because mask 0x02 selects it. The mask range is checked for a name
  // too, though a name does not send one. Function 69 comes with a bad symbol as well, and the
  // function is the one reported.
  const struct {
    driver::MfxLogicalField feld;
    std::string text;
  } faelle[] = {
      {name(sechzehn + "Q"), "Name zu lang (17 Byte, max 16)"},
      {name(neunAe), "Name zu lang (18 Byte, max 16)"},
      {name("\xFF"), "Name ist kein gültiges UTF-8"},
      {{.Kind = 2, .ValidMask = 0x20}, "Setup validMask hat unbekannte Bits: 0x20"},
      {{.Kind = 2, .ValidMask = 0}, "Setup ohne ausgewähltes Feld (validMask=0)"},
      {{.Kind = 2, .ValidMask = 0x02, .Dec = 256}, "Setup-Wert außerhalb 0..255: 256"},
      {{.Kind = 1, .Name = "x", .ValidMask = 256}, "validMask außerhalb 0..255: 256"},
      {{.Kind = 3, .Function = 69, .RawSymbol = -1}, "Funktionsnummer außerhalb 0..68: 69"},
      {{.Kind = 3, .Function = 1, .RawSymbol = 0x8000}, "rawSymbol außerhalb 0..0x7FFF: 32768"},
      {{.Kind = 4}, "unbekannte Schreib-Art kind=4"},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehler(fieldToWriteOp(f.feld)), f.text) << f.text;

  EXPECT_EQ(fehler(buildMfxWriteOps({})), "keine Felder zum Schreiben");
  // One bad field fails the whole list, so nothing is built for the two good ones before it. The
  // message counts fields from 1.
  EXPECT_EQ(fehler(buildMfxWriteOps({name("a"), name("b"), {.Kind = 2, .ValidMask = 0x20}})),
            "Feld 3: Setup validMask hat unbekannte Bits: 0x20");
}

TEST(MfxSchreibOp, RefusalText) {
  // With flag 1 set, the firmware error adds its text in brackets; the refusal without flags
  // further down has none. The wait is rounded to whole seconds, 19.5 to 20, and left out when it
  // is zero.
  const mfxWriteStatus s{.Result = 9, .Flags = 1, .Error = 6};
  driver::MfxWriteStartRejected a = mfxWriteAblehnung(1, std::chrono::milliseconds(19500), s);
  EXPECT_EQ(a.Text,
            "Schreib-Start (Feld 2) abgelehnt: interne Auftrags-Queue belegt [Interne Sende-Queue "
            "belegt] — auch nach 20 s Warten");
  EXPECT_EQ(a.Field, 1);
  EXPECT_EQ(a.FwError, 6);
  // Index 1 is the second field, so the mark for an untouched decoder must be absent.
  EXPECT_FALSE(a.Error().is(driver::ErrSchreibStartAbgelehnt));
  EXPECT_EQ(mfxWriteAblehnung(0, {}, {.Result = 7}).Text,
            "Schreib-Start (Feld 1) abgelehnt: Decoder-UID dem Programmer (noch) nicht bekannt");
  // The mask a completed write has to confirm. For a setup it is the field's own selection, for a
  // function the fixed three bits 0x0007.
  EXPECT_EQ(mfxWriteFullMask({.Kind = 2, .ValidMask = 0x13}), 0x13);
  EXPECT_EQ(mfxWriteFullMask({.Kind = 3}), 0x0007);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel
