// A fake Z21 station: serves one station on a PacketConn (a loopback socket or the in-memory
// network), answers each client at its own address and keeps a station model (serial number,
// hardware type and firmware, central state, a locomotive table, and per client its broadcast
// flags until it logs off). Later handlers (feedback buses, turnouts, CV programming, model
// clock) join on the same model.
//
// It is written from the wire side and shares no code with the driver, so a fault in the
// driver's encoders cannot hide in it.
//
// Where the driver's records leave the station's behaviour open, it does what the published LAN
// protocol describes; these are its choices:
//   - Answers go to the sender's address and port. A client is known from its first datagram
//     until it logs off (04 00 30 00); at most kMaxClients are kept, the one silent longest
//     making room. A client starts with broadcast flags 0.
//   - 0x0010 answers the serial number (LE32), 0x001A hardware type and firmware (LE32 each,
//     firmware as BCD 0x00000143 for 1.43), 0x0051 the client's flags, 0x0085 the system state
//     (16 bytes: main, programming and filtered current, temperature, supply and track voltage,
//     central state, extended state, a reserved byte, capabilities). 0x0050 and 0x0030 are not
//     answered. Unknown headers are not answered.
//   - X-Bus records with a wrong check byte are ignored. 21 21 answers 63 21 30 12 (X-Bus 3.0),
//     21 24 answers 62 22 <state>, F1 0A answers F3 0A <major> <minor>.
//   - 21 80 switches the track power off and 21 81 on (clearing an emergency stop); the new
//     state goes out as 61 00 / 61 01 to the sender and to every client with flag 0x00000001,
//     and as a system-state record to every client with flag 0x00000100. While a short circuit
//     is held, 21 81 leaves the power off and answers 61 08; in programming mode it answers 61 02.
//   - 80 80 is the emergency stop: state bit 0x01, broadcast 81 00 as above.
//   - Central state byte: emergency stop 0x01, track voltage off 0x02, short circuit 0x04,
//     programming mode 0x20.
//   - E4 1S drives (S 0, 2, 3 for 14, 28, 128 steps) and E4 F8 switches a function (top bits
//     00 off, 01 on, 10 toggle); neither is answered. E3 F0 answers the locomotive information
//     and subscribes the client to that locomotive (the last 16 per client). A change of a
//     locomotive goes as its information to every client subscribed to it or with flag
//     0x00010000. The information (EF, address with 0xC0 when 128 or more, steps 0/2/4 with
//     0x08 when another client or throttle drove it last, the speed byte as sent, F0 and F1–F4,
//     F5–F12, F13–F20, F21–F28, F29–F31) has 9 data bytes.
//   - 53 switches a turnout output (wire address MSB first, 10A0P00O): every such record, on
//     and off, goes as turnout information 43 <wire address> <position> to every client with
//     flag 0x00000001, the sender included (position 01 for output 0, 10 for output 1).
//   - Other X-Headers answer 61 82 (unknown command).
// Decoders (CV programming):
//   - The programming track holds at most one decoder (FakeZ21Modell::progDecoder). 23 11
//     (read) and 24 12 (write) put the station into programming mode: central state 0x20 with
//     the track power reported off, 61 02 to every client with flag 0x00000001. A read answers
//     64 14 <CV-1 high> <CV-1 low> <value> to the sender, a write stores the value and answers
//     the same way; without a decoder the answer is 61 13. 21 81 (or another throttle's
//     power-on) ends programming mode: a pending answer is dropped and the power goes on as
//     usual; 21 80 ends it too, with the power off. A CV never written reads 0.
//   - Main-track decoders by locomotive address (FakeZ21Modell::hauptDecoder). E6 30 with
//     E4 reads: the decoder answers by RailCom 64 14 to the sender, 61 13 when there is no
//     decoder at that address; with EC it writes, stored and not answered.
//   Accessory decoders on the main track by turnout address (FakeZ21Modell::zubehoerDecoder,
//   the address the station's switching reaches: decoder number w / 4 of the POM wire number w
//   is turnout w + 1, or w − 3 when the station counts by RCN-213, extended state bit 0x20).
//   E6 31 with E4 reads: 64 14 to the sender by RailCom, 61 13 when no decoder is at that
//   address or it refuses, nothing when its CV is silent; with EC it writes, not answered.
//   With FakeZ21Modell::decoder the decoder model answers instead (its scripts: silent, NACK).
//   Scripts (FakeZ21CVSkript): the answer after a delay, never, first a result for the next CV
//   and the own one after the delay, 61 13 (NACK), 61 12 (NACK with short circuit); on the main
//   track a NACK script answers a write with 61 13 too. klemmeProgrammiermodus keeps the
//   station in programming mode: 21 81 then answers 61 02 and changes nothing.
// Model clock (FakeZ21Modell::uhr; none: the station keeps none and leaves 0x00CC unanswered):
//   - 21 2A reads: the clock data 66 25 <weekday × 32 + hour> <minute> <second with 0x80 when
//     stopped> <factor> <settings> <check> to the sender. 24 2B sets weekday, hour, minute and
//     factor (second 0); 21 2D stops and 21 2C starts the clock. After each of the three the new
//     clock data go to every client with flag 0x00000001 as well; uhrRundruf() sends them so on
//     the test's word. The clock runs on the network's clock at its factor.
//   - uhrStumm(true) leaves clock requests unanswered while the clock goes on.
// A layout behind the station (FakeZ21Gleis) gets every command that changes the track: drive
// commands of any client or throttle, turnout records, track power and the emergency stop. It
// is called after the station's model took the command, outside the station's lock.
// Scripting: silence() sends nothing at all; silence(message) withholds only the direct answer
// to that message (the station still acts on it and broadcasts); a delay holds back answers to
// requests (broadcasts that a script causes go at once); dropped answers lose the next n
// datagrams the station would send.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_decoder.h"
#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net/conn.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"

