/*
 * Wraps POSIX calls so that a failure comes back as a Result with its reason, and works out paths
 * purely as text, with pfadSauber as the base for joining, parent and absolute form. Replacing a
 * file takes several calls in order: tempDateiAnlegen hands out an open descriptor, allesSchreiben
 * fills and flushes it, the caller closes it, umbenennen puts it in place and ordnerSync makes the
 * rename durable. The only state kept between calls is one random generator per thread.
 */
#include "project/datei.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "base/strings.h"
#include "safefile/safefile.h"

namespace talvor::project {

namespace {

// A NUL byte would cut the path short in the system call, so that it named another file (the
// folder above, say). Such a path names nothing: every helper refuses it as Go's os package
// does, with "invalid argument".
bool mitNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Each thread seeds its own generator, so no lock is needed. A repeated number does no harm,
// because tempDateiAnlegen creates exclusively and draws again.
std::string zufallsTeil() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(gen() % 10000000000ULL);
}

}  // namespace

base::Error osFehler(std::string_view op, std::string_view path, int err) {
  return base::Error(std::string(op) + " " + std::string(path) + ": " + base::errnoText(err));
}

base::Result<std::optional<std::string>> dateiLesenFallsDa(const std::string& path) {
  if (mitNul(path)) return base::fail(osFehler("open", path, EINVAL));
  auto r = safefile::ReadFile(path);
  if (r) return std::optional<std::string>(std::move(*r));
  // Missing is decided by a stat after the failed read. Only ENOENT counts, also for a link whose
  // target is gone; a path running through a plain file (ENOTDIR) stays an error here, unlike in
  // pfadArt.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  return base::fail(r.error());
}

base::Result<std::string> dateiLesen(const std::string& path) { return safefile::ReadFile(path); }

