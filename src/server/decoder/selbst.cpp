// CV access through the stations that answer CVs themselves (Z21, XpressNet, ECoS).
#include "base/json_record.h"
#include "server/antwort.h"
#include "server/decoder/antworten.h"
#include "server/decoder/decoder.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

std::string_view gleisWort(bool prog) { return prog ? "Programmiergleis" : "Hauptgleis/POM"; }

}  // namespace

// False means that no self-answering station matches the device and nothing was written to w, so
// the caller can still take another way. True means the request is finished here, also after an
// error or a cancellation.
bool Decoder::cvSelbstLesen(http::ResponseWriter& w, http::Request& r, bool progGleis,
                            const drv::Device& dev, const drv::CVReadCommand& c) {
  std::shared_ptr<drv::CVSelfProgrammer> st = drv::MatchCVSelfProgrammer(registry().get(), dev);
  if (!st) return false;
  const base::Context ctx = r.context();
  // Placeholder only: a branch either assigns the real result or returns before the check below.
  base::Result<int64_t> wert = base::fail("");
  if (progGleis) {
    // Has to precede the track access; on false the request ends without a read.
    if (!cvProgVorab(ctx, w, st, cvAnhaltenGewollt(r), dev)) return true;
    wert = st->ReadCVProgTrack(ctx, dev, c.CV);
  } else {
    // Only the main track addresses a single locomotive, so the programming track skips this
    // check.
    if (c.Address < 1) {
      textAntwort(w, 400, "Lokadresse fehlt");
      return true;
    }
    wert = st->ReadCVPom(ctx, dev, c);
  }
  if (!wert) {
    // The request was cancelled, so nothing is logged or answered.
    if (ctx.err()) return true;
    s_.logf("CV %d lesen über %s (%s) fehlgeschlagen: %v", c.CV, interfaceName(dev.ID),
            gleisWort(progGleis), wert.error());
    // The 504 is sent only if cvFehlerAntwort has not already answered; otherwise w would get two
    // replies.
    if (!cvFehlerAntwort(w, wert.error())) textAntwort(w, 504, wert.error().message());
    return true;
  }
  s_.logf("CV %d gelesen: %d (%s, Zentrale antwortet selbst).", c.CV, *wert, gleisWort(progGleis));
  // One read is one entry: value 3 is reported with reads {3}.
  writeJSON(
      w,
      cvLeseAntwort{
          .cv = c.CV, .address = c.Address, .value = *wert, .confirmed = true, .reads = {*wert}});
  return true;
}

// Same contract for the return value as cvSelbstLesen.
bool Decoder::cvSelbstSchreiben(http::ResponseWriter& w, http::Request& r, bool progGleis,
                                const drv::Device& dev, const drv::CVWriteCommand& c) {
  std::shared_ptr<drv::CVSelfProgrammer> st = drv::MatchCVSelfProgrammer(registry().get(), dev);
  if (!st) return false;
  const base::Context ctx = r.context();
  base::Result<void> ok;
  if (progGleis) {
    if (!cvProgVorab(ctx, w, st, cvAnhaltenGewollt(r), dev)) return true;
    ok = st->WriteCVProgTrack(ctx, dev, c.CV, c.Value);
  } else {
    if (c.Address < 1) {
      textAntwort(w, 400, "Lokadresse fehlt");
      return true;
    }
    // Takes the whole command because the address is needed here; the programming track gets only
    // CV and value.
    ok = st->WriteCVPom(ctx, dev, c);
  }
  if (!ok) {
    if (ctx.err()) return true;
    s_.logf("CV %d = %d schreiben über %s (%s) fehlgeschlagen: %v", c.CV, c.Value,
            interfaceName(dev.ID), gleisWort(progGleis), ok.error());
    if (!cvFehlerAntwort(w, ok.error())) textAntwort(w, 504, ok.error().message());
    return true;
  }
  s_.logf("CV %d geschrieben: %d (%s, Zentrale antwortet selbst).", c.CV, c.Value,
          gleisWort(progGleis));
  // Echoes the requested value; no read-back takes place here.
  writeJSON(w, cvSchreibAntwort{.cv = c.CV, .value = c.Value});
  return true;
}

}  // namespace talvor::server
