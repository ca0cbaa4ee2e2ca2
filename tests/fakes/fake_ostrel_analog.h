// The analog output of the fake Ostrel station: the 42-byte status record of the contract A0/4,
// encoded field by field from the wire layout, and the station's analog state machine that
// answers GET, release, HALT (0xD2) and the 28-byte drive request (0xC1).
//
// Every record the state machine builds is consistent: LINK is set exactly when no source
// drives the output, `wirksam` follows release, store, locks and capabilities, and the output
// value falls to 0 whenever the output is not effective. Malformed records only come from raw
// injections (`roh`), or from an AnalogRecord a test fills by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/task_group.h"
#include "base/time.h"
#include "fakes/dravo_geraet.h"

namespace talvor::fakes {

// One record as it goes on the wire; the defaults are a consistent event of a released,
// undriven output.
struct AnalogRecord {
  uint8_t op = 0x80;
  uint64_t id = 0;
  uint8_t ergebnis = 0;
  uint16_t caps = 0x7F;
  uint64_t epoche = 1;
  uint32_t revision = 1;
  uint8_t speicher = 1;
  uint8_t freigabe = 1;
  uint16_t sperren = 0x100;
  uint8_t stufe = 0;
  uint8_t richtung = 1;
  uint8_t wirksam = 0;
  uint8_t speichern = 0;
  uint8_t ziel = 0xFF;
  uint8_t ursache = 0;
  uint8_t quelle = 0;
  uint32_t quellKennung = 0;

  std::vector<uint8_t> bytes() const;
};

// The station's analog state.
class FakeOstrelAnalog {
 public:
  // `ereignis` sends an EVT packet to the subscribers; `zweiterPort` sends raw packet bytes to
  // them from another source port.
  FakeOstrelAnalog(base::Clock& uhr,
                   std::function<void(uint8_t, const std::vector<uint8_t>&)> ereignis,
                   std::function<void(std::string)> zweiterPort);
  ~FakeOstrelAnalog();

  // Whether the station speaks the contract at all; without it every analog request is NACKed
  // without a record.
  void vorhanden(bool an);
  // Epoch and the capability bits. Without EPOCH (0x10) epoch and revision read 0 and the
  // lock "epoche" is set.
  void epoche(uint64_t e);
  void caps(uint16_t c);
  // A restart: a new epoch, revision 1, the output stopped and undriven.
  void neustart(uint64_t neueEpoche);
  // Lock bits other than LINK (which follows the source); `ursache` is the cause of the change.
  void sperren(uint16_t bits, uint8_t ursache = 0);
  void speicher(uint8_t zustand);  // 0/1 readable, 2 invalid, 3 missing
  void freigabe(bool an);
  // The next store job takes `dauer` and then stores the value, or fails.
  void speicherAuftrag(base::Duration dauer, bool gelingt);
  // Another controller drives the output (source 2).
  void fremdFahren(uint8_t stufe, bool vorwaerts);
  // The station stops the output with a cause (source cleared).
  void anhalten(uint8_t ursache);
  // A set result code for the next answers of the op (0 drive, 1 release, 3 HALT, 0 GET), in
  // an ACK (`nack` false) or a NACK with the record.
  void ergebnis(uint8_t op, uint8_t code, bool nack);
  void ergebnisWeg(uint8_t op);
  // No answer at all to requests of the op.
  void still(uint8_t op, bool an);
  // Answers of analog requests come this late; other requests are answered meanwhile.
  void verzoegerung(base::Duration d);
  // A record sent as an EVT 0xD2 from the second source port.
  void vonZweitemPort(const AnalogRecord& r);
  // Raw bytes as the payload of an EVT 0xD2.
  void roh(const std::vector<uint8_t>& payload);
  // The current state as an event record; sends it to the subscribers.
  AnalogRecord stand() const;
  void melden();

  uint32_t revision() const;
  uint64_t epocheJetzt() const;

  // The answer to an analog request, or nothing for every other command.
  std::optional<DravoSkript> anfrage(uint8_t cmd, const std::vector<uint8_t>& payload);

 private:
  struct Zustand {
    bool vorhanden = true;
    uint16_t caps = 0x7F;
    uint64_t epoche = 1;
    uint32_t revision = 1;
    uint8_t speicher = 1, freigabe = 1;
    uint16_t sperren = 0;  // without LINK
    uint8_t stufe = 0, richtung = 1;
    uint8_t speichern = 0, ziel = 0xFF;
    uint8_t ursache = 0, quelle = 0;
    uint32_t quellKennung = 0;
  };
  struct Vorgabe {
    uint8_t code = 0;
    bool nack = false;
  };
  AnalogRecord recordLocked(uint8_t op, uint64_t id, uint8_t ergebnis) const;
  // A change of the state: next revision, then the event.
  void geaendertLocked(uint8_t ursache);
  void aendern(const std::function<void(Zustand&)>& f, uint8_t ursache);
  bool wirksamLocked() const;

  base::Clock& uhr_;
  std::function<void(uint8_t, const std::vector<uint8_t>&)> ereignis_;
  std::function<void(std::string)> zweiterPort_;
  mutable std::mutex mu_;
  Zustand z_;
  std::map<uint8_t, Vorgabe> vorgaben_;
  std::set<uint8_t> still_;
  base::Duration verzoegerung_{};
  base::Duration speicherDauer_ = std::chrono::milliseconds(200);
  bool speicherGelingt_ = true;
  base::TaskGroup auftraege_;  // last: the store jobs end first
};

}  // namespace talvor::fakes
