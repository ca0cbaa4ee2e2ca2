// Bytes from a client, through the server's reading path: head parsing, request building,
// query parsing and body reads of varying sizes, request after request.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/http/conn_reader.h"
#include "base/net/errors.h"

namespace {

using namespace talvor;

// A connection that hands out the input in pieces whose sizes the input chose.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t step = data[0];
  size_t bodyBuf = data[1] % 200 + 1;
  auto conn = std::make_shared<FeedConn>(
      std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2), step);
  http::ConnReader reader(conn);
  for (int requests = 0; requests < 64; ++requests) {
    if (!reader.readHead()) break;
    http::BuiltRequest b = http::buildRequest(reader.parser().head(), conn->remoteAddr());
    if (b.status != 0) break;
    (void)b.req.query();
    http::ConnBody body(reader, nullptr);
    b.req.setBody(std::shared_ptr<http::Body>(&body, [](http::Body*) {}));
    size_t total = 0;
    for (;;) {
      auto got = b.req.body(bodyBuf);
      if (!got || got->empty()) break;
      total += got->size();
    }
    (void)total;
    body.detach();
    if (!reader.finishBuffered()) break;
    reader.next();
  }
  return 0;
}
