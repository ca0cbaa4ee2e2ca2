/*
 * Models an analog output as one state, z_, guarded by mu_, and reports it as records that
 * recordLocked derives from it. Controls such as sperren or fremdFahren change it through aendern,
 * requests through anfrage; both use geaendertLocked to raise the revision and send the event
 * after releasing the lock. A drive or enable request must name the current epoch and revision, a
 * halt need not. Storing an enable is a delayed task in auftraege_ that reports back through
 * aendern.
 */
#include "fakes/fake_ostrel_analog.h"

#include <algorithm>

namespace talvor::fakes {

namespace {

constexpr uint8_t kGet = 0, kFreigabe = 1, kFahrt = 2, kHalt = 3, kEreignis = 0x80;
constexpr uint8_t kD2 = 0xD2, kC1 = 0xC1;
constexpr uint16_t kLink = 0x100, kOhneEpoche = 0x080, kZaehler = 0x400;
constexpr uint8_t kUrsacheFreigabe = 1, kUrsacheFremd = 2, kUrsacheHalt = 3;

void le(std::vector<uint8_t>& p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Low byte first like the writer above, and without a bounds check: anfrage verifies the payload
// length before it reads.
uint64_t le(const std::vector<uint8_t>& p, size_t von, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[von + i]) << (8 * i);
  return v;
}

bool kopf(const std::vector<uint8_t>& p, size_t ab) {
  return p.size() >= ab + 3 && p[ab] == 0x41 && p[ab + 1] == 0x30 && p[ab + 2] == 0x04;
}

}  // namespace

std::vector<uint8_t> AnalogRecord::bytes() const {
  std::vector<uint8_t> p{0x41, 0x30, 0x04, op};
  le(p, id, 8);
  p.push_back(ergebnis);
  le(p, caps, 2);
  le(p, epoche, 8);
  le(p, revision, 4);
  p.push_back(speicher);
  p.push_back(freigabe);
  le(p, sperren, 2);
  for (uint8_t b : {stufe, richtung, wirksam, speichern, ziel, ursache, quelle}) p.push_back(b);
  le(p, quellKennung, 4);
  return p;
}

FakeOstrelAnalog::FakeOstrelAnalog(
    base::Clock& uhr, std::function<void(uint8_t, const std::vector<uint8_t>&)> ereignis,
    std::function<void(std::string)> zweiterPort)
    : uhr_(uhr), ereignis_(std::move(ereignis)), zweiterPort_(std::move(zweiterPort)) {}

FakeOstrelAnalog::~FakeOstrelAnalog() { auftraege_.stop(); }

bool FakeOstrelAnalog::wirksamLocked() const {
  const AnalogRecord r = recordLocked(kEreignis, 0, 0);
  return r.wirksam == 1;
}

AnalogRecord FakeOstrelAnalog::recordLocked(uint8_t op, uint64_t id, uint8_t ergebnis) const {
  AnalogRecord r;
  r.op = op;
  r.id = id;
  r.ergebnis = ergebnis;
  // Without bit 0x10 in caps the record shows caps 0x01, epoch 0 and revision 0, so a bound
  // request must then carry zeros.
  const bool mitEpoche = (z_.caps & 0x10) != 0;
  r.caps = mitEpoche ? static_cast<uint16_t>((z_.caps & 0x7F) | 0x01) : 0x01;
  r.epoche = mitEpoche ? z_.epoche : 0;
  r.revision = mitEpoche ? z_.revision : 0;
  const bool ende = r.revision == 0xFFFFFFFF;
  r.quelle = ende ? 0 : z_.quelle;
  r.quellKennung = r.quelle == 0 ? 0 : std::min(z_.quellKennung, r.revision);
  if (r.quelle != 0 && r.quellKennung == 0) r.quellKennung = 1;
  // The mask drops bit 0x100, which follows from the source instead: an output without a source
  // carries kLink and so cannot be wirksam. With no other lock, source 1 gives 0 and source 0
  // gives 0x100.
  r.sperren = static_cast<uint16_t>((z_.sperren & 0xEFF) | (r.quelle == 0 ? kLink : 0) |
                                    (mitEpoche ? 0 : kOhneEpoche) | (ende ? kZaehler : 0));
  r.speicher = z_.speicher;
  r.freigabe = z_.speicher <= 1 ? z_.freigabe : 0xFF;
  r.speichern = z_.speichern;
  r.ziel = z_.speichern == 0 ? 0xFF : z_.ziel;
  r.wirksam =
      r.speicher == 1 && r.freigabe == 1 && r.speichern == 0 && r.sperren == 0 && r.caps == 0x7F
          ? 1
          : 0;
  r.stufe = r.wirksam ? std::min<uint8_t>(z_.stufe, 126) : 0;
  r.richtung = z_.richtung;
  r.ursache = z_.ursache;
  return r;
}

void FakeOstrelAnalog::geaendertLocked(uint8_t ursache) {
  // The revision stops at its highest value instead of wrapping, and recordLocked then keeps the
  // output off. stufe is erased once the output is not wirksam, so lifting a lock later does not
  // bring an old speed back.
  if (z_.revision != 0xFFFFFFFF) ++z_.revision;
  z_.ursache = ursache;
  if (!wirksamLocked()) z_.stufe = 0;
}

// f runs with mu_ held and must not call a method that locks it. The event is built under the same
// lock, so it shows exactly this change.
void FakeOstrelAnalog::aendern(const std::function<void(Zustand&)>& f, uint8_t ursache) {
  std::vector<uint8_t> evt;
  {
    std::lock_guard l(mu_);
    f(z_);
    geaendertLocked(ursache);
    evt = recordLocked(kEreignis, 0, 0).bytes();
  }
  ereignis_(kD2, evt);
}

void FakeOstrelAnalog::vorhanden(bool an) {
  std::lock_guard l(mu_);
  z_.vorhanden = an;
}

void FakeOstrelAnalog::epoche(uint64_t e) {
  std::lock_guard l(mu_);
  z_.epoche = e;
}

void FakeOstrelAnalog::caps(uint16_t c) {
  std::lock_guard l(mu_);
  z_.caps = c;
}

void FakeOstrelAnalog::neustart(uint64_t neueEpoche) {
  std::vector<uint8_t> evt;
  {
    std::lock_guard l(mu_);
    const Zustand alt = z_;
    // Whatever is not copied back below, such as revision, source and speed, takes the defaults of
    // Zustand.
    z_ = Zustand{};
    z_.vorhanden = alt.vorhanden;
    z_.caps = alt.caps;
    z_.epoche = neueEpoche;
    z_.speicher = alt.speicher;
    z_.freigabe = alt.freigabe;
    z_.sperren = alt.sperren;
    evt = recordLocked(kEreignis, 0, 0).bytes();
  }
  ereignis_(kD2, evt);
}

void FakeOstrelAnalog::sperren(uint16_t bits, uint8_t ursache) {
  aendern([bits](Zustand& z) { z.sperren = bits & 0xEFF; }, ursache);
}

void FakeOstrelAnalog::speicher(uint8_t zustand) {
  aendern([zustand](Zustand& z) { z.speicher = zustand; }, kUrsacheFreigabe);
}

void FakeOstrelAnalog::freigabe(bool an) {
  aendern([an](Zustand& z) { z.freigabe = an ? 1 : 0; }, kUrsacheFreigabe);
}

void FakeOstrelAnalog::speicherAuftrag(base::Duration dauer, bool gelingt) {
  std::lock_guard l(mu_);
  speicherDauer_ = dauer;
  speicherGelingt_ = gelingt;
}

void FakeOstrelAnalog::fremdFahren(uint8_t stufe, bool vorwaerts) {
  aendern(
      [stufe, vorwaerts](Zustand& z) {
        // A new source is numbered with the revision this change is about to produce: at revision
        // 7 it gets 8. Further commands of the same source keep that number.
        if (z.quelle != 2) z.quellKennung = z.revision + 1;
        z.quelle = 2;
        z.stufe = stufe;
        z.richtung = vorwaerts ? 1 : 0;
      },
      0);
}

void FakeOstrelAnalog::anhalten(uint8_t ursache) {
  aendern(
      [](Zustand& z) {
        z.stufe = 0;
        z.quelle = 0;
        z.quellKennung = 0;
      },
      ursache);
}

void FakeOstrelAnalog::ergebnis(uint8_t op, uint8_t code, bool nack) {
  std::lock_guard l(mu_);
  // A fixed result replaces the operation: the state stays unchanged and the record carries this
  // code.
  vorgaben_[op] = Vorgabe{code, nack};
}

void FakeOstrelAnalog::ergebnisWeg(uint8_t op) {
  std::lock_guard l(mu_);
  vorgaben_.erase(op);
}

void FakeOstrelAnalog::still(uint8_t op, bool an) {
  std::lock_guard l(mu_);
  if (an)
    still_.insert(op);
  else
    still_.erase(op);
}

void FakeOstrelAnalog::verzoegerung(base::Duration d) {
  std::lock_guard l(mu_);
  verzoegerung_ = d;
}

void FakeOstrelAnalog::vonZweitemPort(const AnalogRecord& r) {
  std::string p{static_cast<char>(0x22), static_cast<char>(kD2), 0};
  const std::vector<uint8_t> b = r.bytes();
  p.append(b.begin(), b.end());
  zweiterPort_(p);
}

void FakeOstrelAnalog::roh(const std::vector<uint8_t>& payload) { ereignis_(kD2, payload); }

AnalogRecord FakeOstrelAnalog::stand() const {
  std::lock_guard l(mu_);
  return recordLocked(kEreignis, 0, 0);
}

void FakeOstrelAnalog::melden() { ereignis_(kD2, stand().bytes()); }

uint32_t FakeOstrelAnalog::revision() const {
  std::lock_guard l(mu_);
  return z_.revision;
}

uint64_t FakeOstrelAnalog::epocheJetzt() const {
  std::lock_guard l(mu_);
  return z_.epoche;
}

std::optional<DravoSkript> FakeOstrelAnalog::anfrage(uint8_t cmd, const std::vector<uint8_t>& p) {
  uint8_t op = 0;
  size_t idAb = 4;
  if (cmd == kD2 && kopf(p, 0) && p.size() >= 12) {
    // The id is at 4; an enable adds epoch at 12, revision at 20 and the wanted value at 24, which
    // makes 25 bytes. A drive has id, epoch and revision at 8, 16 and 24, 28 bytes in all.
    op = p[3];
    if (!((op == kGet || op == kHalt) && p.size() == 12) && !(op == kFreigabe && p.size() == 25))
      return DravoSkript{.nack = true};
  } else if (cmd == kC1 && p.size() == 28 && (p[0] & 0x0F) == 4) {
    op = kFahrt;
    idAb = 8;
    if (!kopf(p, 5)) return DravoSkript{.nack = true};
  } else {
    return std::nullopt;
  }
  const uint64_t id = le(p, idAb, 8);

  std::vector<std::vector<uint8_t>> evts;
  DravoSkript s;
  {
    std::lock_guard l(mu_);
    s.verzoegerung = verzoegerung_;
    s.nebenher = true;  // a delayed answer holds up no other request
    // Silence is checked before presence, so a silenced operation gets no answer even from an
    // absent output, which otherwise refuses without a record.
    if (still_.contains(op)) {
      s.still = true;
      return s;
    }
    if (!z_.vorhanden) {
      s.nack = true;
      return s;
    }
    const AnalogRecord vorher = recordLocked(kEreignis, 0, 0);
    auto bindungVeraltet = [&](size_t ab) {
      return le(p, ab, 8) != vorher.epoche || le(p, ab + 8, 4) != vorher.revision;
    };
    uint8_t code = 0;
    bool geaendert = false;
    auto vorgabe = vorgaben_.find(op);
    if (vorgabe != vorgaben_.end()) {
      code = vorgabe->second.code;
    } else if (op == kFreigabe) {
      const bool an = p[24] == 1;
      // The first failing check decides the code. Without bit 0x10 the record's caps are 0x01, and
      // 0x01 & 0x1B is not 0x1B, hence code 4.
      if (bindungVeraltet(12)) {
        code = 5;
      } else if ((vorher.caps & 0x1B) != 0x1B) {
        code = 4;
      } else if (z_.speichern == 1) {
        code = 7;
      } else if (an && (vorher.stufe != 0 || vorher.quelle != 0)) {
        code = 6;
      } else {
        // Code 1 is acknowledged like 0, but the value is not stored yet; speichern = 1 keeps the
        // output off until the task is done.
        code = 1;
        z_.speichern = 1;
        z_.ziel = an ? 1 : 0;
        geaendertLocked(kUrsacheFreigabe);
        geaendert = true;
        const base::Duration dauer = speicherDauer_;
        const bool gelingt = speicherGelingt_;
        auftraege_.go([this, dauer, gelingt](base::Context ctx) {
          if (!uhr_.sleepCtx(ctx, dauer)) return;
          aendern(
              [gelingt](Zustand& z) {
                // A restart during the delay resets the state, so the outcome applies only while a
                // store is still pending.
                if (z.speichern != 1) return;
                if (gelingt) {
                  z.speicher = 1;
                  z.freigabe = z.ziel;
                  z.speichern = 0;
                  z.ziel = 0xFF;
                } else {
                  // The output stays off after a failed store, but only the value 1 blocks above,
                  // so a new enable request can try again.
                  z.speichern = 2;
                }
              },
              kUrsacheFreigabe);
        });
      }
    } else if (op == kHalt) {
      z_.stufe = 0;
      z_.quelle = 0;
      z_.quellKennung = 0;
      geaendertLocked(kUrsacheHalt);
      geaendert = true;
    } else if (op == kFahrt) {
      const bool nothalt = (p[3] & 0x40) != 0;
      // Bit 0x40 overrides the step: 200 with that bit counts as 0 and is not refused with code 3.
      const uint8_t wert = nothalt ? 0 : p[4];
      if (bindungVeraltet(16)) {
        code = 5;
      } else if (wert > 126) {
        code = 3;
      } else {
        // The source is entered on trial before the check, because kLink would otherwise refuse
        // the first drive; a refusal restores the old state. Step 0 needs no check and keeps the
        // source.
        Zustand probe = z_;
        if (wert > 0) {
          if (z_.quelle != 1) z_.quellKennung = z_.revision + 1;
          z_.quelle = 1;
        }
        const bool frei = wert == 0 || recordLocked(kEreignis, 0, 0).wirksam == 1;
        if (!frei) {
          z_ = probe;
          code = 7;
        } else {
          z_.stufe = wert;
          z_.richtung = (p[3] & 0x80) != 0 ? 1 : 0;
          geaendertLocked(0);
          geaendert = true;
        }
      }
    }
    if (geaendert) evts.push_back(recordLocked(kEreignis, 0, 0).bytes());
    const bool nack = vorgabe != vorgaben_.end() ? vorgabe->second.nack : code != 0 && code != 1;
    // Built after the change, so the answer bears the new revision: an accepted request bound to 7
    // is answered with 8, and sending it again gives code 5.
    const std::vector<uint8_t> rec = recordLocked(op, id, code).bytes();
    if (nack) {
      s.nack = true;
      s.nackPayload = rec;
    } else {
      s.payload = rec;
    }
  }
  // ereignis_ leads out of this class and is therefore called without mu_; the event is handed
  // over before the answer is returned.
  for (const auto& e : evts) ereignis_(kD2, e);
  return s;
}

}  // namespace talvor::fakes
