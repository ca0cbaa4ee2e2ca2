// Small builders for project records in tests.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "project/file.h"

namespace talvor::project::testing {

inline Loco lok(std::string id, std::string name = {}, std::string protocol = {},
                int64_t address = 0) {
  Loco l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  l.Protocol = std::move(protocol);
  l.Address = address;
  return l;
}

inline Wagon wagen(std::string id, std::string protocol = {}, int64_t address = 0) {
  Wagon w;
  w.ID = std::move(id);
  w.Protocol = std::move(protocol);
  w.Address = address;
  return w;
}

inline TrainVehicle fz(std::string id, bool rev = false) {
  TrainVehicle v;
  v.ID = std::move(id);
  v.Rev = rev;
  return v;
}

inline Train zug(std::string id, std::vector<std::string> loks = {},
                 std::vector<std::string> wagons = {}) {
  Train t;
  t.ID = id;
  t.Name = "Zug " + id;
  for (auto& l : loks) t.Locos.push_back(fz(l));
  for (auto& w : wagons) t.Wagons.push_back(fz(w));
  return t;
}

inline Interface itf(std::string id, std::string name = {}) {
  Interface i;
  i.ID = std::move(id);
  i.Name = std::move(name);
  return i;
}

// An enabled Z21 at `host` that drives and switches.
inline Interface z21Itf(std::string id, std::string name, std::string host) {
  Interface i = itf(std::move(id), std::move(name));
  i.DeviceID = 122;
  i.Host = std::move(host);
  i.Capabilities = {"drive", "switch"};
  i.Enabled = true;
  return i;
}

// The cast of the driving tests: locomotive "L3" (DCC address 3 on interface `schnittstelle`)
// and train "T" of 20 cm led by it, as the project's only locomotive and train.
inline void lokL3UndZugT(File& f, const std::string& schnittstelle) {
  Loco l = lok("L3", "Lok 3", "dcc", 3);
  l.Interface = schnittstelle;
  f.Locos = {l};
  Train t;
  t.ID = "T";
  t.Name = "T";
  t.LenCm = 20;
  t.Locos = {fz("L3")};
  f.Trains = {t};
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempOrdner {
 public:
  TempOrdner() {
    std::string muster =
        (std::filesystem::temp_directory_path() / "talvor-projekt-XXXXXX").string();
    if (::mkdtemp(muster.data()) != nullptr) pfad_ = muster;
  }
  ~TempOrdner() {
    std::error_code ec;
    std::filesystem::permissions(pfad_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(pfad_, ec);
  }
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;

  const std::string& pfad() const { return pfad_; }
  std::string operator/(std::string_view name) const { return pfad_ + "/" + std::string(name); }

 private:
  std::string pfad_;
};

inline std::string inhalt(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void schreiben(const std::string& pfad, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(pfad).parent_path());
  std::ofstream(pfad, std::ios::binary) << text;
}

inline bool gibtEs(const std::string& pfad) { return std::filesystem::exists(pfad); }

// Everything under a folder, by path relative to it: a file's bytes, "<ordner>" for a folder,
// "-> target" for a link. Two equal results mean a tree left untouched.
inline std::map<std::string, std::string> baum(const std::string& ordner) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(ordner)) {
    const std::string rel = fs::relative(e.path(), ordner).string();
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      out[rel] = "<ordner>";
    else
      out[rel] = inhalt(e.path().string());
  }
  return out;
}

// The paths in which two trees differ (gone, new or changed), one a line; empty when equal.
inline std::string baumUnterschied(const std::map<std::string, std::string>& vorher,
                                   const std::map<std::string, std::string>& nachher) {
  std::string out;
  for (const auto& [pfad, inhalt] : vorher) {
    auto it = nachher.find(pfad);
    if (it == nachher.end())
      out += "weg: " + pfad + "\n";
    else if (it->second != inhalt)
      out += "geändert: " + pfad + "\n";
  }
  for (const auto& [pfad, _] : nachher)
    if (!vorher.contains(pfad)) out += "neu: " + pfad + "\n";
  return out;
}

// Inode and modification time: both change when a file is replaced.
struct Stempel {
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  friend bool operator==(const Stempel&, const Stempel&) = default;
};
inline Stempel stempel(const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return {};
  return {st.st_ino, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace talvor::project::testing
