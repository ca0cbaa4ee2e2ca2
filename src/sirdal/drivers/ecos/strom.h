// What the driver's event streams (locomotives, feedback) share: the sink on the host's shared
// connection with its block queue and end signal, the reason the task ends with, the wait for
// the consumer, and the start and end steps of the task (Driver::stromStarten).
#pragma once

#include <memory>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/select.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/ecos/client.h"

namespace talvor::sirdal::drivers::ecos {

inline constexpr size_t kStromBlockKap = 256;

struct stromKern {
  driver::Device dev{};
  std::shared_ptr<ecos::client> c{};
  uint64_t senke = 0;
  base::Chan<Block> bloecke = base::Chan<Block>::make(kStromBlockKap);
  base::Chan<base::Unit> endeSignal = base::Chan<base::Unit>::make(1);
  Weg grund{};

  // Registers the sink: blocks beyond the queue's room and a second end signal are dropped,
  // so the client's read task never waits.
  void anmelden() {
    senke = c->setSink(ecos::senke{
        .fn = [q = bloecke](const Block& b) { (void)q.offer(b, base::Offer::dropNewest); },
        .abriss = [q = endeSignal] { (void)q.offer(base::Unit{}, base::Offer::dropNewest); }});
  }
  void lokalEnde(const base::Context& ctx) {
    grund = {std::string(driver::kWegLokal), ctx.err().value_or(base::canceled())};
  }
};

template <class E>
struct strom : stromKern {
  base::Chan<E> ereignisse;

  explicit strom(size_t kap) : ereignisse(base::Chan<E>::make(kap)) {}
  // False when the context ended while the consumer did not take the event.
  bool warteSende(const base::Context& ctx, E e) {
    bool gesendet = false;
    base::select(base::sendCase(ereignisse, e, [&] { gesendet = true; }),
                 base::recvCase(ctx.done()));
    if (!gesendet) lokalEnde(ctx);
    return gesendet;
  }
};

}  // namespace talvor::sirdal::drivers::ecos
