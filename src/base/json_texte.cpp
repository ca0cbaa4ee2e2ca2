// The decoder's complaints about a broken JSON text in German: where (line and column) and what,
// in the user's words. The parser's and Go's own words stay attached as the cause, for the log
// and for the tests that compare them with Go's.
#include <fmt/core.h>

#include <string>
#include <string_view>

#include "base/json_internal.h"

namespace talvor::json::detail {

namespace {

// With zeile left at 0, syntaxMessage drops the place from its message altogether.
struct Stelle {
  size_t zeile = 0;  // 0: not known
  size_t spalte = 0;
};

// "parse error at line L, column C: rest" → L, C and the rest.
std::string_view stelleLesen(std::string_view cause, Stelle& s) {
  constexpr std::string_view kKopf = "parse error at line ";
  if (!cause.starts_with(kKopf)) return cause;
  std::string_view rest = cause.substr(kKopf.size());
  size_t zeile = 0, spalte = 0, i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') zeile = zeile * 10 + (rest[i++] - '0');
  constexpr std::string_view kSpalte = ", column ";
  if (rest.substr(i, kSpalte.size()) != kSpalte) return cause;
  i += kSpalte.size();
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') spalte = spalte * 10 + (rest[i++] - '0');
  if (rest.substr(i, 2) != ": ") return cause;
  s.zeile = zeile;
  s.spalte = spalte;
  return rest.substr(i + 2);
}

// Line and column (from 1, in bytes) of text[at].
Stelle stelleIn(std::string_view text, size_t at) {
  Stelle s{1, 1};
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++s.zeile;
      s.spalte = 1;
    } else {
      ++s.spalte;
    }
  }
  return s;
}

// What the parser names as a token, in German: `erwartet` in the accusative after "erwartet",
// else in the nominative after "gefunden:".
std::string token(std::string_view name, bool erwartet, bool feldname) {
  if (name == "string literal")
    return erwartet ? (feldname ? "einen Feldnamen in Anführungszeichen"
                                : "einen Text in Anführungszeichen")
                    : "ein Text";
  if (name == "number literal") return "eine Zahl";
  if (name == "true literal") return "true";
  if (name == "false literal") return "false";
  if (name == "null literal") return "null";
  if (name == "end of input") return erwartet ? "das Ende" : "das Ende des Inhalts";
  if (name == "'[', '{', or a literal")
    return erwartet ? "einen Wert (Zahl, Text in Anführungszeichen, true, false, null, Liste "
                      "oder Objekt)"
                    : "ein Wert";
  // Matches a quoted single character: the name '}' with its quotes is three bytes long and yields
  // „}“.
  if (name.size() == 3 && name.front() == '\'' && name.back() == '\'')
    return fmt::format("„{}“", name[1]);
  // Any other name ends here, so that the parser's English never gets into the German sentence.
  return "ein unbekanntes Zeichen";
}

// The last word the parser read ("'\"a\":j'" → "j"), shown for an unknown literal.
std::string letztesWort(std::string_view gelesen) {
  size_t ende = gelesen.size();
  size_t anfang = ende;
  // Walks back from the end to the nearest JSON separator, so that only the offending word is
  // shown and not what was read before it.
  while (anfang > 0 && std::string_view("{}[],:\" \t\r\n").find(gelesen[anfang - 1]) ==
                           std::string_view::npos)
    --anfang;
  // When the last byte is itself a separator the word would be empty, so that one byte is shown
  // instead. Empty input gives an empty word.
  std::string_view wort = anfang < ende ? gelesen.substr(anfang) : gelesen.substr(ende > 0 ? ende - 1 : 0);
  if (wort.size() > 20) wort = wort.substr(0, 20);
  return std::string(wort);
}

// The lexer's complaint ("invalid literal", "invalid string: …", "invalid number; …").
std::string lexerFehler(std::string_view fehler, std::string_view gelesen) {
  if (fehler == "invalid literal")
    return fmt::format("unbekanntes Wort „{}“ (Texte gehören in Anführungszeichen; ohne sie "
                       "gelten nur Zahlen, true, false und null)",
                       letztesWort(gelesen));
  if (fehler == "invalid string: missing closing quote")
    return "ein Text ohne schließendes Anführungszeichen";
  constexpr std::string_view kSteuer = "invalid string: control character ";
  if (fehler.starts_with(kSteuer)) {
    std::string_view rest = fehler.substr(kSteuer.size());
    std::string_view zeichen = rest.substr(0, rest.find(' '));
    constexpr std::string_view kAls = "must be escaped to ";
    size_t als = rest.find(kAls);
    std::string schreibweise;
    if (als != std::string_view::npos) {
      std::string_view s = rest.substr(als + kAls.size());
      size_t oder = s.find(" or ");
      schreibweise = oder == std::string_view::npos
                         ? std::string(s)
                         : fmt::format("{} oder {}", s.substr(0, oder), s.substr(oder + 4));
    }
    // Without a known spelling the hint in brackets is left out rather than shown empty.
    return schreibweise.empty()
               ? fmt::format("Steuerzeichen {} in einem Text", zeichen)
               : fmt::format("Steuerzeichen {} in einem Text (als {} schreiben)", zeichen,
                             schreibweise);
  }
  if (fehler == "invalid string: '\\u' must be followed by 4 hex digits")
    return "nach \\u müssen vier Hex-Ziffern folgen";
  if (fehler == "invalid string: forbidden character after backslash")
    return "unerlaubtes Zeichen nach einem Rückstrich „\\“";
  if (fehler.starts_with("invalid string: surrogate"))
    return "unvollständiges Zeichenpaar (\\u-Ersatzzeichen) in einem Text";
  if (fehler.starts_with("invalid string: ill-formed UTF-8"))
    return "ungültige UTF-8-Zeichen in einem Text";
  if (fehler == "invalid number; expected digit after '-'")
    return "unvollständige Zahl: nach „-“ fehlt eine Ziffer";
  if (fehler == "invalid number; expected digit after '.'")
    return "unvollständige Zahl: nach „.“ fehlt eine Ziffer";
  if (fehler.starts_with("invalid number; expected '+', '-', or digit after exponent"))
    return "unvollständige Zahl: nach dem Exponenten „e“ fehlt eine Ziffer";
  if (fehler.starts_with("invalid BOM"))
    return "ungültige Byte-Reihenfolge-Markierung (BOM) am Anfang";
  // Catches lexer complaints that match none of the texts above, so a reworded one still gives a
  // German message, only a vaguer one.
  return "ungültiges Zeichen";
}

