// Arbitrary Prograv replies through the mfx reply parsers, the cells of arbitrary groups and the
// LocoInfo ACK reader. Every input is copied to a buffer of exactly its length, so the sanitizer
// catches any read past it; what a parser accepts must hold what its checks promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sirdal/drivers/ostrel/mfx_probe.h"
#include "sirdal/drivers/ostrel/mfx_schreib_op.h"
#include "sirdal/drivers/ostrel/mfx_vertrag.h"

using namespace talvor::sirdal::drivers::ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t op = data[0], adr = data[1];
  const std::vector<uint8_t> rest(data + 2, data + size);
  if (auto h = parseMfxCfgHull(rest, adr, op)) {
    if (rest.size() < 5 || h->body.size() + 5 != rest.size()) std::abort();
    (void)parseMfxCfgStartReply(h->body);
    if (auto s = parseMfxCfgStatusReply(h->body)) {
      const auto p = mfxCfgProgressOf(*s);
      if (p.CurrentCV > 1023 || p.CurrentIndex > 252) std::abort();
    }
    (void)parseMfxCfgGroupReply(h->body);
  }
  if (auto w = parseMfxWriteReply(rest, adr, op))
    if (w->Version != 1) std::abort();
  if (auto a = locoInfoAckDaten(rest, op))
    if (a->data.size() + 5 != rest.size()) std::abort();

  // The rest as groups of 25 bytes, fetched in order.
  std::vector<mfxCfgGroupReply> gruppen;
  for (size_t i = 0; i + 25 <= rest.size(); i += 25)
    if (auto g = parseMfxCfgGroupReply(std::vector<uint8_t>(rest.begin() + i, rest.begin() + i + 25)))
      gruppen.push_back(*g);
  if (auto z = mfxCfgCellsFromGroups(gruppen, static_cast<uint16_t>(op << 8 | adr))) {
    for (size_t i = 1; i < z->size(); ++i)
      if ((*z)[i].PackedCA <= (*z)[i - 1].PackedCA) std::abort();
    (void)mfxCfgDatasetCRC(*z);
  }
  return 0;
}
