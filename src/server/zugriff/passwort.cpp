// The access password: setting, unlocking with lock-outs, and the scrypt key.
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>

#include "base/crypto.h"
#include "base/format.h"
#include "base/text_trim.h"
#include "server/zugriff/sitzung.h"

namespace talvor::server {

namespace {

// Cost values for new passwords. They are stored beside each hash, and unlocking uses the stored
// ones, so changing them here does not invalidate an existing password.
constexpr uint64_t kN = 32768;
constexpr uint32_t kR = 8;
constexpr uint32_t kP = 1;
// Compared with the trimmed password's size in bytes.
constexpr size_t kMindestLaenge = 8;
constexpr size_t kSchluesselLaenge = 32;
// Parameters read from the file may ask for more; beyond this the derivation fails instead of
// taking the machine's memory.
constexpr uint64_t kHoechstSpeicher = uint64_t{1} << 30;

// At most two derivations run at once in the whole process; a third attempt is refused.
std::atomic<int> gUnlockPlaetze{2};

// Holds one derivation slot for its lifetime. The constructor does not wait, so the caller must
// ask belegt() before deriving.
class Platz {
 public:
  Platz() {
    int frei = gUnlockPlaetze.load();
    // A failed exchange reloads frei, so the loop ends with a slot taken or with none left. After
    // success frei keeps the old value: going from 1 to 0 leaves it at 1, which the line below
    // reads as taken.
    while (frei > 0 && !gUnlockPlaetze.compare_exchange_weak(frei, frei - 1)) {
    }
    belegt_ = frei > 0;
  }
  ~Platz() {
    if (belegt_) gUnlockPlaetze.fetch_add(1);
  }
  // A copy would give the same slot back twice.
  Platz(const Platz&) = delete;
  Platz& operator=(const Platz&) = delete;
  bool belegt() const { return belegt_; }

 private:
  bool belegt_ = false;
};

// The remaining time in whole seconds, rounded up: a fresh 30 s lock-out says 30.
int64_t restSekunden(base::Time bis, base::Time jetzt) {
  return std::chrono::ceil<std::chrono::seconds>(bis.sub(jetzt)).count();
}

}  // namespace

base::Result<std::string> scryptSchluessel(std::string_view password, std::string_view salt,
                                           uint64_t n, uint32_t r, uint32_t p) {
  std::string key(kSchluesselLaenge, '\0');
  // 128·r·N for the main buffer and 128·r·p for the blocks, with headroom: OpenSSL's default
  // limit of 32 MiB refuses N = 32768, r = 8.
  uint64_t bedarf = 128 * uint64_t{r} * (n + p + 2);
  // With the default values the need is 1024 times 32771 = 33557504 bytes, and the limit 34606080.
  // A need above 1 GiB meets the cap, and OpenSSL then reports failure.
  uint64_t grenze = std::min(kHoechstSpeicher, bedarf + (uint64_t{1} << 20));
  int ok = EVP_PBE_scrypt(password.data(), password.size(),
                          reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), n, r, p,
                          grenze, reinterpret_cast<unsigned char*>(key.data()), key.size());
  if (ok != 1) return base::fail("scrypt: Schlüssel konnte nicht abgeleitet werden");
  return key;
}

base::Result<void> browserSessionRegistry::setAccessPassword(std::string_view passwordRoh,
                                                             std::string_view role) {
  std::string_view password = base::trimSpace(passwordRoh);
  base::MutexLock l(mu_);
  // An empty or blank password removes the protection. The new generation also voids unlock
  // attempts still deriving against the old one.
  if (password.empty()) {
    password_.reset();
    ++pwGen_;
    unlockSperren_.clear();
    return saveAccessLocked();
  }
  if (password.size() < kMindestLaenge)
    return base::fail(base::sprintf(
        "das Zugriffs-Passwort braucht mindestens %d Zeichen — kürzere sind im LAN in Minuten "
        "durchprobiert",
        kMindestLaenge));
  base::Result<std::string> salt = base::randomBytes(16);
  if (!salt) return base::fail(base::errorf("kein Zufall für das Salz: %w", salt.error()));
  // Salt and key are made before any member changes, so a failure up to here leaves the old
  // password in force.
  base::Result<std::string> key = ableitung_(password, *salt, kN, kR, kP);
  if (!key) return base::fail(key.error());
  std::string rolle = normalizeRole(role);
  // A password that granted observing alone would lift nobody, so the lowest role it can give is
  // operate.
  if (rolle == "observe") rolle = "operate";
  password_ = accessPassword{*key, *salt, kN, kR, kP, rolle};
  ++pwGen_;
  unlockSperren_.clear();
  return saveAccessLocked();
}

