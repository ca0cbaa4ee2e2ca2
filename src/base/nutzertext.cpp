#include "base/nutzertext.h"

#include <array>
#include <optional>
#include <vector>

#include "base/strings.h"

namespace talvor::base {

namespace {

struct Ursache {
  std::string_view wort;  // searched without regard to case
  std::string_view text;
};

// The most specific first: a certificate's expiry before its distrust, a name's mismatch before
// a failed connection.
constexpr std::array kUrsachen = {
    Ursache{"certificate has expired", "das Zertifikat der Gegenstelle ist abgelaufen"},
    Ursache{"certificate is not yet valid", "das Zertifikat der Gegenstelle gilt noch nicht"},
    Ursache{"no alternative certificate subject name matches",
            "das Zertifikat der Gegenstelle gehört zu einem anderen Namen"},
    Ursache{"does not match target host name",
            "das Zertifikat der Gegenstelle gehört zu einem anderen Namen"},
    Ursache{"certificate subject name",
            "das Zertifikat der Gegenstelle gehört zu einem anderen Namen"},
    Ursache{"SSL certificate problem", "dem Zertifikat der Gegenstelle wird nicht vertraut"},
    Ursache{"self-signed certificate", "dem Zertifikat der Gegenstelle wird nicht vertraut"},
    Ursache{"self signed certificate", "dem Zertifikat der Gegenstelle wird nicht vertraut"},
    Ursache{"unable to get local issuer certificate",
            "dem Zertifikat der Gegenstelle wird nicht vertraut"},
    Ursache{"certificate verify failed", "dem Zertifikat der Gegenstelle wird nicht vertraut"},
    Ursache{"x509: ", "dem Zertifikat der Gegenstelle wird nicht vertraut"},
    Ursache{"Could not resolve host", "den Namen der Gegenstelle gibt es nicht (Adresse prüfen)"},
    Ursache{"no such host", "den Namen der Gegenstelle gibt es nicht (Adresse prüfen)"},
    Ursache{"Name or service not known",
            "den Namen der Gegenstelle gibt es nicht (Adresse prüfen)"},
    Ursache{"context deadline exceeded", "Zeitüberschreitung: keine Antwort in der erlaubten Zeit"},
    Ursache{"i/o timeout", "Zeitüberschreitung: keine Antwort in der erlaubten Zeit"},
    Ursache{"Timeout was reached", "Zeitüberschreitung: keine Antwort in der erlaubten Zeit"},
    Ursache{"timed out", "Zeitüberschreitung: keine Antwort in der erlaubten Zeit"},
    Ursache{"context canceled", "abgebrochen"},
    Ursache{"connection refused", "Verbindung abgelehnt: die Gegenstelle nimmt keine Verbindung an"},
    Ursache{"Couldn't connect to server",
            "Verbindung abgelehnt: die Gegenstelle nimmt keine Verbindung an"},
    Ursache{"Failed to connect", "Verbindung abgelehnt: die Gegenstelle nimmt keine Verbindung an"},
    Ursache{"no route to host", "keine Netzverbindung zur Gegenstelle"},
    Ursache{"network is unreachable", "keine Netzverbindung zur Gegenstelle"},
    Ursache{"connection reset", "die Gegenstelle hat die Verbindung getrennt"},
    Ursache{"broken pipe", "die Verbindung wurde getrennt"},
    Ursache{"Empty reply from server", "die Gegenstelle hat eine leere Antwort geschickt"},
    Ursache{"is a directory", "dort liegt ein Ordner, keine Datei"},
    Ursache{"not a directory", "ein Teil des Pfads ist eine Datei, kein Ordner"},
    Ursache{"no such file or directory", "die Datei gibt es nicht"},
    Ursache{"permission denied", "keine Berechtigung für die Datei"},
    Ursache{"no space left on device", "der Datenträger ist voll"},
};

size_t finden(std::string_view s, std::string_view wort) {
  for (size_t i = 0; i + wort.size() <= s.size(); ++i)
    if (equalFoldASCII(s.substr(i, wort.size()), wort)) return i;
  return std::string_view::npos;
}

// The beginnings of a technical part: Go's operation words with their path or address, an HTTP
// method with its address, a URL.
constexpr std::array<std::string_view, 24> kTechnischeAnfaenge = {
    "open ",  "read ",   "write ",  "stat ",   "lstat ", "mkdir ", "remove ", "rename ",
    "dial ",  "lookup ", "GET ",    "POST ",   "PUT ",   "DELETE ", "PATCH ", "HEAD ",
    "Get \"", "Post \"", "Put \"",  "http://", "https://", "tcp ",  "udp ",   "curl",
};

bool technischerAnfang(std::string_view teil) {
  for (std::string_view a : kTechnischeAnfaenge)
    if (teil.starts_with(a)) return true;
  return false;
}

struct Treffer {
  size_t anfang;  // where the technical part begins
  size_t ende;    // where it ends: npos, or the closing bracket around it
  std::string_view text;
};

std::optional<Treffer> suchen(std::string_view s) {
  // The cause a user can meet, by its words.
  std::string_view text;
  size_t bei = std::string_view::npos;
  for (const Ursache& u : kUrsachen) {
    size_t p = finden(s, u.wort);
    if (p != std::string_view::npos) {
      text = u.text;
      bei = p;
      break;
    }
  }
  if (bei == std::string_view::npos) return std::nullopt;
  // Words in brackets ("(open x: not a directory)") are replaced inside them; what follows the
  // brackets stays.
  const size_t auf = s.rfind('(', bei);
  const size_t zu = auf == std::string_view::npos ? std::string_view::npos : s.find(')', auf);
  const bool inKlammer = auf != std::string_view::npos && (zu == std::string_view::npos || zu > bei);
  const size_t unten = inKlammer ? auf + 1 : 0;
  // The parts between ": "; the technical part begins with the first part that starts with an
  // operation, a method or an address, else with the part that holds the words.
  std::vector<size_t> anfaenge{unten};
  for (size_t p = s.find(": ", unten); p != std::string_view::npos && p + 2 <= bei; p = s.find(": ", p + 2))
    anfaenge.push_back(p + 2);
  size_t anfang = anfaenge.back();
  for (size_t a : anfaenge)
    if (technischerAnfang(s.substr(a))) {
      anfang = a;
      break;
    }
  // A German continuation after a dash (" — nutze Standard.") stays too.
  const size_t ende = inKlammer ? zu : s.find(" — ", bei);
  return Treffer{anfang, ende, text};
}

// The path of a file operation in Go's words ("open /a/b: …" → "/a/b"); empty for others and
// for sockets.
std::string_view dateiPfad(std::string_view teil) {
  for (std::string_view op : {"open ", "read ", "write ", "stat ", "lstat ", "mkdir ", "remove ",
                              "rename "}) {
    if (!teil.starts_with(op)) continue;
    std::string_view rest = teil.substr(op.size());
    const size_t doppel = rest.find(": ");
    if (doppel == std::string_view::npos) return {};
    rest = rest.substr(0, doppel);
    for (std::string_view netz : {"tcp", "udp", "unix", "ip"})
      if (rest.starts_with(netz) && (rest.size() == netz.size() || rest[netz.size()] == ' ' ||
                                     rest[netz.size()] == '4' || rest[netz.size()] == '6'))
        return {};
    return rest;
  }
  return {};
}

}  // namespace

std::string nutzerText(std::string_view message) {
  std::optional<Treffer> t = suchen(message);
  if (!t) return std::string(message);
  std::string out(message.substr(0, t->anfang));
  out += t->text;
  // Which file it was helps the user; the operation's word does not.
  if (std::string_view pfad = dateiPfad(message.substr(t->anfang)); !pfad.empty())
    out += " („" + std::string(pfad) + "“)";
  if (t->ende != std::string_view::npos) out += message.substr(t->ende);
  return out;
}

bool hatTechnischeUrsache(std::string_view message) { return suchen(message).has_value(); }

}  // namespace talvor::base
