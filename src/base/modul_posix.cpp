/*
 * Resolves the module against the directory of the running executable, not the working directory,
 * then looks up its entry point.
 */
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "base/modul.h"

namespace talvor::base {

void* modulEinstieg(const char* datei, const char* einstieg, std::string& grund) {
  std::error_code fehler;
  std::filesystem::path pfad = std::filesystem::read_symlink("/proc/self/exe", fehler);
  pfad = fehler ? std::filesystem::path(datei) : pfad.parent_path() / datei;
  // RTLD_NOW makes unresolved symbols fail here, where `grund` can report them, instead of at a
  // later call.
  void* modul = dlopen(pfad.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (modul == nullptr) {
    const char* warum = dlerror();
    grund = std::string("lässt sich nicht laden: ") + (warum ? warum : "unbekannt");
    return nullptr;
  }
  void* e = dlsym(modul, einstieg);
  if (e == nullptr) grund = "hat keinen Einstieg";
  return e;
}

}  // namespace talvor::base
