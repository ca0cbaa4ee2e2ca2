// A response writer for event-stream handlers on the simulated clock: every flushed batch goes
// to a channel the test reads, and a batch splits into its frames.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/http/header.h"
#include "base/http/response_writer.h"

namespace talvor::server {

// A response that hands every flushed batch to the test.
class Schreiber final : public http::ResponseWriter {
 public:
  http::Header& header() override { return header_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  base::Result<size_t> write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    puffer_.append(data);
    return data.size();
  }
  void flush() override { stapel.offer(std::exchange(puffer_, {}), base::Offer::reportFull); }
  int status() const { return status_; }

  base::Chan<std::string> stapel = base::Chan<std::string>::make(1000);

 private:
  http::Header header_;
  int status_ = 0;
  std::string puffer_;
};

// "event: a\ndata: x\n\n..." as (name, data) pairs.
inline std::vector<std::pair<std::string, std::string>> frames(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t ende = text.find("\n\n", pos);
    std::string f = text.substr(pos, ende - pos);
    pos = ende + 2;
    size_t nl = f.find('\n');
    if (f.starts_with(": ")) {
      out.emplace_back(f, "");
      continue;
    }
    out.emplace_back(f.substr(7, nl - 7), f.substr(nl + 7));
  }
  return out;
}

}  // namespace talvor::server
