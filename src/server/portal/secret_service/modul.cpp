// The keyring's backend for the desktop's Secret Service, a module of its own: GIO is mapped only
// into a process that asks for the key. Every call is made here on a connection of this module's
// own, each with what is left of the deadline, and no prompt is ever run: a store that would need
// the user's confirmation counts as no store. The secret crosses the bus encrypted, in the
// service's Diffie-Hellman session (a service without one gets the plain session, as its other
// clients do).
#include <gio/gio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "server/portal/schluesselbund_modul.h"

namespace {

using Uhr = std::chrono::steady_clock;

constexpr const char* kDienst = "org.freedesktop.secrets";
constexpr const char* kDienstPfad = "/org/freedesktop/secrets";
constexpr const char* kDienstSchnitt = "org.freedesktop.Secret.Service";
constexpr const char* kSammlungSchnitt = "org.freedesktop.Secret.Collection";
// The schema and purpose are the attributes by which SearchItems finds the key again. Changing
// either one hides the items stored so far, and the next call would store a new key beside them.
constexpr const char* kSchema = "Dravo-Talvor.Portal";
constexpr const char* kZweck = "portal-token";
constexpr const char* kEtikett = "Dravo-Talvor: Schlüssel des Portal-Tokens";

// Thrown by every helper here and caught in talvor_schluessel_holen, which copies the text into
// `grund`; the text must therefore not contain the key.
struct Fehler {
  std::string text;
};

struct ObjektFrei {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using Objekt = std::unique_ptr<T, ObjektFrei>;
struct VariantFrei {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantFrei>;

// Cancels everything still running once the deadline has passed: the calls that take no time
// limit of their own (the connection, the session) end with it too.
class Waechter {
 public:
  // Starts a thread that sleeps until `ende_` or until the destructor sets `fertig_`. wait_until
  // returns the predicate's value, so the cancel comes only if the work is still unfinished at the
  // deadline. With a `fristMs` of 0 or less that happens at once.
  explicit Waechter(int fristMs)
      : frist_(fristMs),
        ende_(Uhr::now() + std::chrono::milliseconds(fristMs)),
        abbruch_(g_cancellable_new()),
        faden_([this] {
          std::unique_lock l(mu_);
          if (!cv_.wait_until(l, ende_, [this] { return fertig_; })) g_cancellable_cancel(abbruch_);
        }) {}
  // Ends the thread early when the work is done in time. The flag is set under the mutex so that
  // the wake-up cannot fall between the thread's check and its sleep. The join has to come before
  // the unref, because until then the thread may still cancel through `abbruch_`.
  ~Waechter() {
    {
      std::lock_guard l(mu_);
      fertig_ = true;
    }
    cv_.notify_all();
    faden_.join();
    g_object_unref(abbruch_);
  }
  Waechter(const Waechter&) = delete;
  Waechter& operator=(const Waechter&) = delete;

  GCancellable* abbruch() const { return abbruch_; }
  // What is left of the deadline, at least 1 ms (0 would be the bus's own default).
  int rest() const {
    // The remainder cannot exceed the `fristMs` it started from, so it fits an int. Once the
    // deadline has passed it is zero or negative and becomes 1.
    const auto r =
        std::chrono::duration_cast<std::chrono::milliseconds>(ende_ - Uhr::now()).count();
    return r < 1 ? 1 : static_cast<int>(r);
  }
  // Builds the exception for a failed step and frees `e`, which may be null and must not be used
  // afterwards. Cancellation counts as a timeout, because the one cancel comes from the deadline
  // thread. With a deadline of 2000 the text reads "GetSecrets: keine Antwort binnen 2000 ms";
  // other errors append GLib's own message.
  Fehler fehler(const char* was, GError* e) const {
    std::string text = was;
    if (e && (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
              g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
              g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
              g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)))
      text += ": keine Antwort binnen " + std::to_string(frist_) + " ms";
    else if (e)
      text += std::string(": ") + e->message;
    if (e) g_error_free(e);
    return Fehler{text};
  }

