// The Prograv's way into its bootloader: proved running, it gets 0xFE once and the list is read
// until it shows the bootloader; a second 0xFE is never sent. Whenever the module's state cannot
// be proved, nothing is sent at all, and the message says so.
#include <cctype>

#include "base/format.h"
#include "base/text_trim.h"
#include "server/bus/bus.h"
#include "server/firmware/busfw.h"
#include "server/firmware/busfw_journal.h"
#include "server/firmware/firmware.h"
#include "server/server.h"
#include "sirdal/drivers/ostrel/busfw.h"

namespace talvor::server {

namespace {

namespace db = sirdal::dravobus;
namespace ost = sirdal::drivers::ostrel;

constexpr const char* kHinweis =
    "Geht immer: den Prograv mit gedrücktem Prog-Taster einschalten, dann bleibt er im "
    "Bootloader und Dravo-Talvor überträgt ohne Anstoß.";

int64_t millis(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

base::Result<bool> modulImBootloader(const base::Result<std::vector<db::Module>>& liste,
                                     int64_t adresse) {
  if (!liste) return base::fail(liste.error());
  for (const db::Module& m : *liste) {
    if (m.Address != adresse) continue;
    if (m.Type == 10) return m.Bootloader;
    return base::fail(base::Error(
        base::sprintf("unter Adresse %d steht laut frischem Bestand kein Prograv (Typ %d) — Bus "
                      "neu einlesen",
                      adresse, m.Type),
        &kListeOhneCVProg));
  }
  return base::fail(base::Error(
      base::sprintf("Modul %d fehlt im frischen Modulbestand des Ostrels — Bus neu einlesen",
                    adresse),
      &kListeOhneCVProg));
}

std::string cvProgOstrelZuAltSatz(const project::Interface& itf) {
  if (itf.DeviceID != 3 || interfaceIstNV(itf)) return "";
  std::string klein;
  for (char c : itf.Firmware) klein += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (klein.find("bootloader") != std::string::npos) return "";
  std::vector<int64_t> zahlen;
  for (size_t i = 0; i < itf.Firmware.size() && zahlen.size() < 3;) {
    if (!std::isdigit(static_cast<unsigned char>(itf.Firmware[i]))) {
      ++i;
      continue;
    }
    int64_t n = 0;
    for (; i < itf.Firmware.size() && std::isdigit(static_cast<unsigned char>(itf.Firmware[i])); ++i)
      n = std::min<int64_t>(n * 10 + (itf.Firmware[i] - '0'), 1'000'000);
    zahlen.push_back(n);
  }
  if (zahlen.size() < 3 || zahlen[0] >= 4) return "";
  const std::vector<int64_t> mindest{3, 4, 7};
  if (!std::lexicographical_compare(zahlen.begin(), zahlen.end(), mindest.begin(), mindest.end()))
    return "";
  std::string name(base::trimSpace(itf.Name));
  if (name.empty()) name = "Dravo-Ostrel";
  return base::sprintf(
             "Der Ostrel „%s“ hat Firmware %s; die Frage, mit der Dravo-Talvor vor dem Anstoß "
             "prüft, ob der Prograv läuft, reicht er erst ab 3.4.7 sicher an das Modul weiter — "
             "es wurde NICHTS gesendet. Bitte zuerst den Ostrel aktualisieren.",
             name, base::sprintf("%d.%d.%d", zahlen[0], zahlen[1], zahlen[2])) +
         " " + kHinweis;
}

namespace {

base::Result<void> anstossenUndWarten(const base::Context& ctx, base::Clock& uhr,
                                      const cvProgEinstieg& e) {
  e.status("Modul wird in den Bootloader geschickt …");
  base::Result<void> k = e.kick(ctx);
  if (!k && k.error().is(ost::kErrAnstossNichtGesendet)) {
    e.notiz("bootloader", "0xFE NICHT gesendet: " + k.error().message());
    return base::fail(base::errorf(
        "der Bootloader-Anstoß konnte nicht gesendet werden (%v) — es wurde NICHTS gesendet und "
        "nichts geflasht; bitte erneut starten",
        k.error().message()));
  }
  e.notiz("bootloader", k ? std::string("0xFE einmal gesendet, bestätigt")
                          : "0xFE einmal gesendet, unbestätigt: " + k.error().message());
  const base::Time start = uhr.now();
  std::string letzteListe, letzterBeweis;
  const auto notieren = [&](std::string& letzter, const char* art, int n, const std::string& t) {
    if (t == letzter) return;
    letzter = t;
    e.notiz(art, base::sprintf("Abfrage %d (%d ms): %s", n, millis(uhr.now().sub(start)), t));
  };
  for (int n = 1;; ++n) {
    if (!uhr.sleepCtx(ctx, e.intervall)) return base::fail(*ctx.err());
    base::Result<bool> l = e.liste();
    if (l && *l) {
      e.notiz("bootloader", base::sprintf("Bootloader nach %d Abfrage(n), %d ms gemeldet", n,
                                          millis(uhr.now().sub(start))));
      return {};
    }
    notieren(letzteListe, "bootloader", n,
             l ? std::string("Liste zeigt Anwendung") : "Liste: " + l.error().message());
    base::Result<bool> b = e.beweis();
    if (b && *b) {
      e.notiz("bootloader",
              base::sprintf("Anwendung antwortet nach dem 0xFE weiter (Abfrage %d) — Abbruch, kein "
                            "zweiter Anstoß",
                            n));
      return base::fail(
          std::string("Der Bootloader-Anstoß (0xFE) wurde einmal gesendet, das Modul antwortet "
                      "aber weiter als laufende Anwendung — es wurde nichts übertragen. Bitte das "
                      "Update erneut starten.") +
          " " + kHinweis);
    }
    notieren(letzterBeweis, "beweis", n,
             b ? std::string("kein Beweis: keine Antwort als Anwendung")
               : "kein Beweis: " + b.error().message());
    if (uhr.now().sub(start) >= e.grenze) {
      e.notiz("bootloader",
              base::sprintf("Bootloader nach %d Abfrage(n), %d ms nicht gemeldet (zuletzt %s; %s) "
                            "— Abbruch ohne weiteres 0xFE",
                            n, millis(uhr.now().sub(start)), letzteListe, letzterBeweis));
      return base::fail(
          "Das Modul hat sich nach dem Bootloader-Anstoß (0xFE, einmal gesendet) eine Minute lang "
          "weder als „Bootloader“ gemeldet noch als Anwendung geantwortet. Ein zweiter Anstoß "
          "folgt bewusst nicht; es wurde nichts übertragen. Bitte den Bus neu einlesen und das "
          "Update erneut starten — steht das Modul dort als „Bootloader“, überträgt es ohne "
          "neuen Anstoß.");
    }
    e.status(base::sprintf("Warte auf den Bootloader … (%d s)",
                           std::chrono::duration_cast<std::chrono::seconds>(uhr.now().sub(start))
                               .count()));
  }
}

}  // namespace

base::Result<void> cvProgBootloaderBetreten(const base::Context& ctx, base::Clock& uhr,
                                            const cvProgEinstieg& e) {
  e.status("Frage das Modul, ob seine Anwendung läuft …");
  base::Result<bool> b = e.beweis();
  if (b && *b) {
    e.notiz("beweis", "Anwendung antwortet selbst (0x98 ACK mit Echo) — 0xFE folgt sofort");
    return anstossenUndWarten(ctx, uhr, e);
  }
  e.notiz("beweis", b ? std::string("kein Beweis: keine Antwort als Anwendung")
                      : "kein Beweis: " + b.error().message());
  base::Result<bool> l = e.liste();
  if (!l && l.error().is(kListeOhneCVProg)) {
    e.notiz("bootloader", "Liste gelesen, aber kein Prograv dort (" + l.error().message() +
                              ") — nichts gesendet");
    return base::fail(base::sprintf(
        "Das Modul hat nicht als laufende Anwendung geantwortet, und der Ostrel führt es gerade "
        "nicht als Prograv (%v) — es wurde NICHTS gesendet. Bitte das Update erneut starten.",
        l.error().message()));
  }
  if (!l) {
    e.notiz("bootloader", "Liste nicht lesbar (" + l.error().message() + ") — nichts gesendet");
    return base::fail(base::sprintf(
        "Das Modul hat nicht als laufende Anwendung geantwortet, und der Modulbestand des Ostrels "
        "ist gerade nicht lesbar (%v) — es wurde NICHTS gesendet. Bitte das Update erneut "
        "starten.",
        l.error().message()));
  }
  if (*l) {
    e.notiz("bootloader", "Liste zeigt Bootloader — Übertragung ohne 0xFE");
    return {};
  }
  if (!e.zuAlt.empty()) {
    e.notiz("bootloader",
            "Liste zeigt Anwendung — nichts gesendet; die Ostrel-Firmware reicht die Frage nicht "
            "durch (Satz „Ostrel aktualisieren“)");
    return base::fail(e.zuAlt);
  }
  e.notiz("bootloader", "Liste zeigt Anwendung — nichts gesendet");
  return base::fail(
      std::string("Das Modul hat nicht als laufende Anwendung geantwortet, und der Ostrel meldet es "
                  "auch nicht als „Bootloader“ — deshalb wurde NICHTS gesendet. Bitte kurz warten "
                  "und das Update erneut starten; jeder Start fragt das Modul neu.") +
      " " + kHinweis);
}

base::Result<void> Firmware::cvProgInDenBootloader(const base::Context& ctx,
                                                   ost::busFlasher& flasher, int64_t adresse,
                                                   const std::shared_ptr<fwJob>& job,
                                                   const std::shared_ptr<busFwJournal>& journal,
                                                   const sirdal::driver::Device& dev,
                                                   const project::Interface& itf) {
  std::shared_ptr<const db::Client> client = s_.bus().busClientFor(dev);
  if (!client) {
    busFwEreignis(journal, "beweis", "kein Bus-Client — weder Frage noch Liste möglich, nichts gesendet");
    return base::fail(
        "ohne Bus-Abfrage lässt sich der Bootloader-Wechsel nicht nachweisen — Update abgebrochen, "
        "es wurde NICHTS gesendet");
  }
  const db::Endpoint ep{.Host = itf.Host, .Port = static_cast<int>(itf.Port), .Transport = itf.Transport};
  cvProgEinstieg e;
  e.kick = [&](const base::Context& c) { return flasher.RebootBusModuleToBootloader(&c, dev, adresse); };
  e.beweis = [&] { return client->AnwendungsBeweis(ep, adresse); };
  e.liste = [&] { return modulImBootloader(client->ModuleFlags(ep), adresse); };
  e.status = [&](const std::string& t) { job->update(0, "bootloader", t); };
  e.notiz = [&](const std::string& art, const std::string& h) { busFwEreignis(journal, art, h); };
  e.zuAlt = cvProgOstrelZuAltSatz(itf);
  return cvProgBootloaderBetreten(ctx, s_.clock(), e);
}

}  // namespace talvor::server
