// "access.json": editing mode, stored roles, blocked ids and the access password's key.
#include <cstdio>
#include <filesystem>

#include "base/base64.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"
#include "server/zugriff/sitzung.h"

namespace talvor::server {

struct persistedAccessEntry {
  std::string role;
  base::Time updatedAt;
};
TALVOR_JSON_DECLARE(persistedAccessEntry);
TALVOR_JSON_FIELDS(persistedAccessEntry, TALVOR_FIELD(role, "role"),
                   TALVOR_FIELD(updatedAt, "updatedAt"));

// Hash and Salt are stored as base64 text. The three numbers are signed 64-bit values, so that
// negative or oversized ones from the file can be read and then refused by loadAccess before they
// are narrowed.
struct persistedPassword {
  std::string hash;
  std::string salt;
  int64_t n = 0;
  int64_t r = 0;
  int64_t p = 0;
  std::string role;
  base::Time updatedAt;
};
TALVOR_JSON_DECLARE(persistedPassword);
TALVOR_JSON_FIELDS(persistedPassword, TALVOR_FIELD(hash, "hash"), TALVOR_FIELD(salt, "salt"),
                   TALVOR_FIELD(n, "n"), TALVOR_FIELD(r, "r"), TALVOR_FIELD(p, "p"),
                   TALVOR_FIELD(role, "role"), TALVOR_FIELD(updatedAt, "updatedAt"));

// Each save writes version 2; loadAccess does not look at the number. password and blocked are
// left out of the file when they are empty.
struct persistedAccess {
  int version = 2;
  std::string editingMode;
  json::Map<std::string, persistedAccessEntry> clients;
  std::optional<persistedPassword> password;
  json::List<std::string> blocked;
};
TALVOR_JSON_DECLARE(persistedAccess);
TALVOR_JSON_FIELDS(persistedAccess, TALVOR_FIELD(version, "version"),
                   TALVOR_FIELD(editingMode, "editingMode"), TALVOR_FIELD(clients, "clients"),
                   TALVOR_FIELD(password, "password", json::kOmitEmpty),
                   TALVOR_FIELD(blocked, "blocked", json::kOmitEmpty));

namespace {

// Undecodable text becomes an empty string, which loadAccess treats like a missing value.
std::string b64dec(std::string_view text) {
  base::Result<std::string> b = base::base64StdDecode(base::trimSpace(text));
  return b ? *b : std::string();
}

}  // namespace

// An empty result means no file at all: loading and saving then do nothing, and the access state
// lives in memory only.
std::string defaultAccessPath(std::string_view konfigOrdner) {
  std::string_view k = base::trimSpace(konfigOrdner);
  if (k.empty()) return {};
  return (std::filesystem::path(k) / "access.json").string();
}

// Meant for a fresh registry: entries from the file are added to roles_ and blockedIDs_, which are
// not cleared first. A file that cannot be read leaves the defaults without a message. Reading and
// parsing happen before the lock is taken.
void browserSessionRegistry::loadAccess() {
  if (accessPath_.empty()) return;
  base::Result<std::string> inhalt = safefile::ReadFile(accessPath_);
  if (!inhalt) return;
  persistedAccess gelesen;
  base::Result<void> ok = json::unmarshal(*inhalt, gelesen);
  if (!ok) {
    zugriffMelden(base::sprintf(
        "ZUGRIFF: Zugriffsdatei %s ist beschädigt (%v) — beiseitegelegt als .defekt; Rollen, "
        "Sperren und Zugriffs-Passwort müssen neu gesetzt werden.\n",
        accessPath_, ok.error()));
    std::error_code ec;
    // Renaming keeps the damaged content from being overwritten by the next save.
    std::filesystem::rename(accessPath_, accessPath_ + ".defekt", ec);
    return;
  }
  base::MutexLock l(mu_);
  policy_.editingMode = std::string(editingModeSauber(gelesen.editingMode));
  for (const auto& [key, entry] : gelesen.clients) {
    // A key that cleanToken would alter is dropped, not repaired, since the altered text would be
    // a different id. The blocked ids below follow the same rule.
    if (cleanToken(key, 128) != key || key.empty()) continue;
    roles_[key] = normalizeRole(entry.role);
  }
  for (const std::string& id : gelesen.blocked)
    if (!id.empty() && cleanToken(id, 128) == id) blockedIDs_.insert(id);
  if (gelesen.password) {
    const persistedPassword& p = *gelesen.password;
    std::string hash = b64dec(p.hash);
    std::string salt = b64dec(p.salt);
    // The upper limits must be tested before the casts: 4294967296 would turn into 0 as a
    // uint32_t. If any test fails, password_ stays unset while roles and blocked ids remain
    // loaded.
    if (!hash.empty() && !salt.empty() && p.n > 0 && p.r > 0 && p.p > 0 && p.r <= UINT32_MAX &&
        p.p <= UINT32_MAX) {
      std::string role = normalizeRole(p.role);
      // A loaded password therefore never carries the role "observe"; it is raised to "operate".
      if (role == "observe") role = "operate";
      password_ = accessPassword{hash,
                                 salt,
                                 static_cast<uint64_t>(p.n),
                                 static_cast<uint32_t>(p.r),
                                 static_cast<uint32_t>(p.p),
                                 role};
    }
  }
}

// Requires mu_. Writes the complete state each time, so whatever is not in the registry disappears
// from the file. Without a path it reports success, so callers need no special case.
base::Result<void> browserSessionRegistry::saveAccessLocked() {
  if (accessPath_.empty()) return {};
  base::Time jetzt = now();
  persistedAccess d;
  d.editingMode = std::string(editingModeSauber(policy_.editingMode));
  d.clients = json::Map<std::string, persistedAccessEntry>::makeEmpty();
  // Every entry gets the time of this save, because the registry holds no time per role; updatedAt
  // does not tell when a role was last changed.
  for (const auto& [id, role] : roles_) d.clients[id] = {normalizeRole(role), jetzt};
  if (password_) {
    d.password = persistedPassword{base::base64Std(password_->Hash),
                                   base::base64Std(password_->Salt),
                                   static_cast<int64_t>(password_->N),
                                   password_->R,
                                   password_->P,
                                   password_->Role,
                                   jetzt};
  }
  for (const std::string& id : blockedIDs_) d.blocked.push_back(id);  // a set is sorted
  base::Result<std::string> bytes = json::marshalIndent(d, "", "  ");
  if (!bytes) return base::fail(bytes.error());
  std::filesystem::path ziel(accessPath_);
  // A bare file name such as "access.json" has no parent, so there is no directory to create.
  if (ziel.has_parent_path()) {
    std::error_code ec;
    // Only a directory created here gets the restricted permissions; one that already exists keeps
    // its own.
    if (!std::filesystem::exists(ziel.parent_path(), ec)) {
      std::filesystem::create_directories(ziel.parent_path(), ec);
      // Has to be tested before the permissions call, which reuses ec and would overwrite the
      // error.
      if (ec)
        return base::fail(base::Error(base::sprintf("mkdir %s: %s", ziel.parent_path().string(),
                                                    base::errnoText(ec.value()))));
      // Only the owner reads the roles and the password's key.
      std::filesystem::permissions(ziel.parent_path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
    }
  }
  return accessDateiSchreiben(accessPath_, accessPath_ + ".tmp", *bytes);
}

}  // namespace talvor::server
