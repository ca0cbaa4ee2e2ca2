/*
 * Simulates mfx decoders behind a tunnel command: reading their CVs in groups, writing name, setup
 * or function values, and answering short loco queries. tunnel records a request, applies any
 * script queued for its op and hands it to lesen, schreiben or locoInfo. The decoders keep their
 * CVs as a sparse map of cells, and reads and writes find fields by walking the block structure in
 * those cells. There is one read job and one write job at a time; a UID must be bound before
 * either can start, and a write that names a job must name the last read that ran to its end.
 * Requests and test setters share mu_, while events go out later from separate tasks.
 */
#include "fakes/fake_prograv.h"

#include <zlib.h>

#include <algorithm>

namespace talvor::fakes {

using namespace std::chrono_literals;

namespace {

// 0x34 is left out of this range on purpose: locoInfo answers it.
constexpr uint8_t kLesenStart = 0x30, kLesenStatus = 0x31, kLesenGruppe = 0x32,
                  kLesenFreigabe = 0x33, kSchreibStart = 0x35, kSchreibStatus = 0x36,
                  kSchreibFreigabe = 0x37, kTunnel = 0xC9, kLokKennung = 0xCC;
constexpr base::Duration kEreignisNach = 10ms;

// Big-endian and without a bounds check, so the caller must make sure that i + 1 lies within p;
// tunnel checks the lengths before the handlers run.
uint16_t zwei(const std::vector<uint8_t>& p, size_t i) {
  return static_cast<uint16_t>(p[i] << 8 | p[i + 1]);
}
uint32_t vier(const std::vector<uint8_t>& p, size_t i) {
  return static_cast<uint32_t>(zwei(p, i)) << 16 | zwei(p, i + 2);
}
void dazu2(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void dazu4(std::vector<uint8_t>& b, uint32_t v) {
  dazu2(b, v >> 16);
  dazu2(b, v & 0xFFFF);
}
// The CRC-32 of zlib, started from its own initial value.
uint32_t pruefsumme(const std::vector<uint8_t>& b) {
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}
// A cell address holds the CV in the upper ten bits and the byte position in the lower six: CV 17,
// position 2 is 1090. Positions must stay below 64 and CVs below 1024.
uint16_t zelle(int cv, int pos) { return static_cast<uint16_t>(cv * 64 + pos); }

using Zellen = std::map<uint16_t, uint8_t>;

// Overwrites from position 0 on; cells beyond the given bytes stay as they were.
void cvSetzen(Zellen& z, int cv, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) z[zelle(cv, static_cast<int>(i))] = bytes[i];
}

// A cell that does not exist gives nullopt, which is not the same as a stored 0.
std::optional<uint8_t> byteBei(const Zellen& z, int cv, int pos) {
  auto it = z.find(zelle(cv, pos));
  if (it == z.end()) return std::nullopt;
  return it->second;
}

// A block as the decoder describes it: its header's CV, id and entry count.
struct Block {
  int start = 0, id = 0, eintraege = 0;
};

// Gives nullopt unless all six header bytes exist and make sense. The entry count is the product
// of bytes 4 and 5, at most 512: {1, 5, 1, 0, 1, 2} is block 5 with two entries.
std::optional<Block> kopfBei(const Zellen& z, int start) {
  std::optional<uint8_t> b[6];
  for (int i = 0; i < 6; ++i)
    if (!(b[i] = byteBei(z, start, i))) return std::nullopt;
  if (*b[0] != 1 || *b[1] == 0 || *b[4] == 0 || *b[5] == 0 || *b[4] * *b[5] > 512) return std::nullopt;
  return Block{start, *b[1], *b[4] * *b[5]};
}

// The root block and the blocks its block table (the entry of type 23) names.
std::vector<Block> bloeckeVon(const Zellen& z) {
  std::vector<Block> out;
  std::optional<Block> wurzel = kopfBei(z, 0);
  if (!wurzel) return out;
  out.push_back(*wurzel);
  for (int i = 0; i < wurzel->eintraege; ++i) {
    // A missing cell compares unequal, so an absent entry is passed over.
    if (byteBei(z, 1 + i, 0) != uint8_t{23}) continue;
    for (int pos = 1; pos <= 15; ++pos) {
      std::optional<uint8_t> v = byteBei(z, 1 + i, pos);
      if (!v) continue;
      // A 0 ends the table, whereas a missing cell is merely skipped.
      if (*v == 0) break;
      // The table stores the CV divided by 4: 4, 5 and 6 lead to CVs 16, 20 and 24. A target
      // without a valid header is left out.
      if (std::optional<Block> b = kopfBei(z, 4 * *v)) out.push_back(*b);
    }
    // The first table entry found is the one that counts.
    break;
  }
  return out;
}

// The CVs of the entries of that type in the blocks of that id, in order.
std::vector<int> eintraegeVon(const Zellen& z, int blockId, int typ) {
  // The header takes the block's first CV, hence the + 1. The block id is needed because types
  // repeat with other meanings: 23 is the block table in the root block but holds Vmin and Vmax in
  // block 5.
  std::vector<int> out;
  for (const Block& b : bloeckeVon(z))
    if (b.id == blockId)
      for (int i = 0; i < b.eintraege; ++i)
        if (byteBei(z, b.start + 1 + i, 0) == static_cast<uint8_t>(typ)) out.push_back(b.start + 1 + i);
  return out;
}

// Where a field lies: the entry of that type in that block, and the byte position.
struct Feld {
  int block, typ, pos;
};
constexpr Feld kAcc{5, 19, 1}, kDec{5, 19, 2}, kVmin{5, 23, 1}, kVmax{5, 23, 2}, kVolume{8, 16, 1};
// The order matters: it is the bit order of the mask in a setup write and the order of the values
// in the answer to 0x34.
constexpr Feld kSetup[] = {kAcc, kDec, kVmin, kVmax, kVolume};

// Gives 0 when the entry or the cell is missing.
uint8_t feldWert(const Zellen& z, Feld f) {
  std::vector<int> e = eintraegeVon(z, f.block, f.typ);
  return e.empty() ? 0 : byteBei(z, e.front(), f.pos).value_or(0);
}

// Without a matching entry nothing is written; entries are not created here.
void feldSetzen(Zellen& z, Feld f, uint8_t wert) {
  std::vector<int> e = eintraegeVon(z, f.block, f.typ);
  if (!e.empty()) z[zelle(e.front(), f.pos)] = wert;
}

// The common start of the answers: the request's first two bytes, the SID and the op. Needs at
// least five bytes in p. The SID is passed in so that a script can falsify it.
std::vector<uint8_t> kopf(const std::vector<uint8_t>& p, int64_t sid) {
  std::vector<uint8_t> b{p[0], p[1]};
  dazu2(b, static_cast<uint32_t>(sid));
  b.push_back(p[4]);
  return b;
}

}  // namespace

Zellen fakeMfxZellen(const FakeMfxDecoder& d) {
  Zellen z;
  std::vector<FakeMfxFunktion> fns = d.fns;
  // Without explicit functions the decoder gets d.funktionen continuous ones with the symbols 1,
  // 2, 3 and so on.
  if (fns.empty())
    for (int f = 0; f < d.funktionen; ++f) fns.push_back({static_cast<uint16_t>(f + 1), false});
  // The root block: the block table, the manufacturer and the name.
  cvSetzen(z, 0, {1, 1, 1, 0, 1, 3});
  std::vector<uint8_t> tabelle{23, 4, 5};
  // The table names the function block only if there are functions, matching the block written
  // further down.
  if (!fns.empty()) tabelle.push_back(6);
  cvSetzen(z, 1, tabelle);
  cvSetzen(z, 2, {16, 0, 0, 0, d.hersteller, 0, 0, 0, 0});
  std::vector<uint8_t> name{24};
  // Cut or padded with zeros to exactly 16 bytes, so all the name cells exist and a later write
  // finds them.
  for (int i = 0; i < 16; ++i)
    name.push_back(i < static_cast<int>(d.name.size()) ? static_cast<uint8_t>(d.name[i]) : 0);
  cvSetzen(z, 3, name);
  // "Fahrwerte" at CV 16, "Sound" at CV 20, "Funktionen" at CV 24.
  cvSetzen(z, 16, {1, 5, 1, 0, 1, 2});
  cvSetzen(z, 17, {19, d.acc, d.dec});
  cvSetzen(z, 18, {23, d.vmin, d.vmax});
  cvSetzen(z, 20, {1, 8, 1, 0, 1, 1});
  cvSetzen(z, 21, {16, d.volume});
  if (!fns.empty()) {
    // This block has the highest CVs, so its length can vary with the number of functions without
    // running into another block.
    cvSetzen(z, 24, {1, 4, 1, 0, static_cast<uint8_t>(fns.size()), 1});
    // Bit 7 of the first byte marks a momentary function, and the other 15 bits hold the symbol:
    // symbol 0x0102 as momentary is stored as 81 02.
    for (size_t f = 0; f < fns.size(); ++f)
      cvSetzen(z, 25 + static_cast<int>(f),
               {16, static_cast<uint8_t>((fns[f].moment ? 0x80 : 0) | (fns[f].symbol >> 8 & 0x7F)),
                static_cast<uint8_t>(fns[f].symbol & 0xFF), 0});
  }
  return z;
}

FakePrograv::FakePrograv(base::Clock& uhr, Ereignis ereignis)
    : uhr_(uhr), ereignis_(std::move(ereignis)) {}

// The delayed tasks use the clock and the callback through this object, so they are stopped before
// the members go.
FakePrograv::~FakePrograv() { aufgaben_.stop(); }

// Cells are generated only when the test gave none. A decoder with a known UID is replaced in
// place.
void FakePrograv::decoder(FakeMfxDecoder d) {
  if (d.zellen.empty()) d.zellen = fakeMfxZellen(d);
  std::lock_guard l(mu_);
  for (FakeMfxDecoder& x : decoder_)
    if (x.uid == d.uid) {
      x = std::move(d);
      return;
    }
  // Lifts the counter above the new decoder's SID, so that a search does not assign that number to
  // another: SID 7 makes the next one at least 8.
  naechsteSid_ = std::max(naechsteSid_, d.sid + 1);
  decoder_.push_back(std::move(d));
}

std::optional<FakeMfxDecoder> FakePrograv::decoderMit(uint32_t uid) const {
  std::lock_guard l(mu_);
  for (const FakeMfxDecoder& x : decoder_)
    if (x.uid == uid) return x;
  return std::nullopt;
}

std::map<uint16_t, uint8_t> FakePrograv::zellen(uint32_t uid) const {
  std::optional<FakeMfxDecoder> d = decoderMit(uid);
  return d ? d->zellen : std::map<uint16_t, uint8_t>{};
}

// Scripts for the same op queue up and are used in order.
void FakePrograv::skript(uint8_t op, ProgravSkript s) {
  std::lock_guard l(mu_);
  skripte_[op].push_back(std::move(s));
}
void FakePrograv::busyMal(int n) {
  std::lock_guard l(mu_);
  busyMal_ = n;
}
void FakePrograv::setupLaeuft(int n) {
  std::lock_guard l(mu_);
  setupLaeuft_ = n;
  setupGezaehlt_ = 0;
}
void FakePrograv::suchVerzoegerung(base::Duration d) {
  std::lock_guard l(mu_);
  suchVerzoegerung_ = d;
}
// When set, the loco queries that succeed are answered by an event instead of directly.
void FakePrograv::alsEreignis(bool an) {
  std::lock_guard l(mu_);
  alsEreignis_ = an;
}
bool FakePrograv::kennt(uint32_t uid) const {
  std::lock_guard l(mu_);
  return bekannt_.contains(uid);
}

// Stands in for the bind request 0x01. The UID becomes known even if no decoder carries it.
void FakePrograv::binden(int64_t sid, uint32_t uid) {
  std::lock_guard l(mu_);
  bekannt_[uid] = true;
  if (FakeMfxDecoder* d = findeUid(uid)) d->sid = sid;
}

std::vector<ProgravAnfrage> FakePrograv::anfragen() const {
  std::lock_guard l(mu_);
  return anfragen_;
}
// Takes no lock of its own, since the overload it calls does and mu_ is not recursive. That result
// is a copy, so its elements can be moved out.
std::vector<ProgravAnfrage> FakePrograv::anfragen(uint8_t op) const {
  std::vector<ProgravAnfrage> out;
  for (ProgravAnfrage& a : anfragen())
    if (a.op == op) out.push_back(std::move(a));
  return out;
}

// Needs mu_ held. SID 0 means that none is assigned and finds nothing. The pointer holds until
// decoder_ is changed in size.
FakeMfxDecoder* FakePrograv::findeSid(int64_t sid) {
  for (FakeMfxDecoder& d : decoder_)
    if (d.sid == sid && sid != 0) return &d;
  return nullptr;
}
FakeMfxDecoder* FakePrograv::findeUid(uint32_t uid) {
  for (FakeMfxDecoder& d : decoder_)
    if (d.uid == uid) return &d;
  return nullptr;
}

std::optional<ProgravSkript> FakePrograv::skriptFuer(uint8_t op) {
  auto it = skripte_.find(op);
  if (it == skripte_.end() || it->second.empty()) return std::nullopt;
  ProgravSkript s = it->second.front();
  // mal counts the uses: 2 serves two requests and then makes way for the next script. With 0 the
  // script stays at the front for good, and those queued behind it are not reached.
  if (s.mal > 0 && --it->second.front().mal == 0) it->second.pop_front();
  return s;
}

// The callback runs from its own task, without mu_ being taken there, so this may be called while
// the lock is held.
void FakePrograv::spaeter(base::Duration d, uint8_t cmd, std::vector<uint8_t> payload) {
  aufgaben_.go([this, d, cmd, payload = std::move(payload)](base::Context ctx) {
    if (uhr_.sleepCtx(ctx, d)) ereignis_(cmd, payload);
  });
}

// Byte 4 of p is the op and bytes 2 and 3 are the SID. A payload too short to hold them is refused
// whole and not recorded.
DravoSkript FakePrograv::tunnel(const std::vector<uint8_t>& p, uint8_t fwMajor, uint8_t fwMinor) {
  std::lock_guard l(mu_);
  if (p.size() < 5) return DravoSkript{.nack = true, .nackPayload = p};
  const uint8_t op = p[4];
  const int64_t sid = zwei(p, 2);
  anfragen_.push_back({op, sid, p, uhr_.now()});
  // Major and minor form one number for the comparisons: 0.14 becomes 14 and 1.2 becomes 102.
  const int fw = fwMajor * 100 + fwMinor;
  const std::vector<uint8_t> refusal(p.begin(), p.begin() + 5);
  // Stands before the script lookup, so a status request refused for its firmware uses up no
  // script.
  if ((op == kLesenStatus && fw < 12) || (op == kSchreibStatus && fw < 14))
    return DravoSkript{.nack = true, .nackPayload = refusal};
  std::optional<ProgravSkript> s = skriptFuer(op);
  DravoSkript d;
  if (s) {
    d.verzoegerung = s->verzoegerung;
    d.still = s->still;
    if (d.still) return d;
    if (s->abgelehnt) return DravoSkript{.nack = true, .nackPayload = refusal};
    if (s->busy) {
      std::vector<uint8_t> b = refusal;
      b.push_back(static_cast<uint8_t>(*s->busy));
      return DravoSkript{.busyPayload = std::move(b), .nurBusy = true};
    }
  }
  if (op >= kLesenStart && op <= kSchreibFreigabe && op != 0x34) {
    // lesen and schreiben read the job from bytes 6 and 7 and the UID from bytes 8 to 11 without
    // checking the length.
    if (p.size() < 12) return DravoSkript{.nack = true, .nackPayload = refusal};
    d.payload = op <= kLesenFreigabe ? lesen(p, op, sid, s) : schreiben(p, op, s, fw);
    if (d.payload.empty()) return DravoSkript{.nack = true, .nackPayload = refusal};
    return d;
  }
  DravoSkript a = locoInfo(p, op, sid, s);
  // locoInfo builds its own result, so the scripted delay has to be carried over.
  a.verzoegerung = d.verzoegerung;
  return a;
}

std::vector<uint8_t> FakePrograv::lesen(const std::vector<uint8_t>& p, uint8_t op, int64_t sid,
                                        const std::optional<ProgravSkript>& s) {
  const uint16_t job = zwei(p, 6);
  const uint32_t uid = vier(p, 8);
  // Without a script the default values apply, and the deviations below have no effect.
  const ProgravSkript k = s.value_or(ProgravSkript{});
  std::vector<uint8_t> b = kopf(p, k.falscheSid ? sid + 1 : sid);
  b.push_back(1);
  // A request belongs to the current job only if job number and UID both match; otherwise its
  // result is 1.
  const bool ours = auftrag_ && auftrag_->job == job && auftrag_->uid == uid;
  const uint16_t jobEcho = static_cast<uint16_t>(k.falscherJob ? job + 1 : job);
  const uint32_t uidEcho = k.falscheUid ? uid + 1 : uid;
  if (op == kLesenStart || op == kLesenFreigabe) {
    int r = 0;
    if (op == kLesenStart) {
      FakeMfxDecoder* d = findeUid(uid);
      if (!bekannt_.contains(uid) || !d) {
        r = 7;
      } else if (auftrag_ && auftrag_->gehalten && auftrag_->job != job) {
        // Another job is still held and must be released first. Starting again with the same job
        // number is allowed and begins anew at phase 0.
        r = 2;
      } else {
        Auftrag a{.job = job, .uid = uid, .sid = sid, .gehalten = true};
        for (const auto& [ca, wert] : d->zellen) {
          const auto block = static_cast<uint16_t>(ca / 16);
          // The map is sorted by address, so cells of one group of 16 follow each other and
          // comparing with the last group is enough. Cell 1090 goes to group 68, offset 2, and
          // sets mask bit 0x0004.
          if (a.bloecke.empty() || a.bloecke.back().first != block) {
            a.bloecke.push_back({block, {}});
            a.masken.push_back(0);
          }
          a.bloecke.back().second[ca % 16] = wert;
          a.masken.back() = static_cast<uint16_t>(a.masken.back() | 1 << (ca % 16));
        }
        // The checksum covers the existing cells in address order, each as two address bytes and
        // its value. Groups and checksum are a snapshot, so later writes to the decoder do not
        // show in this job.
        std::vector<uint8_t> roh;
        for (const auto& [ca, wert] : d->zellen) {
          dazu2(roh, ca);
          roh.push_back(wert);
        }
        a.crc = pruefsumme(roh);
        auftrag_ = std::move(a);
      }
    } else {
      r = ours ? 0 : 1;
      // katalog_ is kept, so writes that name this job are still accepted after its release.
      if (ours) auftrag_.reset();
    }
    // A scripted result changes the reported code only; the job has already been started or
    // released.
    b.push_back(static_cast<uint8_t>(k.resultat.value_or(r)));
    dazu2(b, jobEcho);
    b.push_back(0);
    dazu4(b, uidEcho);
    return b;
  }
  if (op == kLesenStatus) {
    int result = ours ? 0 : 1, state = 0, phase = 0, flags = 0, fehler = 0, gruppen = 0;
    uint32_t crc = 0;
    uint16_t ca = 0;
    if (ours) {
      Auftrag& a = *auftrag_;
      // Each status request moves the job on by one phase, so the seventh one reports it finished.
      // With nie it stops at 6.
      a.phase = std::min(a.phase + 1, k.nie ? 6 : 7);
      phase = a.phase;
      state = phase == 1 ? 1 : phase < 7 ? 2 : 3;
      flags = phase >= 2 ? 0x03 : 0;
      if (phase == 7) {
        flags = 0x07;
        // From here on write jobs may refer to this read, which is why a read that was never
        // polled to its end permits none.
        katalog_ = job;
      }
      if (k.zustand) {
        state = *k.zustand;
        fehler = k.code;
      }
      if (k.ohneDatenBereit) flags &= ~0x04;
      // Applied last, so scripted flags win over both the computed ones and ohneDatenBereit.
      if (k.flags) flags = *k.flags;
      gruppen = k.gruppen.value_or(static_cast<int>(a.bloecke.size()));
      crc = a.crc + (k.crcDaneben ? 1 : 0);
      // Spreads the phases over the groups and reaches the last one in phase 7: with 15 groups,
      // phase 3 shows the address of group index 6.
      if (!a.bloecke.empty()) ca = static_cast<uint16_t>(a.bloecke[(phase * (a.bloecke.size() - 1)) / 7].first * 16);
    }
    b.push_back(static_cast<uint8_t>(k.resultat.value_or(result)));
    dazu2(b, jobEcho);
    b.insert(b.end(), {static_cast<uint8_t>(state), static_cast<uint8_t>(phase),
                       static_cast<uint8_t>(flags)});
    dazu4(b, uidEcho);
    dazu2(b, ca);
    dazu2(b, static_cast<uint32_t>(std::max(phase - 1, 0)));
    dazu2(b, 6);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(fehler));
    dazu2(b, static_cast<uint32_t>(gruppen));
    dazu4(b, crc);
    return b;
  }
  // a group
  const uint8_t index = p.size() > 12 ? p[12] : 0;
  int result = ours ? 0 : 1;
  if (ours && index >= auftrag_->bloecke.size()) result = 10;
  b.push_back(static_cast<uint8_t>(k.resultat.value_or(result)));
  dazu2(b, jobEcho);
  b.push_back(static_cast<uint8_t>(k.falscherIndex ? index + 1 : index));
  // Depends on the actual result, not on a scripted one, so index and job are known to be valid
  // before the group is accessed.
  if (result == 0) {
    dazu2(b, auftrag_->bloecke[index].first);
    dazu2(b, auftrag_->masken[index]);
    b.insert(b.end(), auftrag_->bloecke[index].second.begin(),
             auftrag_->bloecke[index].second.end());
  } else {
    // Zeros keep the answer at its usual length: 2 bytes for the group, 2 for the mask and 16 for
    // the cells.
    b.resize(b.size() + 20, 0);
  }
  return b;
}