namespace talvor::fakes {

// One datagram the station received or sent.
struct FakeZ21Datagramm {
  bool empfangen = true;
  std::string bytes{};
  net::Addr partner{};  // the sender of a received one, the receiver of a sent one
  base::Time zeit{};
};

struct FakeZ21Lok {
  int64_t stufen = 128;             // 14, 28 or 128
  uint8_t fahrByte = 0x80;          // RVVVVVVV as the drive command sent it
  uint32_t funktionen = 0;          // bit n = Fn
  std::optional<net::Addr> steuer;  // the client that drove it last
  bool fremd = false;               // another throttle drove it last

  bool vorwaerts() const { return (fahrByte & 0x80) != 0; }
  // The step on the locomotive's own scale (0 = stop, also for an emergency stop).
  int64_t stufe() const;
  bool nothalt() const;
};

enum class FakeZ21CVArt { normal, nie, andereCV, nack, nackKurz };
struct FakeZ21CVSkript {
  FakeZ21CVArt art = FakeZ21CVArt::normal;
  base::Duration verzoegerung{};
};

// The station's model clock: at `seit` it stood at `sekunde` of the day on weekday `tag`.
struct FakeZ21Uhr {
  int64_t tag = 0;  // 0 … 6
  int64_t sekunde = 8 * 3600;
  int64_t rate = 1;
  bool steht = false;
  base::Time seit{};

  int64_t sekundeUm(base::Time t) const;
  int64_t tagUm(base::Time t) const;
};

struct FakeZ21Modell {
  uint32_t seriennummer = 123456;
  uint32_t hwTyp = 0x0201;
  uint16_t firmware = 0x0143;  // BCD, 1.43
  bool nothalt = false;
  bool spannungAus = false;
  bool kurzschluss = false;
  bool programmiermodus = false;
  int16_t hauptstromMA = 0;
  int16_t progstromMA = 0;
  int16_t temperaturC = 30;
  uint16_t versorgungMV = 18000;
  uint16_t gleisMV = 16000;
  // Bytes 13 and 15 of the system state: 0x20 RCN-213 counting; 0x08 RailCom on.
  uint8_t zustandEx = 0;
  uint8_t faehigkeiten = 0;
  std::map<int64_t, FakeZ21Lok> loks{};
  // CV number -> value of the decoder on the programming track; none: the track is empty.
  std::optional<std::map<int64_t, uint8_t>> progDecoder{};
  // Locomotive address -> CV number -> value of the decoders on the main track.
  std::map<int64_t, std::map<int64_t, uint8_t>> hauptDecoder{};
  // A decoder model on the programming track (decoderAufProgGleis) or else on the main track,
  // where it answers at its active address; it takes precedence over the two maps above.
  std::shared_ptr<FakeDecoder> decoder{};
  // Turnout address -> accessory decoder on the main track (its CVs and scripts).
  std::map<int64_t, std::shared_ptr<FakeDecoder>> zubehoerDecoder{};
  bool decoderAufProgGleis = true;
  std::optional<FakeZ21Uhr> uhr{};

