#include "sirdal/drivers/ostrel/mfx_vertrag.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/format.h"
#include "sirdal/drivers/ostrel/tabellen.h"

namespace talvor::sirdal::drivers::ostrel {

uint16_t u16be(std::span<const uint8_t> b, size_t ab) {
  return static_cast<uint16_t>(b[ab] << 8 | b[ab + 1]);
}
uint32_t u32be(std::span<const uint8_t> b, size_t ab) {
  return static_cast<uint32_t>(b[ab]) << 24 | static_cast<uint32_t>(b[ab + 1]) << 16 |
         static_cast<uint32_t>(b[ab + 2]) << 8 | b[ab + 3];
}
void appendU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void appendU32(std::vector<uint8_t>& b, uint32_t v) {
  appendU16(b, static_cast<uint16_t>(v >> 16));
  appendU16(b, static_cast<uint16_t>(v));
}

uint32_t crc32Ieee(std::span<const uint8_t> b) {
  return static_cast<uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}

uint8_t progravAdresse(int64_t adresse) {
  return adresse >= 1 && adresse <= 63 ? static_cast<uint8_t>(adresse)
                                       : static_cast<uint8_t>(kProgravStandard);
}

std::vector<uint8_t> mfxCfgKopf(uint8_t adresse, uint16_t sid, uint8_t op) {
  std::vector<uint8_t> b{adresse, kMfxProto};
  appendU16(b, sid);
  b.push_back(op);
  b.push_back(kMfxVertrag);
  return b;
}

namespace {

std::vector<uint8_t> mitAuftrag(uint8_t adresse, uint16_t sid, uint8_t op, uint16_t job,
                                uint32_t uid) {
  std::vector<uint8_t> b = mfxCfgKopf(adresse, sid, op);
  appendU16(b, job);
  appendU32(b, uid);
  return b;
}

// The length first, then the version: the checks every reply body shares.
base::Result<void> koerperPruefen(std::span<const uint8_t> body, size_t laenge,
                                  std::string_view text) {
  if (body.size() != laenge) return base::fail(base::sprintf(text, body.size()));
  if (body[0] != kMfxVertrag)
    return base::fail(base::sprintf("unbekannte Vertragsversion %d", body[0]));
  return {};
}

}  // namespace

std::vector<uint8_t> buildMfxCfgStart(uint8_t adresse, uint16_t sid, uint16_t job, uint32_t uid) {
  return mitAuftrag(adresse, sid, kOpStart, job, uid);
}
std::vector<uint8_t> buildMfxCfgStatus(uint8_t adresse, uint16_t sid, uint16_t job,
                                       uint32_t uid) {
  return mitAuftrag(adresse, sid, kOpStatus, job, uid);
}
std::vector<uint8_t> buildMfxCfgRawGroup(uint8_t adresse, uint16_t sid, uint16_t job,
                                         uint32_t uid, uint8_t index) {
  std::vector<uint8_t> b = mitAuftrag(adresse, sid, kOpGruppe, job, uid);
  b.push_back(index);
  return b;
}
std::vector<uint8_t> buildMfxCfgRelease(uint8_t adresse, uint16_t sid, uint16_t job,
                                        uint32_t uid) {
  return mitAuftrag(adresse, sid, kOpRelease, job, uid);
}
std::vector<uint8_t> buildMfxCfgForceRead(uint8_t adresse, uint16_t sid) {
  std::vector<uint8_t> b{adresse, kMfxProto};
  appendU16(b, sid);
  b.push_back(0x01);
  return b;
}

base::Result<mfxCfgHull> parseMfxCfgHull(std::span<const uint8_t> r, uint8_t adresse,
                                         uint8_t op) {
  if (r.size() < 5) return base::fail(base::sprintf("0xC9-Antwort zu kurz (%d Bytes)", r.size()));
  if (r[0] != adresse)
    return base::fail(
        base::sprintf("Antwort von falscher Programmeradresse %d (erwartet %d)", r[0], adresse));
  if (r[1] != kMfxProto)
    return base::fail(base::sprintf("Antwort mit falschem Protokoll 0x%02X", r[1]));
  if (r[4] != op)
    return base::fail(
        base::sprintf("Antwort auf falsche Operation 0x%02X (erwartet 0x%02X)", r[4], op));
  return mfxCfgHull{.sid = u16be(r, 2), .body = std::vector<uint8_t>(r.begin() + 5, r.end())};
}

base::Result<mfxCfgStartReply> parseMfxCfgStartReply(std::span<const uint8_t> b) {
  if (auto k = koerperPruefen(b, 9, "Start/Release-Antwort: %d statt 9 Bytes"); !k)
    return base::fail(k.error());
  return mfxCfgStartReply{
      .Version = b[0], .Result = b[1], .Job = u16be(b, 2), .Frei = b[4], .UID = u32be(b, 5)};
}

base::Result<mfxCfgStatusReply> parseMfxCfgStatusReply(std::span<const uint8_t> b) {
  if (auto k = koerperPruefen(b, 25, "Status-Antwort: %d statt 25 Bytes"); !k)
    return base::fail(k.error());
  return mfxCfgStatusReply{.Version = b[0],
                           .Result = b[1],
                           .Job = u16be(b, 2),
                           .State = b[4],
                           .Phase = b[5],
                           .Flags = b[6],
                           .UID = u32be(b, 7),
                           .CurrentCA = u16be(b, 11),
                           .Completed = u16be(b, 13),
                           .Total = u16be(b, 15),
                           .Retries = b[17],
                           .ErrorCode = b[18],
                           .GroupCount = u16be(b, 19),
                           .DatasetCRC = u32be(b, 21)};
}

base::Result<mfxCfgGroupReply> parseMfxCfgGroupReply(std::span<const uint8_t> b) {
  if (auto k = koerperPruefen(b, 25, "Gruppen-Antwort: %d statt 25 Bytes"); !k)
    return base::fail(k.error());
  mfxCfgGroupReply g{.Version = b[0],
                     .Result = b[1],
                     .Job = u16be(b, 2),
                     .GroupIndex = b[4],
                     .CANum = u16be(b, 5),
                     .ValidMask = u16be(b, 7)};
  std::copy(b.begin() + 9, b.end(), g.Values.begin());
  return g;
}

base::Result<std::vector<mfxCfgCell>> mfxCfgCellsFromGroups(
    const std::vector<mfxCfgGroupReply>& groups, uint16_t job) {
  std::vector<mfxCfgCell> cells;
  int64_t vorher = -1;
  for (size_t i = 0; i < groups.size(); ++i) {
    const mfxCfgGroupReply& g = groups[i];
    if (g.Result != 0)
      return base::fail(base::sprintf("Gruppe %d: %s", i, mfxCfgResultString(g.Result)));
    if (g.Job != job)
      return base::fail(
          base::sprintf("Gruppe %d gehört zu fremdem Auftrag %d (erwartet %d)", i, g.Job, job));
    if (static_cast<size_t>(g.GroupIndex) != i)
      return base::fail(base::sprintf("Gruppe %d antwortete mit Index %d", i, g.GroupIndex));
    if (g.CANum <= vorher)
      return base::fail(
          base::sprintf("Gruppen nicht streng aufsteigend (caNum %d nach %d)", g.CANum, vorher));
    if (g.CANum > 4095)
      return base::fail(
          base::sprintf("Gruppe %d: caNum %d außerhalb des gültigen Bereichs", i, g.CANum));
    for (int k = 0; k < 16; ++k) {
      if (g.ValidMask >> k & 1) {
        cells.push_back({static_cast<uint16_t>(g.CANum * 16 + k), g.Values[k]});
      } else if (g.Values[k] != 0) {
        return base::fail(base::sprintf("Gruppe %d: ungültiges Byte %d trägt Wert %d (Vertrag: 0)",
                                        i, k, g.Values[k]));
      }
    }
    vorher = g.CANum;
  }
  for (size_t i = 1; i < cells.size(); ++i)
    if (cells[i].PackedCA <= cells[i - 1].PackedCA)
      return base::fail(base::sprintf("Zellen nicht streng aufsteigend (packedCA %d nach %d)",
                                      cells[i].PackedCA, cells[i - 1].PackedCA));
  return cells;
}

uint32_t mfxCfgDatasetCRC(std::vector<mfxCfgCell> cells) {
  std::stable_sort(cells.begin(), cells.end(),
                   [](const mfxCfgCell& a, const mfxCfgCell& b) { return a.PackedCA < b.PackedCA; });
  std::vector<uint8_t> b;
  b.reserve(cells.size() * 3);
  for (const mfxCfgCell& c : cells) {
    appendU16(b, c.PackedCA);
    b.push_back(c.Value);
  }
  return crc32Ieee(b);
}

driver::MfxCVCell mfxCellOf(const mfxCfgCell& c) {
  return {.CV = c.PackedCA / 64, .Index = (c.PackedCA % 64) * 4, .Value = c.Value};
}

std::string mfxCfgResultString(int code) {
  if (std::optional<std::string_view> t = progResultText(code)) return std::string(*t);
  return base::sprintf("unbekanntes Resultat 0x%02X", code);
}

std::string mfxCfgErrorString(int code) {
  if (std::optional<std::string_view> t = mfxLeseFehlerText(code)) return std::string(*t);
  return base::sprintf("unbekannter Firmware-Fehler 0x%02X", code);
}

driver::MfxConfigProgress mfxCfgProgressOf(const mfxCfgStatusReply& s) {
  return {.State = s.State,
          .Phase = s.Phase,
          .CurrentCV = s.CurrentCA / 64,
          .CurrentIndex = (s.CurrentCA % 64) * 4,
          .CurrentValid = (s.Flags & kFlagCAGueltig) != 0,
          .Completed = s.Completed,
          .Total = s.Total,
          .TotalKnown = (s.Flags & kFlagTotalBekannt) != 0,
          .Retries = s.Retries,
          .ErrorCode = s.ErrorCode};
}

namespace {

// Seeded at the package's start, so that two runs of the program begin at different numbers.
std::atomic<uint32_t> jobZaehler{static_cast<uint32_t>(
    std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count() &
    0xFFFF)};

}  // namespace

uint16_t nextMfxCfgJob() {
  for (;;) {
    const auto n = static_cast<uint16_t>(jobZaehler.fetch_add(1) + 1);
    if (n != 0) return n;
  }
}

void mfxCfgJobSeed(uint32_t seed) { jobZaehler.store(seed); }

}  // namespace talvor::sirdal::drivers::ostrel