// "syntax error while parsing CONTEXT - WHAT[; last read: 'X'][; expected E]" in German.
std::string syntaxText(std::string_view s) {
  constexpr std::string_view kKopf = "syntax error while parsing ";
  // An empty result means that the form was not recognised; syntaxMessage then puts its general
  // wording in place.
  if (!s.starts_with(kKopf)) return "";
  s.remove_prefix(kKopf.size());
  size_t strich = s.find(" - ");
  if (strich == std::string_view::npos) return "";
  const std::string_view kontext = s.substr(0, strich);
  std::string_view was = s.substr(strich + 3);
  std::string_view erwartet;
  // The expected token comes last; a last read token may itself hold "; expected".
  constexpr std::string_view kErwartet = "; expected ";
  // A number error has the same separator inside it: in "invalid number; expected digit after '-'"
  // the part found begins with "digit", so `was` stays whole and lexerFehler can still match it.
  if (size_t e = was.rfind(kErwartet); e != std::string_view::npos) {
    const std::string_view rest = was.substr(e + kErwartet.size());
    // Not the lexer's own "expected digit after …".
    if (!rest.starts_with("digit") && !rest.starts_with("'+'")) {
      erwartet = rest;
      was = was.substr(0, e);
    }
  }
  // Only inside an object key is an expected string called a field name; elsewhere it is called a
  // text.
  const bool feldname = kontext == "object key";
  std::string gefunden;
  constexpr std::string_view kUnerwartet = "unexpected ";
  constexpr std::string_view kGelesen = "; last read: '";
  // There are two shapes: "unexpected TOKEN" names a well-formed token in the wrong place, while
  // anything else is the lexer's complaint about characters that form no token.
  if (was.starts_with(kUnerwartet)) {
    const std::string_view tok = was.substr(kUnerwartet.size());
    // A premature end gets its own sentence, since "gefunden: das Ende des Inhalts" would say less
    // clearly that something is cut off.
    if (tok == "end of input") {
      if (erwartet.empty()) return "der Inhalt endet zu früh";
      return fmt::format("der Inhalt endet zu früh, erwartet {}", token(erwartet, true, feldname));
    }
    gefunden = token(tok, false, feldname);
  } else {
    std::string_view gelesen;
    std::string_view fehler = was;
    // The first marker is the real one, as the lexer's text comes before the quoted input, which
    // may hold anything. The closing quote is taken off so that letztesWort does not show it as
    // part of the word.
    if (size_t g = was.find(kGelesen); g != std::string_view::npos) {
      fehler = was.substr(0, g);
      gelesen = was.substr(g + kGelesen.size());
      if (gelesen.ends_with('\'')) gelesen.remove_suffix(1);
    }
    gefunden = lexerFehler(fehler, gelesen);
  }
  // The value was complete and more input follows: for "1 2" the parser expects the end but meets
  // a number, giving "nach dem Ende des Werts folgt noch etwas: eine Zahl".
  if (erwartet == "end of input")
    return fmt::format("nach dem Ende des Werts folgt noch etwas: {}", gefunden);
  if (erwartet.empty()) return gefunden;
  return fmt::format("erwartet {}, gefunden: {}", token(erwartet, true, feldname), gefunden);
}

// True for the empty text as well, because nothing is found there either.
bool nurLeer(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string syntaxMessage(std::string_view cause, std::string_view text) {
  Stelle stelle;
  std::string was;
  // Tested before the cause is looked at, so blank content gets this one message whatever the
  // parser said about it.
  if (nurLeer(text)) {
    return "JSON ungültig: der Inhalt ist leer";
  } else if (cause.starts_with("invalid character '\\x00'")) {
    // This cause carries no position, so the place is searched for in the text itself.
    stelle = stelleIn(text, text.find('\0'));
    was = "ein Nullzeichen (NUL) außerhalb eines Texts";
  } else if (cause.starts_with("invalid character 'ï'")) {
    stelle = Stelle{1, 1};
    was = "der Inhalt beginnt mit einer Byte-Reihenfolge-Markierung (BOM); bitte ohne BOM "
          "speichern";
  } else if (cause == "exceeded max depth") {
    // No place is set here, so the message goes out without line and column.
    was = "zu tief verschachtelt (höchstens 1000 Ebenen)";
  } else {
    std::string_view rest = stelleLesen(cause, stelle);
    was = syntaxText(rest);
    if (was.empty()) was = "ungültiger Inhalt";
  }
  if (stelle.zeile == 0) return "JSON ungültig: " + was;
  // Columns are shown from 1, so a parsed column of 0 becomes 1.
  return fmt::format("JSON ungültig in Zeile {}, Spalte {}: {}", stelle.zeile,
                     stelle.spalte == 0 ? 1 : stelle.spalte, was);
}

}  // namespace talvor::json::detail
