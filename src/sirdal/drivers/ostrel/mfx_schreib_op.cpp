/*
 * Checks logical mfx fields, encodes them for a write, and decodes the status that comes back. A
 * list of fields passes through buildMfxWriteOps, which test-encodes each one, so that bad input
 * is rejected before any request is built. buildMfxWriteStart then encodes the operation again and
 * returns the frame along with a checksum, which the later status and release requests carry
 * together with SID, job and UID. No state is kept here: the caller holds these values between the
 * steps and judges the parsed status itself.
 */
#include "sirdal/drivers/ostrel/mfx_schreib_op.h"

#include <chrono>
#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "sirdal/drivers/ostrel/mfx_vertrag.h"
#include "sirdal/drivers/ostrel/tabellen.h"

namespace talvor::sirdal::drivers::ostrel {

// Each kind has a fixed length: 18 bytes for a name, 7 for setup values, 5 for a function mapping.
// The range checks come before the casts to bytes, which would otherwise cut a value down
// silently.
base::Result<std::vector<uint8_t>> mfxWriteCanonical(const mfxWriteOp& op) {
  switch (op.Kind) {
    case 1: {
      // The limit counts bytes, not characters, so a name with umlauts in UTF-8 holds fewer than
      // 16 letters.
      if (op.Name.size() > 16)
        return base::fail(base::sprintf("Name zu lang (%d Byte, max 16)", op.Name.size()));
      if (!base::validUTF8(op.Name)) return base::fail("Name ist kein gültiges UTF-8");
      std::vector<uint8_t> b{0x01, static_cast<uint8_t>(op.Name.size())};
      b.insert(b.end(), op.Name.begin(), op.Name.end());
      // Zeros fill the name up to 16 bytes and enter the checksum as well: "BR" becomes 01 02 42
      // 52 and 14 zeros.
      b.resize(18, 0);
      return b;
    }
    case 2: {
      if (op.ValidMask == 0) return base::fail("Setup ohne ausgewähltes Feld (validMask=0)");
      // Five values use bits 0 to 4; a higher bit would select a field that has no place in the
      // frame.
      if (op.ValidMask & 0xE0)
        return base::fail(base::sprintf("Setup validMask hat unbekannte Bits: 0x%02X", op.ValidMask));
      const int64_t werte[] = {op.Acc, op.Dec, op.Vmin, op.Vmax, op.Volume};
      std::vector<uint8_t> b{0x02, op.ValidMask};
      // Values not selected are sent as 0 and not range-checked. Mask 0x05 with Acc 10 and Vmin 3
      // gives 02 05 0A 00 03 00 00, whatever the other three hold.
      for (int i = 0; i < 5; ++i) {
        const bool an = op.ValidMask >> i & 1;
        if (an && (werte[i] < 0 || werte[i] > 255))
          return base::fail(base::sprintf("Setup-Wert außerhalb 0..255: %d", werte[i]));
        b.push_back(an ? static_cast<uint8_t>(werte[i]) : 0);
      }
      return b;
    }
    case 3:
      if (op.Function < 0 || op.Function > 68)
        return base::fail(base::sprintf("Funktionsnummer außerhalb 0..68: %d", op.Function));
      if (op.RawSymbol < 0 || op.RawSymbol > 0x7FFF)
        return base::fail(base::sprintf("rawSymbol außerhalb 0..0x7FFF: %d", op.RawSymbol));
      // The symbol goes high byte first: function 4, momentary, symbol 0x0123 gives 03 04 01 01
      // 23.
      return std::vector<uint8_t>{0x03, static_cast<uint8_t>(op.Function),
                                  static_cast<uint8_t>(op.Momentary ? 1 : 0),
                                  static_cast<uint8_t>(op.RawSymbol >> 8),
                                  static_cast<uint8_t>(op.RawSymbol)};
    default:
      return base::fail(base::sprintf("unbekannte Schreib-Art kind=%d", op.Kind));
  }
}

base::Result<mfxWriteOp> fieldToWriteOp(const driver::MfxLogicalField& f) {
  // Tested for every kind, and before the narrowing: 257 would otherwise turn into 1 and select
  // Acc alone.
  if (f.ValidMask < 0 || f.ValidMask > 255)
    return base::fail(base::sprintf("validMask außerhalb 0..255: %d", f.ValidMask));
  mfxWriteOp op{.Kind = f.Kind,
                .Name = f.Name,
                .ValidMask = static_cast<uint8_t>(f.ValidMask),
                .Acc = f.Acc,
                .Dec = f.Dec,
                .Vmin = f.Vmin,
                .Vmax = f.Vmax,
                .Volume = f.Volume,
                .Function = f.Function,
                .Momentary = f.Momentary,
                .RawSymbol = f.RawSymbol};
  // The encoding serves only as a check here and its bytes are dropped.
  if (base::Result<std::vector<uint8_t>> c = mfxWriteCanonical(op); !c)
    return base::fail(c.error());
  return op;
}

// All or nothing: the first bad field rejects the whole list. The order is kept, so operation i
// belongs to field i, while the message counts from 1.
base::Result<std::vector<mfxWriteOp>> buildMfxWriteOps(
    const std::vector<driver::MfxLogicalField>& felder) {
  if (felder.empty()) return base::fail("keine Felder zum Schreiben");
  std::vector<mfxWriteOp> ops;
  for (size_t i = 0; i < felder.size(); ++i) {
    base::Result<mfxWriteOp> op = fieldToWriteOp(felder[i]);
    if (!op) return base::fail(base::errorf("Feld %d: %w", i + 1, op.error()));
    ops.push_back(std::move(*op));
  }
  return ops;
}

base::Result<mfxWriteStart> buildMfxWriteStart(uint8_t adresse, uint16_t sid, uint16_t job,
                                               uint32_t uid, const mfxWriteOp& op) {
  base::Result<std::vector<uint8_t>> c = mfxWriteCanonical(op);
  if (!c) return base::fail(c.error());
  std::vector<uint8_t> b = mfxCfgKopf(adresse, sid, kOpSchreibStart);
  appendU16(b, job);
  appendU32(b, uid);
  b.insert(b.end(), c->begin(), c->end());
  // The checksum covers the canonical bytes only, without header, job and UID, so the same
  // operation has the same checksum under any job.
  return mfxWriteStart{.anfrage = std::move(b), .crc = crc32Ieee(*c)};
}

std::vector<uint8_t> buildMfxWriteQuery(uint8_t adresse, uint16_t sid, uint8_t op, uint16_t job,
                                        uint32_t uid, uint32_t crc) {
  std::vector<uint8_t> b = mfxCfgKopf(adresse, sid, op);
  appendU16(b, job);
  appendU32(b, uid);
  appendU32(b, crc);
  return b;
}
std::vector<uint8_t> buildMfxWriteStatus(uint8_t adresse, uint16_t sid, uint16_t job,
                                         uint32_t uid, uint32_t crc) {
  return buildMfxWriteQuery(adresse, sid, kOpSchreibStatus, job, uid, crc);
}
std::vector<uint8_t> buildMfxWriteRelease(uint8_t adresse, uint16_t sid, uint16_t job,
                                          uint32_t uid, uint32_t crc) {
  return buildMfxWriteQuery(adresse, sid, kOpSchreibRelease, job, uid, crc);
}

std::string mfxWriteErrorString(int code) {
  if (std::optional<std::string_view> t = mfxSchreibFehlerText(code)) return std::string(*t);
  return base::sprintf("Fehlercode 0x%02X", code);
}

// An unknown kind gives 0, but mfxWriteCanonical refuses such an operation anyway. A setup
// operation is complete with just its selected bits, so mask 0x05 gives 0x0005.
uint16_t mfxWriteFullMask(const mfxWriteOp& op) {
  switch (op.Kind) {
    case 1:
      return 0xFFFF;
    case 2:
      return op.ValidMask;
    case 3:
      return 0x0007;
    default:
      return 0;
  }
}

// The exact length is checked first, which makes the fixed offsets below valid. Bytes 10 and 11
// are not evaluated. Result, job and UID are handed over unjudged, so a refused request also
// parses successfully and the caller has to compare them.
base::Result<mfxWriteStatus> parseMfxWriteReply(std::span<const uint8_t> reply, uint8_t adresse,
                                                uint8_t op) {
  base::Result<mfxCfgHull> h = parseMfxCfgHull(reply, adresse, op);
  if (!h) return base::fail(h.error());
  const std::vector<uint8_t>& b = h->body;
  if (b.size() != 25)
    return base::fail(
        base::sprintf("Schreib-Status: erwarte 25 Byte Body, bekam %d", b.size()));
  if (b[0] != 1) return base::fail(base::sprintf("Schreib-Status: unbekannte Version 0x%02X", b[0]));
  if (b[24] != 0)
    return base::fail(
        base::sprintf("Schreib-Status: reserviertes Byte 24 nicht 0 (0x%02X)", b[24]));
  return mfxWriteStatus{.Version = b[0],
                        .Result = b[1],
                        .Job = u16be(b, 2),
                        .State = b[4],
                        .Flags = b[5],
                        .UID = u32be(b, 6),
                        .Completed = b[12],
                        .Total = b[13],
                        .Attempts = b[14],
                        .Error = b[15],
                        .WrittenMask = u16be(b, 16),
                        .VerifiedMask = u16be(b, 18),
                        .ReadbackCRC = u32be(b, 20)};
}

// Keeps the raw codes beside the text, so callers can decide without parsing the message. The
// firmware error is added only if it is not 0, and the waiting time only if there was any, rounded
// to whole seconds: 12.4 s reads as 12.
driver::MfxWriteStartRejected mfxWriteAblehnung(int64_t feld, base::Duration gewartet,
                                                const mfxWriteStatus& s) {
  std::string text = base::sprintf("Schreib-Start (Feld %d) abgelehnt: %s", feld + 1,
                                   mfxCfgResultString(s.Result));
  if (s.Error != 0) text += base::sprintf(" [%s]", mfxWriteErrorString(s.Error));
  if (gewartet > base::Duration::zero())
    text += base::sprintf(" — auch nach %.0f s Warten",
                          std::chrono::duration<double>(gewartet).count());
  return {.Field = feld,
          .Result = s.Result,
          .FwError = s.Error,
          .Flags = s.Flags,
          .Gewartet = gewartet,
          .Text = std::move(text)};
}

}  // namespace talvor::sirdal::drivers::ostrel
