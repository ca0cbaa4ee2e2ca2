#include "sirdal/drivers/ostrel/mfx_hub.h"

#include <algorithm>

namespace talvor::sirdal::drivers::ostrel {

namespace {

template <class Liste, class Ch>
void entfernen(Liste& l, const Ch& ch) {
  auto it = std::find_if(l.begin(), l.end(), [&](const auto& w) {
    if constexpr (requires { w.ch; })
      return w.ch == ch;
    else
      return w == ch;
  });
  if (it != l.end()) l.erase(it);
}

}  // namespace

mfxHub::mfxHub(base::Clock& uhr) : uhr_(uhr) {}

driver::Abo<int64_t> mfxHub::watchProgress() {
  base::Chan<int64_t> ch = base::Chan<int64_t>::make(driver::kWatchKap);
  {
    base::MutexLock lock(s_->mu);
    s_->prog.push_back(ch);
  }
  return {ch, [w = std::weak_ptr<stand>(s_), ch] {
            if (std::shared_ptr<stand> s = w.lock()) {
              base::MutexLock lock(s->mu);
              entfernen(s->prog, ch);
            }
          }};
}

void mfxHub::deliverProgress(int64_t wert) {
  std::vector<base::Chan<int64_t>> kopie;
  {
    base::MutexLock lock(s_->mu);
    kopie = s_->prog;
  }
  for (const base::Chan<int64_t>& ch : kopie) (void)ch.offer(wert, base::Offer::reportFull);
}

driver::Abo<locoInfoAnswer> mfxHub::watchInfo(int64_t sub, const std::string& host) {
  base::Chan<locoInfoAnswer> ch = base::Chan<locoInfoAnswer>::make(driver::kWatchKap);
  {
    base::MutexLock lock(s_->mu);
    if (!s_->info) s_->info.emplace();
    (*s_->info)[sub].push_back({ch, host});
  }
  return {ch, [w = std::weak_ptr<stand>(s_), ch, sub] {
            std::shared_ptr<stand> s = w.lock();
            if (!s) return;
            base::MutexLock lock(s->mu);
            if (!s->info) return;
            auto it = s->info->find(sub);
            if (it == s->info->end()) return;
            entfernen(it->second, ch);
            if (it->second.empty()) s->info->erase(it);
          }};
}

void mfxHub::deliverInfo(int64_t sub, int64_t addr, std::vector<uint8_t> data,
                         const std::string& host) {
  std::vector<warter<locoInfoAnswer>> kopie;
  {
    base::MutexLock lock(s_->mu);
    if (!s_->info) return;
    auto it = s_->info->find(sub);
    if (it == s_->info->end()) return;
    kopie = it->second;
  }
  const locoInfoAnswer a{sub, addr, std::make_shared<const std::vector<uint8_t>>(std::move(data)),
                         host};
  for (const auto& w : kopie)
    if (w.host.empty() || w.host == host) (void)w.ch.offer(a, base::Offer::reportFull);
}

driver::Abo<mfxLocoID> mfxHub::watchID(const std::string& host) {
  base::Chan<mfxLocoID> ch = base::Chan<mfxLocoID>::make(driver::kLocoIDKap);
  {
    base::MutexLock lock(s_->mu);
    s_->id.push_back({ch, host});
  }
  return {ch, [w = std::weak_ptr<stand>(s_), ch] {
            if (std::shared_ptr<stand> s = w.lock()) {
              base::MutexLock lock(s->mu);
              entfernen(s->id, ch);
            }
          }};
}

void mfxHub::deliverID(uint8_t proto, int64_t addr, uint32_t uid, const std::string& host,
                       base::Time zeit) {
  std::vector<warter<mfxLocoID>> kopie;
  {
    base::MutexLock lock(s_->mu);
    kopie = s_->id;
  }
  if (zeit == base::Time{}) zeit = uhr_.now();
  const mfxLocoID id{proto, addr, uid, host, zeit};
  for (const auto& w : kopie)
    if (w.host.empty() || w.host == host) (void)w.ch.offer(id, base::Offer::reportFull);
}

std::vector<int64_t> mfxHub::infoSchluessel() const {
  std::vector<int64_t> out;
  base::MutexLock lock(s_->mu);
  if (s_->info)
    for (const auto& [k, v] : *s_->info) out.push_back(k);
  return out;
}

std::optional<locoInfoEvent> decodeLocoInfoEvent(const dravo::Packet& p) {
  if (p.Type != dravo::kEVT || p.Cmd != 0xC9 || p.Payload.size() < 5) return std::nullopt;
  const auto& b = p.Payload;
  return locoInfoEvent{b[4], b[2] << 8 | b[3], std::vector<uint8_t>(b.begin() + 5, b.end())};
}

std::optional<mfxLocoID> decodeLocoIDEvent(const dravo::Packet& p) {
  if (p.Type != dravo::kEVT || p.Cmd != kCmdLocoID || p.Payload.size() < 7) return std::nullopt;
  const auto& b = p.Payload;
  const int64_t sid = b[1] | b[2] << 8;
  const uint32_t uid = static_cast<uint32_t>(b[3]) | static_cast<uint32_t>(b[4]) << 8 |
                       static_cast<uint32_t>(b[5]) << 16 | static_cast<uint32_t>(b[6]) << 24;
  if (sid == 0 || uid == 0) return std::nullopt;
  mfxLocoID id;
  id.Protocol = b[0];
  id.Addr = sid;
  id.UID = uid;
  return id;
}

}  // namespace talvor::sirdal::drivers::ostrel
