// The served web files: per path the ETag and the gzip copy, and the tree's signature.
//
// The program's own tree is embedded at build time with all of that precomputed, so serving it
// computes nothing and caches nothing at run time (Gzip, ETag, gzipETag, Signatur below).
// webdateienAus serves any other tree (tests pass fixture trees): each file is hashed and
// compressed once, on first use, and kept; a path that names no file of the tree adds nothing,
// so the memory held is bounded by the tree. All functions are safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "webui/baum.h"

namespace talvor::webui {

// Views into storage that lives as long as the Webdateien.
struct GzipSicht {
  std::string_view daten;  // gzip bytes; empty when the file is not served compressed
  std::string_view etag;   // the gzip ETag ("…hex…-gz")
  std::string_view typ;    // content type of the uncompressed file
};

class Webdateien {
 public:
  virtual ~Webdateien() = default;
  virtual const Baum& baum() const = 0;
  virtual GzipSicht gzip(std::string_view pfad) const = 0;
  // The quoted content hash, or empty when no file is at the path.
  virtual std::string_view etag(std::string_view pfad) const = 0;
  virtual std::string_view signatur() const = 0;
};

std::unique_ptr<Webdateien> webdateienAus(std::unique_ptr<const Baum> baum);

// The embedded browser application (the tree web/webmin).
const Webdateien& eingebetteteWebdateien();
// The embedded status window's page (the tree web/frontend), served by the window itself.
const Webdateien& eingebettetesFenster();

GzipSicht Gzip(std::string_view pfad);
std::string ETag(std::string_view pfad);
std::string gzipETag(std::string_view pfad);
// 16 hex digits identifying this build's web files; empty when the tree has no files.
std::string Signatur();

// Whether an Accept-Encoding value accepts gzip ("gzip" or "*" with a quality above 0).
bool AkzeptiertGzip(std::string_view header);

}  // namespace talvor::webui
