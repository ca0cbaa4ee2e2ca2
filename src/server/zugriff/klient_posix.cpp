// This computer's name on POSIX systems.
#include <unistd.h>

#include <array>

#include "server/zugriff/klient.h"

namespace talvor::server {

std::string rechnerName() {
  std::array<char, 256> buf{};
  if (gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return std::string(buf.data());
}

}  // namespace talvor::server
