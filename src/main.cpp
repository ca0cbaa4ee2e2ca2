// The program's entry. The host gives it its job; until then it only reports its version.
#include <cstdio>

int main() {
  std::printf("Dravo-Talvor Sirdal %s (%s)\n", TALVOR_VERSION, TALVOR_CHANNEL);
  return 0;
}
