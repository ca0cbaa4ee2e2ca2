// Explainable sentences: a German sentence for the user that keeps its pattern and its values
// apart from the finished text, so the browser can show the text and still mark the values.
//
// A Satz is a value: made by S or SMit, copied, never changed afterwards. Placeholders are a
// name in curly braces; filling starts from the pattern, puts in the values first and then the
// nested sentences' texts; a placeholder with neither stays as it is, braces included.
//
// SatzFehler carries a sentence as an error (its message is the sentence's text); SatzVon gets
// the sentence back out of any error chain.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace talvor::satz {

struct Satz {
  std::string Text;
  std::string Muster{};
  json::Map<std::string, std::string> Werte{};
  json::Map<std::string, Satz> Teile{};

  // True when text and pattern are both empty.
  bool Leer() const { return Text.empty() && Muster.empty(); }
  const std::string& String() const { return Text; }
};
TALVOR_JSON_DECLARE(Satz);

namespace detail {
Satz machen(std::string_view muster, std::initializer_list<std::string_view> paare,
            const json::Map<std::string, Satz>* teile);
}  // namespace detail

// The sentence of `muster` with the values name, value, name, value …: a later pair of the same
// name wins, a last text without a partner is ignored.
template <class... Texte>
Satz S(std::string_view muster, const Texte&... paare) {
  return detail::machen(muster, {std::string_view(paare)...}, nullptr);
}

// As S, with nested sentences filled into their placeholders after the values.
template <class... Texte>
Satz SMit(std::string_view muster, const json::Map<std::string, Satz>& teile,
          const Texte&... paare) {
  return detail::machen(muster, {std::string_view(paare)...}, &teile);
}

// The kind every SatzFehler carries.
inline constexpr base::ErrorKind kSatzFehler{"SatzFehler"};

// The sentence as an error value; its message is the sentence's text.
base::Error SatzFehler(Satz satz);
// The compiler's name for the same.
inline base::Error Fehler(Satz satz) { return SatzFehler(std::move(satz)); }

// The sentence of an error: none gives the empty sentence; the first SatzFehler of the chain
// (from the outside in) gives its sentence alone; any other error S(its message).
Satz SatzVon(const base::Error* err);
inline Satz SatzVon(const std::optional<base::Error>& err) {
  return SatzVon(err ? &*err : nullptr);
}
inline Satz SatzVon(const base::Error& err) { return SatzVon(&err); }

}  // namespace talvor::satz