 private:
  // Kept for the error text; the waiting itself goes by `ende_`.
  int frist_;
  Uhr::time_point ende_;
  GCancellable* abbruch_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool fertig_ = false;
  // Must stay the last member: members are initialised in the order of declaration, and the thread
  // uses the mutex, the condition variable and the flag as soon as it starts.
  std::thread faden_;
};

// One method call to the service, its reply of type `antwort`; `argumente` is consumed.
Variant rufen(GDBusConnection* bus, const Waechter& w, const char* pfad, const char* schnitt,
              const char* methode, GVariant* argumente, const char* antwort) {
  GError* e = nullptr;
  // GIO checks the reply against `antwort` and reports a mismatch as an error, so callers can
  // unpack the tuple without checking its outer shape again.
  GVariant* v = g_dbus_connection_call_sync(bus, kDienst, pfad, schnitt, methode, argumente,
                                            G_VARIANT_TYPE(antwort), G_DBUS_CALL_FLAGS_NONE,
                                            w.rest(), w.abbruch(), &e);
  if (!v) throw w.fehler(methode, e);
  return Variant(v);
}

// Returns a floating reference, which the container it is put into takes over. Search and storing
// both use this one dictionary, so an item stored by ablegen matches the next search.
GVariant* merkmale() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&b, "{ss}", "xdg:schema", kSchema);
  g_variant_builder_add(&b, "{ss}", "zweck", kZweck);
  return g_variant_builder_end(&b);
}

// Copies the bytes into a new floating variant of type "ay", so the string may go away afterwards.
GVariant* bytes(const std::string& b) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, b.data(), b.size(), 1);
}
// The array belongs to the variant, hence the copy: the string stays valid after the variant is
// released.
std::string bytesAus(GVariant* v) {
  gsize n = 0;
  const void* d = g_variant_get_fixed_array(v, &n, 1);
  return std::string(static_cast<const char*>(d), n);
}

