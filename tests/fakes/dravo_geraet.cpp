/*
 * Plays a Dravo device so a client can be tested against it. The constructor binds the ports and
 * starts a receiving task for each socket it reads; a task records every packet, shows
 * device-protocol packets to the beiEmpfang hook, asks antworten what to send and writes that
 * back. antworten picks a DravoSkript under mu_ and turns it into frames after releasing the lock,
 * so UDP and TCP share its rules and differ in framing, delay and closing. Scripts, counters,
 * recordings and bootloader state are shared between the tasks and the test through mu_.
 */
#include "fakes/dravo_geraet.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/clock.h"
#include "dravo/firmware.h"
#include "dravo/netzwerk.h"
#include "dravo/packet.h"

namespace talvor::fakes {

namespace {

constexpr uint8_t kREQ = 0x20, kACK = 0x21, kEVT = 0x22, kBUSY = 0x23, kNACK = 0x3F;
constexpr uint8_t kGetVersion = 0x0F;
constexpr uint8_t kModulAdresse = 0x95;  // carries the write guard the other way round
constexpr uint8_t kNetzLesen = 0xF9, kNetzSchreiben = 0xF8;

bool schreibend(uint8_t cmd) {
  switch (cmd) {
    case 0xF8:  // network settings
    case 0xFA:  // firmware on the bootloader port
    case 0xFB:
    case 0xFC:  // firmware to bus modules
    case 0xFD:
    case 0xFE:
    case 0x94:  // booster settings on the module bus
    case 0x8E:
    case kModulAdresse:
      return true;
    default:
      return false;
  }
}

// A payload shorter than two bytes counts as unguarded, so a writing command with an empty payload
// is refused. For kModulAdresse the same two bytes are expected in swapped order, g[1] first.
bool schutzDabei(uint8_t cmd, std::string_view payload) {
  if (payload.size() < 2) return false;
  auto b0 = static_cast<uint8_t>(payload[0]), b1 = static_cast<uint8_t>(payload[1]);
  const auto& g = dravo::kWriteGuard;
  if (cmd == kModulAdresse) return b0 == g[1] && b1 == g[0];
  return b0 == g[0] && b1 == g[1];
}

// The order is type, command, packet number, payload. An ACK to GetVersion number 7 with payload
// 10, 6, 2, 1 becomes 21 0F 07 0A 06 02 01; over TCP mitLaenge puts 00 07 before it.
std::string paket(uint8_t type, uint8_t cmd, uint8_t pno, const std::vector<uint8_t>& payload) {
  std::string p{static_cast<char>(type), static_cast<char>(cmd), static_cast<char>(pno)};
  p.append(payload.begin(), payload.end());
  return p;
}

std::string mitLaenge(const std::string& p) {
  std::string out{static_cast<char>(p.size() >> 8), static_cast<char>(p.size() & 0xFF)};
  return out + p;
}

[[noreturn]] void kaputt(const std::string& was, const base::Error& e) {
  std::fprintf(stderr, "FakeDravo: %s: %s\n", was.c_str(), e.message().c_str());
  std::abort();
}

// A TCP socket bound to host:port without listening; -1 when the number is taken.
int tcpBindenOhneLauschen(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The order of the bindings matters: TCP goes first and fixes port_, the device-protocol UDP
// socket follows on the same number, and the bootloader port comes after them with its own. o_ has
// to be initialised before net_, which reads o_.net.
FakeDravo::FakeDravo(Optionen o) : o_(std::move(o)), net_(o_.net ? *o_.net : net::realNetwork()) {
  auto adresse = [&](const std::string& host, int port) {
    return net::joinHostPort(host, std::to_string(port));
  };
  // The socket itself, or its error; the tasks start once it is kept.
  auto udpBinden = [&](int port, DravoAnschluss a) {
    // vorab_ is used once and cleared, so the bootloader binding that follows opens a socket of
    // its own.
    base::Result<net::PacketConnPtr> s = vorab_ ? base::Result<net::PacketConnPtr>(vorab_)
                                                : net_.listenPacket(adresse(o_.host, port));
    vorab_ = nullptr;
    if (!s) kaputt("UDP binden", s.error());
    udp_.push_back(*s);
    tasks_.go([this, s = *s, a](base::Context ctx) { udpLauf(s, a, std::move(ctx)); });
    const int gebunden = (*s)->localAddr().port;
    if (!o_.rundruf.empty()) {
      auto r = net_.listenPacket(adresse(o_.rundruf, gebunden));
      if (!r) kaputt("Rundruf binden", r.error());
      udp_.push_back(*r);
      // Packets read from the broadcast socket r are answered through s, so the reply comes from
      // the host's own address.
      tasks_.go([this, r = *r, a, s = *s](base::Context ctx) { udpLauf(r, a, std::move(ctx), s); });
    }
    return gebunden;
  };
  {
    auto p = dravo::buildNetPayload(o_.host, o_.netmask, o_.gateway, o_.mac, dravo::kProtokollPort,
                                    0, o_.netzName);
    if (!p) kaputt("Netzwerkdaten", p.error());
    netzStand_.assign(p->begin() + 2, p->end());
  }
  if (o_.firmware && o_.tcp) {
    // The station answers TCP and UDP on one number: a number the system chose for TCP may
    // already be taken for UDP by another program of a busy machine, then another is tried.
    base::Result<net::ListenerPtr> l = std::unexpected(base::Error(""));
    // Runs once when the port is fixed or UDP is off. Otherwise a number counts only if UDP gets
    // it too; if not, the listener is closed and the system asked again, up to 21 tries (versuch 0
    // to 20).
    for (int versuch = 0;; ++versuch) {
      l = net_.listen(adresse(o_.host, o_.port));
      if (!l) kaputt("TCP lauschen", l.error());
      if (!o_.udp || o_.port != 0) break;
      base::Result<net::PacketConnPtr> u = net_.listenPacket(adresse(o_.host, (*l)->addr().port));
      if (u) {
        vorab_ = *u;
        break;
      }
      (void)(*l)->close();
      if (versuch == 20) kaputt("UDP binden", u.error());
    }
    tcp_ = *l;
    port_ = tcp_->addr().port;
    tasks_.go([this, l = *l](base::Context ctx) { tcpAnnahme(l, std::move(ctx)); });
  }
  if (o_.firmware && o_.udp && !o_.tcp && o_.port == 0) {
    // A station of newer firmware is reached over TCP on the same number: on a busy machine
    // another program's listener could hold it and answer in a foreign protocol.
    for (int versuch = 0;; ++versuch) {
      base::Result<net::PacketConnPtr> u = net_.listenPacket(adresse(o_.host, 0));
      if (!u) kaputt("UDP binden", u.error());
      tcpSperre_ = tcpBindenOhneLauschen(o_.host, (*u)->localAddr().port);
      if (tcpSperre_ >= 0) {
        vorab_ = *u;
        break;
      }
      (void)(*u)->close();
      if (versuch == 20) kaputt("TCP-Nummer sperren", base::Error("belegt"));
    }
  }
  // With TCP on, port_ already holds the listener's number and UDP follows it. Without TCP it is 0
  // here, so o_.port applies, and if that is 0 as well, the socket in vorab_ decides the number.
  if (o_.firmware && o_.udp) port_ = udpBinden(port_ ? port_ : o_.port, DravoAnschluss::protokoll);
  if (o_.bootloader) bootPort_ = udpBinden(o_.bootPort, DravoAnschluss::bootloader);
  if (o_.udp && !o_.fremderHost.empty()) {
    auto f = net_.listenPacket(adresse(o_.fremderHost, 0));
    if (!f) kaputt("fremden Absender binden", f.error());
    fremd_ = *f;
  }
}

// The sockets are closed before tasks_.stop() because a loop waiting in readFrom, accept or read
// leaves when that call fails. mu_ is released before the stop, since tasks still finishing a
// packet take it in merken and antworten.
FakeDravo::~FakeDravo() {
  for (auto& s : udp_) (void)s->close();
  if (fremd_) (void)fremd_->close();
  if (tcp_) (void)tcp_->close();
  if (tcpSperre_ >= 0) ::close(tcpSperre_);
  {
    std::lock_guard l(mu_);
    for (auto& c : conns_) (void)c->close();
  }
  tasks_.stop();
}

// Setting a script also clears its counters, so scripting busy = 2 again gives two more BUSY
// answers.
void FakeDravo::skript(uint8_t cmd, DravoSkript s, DravoAnschluss a) {
  std::lock_guard l(mu_);
  skripte_[{a, cmd}] = std::move(s);
  busyGesendet_.erase({a, cmd});
  getrennt_.erase({a, cmd});
}

void FakeDravo::skriptWeg(uint8_t cmd, DravoAnschluss a) {
  std::lock_guard l(mu_);
  skripte_.erase({a, cmd});
}

void FakeDravo::trennen() {
  std::lock_guard l(mu_);
  for (auto& c : conns_) (void)c->close();
  conns_.clear();
}

std::vector<std::string> FakeDravo::netzGeschrieben() const {
  std::lock_guard l(mu_);
  return netzGeschrieben_;
}

int FakeDravo::angenommen() const {
  std::lock_guard l(mu_);
  return static_cast<int>(conns_.size());
}

std::string FakeDravo::laderAbbild() const {
  std::lock_guard l(mu_);
  return laderBild_;
}

bool FakeDravo::laderFertig() const {
  std::lock_guard l(mu_);
  return laderFertig_;
}

// True means the command was handled, with the outcome in s and busy, be it silence or a NACK.
// False hands it on to the later branches of antworten; an unguarded 0xFA or 0xFB goes that way
// and meets the guard check there. A stored script for the command wins over this function, and
// then image and state stay untouched.
bool FakeDravo::laderAntwort(uint8_t cmd, std::string_view payload, DravoSkript& s, bool& busy) {
  DravoLader& l = *o_.lader;
  const bool geschuetzt = schutzDabei(cmd, payload);
  if (cmd == kGetVersion) {
    // With stillNachAbschluss = 3 the next three version queries after a finish get silence and
    // the fourth is answered.
    if (laderStill_ > 0) {
      --laderStill_;
      s.still = true;
    } else if (l.imBootloader) {
      s.payload = {o_.type, 255, o_.bootMajor, o_.bootMinor};
    } else {
      s.payload = {o_.type, o_.major, o_.minor, o_.patch};
    }
    return true;
  }
  if (cmd == 0x0E && l.esp32) {
    if (l.nvKennung) {
      s.payload = {*l.nvKennung};
    } else {
      s.still = true;
    }
    return true;
  }
  const size_t seite = l.esp32 ? 1400 : 256;
  if (cmd == 0xFA && geschuetzt && payload.size() == 4 + seite) {
    const int nr = static_cast<uint8_t>(payload[2]) << 8 | static_cast<uint8_t>(payload[3]);
    if (l.stillBlock) {
      s.still = true;
    } else if (l.busyBlock) {
      busy = true;
    } else if (nr == l.nackBlock || (l.esp32 && nr == 0 && l.updateOffen)) {
      // nackBlock is compared with the number on the wire, so for AVR it is a byte address (256
      // for the second block) and for ESP32 a page index. A refused block is not stored.
      s.nack = true;
    } else {
      // AVR blocks carry their byte address, ESP32 pages their index.
      const size_t an = l.esp32 ? nr * seite : static_cast<size_t>(nr);
      // The AVR image has its full size from the first block, with unwritten bytes as 0xFF,
      // because 0xFB takes the CRC over all of it. The ESP32 image grows: page 2 arriving first
      // makes it 2800 + 1400 = 4200 bytes.
      if (!l.esp32) laderBild_.resize(0xE000, '\xFF');
      if (laderBild_.size() < an + seite) laderBild_.resize(an + seite, '\xFF');
      laderBild_.replace(an, seite, payload.substr(4));
      if (l.esp32) l.updateOffen = true;
    }
    return true;
  }
  if (cmd == 0xFB && geschuetzt && payload.size() == 4) {
    if (!l.esp32) {
      laderBild_.resize(0xE000, '\xFF');
      const uint16_t crc = dravo::crc16Xmodem(laderBild_);
      if ((static_cast<uint8_t>(payload[2]) << 8 | static_cast<uint8_t>(payload[3])) != crc) {
        s.nack = true;
        return true;
      }
      l.imBootloader = l.bleibtImBootloader;
      if (!l.bleibtImBootloader) std::tie(o_.major, o_.minor, o_.patch) =
          std::tuple{l.nachher[0], l.nachher[1], l.nachher[2]};
    } else {
      l.updateOffen = false;
      l.imBootloader = false;
      // Bytes 48 to 79 hold the version text, ended by a NUL. "v7.1.2" loses its v and is read as
      // 7, 1, 2; "7.1" leaves the patch at 0, since parts that sscanf does not reach keep their
      // start value. A shorter image keeps the old version.
      if (!l.bleibtAlt && laderBild_.size() >= 288) {
        int teile[3] = {0, 0, 0};
        std::string v(laderBild_.data() + 48, 32);
        v = v.substr(0, v.find('\0'));
        if (!v.empty() && v[0] == 'v') v.erase(0, 1);
        std::sscanf(v.c_str(), "%d.%d.%d", &teile[0], &teile[1], &teile[2]);
        o_.major = static_cast<uint8_t>(teile[0]);
        o_.minor = static_cast<uint8_t>(teile[1]);
        o_.patch = static_cast<uint8_t>(teile[2]);
      }
      s.still = l.abschlussStill;
    }
    laderFertig_ = true;
    laderStill_ = l.stillNachAbschluss;
    return true;
  }
  return false;
}

std::vector<DravoEmpfang> FakeDravo::empfangen() const {
  std::lock_guard l(mu_);
  return empfangen_;
}

void FakeDravo::merken(DravoEmpfang& e) {
  e.at = net_.clock().now();
  std::lock_guard l(mu_);
  empfangen_.push_back(e);
}

// The first branch that applies decides: stored script, firmware side, laderAnfrage, GetVersion,
// network settings, anfrage, antwort. If none does, s keeps its defaults and becomes an empty ACK.
// A packet under three bytes or of another type than REQ gets no answer, though the caller has
// recorded it.
std::vector<FakeDravo::Sendung> FakeDravo::antworten(DravoAnschluss a, std::string_view raw,
                                                     base::Duration& warten, bool& nebenher) {
  if (raw.size() < 3 || static_cast<uint8_t>(raw[0]) != kREQ) return {};
  const auto cmd = static_cast<uint8_t>(raw[1]);
  const auto pno = static_cast<uint8_t>(raw[2]);
  const std::string_view payload = raw.substr(3);

  DravoSkript s;
  bool busy = false, trennen = false;
  {
    std::lock_guard l(mu_);
    auto it = skripte_.find({a, cmd});
    if (it != skripte_.end()) {
      s = it->second;
      // With busy = 2 the first two requests get BUSY and the third the real answer. The trennen
      // counter advances on the same requests: with both at 1, one request uses up both and the
      // connection closes without a BUSY.
      int& gesendet = busyGesendet_[{a, cmd}];
      if (gesendet < s.busy) {
        ++gesendet;
        busy = true;
      }
      if (int& getrennt = getrennt_[{a, cmd}]; getrennt < s.trennen) {
        ++getrennt;
        trennen = true;
      }
    } else if (a == DravoAnschluss::bootloader && o_.lader &&
               laderAntwort(cmd, payload, s, busy)) {
    } else if (std::optional<DravoSkript> x; a == DravoAnschluss::bootloader && o_.laderAnfrage &&
                                             (x = o_.laderAnfrage(cmd, payload))) {
      s = std::move(*x);
      busy = s.nurBusy;
    } else if (cmd == kGetVersion) {
      s.payload = a == DravoAnschluss::bootloader
                      ? std::vector<uint8_t>{o_.type, 255, o_.bootMajor, o_.bootMinor}
                      : std::vector<uint8_t>{o_.type, o_.major, o_.minor, o_.patch};
    } else if (a == DravoAnschluss::bootloader && cmd == kNetzLesen) {
      s.payload.assign(netzStand_.begin(), netzStand_.end());
    } else if (a == DravoAnschluss::bootloader && cmd == kNetzSchreiben &&
               schutzDabei(cmd, payload) && payload.size() >= 24) {
      // 24 is the guard plus the 22 fixed bytes; the name follows them. The next 0xF9 reports the
      // new settings.
      netzGeschrieben_.emplace_back(payload);
      netzStand_ = payload.substr(2);
    } else if (std::optional<DravoSkript> x;
               a == DravoAnschluss::protokoll && o_.anfrage && (x = o_.anfrage(cmd, payload))) {
      s = std::move(*x);
      busy = s.nurBusy;
    } else if (a == DravoAnschluss::protokoll && o_.antwort) {
      if (std::optional<std::vector<uint8_t>> p = o_.antwort(cmd, payload)) s.payload = *p;
    }
  }
  warten = s.verzoegerung;
  nebenher = s.nebenher;
  if (s.still) return {};
  if (trennen) return {Sendung{"", false, true, true}};
  if (s.nurFalschePno)
    return {{paket(kACK, cmd, static_cast<uint8_t>(pno + 1), s.payload), s.fremderAbsender}};
  if (s.roh) return {Sendung{*s.roh, s.fremderAbsender, true}};
  std::vector<Sendung> out;
  for (const std::string& z : s.zuvor) out.push_back({z, s.fremderAbsender, true});
  if (busy) {
    out.push_back({paket(kBUSY, cmd, pno, s.busyPayload), s.fremderAbsender});
    return out;
  }
  if (s.evtZuerst) out.push_back({paket(kEVT, cmd, pno, {}), s.fremderAbsender});
  // Packet numbers are one byte and wrap: before 0 comes 255, and after 255 comes 0.
  if (s.altePnoZuerst)
    out.push_back({paket(kACK, cmd, static_cast<uint8_t>(pno - 1), {}), s.fremderAbsender});
  if (s.falschePnoZuerst)
    out.push_back({paket(kACK, cmd, static_cast<uint8_t>(pno + 1), s.payload), s.fremderAbsender});
  const bool geschuetzt = schreibend(cmd) || std::find(o_.geschuetzt.begin(), o_.geschuetzt.end(),
                                                       cmd) != o_.geschuetzt.end();
  // A missing guard overrides a scripted ACK. Its NACK is empty; nackPayload belongs to s.nack.
  const bool abgelehnt = s.nack || (geschuetzt && !schutzDabei(cmd, payload));
  out.push_back({abgelehnt ? paket(kNACK, cmd, pno, s.nack ? s.nackPayload : std::vector<uint8_t>{})
                           : paket(kACK, cmd, pno, s.payload),
                 s.fremderAbsender});
  return out;
}

void FakeDravo::udpLauf(net::PacketConnPtr s, DravoAnschluss a, base::Context ctx,
                        net::PacketConnPtr antwort) {
  if (!antwort) antwort = s;
  std::array<char, 2048> buf;
  for (;;) {
    auto d = s->readFrom(buf);
    if (!d) return;  // closed
    std::string raw(buf.data(), d->n);
    DravoEmpfang e{a, "udp", raw, raw, d->from.toString(), static_cast<int>(d->from.port), {}};
    merken(e);
    // mu_ is not held here, so the hook may call skript() and still influence the answer to this
    // packet. The send function holds socket and address by value and can be kept for later.
    if (a == DravoAnschluss::protokoll && o_.beiEmpfang)
      o_.beiEmpfang(e, [antwort, an = d->from](std::string b) { (void)antwort->writeTo(b, an); });
    base::Duration warten{};
    bool nebenher = false;
    auto sendungen = antworten(a, raw, warten, nebenher);
    auto schreiben = [this, antwort, an = d->from](const std::vector<Sendung>& alle) {
      for (const Sendung& x : alle)
        if (!x.trennen) (void)(x.fremd ? fremd_ : antwort)->writeTo(x.bytes, an);
    };
    // The answer is decided on arrival and only its sending is put off, so script counters follow
    // the order of requests. The extra task owns copies of frames and address, as this loop moves
    // on to the next datagram.
    if (warten.count() > 0 && nebenher) {
      tasks_.go([this, warten, schreiben, sendungen](base::Context c) {
        if (net_.clock().sleepCtx(c, warten)) schreiben(sendungen);
      });
      continue;
    }
    if (warten.count() > 0 && !net_.clock().sleepCtx(ctx, warten)) return;
    schreiben(sendungen);
  }
}

void FakeDravo::tcpAnnahme(net::ListenerPtr l, base::Context ctx) {
  for (;;) {
    auto c = l->accept();
    if (!c) return;
    {
      std::lock_guard g(mu_);
      conns_.push_back(*c);
    }
    tasks_.go([this, c = *c](base::Context cctx) { tcpLauf(c, std::move(cctx)); });
    if (ctx.err()) return;
  }
}

void FakeDravo::tcpLauf(net::ConnPtr c, base::Context ctx) {
  // TCP may deliver a frame in pieces, so this reads until n bytes are there and gives nothing on
  // close or error. For n = 0 it returns an empty string without reading.
  auto lesen = [&](size_t n) -> std::optional<std::string> {
    std::string b(n, '\0');
    for (size_t have = 0; have < n;) {
      auto r = c->read(std::span<char>(b.data() + have, n - have));
      if (!r) return std::nullopt;
      have += *r;
    }
    return b;
  };
  for (;;) {
    auto kopf = lesen(2);
    if (!kopf) return;
    size_t l = (static_cast<uint8_t>((*kopf)[0]) << 8) | static_cast<uint8_t>((*kopf)[1]);
    auto raw = lesen(l);
    if (!raw) return;
    const std::string von = c->remoteAddr();
    const size_t doppel = von.rfind(':');
    DravoEmpfang e{DravoAnschluss::protokoll,
                   "tcp",
                   *kopf + *raw,
                   *raw,
                   von,
                   doppel == std::string::npos ? 0 : std::atoi(von.c_str() + doppel + 1),
                   {}};
    merken(e);
    if (o_.beiEmpfang) o_.beiEmpfang(e, [c](std::string b) { (void)c->write(mitLaenge(b)); });
    base::Duration warten{};
    bool nebenher = false;  // over TCP the answers keep their order
    auto sendungen = antworten(DravoAnschluss::protokoll, *raw, warten, nebenher);
    if (warten.count() > 0 && !net_.clock().sleepCtx(ctx, warten)) return;
    for (const Sendung& x : sendungen) {
      if (x.trennen) {
        (void)c->close();
        return;
      }
      // roh bytes go out without a length, which lets a script send a broken frame.
      if (!c->write(x.roh ? x.bytes : mitLaenge(x.bytes))) return;
    }
  }
}

}  // namespace talvor::fakes
