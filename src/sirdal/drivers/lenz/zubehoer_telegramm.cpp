/*
 * Turns a turnout address into a wire number and the wire into the telegram that switches one of
 * its two outputs. The address is shifted by the interface's offset and checked first; the wire
 * then picks the short or the long command, and both share the same final byte. Each builder
 * checks output and wire again, so it can be called without the address step. Nothing here keeps
 * state or sends: failures come back as errors before a telegram exists.
 */
#include "base/format.h"
#include "base/text_trim.h"
#include "sirdal/drivers/lenz/zubehoer.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

std::string klein(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Must pass before befehlsByte, where a larger output would spill into the bits of the wire
// position.
base::Result<void> ausgangPruefen(int64_t ausgang) {
  if (ausgang == 0 || ausgang == 1) return {};
  return base::fail(base::sprintf("lenz: Ausgang %d — es gibt nur 0 und 1", ausgang));
}

// The lowest bit is the output, the next two are the wire's place within its decoder, and 0x08
// means on. Wire 5, output 1, on: 5 % 4 = 1 gives 0x02, together 0x8B.
uint8_t befehlsByte(int64_t draht, int64_t ausgang, bool an) {
  return static_cast<uint8_t>(0x80 | (an ? 0x08 : 0) | ((draht % 4) << 1) | ausgang);
}

}  // namespace

// Surrounding space and ASCII case do not matter, and an empty protocol counts as DCC.
base::Result<void> zubehoerProtokollPruefen(std::string_view protokoll) {
  const std::string p = klein(base::trimSpace(protokoll));
  if (p.empty() || p == "dcc") return {};
  if (p == "mm" || p == "mm2" || p == "motorola")
    return base::fail(
        "Motorola-Zubehör kann die XpressNet-Zentrale nicht — die Weiche bitte als DCC führen");
  return base::fail(base::sprintf("unbekanntes Zubehörprotokoll %q", protokoll));
}

int64_t weichenVersatz(const driver::Device& dev) {
  // The comparison is exact: a missing option, a non-string value or "Roco" with a capital all
  // give 0.
  const json::Value* v = dev.Options ? dev.Options->find("lenzWeichenversatz") : nullptr;
  return v && v->isString() && v->asString() == "roco" ? -4 : 0;
}

base::Result<int64_t> weicheDrahtBis(int64_t adresse, int64_t versatz, int64_t hoechsteAdresse,
                                     int64_t hoechsterDraht) {
  if (adresse < 1 || adresse > hoechsteAdresse)
    return base::fail(
        base::sprintf("lenz: Weichenadresse %d außerhalb 1…%d", adresse, hoechsteAdresse));
  // With the offset −4 address 5 becomes wire 0, and address 4 becomes −1 and is refused below.
  const int64_t draht = adresse + versatz - 1;
  if (draht < 0)
    return base::fail(base::sprintf(
        "lenz: Weiche %d liegt in Roco-Zählung auf Decoder 0 — den erreicht die XpressNet-Zentrale "
        "nicht (erste Weiche ist dort die 5)",
        adresse));
  if (draht > hoechsterDraht)
    return base::fail(
        base::sprintf("lenz: Weichenadresse %d mit Versatz %d ergibt Draht %d — erlaubt ist 0…%d",
                      adresse, versatz, draht, hoechsterDraht));
  return draht;
}

base::Result<void> drahtPruefen(int64_t draht) {
  // Wires 2040…2043 divide to 510, which is decoder 511 when counted from 1.
  if (draht / 4 == 510)
    return base::fail(base::sprintf(
        "lenz: Draht %d liegt auf Decoder %d — das ist der DCC-Rundruf an ALLE Zubehördecoder und "
        "würde die ganze Anlage umstellen",
        draht, 511));
  if (draht >= 2044)
    return base::fail(base::sprintf(
        "lenz: Draht %d bräuchte Decoder %d — eine Zubehöradresse hat nur 9 Bit, der Befehl träfe "
        "still eine andere Weiche",
        draht, 512));
  return {};
}

base::Result<Telegramm> zubehoerBefehl(int64_t draht, int64_t ausgang, bool an) {
  if (base::Result<void> r = ausgangPruefen(ausgang); !r) return base::fail(r.error());
  if (draht < 0 || draht > kDrahtMaxKurz)
    return base::fail(base::sprintf("lenz: Draht %d außerhalb 0…%d", draht, kDrahtMaxKurz));
  // The upper limit of 1023 keeps the decoder index at 255 or less, so it fits its byte.
  return Telegramm{0x52, {static_cast<uint8_t>(draht / 4), befehlsByte(draht, ausgang, an)}};
}

base::Result<Telegramm> zubehoerBefehlWeit(int64_t draht, int64_t ausgang, bool an) {
  if (base::Result<void> r = ausgangPruefen(ausgang); !r) return base::fail(r.error());
  if (draht < 0 || draht > kDrahtMaxWeit)
    return base::fail(base::sprintf("lenz: Draht %d außerhalb 0…%d", draht, kDrahtMaxWeit));
  if (base::Result<void> r = drahtPruefen(draht); !r) return base::fail(r.error());
  const int64_t decoder = draht / 4;
  // The decoder index is split over two bytes, high part first. Wire 1030 has index 257, giving 1
  // and 1; with output 0 switched on the last byte is 0x8C.
  return Telegramm{0x53,
                   {static_cast<uint8_t>(draht / 1024), static_cast<uint8_t>(decoder & 0xFF),
                    befehlsByte(draht, ausgang, an)}};
}

// Negative wires take the short branch, which refuses them.
base::Result<Telegramm> zubehoerBefehlFuer(int64_t draht, int64_t ausgang, bool an) {
  return draht >= 1024 ? zubehoerBefehlWeit(draht, ausgang, an)
                       : zubehoerBefehl(draht, ausgang, an);
}

// The output is part of the key, so the two outputs of one turnout have separate alarms.
std::string weckerSchluessel(const std::string& host, int64_t draht, int64_t ausgang) {
  return base::sprintf("%s|%d|%d", host, draht, ausgang);
}

}  // namespace talvor::sirdal::drivers::lenz