  uint8_t zustandsByte() const;
};

// A message as the silence script names it: a header, for X-Bus records also the X-Header and,
// where it matters, the first data byte (-1: any).
struct FakeZ21Nachricht {
  uint16_t header = 0;
  int xHeader = -1;
  int erstes = -1;
};

// What the station's track does with the commands it gets; see the header comment.
class FakeZ21Gleis {
 public:
  virtual ~FakeZ21Gleis() = default;
  virtual void fahren(int64_t adresse, const FakeZ21Lok& lok) = 0;
  // A turnout record: wire address, output 0 or 1, on or off.
  virtual void schalten(int64_t draht, int ausgang, bool an) = 0;
  virtual void strom(bool an) = 0;
  // Every locomotive stops; the power stays on.
  virtual void nothalt() = 0;
};

class FakeZ21 {
 public:
  static constexpr size_t kMaxClients = 20;
  static constexpr size_t kMaxAufzeichnung = 100000;
  static constexpr size_t kMaxLokAbos = 16;

  // Listens on `adresse` of `netz` ("127.0.0.1:0" picks a free loopback port) and starts
  // serving at once; the network's clock stamps and delays. With `rundruf` it also hears that
  // broadcast address on its port and answers from its own address, as a station on a real
  // network does.
  static base::Result<std::unique_ptr<FakeZ21>> starte(net::Network& netz,
                                                       const std::string& adresse,
                                                       FakeZ21Modell modell = {},
                                                       const std::string& rundruf = "");
  ~FakeZ21();
  FakeZ21(const FakeZ21&) = delete;
  FakeZ21& operator=(const FakeZ21&) = delete;

  void stop();
  // Connects the layout behind the station (an empty one disconnects). The station does not
  // own it: a layout gone is a station without a layout.
  void gleisAnschliessen(std::weak_ptr<FakeZ21Gleis> gleis) TALVOR_EXCLUDES(mu_);
  base::Clock& uhr() const { return netz_.clock(); }
  net::Addr adresse() const { return adresse_; }
  // "ip:port", as a device's host names the station.
  std::string host() const { return adresse_.toString(); }

  FakeZ21Modell modell() const TALVOR_EXCLUDES(mu_);
  void aendere(const std::function<void(FakeZ21Modell&)>& f) TALVOR_EXCLUDES(mu_);
  std::vector<FakeZ21Datagramm> aufzeichnung() const TALVOR_EXCLUDES(mu_);
  // The bytes of every received datagram, in order.
  std::vector<std::string> empfangen() const TALVOR_EXCLUDES(mu_);
  size_t empfangenAnzahl(const std::string& bytes) const TALVOR_EXCLUDES(mu_);
  // The known clients and their broadcast flags.
  std::map<std::string, uint32_t> clients() const TALVOR_EXCLUDES(mu_);
  // Waits (on the network's clock) until the test's condition on the record holds.
  bool warteAuf(const std::function<bool(const std::vector<FakeZ21Datagramm>&)>& bedingung,
                base::Duration frist) TALVOR_EXCLUDES(mu_);
  // Waits until some client subscribed to all the flags (a driver that went online: driving,
  // turnouts, feedback, the system state).
  bool warteAufAbo(base::Duration frist, uint32_t flags = 0x00010111u) TALVOR_EXCLUDES(mu_);

