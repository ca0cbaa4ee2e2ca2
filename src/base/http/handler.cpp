#include "base/http/handler.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "base/http/status.h"

namespace talvor::http {

void error(ResponseWriter& w, std::string_view text, int status) {
  Header& h = w.header();
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body.push_back('\n');
  (void)w.write(body);
}

void notFound(ResponseWriter& w) { error(w, "404 page not found", 404); }

namespace {

// Go's redirect answer for GET and HEAD: a link to the new place.
void redirect(ResponseWriter& w, const Request& r, std::string_view path) {
  std::string url = pathEscape(path);
  if (!r.url.rawQuery.empty()) url += "?" + r.url.rawQuery;
  w.header().set("Location", url);
  if (r.method == "GET" || r.method == "HEAD") {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(301);
    if (r.method == "GET") {
      std::string esc;
      for (char c : url) {
        switch (c) {
          case '&':
            esc += "&amp;";
            break;
          case '<':
            esc += "&lt;";
            break;
          case '>':
            esc += "&gt;";
            break;
          case '"':
            esc += "&#34;";
            break;
          case '\'':
            esc += "&#39;";
            break;
          default:
            esc.push_back(c);
        }
      }
      (void)w.write("<a href=\"" + esc + "\">Moved Permanently</a>.\n\n");
    }
    return;
  }
  w.writeHeader(301);
}

// True when cleanPath would give the path back as it is: it starts with "/" and has no empty,
// "." or ".." element (an empty last one is the trailing "/"). Most paths are; they are not
// rebuilt for the comparison.
bool alreadyClean(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  for (size_t i = 1; i < p.size();) {
    size_t j = std::min(p.find('/', i), p.size());
    std::string_view el = p.substr(i, j - i);
    if ((el.empty() && j < p.size()) || el == "." || el == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

void ServeMux::handle(std::string pattern, Handler h) {
  auto& table = !pattern.empty() && pattern.back() == '/' ? subtree_ : exact_;
  if (pattern.empty() || pattern[0] != '/' || !h || table.contains(pattern)) {
    std::fprintf(stderr, "http: invalid or repeated pattern %s\n", pattern.c_str());
    std::abort();
  }
  table.emplace(std::move(pattern), std::move(h));
}

const Handler* ServeMux::match(std::string_view path, std::string* pattern) const {
  if (auto it = exact_.find(path); it != exact_.end()) {
    if (pattern) *pattern = it->first;
    return &it->second;
  }
  const Handler* best = nullptr;
  size_t bestLen = 0;
  for (const auto& [p, h] : subtree_) {
    if (p.size() > bestLen && path.starts_with(p)) {
      best = &h;
      bestLen = p.size();
      if (pattern) *pattern = p;
    }
  }
  return best;
}

void ServeMux::serve(ResponseWriter& w, Request& r) const {
  if (r.method != "CONNECT" && r.url.path != "*") {
    if (!alreadyClean(r.url.path)) {
      std::string clean = cleanPath(r.url.path);
      if (clean != r.url.path) return redirect(w, r, clean);
    }
    // "/x" when only the subtree "/x/" is there: send the client to the subtree.
    if (!exact_.contains(r.url.path) && subtree_.contains(r.url.path + "/"))
      return redirect(w, r, r.url.path + "/");
  }
  const Handler* h = match(r.url.path, nullptr);
  if (!h) return notFound(w);
  (*h)(w, r);
}

Handler ServeMux::handler() const {
  return [this](ResponseWriter& w, Request& r) { serve(w, r); };
}

}  // namespace talvor::http