// The transfer session: the key the service and this module agreed on (empty: plain).
class Sitzung {
 public:
  // Tries the encrypted session first and falls back to the plain one only when the service itself
  // answered that it does not support the algorithm. A timeout, a malformed reply or a failed key
  // agreement is rethrown and does not lead to an unencrypted session.
  Sitzung(GDBusConnection* bus, const Waechter& w) {
    try {
      verhandeln(bus, w);
    } catch (const Fehler&) {
      if (!nichtUnterstuetzt_) throw;
      Variant v = rufen(bus, w, kDienstPfad, kDienstSchnitt, "OpenSession",
                        g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
      const char* pfad = nullptr;
      GVariant* aus = nullptr;
      // "&o" lends a pointer into the reply, which is why the path is copied into `pfad_` before
      // `v` goes out of scope. "v" hands over a reference of its own, released at once because the
      // plain session has no use for the value.
      g_variant_get(v.get(), "(v&o)", &aus, &pfad);
      g_variant_unref(aus);
      pfad_ = pfad;
    }
  }
  ~Sitzung() { OPENSSL_cleanse(schluessel_, sizeof schluessel_); }
  Sitzung(const Sitzung&) = delete;
  Sitzung& operator=(const Sitzung&) = delete;

  const std::string& pfad() const { return pfad_; }

  // The secret as the service takes it: (session, parameters, value, content type).
  GVariant* verpacken(const std::string& klar) const {
    // In the plain session these values stay as they are: an empty parameter and the clear text.
    std::string iv, wert = klar;
    if (verschluesselt_) {
      // Every secret gets a fresh random IV of one AES block. It travels beside the value as the
      // parameter, since the receiver needs it to decrypt.
      iv.assign(16, '\0');
      if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16) != 1)
        throw Fehler{"kein Zufall für die Übertragung"};
      wert = aes(true, iv, klar);
    }
    return g_variant_new("(o@ay@ays)", pfad_.c_str(), bytes(iv), bytes(wert), "text/plain");
  }
  // Reads child 1 (parameters, here the IV) and child 2 (the value) of the tuple. Throws when the
  // IV has the wrong length or the decryption fails.
  std::string auspacken(GVariant* geheim) const {
    Variant iv(g_variant_get_child_value(geheim, 1));
    Variant wert(g_variant_get_child_value(geheim, 2));
    if (!verschluesselt_) return bytesAus(wert.get());
    return aes(false, bytesAus(iv.get()), bytesAus(wert.get()));
  }

 private:
  // Agrees on the session key: makes a key pair, sends the public half with OpenSession, checks
  // the service's half and derives 16 bytes from the shared number. `verschluesselt_` is set last,
  // so an exception on the way leaves the object without a claim to a key.
  void verhandeln(GDBusConnection* bus, const Waechter& w) {
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> p(BN_get_rfc2409_prime_1024(nullptr), BN_free);
    // The private exponent, and below it the shared number, are freed with BN_clear_free, which
    // wipes them on every way out.
    std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> x(BN_secure_new(), BN_clear_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> g(BN_new(), BN_free), X(BN_new(), BN_free),
        Y(nullptr, BN_free), grenze(BN_new(), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> k(BN_secure_new(), BN_clear_free);
    // The generator is 2. The random exponent starts from 0, and adding 2 rules out 0 and 1, whose
    // public halves would be 1 and 2 and give the exponent away.
    if (!ctx || !p || !x || !g || !X || !grenze || !k || !BN_set_word(g.get(), 2) ||
        !BN_priv_rand_range(x.get(), p.get()) || !BN_add_word(x.get(), 2) ||
        !BN_mod_exp(X.get(), g.get(), x.get(), p.get(), ctx.get()))
      throw Fehler{"kein Schlüsseltausch möglich"};
    std::string meins(static_cast<size_t>(BN_num_bytes(X.get())), '\0');
    BN_bn2bin(X.get(), reinterpret_cast<unsigned char*>(meins.data()));
    GError* e = nullptr;
    // Called directly and not through rufen, because the D-Bus name of the error is needed before
    // it is turned into text.
    GVariant* v = g_dbus_connection_call_sync(
        bus, kDienst, kDienstPfad, kDienstSchnitt, "OpenSession",
        g_variant_new("(sv)", "dh-ietf1024-sha256-aes128-cbc-pkcs7", bytes(meins)),
        G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, w.rest(), w.abbruch(), &e);
    if (!v) {
      // The name is a copy, or null when the error did not come from the other side. It has to be
      // read before w.fehler, which frees `e`.
      gchar* name = e ? g_dbus_error_get_remote_error(e) : nullptr;
      nichtUnterstuetzt_ =
          name && std::strcmp(name, "org.freedesktop.DBus.Error.NotSupported") == 0;
      g_free(name);
      throw w.fehler("OpenSession", e);
    }
    Variant antwort(v);
    GVariant* aus = nullptr;
    const char* pfad = nullptr;
    g_variant_get(antwort.get(), "(v&o)", &aus, &pfad);
    Variant seins(aus);
    pfad_ = pfad;
    // The reply signature promises just some variant; its content has to be checked before it is
    // read as bytes.
    if (!g_variant_is_of_type(seins.get(), G_VARIANT_TYPE_BYTESTRING))
      throw Fehler{"OpenSession: falsche Antwort"};
    const std::string y = bytesAus(seins.get());
    Y.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(y.data()), static_cast<int>(y.size()),
                      nullptr));
    // The service's half lies strictly between 1 and p - 1.
    if (!Y || !BN_sub(grenze.get(), p.get(), BN_value_one()) ||
        BN_cmp(Y.get(), BN_value_one()) <= 0 || BN_cmp(Y.get(), grenze.get()) >= 0 ||
        !BN_mod_exp(k.get(), Y.get(), x.get(), p.get(), ctx.get()))
      throw Fehler{"OpenSession: unbrauchbarer Schlüsseltausch"};
    // 128 bytes are the 1024 bits of the prime. BN_bn2binpad fills up with zeros in front, so a
    // shared number of 127 bytes becomes one zero byte plus 127; without the padding the two sides
    // could derive different keys.
    unsigned char geteilt[128];
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kdf(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
    // Goes in as the room in `schluessel_` and comes back as the bytes written; anything but 16
    // counts as failure.
    size_t n = sizeof schluessel_;
    const bool gut = BN_bn2binpad(k.get(), geteilt, sizeof geteilt) == sizeof geteilt && kdf &&
                     EVP_PKEY_derive_init(kdf.get()) == 1 &&
                     EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) == 1 &&
                     EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), geteilt, sizeof geteilt) == 1 &&
                     EVP_PKEY_derive(kdf.get(), schluessel_, &n) == 1 && n == sizeof schluessel_;
    // Wiped before the result is looked at, so that it happens on failure too.
    OPENSSL_cleanse(geteilt, sizeof geteilt);
    if (!gut) throw Fehler{"OpenSession: kein Sitzungsschlüssel"};
    verschluesselt_ = true;
  }

  // Encrypts or decrypts with AES-128-CBC and the session key; `ver` true encrypts. OpenSSL reads
  // 16 IV bytes without knowing the string's length, so the check has to come first.
  std::string aes(bool ver, const std::string& iv, const std::string& ein) const {
    if (iv.size() != 16) throw Fehler{"das Geheimnis ist falsch verpackt"};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes. A key of 32 bytes is 64 hex digits, already a multiple of 16, so
    // a whole block is added and the output is 80 bytes.
    std::string aus(ein.size() + 16, '\0');
    int n = 0, m = 0;
    auto* a = reinterpret_cast<unsigned char*>(aus.data());
    const auto* e = reinterpret_cast<const unsigned char*>(ein.data());
    const auto* i = reinterpret_cast<const unsigned char*>(iv.data());
    if (!c ||
        EVP_CipherInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, schluessel_, i, ver ? 1 : 0) != 1 ||
        EVP_CipherUpdate(c.get(), a, &n, e, static_cast<int>(ein.size())) != 1 ||
        EVP_CipherFinal_ex(c.get(), a + n, &m) != 1) {
      // A failed decryption may already have written clear text into the buffer.
      OPENSSL_cleanse(aus.data(), aus.size());
      throw Fehler{"das Geheimnis lässt sich nicht entschlüsseln"};
    }
    // `n` comes from the update and `m` from the final block. Decrypting those 80 bytes gives 64,
    // and the rest of the buffer is cut off.
    aus.resize(static_cast<size_t>(n + m));
    return aus;
  }

  std::string pfad_;
  bool verschluesselt_ = false;
  // Set by verhandeln just before it throws and read by the constructor's catch, the one place
  // that may choose the plain session.
  bool nichtUnterstuetzt_ = false;
  unsigned char schluessel_[16] = {};
};