base::Result<void> ordnerAnlegen(const std::string& path, mode_t mode) {
  if (path.empty()) return base::fail(osFehler("mkdir", path, ENOENT));
  if (mitNul(path)) return base::fail(osFehler("mkdir", path, EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(osFehler("mkdir", path, ENOTDIR));
  }
  // Parents come first: "a/b/c" leads to "a/b", then "a", whose parent "." ends the recursion. For
  // "a/b/" the parent is "a/b", so the last mkdir meets an existing folder, which the EEXIST case
  // accepts.
  const std::string eltern = pfadOrdner(path);
  if (eltern != path && eltern != "." && eltern != "/") {
    if (auto r = ordnerAnlegen(eltern, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Another process may create the folder between stat and mkdir, which is success too. errno is
    // saved because the second stat can overwrite it.
    const int e = errno;
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::fail(osFehler("mkdir", path, e));
  }
  return {};
}

base::Result<void> ordnerSync(const std::string& path) {
  if (mitNul(path)) return base::fail(osFehler("open", path, EINVAL));
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail(osFehler("open", path, errno));
  const int r = ::fsync(fd);
  // close may change errno, so it is saved first. EINVAL is let through because some file systems
  // cannot sync a folder.
  const int e = errno;
  ::close(fd);
  if (r != 0 && e != EINVAL) return base::fail(osFehler("sync", path, e));
  return {};
}

// Uses teile as a stack and never looks at the disk, so ".." after a symbolic link just drops the
// link's name. "a/../../b" pushes a, pops it, keeps the second ".." and gives "../b"; "/../a"
// gives "/a", as nothing lies above the root.
std::string pfadSauber(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolut = path.front() == '/';
  std::vector<std::string_view> teile;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view t = path.substr(i, j - i);
    i = j + 1;
    if (t.empty() || t == ".") continue;
    if (t == "..") {
      if (!teile.empty() && teile.back() != "..")
        teile.pop_back();
      else if (!absolut)
        teile.push_back(t);
      continue;
    }
    teile.push_back(t);
  }
  std::string out = absolut ? "/" : "";
  for (size_t k = 0; k < teile.size(); ++k) {
    if (k > 0) out += '/';
    out += teile[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string pfadVerbinden(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return pfadSauber(b);
  if (b.empty()) return pfadSauber(a);
  return pfadSauber(std::string(a) + "/" + std::string(b));
}

std::string pfadOrdner(std::string_view path) {
  const size_t i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  // The slash stays in the cut piece so that "/a" yields "/" and not ".".
  return pfadSauber(path.substr(0, i + 1));
}

std::string pfadName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t i = path.rfind('/');
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

base::Result<std::string> pfadAbsolut(std::string_view path) {
  if (!path.empty() && path.front() == '/') return pfadSauber(path);
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return base::fail(base::Error("getwd: " + ec.message()));
  return pfadSauber(cwd.string() + "/" + std::string(path));
}

base::Result<Art> pfadArt(const std::string& path) {
  if (mitNul(path)) return base::fail(osFehler("stat", path, EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that an earlier part of the path is no folder, as in "x.json/y", so nothing
    // can exist there.
    if (errno == ENOENT || errno == ENOTDIR) return Art::kFehlt;
    return base::fail(osFehler("stat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) return Art::kOrdner;
  if (S_ISREG(st.st_mode)) return Art::kDatei;
  return Art::kAnderes;
}

base::Result<int64_t> dateiGroesse(const std::string& path) {
  if (mitNul(path)) return base::fail(osFehler("stat", path, EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::fail(osFehler("stat", path, errno));
  return static_cast<int64_t>(st.st_size);
}

// The caller owns the returned descriptor and must close it; TempDatei has no destructor that
// would.
base::Result<TempDatei> tempDateiAnlegen(const std::string& folder, std::string_view pattern) {
  if (mitNul(folder) || mitNul(pattern))
    return base::fail(osFehler("open", pfadVerbinden(folder, pattern), EINVAL));
  std::string vorne(pattern), hinten;
  if (size_t stern = pattern.rfind('*'); stern != std::string_view::npos) {
    vorne = std::string(pattern.substr(0, stern));
    hinten = std::string(pattern.substr(stern + 1));
  }
  for (int versuch = 0; versuch < 10000; ++versuch) {
    std::string pfad = pfadVerbinden(folder, vorne + zufallsTeil() + hinten);
    // O_EXCL fails on an existing name, so no other file is overwritten. Only that case is
    // retried; other errors, such as a missing folder, would just repeat. A later rename keeps the
    // mode 0600.
    int fd = ::open(pfad.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempDatei{fd, std::move(pfad)};
    if (errno != EEXIST) return base::fail(osFehler("open", pfad, errno));
  }
  return base::fail(osFehler("open", pfadVerbinden(folder, std::string(pattern)), EEXIST));
}

base::Result<void> allesSchreiben(int fd, const std::string& pfad, std::string_view bytes) {
  // write may take fewer bytes than offered, so the part taken is cut from the front and the rest
  // offered again. Empty input still reaches fsync.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(osFehler("write", pfad, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return base::fail(osFehler("sync", pfad, errno));
  return {};
}

int alteTempDateienRaeumen(const std::string& folder) {
  constexpr std::string_view kMuster[][2] = {{".dravotalvor-", ".tmp"}, {".bild-", ".tmp"}};
  constexpr auto kAlter = std::chrono::hours(1);
  if (folder.empty() || mitNul(folder)) return 0;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return 0;
  const std::time_t grenze =
      std::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(kAlter).count();
  int entfernt = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // The length test demands at least one character between the two parts: ".bild-.tmp" has ten,
    // exactly six plus four, and stays.
    bool unserer = false;
    for (const auto& [vorne, hinten] : kMuster)
      unserer = unserer || (name.size() > vorne.size() + hinten.size() && name.starts_with(vorne) &&
                            name.ends_with(hinten));
    if (!unserer) continue;
    struct stat st {};
    // A link is judged as itself and so stays. Both calls work relative to the open folder, even
    // if its path changes meanwhile. A file changed exactly at grenze stays too.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_mtime >= grenze)
      continue;
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++entfernt;
  }
  ::closedir(d);
  return entfernt;
}

// rename replaces an existing target file in one step, so a reader finds the old or the new one.
// Across two file systems it fails; nothing is copied.
base::Result<void> umbenennen(const std::string& von, const std::string& nach) {
  if (mitNul(von) || mitNul(nach))
    return base::fail(base::Error("rename " + von + " " + nach + ": " + base::errnoText(EINVAL)));
  if (::rename(von.c_str(), nach.c_str()) != 0)
    return base::fail(base::Error("rename " + von + " " + nach + ": " + base::errnoText(errno)));
  return {};
}

base::Result<void> entfernen(const std::string& path) {
  if (mitNul(path)) return base::fail(osFehler("remove", path, EINVAL));
  if (::unlink(path.c_str()) != 0) {
    const int e = errno;
    // unlink refuses a folder with EISDIR on Linux and EPERM under POSIX; rmdir then takes it if
    // it is empty. Otherwise the message carries the reason from unlink, kept in e.
    if (e == EISDIR || e == EPERM) {
      if (::rmdir(path.c_str()) == 0) return {};
    }
    return base::fail(osFehler("remove", path, e));
  }
  return {};
}

base::Result<void> baumEntfernen(const std::string& path) {
  if (mitNul(path)) return base::fail(osFehler("unlinkat", path, EINVAL));
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return base::fail(base::Error("unlinkat " + path + ": " + ec.message()));
  return {};
}

}  // namespace talvor::project
