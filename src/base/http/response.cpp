#include "base/http/response.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/http/status.h"

namespace talvor::http {
namespace {

constexpr size_t kOutBuffer = 4096;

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

WireResponse::WireResponse(Sink sink, Options opts) : sink_(std::move(sink)), opts_(opts) {}

void WireResponse::writeHeader(int status) {
  if (wroteHeader_) return;
  wroteHeader_ = true;
  status_ = status >= 100 && status <= 999 ? status : 500;
  sent_ = header_;
  std::string cl = sent_.get("Content-Length");
  if (!cl.empty()) {
    int64_t v = -1;
    auto [end, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
    if (ec == std::errc() && end == cl.data() + cl.size() && v >= 0)
      declared_ = v;
    else
      sent_.del("Content-Length");
  }
}

base::Result<size_t> WireResponse::write(std::string_view data) {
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
}

bool WireResponse::finish() {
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
  Header h = sent_;
  bool allowed = statusAllowsBody(status_);
  h.del("Transfer-Encoding");
  if (status_ == 304) {
    h.del("Content-Type");
    h.del("Content-Length");
  } else if (!allowed) {
    h.del("Content-Length");
  }
  if (allowed) {
    if (declared_ >= 0) {
      // the handler's own length stands
    } else if (final && (!opts_.head || written_ > 0)) {
      h.set("Content-Length", std::to_string(written_));
      declared_ = written_;
    } else if (opts_.head) {
      // no body follows a HEAD answer, so it needs no framing
    } else if (opts_.http11) {
      chunked_ = true;
      h.set("Transfer-Encoding", "chunked");
    } else {
      close_ = true;  // an HTTP/1.0 body without length ends with the connection
    }
  }
  eventStream_ = h.get("Content-Type").starts_with("text/event-stream");
  if (hasToken(h.get("Connection"), "close")) close_ = true;
  if (!opts_.keepAlive) close_ = true;
  if (close_) {
    h.del("Connection");
    if (opts_.http11) h.set("Connection", "close");
  } else if (!opts_.http11) {
    h.set("Connection", "keep-alive");
  }

  out_.append(opts_.http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  out_.append(std::to_string(status_)).append(" ").append(statusLineText(status_)).append("\r\n");
  for (const auto& [name, values] : h) {
    if (!validFieldName(name)) continue;
    for (const std::string& v : values) {
      out_.append(name).append(": ");
      for (char c : v) out_.push_back(c == '\r' || c == '\n' ? ' ' : c);
      out_.append("\r\n");
    }
  }
  out_.append("\r\n");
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

void WireResponse::push() {
  if (out_.empty() || err_) {
    out_.clear();
    return;
  }
  if (auto r = sink_(out_); !r) err_ = r.error();
  out_.clear();
}

}  // namespace talvor::http