// Accepts lower-case digits only, the form the entry function writes and the one ziffer can read.
// The exact length, 64 digits for 32 bytes, keeps the final decoding loop inside the string.
bool istSchluessel(const std::string& hex, size_t laenge) {
  return hex.size() == 2 * laenge && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The stored key of the unlocked items, if one is well-formed.
std::string gespeicherter(GDBusConnection* bus, const Sitzung& sitzung, const Waechter& w,
                          GVariant* pfade, size_t laenge) {
  Variant v =
      rufen(bus, w, kDienstPfad, kDienstSchnitt, "GetSecrets",
            g_variant_new("(@ao@o)", pfade, g_variant_new_object_path(sitzung.pfad().c_str())),
            "(a{o(oayays)})");
  Variant liste(g_variant_get_child_value(v.get(), 0));
  GVariantIter it;
  g_variant_iter_init(&it, liste.get());
  const char* pfad = nullptr;
  GVariant* geheim = nullptr;
  // Each step hands over a new reference in `geheim`, which `g` releases even on continue; the
  // path is merely lent.
  while (g_variant_iter_next(&it, "{&o@(oayays)}", &pfad, &geheim)) {
    Variant g(geheim);
    std::string hex;
    try {
      hex = sitzung.auspacken(g.get());
    } catch (const Fehler&) {
      // An item that cannot be unpacked is passed over, so that it does not hide a usable one
      // after it.
      continue;
    }
    if (istSchluessel(hex, laenge)) return hex;
    // Whatever was decrypted but is no key may still be someone's secret.
    OPENSSL_cleanse(hex.data(), hex.size());
  }
  return "";
}

// Stores `neuHex` as a new item of the default collection, unless that is locked or wants a prompt.
void ablegen(GDBusConnection* bus, const Sitzung& sitzung, const Waechter& w,
             const std::string& neuHex) {
  Variant alias = rufen(bus, w, kDienstPfad, kDienstSchnitt, "ReadAlias",
                        g_variant_new("(s)", "default"), "(o)");
  const char* sammlung = nullptr;
  g_variant_get(alias.get(), "(&o)", &sammlung);
  // "/" is the service's way of saying that no collection has this alias.
  if (std::strcmp(sammlung, "/") == 0) throw Fehler{"keine Standardsammlung"};
  Variant gesperrt = rufen(bus, w, sammlung, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kSammlungSchnitt, "Locked"), "(v)");
  Variant wert(g_variant_get_child_value(gesperrt.get(), 0));
  // Get wraps the property in a variant, so it is unwrapped twice: from the tuple, then from "v".
  // Anything other than a boolean false counts as locked.
  Variant b(g_variant_get_variant(wert.get()));
  if (!g_variant_is_of_type(b.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(b.get()))
    throw Fehler{"die Standardsammlung ist gesperrt"};

  GVariantBuilder eigenschaften;
  g_variant_builder_init(&eigenschaften, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&eigenschaften, "{sv}", "org.freedesktop.Secret.Item.Label",
                        g_variant_new_string(kEtikett));
  g_variant_builder_add(&eigenschaften, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                        merkmale());
  GVariant* geheim = sitzung.verpacken(neuHex);
  // The final FALSE asks the service not to replace an item with the same attributes.
  Variant antwort = rufen(
      bus, w, sammlung, kSammlungSchnitt, "CreateItem",
      g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&eigenschaften), geheim, FALSE),
      "(oo)");
  const char* eintrag = nullptr;
  const char* nachfrage = nullptr;
  g_variant_get(antwort.get(), "(&o&o)", &eintrag, &nachfrage);
  // The path "/" instead of an item means that nothing was stored yet and a prompt is waiting. It
  // is dismissed, a failure of that is ignored, and the call fails either way.
  if (std::strcmp(eintrag, "/") == 0) {
    if (std::strcmp(nachfrage, "/") != 0) {
      GError* e = nullptr;
      if (GVariant* d = g_dbus_connection_call_sync(
              bus, kDienst, nachfrage, "org.freedesktop.Secret.Prompt", "Dismiss", nullptr, nullptr,
              G_DBUS_CALL_FLAGS_NONE, w.rest(), w.abbruch(), &e))
        g_variant_unref(d);
      if (e) g_error_free(e);
    }
    throw Fehler{"das Ablegen verlangt eine Bestätigung"};
  }
}

