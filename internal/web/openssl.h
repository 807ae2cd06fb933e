// OpenSSL, loaded when the first https URL needs it. Linking libssl and
// libcrypto would make every run pay for loading and relocating them, a
// plain http run included; a run is one short process, so that cost is most
// of its start-up.
#ifndef KELP_INTERNAL_WEB_OPENSSL_H_
#define KELP_INTERNAL_WEB_OPENSSL_H_

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "internal/base/status.h"
#include "internal/web/dynamic.h"

namespace kelp::web::openssl {

// Every OpenSSL function the TLS code calls, including those the library's
// macros expand to (SSL_ctrl, SSL_CTX_ctrl, X509_LOOKUP_ctrl).
// clang-format off
#define KELP_OPENSSL_FUNCTIONS(X) \
  X(BIO_get_data) \
  X(BIO_get_new_index) \
  X(BIO_meth_new) \
  X(BIO_meth_set_create) \
  X(BIO_meth_set_ctrl) \
  X(BIO_meth_set_destroy) \
  X(BIO_meth_set_read) \
  X(BIO_meth_set_write) \
  X(BIO_new) \
  X(BIO_set_data) \
  X(BIO_set_init) \
  X(ERR_clear_error) \
  X(ERR_error_string_n) \
  X(ERR_peek_last_error) \
  X(ERR_pop_to_mark) \
  X(ERR_reason_error_string) \
  X(ERR_set_mark) \
  X(OPENSSL_init_crypto) \
  X(OPENSSL_init_ssl) \
  X(SSL_CTX_ctrl) \
  X(SSL_CTX_free) \
  X(SSL_CTX_get_cert_store) \
  X(SSL_CTX_load_verify_locations) \
  X(SSL_CTX_new) \
  X(SSL_CTX_set_alpn_protos) \
  X(SSL_CTX_set_options) \
  X(SSL_CTX_set_verify) \
  X(SSL_CTX_check_private_key) \
  X(SSL_CTX_set_default_passwd_cb) \
  X(SSL_CTX_set_default_passwd_cb_userdata) \
  X(SSL_CTX_use_PrivateKey_file) \
  X(SSL_CTX_use_certificate_chain_file) \
  X(SSL_connect) \
  X(SSL_ctrl) \
  X(SSL_free) \
  X(SSL_get0_alpn_selected) \
  X(SSL_get0_param) \
  X(SSL_get_error) \
  X(SSL_get_verify_result) \
  X(SSL_new) \
  X(SSL_read) \
  X(SSL_set1_host) \
  X(SSL_set_bio) \
  X(SSL_set_hostflags) \
  X(SSL_shutdown) \
  X(SSL_write) \
  X(TLS_client_method) \
  X(X509_LOOKUP_ctrl) \
  X(X509_LOOKUP_get_method_data) \
  X(X509_LOOKUP_get_store) \
  X(X509_LOOKUP_hash_dir) \
  X(X509_LOOKUP_meth_new) \
  X(X509_LOOKUP_meth_set_free) \
  X(X509_LOOKUP_meth_set_get_by_subject) \
  X(X509_LOOKUP_set_method_data) \
  X(X509_NAME_cmp) \
  X(X509_NAME_free) \
  X(X509_OBJECT_get0_X509) \
  X(X509_OBJECT_retrieve_by_subject) \
  X(X509_OBJECT_set1_X509) \
  X(X509_STORE_add_cert) \
  X(X509_STORE_add_lookup) \
  X(X509_STORE_get0_objects) \
  X(X509_STORE_lock) \
  X(X509_STORE_unlock) \
  X(X509_VERIFY_PARAM_set1_ip_asc) \
  X(X509_free) \
  X(X509_get_default_cert_file) \
  X(X509_verify_cert_error_string) \
  X(d2i_X509) \
  X(d2i_X509_AUX) \
  X(d2i_X509_NAME) \
  X(i2d_X509_NAME)
// clang-format on

struct Api {
  KELP_DYNAMIC_TABLE(KELP_OPENSSL_FUNCTIONS)
};

// Loads libssl.so.3 (and with it libcrypto), finds every function and
// starts the library with the system's configuration, once per process.
// Fails when the library or one of its functions is missing.
Status Load();

// Loads OpenSSL's error texts, once; the library starts without them, since
// only a failure needs them. Call before reading the reason of an error.
void LoadErrorStrings();

// The functions; valid once Load has succeeded.
const Api& Functions();

}  // namespace kelp::web::openssl

#endif  // KELP_INTERNAL_WEB_OPENSSL_H_
