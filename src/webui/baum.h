// A tree of web files: lookup by path and the list of all file paths. Paths are relative to the
// tree's top, with "/" between the parts ("index.html", "assets/weichen/dkw.svg"). The program
// serves the tree embedded at build time; tests pass trees of fixture files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvor::webui {

class Baum {
 public:
  virtual ~Baum() = default;
  // The whole content of the file at the path, or none when no file is there (folders
  // included). The view stays valid as long as the tree.
  virtual std::optional<std::string_view> lesen(std::string_view pfad) const = 0;
  // Every file path, in no particular order.
  virtual std::vector<std::string> pfade() const = 0;
  // True when files lie below the path (the top folder is "").
  virtual bool istOrdner(std::string_view pfad) const = 0;
};

// "" for the top folder, else the path with one "/" at the end: what the paths below start with.
std::string ordnerPraefix(std::string_view pfad);

// A tree held in memory: path -> content.
class KartenBaum : public Baum {
 public:
  explicit KartenBaum(std::map<std::string, std::string, std::less<>> dateien)
      : dateien_(std::move(dateien)) {}
  std::optional<std::string_view> lesen(std::string_view pfad) const override;
  std::vector<std::string> pfade() const override;
  bool istOrdner(std::string_view pfad) const override;

 private:
  std::map<std::string, std::string, std::less<>> dateien_;
};

}  // namespace talvor::webui
