#include "server/treiber/lebendig.h"

#include <unistd.h>

#include <array>
#include <vector>

#include "base/chan.h"
#include "base/net/errors.h"
#include "base/net/zu_am_ende.h"
#include "base/prozess.h"
#include "base/task_group.h"
#include "netzadresse/ip.h"

namespace talvor::server {

namespace {

constexpr uint8_t kEchoAnfrage = 8, kEchoAntwort = 0;
constexpr std::string_view kEchoDaten = "TLVR";

uint16_t pruefsumme(std::string_view b) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    s += static_cast<uint32_t>(static_cast<uint8_t>(b[i]) << 8 | static_cast<uint8_t>(b[i + 1]));
  if (b.size() % 2) s += static_cast<uint32_t>(static_cast<uint8_t>(b.back()) << 8);
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

std::string echoAnfrage(uint16_t id, uint16_t seq) {
  std::string p{static_cast<char>(kEchoAnfrage),
                0,
                0,
                0,
                static_cast<char>(id >> 8),
                static_cast<char>(id),
                static_cast<char>(seq >> 8),
                static_cast<char>(seq)};
  p += kEchoDaten;
  const uint16_t c = pruefsumme(p);
  p[2] = static_cast<char>(c >> 8);
  p[3] = static_cast<char>(c);
  return p;
}

}  // namespace

bool absenderIst(const net::Addr& absender, std::string_view ziel) { return absender.ip == ziel; }

EchoErgebnis icmpAlive(const base::Context& ctx, std::string_view ipText, base::Clock& clock,
                       const std::function<base::Result<net::PacketConnPtr>()>& oeffnen) {
  std::optional<netzadresse::IPv4> ip = netzadresse::parseIPv4(ipText);
  if (!ip) return {};
  base::Result<net::PacketConnPtr> e = oeffnen();
  if (!e) return {};
  net::PacketConn& c = **e;
  net::ZuAmEnde zu(c);
  base::Time frist = clock.now().add(kEchoFrist);
  if (std::optional<base::Time> d = ctx.deadline(); d && d->before(frist)) frist = *d;
  c.setDeadline(frist);
  const std::string ziel = ip->text();
  const auto id = static_cast<uint16_t>(::getpid() & 0xFFFF);
  if (!c.writeTo(echoAnfrage(id, 1), net::Addr{ziel, 0})) return {};
  std::array<char, 512> buf;
  for (;;) {
    base::Result<net::Datagram> d = c.readFrom(buf);
    if (!d) return net::isTimeout(d.error()) ? EchoErgebnis{false, true} : EchoErgebnis{};
    if (d->n < 8) continue;
    if (static_cast<uint8_t>(buf[0]) == kEchoAntwort && absenderIst(d->from, ziel))
      return {true, true};
  }
}

bool systemPingAlive(const base::Context& ctx, std::string_view ip) {
  // One echo request; the address was checked as IPv4 before.
  base::Result<int> r =
      base::programmLaufen(ctx, "ping", {"-c", "1", "-n", std::string(ip)}, kEchoFrist);
  return r && *r == 0;
}

bool Lebendpruefung::pingAlive(const base::Context& ctx, const std::string& ip) const {
  EchoErgebnis e = icmp ? icmp(ctx, ip)
                        : icmpAlive(ctx, ip, base::realClock(), [] { return net::listenICMP(); });
  if (e.decided) return e.alive;
  return systemPing ? systemPing(ctx, ip) : systemPingAlive(ctx, ip);
}

bool Lebendpruefung::ipBusy(const base::Context& ctx, const std::string& ip) const {
  if (pingAlive(ctx, ip)) return true;
  return geraetAntwortet && geraetAntwortet(ip);
}

std::optional<std::string> freieAdresseSuchen(
    const base::Context& ctx, const std::array<uint8_t, 4>& basis, std::string_view own,
    const std::function<bool(const base::Context&, const std::string&)>& busy) {
  std::array<bool, 256> belegt{};
  auto kandidat = [&](int letztes) {
    return netzadresse::IPv4{{basis[0], basis[1], basis[2], static_cast<uint8_t>(letztes)}}.text();
  };
  {
    // A counting semaphore: a permit is taken before a task starts and given back at its end.
    base::Chan<base::Unit> erlaubnis = base::Chan<base::Unit>::make(kProbenZugleich);
    base::TaskGroup proben(ctx);
    for (int i = 2; i <= 254; ++i) {
      const std::string ip = kandidat(i);
      if (ip == own) {
        belegt[i] = true;
        continue;
      }
      erlaubnis.send(base::Unit{});
      // Each task writes only its own entry.
      proben.go([&, i, ip](base::Context c) {
        if (busy(c, ip)) belegt[i] = true;
        (void)erlaubnis.recv();
      });
    }
    // All permits back means every probe has ended; stop() alone would cancel them.
    for (int k = 0; k < kProbenZugleich; ++k) erlaubnis.send(base::Unit{});
    proben.stop();
  }
  for (int i = 2; i <= 254; ++i)
    if (!belegt[i]) return kandidat(i);
  return std::nullopt;
}

}  // namespace talvor::server
