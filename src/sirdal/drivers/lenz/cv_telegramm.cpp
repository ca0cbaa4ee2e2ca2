// The CV telegrams and the answers that belong to them.
#include "base/format.h"
#include "sirdal/drivers/lenz/cv.h"
#include "sirdal/drivers/lenz/fahren.h"
#include "sirdal/drivers/lenz/verbindung.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

bool istEinByte61(const Telegramm& t) { return t.Kopf == 0x61 && t.Daten.size() == 1; }

// Refusals must be direct answers: the same bytes in a telegram marked Ungefragt match neither
// istPomQuittung nor istPomErgebnis.
bool istAbsage(const Telegramm& t) {
  return !t.Ungefragt && istEinByte61(t) &&
         (t.Daten[0] == 0x80 || t.Daten[0] == 0x81 || t.Daten[0] == 0x82);
}

// 0x02 is missing from this set: istProgStart adds it as a sign that programming began, while
// istProgAntwort must not take it for a result.
bool istProgInfo(uint8_t b) {
  return b == 0x11 || b == 0x12 || b == 0x13 || b == 0x1F || b == 0x80 || b == 0x81 || b == 0x82;
}

base::Result<void> cvPruefen(int64_t cv) {
  if (cv < 1 || cv > 1024)
    return base::fail(
        base::errorf("%w: lenz: CV %d außerhalb 1…1024", driver::ErrBefehlUngueltig(), cv));
  return {};
}

base::Result<void> wertPruefen(int64_t wert) {
  if (wert < 0 || wert > 255)
    return base::fail(
        base::errorf("%w: lenz: CV-Wert %d außerhalb 0…255", driver::ErrBefehlUngueltig(), wert));
  return {};
}

}  // namespace

const base::Error& ErrCV7Gesperrt() {
  static const base::Error e(
      "lenz: CV 7 am Hauptgleis zu schreiben ist gesperrt. Im Decoder ist sie nur lesbar "
      "(Versionsnummer), an der LZV200 schaltet sie dagegen den Einstellmodus der ZENTRALE ein — "
      "Gleisspannung, Strombegrenzung und RailCom hängen daran. Lesen geht.",
      kCV7Gesperrt);
  return e;
}

const base::Error& ErrAnNachAus() {
  static const base::Error e(
      "lenz: Einschalten verworfen — in der Zwischenzeit wurde der Fahrstrom abgeschaltet. Der "
      "spätere Wille gilt; zum Einschalten bitte erneut drücken.",
      kAnNachAus);
  return e;
}

base::Result<CVTeile> cvBlock(int64_t cv) {
  if (base::Result<void> r = cvPruefen(cv); !r) return base::fail(r.error());
  // 1024 is 0x400 and would give a high part of 4, but the telegrams have room for 0 to 3 above
  // their base byte: a read would become 0x1C and a result 0x18, outside the range istProgAntwort
  // accepts. Hence the wrap to 0, 0, a pair no other CV produces.
  if (cv == 1024) return CVTeile{0, 0};
  return CVTeile{static_cast<uint8_t>(cv >> 8), static_cast<uint8_t>(cv & 0xFF)};
}

base::Result<Telegramm> progLeseBefehl(int64_t cv) {
  base::Result<CVTeile> b = cvBlock(cv);
  if (!b) return base::fail(b.error());
  // CV 300 is 0x012C, so the telegram is 22 19 2C; CV 1024 gives 22 18 00.
  return Telegramm{0x22, {static_cast<uint8_t>(0x18 + b->hoch), b->tief}, false};
}

base::Result<Telegramm> progSchreibBefehl(int64_t cv, int64_t wert) {
  if (base::Result<void> r = wertPruefen(wert); !r) return base::fail(r.error());
  base::Result<CVTeile> b = cvBlock(cv);
  if (!b) return base::fail(b.error());
  // Same split as the read, on base 0x1C: value 5 into CV 300 gives 23 1D 2C 05. The cast of the
  // value loses nothing because wertPruefen has limited it to one byte.
  return Telegramm{
      0x23, {static_cast<uint8_t>(0x1C + b->hoch), b->tief, static_cast<uint8_t>(wert)}, false};
}

// Ungefragt is deliberately not looked at, unlike in istProgAntwort: the start may arrive as a
// broadcast, a result must be a direct answer.
bool istProgStart(const Telegramm& t) {
  if (t.Kopf == 0x01 && t.Daten.size() == 1) return t.Daten[0] == 0x04;
  return istEinByte61(t) && (t.Daten[0] == 0x02 || istProgInfo(t.Daten[0]));
}

bool istProgAntwort(const Telegramm& t) {
  if (t.Ungefragt) return false;
  // 0x10 marks a register-mode result; 0x14 to 0x17 are direct mode with the high part of the CV
  // in the low two bits.
  if (t.Kopf == 0x63 && t.Daten.size() == 3)
    return t.Daten[0] == 0x10 || (t.Daten[0] >= 0x14 && t.Daten[0] <= 0x17);
  return istEinByte61(t) && istProgInfo(t.Daten[0]);
}

