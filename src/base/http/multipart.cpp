/*
 * Splits a multipart body in two stages. A shared scan checks the framing and records each named
 * part as an offset and length, copying no data. The two public functions then turn those places
 * into strings: one copies every part out of a view, the other takes over the body's buffer for
 * one chosen part. A framing error ends the scan, so a caller gets either the whole map or an
 * error.
 */
#include "base/http/multipart.h"

#include <cctype>
#include <optional>

#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::http {

namespace {

// The value of `key` among the ";"-separated parameters, quotes taken off.
std::string parameter(std::string_view kopf, std::string_view key) {
  size_t pos = 0;
  while (pos < kopf.size()) {
    size_t ende = kopf.find(';', pos);
    if (ende == std::string_view::npos) ende = kopf.size();
    std::string_view teil = base::trimSpace(kopf.substr(pos, ende - pos));
    pos = ende + 1;
    // Pieces without "=" are passed over: in `form-data; name="a"` the first piece is skipped and
    // the second yields a.
    const size_t gleich = teil.find('=');
    if (gleich == std::string_view::npos) continue;
    if (!base::equalFoldASCII(base::trimSpace(teil.substr(0, gleich)), key)) continue;
    std::string_view wert = base::trimSpace(teil.substr(gleich + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (wert.size() >= 2 && wert.front() == '"' && wert.back() == '"')
      wert = wert.substr(1, wert.size() - 2);
    return std::string(wert);
  }
  return {};
}

}  // namespace

namespace {

// Offsets into the body rather than views, so they can still be applied after the owning string is
// handed on.
struct TeilStelle {
  std::string dateiname;
  size_t ab = 0, laenge = 0;
};

// The parts' places in the body: the first part of each name, in the order of their names.
base::Result<std::map<std::string, TeilStelle>> teileFinden(std::string_view contentType,
                                                            std::string_view body,
                                                            size_t maxTeile) {
  const std::string grenze = parameter(contentType, "boundary");
  if (grenze.empty() || grenze.size() > 200) return base::fail("keine Multipart-Grenze");
  const std::string trenner = "--" + grenze;
  size_t pos = body.find(trenner);
  if (pos == std::string_view::npos) return base::fail("Multipart-Grenze fehlt im Inhalt");
  std::map<std::string, TeilStelle> teile;
  size_t anzahl = 0;
  // Each round starts with pos on a delimiter. With boundary X, `--X\r\nH\r\n\r\nab\r\n--X--`
  // gives kopfEnde 6, datenAb 10, naechste 12 and so length 2; the next round starts at 14 and
  // ends on the closing "--".
  for (;;) {
    pos += trenner.size();
    if (body.substr(pos, 2) == "--") return teile;
    if (body.substr(pos, 2) != "\r\n") return base::fail("Multipart-Inhalt beschädigt");
    pos += 2;
    const size_t kopfEnde = body.find("\r\n\r\n", pos);
    if (kopfEnde == std::string_view::npos) return base::fail("Multipart-Kopf unvollständig");
    const std::string_view kopf = body.substr(pos, kopfEnde - pos);
    const size_t datenAb = kopfEnde + 4;
    // The CRLF before a delimiter belongs to the delimiter, so it is left out of the part's data.
    const size_t naechste = body.find("\r\n" + trenner, datenAb);
    if (naechste == std::string_view::npos) return base::fail("Multipart-Inhalt unvollständig");
    // Counts nameless and repeated parts too, though neither enters the map.
    if (++anzahl > maxTeile) return base::fail("zu viele Multipart-Teile");
    std::string name, datei;
    for (size_t z = 0; z <= kopf.size();) {
      size_t e = kopf.find("\r\n", z);
      // For the last line, e becomes the head's size, which pushes z past it and ends the loop.
      if (e == std::string_view::npos) e = kopf.size();
      const std::string_view zeile = kopf.substr(z, e - z);
      z = e + 2;
      const size_t dp = zeile.find(':');
      if (dp == std::string_view::npos) continue;
      if (!base::equalFoldASCII(base::trimSpace(zeile.substr(0, dp)), "Content-Disposition"))
        continue;
      name = parameter(zeile.substr(dp + 1), "name");
      datei = parameter(zeile.substr(dp + 1), "filename");
    }
    if (!name.empty() && !teile.contains(name))
      teile[name] = {std::move(datei), datenAb, naechste - datenAb};
    pos = naechste + 2;
  }
}

}  // namespace

base::Result<std::map<std::string, FormTeil>> MultipartLesen(std::string_view contentType,
                                                             std::string_view body,
                                                             size_t maxTeile) {
  base::Result<std::map<std::string, TeilStelle>> stellen =
      teileFinden(contentType, body, maxTeile);
  if (!stellen) return base::fail(stellen.error());
  std::map<std::string, FormTeil> teile;
  for (auto& [name, s] : *stellen)
    teile[name] = {std::move(s.dateiname), std::string(body.substr(s.ab, s.laenge))};
  return teile;
}

base::Result<std::map<std::string, FormTeil>> MultipartUebernehmen(std::string_view contentType,
                                                                   std::string&& body,
                                                                   std::string_view gross,
                                                                   size_t maxTeile) {
  base::Result<std::map<std::string, TeilStelle>> stellen =
      teileFinden(contentType, body, maxTeile);
  if (!stellen) return base::fail(stellen.error());
  std::map<std::string, FormTeil> teile;
  std::optional<TeilStelle> behalten;
  // The other parts are copied out first, because the erasing below destroys their bytes.
  for (auto& [name, s] : *stellen) {
    if (name == gross) {
      behalten = s;
      continue;
    }
    teile[name] = {std::move(s.dateiname), body.substr(s.ab, s.laenge)};
  }
  // The tail goes before the front: erasing the front first would shift the offset at which the
  // tail begins.
  if (behalten) {
    // Cut down to the part where it lies: the bytes move inside the buffer, none is allocated.
    body.erase(behalten->ab + behalten->laenge);
    body.erase(0, behalten->ab);
    teile[std::string(gross)] = {std::move(behalten->dateiname), std::move(body)};
  }
  return teile;
}

}  // namespace talvor::http
