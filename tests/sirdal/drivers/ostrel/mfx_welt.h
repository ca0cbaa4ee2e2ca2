// A fake Ostrel station with a Prograv at bus address 62 and one mfx decoder (UID 0x0A1B2C3D,
// SID 5, "BR86") on an in-memory network with a simulated clock, and the driver beside it.
// Each table case builds a world of its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "hilfe.h"

namespace talvor::sirdal::drivers::ostrel::test {

using namespace std::chrono_literals;

inline constexpr uint32_t kUid = 0x0A1B2C3D;

struct MfxWelt : OstrelWelt {
  explicit MfxWelt(uint8_t major = 0, uint8_t minor = 14, bool gebunden = true) {
    fake.bus().modul({.adresse = 62, .typ = 10, .name = "Prograv", .fwMajor = major,
                      .fwMinor = minor});
    fake.prograv().decoder({.uid = kUid, .sid = 5, .name = "BR86"});
    if (gebunden) fake.prograv().binden(5, kUid);
  }

  // The result of `fn`, run on a task of its own, once it has finished on the simulated clock.
  template <class T>
  std::optional<T> lauf(std::function<T()> fn, base::Duration frist = 300s) {
    base::Chan<T> c = base::Chan<T>::make(1);
    aufgaben.go([c, fn](base::Context) { c.send(fn()); });
    std::optional<T> v;
    base::select(base::recvCase(c, [&](std::optional<T> x) { v = std::move(x); }),
                 base::timeoutCase(uhr, frist));
    return v;
  }

  std::vector<fakes::ProgravAnfrage> anfragen(uint8_t op) {
    uhr.waitIdle();
    return fake.prograv().anfragen(op);
  }
  // Requests of the operation for the job (job number in bytes 6-7).
  static uint16_t jobVon(const fakes::ProgravAnfrage& a) {
    return static_cast<uint16_t>(a.payload[6] << 8 | a.payload[7]);
  }

  driver::MfxZiel ziel{.programmer = 62, .adresse = 5, .uid = kUid};
};

template <class T>
std::string text(const std::optional<base::Result<T>>& r) {
  if (!r) return "<läuft noch>";
  return *r ? std::string("<ok>") : r->error().message();
}

}  // namespace talvor::sirdal::drivers::ostrel::test
