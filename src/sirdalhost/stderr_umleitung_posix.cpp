#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strings.h"
#include "sirdalhost/stderr_umleitung.h"

namespace talvor::sirdalhost {
namespace {

// "open PATH: permission denied", in the words the rest of the program reports system errors.
base::Error systemFehler(const char* was, const std::string& pfad, int nummer) {
  std::string grund = base::errnoText(nummer);
  std::string text = was;
  if (!pfad.empty()) text += " " + pfad;
  return base::Error(text + ": " + grund);
}

}  // namespace

bool stderrIstTerminal() {
  // Only a real terminal: /dev/null is a character device too, and a service or script that
  // sends its output there still wants the crash log.
  return ::isatty(STDERR_FILENO) == 1;
}

base::Result<void> ordnerAnlegen(const std::string& pfad, unsigned rechte) {
  if (pfad.empty()) return {};
  struct stat st {};
  if (::stat(pfad.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(systemFehler("mkdir", pfad, ENOTDIR));
  }
  size_t schnitt = pfad.find_last_not_of('/');
  schnitt = schnitt == std::string::npos ? std::string::npos : pfad.rfind('/', schnitt);
  if (schnitt != std::string::npos && schnitt > 0) {
    if (auto r = ordnerAnlegen(pfad.substr(0, schnitt), rechte); !r) return r;
  }
  if (::mkdir(pfad.c_str(), static_cast<mode_t>(rechte)) != 0) {
    int nummer = errno;
    // Someone else may have made it meanwhile.
    if (::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::fail(systemFehler("mkdir", pfad, nummer));
  }
  return {};
}

base::Result<Datei> dateiNeuOeffnen(const std::string& pfad, unsigned rechte) {
  int fd =
      ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(rechte));
  if (fd < 0) return base::fail(systemFehler("open", pfad, errno));
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) {
    int nummer = errno;
    ::close(fd);
    return base::fail(systemFehler("open", pfad, nummer));
  }
  return Datei(f);
}

long long stderrGroesse() {
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

long prozessNummer() { return static_cast<long>(::getpid()); }

base::Result<void> stderrAufDatei(std::FILE* datei) {
  std::fflush(stderr);
  int fd = ::fileno(datei);
  if (fd < 0) return base::fail(systemFehler("dup2", "", EBADF));
  if (::dup2(fd, STDERR_FILENO) < 0) return base::fail(systemFehler("dup2", "", errno));
  // stderr (and so std::cerr) writes to descriptor 2 and now reaches the file unchanged.
  return {};
}

}  // namespace talvor::sirdalhost
