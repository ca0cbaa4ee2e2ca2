// One logical mfx write on the wire: a field (name, setup values, one function mapping) checked
// and turned into its canonical bytes, the operation checksum over them, the three requests of
// the write contract (0x35 start, 0x36 status, 0x37 release), the 25-byte status body the
// Prograv answers all three with, and the refusal a refused start becomes. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "sirdal/driver/errors.h"
#include "sirdal/driver/records.h"

namespace talvor::sirdal::drivers::ostrel {

struct mfxWriteOp {
  int64_t Kind = 0;  // 1 name, 2 setup values, 3 function mapping
  std::string Name{};
  uint8_t ValidMask = 0;  // setup: bit 0 Acc, 1 Dec, 2 Vmin, 3 Vmax, 4 Volume
  int64_t Acc = 0, Dec = 0, Vmin = 0, Vmax = 0, Volume = 0;
  int64_t Function = 0;
  bool Momentary = false;
  int64_t RawSymbol = 0;
};

base::Result<mfxWriteOp> fieldToWriteOp(const driver::MfxLogicalField& f);
base::Result<std::vector<mfxWriteOp>> buildMfxWriteOps(const std::vector<driver::MfxLogicalField>& f);
base::Result<std::vector<uint8_t>> mfxWriteCanonical(const mfxWriteOp& op);

struct mfxWriteStart {
  std::vector<uint8_t> anfrage;
  uint32_t crc = 0;  // the operationCRC
};
base::Result<mfxWriteStart> buildMfxWriteStart(uint8_t adresse, uint16_t sid, uint16_t job,
                                               uint32_t uid, const mfxWriteOp& op);
std::vector<uint8_t> buildMfxWriteQuery(uint8_t adresse, uint16_t sid, uint8_t op, uint16_t job,
                                        uint32_t uid, uint32_t crc);
std::vector<uint8_t> buildMfxWriteStatus(uint8_t adresse, uint16_t sid, uint16_t job,
                                         uint32_t uid, uint32_t crc);
std::vector<uint8_t> buildMfxWriteRelease(uint8_t adresse, uint16_t sid, uint16_t job,
                                          uint32_t uid, uint32_t crc);

std::string mfxWriteErrorString(int code);
uint16_t mfxWriteFullMask(const mfxWriteOp& op);

struct mfxWriteStatus {
  int Version = 0, Result = 0;
  uint16_t Job = 0;
  int State = 0, Flags = 0;
  uint32_t UID = 0;
  int Completed = 0, Total = 0, Attempts = 0, Error = 0;
  uint16_t WrittenMask = 0, VerifiedMask = 0;
  uint32_t ReadbackCRC = 0;
};
base::Result<mfxWriteStatus> parseMfxWriteReply(std::span<const uint8_t> reply, uint8_t adresse,
                                                uint8_t op);

// The refusal of the start of field `feld` (from 0); its error text is its Text.
driver::MfxWriteStartRejected mfxWriteAblehnung(int64_t feld, base::Duration gewartet,
                                                const mfxWriteStatus& s);

}  // namespace talvor::sirdal::drivers::ostrel