std::vector<uint8_t> FakePrograv::schreiben(const std::vector<uint8_t>& p, uint8_t op,
                                            const std::optional<ProgravSkript>& s, int fw) {
  const uint16_t job = zwei(p, 6);
  const uint32_t uid = vier(p, 8);
  const int64_t sid = zwei(p, 2);
  const ProgravSkript k = s.value_or(ProgravSkript{});
  int result = 0, state = 0, flags = 0, fehler = k.fehler, fertig = 0, gesamt = 0, versuche = 0;
  uint16_t geschrieben = 0, verifiziert = 0;
  uint32_t crc = 0;
  const bool ours = schreib_.offen && schreib_.job == job && schreib_.uid == uid;
  if (op == kSchreibStart) {
    FakeMfxDecoder* d = findeUid(uid);
    // The data to write follows the UID; its first byte is the kind that the branches below tell
    // apart.
    const std::vector<uint8_t> kanon(p.begin() + 12, p.end());
    if (!d || !bekannt_.contains(uid)) {
      // Job 0 needs no preceding read but is accepted only for setup values (kind 2) and from
      // firmware 24 on. Other job numbers must be that of the last finished read.
      result = 7;
    } else if (job == 0 ? !(fw >= 24 && !kanon.empty() && kanon[0] == 2) : job != katalog_) {
      result = 1;
      fehler = 1;
    } else if (kanon.empty()) {
      // A scripted result skips the branch after this one, so such a start changes no cell and
      // opens no job.
      result = 5;
    } else if (!k.resultat) {
      uint16_t voll = 0;
      // Kind 1 is the name: a length byte, then always 16 characters. All 16 go into the cells,
      // while the decoder's name takes as many as the length says, at most 16.
      if (kanon[0] == 1 && kanon.size() == 18) {
        for (int cv : eintraegeVon(d->zellen, 1, 24)) {
          for (int i = 0; i < 16; ++i) d->zellen[zelle(cv, 1 + i)] = kanon[2 + i];
          break;
        }
        d->name.assign(kanon.begin() + 2, kanon.begin() + 2 + std::min<int>(kanon[1], 16));
        // voll is the mask that the status later reports as written and verified.
        voll = 0xFFFF;
      } else if (kanon[0] == 2 && kanon.size() == 7) {
        for (int i = 0; i < 5; ++i)
          if (kanon[1] >> i & 1) feldSetzen(d->zellen, kSetup[i], kanon[2 + i]);
        voll = kanon[1];
      } else if (kanon[0] == 3 && kanon.size() == 5) {
        const std::vector<int> fns = eintraegeVon(d->zellen, 4, 16);
        // Kind 3 is one function, given by its position in the list. An index beyond the list
        // changes no cell.
        if (kanon[1] < fns.size()) {
          const int cv = fns[kanon[1]];
          // Same layout as in fakeMfxZellen: the momentary flag moves to bit 7 above the symbol's
          // high byte.
          d->zellen[zelle(cv, 1)] = static_cast<uint8_t>(kanon[2] << 7 | kanon[3]);
          d->zellen[zelle(cv, 2)] = kanon[4];
          if (!byteBei(d->zellen, cv, 3)) d->zellen[zelle(cv, 3)] = 0;
        }
        voll = 0x0007;
      } else {
        result = 5;
      }
      if (result == 0) {
        // The cells are already changed at this point; the status requests merely act out the
        // progress. A new start replaces an earlier write job, even one not released.
        schreib_ = {.job = job, .uid = uid, .voll = voll, .crc = pruefsumme(kanon),
                    .kind = kanon[0], .offen = true};
        state = 1;
      }
    }
  } else if (op == kSchreibStatus) {
    if (!ours) {
      result = 1;
    } else {
      ++schreib_.abfragen;
      gesamt = 1;
      versuche = 1;
      // The first status request reports the job as running, the second as finished with masks and
      // checksum. With nie it keeps running.
      if (schreib_.abfragen < 2 || k.nie) {
        state = 2;
      } else {
        state = 5;
        flags = 0x07;
        fertig = 1;
        geschrieben = verifiziert = schreib_.voll;
        crc = schreib_.crc;
      }
      if (k.zustand) {
        state = *k.zustand;
        fehler = k.code;
      }
      // Lets a test report a verified mask that differs from the written one.
      if (k.verifiziert) verifiziert = *k.verifiziert;
    }
  } else {
    result = ours ? 0 : 1;
    if (ours) schreib_.offen = false;
  }
  // The scripted deviations come after the normal handling, so they apply alike to start, status
  // and release.
  if (k.resultat) result = *k.resultat;
  if (k.flags) flags = *k.flags;
  if (k.crcDaneben) ++crc;
  std::vector<uint8_t> b = kopf(p, k.falscheSid ? sid + 1 : sid);
  b.insert(b.end(), {1, static_cast<uint8_t>(result)});
  dazu2(b, static_cast<uint16_t>(k.falscherJob ? job + 1 : job));
  b.insert(b.end(), {static_cast<uint8_t>(state), static_cast<uint8_t>(flags)});
  dazu4(b, k.falscheUid ? uid + 1 : uid);
  b.insert(b.end(), {0, 0, static_cast<uint8_t>(fertig), static_cast<uint8_t>(gesamt),
                     static_cast<uint8_t>(versuche), static_cast<uint8_t>(fehler)});
  dazu2(b, geschrieben);
  dazu2(b, verifiziert);
  dazu4(b, crc);
  b.push_back(0);
  return b;
}

