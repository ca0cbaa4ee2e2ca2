// A fake XpressNet LAN interface with its command station: serves several TCP clients at once
// on a Listener (a loopback socket or the in-memory network), frames FF FE / FF FD with the XOR
// check byte, and keeps a station model (power, emergency stop, service mode, a locomotive
// table). Written from the wire side; it shares no code with the driver.
//
// Where the driver leaves the station open, it follows the published interface documents; its
// choices:
//   - Telegrams with a wrong check byte are ignored. Everything is answered to its sender only,
//     except the broadcasts named below.
//   - F1 01 answers F2 01 00 (interface status), F1 02 answers F2 02 <interface version 0x36>.
//   - 21 21 answers 63 21 <version 0x36> <identity 0x00>; 21 24 answers 62 22 <status>, with
//     status bits 0x01 emergency off, 0x02 emergency stop, 0x08 service mode.
//   - 21 81 switches power on and clears the stops, 21 80 switches it off: the new state goes
//     as the broadcast 61 01 / 61 00 to every client. 80 stops all locomotives: 81 00 to every
//     client. 21 28 (the station reset) is only counted.
//   - E4 1x drives (mode 10/11/12/13 for 14/27/28/128 steps) and E4 20…23, 28 set a function
//     group; both answer 01 04. When another client drove or switched that locomotive last,
//     that client gets E3 40 AH AL.
//   - E3 00 answers E4 <mode 0/1/2/4, 0x08 when another client drove it last> <speed byte>
//     <F0 in bit 4, F1–F4> <F5–F12>; E3 09 answers E3 52 <F13–F20> <F21–F28>.
//   - 52 (wires 0…1023) and, from station version 0x38, 53 (wires up to 2047) switch an
//     accessory output and answer 01 04; below 3.8, 53 answers 61 82.
//   - 42 AA 80/81 polls a nibble of the LR101 module at address byte AA (module AA + 1, 1…128)
//     and answers 42 AA ITTNZZZZ (type 2); a changed input goes as the broadcast FF FD 42 … of
//     its nibble to every client.
//   - The programming track: 22 18+H L (read) and 23 1C+H L V (write, CV 1…1023 as H L, CV 1024
//     as 0 0) answer 01 04 and put the station into service mode with the main track off (status
//     0x09), broadcast as 61 02. 21 10 then answers 61 1F as often as progBelegt said, then
//     the result: 63 14+H L D from the decoder's CV table (a write stores its value first), 61 13
//     for a CV the decoder does not have, or the message that progMeldung set; without a
//     programming command 61 82. 21 81 leaves service mode.
//   - The main track: E6 30 AH AL EC+C N D (write CV C·256 + N + 1) and E6 30 AH AL E4+C N 00
//     (read) answer 01 04; 21 27 answers the last read with 64 24 AH AL D from the locomotive's
//     RailCom table, 64 24 00 00 00 when it has none or not that CV. A write changes the table of
//     a locomotive that has one.
//   - Anything else answers 61 82.
// A layout behind the station (FakeXpressNetGleis) gets every drive command (of a client or a
// handheld), every accessory record, the power switches and the emergency stop, after the
// station took them, with no lock of the station held.
// Silence (stumm) wins over everything. A script sees every received telegram first and may replace
// the answer: answer other telegrams, stay silent, delay, drop the connection. The fake records
// every telegram both ways with the client and the time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/net/network.h"
#include "base/task_group.h"

namespace talvor::fakes {

class FakeXpressNetGleis;

class FakeXpressNet {
 public:
  static constexpr size_t kMaxProtokoll = 100000;
  using Bytes = std::vector<uint8_t>;

  struct Lok {
    uint8_t modus = 0x12;  // the drive command's mode byte
    uint8_t fahrt = 0;     // speed byte as sent
    uint32_t funktionen = 0;
    int zuletzt = 0;  // client that drove it last, 0 for nobody
  };

  struct Eintrag {
    Bytes bytes;  // the whole frame
    int client = 0;
    bool empfangen = true;  // false: sent by the fake
    base::Time um{};
  };

  // What the script wants for one received telegram (header and data, without framing).
  struct Antwort {
    std::vector<Bytes> telegramme{};  // header+data each, framed FF FE
    base::Duration verzoegerung{};
    bool trennen = false;
    Bytes roh{};  // sent as they are, before the telegrams
  };
  // nullopt: the station answers normally.
  using Skript = std::function<std::optional<Antwort>(const Bytes& telegramm, int client)>;

  FakeXpressNet(net::Network& netz, std::string adresse = "127.0.0.1:0");
  ~FakeXpressNet();
  FakeXpressNet(const FakeXpressNet&) = delete;
  FakeXpressNet& operator=(const FakeXpressNet&) = delete;

