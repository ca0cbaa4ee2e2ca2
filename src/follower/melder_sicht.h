// The engine's sensor and block decisions kept from tick to tick.
//
// A station may have thousands of channels while only a handful are held at a time: instead of
// bringing a copy of every channel up to the run state's map each tick, the kept copy learns
// each value and time a picture writes as it writes them, and a tick only gives back the
// entries the last tick held and sets the ones held now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/time.h"
#include "follower/halten.h"
#include "follower/lauf.h"

namespace talvor::follower {

class MelderSicht {
 public:
  // What melderEntscheidung(lauf, halt, now) answers; valid until the next call or a change of
  // `lauf`. Every change of lauf.melderOcc and lauf.melderLastOcc between two calls must have
  // been told below.
  const MelderBelegung& entscheidung(const followerLauf& lauf, base::Duration halt, base::Time now);
  // An entry of lauf.melderOcc took a new value in place.
  void wert(const std::string& itf, const std::string& addr, bool belegt);
  // An entry of lauf.melderLastOcc was given a time (the map's nodes stay where they are until
  // it is cleared, which calls for `verwerfen`). A time given to an entry that is occupied in
  // lauf.melderOcc, or made so by the same picture, need not be told: it cannot hold while the
  // entry is occupied, and `wert` freeing the entry has its time looked up.
  void zuletzt(const std::string& itf, const std::pair<const std::string, base::Time>& eintrag);
  // lauf.melderOcc changed otherwise (an entry or a station came or went, a map was replaced),
  // or lauf.melderLastOcc lost entries: the next call copies and walks them anew.
  void verwerfen() { gueltig_ = false; }

 private:
  using Teil = std::map<std::string, bool>;
  // An entry of the copy set by a hold: where it is, and the run state's own value (null when
  // the run state lacks the sensor, so the copy gained the entry, and with it perhaps the
  // station).
  struct gehalten {
    MelderBelegung::iterator station;
    Teil::iterator eintrag;
    const bool* eigen = nullptr;
    bool stationNeu = false;
    bool wieder = false;
  };

  using Zeit = std::pair<const std::string, base::Time>;
  struct stempel {
    const std::string* itf;
    const Zeit* eintrag;
    // The copy's entry for it, once looked up; dropped whenever the copy loses an entry.
    MelderBelegung::iterator station{};
    Teil::iterator ziel{};
    bool gefunden = false;
  };

  // The record of last call's hold at this entry, or null.
  gehalten* gehaltenBei(const Teil::value_type* e);
  // Holds the entry; false when the run state has it occupied itself, outside the records.
  bool halten(const followerLauf& lauf, stempel* s, const std::string& itf,
              const std::string& addr);
  void haltenAlle(const followerLauf& lauf, const MelderZeiten& zuletzt, base::Duration halt,
                  base::Time now);

  MelderBelegung karte_;
  const followerLauf* lauf_ = nullptr;
  bool gueltig_ = false;
  // Sorted by entry address; swapped each call so both keep their room.
  std::vector<gehalten> alt_, neu_;
  // The last-occupied times that can hold: every one at most the hold span before the last
  // call's moment, and those given since. Only a later moment with the same span can rely on
  // it; otherwise all times are walked.
  std::vector<stempel> jung_;
  // The copy's keys of entries `wert` freed since the last call.
  std::vector<std::pair<const std::string*, const std::string*>> frei_;
  bool jungGilt_ = false;
  base::Time jungJetzt_;
  base::Duration jungHalt_{};
};

// The block decision kept the same way. Between two ticks only a handful of the blocks change
// their value, and a freed block's hold ends by time alone: a tick looks at those, not at every
// block of the map.
class BloeckeSicht {
 public:
  // What bloeckeEntscheidung(lauf, now) answers; valid until the next call or a change of
  // `lauf`. Every change of lauf.blockOcc between two calls must have been told below, and
  // lauf.blockLastOcc may only have given times to occupied blocks meanwhile.
  const BlockBelegung& entscheidung(const followerLauf& lauf, base::Time now);
  // The entry of lauf.blockOcc for a block of lauf.topo took a new value in place: `eintrag` is
  // that entry, which stays where it is until the map changes otherwise (see verwerfen).
  void wert(const std::pair<const std::string, bool>& eintrag);
  // lauf.blockOcc changed otherwise (blocks came or went, the map was replaced), or
  // lauf.blockLastOcc lost entries: the next call walks every block anew.
  void verwerfen() { gueltig_ = false; }

  // The stand of the answer: a number not handed out before, drawn whenever a block comes or
  // goes or the answer is made anew. Every entry is true, so its blocks are all of it.
  uint64_t stand() const { return stand_; }
  // The mark of a block name that geaendertSeit compares.
  static size_t zeichen(const std::string& id) { return std::hash<std::string>{}(id); }
  // False when the block whose name has `zeichen` is proven to have neither come nor gone since
  // the answer had stand `seit`: its entry, or the lack of one, is the one of then. True also
  // when that is not known (another stand, or changes past the record).
  bool geaendertSeit(uint64_t seit, size_t zeichen) const;
  // The sight whose answer `m` is, of those that answered on this thread last; null for any
  // other map. Answers and their readers are of the engine's thread.
  static const BloeckeSicht* von(const BlockBelegung& m) {
    return letzte_ != nullptr && &letzte_->karte_ == &m ? letzte_ : nullptr;
  }
  // A reader's kept answer for one block of `m`: `belegt`, valid at the sight's stand `stand`
  // (0: none kept). Renewed through `suche` unless the sight whose answer `m` is proves the block
  // neither came nor went since; `zeichen` gives the name's mark, asked only when some block did.
  template <class Zeichen, class Suche>
  static bool belegtGemerkt(const BlockBelegung& m, bool& belegt, uint64_t& stand, Zeichen zeichen,
                            Suche suche) {
    const BloeckeSicht* sicht = von(m);
    const uint64_t jetzt = sicht != nullptr ? sicht->stand() : 0;
    if (jetzt == 0 || stand == 0 || (stand != jetzt && sicht->geaendertSeit(stand, zeichen())))
      belegt = suche();
    stand = jetzt;
    return belegt;
  }

  BloeckeSicht() = default;
  BloeckeSicht(const BloeckeSicht&) = delete;
  BloeckeSicht& operator=(const BloeckeSicht&) = delete;
  ~BloeckeSicht() {
    if (letzte_ == this) letzte_ = nullptr;
  }

 private:
  // A freed block whose hold can begin or end by time alone.
  struct offen {
    const std::string* id;
    const bool* belegt;
    const base::Time* zuletzt;
    bool drin;
  };

  void neuBauen(const followerLauf& lauf, base::Time now);
  void eintragen(const followerLauf& lauf, const std::pair<const std::string, bool>& eintrag,
                 base::Time now);
  void setzen(const std::string& id, bool drin);

  BlockBelegung karte_;
  const followerLauf* lauf_ = nullptr;
  bool gueltig_ = false;
  base::Time jetzt_;
  size_t bloecke_ = 0;
  size_t zeiten_ = 0;
  std::vector<const std::pair<const std::string, bool>*> geaendert_;
  std::vector<offen> offen_;
  uint64_t stand_ = 0;
  // The blocks that came or went since the answer was made, each with the stand before, oldest
  // first (at most kBuch; the older half is dropped when full).
  struct wechsel {
    uint64_t vor;
    size_t zeichen;
  };
  static constexpr size_t kBuch = 64;
  std::vector<wechsel> buch_;
  static thread_local const BloeckeSicht* letzte_;
};

}  // namespace talvor::follower
