// Field tables: embedding, Go's name rules and the record encoder and decoder.
#include "base/json_record.h"

#include <utf8proc.h>

#include <algorithm>
#include <map>
#include <string>

#include "base/json_internal.h"
#include "base/strings.h"

namespace talvor::json::detail {

namespace {

// Go's decoder folds a member name rune by rune to the upper case of its lower case (ASCII
// letters simply to upper case), so "K" (the Kelvin sign), "k" and "K" meet, and so do "ſ" and "s".
// Invalid bytes fold to U+FFFD, as Go decodes them.
std::string foldName(std::string_view s) {
  std::string f;
  f.reserve(s.size());
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      f.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
      s.remove_prefix(1);
      continue;
    }
    const base::DecodedRune d = base::decodeRune(s);
    s.remove_prefix(d.size);
    const auto r = static_cast<utf8proc_int32_t>(d.rune);
    base::appendRune(f, static_cast<char32_t>(utf8proc_toupper(utf8proc_tolower(r))));
  }
  return f;
}

const void* locate(const void* rec, const RecordTable::Entry& f) {
  for (const FieldDesc* via : f.via) rec = via->locate(rec);
  return rec;
}

}  // namespace

RecordTable::RecordTable(std::string_view typeName, std::span<const FieldDesc> fields)
    : typeName_(typeName) {
  for (const FieldDesc& d : fields) {
    switch (d.role) {
      case FieldDesc::Role::kSkip:
        break;
      case FieldDesc::Role::kField: {
        std::string key;
        appendQuoted(key, d.name);
        key.push_back(':');
        all_.push_back(Entry{d.name, d.flags, &d, {}, 0, std::move(key)});
        break;
      }
      case FieldDesc::Role::kEmbed:
        for (const Entry& inner : d.table().all()) {
          Entry e = inner;
          e.via.insert(e.via.begin(), &d);
          ++e.depth;
          all_.push_back(std::move(e));
        }
        break;
    }
  }

  // Go's rule: of the fields sharing a name, the one nearest the top wins; two or more at that
  // depth hide each other.
  std::map<std::string_view, std::pair<size_t, size_t>> best;  // name -> (depth, count)
  for (const Entry& e : all_) {
    auto [it, fresh] = best.try_emplace(e.name, e.depth, 1);
    if (fresh) continue;
    if (e.depth < it->second.first)
      it->second = {e.depth, 1};
    else if (e.depth == it->second.first)
      ++it->second.second;
  }
  for (const Entry& e : all_) {
    auto [depth, count] = best.at(e.name);
    if (e.depth == depth && count == 1) fields_.push_back(e);
  }

  for (size_t i = 0; i < fields_.size(); ++i) {
    exact_.emplace_back(fields_[i].name, i);
    folded_.emplace_back(foldName(fields_[i].name), i);
  }
  std::sort(exact_.begin(), exact_.end());
  // Stable, so among names equal but for case the first field wins, as in Go.
  std::stable_sort(folded_.begin(), folded_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

const RecordTable::Entry* RecordTable::find(std::string_view name) const {
  auto it = std::lower_bound(exact_.begin(), exact_.end(), name,
                             [](const auto& e, std::string_view n) { return e.first < n; });
  if (it != exact_.end() && it->first == name) return &fields_[it->second];
  std::string f = foldName(name);
  auto ft = std::lower_bound(folded_.begin(), folded_.end(), f,
                             [](const auto& e, const std::string& n) { return e.first < n; });
  if (ft != folded_.end() && ft->first == f) return &fields_[ft->second];
  return nullptr;
}

void encodeRecord(Encoder& e, const void* rec, const RecordTable& t) {
  e.beginObject();
  for (const RecordTable::Entry& f : t.fields()) {
    const void* p = locate(rec, f);
    if ((f.flags & kOmitEmpty) && f.leaf->isEmpty(p)) continue;
    e.keyLiteral(f.quotedKey);
    if (f.flags & kString)
      f.leaf->encodeQuoted(e, p);
    else
      f.leaf->encode(e, p);
  }
  e.endObject();
}

void decodeRecord(Decoder& d, const Node& n, void* rec, const RecordTable& t) {
  if (n.isNull()) return;
  if (!n.isObject()) {
    d.typeError(n, "Objekt", "struct " + std::string(t.typeName()));
    return;
  }
  for (size_t i = 0; i < n.size() && !d.stopped(); ++i) {
    const RecordTable::Entry* f = t.find(n.key(i));
    if (f == nullptr) continue;
    auto scope = d.member(f->name);
    void* p = const_cast<void*>(locate(rec, *f));
    if (f->flags & kString)
      f->leaf->decodeQuoted(d, n.item(i), p);
    else
      f->leaf->decode(d, n.item(i), p);
  }
}

}  // namespace talvor::json::detail
