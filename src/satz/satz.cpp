/*
 * Builds sentences by filling the placeholders of a pattern, and carries them through errors and
 * back. machen stores pattern, values and nested sentences first and derives the text from them
 * last.
 */
#include "satz/satz.h"

#include "base/json_record.h"

namespace talvor::satz {

// The text is written even when empty; the other fields are left out when empty.
TALVOR_JSON_FIELDS(Satz, TALVOR_FIELD(Text, "text"),
                   TALVOR_FIELD(Muster, "muster", json::kOmitEmpty),
                   TALVOR_FIELD(Werte, "werte", json::kOmitEmpty),
                   TALVOR_FIELD(Teile, "teile", json::kOmitEmpty));

namespace {

void ersetzen(std::string& text, std::string_view name, std::string_view wert) {
  std::string platzhalter;
  platzhalter.reserve(name.size() + 2);
  platzhalter.push_back('{');
  platzhalter.append(name);
  platzhalter.push_back('}');
  std::string aus;
  size_t von = 0;
  // The search resumes behind the placeholder in the old text, so a value containing its own
  // placeholder is not filled again and cannot loop.
  for (size_t pos; (pos = text.find(platzhalter, von)) != std::string::npos;
       von = pos + platzhalter.size()) {
    aus.append(text, von, pos - von);
    aus.append(wert);
  }
  aus.append(text, von);
  text = std::move(aus);
}

// Always from the pattern, never from an older text.
std::string fuellen(const Satz& s) {
  std::string text = s.Muster;
  for (const auto& [name, wert] : s.Werte) ersetzen(text, name, wert);
  for (const auto& [name, teil] : s.Teile) ersetzen(text, name, teil.Text);
  return text;
}

}  // namespace

namespace detail {

Satz machen(std::string_view muster, std::initializer_list<std::string_view> paare,
            const json::Map<std::string, Satz>* teile) {
  Satz s;
  s.Muster = std::string(muster);
  if (paare.size() >= 2) {
    s.Werte = json::Map<std::string, std::string>::makeEmpty();
    const std::string_view* p = paare.begin();
    // Five texts give the pairs 0/1 and 2/3; text 4 has no partner.
    for (size_t i = 0; i + 1 < paare.size(); i += 2)
      s.Werte.insert_or_assign(std::string(p[i]), std::string(p[i + 1]));
  }
  if (teile && !teile->empty()) s.Teile = *teile;
  s.Text = fuellen(s);
  return s;
}

}  // namespace detail

base::Error SatzFehler(Satz satz) {
  // Copied first, because `satz` is moved into the error as its detail.
  std::string text = satz.Text;
  return base::Error::withDetail(std::move(text), std::move(satz), &kSatzFehler);
}

Satz SatzVon(const base::Error* err) {
  if (!err) return Satz{};
  if (const Satz* s = err->as<Satz>()) return *s;
  // The message serves as the pattern without values, so braces in it stay as they are.
  return S(err->message());
}

}  // namespace talvor::satz