  // --- Scripts ---
  void schweige(bool an) TALVOR_EXCLUDES(mu_);
  void schweigeAuf(FakeZ21Nachricht n) TALVOR_EXCLUDES(mu_);
  void verzoegere(base::Duration d) TALVOR_EXCLUDES(mu_);
  void verwirfAntworten(int n) TALVOR_EXCLUDES(mu_);
  // A short circuit switches the power off and keeps it off until it is cleared.
  void kurzschluss(bool halten) TALVOR_EXCLUDES(mu_);
  void programmiermodus(bool an) TALVOR_EXCLUDES(mu_);
  // New measured values; the system state goes to every client with flag 0x00000100.
  void messwerte(uint16_t gleisMV, uint16_t versorgungMV, int16_t hauptstromMA,
                 int16_t progstromMA, int16_t temperaturC) TALVOR_EXCLUDES(mu_);
  // Another throttle drives a locomotive or switches the power; the station broadcasts it.
  void fremderRegler(int64_t adresse, int64_t stufen, uint8_t fahrByte) TALVOR_EXCLUDES(mu_);
  void fremderFahrstrom(bool an) TALVOR_EXCLUDES(mu_);
  // Another throttle's emergency stop: every locomotive stops, the power stays on.
  void fremderNothalt() TALVOR_EXCLUDES(mu_);
  // Another throttle switches a turnout (user address, output 0 or 1): its switch-on and its
  // switch-off record, each reported as the station reports them.
  void fremdeWeiche(int64_t adresse, int ausgang) TALVOR_EXCLUDES(mu_);
  // Raw bytes to a client, from the station's socket or from a second socket of the station's
  // machine.
  base::Result<void> sendeRoh(const net::Addr& an, const std::string& bytes) TALVOR_EXCLUDES(mu_);
  base::Result<void> sendeVonZweitemSocket(const net::Addr& an, const std::string& bytes);
  // A datagram whose X-Bus check byte is wrong.
  base::Result<void> sendeKaputt(const net::Addr& an) TALVOR_EXCLUDES(mu_);

  // --- CV programming ---
  // The model clock: requests unanswered while `an`; its clock data to the clients now.
  void uhrStumm(bool an) TALVOR_EXCLUDES(mu_);
  void uhrRundruf() TALVOR_EXCLUDES(mu_);
  void progSkript(FakeZ21CVSkript s) TALVOR_EXCLUDES(mu_);
  void hauptSkript(FakeZ21CVSkript s) TALVOR_EXCLUDES(mu_);
  void klemmeProgrammiermodus(bool an) TALVOR_EXCLUDES(mu_);

  // --- Turnouts ---
  // The last reported position of a wire address (01, 10; 0 when never switched).
  int weichenLage(int64_t draht) const TALVOR_EXCLUDES(mu_);

  // --- R-Bus feedback ---
  // 05 00 81 00 <group> answers the group's 0x80 record (group, ten status bytes of modules
  // group×10+1 … group×10+10). A changed contact goes as that record to every client with flag
  // 0x00000002.
  void rbusKontakt(int64_t modul, int kontakt, bool belegt) TALVOR_EXCLUDES(mu_);
  uint8_t rbusByte(int64_t modul) const TALVOR_EXCLUDES(mu_);

  // --- CAN occupancy detectors ---
  // One 0xC4 record (network ID, module address, port, type, two values) to every client with
  // flag 0x00080000: type 0x01 is the occupancy, 0x11 … 0x1F carry two RailCom words each.
  void canMelder(uint16_t nid, uint16_t modul, uint8_t port, uint8_t typ, uint16_t wert1,
                 uint16_t wert2) TALVOR_EXCLUDES(mu_);

 private:
  struct Client {
    net::Addr adresse;
    uint32_t flags = 0;
    std::deque<int64_t> lokAbos;
    base::Time zuletzt{};
  };
  struct Ausgang {
    net::Addr an;
    std::string bytes;
    bool prog = false;  // a programming-track answer, dropped when programming mode ends
  };
  // Commands for the layout, collected under the lock and run after it.
  using GleisBefehle = std::vector<std::function<void(FakeZ21Gleis&)>>;

