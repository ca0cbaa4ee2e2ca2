// Project files come from users and from the online backup: Decode (zip or JSON) and the
// normalisation after it must take any bytes without crashing or unpacking without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "project/container.h"
#include "project/normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::project;
  auto f = Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (f) {
    Normalize(*f, "fuzz", talvor::base::Time::fromUnix(0));
    (void)EncodeZip(*f);
  }
  return 0;
}
