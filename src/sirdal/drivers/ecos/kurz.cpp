/*
 * Opens a separate connection, writes one command on it and reads lines until the reply block is
 * complete. The deadline is set once, at opening, so all questions asked on the connection share
 * the same time budget. Errors from dialing, writing or reading are passed up to the caller.
 */
#include "sirdal/drivers/ecos/kurz.h"

#include "base/format.h"

namespace talvor::sirdal::drivers::ecos {

base::Result<std::optional<Block>> antwortLesen(zeilenLeser& zeilen, BlockLeser& leser) {
  for (;;) {
    base::Result<std::optional<std::string_view>> z = zeilen.naechste();
    if (!z) return base::fail(z.error());
    // The end of the stream is a success with an empty optional here; frage turns it into an
    // error.
    if (!*z) return std::optional<Block>{};
    base::Result<std::optional<Block>> b = leser.Zeile(**z);
    if (!b) return base::fail(b.error());
    if (*b && !(*b)->Event) return *b;
  }
}

base::Result<std::unique_ptr<kurzVerbindung>> oeffneKurzVerbindung(const std::string& host,
                                                                   base::Duration frist,
                                                                   net::Network& netz) {
  base::Result<net::ConnPtr> c = netz.dial(hostMitPort(host), frist);
  if (!c) return base::fail(c.error());
  (*c)->setDeadline(netz.clock().now().add(frist));
  return std::make_unique<kurzVerbindung>(*c);
}

base::Result<Block> kurzVerbindung::frage(const std::string& verb, int64_t objektID,
                                          const std::vector<std::string>& args) {
  // Checked before anything is written, so a rejected command puts nothing on the wire.
  if (base::Result<void> p = befehlPruefen(verb, args); !p) return base::fail(p.error());
  if (base::Result<size_t> w = conn_->write(BuildCmd(verb, objektID, args)); !w)
    return base::fail(w.error());
  BlockLeser leser;
  base::Result<std::optional<Block>> b = antwortLesen(zeilen_, leser);
  if (!b) return base::fail(b.error());
  if (!*b)
    return base::fail(
        base::errorf("ECoS: Verbindung endete ohne Antwort auf %s(%d)", verb, objektID));
  return std::move(**b);
}

void kurzVerbindung::schliesse() {
  // The destructor calls this too, so an explicit close beforehand must not close conn_ twice.
  if (zu_) return;
  zu_ = true;
  (void)conn_->close();
}

}  // namespace talvor::sirdal::drivers::ecos
