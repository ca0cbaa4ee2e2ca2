#include "base/http/response.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/http/status.h"

namespace talvor::http {
namespace {

constexpr size_t kOutBuffer = 4096;
// The most a connection keeps of each buffer between answers.
constexpr size_t kKeptBuffer = 4 * kOutBuffer;

// The fields the commit sets itself, in the order of their names.
constexpr std::string_view kFramingNames[] = {"Connection", "Content-Length", "Transfer-Encoding"};

bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view t = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (t.size() == token.size() &&
        std::equal(t.begin(), t.end(), token.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return true;
  }
  return false;
}

}  // namespace

WireResponse::WireResponse(Sink sink, Options opts, Buffers* keep, SharedSink shared)
    : sink_(std::move(sink)), sharedSink_(std::move(shared)), opts_(opts), keep_(keep) {
  if (!keep_) return;
  fields_ = std::move(keep_->fields);
  out_ = std::move(keep_->out);
  header_ = std::move(keep_->header);
}

WireResponse::~WireResponse() {
  if (!keep_) return;
  // What a large answer grew is not held on to between requests.
  auto give = [](std::string& from, std::string& to) {
    from.clear();
    if (from.capacity() <= kKeptBuffer) to = std::move(from);
  };
  give(fields_, keep_->fields);
  give(out_, keep_->out);
  header_.recycle();
  keep_->header = std::move(header_);
}

void WireResponse::writeHeader(int status) {
  if (wroteHeader_) return;
  wroteHeader_ = true;
  status_ = status >= 100 && status <= 999 ? status : 500;
  // The header as it is now is what goes out: written down once, in the order of the names,
  // with the places kept where the framing fields the commit decides on belong.
  auto line = [this](const std::string& name, const std::string& v) {
    fields_.append(name).append(": ");
    for (char c : v) fields_.push_back(c == '\r' || c == '\n' ? ' ' : c);
    fields_.append("\r\n");
  };
  size_t next = 0;  // the next framing field whose place is not fixed yet
  for (const auto& [name, values] : header_) {
    for (; next < kFraming && kFramingNames[next] < name; ++next) at_[next] = fields_.size();
    if (name == "Content-Length") {
      const std::string& cl = values.empty() ? std::string() : values.front();
      int64_t v = -1;
      auto [end, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
      if (ec == std::errc() && end == cl.data() + cl.size() && v >= 0) declared_ = v;
      continue;
    }
    if (name == "Transfer-Encoding" || !validFieldName(name)) continue;
    if (name == "Connection") {
      for (const std::string& v : values) connClose_ = connClose_ || hasToken(v, "close");
      connection_ = values;
      continue;
    }
    if (name == "Content-Type") {
      if (!values.empty()) eventStream_ = values.front().starts_with("text/event-stream");
      typeFrom_ = fields_.size();
      for (const std::string& v : values) line(name, v);
      typeTo_ = fields_.size();
      continue;
    }
    for (const std::string& v : values) line(name, v);
  }
  for (; next < kFraming; ++next) at_[next] = fields_.size();
}

base::Result<size_t> WireResponse::write(std::string_view data) { return put(data, nullptr); }

base::Result<size_t> WireResponse::writeShared(const SharedBytes& b) { return put(b.bytes, &b); }

base::Result<size_t> WireResponse::put(std::string_view data, const SharedBytes* shared) {
  writeHeader(200);
  if (err_) return base::fail(*err_);
  if (!statusAllowsBody(status_))
    return base::fail("http: request method or response status code does not allow body");
  if (declared_ >= 0 && written_ + static_cast<int64_t>(data.size()) > declared_)
    return base::fail("http: wrote more than the declared Content-Length");
  written_ += static_cast<int64_t>(data.size());
  if (opts_.head || data.empty()) return data.size();
  if (buf_.size() + data.size() <= kBufferBeforeChunking) {
    buf_.append(data);
    return data.size();
  }
  if (!committed_) commit(false);
  emit(buf_);
  buf_.clear();
  if (data.size() >= kDirectWrite) {
    sendDirect(data, shared);
    if (err_) return base::fail(*err_);
    return data.size();
  }
  if (data.size() >= kBufferBeforeChunking)
    emit(data);
  else
    buf_.assign(data);
  if (out_.size() >= kOutBuffer) push();
  if (err_) return base::fail(*err_);
  return data.size();
}

void WireResponse::flush() {
  writeHeader(200);
  if (!committed_) commit(false);
  emit(buf_);
  buf_.clear();
  push();
  // An event stream idles between its batches, hundreds of them at once: it keeps no buffer
  // that a batch grew.
  if (eventStream_) {
    std::string().swap(buf_);
    std::string().swap(out_);
  }
}

bool WireResponse::failed(int status, std::string_view text) {
  close_ = true;
  if (committed_) {
    abandon();
    buf_.clear();
    return false;
  }
  header_.recycle();
  fields_.clear();
  std::fill(std::begin(at_), std::end(at_), 0);
  typeFrom_ = typeTo_ = 0;
  connection_.clear();
  connClose_ = false;
  wroteHeader_ = false;
  chunked_ = false;
  eventStream_ = false;
  declared_ = -1;
  written_ = 0;
  buf_.clear();
  header_.set("Content-Type", "text/plain; charset=utf-8");
  header_.set("X-Content-Type-Options", "nosniff");
  writeHeader(status);
  std::string body(text);
  body.push_back('\n');
  (void)put(body, nullptr);
  return true;
}

bool WireResponse::finish() {
  if (abandoned_) {
    // What is left of a broken answer stays unsent: the closed connection tells the client.
    buf_.clear();
    out_.clear();
    return false;
  }
  writeHeader(200);
  if (!committed_) commit(true);
  emit(buf_);
  buf_.clear();
  if (chunked_) out_.append("0\r\n\r\n");
  // A client that was promised more bytes than came would wait for them.
  if (declared_ >= 0 && written_ < declared_ && statusAllowsBody(status_) && !opts_.head)
    close_ = true;
  push();
  return !close_ && !err_;
}

void WireResponse::commit(bool final) {
  committed_ = true;
  bool allowed = statusAllowsBody(status_);
  // What goes in the places of the framing fields, in their order.
  std::string length;
  bool chunked = false;
  if (allowed) {
    if (declared_ >= 0) {
      length = std::to_string(declared_);  // the handler's own length stands
    } else if (final && (!opts_.head || written_ > 0)) {
      length = std::to_string(written_);
      declared_ = written_;
    } else if (opts_.head) {
      // no body follows a HEAD answer, so it needs no framing
    } else if (opts_.http11) {
      chunked = true;
    } else {
      close_ = true;  // an HTTP/1.0 body without length ends with the connection
    }
  }
  chunked_ = chunked;
  if (connClose_ || !opts_.keepAlive) close_ = true;
  if (status_ == 304) eventStream_ = false;

  out_.append(opts_.http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  out_.append(std::to_string(status_)).append(" ").append(statusLineText(status_)).append("\r\n");
  size_t from = 0;
  auto upTo = [&](size_t to) {
    // A 304 answer carries no Content-Type.
    if (status_ == 304 && typeFrom_ < typeTo_ && from <= typeFrom_ && typeTo_ <= to) {
      out_.append(fields_, from, typeFrom_ - from);
      from = typeTo_;
    }
    out_.append(fields_, from, to - from);
    from = to;
  };
  upTo(at_[0]);
  if (close_) {
    if (opts_.http11) out_.append("Connection: close\r\n");
  } else if (!opts_.http11) {
    out_.append("Connection: keep-alive\r\n");
  } else {
    for (const std::string& v : connection_) {
      out_.append("Connection: ");
      for (char c : v) out_.push_back(c == '\r' || c == '\n' ? ' ' : c);
      out_.append("\r\n");
    }
  }
  upTo(at_[1]);
  if (!length.empty()) out_.append("Content-Length: ").append(length).append("\r\n");
  upTo(at_[2]);
  if (chunked) out_.append("Transfer-Encoding: chunked\r\n");
  upTo(fields_.size());
  out_.append("\r\n");
  fields_.clear();
}

void WireResponse::emit(std::string_view data) {
  if (data.empty()) return;
  if (chunked_) {
    char hex[20];
    auto [end, ec] = std::to_chars(hex, hex + sizeof hex, data.size(), 16);
    out_.append(hex, end).append("\r\n").append(data).append("\r\n");
  } else {
    out_.append(data);
  }
}

void WireResponse::sendDirect(std::string_view data, const SharedBytes* shared) {
  if (chunked_) {
    char hex[20];
    auto [end, ec] = std::to_chars(hex, hex + sizeof hex, data.size(), 16);
    out_.append(hex, end).append("\r\n");
  }
  directFollows_ = true;
  push();
  directFollows_ = false;
  if (err_) return;
  base::Result<void> r = shared && sharedSink_ ? sharedSink_(data, *shared) : sink_(data);
  if (!r) err_ = r.error();
  if (chunked_) out_.append("\r\n");
}

void WireResponse::push() {
  if (out_.empty() || err_) {
    out_.clear();
    return;
  }
  if (auto r = sink_(out_); !r) err_ = r.error();
  out_.clear();
}

SealedBytes::SealedBytes(std::string bytes) : bytes_(std::move(bytes)) {
  int fd = ::memfd_create("answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes_.size()) {
    ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Sealed, nobody can change the bytes that answers on their way still send.
  if (done != bytes_.size() ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

SealedBytes::~SealedBytes() {
  if (fd_ >= 0) ::close(fd_);
}

SharedBytes sharedOf(const std::shared_ptr<const SealedBytes>& s) {
  return SharedBytes{s, s->bytes(), s->fd()};
}

}  // namespace talvor::http
