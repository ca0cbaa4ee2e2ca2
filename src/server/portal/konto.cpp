/*
 * Turns the PC's portal account into JSON text and back, encrypting the token when a keyring
 * supplies a key, and judges from the record whether the sign-in still holds. Loading runs from
 * the file through portalKontoAusText and oeffnen to a plain token in memory; saving runs back
 * through portalKontoText and schuetzen. The validity rules work on that plain record and a time
 * handed in: nutzungAnwenden changes the last use and the refusal mark, which abgelaufen then
 * reads. nutzungAnwenden does not save, so after a result other than Nutzung::nichts the caller
 * has to store the record for the change to last.
 */
#include "server/portal/konto.h"

#include <openssl/evp.h>

#include <filesystem>
#include <span>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"

namespace talvor::server {

TALVOR_JSON_DECLARE(portalKonto);
// Version and device id are written even when empty; the other members are left out when empty or
// zero, so a signed-out account has no "token" member at all.
TALVOR_JSON_FIELDS(portalKonto, TALVOR_FIELD(Version, "version"), TALVOR_FIELD(Geraet, "geraet"),
                   TALVOR_FIELD(Token, "token", json::kOmitEmpty),
                   TALVOR_FIELD(UserID, "userId", json::kOmitEmpty),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(State, "state", json::kOmitEmpty),
                   TALVOR_FIELD(Seit, "seit", json::kOmitEmpty),
                   TALVOR_FIELD(ZuletztUserID, "zuletztUserId", json::kOmitEmpty),
                   TALVOR_FIELD(ZuletztName, "zuletztName", json::kOmitEmpty),
                   TALVOR_FIELD(GueltigSek, "gueltigSek", json::kOmitEmpty),
                   TALVOR_FIELD(Genutzt, "genutzt", json::kOmitEmpty),
                   TALVOR_FIELD(Abgewiesen, "abgewiesen", json::kOmitEmpty),
                   TALVOR_FIELD(KontoWechsel, "kontoWechsel", json::kOmitEmpty));

namespace {

// Twelve bytes is OpenSSL's default GCM nonce length, so neither direction sets a length; another
// value here would also need EVP_CTRL_GCM_SET_IVLEN.
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

const unsigned char* roh(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Builds nonce, cipher text and tag in one buffer. GCM keeps the length of the plain text, so a
// 40-byte token gives 12 + 40 + 16 = 68 bytes, which is 92 characters of Base64. The key must have
// 32 bytes: OpenSSL reads that many from the pointer without knowing the string's length.
base::Result<std::string> schuetzen(const std::string& klar, const std::string& schluessel) {
  // A new random nonce for each call, because GCM loses its protection when a nonce repeats under
  // the same key.
  base::Result<std::string> nonce = base::randomBytes(kNonce);
  if (!nonce) return nonce;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string aus(klar.size() + kNonce + kTag, '\0');
  int n = 0;
  auto* p = reinterpret_cast<unsigned char*>(aus.data());
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, roh(schluessel), roh(*nonce)) != 1 ||
      EVP_EncryptUpdate(c.get(), p + kNonce, &n, roh(klar), static_cast<int>(klar.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), p + kNonce + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTag, p + kNonce + klar.size()) != 1)
    return base::fail("Portal-Token: Verschlüsseln nicht möglich");
  // The first 12 bytes were left free for the nonce; oeffnen needs it there to decrypt.
  aus.replace(0, kNonce, *nonce);
  return base::base64Std(aus);
}

// The reverse of schuetzen. Bad Base64, too few bytes, another key or a changed byte all give
// nullopt, which the caller cannot tell apart.
std::optional<std::string> oeffnen(const std::string& gespeichert, const std::string& schluessel) {
  base::Result<std::string> b = base::base64StdDecode(gespeichert);
  // Without this check the subtraction below would wrap round for short input; exactly 28 bytes is
  // allowed and stands for an empty text.
  if (!b || b->size() < kNonce + kTag) return std::nullopt;
  const size_t len = b->size() - kNonce - kTag;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string klar(len, '\0');
  int n = 0;
  std::string tag = b->substr(kNonce + len);
  // The tag must be set before the final step, since that step is what compares it. Until it
  // succeeds, `klar` holds unverified bytes and must not be returned.
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, roh(schluessel), roh(*b)) != 1 ||
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(klar.data()), &n, roh(*b) + kNonce,
                        static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(klar.data()) + n, &n) != 1)
    return std::nullopt;
  return klar;
}

}  // namespace

// An empty folder gives an empty path, which sicherePortalKonto takes as "do not write" and
// reports as success.
std::string portalKontoPfadIn(const std::string& konfigOrdner) {
  if (konfigOrdner.empty()) return "";
  return (std::filesystem::path(konfigOrdner) / "portal.json").string();
}

// Normally 32 hex digits from 16 random bytes. If no random bytes can be had, the clock's
// nanoseconds stand in, marked by the prefix "zeit-".
std::string neueGeraeteKennung() {
  if (base::Result<std::string> z = base::randomBytes(16))
    return base::hexLower(std::span(reinterpret_cast<const uint8_t*>(z->data()), z->size()));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return base::sprintf("zeit-%x", static_cast<int64_t>(ns));
}

