/*
 * Routes requests to the controller and holds the small pieces its feedback stream leans on.
 * requestVia settles the transport first, then hands a TCP request to the handle registered for
 * the host, or sends it one-shot through einmal when there is none. The handle's tun passes the
 * request into the stream's queue and waits for the reply there. The gap watch and the current
 * poll keep plain counters without a lock, so each instance belongs to one stream.
 */
#include "sirdal/drivers/s88/s88.h"

#include <cctype>

#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "dravo/stream.h"

namespace talvor::sirdal::drivers::s88 {

namespace {

// The device protocol's streams as a packetStream.
template <class S>
class dravoStrom final : public packetStream {
 public:
  explicit dravoStrom(S s) : s_(std::move(s)) {}
  base::Result<void> Close() override { return s_.Close(); }
  base::Result<dravo::Packet> Read() override { return s_.Read(); }
  base::Result<dravo::Packet> Request(uint8_t cmd, std::span<const uint8_t> payload,
                                      base::Duration timeout) override {
    return s_.Request(cmd, payload, timeout);
  }
  base::Result<void> Send(uint8_t cmd, std::span<const uint8_t> payload) override {
    return s_.Send(cmd, payload);
  }
  base::Result<void> SendPno(uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload) override {
    return s_.SendPno(cmd, pno, payload);
  }

