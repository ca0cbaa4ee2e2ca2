// The Prograv's mfx configuration contract, version 1, as the driver puts it on the wire: every
// request is the payload of one 0xC9 tunnel request to the station, which hands it to the module
// at the bus address of byte 0. Read side (0x30 start, 0x31 status, 0x32 group, 0x33 release)
// and the reply hull shared with the write side; the cells a fetched dataset becomes and the
// CRC that proves it complete; the job number counter shared by read and write jobs. Numbers of
// more than one byte are big-endian. Everything here is pure except the counter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "sirdal/driver/records.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr uint8_t kCmdTunnel = 0xC9;
inline constexpr uint8_t kMfxProto = 0x03;
inline constexpr uint8_t kMfxVertrag = 0x01;
inline constexpr uint8_t kOpStart = 0x30, kOpStatus = 0x31, kOpGruppe = 0x32, kOpRelease = 0x33;
inline constexpr uint8_t kOpSchreibStart = 0x35, kOpSchreibStatus = 0x36,
                         kOpSchreibRelease = 0x37;
inline constexpr int64_t kMfxSidMax = 16383;
inline constexpr int64_t kProgravStandard = 62;

uint16_t u16be(std::span<const uint8_t> b, size_t ab);
uint32_t u32be(std::span<const uint8_t> b, size_t ab);
void appendU16(std::vector<uint8_t>& b, uint16_t v);
void appendU32(std::vector<uint8_t>& b, uint32_t v);
// The common CRC-32 (IEEE 802.3) of the bytes.
uint32_t crc32Ieee(std::span<const uint8_t> b);

// A Prograv bus address outside 1..63 becomes 62.
uint8_t progravAdresse(int64_t adresse);

// The first six bytes of every request: address, protocol, SID, operation, version.
std::vector<uint8_t> mfxCfgKopf(uint8_t adresse, uint16_t sid, uint8_t op);
std::vector<uint8_t> buildMfxCfgStart(uint8_t adresse, uint16_t sid, uint16_t job, uint32_t uid);
std::vector<uint8_t> buildMfxCfgStatus(uint8_t adresse, uint16_t sid, uint16_t job, uint32_t uid);
std::vector<uint8_t> buildMfxCfgRawGroup(uint8_t adresse, uint16_t sid, uint16_t job,
                                         uint32_t uid, uint8_t index);
std::vector<uint8_t> buildMfxCfgRelease(uint8_t adresse, uint16_t sid, uint16_t job,
                                        uint32_t uid);
// The forced read: LocoInfo sub-operation 0x01 for the SID.
std::vector<uint8_t> buildMfxCfgForceRead(uint8_t adresse, uint16_t sid);

struct mfxCfgHull {
  uint16_t sid = 0;
  std::vector<uint8_t> body;
};
base::Result<mfxCfgHull> parseMfxCfgHull(std::span<const uint8_t> reply, uint8_t adresse,
                                         uint8_t op);

struct mfxCfgStartReply {
  int Version = 0;
  int Result = 0;
  uint16_t Job = 0;
  int Frei = 0;  // carried along, never evaluated
  uint32_t UID = 0;
};
base::Result<mfxCfgStartReply> parseMfxCfgStartReply(std::span<const uint8_t> body);

struct mfxCfgStatusReply {
  int Version = 0, Result = 0;
  uint16_t Job = 0;
  int State = 0, Phase = 0, Flags = 0;
  uint32_t UID = 0;
  uint16_t CurrentCA = 0;
  int Completed = 0, Total = 0, Retries = 0, ErrorCode = 0, GroupCount = 0;
  uint32_t DatasetCRC = 0;
};
inline constexpr int kFlagCAGueltig = 0x01, kFlagTotalBekannt = 0x02, kFlagDatenBereit = 0x04;
base::Result<mfxCfgStatusReply> parseMfxCfgStatusReply(std::span<const uint8_t> body);

struct mfxCfgGroupReply {
  int Version = 0, Result = 0;
  uint16_t Job = 0;
  int GroupIndex = 0;
  uint16_t CANum = 0, ValidMask = 0;
  std::array<uint8_t, 16> Values{};
};
base::Result<mfxCfgGroupReply> parseMfxCfgGroupReply(std::span<const uint8_t> body);

struct mfxCfgCell {
  uint16_t PackedCA = 0;
  uint8_t Value = 0;
};
base::Result<std::vector<mfxCfgCell>> mfxCfgCellsFromGroups(
    const std::vector<mfxCfgGroupReply>& groups, uint16_t job);
uint32_t mfxCfgDatasetCRC(std::vector<mfxCfgCell> cells);
driver::MfxCVCell mfxCellOf(const mfxCfgCell& c);

std::string mfxCfgResultString(int code);
std::string mfxCfgErrorString(int code);
driver::MfxConfigProgress mfxCfgProgressOf(const mfxCfgStatusReply& s);

// --- The job number counter ---
// The next job number: never 0, successive numbers, after 65535 comes 1. Safe for any task.
uint16_t nextMfxCfgJob();
// The counter's seed; the package's start seeds it from the clock. For tests.
void mfxCfgJobSeed(uint32_t seed);

// --- The reading job ---
// One tunnel request: (payload, time-out) -> reply payload.
using mfxTransport =
    std::function<base::Result<std::vector<uint8_t>>(const std::vector<uint8_t>&, base::Duration)>;
using mfxCfgFortschritt = std::function<void(driver::MfxConfigProgress)>;

struct mfxCfgAuftrag {
  uint8_t adresse = kProgravStandard;
  int64_t sid = 0;  // 1..16383, checked by the job
  uint16_t job = 0;
  uint32_t uid = 0;
};
// Requests run without the context, which is looked at between steps; waits are on `uhr`.
// The cells in ascending packed order, or the job's German error.
base::Result<std::vector<driver::MfxCVCell>> runMfxConfigJob(const base::Context& ctx,
                                                             base::Clock& uhr,
                                                             const mfxTransport& senden,
                                                             const mfxCfgAuftrag& a,
                                                             const mfxCfgFortschritt& fortschritt);

}  // namespace talvor::sirdal::drivers::ostrel
