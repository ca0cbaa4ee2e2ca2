// Message formatting with Go's fmt semantics.
//
// sprintf(format, args...) formats like Go's fmt.Sprintf: the verbs %v %s %d %q %x %X %t %g %G
// %f %F %e %E %c %b %o %T %%, the flags "-", "+", "0", " ", "#", width and precision (also "*"
// taken from an integer argument), widths and string precisions counted in characters (UTF-8
// code points), not bytes. A wrong verb, a missing or an extra argument print Go's
// "%!d(string=x)", "%!d(MISSING)" and "%!(EXTRA int=1)" forms; nothing throws. Not offered:
// explicit argument indexes ("%[2]d"), %U, %p, hexadecimal floats, and the Go-syntax forms %#v
// and %+v, which print as %v.
//
// errorf(format, args...) is Go's fmt.Errorf: the message is the formatted text, and every
// base::Error printed by "%w" (several are allowed: "%w (%w)") is kept as a cause, so is() and
// as() still find it. In sprintf, "%w" is a wrong verb, as in Go.
//
// Accepted arguments and their %v form: texts (std::string, std::string_view, const char*) as
// they are; signed and unsigned integers (char and char32_t too, as Go's byte and rune), enums
// as their number; bool as "true"/"false"; float and double as %g in the shortest form that
// reads back ("1e+06", "0.1", "100"; a float at 32-bit precision); std::chrono durations as Go's
// Duration.String() ("1.5s", "1m0s"); base::Error as its message; byte lists
// (std::vector<uint8_t>, std::span<const uint8_t>) as Go's []byte (%s, %q, %x on their bytes);
// other contiguous lists (std::vector, std::span, std::array) as "[a b]" with the verb applied
// to each element;
// std::optional as its value, or "<nil>" when empty.
//
// Arguments are referenced, not copied, and must outlive the call (temporaries in the call's
// full expression do).
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace talvor::base {

namespace fmtdetail {

// One argument, type-erased. All formatting work reads only this.
struct Arg {
  enum class Kind : uint8_t {
    kNil,       // an empty optional
    kInt,       // i; bits: 8, 16, 32, 64; alias: 'b' byte-like char, 'r' rune, 0 otherwise
    kUint,      // u; bits and alias as for kInt
    kBool,      // b
    kFloat,     // d; bits 32 or 64
    kText,      // s
    kBytes,     // s holds the bytes
    kDuration,  // i nanoseconds
    kError,     // err
    kList,      // list
  };
  struct List {
    const void* data;
    size_t size;
    Arg (*at)(const void* data, size_t index);
  };

  Kind kind = Kind::kNil;
  uint8_t bits = 0;
  char alias = 0;
  union {
    int64_t i;
    uint64_t u;
    bool b;
    double d;
    std::string_view s;
    const Error* err;
    List list;
  };

  Arg() : i(0) {}
};

template <class T>
Arg makeArg(const T& v);

template <class T>
Arg listElement(const void* data, size_t index) {
  return makeArg(static_cast<const T*>(data)[index]);
}

template <class T>
Arg makeList(const T* data, size_t size) {
  Arg a;
  if constexpr (std::is_same_v<std::remove_cv_t<T>, uint8_t>) {
    a.kind = Arg::Kind::kBytes;
    a.s = std::string_view(reinterpret_cast<const char*>(data), size);
  } else {
    a.kind = Arg::Kind::kList;
    a.list = {data, size, &listElement<T>};
  }
  return a;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
Arg makeArg(const T& v) {
  Arg a;
  if constexpr (std::is_same_v<T, bool>) {
    a.kind = Arg::Kind::kBool;
    a.b = v;
  } else if constexpr (std::is_enum_v<T>) {
    return makeArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T>) {
    a.bits = static_cast<uint8_t>(sizeof(T) * 8);
    if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char8_t>) a.alias = 'b';
    if constexpr (std::is_same_v<T, char32_t>) a.alias = 'r';
    // A char is Go's byte whatever the platform's signedness: '\xE9' prints as 233.
    if constexpr (std::is_same_v<T, char>) {
      a.kind = Arg::Kind::kUint;
      a.u = static_cast<unsigned char>(v);
    } else if constexpr (std::is_signed_v<T>) {
      a.kind = Arg::Kind::kInt;
      a.i = static_cast<int64_t>(v);
    } else {
      a.kind = Arg::Kind::kUint;
      a.u = static_cast<uint64_t>(v);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = Arg::Kind::kFloat;
    a.bits = sizeof(T) == 4 ? 32 : 64;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    if constexpr (std::is_pointer_v<T>) {
      if (v == nullptr) return a;  // a null text prints as <nil>
    }
    a.kind = Arg::Kind::kText;
    a.s = std::string_view(v);
  } else if constexpr (std::is_same_v<T, Error>) {
    a.kind = Arg::Kind::kError;
    a.err = &v;
  } else if constexpr (IsDuration<T>::value) {
    a.kind = Arg::Kind::kDuration;
    a.i = std::chrono::duration_cast<std::chrono::nanoseconds>(v).count();
  } else if constexpr (IsOptional<T>::value) {
    if (v.has_value()) return makeArg(*v);
  } else if constexpr (std::ranges::contiguous_range<const T> &&
                       std::ranges::sized_range<const T>) {
    return makeList(std::ranges::data(v), std::ranges::size(v));
  } else {
    static_assert(sizeof(T) == 0, "base::sprintf: type not supported");
  }
  return a;
}

// Decimal digits of a float: value = 0.d1d2d3... * 10^dp, without trailing zeros; zero has no
// digits and dp 0. This is strconv's decimal form, on which Go's %g and its shortest 'f' form
// (JSON numbers) are decided.
struct Digits {
  std::string d;
  int dp = 0;
};
// The shortest digits that read back as the same float32 (bits 32) or float64; v is finite and
// not negative.
Digits shortestDigits(double v, int bits);

std::string format(std::string_view format, std::span<const Arg> args);
Error errorf(std::string_view format, std::span<const Arg> args);

}  // namespace fmtdetail

template <class... Args>
std::string sprintf(std::string_view format, const Args&... args) {
  const std::array<fmtdetail::Arg, sizeof...(Args)> a{fmtdetail::makeArg(args)...};
  return fmtdetail::format(format, a);
}

template <class... Args>
Error errorf(std::string_view format, const Args&... args) {
  const std::array<fmtdetail::Arg, sizeof...(Args)> a{fmtdetail::makeArg(args)...};
  return fmtdetail::errorf(format, a);
}

// s with its control characters (C0, DEL, C1) and invalid UTF-8 bytes written as %q writes
// them ("\n", "\t", "\x00", "\u0085"); every other character, the backslash included, stays as
// it is. A text from outside written this way can neither start a line of its own nor hide a
// NUL in one; applying it twice changes nothing.
std::string escapeControl(std::string_view s);

}  // namespace talvor::base
