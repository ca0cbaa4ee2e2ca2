/*
 * Lowers A to Z byte by byte; the bytes of UTF-8 umlauts stay unchanged.
 */
#include "project/text.h"

namespace talvor::project {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace talvor::project
