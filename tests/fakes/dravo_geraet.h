// A fake device of the Dravo family speaking the real wire protocol: UDP datagrams and TCP with
// the 2-byte length prefix on its device-protocol port, UDP on its bootloader port, on real
// loopback sockets or on an in-memory network (a SimClock test).
//
// GetVersion answers with the set type and version (major 255 and the bootloader version on
// the bootloader port). Every other command is answered by its script, or with an empty ACK
// when it has none. A command that writes (firmware, network or booster settings) without the
// write guard at the start of its payload gets a NACK, as a device refuses it. Everything the
// fake receives is recorded, before it answers.
//
// On the bootloader port the fake keeps network settings: 0xF9 reads them, 0xF8 (with the write
// guard) replaces them and is acknowledged, also when it comes as a broadcast frame. With
// `rundruf` set, it also takes datagrams sent to that broadcast address on both its ports and
// answers them from its own address, as a device on a real network does.
//
// A script is per port and command; BUSY counts over the requests of that command. To teach the
// fake a new command, script it, or extend `antworten` in the .cpp. A fake of a particular
// device builds on this one through the receive hook, which sees every packet after it was
// recorded and can send to its sender.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/net/network.h"
#include "base/task_group.h"
#include "base/time.h"

namespace talvor::fakes {

struct DravoSkript {
  std::vector<uint8_t> payload{};  // of the ACK
  bool nack = false;
  std::vector<uint8_t> nackPayload{};
  int busy = 0;                        // BUSY answers before the real one
  std::vector<uint8_t> busyPayload{};  // carried by each BUSY
  bool nurBusy = false;                // this request gets one BUSY and nothing else
  bool still = false;                  // no answer at all
  bool falschePnoZuerst = false;       // first an ACK with another packet number
  bool evtZuerst = false;              // first an EVT with the command and number
  bool fremderAbsender = false;        // UDP: the answer comes from a socket on another address
  bool nurFalschePno = false;          // only an ACK with another packet number
  bool altePnoZuerst = false;          // first a late ACK with the previous packet number
  base::Duration verzoegerung{};       // before answering
  bool nebenher = false;               // UDP: the delay holds up no other request
  // Sent instead of the answer, as they stand (over TCP no length is put before them).
  std::optional<std::string> roh{};
  int trennen = 0;  // TCP: the first n requests close the connection (UDP: silence)
  std::vector<std::string> zuvor{};  // raw datagrams sent before the answer (late replies)
};

enum class DravoAnschluss { protokoll, bootloader };

// The firmware side of the bootloader port. Without it 0xFA and 0xFB get an empty ACK.
//
// AVR: 0xFA blocks (guard, address high, low, 256 bytes) fill a 0xE000-byte image; 0xFB (guard,
// CRC high, low) checks the CRC-16/XMODEM over it and "restarts" into `nachher` (or stays in
// the bootloader). ESP32 (`esp32`): 0x0E answers `nvKennung` (none: silence); 0xFA pages
// (guard, page high, low, 1400 bytes) fill the image; page 0 is refused while an update is
// open; 0xFB restarts into the image's descriptor version (or keeps the old one).
struct DravoLader {
  bool esp32 = false;
  bool imBootloader = false;  // GetVersion on the bootloader port reports major 255
  std::array<uint8_t, 3> nachher{7, 0, 0};  // AVR: the version after a good 0xFB
  bool bleibtImBootloader = false;          // after 0xFB
  int nackBlock = -1;                       // this 0xFA block or page gets a NACK
  bool stillBlock = false;                  // 0xFA is not answered
  bool busyBlock = false;                   // 0xFA gets BUSY, always
  std::optional<uint8_t> nvKennung = 0x1A;  // ESP32: the 0x0E answer
  bool updateOffen = false;                 // ESP32: an unfinished update is open
  bool abschlussStill = false;              // ESP32: 0xFB restarts without answering
  bool bleibtAlt = false;                   // ESP32: comes back with the old version
  int stillNachAbschluss = 0;               // version queries unanswered after 0xFB
};

struct DravoEmpfang {
  DravoAnschluss anschluss = DravoAnschluss::protokoll;
  std::string transport;  // "udp" or "tcp"
  std::string wire;       // the bytes as they arrived (TCP with the length prefix)
  std::string raw;        // the packet
  std::string von;        // the sender's address
  int vonPort = 0;        // and its port
  base::Time at;          // on the network's clock
};

class FakeDravo {
 public:
  struct Optionen {
    net::Network* net = nullptr;  // null: the machine's loopback sockets
    std::string host = "127.0.0.1";
    int port = 0;      // 0: a free one
    int bootPort = 0;  // 0: a free one
    bool udp = true;
    bool tcp = true;
    bool firmware = true;    // false: the device-protocol port is not bound (no firmware)
    bool bootloader = true;  // false: the bootloader port is not bound
    uint8_t type = 10;
    uint8_t major = 6, minor = 2, patch = 1;
    uint8_t bootMajor = 1, bootMinor = 4;
    std::string fremderHost = "127.0.0.2";  // where a "foreign" answer comes from ("": none)
    std::string rundruf{};                  // a broadcast address to listen on too
    // The network settings 0xF9 reports (the IP is the host's).
    std::string netzName{};
    std::string mac = "02:00:00:00:00:01";
    std::string netmask = "255.255.255.0";
    std::string gateway = "0.0.0.0";
    // Called for every packet received on the device-protocol port, after it was recorded and
    // before it is answered, with a function that sends raw packet bytes to its sender (over
    // TCP with the length put before them). Runs on the fake's receiving task.
    std::function<void(const DravoEmpfang&, std::function<void(std::string)> zurueck)> beiEmpfang{};
    // The ACK payload of a command without a script on the device-protocol port, from the
    // device's own state; nothing: the empty ACK.
    std::function<std::optional<std::vector<uint8_t>>(uint8_t cmd, std::string_view payload)>
        antwort{};
    // A whole answer of the particular device chosen per request (before `antwort`, after the
    // scripts); nothing: as without it. Called under the fake's lock: it must not call back.
    std::function<std::optional<DravoSkript>(uint8_t cmd, std::string_view payload)> anfrage{};
    // Further commands of the particular device that need the write guard.
    std::vector<uint8_t> geschuetzt{};
    std::optional<DravoLader> lader{};
    // The answer of the particular device on the bootloader port (after the scripts and the
    // firmware side); nothing: as without it. Called under the fake's lock.
    std::function<std::optional<DravoSkript>(uint8_t cmd, std::string_view payload)>
        laderAnfrage{};
  };