DravoSkript FakePrograv::locoInfo(const std::vector<uint8_t>& p, uint8_t sub, int64_t sid,
                                  const std::optional<ProgravSkript>& s) {
  const std::vector<uint8_t> k = kopf(p, sid);
  const DravoSkript abgelehnt{.nack = true, .nackPayload = k};
  std::vector<uint8_t> daten;
  if (sub == 0x21) {
    std::vector<std::vector<uint8_t>> melden;
    for (FakeMfxDecoder& d : decoder_) {
      // The search gives a SID to each decoder that has none; those that have one keep it and are
      // reported too.
      if (d.sid == 0) d.sid = naechsteSid_++;
      // Low byte first here, unlike the other answers: SID 5 with UID 0x12345678 becomes 03 05 00
      // 78 56 34 12.
      melden.push_back({0x03, static_cast<uint8_t>(d.sid), static_cast<uint8_t>(d.sid >> 8),
                        static_cast<uint8_t>(d.uid), static_cast<uint8_t>(d.uid >> 8),
                        static_cast<uint8_t>(d.uid >> 16), static_cast<uint8_t>(d.uid >> 24)});
    }
    // The request itself is answered at once with the bare header, and the decoders found follow
    // as separate events.
    for (std::vector<uint8_t>& m : melden) spaeter(suchVerzoegerung_, kLokKennung, std::move(m));
    return DravoSkript{.payload = k};
  }
  // From here on a decoder must hold the SID, so an unbound one has to be searched for or bound
  // first.
  FakeMfxDecoder* d = findeSid(sid);
  if (!d) return abgelehnt;
  const Zellen& z = d->zellen;
  switch (sub) {
    case 0x00:
    case 0x01: {
      // Counted per SID. With busyMal_ at 3 the answers are busy with 25, 50 and 75, then the UID;
      // the count then returns to 0, so the next request starts over.
      int& n = busyGezaehlt_[sid];
      if (n < busyMal_) {
        ++n;
        std::vector<uint8_t> busy = k;
        busy.push_back(static_cast<uint8_t>(100 * n / (busyMal_ + 1)));
        return DravoSkript{.busyPayload = busy, .nurBusy = true};
      }
      n = 0;
      // 0x01 also binds the UID, which read and write jobs require; 0x00 just reports it.
      if (sub == 0x01) bekannt_[d->uid] = true;
      for (int i = 0; i < 4; ++i) daten.push_back(static_cast<uint8_t>(d->uid >> (24 - 8 * i)));
      break;
    }
    case 0x02:
      daten.push_back(0);
      daten.push_back(d->hersteller);
      for (int i = 0; i < 4; ++i) daten.push_back(static_cast<uint8_t>(d->uid >> (24 - 8 * i)));
      break;
    case 0x03:
      daten.assign(d->name.begin(), d->name.end());
      break;
    case 0x07:
      // Acc, Dec, Vmax as two bytes.
      daten = {feldWert(z, kAcc), feldWert(z, kDec), 0, feldWert(z, kVmax)};
      break;
    case 0x08:
      daten.push_back(feldWert(z, kVolume));
      break;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14: {
      // 0x10 covers functions 0 to 4 and each further op the next eight: 0x11 is 5 to 12, 0x14 is
      // 29 to 36. Functions the decoder lacks are filled with two zero bytes.
      const int erste = sub == 0x10 ? 0 : 5 + 8 * (sub - 0x11);
      const std::vector<int> fns = eintraegeVon(z, 4, 16);
      for (int f = erste; f < erste + (sub == 0x10 ? 5 : 8); ++f) {
        const bool da = f < static_cast<int>(fns.size());
        daten.push_back(da ? byteBei(z, fns[static_cast<size_t>(f)], 1).value_or(0) : 0);
        daten.push_back(da ? byteBei(z, fns[static_cast<size_t>(f)], 2).value_or(0) : 0);
      }
      break;
    }
    case 0x34: {
      const uint32_t uid = p.size() >= 10 ? vier(p, 6) : 0;
      const uint32_t echo = s && s->falscheUid ? uid + 1 : uid;
      int r = 0;
      // The first setupLaeuft_ requests get result 3, after which the result is 0. A scripted
      // result replaces the code, but the request still counts.
      if (setupGezaehlt_ < setupLaeuft_) {
        ++setupGezaehlt_;
        r = 3;
      }
      if (s && s->resultat) r = *s->resultat;
      daten = {1, static_cast<uint8_t>(r)};
      for (int i = 0; i < 4; ++i) daten.push_back(static_cast<uint8_t>(echo >> (24 - 8 * i)));
      daten.push_back(0x1F);
      // The values come from the cells, so an earlier setup write shows up here.
      for (const Feld& f : kSetup) daten.push_back(feldWert(z, f));
      daten.insert(daten.end(), {0, 0});
      break;
    }
    default:
      return abgelehnt;
  }
  std::vector<uint8_t> voll = k;
  voll.insert(voll.end(), daten.begin(), daten.end());
  // The direct answer stays empty and the full one follows as an event. Refusals, busy answers and
  // the search have returned before this point and are not affected.
  if (alsEreignis_) {
    spaeter(kEreignisNach, kTunnel, std::move(voll));
    return DravoSkript{};
  }
  return DravoSkript{.payload = std::move(voll)};
}

}  // namespace talvor::fakes