// Works in three steps: checks under the lock, the slow derivation without it, then the verdict
// under the lock again. Whatever was checked in the first step may have changed by the third and
// is looked up anew there.
base::Result<BrowserSession> browserSessionRegistry::unlockWithPassword(
    std::string_view sessionIdRoh, std::string_view clientKeyRoh, std::string_view password) {
  std::string sessionId(base::trimSpace(sessionIdRoh));
  std::string clientKey(clientKeyRoh);
  accessPassword kopie;
  uint64_t gen = 0;
  {
    base::MutexLock l(mu_);
    base::Time jetzt = now();
    if (!password_) return base::fail("es ist kein Zugriffs-Passwort gesetzt");
    if (!sessions_.contains(sessionId)) return base::fail("Browser-Sitzung nicht gefunden");
    // Lock-outs are tested before deriving, so a locked-out client costs neither time nor a slot.
    if (jetzt.before(gesamtSperreBis_))
      return base::fail(base::sprintf("zu viele Fehlversuche im Netz — bitte %d s warten",
                                      restSekunden(gesamtSperreBis_, jetzt)));
    if (auto it = unlockSperren_.find(clientKey);
        it != unlockSperren_.end() && jetzt.before(it->second.Bis))
      return base::fail(base::sprintf("zu viele Fehlversuche — bitte %d s warten",
                                      restSekunden(it->second.Bis, jetzt)));
    kopie = *password_;
    gen = pwGen_;
  }

  base::Result<std::string> abgeleitet;
  {
    // The inner scope gives the slot back as soon as the derivation ends, before waiting for the
    // lock.
    Platz platz;
    if (!platz.belegt())
      return base::fail("gerade laufen zu viele Anmeldeversuche — bitte kurz warten");
    abgeleitet = ableitung_(password, kopie.Salt, kopie.N, kopie.R, kopie.P);
  }
  if (!abgeleitet) return base::fail(abgeleitet.error());
  bool richtig = gleichKonstantzeit(*abgeleitet, kopie.Hash);

  base::MutexLock l(mu_);
  base::Time jetzt = now();
  // Stands before the result is used: an attempt against a replaced password neither unlocks nor
  // counts as a failure.
  if (!password_ || pwGen_ != gen)
    return base::fail("das Zugriffs-Passwort wurde gerade geändert — bitte neu versuchen");
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return base::fail("Browser-Sitzung nicht gefunden");
  if (!richtig) {
    fehlversuchLocked(clientKey, jetzt);
    return base::fail("Passwort falsch");
  }
  // Success clears this client's failures and the shared counter.
  unlockSperren_.erase(clientKey);
  gesamtFails_ = 0;
  browserSessionRecord& rec = it->second;
  // Unlocking can raise a role but not lower it; local sessions keep theirs.
  if (!rec.Local && rollenOrdnung(rec.Role) < rollenOrdnung(kopie.Role)) {
    std::string alteRolle = rec.Role;
    // Remembers whether an entry existed at all, so a failed save restores the exact earlier
    // state, including its absence.
    std::optional<std::string> alterEintrag;
    if (auto r = roles_.find(sessionId); r != roles_.end()) alterEintrag = r->second;
    rec.Role = kopie.Role;
    roles_[sessionId] = kopie.Role;
    if (base::Result<void> g = saveAccessLocked(); !g) {
      rec.Role = alteRolle;
      if (alterEintrag)
        roles_[sessionId] = *alterEintrag;
      else
        roles_.erase(sessionId);
      return base::fail(
          base::errorf("Freischaltung konnte nicht gespeichert werden: %w", g.error()));
    }
  }
  return publicBrowserSession(rec, jetzt, accessPolicyLocked());
}

// Expects mu_ to be held. Entries idle for over an hour whose lock-out has passed are dropped
// first, which bounds the map and lets such a client start afresh.
void browserSessionRegistry::fehlversuchLocked(const std::string& clientKey, base::Time jetzt) {
  std::erase_if(unlockSperren_, [&](const auto& e) {
    return jetzt.sub(e.second.LetzterVersuch) > std::chrono::hours(1) && e.second.Bis.before(jetzt);
  });
  unlockSperre& s = unlockSperren_[clientKey];
  ++s.Fails;
  s.LetzterVersuch = jetzt;
  if (s.Fails >= 5) {
    // The fifth failure locks for 30 s, the sixth for 60, then 120, 240 and 480; from the tenth on
    // 960 is cut to 600. Capping the exponent at 5 also keeps the shift from overflowing.
    int verdopplungen = std::min(s.Fails - 5, 5);
    base::Duration sperre = std::chrono::seconds(30) * (1 << verdopplungen);
    sperre = std::min<base::Duration>(sperre, std::chrono::seconds(600));
    s.Bis = jetzt.add(sperre);
  }
  // Counts failures across all clients, so guesses spread over many addresses add up too. The
  // twentieth locks everyone out for 60 s, and the count starts again at zero.
  ++gesamtFails_;
  if (gesamtFails_ >= 20) {
    gesamtSperreBis_ = jetzt.add(std::chrono::seconds(60));
    gesamtFails_ = 0;
  }
}

}  // namespace talvor::server