  explicit FakeDravo(Optionen o);
  ~FakeDravo();
  FakeDravo(const FakeDravo&) = delete;
  FakeDravo& operator=(const FakeDravo&) = delete;

  void skript(uint8_t cmd, DravoSkript s, DravoAnschluss a = DravoAnschluss::protokoll);
  // The command is answered as without a script again.
  void skriptWeg(uint8_t cmd, DravoAnschluss a = DravoAnschluss::protokoll);
  std::vector<DravoEmpfang> empfangen() const;
  // Closes every open TCP connection, as a device that drops its clients.
  void trennen();
  // The payloads of the accepted 0xF8 writes (guard included), in order.
  std::vector<std::string> netzGeschrieben() const;
  // TCP connections accepted so far.
  int angenommen() const;
  // The firmware image the bootloader keeps, and whether a finish was accepted.
  std::string laderAbbild() const;
  bool laderFertig() const;

  const std::string& host() const { return o_.host; }
  int port() const { return port_; }
  int bootPort() const { return bootPort_; }

 private:
  struct Sendung {
    std::string bytes;
    bool fremd = false;
    bool roh = false;
    bool trennen = false;
  };
  std::vector<Sendung> antworten(DravoAnschluss a, std::string_view raw, base::Duration& warten,
                                 bool& nebenher);
  // The bootloader's answer to a command it knows (mu_ held); false: not its command.
  bool laderAntwort(uint8_t cmd, std::string_view payload, DravoSkript& s, bool& busy);
  // Stamps the packet with the time of arrival and records it.
  void merken(DravoEmpfang& e);
  // Reads `s`; answers through `antwort` (null: `s`).
  void udpLauf(net::PacketConnPtr s, DravoAnschluss a, base::Context ctx,
               net::PacketConnPtr antwort = nullptr);
  void tcpAnnahme(net::ListenerPtr l, base::Context ctx);
  void tcpLauf(net::ConnPtr c, base::Context ctx);

  Optionen o_;
  net::Network& net_;
  int port_ = 0;
  int bootPort_ = 0;
  net::PacketConnPtr fremd_;
  std::vector<net::PacketConnPtr> udp_;
  net::ListenerPtr tcp_;
  // The UDP socket bound with the TCP port, taken by the first UDP binding.
  net::PacketConnPtr vorab_;
  // Without TCP: the same number bound for TCP and never listened on, so a TCP connect to it is
  // refused and no other program's listener can take it while the fake lives.
  int tcpSperre_ = -1;

  mutable std::mutex mu_;
  std::map<std::pair<DravoAnschluss, uint8_t>, DravoSkript> skripte_;
  std::map<std::pair<DravoAnschluss, uint8_t>, int> busyGesendet_;
  std::map<std::pair<DravoAnschluss, uint8_t>, int> getrennt_;
  std::vector<DravoEmpfang> empfangen_;
  std::vector<std::string> netzGeschrieben_;
  // The settings as 0xF9 reports them: the read answer's 22 bytes and the name.
  std::string netzStand_;
  std::vector<net::ConnPtr> conns_;
  std::string laderBild_;
  bool laderFertig_ = false;
  int laderStill_ = 0;

  base::TaskGroup tasks_;  // last: stopped before the sockets go
};

}  // namespace talvor::fakes