// Connects, opens the session, searches and, if nothing is found, stores. Returns the key as 2 *
// `laenge` hex digits or throws.
std::string holen(const char* adresse, const std::string& neuHex, size_t laenge,
                  const Waechter& w) {
  GError* e = nullptr;
  Objekt<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      adresse,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, w.abbruch(), &e));
  if (!bus) throw w.fehler("Sitzungsbus", e);
  // The connection is ours alone: once the key is fetched it goes, and with it the session.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  // Declared after `bus` and so destroyed before it.
  const Sitzung sitzung(bus.get(), w);

  Variant treffer = rufen(bus.get(), w, kDienstPfad, kDienstSchnitt, "SearchItems",
                          g_variant_new("(@a{ss})", merkmale()), "(aoao)");
  Variant offen(g_variant_get_child_value(treffer.get(), 0));
  Variant zu(g_variant_get_child_value(treffer.get(), 1));
  std::string hex;
  // A new key is stored only when the search finds nothing at all. An unusable or a locked item is
  // an error instead, since a second key beside it would make the next search ambiguous.
  if (g_variant_n_children(offen.get()) > 0) {
    hex = gespeicherter(bus.get(), sitzung, w, offen.get(), laenge);
    if (hex.empty()) throw Fehler{"der gespeicherte Schlüssel ist unbrauchbar"};
  } else if (g_variant_n_children(zu.get()) > 0) {
    throw Fehler{"der Schlüssel liegt in einer gesperrten Sammlung"};
  } else {
    ablegen(bus.get(), sitzung, w, neuHex);
    hex = neuHex;
  }
  GError* zu_e = nullptr;
  g_dbus_connection_close_sync(bus.get(), nullptr, &zu_e);
  // The key is already in hand, so a failed close changes nothing in the result.
  if (zu_e) g_error_free(zu_e);
  return hex;
}

// Expects a digit that istSchluessel has accepted: '7' gives 7, 'c' gives 12.
int ziffer(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

// `aus` is written only after holen has succeeded, so on a reported failure it keeps its old
// content. Fehler is caught here because the caller on the other side of the C interface does not
// know the type.
extern "C" __attribute__((visibility("default"))) int talvor_schluessel_holen(
    const char* adresse, const unsigned char* neu, size_t laenge, unsigned char* aus, int fristMs,
    char* grund, size_t grundLaenge) {
  static_assert(std::is_same_v<decltype(&talvor_schluessel_holen), TalvorSchluesselHolen>);
  std::string neuHex;
  static constexpr char kZiffern[] = "0123456789abcdef";
  // Two digits per byte, the high half first: 0xA7 becomes "a7".
  for (size_t i = 0; i < laenge; ++i) {
    neuHex += kZiffern[neu[i] >> 4];
    neuHex += kZiffern[neu[i] & 15];
  }
  std::string text;
  try {
    // The deadline covers everything holen does; leaving the block ends and joins the thread
    // before the function returns.
    Waechter w(fristMs);
    const std::string hex = holen(adresse, neuHex, laenge, w);
    for (size_t i = 0; i < laenge; ++i)
      aus[i] = static_cast<unsigned char>(ziffer(hex[2 * i]) << 4 | ziffer(hex[2 * i + 1]));
    return 1;
  } catch (const Fehler& f) {
    text = f.text;
  }
  if (grundLaenge > 0) {
    // Cuts the text to leave room for the closing zero: a buffer of 10 takes at most 9 bytes. With
    // a length of 0 `grund` is not touched.
    const size_t n = std::min(text.size(), grundLaenge - 1);
    std::memcpy(grund, text.data(), n);
    grund[n] = '\0';
  }
  return 0;
}