// Guards against taking a late result of an earlier CV. Info messages and register-mode results
// carry no CV to compare and pass. For CV 300 a direct result must begin 15 2C; 14 2C belongs to
// CV 44 and is rejected. A CV outside 1…1024 matches no direct result.
bool antwortPasstZurCV(const Telegramm& t, int64_t cv) {
  if (t.Kopf != 0x63 || t.Daten.size() != 3 || t.Daten[0] == 0x10) return true;
  base::Result<CVTeile> b = cvBlock(cv);
  return b && t.Daten[0] - 0x14 == b->hoch && t.Daten[1] == b->tief;
}

base::Error progInfoFehler(uint8_t info) {
  // The preset text stays for any byte the switch does not know, so an unexpected info still ends
  // as a CV error.
  driver::CVFehler f{"cv_zeitablauf", "unbekannte Programmierinfo"};
  switch (info) {
    case 0x11:
      f = {"cv_nack", "die Zentrale meldet nur „bereit“ - vom Decoder kam keine Antwort"};
      break;
    case 0x12:
      f = {"cv_kurzschluss", "Kurzschluss am Programmiergleis"};
      break;
    case 0x13:
      f = {"cv_nack",
           "der Decoder hat nicht geantwortet — steht die Lok auf dem Programmiergleis und hat sie "
           "Kontakt?"};
      break;
    case 0x1F:
      f = {"cv_belegt", "die Zentrale programmiert gerade"};
      break;
    case 0x80:
      f = {"cv_zeitablauf", "Übertragungsfehler zur Zentrale — bitte wiederholen"};
      break;
    case 0x81:
      f = {"cv_belegt", "die Zentrale ist gerade beschäftigt"};
      break;
    case 0x82:
      f = {"befehl_unbekannt",
           "die Zentrale kennt diesen Befehl nicht oder ist nicht im Programmiermodus"};
      break;
    default:
      break;
  }
  return f.Error();
}

base::Error cvFehlerAus(const base::Error& e) {
  const InterfaceFehler* i = e.as<InterfaceFehler>();
  if (i && i->Code == 0x08)
    return driver::CVFehler{"cv_belegt", "an dieser Zentrale programmiert gerade ein anderes Gerät"}
        .Error();
  // A time-out reported by the interface (code 0x02) and an answer that never came here end in the
  // same CV error, so callers need not tell them apart.
  if ((i && i->Code == 0x02) || e.is(kKeineAntwort))
    return driver::CVFehler{"cv_zeitablauf", "die Zentrale hat nicht geantwortet"}.Error();
  return e;
}

base::Result<CVTeile> pomCVTeile(int64_t cv) {
  if (base::Result<void> r = cvPruefen(cv); !r) return base::fail(r.error());
  // The main track counts from zero, so CV 300 becomes 299 = 0x012B, sent as 1 and 0x2B. CV 1024
  // becomes 3 and 0xFF and needs no special case, unlike in cvBlock.
  return CVTeile{static_cast<uint8_t>((cv - 1) >> 8), static_cast<uint8_t>((cv - 1) & 0xFF)};
}

base::Result<Telegramm> pomLeseBefehl(int64_t adresse, int64_t cv) {
  base::Result<AdressBytes> a = lokAdresse(adresse);
  if (!a) return base::fail(a.error());
  base::Result<CVTeile> c = pomCVTeile(cv);
  if (!c) return base::fail(c.error());
  // The high part is at most 3 and 0xE4 has its two lowest bits clear, so the OR cannot disturb
  // the command bits. Reading CV 8 of locomotive 3 gives E6 30 00 03 E4 07 00; the last byte is a
  // filler where the write carries its value.
  return Telegramm{
      0xE6, {0x30, a->hoch, a->tief, static_cast<uint8_t>(0xE4 | c->hoch), c->tief, 0x00}, false};
}

base::Result<Telegramm> pomSchreibBefehl(int64_t adresse, int64_t cv, int64_t wert) {
  // Checked ahead of everything else, so a write to CV 7 is refused with this reason even when
  // value or address are wrong too. Both errors are wrapped.
  if (cv == 7)
    return base::fail(base::errorf("%w: %w", driver::ErrBefehlUngueltig(), ErrCV7Gesperrt()));
  if (base::Result<void> r = wertPruefen(wert); !r) return base::fail(r.error());
  base::Result<AdressBytes> a = lokAdresse(adresse);
  if (!a) return base::fail(a.error());
  base::Result<CVTeile> c = pomCVTeile(cv);
  if (!c) return base::fail(c.error());
  // Value 6 into CV 29 of locomotive 1000 gives E6 30 C3 E8 EC 1C 06.
  return Telegramm{0xE6,
                   {0x30, a->hoch, a->tief, static_cast<uint8_t>(0xEC | c->hoch), c->tief,
                    static_cast<uint8_t>(wert)},
                   false};
}

bool istPomQuittung(const Telegramm& t) {
  // The acknowledgement 01 04 is accepted whether or not it is marked Ungefragt; a refusal has to
  // be a direct answer.
  if (t.Kopf == 0x01 && t.Daten.size() == 1 && t.Daten[0] == 0x04) return true;
  return istAbsage(t);
}

bool istPomErgebnis(const Telegramm& t) {
  if (!t.Ungefragt && t.Kopf == 0x64 && t.Daten.size() == 4 && t.Daten[0] == 0x24) return true;
  return istAbsage(t);
}

}  // namespace talvor::sirdal::drivers::lenz
