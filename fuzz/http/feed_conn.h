// A connection for the fuzz targets that hands out the input in pieces whose sizes the input
// chose; writes go nowhere.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/net/conn.h"
#include "base/net/errors.h"

namespace talvor::fuzzing {

class FeedConn final : public net::Conn {
 public:
  FeedConn(std::string_view data, uint8_t step) : data_(data), step_(step % 64 + 1) {}
  base::Result<size_t> read(std::span<char> buf) override {
    if (data_.empty()) return base::fail(net::eofError());
    size_t n = std::min({buf.size(), data_.size(), step_});
    std::copy_n(data_.data(), n, buf.data());
    data_.remove_prefix(n);
    return n;
  }
  base::Result<size_t> write(std::string_view d) override { return d.size(); }
  base::Result<void> close() override { return {}; }
  base::Result<void> closeWrite() override { return {}; }
  void setDeadline(base::Time) override {}
  void setReadDeadline(base::Time) override {}
  void setWriteDeadline(base::Time) override {}
  std::string localAddr() const override { return "127.0.0.1:1"; }
  std::string remoteAddr() const override { return "127.0.0.1:2"; }
  bool peerGone() override { return data_.empty(); }

 private:
  std::string_view data_;
  size_t step_;
};

// One line up to CRLF; a bare CR or LF inside makes the input unacceptable.
inline std::optional<std::string_view> line(std::string_view& in) {
  size_t end = in.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view l = in.substr(0, end);
  if (l.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  in.remove_prefix(end + 2);
  return l;
}

}  // namespace talvor::fuzzing
