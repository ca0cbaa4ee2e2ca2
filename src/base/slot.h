// A named slot: a std::function that an earlier area calls and a later one fills, carrying its
// name where it is declared.
//
//   base::Slot<void(const std::string& id)> injectTrackPower{"injectTrackPower"};
//
// A slot is called, tested, assigned and cleared like the std::function it holds. While a
// SlotSammler is alive on the constructing thread, every slot constructed there registers its
// name and address with it, so the owner of the collector can later tell which of its slots are
// still empty. Without a collector the constructor only reads one thread-local pointer; calls
// never look anything up.
//
// Copies of a slot do not register: a collector lists the slots of the objects built while it
// was alive, and its owner decides which of those addresses it still trusts (see SlotSammler).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace talvor::base {

class SlotSammler;

namespace detail {
inline thread_local constinit SlotSammler* aktiverSlotSammler = nullptr;
}  // namespace detail

// One slot seen by a collector: its declared name, its address and how to ask whether it is
// empty (valid only while the slot lives).
struct SlotEintrag {
  const char* name = "";
  const void* slot = nullptr;
  bool (*leer)(const void* slot) = nullptr;
};

// Collects the slots constructed on this thread from its construction until beenden() or its
// end. Collectors nest: the inner one collects, the outer one resumes afterwards.
class SlotSammler {
 public:
  SlotSammler() : vorher_(detail::aktiverSlotSammler) { detail::aktiverSlotSammler = this; }
  ~SlotSammler() { beenden(); }
  SlotSammler(const SlotSammler&) = delete;
  SlotSammler& operator=(const SlotSammler&) = delete;

  // Stops collecting; what was collected stays.
  void beenden() {
    if (aktiv_ && detail::aktiverSlotSammler == this) detail::aktiverSlotSammler = vorher_;
    aktiv_ = false;
  }
  void anmelden(const SlotEintrag& e) { eintraege_.push_back(e); }
  const std::vector<SlotEintrag>& eintraege() const { return eintraege_; }

 private:
  SlotSammler* vorher_;
  bool aktiv_ = true;
  std::vector<SlotEintrag> eintraege_;
};

template <class Sig>
class Slot;

// Holds the function rather than being one: handing a slot to a std::function (a parameter, a
// variable initialised with "=", a const reference) then copies the function itself, so an empty
// slot stays empty. A std::function built from a slot with parentheses or braces, or assigned
// one, would wrap the slot instead and answer "not empty"; assign `funktion()` instead.
template <class R, class... A>
class Slot<R(A...)> {
  using Fn = std::function<R(A...)>;

 public:
  explicit Slot(const char* name) {
    if (SlotSammler* s = detail::aktiverSlotSammler) s->anmelden({name, this, &istLeer});
  }
  Slot(const Slot&) = default;
  Slot(Slot&&) = default;
  Slot& operator=(const Slot&) = default;
  Slot& operator=(Slot&&) = default;
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Slot>) Slot& operator=(F&& f) {
    fn_ = std::forward<F>(f);
    return *this;
  }

  R operator()(A... a) const { return fn_(std::forward<A>(a)...); }
  explicit operator bool() const noexcept { return static_cast<bool>(fn_); }
  // The function itself, for assigning it to a std::function.
  const Fn& funktion() const noexcept { return fn_; }
  operator const Fn&() const& noexcept { return fn_; }
  operator Fn&() & noexcept { return fn_; }
  operator Fn&&() && noexcept { return std::move(fn_); }
  friend bool operator==(const Slot& s, std::nullptr_t) noexcept { return !s.fn_; }

 private:
  static bool istLeer(const void* p) { return !static_cast<const Slot*>(p)->fn_; }

  Fn fn_;
};

// A named stretch of memory (a part or a neighbour table) that owns slots.
struct SlotBereich {
  std::string name;
  const void* anfang = nullptr;
  std::size_t groesse = 0;
};

template <class T>
SlotBereich slotBereich(std::string name, const T& objekt) {
  return {std::move(name), &objekt, sizeof(T)};
}

// One slot as its table lists it: "<table>.<slot>" and whether it is empty.
struct SlotStand {
  std::string name;
  bool leer = false;
};

// The collected slots that lie inside one of the ranges, each named after the smallest range
// that holds it, in collection order. Slots outside every range (temporaries of the
// construction, already gone) are left out and never read.
std::vector<SlotStand> slotStaende(const std::vector<SlotEintrag>& eintraege,
                                   const std::vector<SlotBereich>& bereiche);

// Compares the slots with a ledger of slots that are empty on purpose: one "<table>.<slot>:
// <area that fills it>" a line, "#" starts a comment line. Returns one German sentence per
// difference: an empty slot missing from the ledger, a ledger line whose slot is filled, a
// ledger line naming no slot, a line without an area. Empty: slots and ledger agree.
std::vector<std::string> slotBuchAbweichungen(const std::vector<SlotStand>& staende,
                                              std::string_view buch);

}  // namespace talvor::base
