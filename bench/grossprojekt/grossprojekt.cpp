// Writes the large benchmark project, normalised, as a container to the path given (the
// program's default location "last.dravotalvor" when it is the configuration folder's).
#include <cstdio>

#include "grossprojekt.h"
#include "project/container.h"
#include "project/normalize.h"

int main(int argc, char** argv) {
  using namespace talvor;
  if (argc != 2) {
    std::fprintf(stderr, "Aufruf: grossprojekt ZIEL.dravotalvor\n");
    return 2;
  }
  project::File f = project::grossesProjekt();
  project::Normalize(f, "bench");
  if (base::Result<void> r = project::Save(argv[1], f); !r) {
    std::fprintf(stderr, "grossprojekt: %s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
