// mfx configuration cells over the station: reading lists of CVs (every index the station
// returns), writing single cells with acknowledgement and read-back. One operation per station
// at a time (the client's opMu); it owns the connection's sink meanwhile.
#include <map>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/cs3/cs3.h"

namespace talvor::sirdal::drivers::cs3 {

namespace {

using namespace std::chrono_literals;

// CV, index and value travel in one byte each, and the decoder's address in 14 bits: anything
// else would reach another cell or another decoder.
base::Result<void> sidPruefen(int64_t sid) {
  // 0x3FFF is 16383, the largest number that fits in 14 bits.
  if (sid < 1 || sid > 0x3FFF)
    return base::fail(
        driver::BefehlUngueltig(base::sprintf("ungültige mfx-SID %d (1..16383)", sid)));
  return {};
}

base::Result<void> bytePruefen(std::string_view was, int64_t v) {
  if (v < 0 || v > 255)
    return base::fail(
        driver::BefehlUngueltig(base::sprintf("mfx-%s %d liegt außerhalb 0…255", was, v)));
  return {};
}

bool fuerDecoder(const Frame& f, int64_t sid) {
  // The upper six bits share a byte with the marker 0x40, the lower eight follow. SID 300 is
  // 0x12C, so the bytes must be 0x41 and 0x2C. Callers check the frame's length first.
  return f.Data[2] == (0x40 | ((sid >> 8) & 0x3F)) && f.Data[3] == (sid & 0xFF);
}

// Removes the sink when the operation ends, whichever way.
struct SinkWeg {
  // Must be declared after the `OpSperre`: destruction runs in reverse, so the sink goes while the
  // station is still held. The other way round it could remove the next operation's sink.
  canClient& c;
  ~SinkWeg() { c.setSink(nullptr); }
};

}  // namespace

base::Result<std::vector<CVCell>> Driver::ReadConfigCVs(const std::string& host, int64_t sid,
                                                        const std::vector<int64_t>& cvs,
                                                        base::Duration timeout) {
  if (base::Result<void> p = sidPruefen(sid); !p) return base::fail(p.error());
  // The whole list is checked before the first request, so one bad CV means nothing is sent.
  for (int64_t cv : cvs)
    if (base::Result<void> p = bytePruefen("CV", cv); !p) return base::fail(p.error());
  std::shared_ptr<canClient> c = hostClient(host);
  canClient::OpSperre op(*c);
  struct Tabelle {
    base::Mutex mu{"cs3.mfx.tabelle", kRangHandler};
    std::map<std::pair<int64_t, int64_t>, int64_t> zellen TALVOR_GUARDED_BY(mu);
  };
  // The sink holds its own share of the table, so the table lives as long as the sink does.
  auto tabelle = std::make_shared<Tabelle>();
  c->setSink([tabelle, sid](const Frame& f) {
    if (f.Cmd != kCmdReadConfig || !f.Response || f.Data.size() < 7 || !fuerDecoder(f, sid)) return;
    base::MutexLock lock(tabelle->mu);
    // The key is CV, then index, which also sorts the result. A repeated answer overwrites its
    // cell and does not raise the count that the wait loop watches.
    tabelle->zellen[{f.Data[5], f.Data[4]}] = f.Data[6];
  });
  SinkWeg weg{*c};
  base::Clock& uhr = netz_.clock();
  const uint32_t locID = mfxLocID(sid);
  for (int64_t cv : cvs) {
    if (base::Result<void> r = c->send(
            buildReadConfig(locID, 0, static_cast<uint8_t>(cv), static_cast<uint8_t>(kLeseAnzahl)));
        !r)
      return base::fail(r.error());
    uhr.sleep(kLeseAbstand);
  }
  // `timeout` only picks one of two upper limits: 700 ms gives 6 s, while 2 s, zero or a negative
  // value gives 20 s.
  const base::Duration grenze = timeout > 0s && timeout < 2s ? 6s : 20s;
  const base::Time ende = uhr.now().add(grenze);
  size_t vorher = 0;
  int ruhig = 0;
  bool erster = true;
  while (uhr.now().before(ende)) {
    uhr.sleep(kLeseTakt);
    size_t n = 0;
    {
      base::MutexLock lock(tabelle->mu);
      n = tabelle->zellen.size();
    }
    // Reading ends early once the number of cells has stood still for `kRuhigeTakte` rounds in a
    // row. Counts of 4, 9, 9, 9 take `ruhig` through 0, 0, 1, 2. The first round has nothing to
    // compare with. If no decoder answers, the count stays at zero and the result is an empty
    // list, not an error.
    if (!erster && n == vorher) {
      if (++ruhig >= kRuhigeTakte) break;
    } else {
      ruhig = 0;
    }
    erster = false;
    vorher = n;
  }
  std::vector<CVCell> aus;
  // The sink is still installed and may be writing, so the copy needs the lock. It is released
  // before `weg` removes the sink.
  base::MutexLock lock(tabelle->mu);
  for (const auto& [schluessel, wert] : tabelle->zellen)
    aus.push_back({schluessel.first, schluessel.second, wert});
  return aus;
}

base::Result<int64_t> Driver::WriteConfigCV(const std::string& host, int64_t sid, int64_t cv,
                                            int64_t index, int64_t wert, base::Duration timeout) {
  if (base::Result<void> p = sidPruefen(sid); !p) return base::fail(p.error());
  if (base::Result<void> p = bytePruefen("CV", cv); !p) return base::fail(p.error());
  if (base::Result<void> p = bytePruefen("Index", index); !p) return base::fail(p.error());
  if (base::Result<void> p = bytePruefen("Wert", wert); !p) return base::fail(p.error());
  std::shared_ptr<canClient> c = hostClient(host);
  canClient::OpSperre op(*c);
  // One place is enough: the first matching acknowledgement counts, later ones are dropped, and
  // the sink never blocks.
  base::Chan<int64_t> quittung = base::Chan<int64_t>::make(1);
  c->setSink([quittung, sid, cv, index](const Frame& f) {
    // Decoder, index and CV must all match, so a late acknowledgement for another cell is not
    // taken for this one. The value itself is not compared but passed on.
    if (f.Cmd != kCmdWriteConfig || !f.Response || f.Data.size() < 8 || !fuerDecoder(f, sid) ||
        f.Data[4] != index || f.Data[5] != cv || f.Data[7] != 0xC0)
      return;
    (void)quittung.offer(f.Data[6], base::Offer::dropNewest);
  });
  SinkWeg weg{*c};
  if (base::Result<void> r =
          c->send(buildWriteConfig(mfxLocID(sid), static_cast<uint8_t>(index),
                                   static_cast<uint8_t>(cv), static_cast<uint8_t>(wert)));
      !r)
    return base::fail(r.error());
  std::optional<int64_t> v;
  // A timeout of zero or less means the default `kQuittungsFrist`. If time runs out first, `v`
  // stays empty and the error below is returned.
  base::select(base::recvCase(quittung, [&](std::optional<int64_t> x) { v = x; }),
               base::timeoutCase(netz_.clock(), timeout <= 0s ? kQuittungsFrist : timeout));
  if (v) return *v;
  return base::fail(base::errorf(
      "keine Quittung vom Decoder (cv 0x%02X index 0x%02X) — Gleisstrom an? Lok angemeldet?", cv,
      index));
}

base::Result<std::vector<driver::MfxCVCell>> Driver::ReadMfxConfig(const driver::Ctx&,
                                                                   driver::Device dev, int64_t sid,
                                                                   std::vector<int64_t> cvs) {
  // 2 s is not below the 2 s threshold, so this read gets the long limit of 20 s.
  base::Result<std::vector<CVCell>> r = ReadConfigCVs(dev.Host, sid, cvs, 2s);
  if (!r) return base::fail(r.error());
  std::vector<driver::MfxCVCell> aus;
  aus.reserve(r->size());
  for (const CVCell& z : *r) aus.push_back({z.CV, z.Index, z.Value});
  return aus;
}

base::Result<int64_t> Driver::WriteMfxConfig(const driver::Ctx&, driver::Device dev, int64_t sid,
                                             driver::MfxCVCell zelle) {
  base::Result<int64_t> w = WriteConfigCV(dev.Host, sid, zelle.CV, zelle.Index, zelle.Value, 2s);
  if (!w) return base::fail(w.error());
  // The write has released the station by now, so the read can take it. 700 ms selects the 6 s
  // limit. If the read fails or lacks this index, the acknowledged value is returned, since the
  // write itself succeeded.
  base::Result<std::vector<CVCell>> zurueck = ReadConfigCVs(dev.Host, sid, {zelle.CV}, 700ms);
  if (zurueck)
    for (const CVCell& z : *zurueck)
      if (z.Index == zelle.Index) return z.Value;
  return *w;
}

base::Result<void> Driver::WriteMfxCells(const driver::Ctx&, driver::Device dev, int64_t sid,
                                         std::vector<driver::MfxCVCell> zellen) {
  // Cells are checked and written one by one. The first failure stops the run, and cells before it
  // stay written; there is no read-back here.
  for (const driver::MfxCVCell& z : zellen)
    if (base::Result<int64_t> w = WriteConfigCV(dev.Host, sid, z.CV, z.Index, z.Value, 2s); !w)
      return base::fail(w.error());
  return {};
}

}  // namespace talvor::sirdal::drivers::cs3