std::optional<portalKonto> portalKontoAusText(std::string_view text, Schluesselbund* bund) {
  portalKonto k;
  if (!json::unmarshal(text, k) || k.Version != 1) return std::nullopt;
  if (!k.Token.empty() && bund)
    if (base::Result<std::string> s = bund->schluessel())
      if (std::optional<std::string> klar = oeffnen(k.Token, *s)) k.Token = *klar;
  return k;
}

// A new device id is not written here; unless the caller saves the record, the next load makes a
// different one.
portalKonto ladePortalKonto(const std::string& pfad, Schluesselbund* bund) {
  portalKonto k;
  if (!base::trimSpace(pfad).empty())
    if (base::Result<std::string> text = safefile::ReadFile(pfad))
      if (std::optional<portalKonto> f = portalKontoAusText(*text, bund)) k = std::move(*f);
  if (base::trimSpace(k.Geraet).empty()) k.Geraet = neueGeraeteKennung();
  return k;
}

// Works on a copy, so the caller's record keeps its plain token. If a keyring is given but yields
// no key, the call fails rather than writing the token unprotected.
base::Result<std::string> portalKontoText(const portalKonto& konto, Schluesselbund* bund) {
  portalKonto k = konto;
  // portalKontoAusText refuses any other version, so the number is set whatever the caller's
  // record held.
  k.Version = 1;
  if (!k.Token.empty() && bund) {
    base::Result<std::string> s = bund->schluessel();
    if (!s) return base::fail(s.error());
    base::Result<std::string> g = schuetzen(k.Token, *s);
    if (!g) return g;
    k.Token = std::move(*g);
  }
  base::Result<std::string> text = json::marshalIndent(k, "", "  ");
  if (!text) return text;
  return *text + "\n";
}

base::Result<void> sicherePortalKonto(const std::string& pfad, const portalKonto& k,
                                      Schluesselbund* bund) {
  if (pfad.empty()) return {};
  // The folder must exist before the write, which creates its temporary file from the pattern
  // below.
  if (base::Result<void> ok = safefile::OrdnerAnlegen(std::filesystem::path(pfad).parent_path()); !ok)
    return ok;
  base::Result<std::string> text = portalKontoText(k, bund);
  if (!text) return base::fail(text.error());
  return safefile::Write(pfad, *text, 0600, ".portal-*.json");
}

// The last use counts first, then the time of sign-in; a blank or unreadable value falls through
// to the next one.
std::optional<base::Time> genutztZeit(const portalKonto& k) {
  for (const std::string* s : {&k.Genutzt, &k.Seit})
    if (base::Result<base::Time> t = base::parseRFC3339(base::trimSpace(*s))) return *t;
  return std::nullopt;
}

// Validity slides with use: last used at 10:00 with GueltigSek 3600 means an end at 11:00. No
// value means no known end, and abgelaufen then treats the token as still valid.
std::optional<base::Time> laeuftAbUm(const portalKonto& k) {
  std::optional<base::Time> g = genutztZeit(k);
  if (k.GueltigSek <= 0 || !g) return std::nullopt;
  return g->add(std::chrono::seconds(k.GueltigSek));
}

bool tokenVorhanden(const portalKonto& k) { return !base::trimSpace(k.Token).empty(); }

// Without a token the answer is false, so false alone does not mean signed in; ask tokenVorhanden
// for that. A refusal by the portal outweighs any time left, and the exact end time still counts
// as valid.
bool abgelaufen(const portalKonto& k, base::Time now) {
  if (!tokenVorhanden(k)) return false;
  if (k.Abgewiesen) return true;
  std::optional<base::Time> ab = laeuftAbUm(k);
  return ab && now > *ab;
}

Nutzung nutzungAnwenden(portalKonto& k, int status, base::Time now) {
  if (!tokenVorhanden(k)) return Nutzung::nichts;
  if (status == 401) {
    // Only the first 401 is a change; repeats report nothing, so the caller has nothing new to
    // store.
    if (k.Abgewiesen) return Nutzung::nichts;
    k.Abgewiesen = true;
    return Nutzung::abgewiesen;
  }
  if (status < 200 || status > 299) return Nutzung::nichts;
  std::optional<base::Time> g = genutztZeit(k);
  // Limits changes to one in five minutes: after a use at 10:00, a success at 10:04 changes
  // nothing and one at 10:05 is recorded. A success after a refusal skips the wait, because the
  // mark has to be cleared at once.
  if (!k.Abgewiesen && g && now.sub(*g) < std::chrono::minutes(5)) return Nutzung::nichts;
  k.Genutzt = base::formatRFC3339(now.utc());
  k.Abgewiesen = false;
  return Nutzung::genutzt;
}

// An id of 0 or less adds no number, so a blank name without an id is just "unbenannt".
std::string kontoName(const std::string& name, int64_t userId) {
  std::string n(base::trimSpace(name));
  if (n.empty()) n = "unbenannt";
  if (userId > 0) n += " (#" + std::to_string(userId) + ")";
  return n;
}

}  // namespace talvor::server
