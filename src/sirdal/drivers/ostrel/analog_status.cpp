/*
 * Turns payloads into checked status values, builds the request payloads, and decides whether an
 * offered record becomes the reader's state. Decoding tests length and prefix and then the
 * agreement of the fields, so the reader only weighs consistent records. An accepted GET answer
 * makes the state valid; after that, events and other answers of the same epoch replace it when
 * their revision is higher. A contradiction ends the validity and sets brauchtGet, and the caller
 * has to send that GET, as nothing here sends or locks.
 */
#include "sirdal/drivers/ostrel/analog_status.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "sirdal/driver/analog.h"

namespace talvor::sirdal::drivers::ostrel {

namespace {

// The naming order of the locks; their bits and sentences are the contract's.
constexpr std::string_view kSperrReihe[] = {"stop",    "update",  "protokoll",   "extern",
                                            "ausgang", "booster", "speicher",    "aus_riegel",
                                            "zaehler", "epoche",  "nicht_bereit"};

// Three polling beats of 2 s, so one late or lost GET does not make the state stale.
constexpr base::Duration kFrischDauer = std::chrono::seconds(6);

// Gives 12 bytes: three of prefix, the op and eight of id. GET and HALT consist of nothing more.
std::vector<uint8_t> kopf(uint8_t op, uint64_t id) {
  std::vector<uint8_t> p(std::begin(kA0), std::end(kA0));
  p.push_back(op);
  analogLeAnhaengen(p, id, 8);
  return p;
}

base::Result<void> verletzt(const char* detail) {
  return base::fail(base::errorf("%w: %s", errAnalogVertrag(), detail));
}

}  // namespace

// The caller keeps von + n inside p and n at most 8. The bytes 34 12 give 0x1234.
uint64_t analogLe(std::span<const uint8_t> p, size_t von, size_t n) {
  uint64_t v = 0;
  // Widened before the shift, since an int could not hold the shifts from 32 bits up.
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[von + i]) << (8 * i);
  return v;
}

