/*
 * Fetches the locomotive list for the import over one short connection, then asks for each
 * locomotive's function icons on the same connection. Pictures take a separate path: WebBasis
 * forms the web address from the station's host, and FetchLokBild loads one image over HTTP by the
 * picture's kind and number.
 */
#include "sirdal/drivers/ecos/lokliste.h"

#include <set>

#include "base/format.h"
#include "base/http/client.h"
#include "base/net/addr.h"
#include "base/text_trim.h"
#include "netzadresse/urlhost.h"
#include "sirdal/drivers/ecos/kurz.h"

namespace talvor::sirdal::drivers::ecos {

std::string Lok::BildSchluessel() const {
  if ((BildArt == "user" && BildNr >= 0) || (BildArt == "internal" && BildNr > 3))
    return base::sprintf("%s:%d", BildArt, BildNr);
  return "";
}

std::vector<LokFn> ParseFuncIcons(const Block& b) {
  std::vector<LokFn> fns;
  if (!b.OK()) return fns;
  for (const Zeile& z : b.Zeilen)
    for (const Option& o : z.Optionen) {
      if (o.Name != "funcicon") continue;
      const std::vector<std::string_view> teile = kommaTeile(o.Wert);
      if (teile.size() < 2) continue;
      std::optional<int64_t> nr = base::parseDecimal(base::trimSpace(teile[0]));
      std::optional<int64_t> icon = base::parseDecimal(base::trimSpace(teile[1]));
      // Entries with an icon number of 0 or 1 are left out, as are those with unreadable numbers.
      if (!nr || *nr < 0 || !icon || *icon <= 1) continue;
      // With three parts the third must read "moment"; a fourth part makes the function momentary
      // whatever it says. So "3,7" gives a lasting function 3 with icon 7, and "3,7,moment" a
      // momentary one.
      const bool moment =
          teile.size() >= 4 || (teile.size() == 3 && base::trimSpace(teile[2]) == "moment");
      fns.push_back({*nr, *icon, moment});
    }
  return fns;
}

base::Result<std::vector<Lok>> FetchLokliste(const std::string& host, base::Duration frist,
                                             net::Network& netz) {
  base::Result<std::unique_ptr<kurzVerbindung>> k = oeffneKurzVerbindung(host, frist, netz);
  if (!k) return base::fail(base::Error::wrap(
      base::sprintf("ECoS %s nicht erreichbar: %s", host, k.error().message()), {k.error()}));
  kurzVerbindung& kv = **k;
  base::Result<Block> b = kv.frage("queryObjects", kObjLokVerwalter,
                                   {"name", "addr", "protocol", "locodesc"});
  if (!b) return base::fail(b.error());
  if (!b->OK()) {
    // An older station does not know the picture description.
    b = kv.frage("queryObjects", kObjLokVerwalter, {"name", "addr", "protocol"});
    if (!b) return base::fail(b.error());
    if (!b->OK())
      return base::fail(
          base::errorf("ECoS lehnt die Lok-Abfrage ab: Code %d (%s)", b->EndCode, b->EndText));
  }
  std::vector<Lok> loks;
  std::set<int64_t> gesehen;
  for (Lok& l : ParseLoks(*b)) {
    // Checked before the insert, so the list ends at the limit and no further locomotive costs a
    // query below.
    if (loks.size() >= kLoklisteMax) break;
    if (gesehen.insert(l.ObjektID).second) loks.push_back(std::move(l));
  }
  for (Lok& l : loks) {
    // One question per locomotive, all within the connection's single deadline, so `frist` must
    // cover the whole list. A failed exchange discards the list, while a refusal just leaves that
    // locomotive without functions, as ParseFuncIcons returns none for it.
    base::Result<Block> f = kv.frage("get", l.ObjektID, {"funcicon"});
    if (!f) return base::fail(f.error());
    l.Fns = ParseFuncIcons(*f);
    if (l.Fns.size() > kLokFnMax) l.Fns.resize(kLokFnMax);
  }
  return loks;
}

std::string WebBasis(const std::string& host) {
  std::string name = host;
  if (auto hp = net::splitHostPort(host)) name = hp->first;
  // A colon left after the port is split off means an IPv6 address, which a URL needs in square
  // brackets.
  if (name.find(':') == std::string::npos) return "http://" + name + ":80";
  return "http://[" + name + "]:80";
}

base::Result<std::string> FetchLokBild(const std::string& basis, const std::string& art,
                                       int64_t nr, base::Duration frist) {
  // The kind goes into the query unescaped, so just these two words are let through.
  if (art != "internal" && art != "user") return base::fail("Lokbild: keine Bildquelle");
  // Only a base of a plain host: a host text with a path or query would fetch elsewhere.
  std::string_view host = basis;
  if (host.starts_with("http://")) host.remove_prefix(7);
  if (!basis.starts_with("http://") || !netzadresse::hostFuerURL(host))
    return base::fail(base::errorf("Lokbild: ungültige Adresse der Zentrale %q", host));
  base::Result<http::ClientAntwort> a =
      http::Get(base::sprintf("%s/loco/image?type=%s&index=%d", basis, art, nr), frist, kLokBildMax);
  if (!a) return base::fail(a.error());
  if (a->status != 200) return base::fail(base::errorf("Lokbild: HTTP %d", a->status));
  // A web page sent with status 200 must not pass for an image.
  if (!a->contentType.starts_with("image/"))
    return base::fail(base::errorf("Lokbild: kein Bild (%s)", a->contentType));
  return std::move(a->body);
}

}  // namespace talvor::sirdal::drivers::ecos
