// Arbitrary station events through every decoder of the Ostrel driver. The payload is copied
// to a buffer of exactly its length, so the sanitizer catches any read past it; what a decoder
// makes must fit the wire's fields (addresses, wires and CVs in their ranges).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sirdal/drivers/ostrel/ostrel.h"

using namespace talvor::sirdal::drivers::ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  talvor::dravo::Packet p{.Type = talvor::dravo::kEVT, .Cmd = data[0], .Pno = data[1]};
  p.Payload.assign(data + 2, data + size);
  const talvor::base::Time at{};
  if (auto l = decodeLocoEvent(p, at)) {
    if (l->empty() || l->size() > 8) std::abort();
    for (const auto& e : *l)
      if (e.Address < 0 || e.Address > 0x7FFF || e.Function < 0 || e.Function > 127) std::abort();
  }
  if (auto t = decodeTachrinEvent(p, at))
    if (!t->Tachrin || t->Tachrin->Value < 0 || t->Tachrin->Value > 0xFFFF) std::abort();
  if (auto b = decodeBoosterStatusEvent(p, at))
    if (b->BoosterStatus.size() % 3 != 0 || b->BoosterStatus.empty()) std::abort();
  if (auto z = decodeZubehoerEvent(p, at))
    if (!z->Zubehoer || z->Zubehoer->Draht > 0x7FFF || z->Zubehoer->Wert > 127) std::abort();
  if (auto a = decodeAccessoryCVEvent(p))
    if (a->cv < 1 || a->cv > 65536 || a->draht > 0x7FFF) std::abort();
  if (auto i = decodeLocoInfoEvent(p))
    if (i->data.size() + 5 != p.Payload.size()) std::abort();
  if (auto id = decodeLocoIDEvent(p))
    if (id->Addr == 0 || id->UID == 0) std::abort();
  return 0;
}
