/*
 * Turns driving, function and track power commands into CAN frames and hands them to the one
 * client kept for each host. Locomotive commands first pass two checks, analog refusal and then
 * address range, so a refused address sends nothing. mu_ guards the client and cancel maps,
 * schalt_.mu the waiting second offs; the destructor takes them one after the other, never nested.
 */
#include "sirdal/drivers/cs3/cs3.h"

#include "base/format.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::drivers::cs3 {

namespace {

// Only the low 14 bits of an address reach the loc ID; a larger one would drive another
// locomotive, and a function number travels in one byte.
constexpr int64_t kAdresseMax = 0x3FFF;
constexpr int64_t kFunktionMax = 255;

base::Result<void> adressePruefen(int64_t adresse) {
  if (adresse < 0 || adresse > kAdresseMax)
    return base::fail(driver::BefehlUngueltig(
        base::sprintf("Lokadresse %d an der CS3 liegt außerhalb 0…%d", adresse, kAdresseMax)));
  return {};
}

}  // namespace

base::Result<void> keinAnalog(std::string_view protokoll, int64_t adresse) {
  if (driver::IstAnalog(protokoll))
    return base::fail(driver::AnalogAbsage{.Grund = "falsche_zentrale"}.Error());
  // This range lies above kAdresseMax (16383), so the callers run this check before
  // adressePruefen: 20001 then gets the refusal "kein_digital" and not the plain out-of-range
  // error.
  if (adresse >= 20001 && adresse <= 32767)
    return base::fail(driver::AnalogAbsage{.Grund = "kein_digital"}.Error());
  return {};
}

Driver::Driver(net::Network& netz) : netz_(netz) {}

Driver::~Driver() {
  std::map<std::string, std::shared_ptr<canClient>> alle;
  std::map<int64_t, zweitesAus> offen;
  std::map<uint64_t, base::CancelFunc> abbrueche;
  {
    base::MutexLock lock(mu_);
    // Copied so that the cancels and closes below run without mu_ held; a task that needs the lock
    // to finish can then get it before stop() joins it.
    alle = clients_;
    abbrueche = abbrueche_;
  }
  for (auto& [nr, abbruch] : abbrueche) abbruch();
  {
    base::MutexLock lock(schalt_.mu);
    offen = std::move(schalt_.offen);
    schalt_.offen.clear();
  }
  for (auto& [nr, z] : offen) z.halt.close();
  // The read tasks wait in their sockets: closing them ends the tasks.
  for (auto& [host, c] : alle) c->close();
  aufgaben_.stop();
}

std::shared_ptr<Driver> New(net::Network& netz) { return std::make_shared<Driver>(netz); }

std::shared_ptr<canClient> Driver::hostClient(const std::string& host) {
  base::MutexLock lock(mu_);
  // operator[] leaves a null pointer for a new host, filled before the lock goes, so two
  // simultaneous first callers share one client.
  std::shared_ptr<canClient>& c = clients_[host];
  if (!c) c = std::make_shared<canClient>(host, netz_, aufgaben_);
  return c;
}

base::Result<void> Driver::SetLocoSpeed(const driver::Ctx&, driver::Device dev,
                                        driver::LocoCommand c) {
  if (base::Result<void> a = keinAnalog(c.Protocol, c.Address); !a) return a;
  if (base::Result<void> a = adressePruefen(c.Address); !a) return a;
  std::shared_ptr<canClient> k = client(dev);
  const bool halt = c.Emergency || c.Speed <= 0;
  const SendeArt art = halt ? SendeArt::halt : SendeArt::normal;
  // An emergency skips the direction frame. On a plain stop, such as Speed 0, a failed direction
  // frame is ignored so that the speed frame that stops the locomotive is still tried; only a
  // normal drive command gives up.
  if (!c.Emergency) {
    base::Result<void> r =
        k->senden(BuildLocoDirection(c.Protocol, c.Address, c.Direction != "reverse"), art);
    if (!r && !halt) return r;
  }
  return k->senden(BuildLocoSpeed(c.Protocol, c.Address, c.Speed, c.SpeedSteps, c.Emergency), art);
}

base::Result<void> Driver::SetLocoFunction(const driver::Ctx&, driver::Device dev,
                                           driver::FunctionCommand c) {
  if (base::Result<void> a = keinAnalog(c.Protocol, c.Address); !a) return a;
  if (base::Result<void> a = adressePruefen(c.Address); !a) return a;
  if (c.Function < 0 || c.Function > kFunktionMax)
    return base::fail(driver::BefehlUngueltig(
        base::sprintf("Funktion %d an der CS3 liegt außerhalb 0…%d", c.Function, kFunktionMax)));
  return client(dev)->send(BuildLocoFunction(c.Protocol, c.Address, c.Function, c.Active));
}

base::Result<void> Driver::SetTrackPower(const driver::Ctx&, driver::Device dev, bool on) {
  std::shared_ptr<canClient> k = client(dev);
  if (on) return k->send(BuildSystemPower(true));
  return k->sendeHalt(BuildSystemPower(false));
}

}  // namespace talvor::sirdal::drivers::cs3
