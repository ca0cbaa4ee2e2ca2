#include "fakes/fake_ostrel.h"

#include <algorithm>

#include "base/clock.h"
#include "base/net/network.h"

namespace talvor::fakes {

namespace {

constexpr uint8_t kREQ = 0x20, kEVT = 0x22;
constexpr uint8_t kAbo = 0x9A;

}  // namespace

std::vector<uint8_t> nutzlast(const DravoEmpfang& e) {
  if (e.raw.size() < 3) return {};
  return std::vector<uint8_t>(e.raw.begin() + 3, e.raw.end());
}
uint8_t kommando(const DravoEmpfang& e) {
  return e.raw.size() < 2 ? 0 : static_cast<uint8_t>(e.raw[1]);
}
uint8_t paketNummer(const DravoEmpfang& e) {
  return e.raw.size() < 3 ? 0 : static_cast<uint8_t>(e.raw[2]);
}

FakeOstrel::FakeOstrel(Optionen o) : o_(std::move(o)) {
  FakeDravo::Optionen d;
  d.net = o_.net;
  d.host = o_.host;
  d.port = o_.port;
  d.bootPort = o_.bootPort;
  d.udp = o_.udp;
  d.tcp = o_.tcp;
  d.type = 3;
  d.major = o_.major;
  d.minor = o_.minor;
  d.patch = o_.patch;
  d.bootMajor = o_.bootMajor;
  d.bootMinor = o_.bootMinor;
  d.beiEmpfang = [this](const DravoEmpfang& e, std::function<void(std::string)> zurueck) {
    empfang(e, std::move(zurueck));
  };
  uhr_ = &(o_.net ? *o_.net : net::realNetwork()).clock();
  dravo_ = std::make_unique<FakeDravo>(std::move(d));
}

void FakeOstrel::nack(uint8_t cmd, std::vector<uint8_t> payload) {
  dravo_->skript(cmd, DravoSkript{.nack = true, .nackPayload = std::move(payload)});
}

void FakeOstrel::empfang(const DravoEmpfang& e, std::function<void(std::string)> zurueck) {
  if (e.raw.size() < 4 || static_cast<uint8_t>(e.raw[0]) != kREQ || kommando(e) != kAbo ||
      nutzlast(e) != std::vector<uint8_t>{0x01})
    return;
  std::lock_guard l(mu_);
  auto it = std::find_if(abos_.begin(), abos_.end(), [&](const Abonnent& a) {
    return a.transport == e.transport && a.von == e.von;
  });
  if (it == abos_.end()) it = abos_.insert(abos_.end(), Abonnent{e.transport, e.von, {}, {}});
  it->zuletzt = e.at;
  it->senden = std::move(zurueck);
}

size_t FakeOstrel::abonnenten() const {
  const base::Time jetzt = uhr_->now();
  std::lock_guard l(mu_);
  return static_cast<size_t>(std::count_if(abos_.begin(), abos_.end(), [&](const Abonnent& a) {
    return jetzt.sub(a.zuletzt) <= o_.aboDauer;
  }));
}

size_t FakeOstrel::ereignis(uint8_t cmd, const std::vector<uint8_t>& payload) {
  const base::Time jetzt = uhr_->now();
  std::vector<std::function<void(std::string)>> an;
  std::string p;
  {
    std::lock_guard l(mu_);
    p = std::string{static_cast<char>(kEVT), static_cast<char>(cmd), static_cast<char>(evtPno_++)};
    p.append(payload.begin(), payload.end());
    for (const Abonnent& a : abos_)
      if (jetzt.sub(a.zuletzt) <= o_.aboDauer) an.push_back(a.senden);
  }
  for (auto& s : an) s(p);
  return an.size();
}

std::vector<DravoEmpfang> FakeOstrel::anfragen(uint8_t cmd) const {
  std::vector<DravoEmpfang> out;
  for (DravoEmpfang& e : dravo_->empfangen())
    if (e.anschluss == DravoAnschluss::protokoll && e.raw.size() >= 3 &&
        static_cast<uint8_t>(e.raw[0]) == kREQ && kommando(e) == cmd)
      out.push_back(std::move(e));
  return out;
}

}  // namespace talvor::fakes