  std::string adresse() const { return adresse_; }
  int port() const { return port_; }

  void skript(Skript s);
  // Silent for every telegram.
  void stumm(bool an);
  // Sent with FF FD to every client.
  void rundruf(const Bytes& telegramm);
  // Raw bytes to one client (0: every client).
  void senden(int client, const Bytes& roh);
  void trenneAlle();

  std::vector<Eintrag> protokoll();
  // Received telegrams (header+data) in order.
  std::vector<Bytes> empfangen();
  size_t resets();
  size_t verbindungen();

  // A handheld on the bus drives the locomotive (steps 14, 27, 28 or 128, the speed byte as on
  // the wire): the client that drove it last gets E3 40 AH AL.
  void handregler(int adresse, int stufen, uint8_t fahrt);
  void setzeLok(int adresse, Lok l);
  Lok lok(int adresse);
  void setzeStatus(uint8_t s);
  uint8_t status();
  void setzeZentrale(uint8_t version, uint8_t kennung);
  void setzeInterface(uint8_t version);
  // Sets input 1…8 of the LR101 module 1…128; a change is broadcast.
  void melder(int modul, int eingang, bool an);
  // Whether the accessory output (wire counted from 0, output 0 or 1) is switched on.
  bool ausgang(int draht, int ausgang);

  // The decoder on the programming track.
  void decoderCV(int cv, uint8_t wert);
  std::optional<uint8_t> decoderWert(int cv);
  // 21 10 answers 61 1F this many times before the result.
  void progBelegt(int mal);
  // 21 10 answers 61 <meldung> instead of the result; none: the result again.
  void progMeldung(std::optional<uint8_t> meldung);
  // A CV of a locomotive's RailCom table (the table is made by its first CV).
  void railcomCV(int adresse, int cv, uint8_t wert);
  std::optional<uint8_t> railcomWert(int adresse, int cv);

  std::map<int, Lok> loks();
  void gleisAnschliessen(std::weak_ptr<FakeXpressNetGleis> gleis);
  base::Clock& uhr() { return uhr_; }

  static Bytes rahmen(uint8_t lead, const Bytes& telegramm);
  static uint8_t melderByte(uint8_t bild, bool oben);

 private:
  struct Client;
  void annehmen();
  void lesen(std::shared_ptr<Client> c);
  void schreiben(std::shared_ptr<Client> c);
  void behandeln(const std::shared_ptr<Client>& c, const Bytes& t);
  void antworten(const std::shared_ptr<Client>& c, const Bytes& t);
  void an(const std::shared_ptr<Client>& c, const Bytes& roh);
  void anAlle(const Bytes& roh);
  void merke(const Bytes& b, int client, bool empfangen);
  std::shared_ptr<FakeXpressNetGleis> gleis();

  net::Network& netz_;
  base::Clock& uhr_;
  net::ListenerPtr listener_;
  std::string adresse_;
  int port_ = 0;

  std::mutex mu_;
  std::map<int, std::shared_ptr<Client>> clients_;
  int naechster_ = 0;
  Skript skript_;
  bool stumm_ = false;
  std::vector<Eintrag> protokoll_;
  size_t resets_ = 0;
  std::map<int, Lok> loks_;
  std::map<std::pair<int, int>, bool> ausgaenge_;
  std::map<int, uint8_t> melder_;
  struct progBefehl {
    int cv = 0;
    bool schreiben = false;
    uint8_t wert = 0;
  };
  std::optional<progBefehl> prog_;
  std::map<int, uint8_t> decoder_;
  int progBelegt_ = 0;
  std::optional<uint8_t> progMeldung_;
  std::optional<std::pair<Bytes, int>> pomLesen_;  // address bytes as sent, and the CV
  std::map<int, std::map<int, uint8_t>> railcom_;
  std::weak_ptr<FakeXpressNetGleis> gleis_;
  uint8_t status_ = 0;
  uint8_t zVersion_ = 0x36;
  uint8_t zKennung_ = 0x00;
  uint8_t ifVersion_ = 0x36;
  bool zu_ = false;
  std::vector<base::Timer> wecker_;  // delayed answers, stopped when the fake goes

  base::TaskGroup aufgaben_;
};

// What the station's track does with the commands it took.
class FakeXpressNetGleis {
 public:
  virtual ~FakeXpressNetGleis() = default;
  virtual void fahren(int adresse, const FakeXpressNet::Lok& lok) = 0;
  // An accessory record: wire counted from 0, output 0 or 1, on or off.
  virtual void schalten(int draht, int ausgang, bool an) = 0;
  virtual void strom(bool an) = 0;
  // Every locomotive stops; the power stays on.
  virtual void nothalt() = 0;
};

}  // namespace talvor::fakes
