#include "sirdal/drivers/ostrel/ostrel.h"

#include "base/text_trim.h"
#include "sirdal/driver/analog.h"

namespace talvor::sirdal::drivers::ostrel {

std::string stationsHost(const driver::Device& dev) {
  return std::string(base::trimSpace(dev.Host));
}

Driver::Driver(driver::Requester request, net::Network& netz)
    : mfx(netz.clock()), request_(std::move(request)), netz_(netz) {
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
  dialStream_ = mitAnalog([this](const std::string& host, int port, base::Duration timeout) {
    return defaultDialStream(host, port, timeout);
  });
  bus_ = std::make_shared<const dravobus::Client>(
      [this](const std::string& host, int port, const std::string& transport, uint8_t cmd,
             std::span<const uint8_t> payload, base::Duration timeout) {
        return busRequest(host, port, transport, cmd, payload, timeout);
      },
      kBusFrist, netz_.clock());
}

Driver::~Driver() { aufgaben_.stop(); }

std::shared_ptr<Driver> New(driver::Requester request, net::Network& netz) {
  return std::make_shared<Driver>(std::move(request), netz);
}

void Driver::registerHeld(const std::string& host, std::shared_ptr<heldHandle> h) {
  gehalten_.anmelden(host, std::move(h));
}

void Driver::unregisterHeld(const std::string& host, const std::shared_ptr<heldHandle>& h) {
  gehalten_.abmelden(host, h);
}

std::shared_ptr<heldHandle> Driver::heldFor(const std::string& host) const {
  return gehalten_.fuer(host);
}

bool Driver::GehalteneVerbindungAngemeldet(const std::string& host) const {
  return heldFor(std::string(base::trimSpace(host))) != nullptr;
}

void Driver::countUnknownEvent(uint8_t cmd) {
  base::MutexLock lock(zaehlerMu_);
  if (!unknownEvt_) unknownEvt_.emplace();
  ++(*unknownEvt_)[cmd];
}

std::map<uint8_t, int64_t> Driver::UnknownEvents() const {
  base::MutexLock lock(zaehlerMu_);
  return unknownEvt_ ? *unknownEvt_ : std::map<uint8_t, int64_t>{};
}

void Driver::countStummeWiederholung(bool aufgegeben) {
  base::MutexLock lock(zaehlerMu_);
  ++stummWieder_;
  if (aufgegeben) ++stummAufgegeben_;
}

std::pair<int64_t, int64_t> Driver::StummeWiederholungen() const {
  base::MutexLock lock(zaehlerMu_);
  return {stummWieder_, stummAufgegeben_};
}

base::Result<dravo::Packet> Driver::busRequest(const std::string& host, int port,
                                               const std::string& transport, uint8_t cmd,
                                               std::span<const uint8_t> payload,
                                               base::Duration timeout) {
  const driver::Device dev{.Host = host, .Port = port, .Transport = transport};
  base::Result<std::vector<uint8_t>> a =
      requestVia(cmd, std::vector<uint8_t>(payload.begin(), payload.end()), timeout, dev);
  if (!a) return base::fail(a.error());
  return dravo::Packet{.Type = dravo::kACK, .Cmd = cmd, .Pno = 0, .Payload = std::move(*a)};
}

}  // namespace talvor::sirdal::drivers::ostrel
