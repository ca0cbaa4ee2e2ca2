/*
 * Sends one HTTP request over a fresh connection and parses the answer as it arrives. lokalAbrufen
 * first has zielAus split and check the URL, then dials, sets one deadline and starts a watcher
 * task when the context can be cancelled. austauschen writes the request and feeds each read to
 * http_parser, whose callbacks collect the answer in a Leser reached through parser.data. The
 * callbacks return 0 throughout, so completion is signalled by Leser::fertig together with pausing
 * the parser, and the read loop has to look at that flag first.
 */
#include "sirdalhost/lokal_http.h"

#include <http_parser.h>

#include <array>

#include "base/clock.h"
#include "base/format.h"
#include "base/net/addr.h"
#include "base/net/conn.h"
#include "base/net/errors.h"
#include "base/select.h"
#include "base/task_group.h"

namespace talvor::sirdalhost {
namespace {

struct ZielUrl {
  std::string hostPort;  // "127.0.0.1:7061"
  std::string pfad;      // "/api/state"
};

base::Result<ZielUrl> zielAus(std::string_view url) {
  constexpr std::string_view kSchema = "http://";
  if (!url.starts_with(kSchema)) return base::fail(base::sprintf("keine http-Adresse: %q", url));
  url.remove_prefix(kSchema.size());
  size_t schnitt = url.find('/');
  ZielUrl z{std::string(url.substr(0, schnitt)),
            schnitt == std::string_view::npos ? "/" : std::string(url.substr(schnitt))};
  base::Result<std::pair<std::string, std::string>> teile = net::splitHostPort(z.hostPort);
  if (!teile) return base::fail(teile.error());
  // Numeric hosts only: a name would need the resolver and could point anywhere.
  base::Result<net::Addr> ip = net::parseAddr(teile->first, 0);
  // IPv4 accepts the whole 127.x.x.x range, IPv6 just "::1". Text that does not parse as an
  // address fails here too.
  bool loopback = ip && (ip->isV6() ? ip->ip == "::1" : ip->ip.starts_with("127."));
  if (!loopback)
    return base::fail(base::sprintf("%q liegt nicht auf diesem Rechner", teile->first));
  return z;
}

// State of one answer while it is parsed. http_parser may hand over a header name or value in
// several pieces when it straddles two reads, so both are appended to and stored once the pair is
// known to be finished.
struct Leser {
  LokaleAntwort antwort;
  std::string feld;
  std::string wert;
  bool imWert = false;
  bool fertig = false;

