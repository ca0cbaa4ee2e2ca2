// A fake Prograv, the mfx programming module on the bus of the fake Ostrel station, written from
// the wire: the station hands it the payload of a tunnel request 0xC9 and sends its answer back.
// Numbers in the tunnel are big-endian; the station's own 0xCC binding is little-endian.
//
// Its choices, once:
// - Decoders sit on its programming track, found by UID and by SID. A decoder's configuration
//   is a map of cells, packed address (CV × 64 + byte position) → value, laid out as an mfx
//   decoder describes itself: a block header (marker 1, block id, version, flag, groups,
//   entries per group) and one entry per CV after it, whose byte 0 is the entry's type. The
//   default set: the root block (id 1) at CV 0 with the block table at CV 1 (type 23: the
//   blocks at CV 16, 20 and 24), the manufacturer at CV 2 (type 16, NMRA id at position 4) and
//   the name at CV 3 (type 24, 16 bytes padded with zeros); "Fahrwerte" (id 5) at CV 16 with
//   Acc and Dec at CV 17 (type 19) and Vmin and Vmax at CV 18 (type 23); "Sound" (id 8) at
//   CV 20 with the volume at CV 21 (type 16); "Funktionen" (id 4) at CV 24, one group per
//   function with its entry (type 16: momentary << 7 | symbol high, symbol low, 0) from CV 25,
//   functions 0-15 by default. Every answer and every write below finds its field through that
//   description, so a decoder given cells of its own in this layout works alike.
// - A UID is known once the station bound it (0xCC) or a forced read (LocoInfo 0x01) of its SID
//   ran; a start for an unknown UID answers result 7.
// - Read contract v1 (0x30-0x33): one job at a time; a start while it holds another job
//   answers result 2. Each status request of a job advances it one phase: phase 1 (state 1),
//   phases 2-6 (state 2), phase 7 (state 3, flags 0x07). GroupCount and DatasetCRC come from
//   the decoder's cells at the start; group i is the i-th 16-byte block that holds a cell. A
//   release answers 0 for the held job, else 1.
// - Write contract (0x35-0x37): the canonical bytes are applied to the decoder's cells at the
//   start (state 1); the first status reports state 2, the next ones state 5 with flags 0x07,
//   completed = total, the full verified mask and the CRC-32 of the applied bytes.
// - LocoInfo: 0x00/0x01 answer `busyMal` BUSYs (progress in byte 5) before the ACK; 0x02
//   the manufacturer (two bytes) and the UID, 0x03 the name, 0x07 Acc, Dec and Vmax (two
//   bytes), 0x08 the volume, 0x10-0x14 the functions F0-F4, F5-F12, F13-F20, F21-F28, F29-F36
//   (two bytes each, as in the entries), 0x21 ACKs and announces every decoder with an EVT 0xCC after
//   `suchVerzoegerung`, 1.5 s by default as the module's track break lasts a second (a decoder
//   of SID 0 gets the next free SID), 0x34
//   the setup record (version 1, result, UID, mask 0x1F, the five values, tacho 0) after
//   `setupLaeuft` answers with result 3; its script may set the result or a wrong UID. With
//   `alsEreignis` the data come as an empty ACK and an EVT 0xC9. The ACK payload is the
//   request's five-byte head + data.
// - From firmware 0.24 a write start of a setup field with job 0 (quick set-up) needs no read.
// - Firmware of its bus module: below 0.12 it refuses the read status 0x31 with a NACK carrying
//   the request's head, below 0.14 the write status 0x36.
// - Scripts per operation replace the answer of the next `mal` requests (0: all): result,
//   error byte, flags, state with code, a wrong SID/job/UID/index, the CRC off by one,
//   DATA_READY clear, a group count, a verified mask, silence, a refusal, a BUSY, a delay.
// Every tunnel request it gets is recorded. Thread-safe; events go out from its own task.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/task_group.h"
#include "base/time.h"
#include "fakes/dravo_geraet.h"

