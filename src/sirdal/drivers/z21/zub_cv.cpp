// Accessory decoders' CVs by accessory POM on the host's CV line: the watches, the read that
// leaves its answer to them, and the synchronous write.
#include <algorithm>

#include "base/format.h"
#include "sirdal/drivers/z21/nachrichten.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {

namespace {

// Checks shared by watch, read and write. Reads and watches pass no value, which skips the last
// check; a watch passes an empty protocol, which counts as DCC.
base::Result<void> zubPruefen(std::string_view protokoll, int64_t cv,
                              std::optional<int64_t> wert) {
  const std::string p = protokollName(protokoll);
  if (!p.empty() && p != "dcc")
    return base::fail(
        ungueltig(base::errorf("Zubehör-CVs gibt es nur bei DCC, nicht bei %s", p)));
  if (cv < 1 || cv > kCVMax)
    return base::fail(ungueltig(base::errorf("CV %d außerhalb 1…%d", cv, kCVMax)));
  if (wert && (*wert < 0 || *wert > 255))
    return base::fail(ungueltig(base::errorf("CV-Wert %d außerhalb 0…255", *wert)));
  return {};
}

// The public methods call this early just to refuse a bad address before a line or job is made;
// the number itself is worked out again in zubPOMDraht.
base::Result<int64_t> zubDraht(int64_t adresse) {
  base::Result<int64_t> d = Leitung(adresse);
  if (!d) return base::fail(ungueltig(d.error()));
  return d;
}

// The wire number the POM command names: 4 higher when the station counts by RCN-213. Without
// the station's counting the command might reach another decoder, so it is not sent.
base::Result<int64_t> zubPOMDraht(int64_t adresse, const cvGeraet& g) {
  base::Result<int64_t> d = zubDraht(adresse);
  if (!d) return d;
  auto [rcn213, bekannt] = g.rcn213Bekannt();
  // With RCN-213 counting a wire number of 10 goes out as 14, otherwise it stays 10.
  if (bekannt) return *d + (rcn213 ? 4 : 0);
  // Without any system state the counting may simply not have arrived yet, so this gets the
  // timeout code and invites a retry. The cases below have a state that does not tell the
  // counting.
  if (!g.standBekannt)
    return base::fail(cvFehler("cv_zeitablauf",
                               "die Z21 hat ihren Systemzustand nicht gemeldet — nichts gesendet, "
                               "gleich noch einmal"));
  // A station of 1.42 or later that still leaves the byte empty is not told to update.
  if (g.fw >= 142)
    return base::fail(cvFehler(
        "rcn213_unklar",
        base::sprintf("die Z21 (Firmware %d.%02d) meldet in ihrem Systemzustand keine "
                      "Weichenzählung — ohne sie träfe die Zubehör-CV womöglich einen anderen "
                      "Decoder",
                      g.fw / 100, g.fw % 100)));
  return base::fail(cvFehler("rcn213_unklar",
                             "die Z21 meldet ihre Weichenzählung nicht (erst ab Firmware 1.42) — "
                             "ohne sie träfe die Zubehör-CV womöglich einen anderen Decoder"));
}

}  // namespace

// Tells whether a new read would be superfluous: true only if at least one watch matches and each
// matching one is already tied to a job. A watch added after the read was bound has no job yet, so
// the result is false and another read is started for it.
bool cvLeitung::nachstossen(int64_t adresse, int64_t cv) {
  base::MutexLock lock(mu);
  bool gefunden = false;
  for (const std::shared_ptr<zubHoerer>& h : hoerer) {
    if (h->adresse != adresse || h->cv != cv) continue;
    if (!h->auftrag) return false;
    gefunden = true;
  }
  return gefunden;
}

base::Result<driver::Abo<driver::CVAnswer>> Driver::WatchAccessoryCV(const driver::Device& dev,
                                                                     int64_t address, int64_t cv) {
  if (base::Result<void> p = zubPruefen("", cv, std::nullopt); !p) return base::fail(p.error());
  if (base::Result<int64_t> d = zubDraht(address); !d) return base::fail(d.error());
  std::shared_ptr<cvLeitung> l = cvLeitungMachen(dev);
  auto h = std::make_shared<zubHoerer>();
  h->adresse = address;
  h->cv = cv;
  // With room for one answer and dropNewest on delivery, an answer not yet fetched is kept and a
  // later one is dropped.
  h->ch = base::Chan<driver::CVAnswer>::make(1);
  {
    base::MutexLock lock(l->mu);
    l->hoerer.push_back(h);
  }
  // The cancel function holds the line weakly, so a subscription kept by its caller does not keep
  // the line alive, and cancelling after the line is gone does nothing.
  std::weak_ptr<cvLeitung> schwach = l;
  return driver::Abo<driver::CVAnswer>{h->ch, [schwach, h] {
                                         std::shared_ptr<cvLeitung> l = schwach.lock();
                                         if (!l) return;
                                         base::MutexLock lock(l->mu);
                                         // The watch has to leave the list before the loop below,
                                         // or it would find itself there and the job would never
                                         // be given up. A second cancel erases nothing and stops
                                         // here, as does a watch without a job.
                                         if (std::erase(l->hoerer, h) == 0 || !h->auftrag) return;
                                         // The last watch of its read: nobody waits for it.
                                         for (const std::shared_ptr<zubHoerer>& o : l->hoerer)
                                           if (o->auftrag == h->auftrag) return;
                                         (void)h->auftrag->verlassen.offer(base::Unit{},
                                                                     base::Offer::dropNewest);
                                       }};
}