  void feldAbschliessen() {
    if (!feld.empty()) antwort.kopf.add(feld, wert);
    feld.clear();
    wert.clear();
    imWert = false;
  }
};

Leser& leserVon(http_parser* p) { return *static_cast<Leser*>(p->data); }

const http_parser_settings& einstellungen() {
  static const http_parser_settings s = [] {
    http_parser_settings e{};
    e.on_header_field = [](http_parser* p, const char* at, size_t n) {
      Leser& l = leserVon(p);
      // A name piece after a value means the previous header is complete. Without the flag,
      // "Content-Le" and "ngth" from two reads would become two headers.
      if (l.imWert) l.feldAbschliessen();
      l.feld.append(at, n);
      return 0;
    };
    e.on_header_value = [](http_parser* p, const char* at, size_t n) {
      Leser& l = leserVon(p);
      l.imWert = true;
      l.wert.append(at, n);
      return 0;
    };
    e.on_headers_complete = [](http_parser* p) {
      // No further name follows the last header, so it is stored here.
      leserVon(p).feldAbschliessen();
      return 0;
    };
    e.on_body = [](http_parser* p, const char* at, size_t n) {
      leserVon(p).antwort.koerper.append(at, n);
      return 0;
    };
    e.on_message_complete = [](http_parser* p) {
      leserVon(p).fertig = true;
      // Stop here: nothing after the answer is ours.
      http_parser_pause(p, 1);
      return 0;
    };
    return e;
  }();
  return s;
}

base::Result<LokaleAntwort> austauschen(const LokaleAnfrage& anfrage, const ZielUrl& ziel,
                                        const net::ConnPtr& conn);

}  // namespace

base::Result<LokaleAntwort> lokalAbrufen(const LokaleAnfrage& anfrage, const base::Context& ctx) {
  base::Result<ZielUrl> ziel = zielAus(anfrage.url);
  if (!ziel) return base::fail(ziel.error());
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  base::Clock& uhr = base::realClock();
  // Taken before dialling, so time spent connecting is deducted from what is left for sending and
  // reading.
  base::Time frist = uhr.now().add(anfrage.zeit);

  base::Result<net::ConnPtr> c = net::dialContext(ctx, ziel->hostPort, anfrage.zeit);
  if (!c) return base::fail(c.error());
  net::ConnPtr conn = *c;
  conn->setDeadline(frist);
  // A cancelled caller must not wait for the rest of the exchange: closing the connection wakes
  // the blocked read or write at once.
  base::TaskGroup wache;
  base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
  // A context without a done channel can't be cancelled, so no watcher is started for it.
  if (ctx.done() != base::Chan<base::Unit>()) {
    wache.go([ctx, fertig, conn](base::Context) {
      bool abgebrochen = false;
      base::select(base::recvCase(ctx.done(), [&] { abgebrochen = true; }), base::recvCase(fertig));
      if (abgebrochen) (void)conn->close();
    });
  }
  base::Result<LokaleAntwort> ergebnis = austauschen(anfrage, *ziel, conn);
  // Must come before stop(): closing the channel is what wakes the watcher when nobody cancels,
  // and the join would otherwise wait for the context to end.
  fertig.close();
  wache.stop();
  // After a cancellation the exchange fails with an error of the closed connection; the caller
  // gets the context's error instead. An answer that was already complete is still returned.
  if (!ergebnis)
    if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  return ergebnis;
}

namespace {

base::Result<LokaleAntwort> austauschen(const LokaleAnfrage& anfrage, const ZielUrl& zielUrl,
                                        const net::ConnPtr& conn) {
  const ZielUrl* ziel = &zielUrl;

  std::string kopf = base::sprintf("%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n",
                                   anfrage.methode, ziel->pfad, ziel->hostPort);
  for (const auto& [name, wert] : anfrage.kopf) kopf += name + ": " + wert + "\r\n";
  // POST and PUT announce a length even with an empty body ("Content-Length: 0"), so the server
  // need not guess whether one follows.
  if (!anfrage.koerper.empty() || anfrage.methode == "POST" || anfrage.methode == "PUT")
    kopf += base::sprintf("Content-Length: %d\r\n", anfrage.koerper.size());
  kopf += "\r\n";
  kopf += anfrage.koerper;
  if (auto w = conn->write(kopf); !w) {
    (void)conn->close();
    return base::fail(w.error());
  }

  Leser leser;
  http_parser parser;
  http_parser_init(&parser, HTTP_RESPONSE);
  parser.data = &leser;
  std::array<char, 16384> puffer;
  size_t gelesen = 0;
  // Stays the result when the stream ends too early, for example after 100 bytes of a body
  // announced with 200.
  base::Result<LokaleAntwort> ergebnis = base::fail("Antwort unvollständig");
  while (true) {
    base::Result<size_t> n = conn->read(puffer);
    if (!n) {
      if (!n.error().is(net::kEOF)) {
        ergebnis = base::fail(n.error());
        break;
      }
      // The end of the stream ends an answer that has no length of its own.
      http_parser_execute(&parser, &einstellungen(), nullptr, 0);
      if (leser.fertig) ergebnis = std::move(leser.antwort);
      break;
    }
    gelesen += *n;
    // Counts raw bytes, including status line, headers and chunk framing. With a limit of 20000,
    // reads of 16384 and 3616 bytes still pass; one more byte fails before it is parsed.
    if (gelesen > anfrage.grenze) {
      ergebnis = base::fail("Antwort zu groß");
      break;
    }
    size_t genommen = http_parser_execute(&parser, &einstellungen(), puffer.data(), *n);
    // Checked before the parser's error code, because the pause set at the end of the message also
    // shows up there as an error.
    if (leser.fertig) {
      ergebnis = std::move(leser.antwort);
      break;
    }
    if (HTTP_PARSER_ERRNO(&parser) != HPE_OK || genommen != *n) {
      ergebnis = base::fail(
          base::sprintf("kaputte Antwort: %s", http_errno_description(HTTP_PARSER_ERRNO(&parser))));
      break;
    }
  }
  // No callback records the status; the parser keeps it after the message ends.
  if (ergebnis) ergebnis->status = static_cast<int>(parser.status_code);
  (void)conn->close();
  return ergebnis;
}

}  // namespace

}  // namespace talvor::sirdalhost
