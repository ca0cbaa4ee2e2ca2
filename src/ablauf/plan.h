// Automation plans: blocks of catalogued kinds joined by wires, as the editor draws them and the
// project stores them.
//
// A plan is plain data. Its stored form is Go-exact: "id" and "aktiv" always, every other key
// only when it holds something ("x"/"y" left out at 0), "werte" keys in byte order, so a stored
// plan decoded and written again gives the same bytes (later code uses that text as the plan's
// fingerprint). The readers of block settings are pure and exact; `Angleichen` brings stored
// plans of older versions up to date without writing into the plans it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace talvor::ablauf {

struct Baustein {
  std::string ID;
  std::string Art;
  std::string Name;
  int64_t X = 0;
  int64_t Y = 0;
  std::string Objekt;
  std::string Detail;
  json::Map<std::string, std::string> Werte;

  // The value trimmed at both ends when that is non-empty, else `vorgabe` unchanged.
  std::string Text(std::string_view key, std::string_view vorgabe) const;
  // A decimal number (sign, fraction, exponent; no hex, no "inf"/"nan"), else `vorgabe`.
  double Zahl(std::string_view key, double vorgabe) const;
  // Milliseconds cut toward zero; 0, negative or unreadable values give `vorgabe`.
  base::Duration Dauer(std::string_view key, base::Duration vorgabe) const;
  // "1"/"ja"/"true" and "0"/"nein"/"false" in any case; anything else gives `vorgabe`.
  bool JaNein(std::string_view key, bool vorgabe) const;
  // The trimmed caption, else the kind's German name, else the kind key.
  std::string Beschriftung() const;

  friend bool operator==(const Baustein&, const Baustein&) = default;
};
TALVOR_JSON_DECLARE(Baustein);

struct Kabel {
  std::string Von{};
  std::string VonAus{};
  std::string Nach{};
  std::string NachEin{};

  friend bool operator==(const Kabel&, const Kabel&) = default;
};
TALVOR_JSON_DECLARE(Kabel);

struct Plan {
  std::string ID;
  std::string Name;
  bool Aktiv = false;
  json::List<Baustein> Bausteine;
  json::List<ablauf::Kabel> Kabel;

  // The trimmed name, else "Ablauf " + the ID as stored.
  std::string Beschriftung() const;

  friend bool operator==(const Plan&, const Plan&) = default;
};
TALVOR_JSON_DECLARE(Plan);

// An object identifier "kind:id" split at its first colon; without a colon the kind is empty.
std::pair<std::string, std::string> TeileBezeichner(std::string_view text);

// New plans with every block normalised; the plans passed in, their blocks and value maps stay
// as they are (a changed block gets a new value map).
std::vector<Plan> Angleichen(const std::vector<Plan>& plaene);

// The clock block's older settings ("stunde", "minute", "wochentag") turned into its schedule;
// other blocks stay as they are.
void zeitUmrechnen(Baustein& b);

}  // namespace talvor::ablauf