// Returns once the job is started or refused. The answer takes another way: binden ties the
// waiting watches to the job, and zustellen later offers them the value or the error.
base::Result<void> Driver::ReadAccessoryCV(const driver::Ctx& ctx, driver::Device dev,
                                           driver::AccessoryCVCommand c) {
  if (base::Result<void> p = zubPruefen(c.Protocol, c.CV, std::nullopt); !p) return p;
  if (base::Result<int64_t> d = zubDraht(c.Address); !d) return base::fail(d.error());
  std::shared_ptr<cvLeitung> l = cvLeitungMachen(dev);
  if (l->nachstossen(c.Address, c.CV)) return {};
  std::shared_ptr<cvAuftrag> job = neuerAuftrag(cvArt::zubLesen, c.CV);
  job->zubehoer = true;
  const int64_t adresse = c.Address;
  const int64_t cv = c.CV;
  // The frame is built from the device record because the wire number depends on the station's
  // counting, which may not be known when the read is asked for.
  job->bauen = [adresse, cv](const cvGeraet& g) -> base::Result<Bytes> {
    base::Result<int64_t> w = zubPOMDraht(adresse, g);
    if (!w) return base::fail(w.error());
    base::Result<Bytes> r = POMZubehoerLiesByte(*w, cv);
    if (!r) return base::fail(ungueltig(r.error()));
    return r;
  };
  // Both pointers are weak to avoid ownership cycles: the job stores these functions, and the line
  // owns watches that in turn own the job. Strong captures would keep all of them alive.
  std::weak_ptr<cvLeitung> schwach = l;
  std::weak_ptr<cvAuftrag> auftrag = job;
  job->binden = [schwach, auftrag, adresse, cv] {
    std::shared_ptr<cvLeitung> l = schwach.lock();
    std::shared_ptr<cvAuftrag> a = auftrag.lock();
    if (!l || !a) return;
    base::MutexLock lock(l->mu);
    // Only watches without a job are taken; one tied to an earlier read keeps waiting for that
    // read's answer.
    for (const std::shared_ptr<zubHoerer>& h : l->hoerer)
      if (h->adresse == adresse && h->cv == cv && !h->auftrag) h->auftrag = a;
  };
  job->zustellen = [schwach, auftrag](int64_t wert, const std::optional<base::Error>& err, bool) {
    std::shared_ptr<cvLeitung> l = schwach.lock();
    std::shared_ptr<cvAuftrag> a = auftrag.lock();
    if (!l || !a) return;
    base::MutexLock lock(l->mu);
    // Matching is by job, not by address and CV, so a watch that joined after binding gets nothing
    // from this read. Errors are delivered the same way, inside the answer.
    for (const std::shared_ptr<zubHoerer>& h : l->hoerer)
      if (h->auftrag == a)
        h->ch.offer(driver::CVAnswer{.Value = wert, .Exakt = true, .Err = err},
                    base::Offer::dropNewest);
  };
  // The frame argument is empty because bauen supplies it. The wait for the line is limited by
  // zubWarteMax, 1 s by default.
  return hauptgleisStarten(ctx, job, {}, cvz_.zubWarteMax, dev);
}

base::Result<void> Driver::WriteAccessoryCV(const driver::Ctx& ctx, driver::Device dev,
                                            driver::AccessoryCVCommand c) {
  // Passing the value turns on the 0 to 255 check that reads skip.
  if (base::Result<void> p = zubPruefen(c.Protocol, c.CV, c.Value); !p) return p;
  if (base::Result<int64_t> d = zubDraht(c.Address); !d) return base::fail(d.error());
  // No binden or zustellen is set here, so the outcome goes back to the caller and not to the
  // watches.
  std::shared_ptr<cvAuftrag> job = neuerAuftrag(cvArt::pomSchreiben, c.CV);
  job->zubehoer = true;
  job->bauen = [adresse = c.Address, cv = c.CV, wert = c.Value](const cvGeraet& g)
      -> base::Result<Bytes> {
    base::Result<int64_t> w = zubPOMDraht(adresse, g);
    if (!w) return base::fail(w.error());
    base::Result<Bytes> r = POMZubehoerSchreibeByte(*w, cv, wert);
    if (!r) return base::fail(ungueltig(r.error()));
    return r;
  };
  // Waits for the job's outcome, unlike the read; the number it yields is dropped, since only
  // success or failure matters to the caller.
  base::Result<int64_t> w = hauptgleisZugriff(ctx, job, {}, dev);
  if (!w) return base::fail(w.error());
  return {};
}

driver::Bekannt Driver::AccessoryCVHoert(const driver::Device& dev) const {
  std::shared_ptr<cvLeitung> l = cvLeitungDa(dev);
  // Without a line nothing is known about the host yet, so both flags stay false; asking does not
  // create one.
  if (!l) return {};
  base::MutexLock lock(l->mu);
  auto [ja, bekannt] = l->geraet.railComBekannt();
  // The first flag is set only together with the second, so a caller that looks at it alone never
  // takes an unknown state for a yes.
  return {ja && bekannt, bekannt};
}

driver::Bekannt Driver::WeichenZaehlungRCN213(const driver::Device& dev) const {
  std::shared_ptr<cvLeitung> l = cvLeitungDa(dev);
  if (!l) return {};
  // The record belongs to the line and is read under the line's mutex; the driver's mutex is not
  // held at this point.
  base::MutexLock lock(l->mu);
  auto [ja, bekannt] = l->geraet.rcn213Bekannt();
  return {ja && bekannt, bekannt};
}

}  // namespace talvor::sirdal::drivers::z21