void analogLeAnhaengen(std::vector<uint8_t>& p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

const base::Error& errAnalogVertrag() {
  static const base::Error e("Analog-Status passt nicht zum Vertrag A0/4", kAnalogVertrag);
  return e;
}

base::Result<void> analogStatus::pruefen() const {
  if (ereignis() && (id != 0 || ergebnis != 0))
    return verletzt("Ereignis mit request_id oder Ergebnis");
  // Ops 4 to 0x7F and those above 0x80 are refused here, as is an answer with id 0, which belongs
  // to events.
  if (!ereignis() && (op > kAnalogHalt || id == 0)) return verletzt("Op oder request_id");
  if (ergebnis == 2 || ergebnis > 11) return verletzt("Ergebnis-Code");
  if ((caps & ~kCapsAlle) != 0 || (caps & kCapsBasis) == 0 || (sperren & ~0xFFF) != 0 ||
      ursache > 9)
    return verletzt("unbekannte Fähigkeit, Sperre oder Ursache");
  if (speicher > 3 || richtung > 1 || wirksam > 1 || speichern > 2 || stufe > 126 || quelle > 2)
    return verletzt("Wertebereich");
  // 0xFF stands for a value that cannot be read, and it must appear exactly when speicher is 2 or
  // 3.
  if ((speicher <= 1 && freigabe > 1) || (speicher >= 2 && freigabe != 0xFF))
    return verletzt("Freigabe passt nicht zum Speicherstatus");
  // A failed job (speichern 2) also still names its target.
  if ((speichern == 0 && ziel != 0xFF) || (speichern != 0 && ziel > 1))
    return verletzt("pending_target passt nicht zum Speicherauftrag");
  if ((caps & kCapsEpoch) != 0) {
    // Without EPOCH the only valid caps value is 0x01, with the epoch lock set.
    if (epoche == 0 || revision == 0) return verletzt("Epoche/Revision fehlt");
  } else if (epoche != 0 || revision != 0 || (sperren & kSperreEpoche) == 0 || (caps & 0x7E) != 0) {
    return verletzt("ohne EPOCH keine Identität und keine weiteren Fähigkeiten");
  }
  if (revision == kEndRevision && (sperren & kSperreZaehler) == 0)
    return verletzt("Endrevision ohne COUNTER");
  const bool link = (sperren & kSperreLink) != 0;
  // LINK is set exactly when quelle is 0, and quellKennung is 0 in the same case.
  if ((quelle == 0) != (quellKennung == 0) || (link && quelle != 0) || (!link && quelle == 0))
    return verletzt("Quelle/Quellenkennung/LINK widersprechen sich");
  if (quelle != 0 && (quellKennung > revision || revision == kEndRevision))
    return verletzt("unmögliche Quellenkennung");
  // wirksam must match this in both directions. With caps 0x3F, for example, soll is false, so
  // both wirksam and stufe must be 0.
  const bool soll =
      speicher == 1 && freigabe == 1 && speichern == 0 && sperren == 0 && caps == kCapsAlle;
  if ((wirksam == 1) != soll || (wirksam == 0 && stufe != 0))
    return verletzt("effective passt nicht, oder Fahrwert ohne effective");
  return {};
}

base::Result<analogStatus> analogStatusLesen(std::span<const uint8_t> p) {
  // The length is tested first, because the prefix comparison and the fixed offsets below, up to
  // byte 41, rely on it.
  if (p.size() != kAnalogRecordLaenge || !std::equal(std::begin(kA0), std::end(kA0), p.begin()))
    return base::fail(errAnalogVertrag());
  analogStatus s{
      .op = p[3],
      .id = analogLe(p, 4, 8),
      .ergebnis = p[12],
      .caps = static_cast<uint16_t>(analogLe(p, 13, 2)),
      .epoche = analogLe(p, 15, 8),
      .revision = static_cast<uint32_t>(analogLe(p, 23, 4)),
      .speicher = p[27],
      .freigabe = p[28],
      .sperren = static_cast<uint16_t>(analogLe(p, 29, 2)),
      .stufe = p[31],
      .richtung = p[32],
      .wirksam = p[33],
      .speichern = p[34],
      .ziel = p[35],
      .ursache = p[36],
      .quelle = p[37],
      .quellKennung = static_cast<uint32_t>(analogLe(p, 38, 4)),
  };
  if (base::Result<void> ok = s.pruefen(); !ok) return base::fail(ok.error());
  return s;
}

std::vector<std::string> analogSperrNamen(uint16_t sperren) {
  std::vector<std::string> namen;
  for (std::string_view code : kSperrReihe) {
    const int64_t bit = driver::SperreBit(code);
    // A name without a bit gives 0, and without the first test it would count as set in every
    // record.
    if (bit != 0 && (sperren & bit) == bit) namen.emplace_back(code);
  }
  return namen;
}

std::vector<uint8_t> analogGetNutzlast(uint64_t id) { return kopf(kAnalogGet, id); }

std::vector<uint8_t> analogHaltNutzlast(uint64_t id) { return kopf(kAnalogHalt, id); }

// Adds epoch, revision and the wish to the 12 common bytes, 25 in all.
std::vector<uint8_t> analogFreigabeNutzlast(uint64_t id, uint64_t epoche, uint32_t revision,
                                            bool an) {
  std::vector<uint8_t> p = kopf(kAnalogFreigabe, id);
  analogLeAnhaengen(p, epoche, 8);
  analogLeAnhaengen(p, revision, 4);
  p.push_back(an ? 1 : 0);
  return p;
}

analogLeser neuerAnalogLeser(uint64_t start, const analogZufall& zufall) {
  if (start == 0) start = (zufall ? zufall() : 0) / 4;
  analogLeser l;
  l.kennung = start;
  // Answers to ids below this belong to an earlier connection. With start 100 the first id is 101,
  // and a late answer to 100 is ignored.
  l.erste = start + 1;
  return l;
}

uint64_t analogLeser::neueKennung() {
  // Counting on would wrap to 0, the id of events.
  if (kennung == UINT64_MAX) return 0;
  return ++kennung;
}

bool analogLeser::frisch(base::Time jetzt) const {
  return gueltig && hatRecord() && jetzt.sub(frischAm) <= kFrischDauer;
}

// roh and stand are kept, so later records can still be compared with them, but only a GET makes
// the state valid again.
void analogLeser::neuSynchronisieren() {
  gueltig = false;
  brauchtGet = true;
  c1Frei = false;
}

std::string analogLeser::empfangen(bool ereignisFlag, std::span<const uint8_t> payload,
                                   base::Time am) {
  base::Result<analogStatus> r = analogStatusLesen(payload);
  if (!r || r->ereignis() != ereignisFlag) return "rejected_structure";
  const analogStatus& neu = *r;
  if (!neu.ereignis()) {
    auto it = ausstehend.find(neu.id);
    if (it == ausstehend.end()) {
      // An answer whose request has already been erased still counts if this reader issued the id;
      // it then goes through the revision order below and not through the GET branch.
      if (neu.id == 0 || neu.id < erste || neu.id > kennung) return "ignored_uncorrelated";
    } else if (it->second.op != neu.op) {
      return "ignored_uncorrelated";
    } else if (neu.op == kAnalogGet) {
      if (neu.ergebnis != 0) {
        brauchtGet = true;
        return "get_failed";
      }
      // Revisions compare only within one epoch, so a GET with a new epoch is accepted even with a
      // lower revision. brauchtGet stays set after an older answer.
      if (hatRecord() && stand.epoche == neu.epoche && stand.revision > neu.revision)
        return "ignored_older";
      roh.assign(payload.begin(), payload.end());
      stand = neu;
      gueltig = true;
      frischAm = am;
      brauchtGet = false;
      c1Frei = (neu.caps & kCapsC1) != 0;
      return "accepted_get";
    }
  }
  if (!hatRecord()) return "ignored_unconfirmed";
  // Only a GET may bring in a new epoch; anything else with one just triggers the resync.
  if (neu.epoche != stand.epoche) {
    neuSynchronisieren();
    return "resync_required";
  }
  if (neu.revision < stand.revision) return "ignored_older";
  if (neu.revision == stand.revision) {
    // Bytes 0 to 12 hold prefix, op, id and result, which differ between an event and an answer
    // about the same state. From byte 13 on, equal revisions must have equal content.
    if (roh.size() != payload.size() ||
        !std::equal(roh.begin() + 13, roh.end(), payload.begin() + 13)) {
      neuSynchronisieren();
      return "resync_required";
    }
    // A duplicate does not renew frischAm; a GET with the same revision does.
    return "ignored_duplicate";
  }
  if (!gueltig) return "ignored_unconfirmed";
  roh.assign(payload.begin(), payload.end());
  stand = neu;
  frischAm = am;
  return neu.ereignis() ? "accepted_event" : "accepted_response";
}

}  // namespace talvor::sirdal::drivers::ostrel