namespace talvor::fakes {

// One function of a decoder: its symbol number (1 … 0x7FFF) and whether it is momentary.
struct FakeMfxFunktion {
  uint16_t symbol = 0;
  bool moment = false;
};

struct FakeMfxDecoder {
  uint32_t uid = 0;
  int64_t sid = 0;  // 0: assigned at discovery
  std::string name{};
  uint8_t hersteller = 0x83;
  std::map<uint16_t, uint8_t> zellen{};  // empty: the default set from the fields below
  uint8_t acc = 10, dec = 8, vmin = 2, vmax = 200, volume = 128;
  int funktionen = 16;  // F0 … with the symbols 1, 2, …, when `fns` is empty
  std::vector<FakeMfxFunktion> fns{};
};

// The default cells of a decoder, in the layout above.
std::map<uint16_t, uint8_t> fakeMfxZellen(const FakeMfxDecoder& d);

struct ProgravSkript {
  int mal = 1;  // requests it answers; 0: all from now on
  std::optional<int> resultat{};
  int fehler = 0;  // the write status's error byte
  std::optional<int> flags{};
  std::optional<int> zustand{};  // with `code`: read 4, write 6
  int code = 0;
  bool falscheSid = false, falscherJob = false, falscheUid = false, falscherIndex = false;
  bool crcDaneben = false, ohneDatenBereit = false;
  std::optional<int> gruppen{};
  std::optional<uint16_t> verifiziert{};
  bool nie = false;  // stays running, never final (status)
  bool still = false;
  bool abgelehnt = false;        // a NACK carrying the request's head
  std::optional<int> busy{};     // a BUSY with this progress in place of the answer
  base::Duration verzoegerung{};
};

struct ProgravAnfrage {
  uint8_t op = 0;  // byte 4
  int64_t sid = 0;
  std::vector<uint8_t> payload{};
  base::Time at{};
};

class FakePrograv {
 public:
  using Ereignis = std::function<void(uint8_t cmd, const std::vector<uint8_t>& payload)>;
  FakePrograv(base::Clock& uhr, Ereignis ereignis);
  ~FakePrograv();

  // The answer to a tunnel request for this module, with its firmware.
  DravoSkript tunnel(const std::vector<uint8_t>& p, uint8_t fwMajor, uint8_t fwMinor);
  // The station bound SID and UID.
  void binden(int64_t sid, uint32_t uid);

  void decoder(FakeMfxDecoder d);
  std::optional<FakeMfxDecoder> decoderMit(uint32_t uid) const;
  std::map<uint16_t, uint8_t> zellen(uint32_t uid) const;
  void skript(uint8_t op, ProgravSkript s);
  void busyMal(int n);
  void setupLaeuft(int n);
  void suchVerzoegerung(base::Duration d);
  void alsEreignis(bool an);
  bool kennt(uint32_t uid) const;

  std::vector<ProgravAnfrage> anfragen() const;
  std::vector<ProgravAnfrage> anfragen(uint8_t op) const;

 private:
  struct Auftrag {
    uint16_t job = 0;
    uint32_t uid = 0;
    int64_t sid = 0;
    int phase = 0;
    bool gehalten = false;
    std::vector<std::pair<uint16_t, std::array<uint8_t, 16>>> bloecke{};
    std::vector<uint16_t> masken{};
    uint32_t crc = 0;
  };
  struct Schreiben {
    uint16_t job = 0;
    uint32_t uid = 0;
    int abfragen = 0;
    uint16_t voll = 0;
    uint32_t crc = 0;
    int kind = 0;
    bool offen = false;
  };
  FakeMfxDecoder* findeSid(int64_t sid);
  FakeMfxDecoder* findeUid(uint32_t uid);
  std::optional<ProgravSkript> skriptFuer(uint8_t op);
  std::vector<uint8_t> lesen(const std::vector<uint8_t>& p, uint8_t op, int64_t sid,
                             const std::optional<ProgravSkript>& s);
  std::vector<uint8_t> schreiben(const std::vector<uint8_t>& p, uint8_t op,
                                 const std::optional<ProgravSkript>& s, int fw);
  DravoSkript locoInfo(const std::vector<uint8_t>& p, uint8_t sub, int64_t sid,
                       const std::optional<ProgravSkript>& s);
  void spaeter(base::Duration d, uint8_t cmd, std::vector<uint8_t> payload);

  base::Clock& uhr_;
  Ereignis ereignis_;
  mutable std::mutex mu_;
  std::vector<FakeMfxDecoder> decoder_;
  std::map<uint32_t, bool> bekannt_;
  std::map<uint8_t, std::deque<ProgravSkript>> skripte_;
  std::vector<ProgravAnfrage> anfragen_;
  std::optional<Auftrag> auftrag_;
  Schreiben schreib_;
  int busyMal_ = 0;
  std::map<int64_t, int> busyGezaehlt_;
  int setupLaeuft_ = 0, setupGezaehlt_ = 0;
  uint16_t katalog_ = 0;  // the job of the last completed read
  base::Duration suchVerzoegerung_ = std::chrono::milliseconds(1500);
  bool alsEreignis_ = false;
  int64_t naechsteSid_ = 1;
  base::TaskGroup aufgaben_;  // last: the delayed events end first
};

}  // namespace talvor::fakes
