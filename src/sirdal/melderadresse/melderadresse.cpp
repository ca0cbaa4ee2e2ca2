/*
 * Turns a typed sensor address into a module and contact pair, and such a pair back into text for
 * keys and display. Lies does the parsing: it lower-cases a copy and tries the plain, LocoNet and
 * CAN forms in that order, each with a fresh Leser, because a failed attempt may already have used
 * up part of the text. Norm, Schluessel and ZeigeText build on it and differ in what they return,
 * above all for text that does not parse.
 */
#include "sirdal/melderadresse/melderadresse.h"

#include <array>

namespace talvor::sirdal::melderadresse {

namespace {

constexpr std::string_view kNbsp = "\xc2\xa0";

// Reads the tokens of one notation left to right over lower-cased text.
class Leser {
 public:
  explicit Leser(std::string_view s) : s_(s) {}

  void blanks() {
    for (;;) {
      if (s_.empty()) return;
      char c = s_.front();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        s_.remove_prefix(1);
      } else if (s_.starts_with(kNbsp)) {
        s_.remove_prefix(kNbsp.size());
      } else {
        return;
      }
    }
  }

  std::optional<int64_t> zahl() {
    blanks();
    size_t n = 0;
    while (n < s_.size() && s_[n] >= '0' && s_[n] <= '9') ++n;
    // Nine digits at most keep the value, and later the added 10000 or 20000, far from overflow; a
    // longer run of digits is refused whole.
    if (n == 0 || n > 9) return std::nullopt;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (s_[i] - '0');
    s_.remove_prefix(n);
    return v;
  }

  bool zeichen(char c) {
    blanks();
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }

  // The longest of the prefixes that stands here.
  template <size_t N>
  bool praefix(const std::array<std::string_view, N>& p) {
    blanks();
    // The first match wins, so the caller has to list longer words first: with l ahead of loconet,
    // oconet would be left over and no number found.
    for (std::string_view w : p) {
      if (s_.starts_with(w)) {
        s_.remove_prefix(w.size());
        return true;
      }
    }
    return false;
  }

  bool ende() {
    blanks();
    return s_.empty();
  }

 private:
  std::string_view s_;
};

// "m.k" with both numbers read; nullopt when the shape does not match.
std::optional<Adresse> paar(Leser& l) {
  auto m = l.zahl();
  if (!m || !l.zeichen('.')) return std::nullopt;
  auto k = l.zahl();
  if (!k || !l.ende()) return std::nullopt;
  return Adresse{*m, *k};
}

std::string_view getrimmt(std::string_view s) {
  // Gives the width in bytes of the blank at that end, 2 for U+00A0 and 0 for none; t must not be
  // empty.
  auto blank = [](std::string_view t, bool vorn) -> size_t {
    char c = vorn ? t.front() : t.back();
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
    if (vorn ? t.starts_with(kNbsp) : t.ends_with(kNbsp)) return kNbsp.size();
    return 0;
  };
  while (!s.empty()) {
    size_t n = blank(s, true);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = blank(s, false);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string schluesselVon(const Adresse& a) {
  return std::to_string(a.Modul) + "." + std::to_string(a.Kontakt);
}

}  // namespace

std::optional<Adresse> Lies(std::string_view text) {
  std::string klein(text);
  for (char& c : klein)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  {
    Leser l(klein);
    if (auto a = paar(l)) {
      // The plain form decides alone, also when its contact is 0.
      if (a->Kontakt >= 1) return a;
      return std::nullopt;
    }
  }
  {
    Leser l(klein);
    constexpr std::array<std::string_view, 3> kLn = {"loconet", "ln", "l"};
    if (l.praefix(kLn)) {
      auto n = l.zahl();
      // LN 12 becomes module 10012, contact 1, the same address as the plain text 10012.1, so both
      // end up under one key.
      if (n && l.ende() && *n >= 1 && *n <= 4096) return Adresse{10000 + *n, 1};
    }
  }
  {
    Leser l(klein);
    constexpr std::array<std::string_view, 2> kCan = {"can", "c"};
    if (l.praefix(kCan)) {
      if (auto a = paar(l);
          a && a->Modul >= 1 && a->Modul <= 255 && a->Kontakt >= 1 && a->Kontakt <= 8) {
        return Adresse{20000 + a->Modul, a->Kontakt};
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> Norm(std::string_view text) {
  if (auto a = Lies(text)) return schluesselVon(*a);
  return std::nullopt;
}

std::string Schluessel(std::string_view text) {
  if (auto a = Lies(text)) return schluesselVon(*a);
  // Trims the text as given, not a lower-cased copy, so unparsed texts that differ in case stay
  // different keys.
  return std::string(getrimmt(text));
}

// Reverses the offsets of Lies: 10005 with contact 1 shows as LocoNet 5, while 10005 with contact
// 2 fits neither range and shows as 10005.2.
std::string Zeige(int64_t modul, int64_t kontakt) {
  if (modul >= 10001 && modul <= 14096 && kontakt == 1)
    return "LocoNet " + std::to_string(modul - 10000);
  if (modul >= 20001 && modul <= 20255 && kontakt >= 1 && kontakt <= 8)
    return "CAN " + std::to_string(modul - 20000) + "." + std::to_string(kontakt);
  return schluesselVon(Adresse{modul, kontakt});
}

std::string ZeigeText(std::string_view text) {
  if (auto a = Lies(text)) return Zeige(a->Modul, a->Kontakt);
  return std::string(getrimmt(text));
}

}  // namespace talvor::sirdal::melderadresse
