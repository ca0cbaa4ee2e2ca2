/*
 * Checks how technical error texts are turned into short German ones for the user. A known cause
 * is replaced where it stands in the sentence, and the German words around it are kept. A text
 * without such a cause comes back unchanged, and the separate query for a technical cause has to
 * agree with that. Whole strings are compared, so punctuation and quotes count as well.
 */
#include "base/nutzertext.h"

#include <gtest/gtest.h>

namespace talvor::base {
namespace {

TEST(NutzerText, TechnicalCausesBecomeShortGermanTexts) {
  struct Fall {
    // The cause may be the whole text, follow a colon, or stand in brackets with more text after
    // it.
    const char* technisch;
    // For web requests the method and URL disappear along with the cause. For file errors the path
    // is kept but moves behind the text: "open /p/x: no such file or directory" becomes "die Datei
    // gibt es nicht („/p/x“)".
    const char* nutzer;
  } faelle[] = {
      {"Online-Sicherung (beim Beenden) nicht möglich: context deadline exceeded",
       "Online-Sicherung (beim Beenden) nicht möglich: Zeitüberschreitung: keine Antwort in der "
       "erlaubten Zeit"},
      {"Bus-Modul-Firmware für Modul 12 fehlgeschlagen: context canceled",
       "Bus-Modul-Firmware für Modul 12 fehlgeschlagen: abgebrochen"},
      {"Datei nicht lesbar: read /tmp: is a directory",
       "Datei nicht lesbar: dort liegt ein Ordner, keine Datei („/tmp“)"},
      {"Das Kaspen-Portal ist gerade nicht erreichbar: POST https://p.example/api/v1/maintenance: "
       "Empty reply from server",
       "Das Kaspen-Portal ist gerade nicht erreichbar: die Gegenstelle hat eine leere Antwort "
       "geschickt"},
      {"Update-Prüfung: GET https://u.example/liste: SSL certificate problem: unable to get local "
       "issuer certificate",
       "Update-Prüfung: dem Zertifikat der Gegenstelle wird nicht vertraut"},
      {"x: GET https://u.example/: SSL certificate problem: certificate has expired",
       "x: das Zertifikat der Gegenstelle ist abgelaufen"},
      {"x: POST https://127.0.0.1:9/api: Failed to connect to 127.0.0.1 port 9 after 0 ms: "
       "Couldn't connect to server",
       "x: Verbindung abgelehnt: die Gegenstelle nimmt keine Verbindung an"},
      {"x: GET https://nirgends.example/: Could not resolve host: nirgends.example",
       "x: den Namen der Gegenstelle gibt es nicht (Adresse prüfen)"},
      {"x: GET https://a.example/: SSL: no alternative certificate subject name matches target "
       "host name 'a.example'",
       "x: das Zertifikat der Gegenstelle gehört zu einem anderen Namen"},
      {"open /p/.sicherheits-export-3792995222: no such file or directory",
       "die Datei gibt es nicht („/p/.sicherheits-export-3792995222“)"},
      {"Wiederherstellen fehlgeschlagen: open /p/x: no such file or directory",
       "Wiederherstellen fehlgeschlagen: die Datei gibt es nicht („/p/x“)"},
      {"Zuletzt geöffnetes Projekt nicht ladbar (/w/Weg): open /w/Weg/anlage.json: no such file or "
       "directory — nutze Standard.",
       "Zuletzt geöffnetes Projekt nicht ladbar (/w/Weg): die Datei gibt es nicht "
       "(„/w/Weg/anlage.json“) — nutze Standard."},
      {"dial tcp 1.2.3.4:5550: connect: connection refused",
       "Verbindung abgelehnt: die Gegenstelle nimmt keine Verbindung an"},
      {"Hinweis (context deadline exceeded) bleibt",
       "Hinweis (Zeitüberschreitung: keine Antwort in der erlaubten Zeit) bleibt"},
      {"Weichenzählung an XpressNet: Speichern fehlgeschlagen (mkdir /t/eine-datei: not a "
       "directory) — die Umstellung gilt, steht aber noch nicht in der Datei.",
       "Weichenzählung an XpressNet: Speichern fehlgeschlagen (ein Teil des Pfads ist eine Datei, "
       "kein Ordner („/t/eine-datei“)) — die Umstellung gilt, steht aber noch nicht in der Datei."},
      {"Lok nicht gefunden", "Lok nicht gefunden"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(nutzerText(f.technisch), f.nutzer) << f.technisch;
    // The query must be true exactly when the two columns differ; only the last row, "Lok nicht
    // gefunden", expects false. The conversion to std::string makes this compare the characters,
    // since two plain pointers would compare addresses.
    EXPECT_EQ(hatTechnischeUrsache(f.technisch), std::string(f.technisch) != f.nutzer);
  }
  // An Error is accepted as well as a text. Its "read udp: " prefix is dropped, and "i/o timeout"
  // gives the same German words as "context deadline exceeded".
  EXPECT_EQ(nutzerText(Error("read udp: i/o timeout")),
            "Zeitüberschreitung: keine Antwort in der erlaubten Zeit");
}

}  // namespace
}  // namespace talvor::base
