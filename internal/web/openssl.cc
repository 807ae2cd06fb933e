#include "internal/web/openssl.h"

#include <dlfcn.h>

#include <string>

#include "internal/web/dynamic.h"

namespace kelp::web::openssl {
namespace {

// The loaders of the error texts, libssl's and each libcrypto part's. The
// library loads them all itself unless told not to, and once told it cannot
// be asked again; these are the loaders it still exports (the provider,
// property, CMP, CRMF, ESS, HTTP and DSO parts have none, and their errors
// show as the library's code text instead).
constexpr const char* kStringLoaders[] = {
    "ERR_load_SSL_strings",    "ERR_load_ERR_strings",    "ERR_load_ASN1_strings",
    "ERR_load_ASYNC_strings",  "ERR_load_BIO_strings",    "ERR_load_BN_strings",
    "ERR_load_BUF_strings",    "ERR_load_CMS_strings",    "ERR_load_COMP_strings",
    "ERR_load_CONF_strings",   "ERR_load_CRYPTO_strings", "ERR_load_CT_strings",
    "ERR_load_DH_strings",     "ERR_load_DSA_strings",    "ERR_load_EC_strings",
    "ERR_load_ENGINE_strings", "ERR_load_EVP_strings",    "ERR_load_KDF_strings",
    "ERR_load_OBJ_strings",    "ERR_load_OCSP_strings",   "ERR_load_OSSL_STORE_strings",
    "ERR_load_PEM_strings",    "ERR_load_PKCS12_strings", "ERR_load_PKCS7_strings",
    "ERR_load_RAND_strings",   "ERR_load_RSA_strings",    "ERR_load_TS_strings",
    "ERR_load_UI_strings",     "ERR_load_X509V3_strings", "ERR_load_X509_strings",
};

// libssl and libcrypto use only libc's stdin and stderr, which the program
// does not copy.
dynamic::Loader<Api> loader({"libssl.so.3", "TLS", /*self_first=*/true});

// True when the configuration has set up an engine, the deprecated way of
// supplying algorithms: TLS then takes that engine's ciphers from the table
// of ciphers by legacy name. Found by name, since their declarations are
// marked deprecated.
bool engineLoaded(const dynamic::Library& library) {
  auto first = reinterpret_cast<void* (*)()>(dlsym(library.handle, "ENGINE_get_first"));
  auto release = reinterpret_cast<int (*)(void*)>(dlsym(library.handle, "ENGINE_free"));
  if (first == nullptr || release == nullptr) return false;
  void* engine = first();
  if (engine == nullptr) return false;
  release(engine);
  return true;
}

Status start(const dynamic::Library& library, const Api& loaded) {
  // The system's configuration (its crypto policy) is read as by default.
  // Loading the error texts is most of what starting costs, so it waits for
  // a failure; and the process ends right after its one exchange, so the
  // kernel frees the library's memory at exit without its cleanup handler.
  constexpr uint64_t kCrypto =
      OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT;
  constexpr uint64_t kInit = kCrypto | OPENSSL_INIT_NO_LOAD_SSL_STRINGS;
  // The configuration first, for any engine it sets up (see below).
  if (loaded.OPENSSL_init_crypto(kCrypto, nullptr) != 1) {
    return Error(std::string("cannot start TLS library ") + library.soname);
  }
  // The table of ciphers by legacy name serves only lookups by those names,
  // which TLS makes only for an engine's ciphers: TLS takes its ciphers from
  // the providers by their own names, all of them found without the table.
  // Filling it, and then the providers' name map from it, is a tenth of an
  // https run.
  const uint64_t ciphers = engineLoaded(library) ? 0 : OPENSSL_INIT_NO_ADD_ALL_CIPHERS;
  if (loaded.OPENSSL_init_ssl(kInit | ciphers, nullptr) != 1) {
    return Error(std::string("cannot start TLS library ") + library.soname);
  }
  return Status::Ok();
}

}  // namespace

Status Load() { return loader.Load(start); }

const Api& Functions() { return loader.api(); }

void LoadErrorStrings() {
  if (loader.api().OPENSSL_init_ssl == nullptr) return;
  static const bool loaded = [] {
    for (const char* name : kStringLoaders) {
      auto load = reinterpret_cast<int (*)()>(dlsym(loader.library().handle, name));
      if (load != nullptr) load();
    }
    return true;
  }();
  (void)loaded;
}

}  // namespace kelp::web::openssl
