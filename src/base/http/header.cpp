#include "base/http/header.h"

#include <array>

namespace talvor::http {
namespace {

constexpr std::array<bool, 256> kTokenTable = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

}  // namespace

bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!kTokenTable[static_cast<unsigned char>(c)]) return false;
  return true;
}

std::string canonicalKey(std::string_view name) {
  std::string s(name);
  if (!validFieldName(name)) return s;
  bool upper = true;
  for (char& c : s) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return s;
}

void Header::set(std::string_view name, std::string value) {
  m_[canonicalKey(name)] = {std::move(value)};
}

void Header::add(std::string_view name, std::string value) {
  m_[canonicalKey(name)].push_back(std::move(value));
}

void Header::del(std::string_view name) { m_.erase(canonicalKey(name)); }

std::string Header::get(std::string_view name) const {
  auto it = m_.find(canonicalKey(name));
  if (it == m_.end() || it->second.empty()) return {};
  return it->second.front();
}

bool Header::has(std::string_view name) const { return m_.contains(canonicalKey(name)); }

const std::vector<std::string>& Header::values(std::string_view name) const {
  static const std::vector<std::string> kNone;
  auto it = m_.find(canonicalKey(name));
  return it == m_.end() ? kNone : it->second;
}

}  // namespace talvor::http
