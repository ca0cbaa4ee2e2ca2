// GCC 12 warns -Wrestrict from inside libstdc++ when, at -O2, a short literal is assigned to a
// std::string or joined to one with operator+: GCC bugs 105329 and 105651, false positives (the
// copies cannot overlap). The pair below silences that warning around one function only; use it
// only where the Release build reports it.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#define TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define TALVOR_GCC_RESTRICT_FEHLALARM_END _Pragma("GCC diagnostic pop")
#else
#define TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
#define TALVOR_GCC_RESTRICT_FEHLALARM_END
#endif