  FakeZ21(net::Network& netz, net::PacketConnPtr conn, FakeZ21Modell modell);
  // Reads `quelle`; every answer leaves through the station's own socket.
  void bediene(net::PacketConn& quelle);
  void behandle(const net::Addr& von, std::string_view dg, std::vector<Ausgang>& antworten,
                std::vector<Ausgang>& rundrufe, GleisBefehle& gleis) TALVOR_REQUIRES(mu_);
  void behandleX(const net::Addr& von, std::string_view daten, bool still,
                 std::vector<Ausgang>& antworten, std::vector<Ausgang>& rundrufe,
                 GleisBefehle& gleis) TALVOR_REQUIRES(mu_);
  void aufsGleis(GleisBefehle befehle) TALVOR_EXCLUDES(mu_);
  Client& clientLocked(const net::Addr& a) TALVOR_REQUIRES(mu_);
  bool stillLocked(uint16_t header, std::string_view daten) const TALVOR_REQUIRES(mu_);
  std::string lokInfoLocked(int64_t adresse, const net::Addr& fuer) const TALVOR_REQUIRES(mu_);
  std::string systemStateLocked() const TALVOR_REQUIRES(mu_);
  // Datagrams to every client whose flags have `flag`, except `ausser`.
  void rundrufLocked(uint32_t flag, const std::string& bytes, const net::Addr* ausser,
                     std::vector<Ausgang>& out) const TALVOR_REQUIRES(mu_);
  void lokGeaendertLocked(int64_t adresse, std::vector<Ausgang>& out) const TALVOR_REQUIRES(mu_);
  void zentraleGeaendertLocked(const std::string& xMeldung, const net::Addr* sender,
                               std::vector<Ausgang>& out) const TALVOR_REQUIRES(mu_);
  void sende(std::vector<Ausgang> out) TALVOR_EXCLUDES(mu_);
  std::string rbusSatzLocked(uint8_t gruppe) const TALVOR_REQUIRES(mu_);
  void merkeLocked(bool empfangen, const std::string& bytes, const net::Addr& partner)
      TALVOR_REQUIRES(mu_);
  // A turnout record's X data (wire address, command byte).
  void weicheGeschaltetLocked(std::string_view x, std::vector<Ausgang>& out, GleisBefehle& gleis)
      TALVOR_REQUIRES(mu_);

  net::Network& netz_;
  net::PacketConnPtr conn_;
  net::PacketConnPtr rundruf_;
  net::Addr adresse_;
  base::Chan<base::Unit> neu_ = base::Chan<base::Unit>::make(1);

  mutable base::Mutex mu_{"fakeZ21.mu", 900};
  FakeZ21Modell m_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, Client> clients_ TALVOR_GUARDED_BY(mu_);
  std::deque<FakeZ21Datagramm> aufzeichnung_ TALVOR_GUARDED_BY(mu_);
  bool schweigt_ TALVOR_GUARDED_BY(mu_) = false;
  std::vector<FakeZ21Nachricht> stumm_ TALVOR_GUARDED_BY(mu_);
  base::Duration verzoegerung_ TALVOR_GUARDED_BY(mu_){};
  int verwerfen_ TALVOR_GUARDED_BY(mu_) = 0;
  // Delayed answers by due time; the serving loop sends them.
  std::multimap<base::Time, Ausgang> spaeter_ TALVOR_GUARDED_BY(mu_);
  FakeZ21CVSkript progSkript_ TALVOR_GUARDED_BY(mu_){};
  FakeZ21CVSkript hauptSkript_ TALVOR_GUARDED_BY(mu_){};
  bool progAktiv_ TALVOR_GUARDED_BY(mu_) = false;
  bool klemmt_ TALVOR_GUARDED_BY(mu_) = false;
  bool uhrStumm_ TALVOR_GUARDED_BY(mu_) = false;
  std::string uhrSatzLocked() const TALVOR_REQUIRES(mu_);
  // A clock request (0x00CC data); false for none the station knows.
  bool uhrBefehlLocked(std::string_view daten) TALVOR_REQUIRES(mu_);
  void progBeginnLocked(std::vector<Ausgang>& rundrufe) TALVOR_REQUIRES(mu_);
  void progEndeLocked() TALVOR_REQUIRES(mu_);
  // An X-Bus answer of a decoder, sent `d` from now.
  void cvAntwortLocked(const net::Addr& an, const std::string& x, base::Duration d, bool prog)
      TALVOR_REQUIRES(mu_);
  bool cvBefehlLocked(const net::Addr& von, uint8_t xh, std::string_view x,
                      std::vector<Ausgang>& rundrufe) TALVOR_REQUIRES(mu_);
  // Turnout positions by wire address.
  std::map<int64_t, int> weichen_ TALVOR_GUARDED_BY(mu_);

  // R-Bus modules 1 … 20, one status byte each (bit k = contact k+1).
  std::array<uint8_t, 20> rbus_ TALVOR_GUARDED_BY(mu_){};
  std::weak_ptr<FakeZ21Gleis> gleis_ TALVOR_GUARDED_BY(mu_);

  base::TaskGroup aufgaben_;
};

}  // namespace talvor::fakes
