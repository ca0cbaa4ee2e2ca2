// In-memory zip archives for the project container and the folder archive (libzip stays in the
// .cpp). Reading never trusts an entry's declared size: every read takes a limit and reads at
// most one byte more, so the caller can tell "too large" without holding more.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::project {

class ZipLeser {
 public:
  struct Eintrag {
    std::string name;
    uint64_t groesse = 0;  // declared uncompressed size
  };

  // Opens the archive held in `bytes` (which must outlive the reader).
  static base::Result<ZipLeser> oeffnen(std::string_view bytes);
  ZipLeser(ZipLeser&&) noexcept;
  ZipLeser& operator=(ZipLeser&&) noexcept;
  ~ZipLeser();

  size_t anzahl() const;
  base::Result<Eintrag> eintrag(size_t i) const;
  // The entry's bytes, at most `hoechstens` + 1 of them.
  base::Result<std::string> lesen(size_t i, uint64_t hoechstens) const;

 private:
  struct Impl;
  explicit ZipLeser(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ZipSchreiber {
 public:
  static base::Result<ZipSchreiber> neu();
  ZipSchreiber(ZipSchreiber&&) noexcept;
  ZipSchreiber& operator=(ZipSchreiber&&) noexcept;
  ~ZipSchreiber();

  // Adds an entry, compressed with Deflate or stored. With `festeZeit` its time stamp is
  // 2020-01-01 00:00:00 UTC, else the date and time fields are 0.
  base::Result<void> hinzufuegen(const std::string& name, std::string_view bytes, bool deflate,
                                 bool festeZeit);
  // Finishes the archive and returns its bytes.
  base::Result<std::string> schliessen();

 private:
  struct Impl;
  explicit ZipSchreiber(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvor::project
