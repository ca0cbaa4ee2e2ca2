// The ECoS text protocol: command lines out, reply and event blocks in, and the small readers
// several parts of the driver share (station identity, power status, one option). Pure: no
// input or output happens here.
//
// A command line is verb(id[, arg, ...]) with CR LF. The station answers every command with one
// block "<REPLY echo>" … "<END code (text)>", in command order, and sends "<EVENT id>" blocks on
// its own for objects the connection asked to "view". Data lines are "id name[value] bare …".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace talvor::sirdal::drivers::ecos {

inline constexpr int kPort = 15471;

// Object ids of the station.
inline constexpr int64_t kObjZentrale = 1;
inline constexpr int64_t kObjLokVerwalter = 10;
inline constexpr int64_t kObjWeichenVerwalter = 11;
inline constexpr int64_t kObjBoosterVerwalter = 27;

// A command whose verb or arguments hold a line break: it would put a second command on the
// wire that no reply is expected for.
inline constexpr base::ErrorKind ErrBefehlUngueltig{"ecos: Befehl ungültig"};

struct Option {
  std::string Name{};
  std::string Wert{};
  bool operator==(const Option&) const = default;
};

struct Zeile {
  int64_t ObjektID = 0;
  std::vector<Option> Optionen{};
  // The value of the first option of exactly that name.
  std::optional<std::string_view> Wert(std::string_view name) const;
};

struct Block {
  bool Event = false;
  std::string Verb{};
  int64_t ObjektID = 0;
  std::string Echo{};
  std::vector<Zeile> Zeilen{};
  int64_t EndCode = 0;
  std::string EndText{};
  bool OK() const { return EndCode == 0; }
};

struct Info {
  std::string Geraet{};
  std::string Protokoll{};
  std::string Firmware{};
  std::string Hardware{};
};

// Assembles blocks from the lines of one stream; used by one task only.
class BlockLeser {
 public:
  // One received line without its LF (a trailing CR is dropped here too): the block it
  // completes, if any. A rejected line leaves the reader as the error's text says.
  base::Result<std::optional<Block>> Zeile(std::string_view zeile);
  bool offen() const { return block_.has_value(); }

 private:
  std::optional<Block> block_;
};

std::string BuildCmd(std::string_view verb, int64_t objektID,
                     const std::vector<std::string>& args = {});
// ErrBefehlUngueltig when the verb or an argument holds CR or LF.
base::Result<void> befehlPruefen(std::string_view verb, const std::vector<std::string>& args);

struct GeleseneZeile {
  int64_t ObjektID = 0;
  std::vector<Option> Optionen{};
};
base::Result<GeleseneZeile> ParseZeile(std::string_view zeile);

struct KlammerWert {
  std::string_view wert;
  std::string_view rest;
};
// The text after "[": the value up to the first "]" outside double quotes, and what follows.
base::Result<KlammerWert> wertBisKlammer(std::string_view text);

// A value's parts between commas, untrimmed ("a,,b" has three).
std::vector<std::string_view> kommaTeile(std::string_view wert);

std::optional<Info> ParseInfo(const Block& b);
bool IstECoS(const Info& info);
// Track power on, when the block names a usable status of object 1.
std::optional<bool> ParseStatus(const Block& b);

struct Deutung {
  std::string summary{};
  std::string detail{};
};
// A tapped line for the protocol monitor.
Deutung ZeileDeuten(std::string_view roh);

}  // namespace talvor::sirdal::drivers::ecos