 private:
  S s_;
};

template <class S>
base::Result<std::shared_ptr<packetStream>> alsStrom(base::Result<S> s) {
  if (!s) return base::fail(s.error());
  return std::shared_ptr<packetStream>(std::make_shared<dravoStrom<S>>(std::move(*s)));
}

// Built once on the first call; later callers share the same object by reference.
const base::Error& errGehaltenBeendet() {
  static const base::Error e{std::string(kGehaltenBeendet.name), kGehaltenBeendet};
  return e;
}

}  // namespace

// Strips blanks and any run of leading v or V, then reads digits up to the first other character:
// " V5.12" gives 5, "beta6" gives nothing.
std::optional<int64_t> firmwareMajor(std::string_view fw) {
  fw = base::trimSpace(fw);
  while (!fw.empty() && (fw.front() == 'v' || fw.front() == 'V')) fw.remove_prefix(1);
  int64_t n = 0;
  size_t i = 0;
  // Stopping after 12 digits keeps n below 10^12, so int64_t can't overflow. The cast matters
  // because isdigit is undefined for negative char values.
  for (; i < fw.size() && std::isdigit(static_cast<unsigned char>(fw[i])) && i < 12; ++i)
    n = n * 10 + (fw[i] - '0');
  if (i == 0) return std::nullopt;
  return n;
}

bool nurUDP(const driver::Device& dev) {
  // A readable version outranks the transport setting: "5.9" set to "tcp" still counts as UDP.
  if (std::optional<int64_t> major = firmwareMajor(dev.Firmware)) return *major < 6;
  return base::equalFoldASCII(base::trimSpace(dev.Transport), "udp");
}

int portVon(const driver::Device& dev) {
  return dev.Port > 0 && dev.Port <= 65535 ? static_cast<int>(dev.Port) : dravo::kProtokollPort;
}

bool zaehlerWacht::luecke(uint8_t type, uint8_t pno, base::Time at) {
  if (!enabled || type != dravo::kEVT) return false;
  // The cast makes the count wrap, so 0 after 255 is no gap. The first event only sets the
  // baseline; a repeated number does count as a gap.
  const bool gap = seen && pno != static_cast<uint8_t>(last + 1);
  // Stored even on a gap, so 5, 9, 10 yields one gap and not two.
  last = pno;
  seen = true;
  if (!gap) return false;
  // Suppressed gaps leave the time stamp alone: of gaps at 0 s, 0.6 s and 1.2 s, the first and
  // last are reported.
  if (!letzteLuecke.isZero() && at.sub(letzteLuecke) < 1s) return false;
  letzteLuecke = at;
  return true;
}

stromAbfrage neueStromAbfrage(const std::vector<driver::BusModule>& module,
                              const driver::Device& dev) {
  stromAbfrage a;
  // The empty list makes fragen return at once, so no poll runs over TCP.
  if (!nurUDP(dev)) return a;
  for (const driver::BusModule& m : module)
    if (auto it = m.Options.find("hasCurrent");
        it != m.Options.end() && it->second.isBool() && it->second.asBool())
      a.module.push_back(m.Address);
  return a;
}

void stromAbfrage::fragen(packetStream& s) {
  if (module.empty()) return;
  // Counts before testing, so the first poll falls on the fourth call, not the first.
  if (++takt % 4 != 0) return;
  for (int64_t a : module) {
    // The address's low byte serves as both packet number and payload. A failed send is ignored
    // and the next module is still asked.
    const uint8_t b = static_cast<uint8_t>(a);
    const std::array<uint8_t, 1> p{b};
    (void)s.SendPno(kCmdCurrentGet, b, p);
  }
}

base::Result<std::vector<uint8_t>> heldHandle::tun(uint8_t cmd, std::vector<uint8_t> payload,
                                                   base::Duration timeout) {
  // Fills the single slot, so a second caller blocks here until tryRecv below empties it. Any
  // early return added in between would lock the handle for good.
  mu.send(base::Unit{});
  // With room for one answer, the stream can still deliver after this caller has given up, without
  // blocking.
  const base::Chan<heldResp> reply = base::Chan<heldResp>::make(1);
  heldReq r{.cmd = cmd, .payload = std::move(payload), .timeout = timeout, .reply = reply};
  bool genommen = false;
  // The queue has no buffer, so genommen turns true only once the stream has really taken the
  // request.
  base::select(base::sendCase(reqs, std::move(r), [&] { genommen = true; }),
               base::timeoutCase(uhr, timeout));
  std::optional<heldResp> a;
  // The second wait starts afresh: with a 900 ms timeout, up to 0.9 s for the hand-over and then
  // 1.9 s for the answer.
  if (genommen)
    base::select(base::recvCase(reply, [&](std::optional<heldResp> x) { a = std::move(x); }),
                 base::timeoutCase(uhr, timeout + 1s));
  (void)mu.tryRecv();
  if (!a) return base::fail(errGehaltenBeendet());
  if (a->err) return base::fail(*a->err);
  return std::move(a->payload);
}

Driver::Driver(driver::Requester request, net::Network& netz)
    : request_(std::move(request)), netz_(netz) {
  if (!request_)
    request_ = [this](const std::string& host, int64_t port, const std::string& transport,
                      uint8_t cmd, const std::vector<uint8_t>& payload,
                      base::Duration timeout) -> base::Result<std::vector<uint8_t>> {
      const int p = port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
      base::Result<dravo::Packet> a =
          dravo::Request(host, p, transport, cmd, payload, timeout, netz_);
      if (!a) return base::fail(a.error());
      return std::vector<uint8_t>(a->Payload.begin(), a->Payload.end());
    };
  // The dialers capture this and use netz_ by reference, so the network must outlive the driver.
  dialStream_ = [this](const std::string& host, int port, base::Duration timeout) {
    return alsStrom(dravo::DialTCPStream(host, port, timeout, netz_));
  };
  dialUDPStream_ = [this](const std::string& host, int port, base::Duration timeout) {
    return alsStrom(dravo::DialUDPStream(host, port, timeout, netz_));
  };
}

Driver::~Driver() { aufgaben_.stop(); }

std::shared_ptr<Driver> New(driver::Requester request, net::Network& netz) {
  return std::make_shared<Driver>(std::move(request), netz);
}

base::Result<void> Driver::busLocked() const {
  // Only reads the flag; success reserves nothing for the caller.
  if (fwBusy.load()) return base::fail(std::string(kFirmwareLaeuft.name), &kFirmwareLaeuft);
  return {};
}

base::Result<std::vector<uint8_t>> Driver::einmal(const driver::Device& dev,
                                                  const std::string& transport, uint8_t cmd,
                                                  const std::vector<uint8_t>& payload,
                                                  base::Duration timeout) {
  return request_(dev.Host, portVon(dev), transport, cmd, payload, timeout);
}

base::Result<std::vector<uint8_t>> Driver::requestVia(std::string transport, uint8_t cmd,
                                                      const std::vector<uint8_t>& payload,
                                                      base::Duration timeout,
                                                      const driver::Device& dev) {
  // Must come before the handle lookup, which is meant for TCP requests only.
  if (transport == "tcp" && nurUDP(dev)) transport = "udp";
  if (transport == "tcp")
    if (std::shared_ptr<heldHandle> h = heldFor(dev.Host)) return h->tun(cmd, payload, timeout);
  return einmal(dev, transport, cmd, payload, timeout);
}

// Entries are keyed by host alone, without the port, so lookups need the same host text.
void Driver::registerHeld(const std::string& host, std::shared_ptr<heldHandle> h) {
  gehalten_.anmelden(host, std::move(h));
}

void Driver::unregisterHeld(const std::string& host, const std::shared_ptr<heldHandle>& h) {
  gehalten_.abmelden(host, h);
}

std::shared_ptr<heldHandle> Driver::heldFor(const std::string& host) const {
  return gehalten_.fuer(host);
}

void Driver::streamEndeMerken(const std::string& host, const driver::StreamEnde& e) {
  gehalten_.endeMerken(host, e);
}

std::optional<driver::StreamEnde> Driver::LetztesStreamEnde(const driver::Device& dev) const {
  return gehalten_.letztesEnde(dev.Host);
}

}  // namespace talvor::sirdal::drivers::s88
