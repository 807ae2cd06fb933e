// Included last by the TLS code: from here on, a call such as SSL_new(ctx)
// goes through the functions loaded at run time, and so do the calls that
// OpenSSL's own macros expand to.
#ifndef KELP_INTERNAL_WEB_OPENSSL_CALLS_H_
#define KELP_INTERNAL_WEB_OPENSSL_CALLS_H_

#include "internal/web/openssl.h"

#define BIO_get_data (::kelp::web::openssl::Functions().BIO_get_data)
#define BIO_get_new_index (::kelp::web::openssl::Functions().BIO_get_new_index)
#define BIO_meth_new (::kelp::web::openssl::Functions().BIO_meth_new)
#define BIO_meth_set_create (::kelp::web::openssl::Functions().BIO_meth_set_create)
#define BIO_meth_set_ctrl (::kelp::web::openssl::Functions().BIO_meth_set_ctrl)
#define BIO_meth_set_destroy (::kelp::web::openssl::Functions().BIO_meth_set_destroy)
#define BIO_meth_set_read (::kelp::web::openssl::Functions().BIO_meth_set_read)
#define BIO_meth_set_write (::kelp::web::openssl::Functions().BIO_meth_set_write)
#define BIO_new (::kelp::web::openssl::Functions().BIO_new)
#define BIO_set_data (::kelp::web::openssl::Functions().BIO_set_data)
#define BIO_set_init (::kelp::web::openssl::Functions().BIO_set_init)
#define ERR_clear_error (::kelp::web::openssl::Functions().ERR_clear_error)
#define ERR_error_string_n (::kelp::web::openssl::Functions().ERR_error_string_n)
#define ERR_peek_last_error (::kelp::web::openssl::Functions().ERR_peek_last_error)
#define ERR_reason_error_string (::kelp::web::openssl::Functions().ERR_reason_error_string)
#define OPENSSL_init_ssl (::kelp::web::openssl::Functions().OPENSSL_init_ssl)
#define SSL_CTX_ctrl (::kelp::web::openssl::Functions().SSL_CTX_ctrl)
#define SSL_CTX_free (::kelp::web::openssl::Functions().SSL_CTX_free)
#define SSL_CTX_get_cert_store (::kelp::web::openssl::Functions().SSL_CTX_get_cert_store)
#define SSL_CTX_load_verify_locations \
  (::kelp::web::openssl::Functions().SSL_CTX_load_verify_locations)
#define SSL_CTX_check_private_key (::kelp::web::openssl::Functions().SSL_CTX_check_private_key)
#define SSL_CTX_set_default_passwd_cb \
  (::kelp::web::openssl::Functions().SSL_CTX_set_default_passwd_cb)
#define SSL_CTX_set_default_passwd_cb_userdata \
  (::kelp::web::openssl::Functions().SSL_CTX_set_default_passwd_cb_userdata)
#define SSL_CTX_use_PrivateKey_file (::kelp::web::openssl::Functions().SSL_CTX_use_PrivateKey_file)
#define SSL_CTX_use_certificate_chain_file \
  (::kelp::web::openssl::Functions().SSL_CTX_use_certificate_chain_file)
#define SSL_CTX_new (::kelp::web::openssl::Functions().SSL_CTX_new)
#define SSL_CTX_set_alpn_protos (::kelp::web::openssl::Functions().SSL_CTX_set_alpn_protos)
#define SSL_CTX_set_options (::kelp::web::openssl::Functions().SSL_CTX_set_options)
#define SSL_CTX_set_verify (::kelp::web::openssl::Functions().SSL_CTX_set_verify)
#define SSL_connect (::kelp::web::openssl::Functions().SSL_connect)
#define SSL_ctrl (::kelp::web::openssl::Functions().SSL_ctrl)
#define SSL_free (::kelp::web::openssl::Functions().SSL_free)
#define SSL_get0_alpn_selected (::kelp::web::openssl::Functions().SSL_get0_alpn_selected)
#define SSL_get0_param (::kelp::web::openssl::Functions().SSL_get0_param)
#define SSL_get_error (::kelp::web::openssl::Functions().SSL_get_error)
#define SSL_get_verify_result (::kelp::web::openssl::Functions().SSL_get_verify_result)
#define SSL_new (::kelp::web::openssl::Functions().SSL_new)
#define SSL_read (::kelp::web::openssl::Functions().SSL_read)
#define SSL_set1_host (::kelp::web::openssl::Functions().SSL_set1_host)
#define SSL_set_bio (::kelp::web::openssl::Functions().SSL_set_bio)
#define SSL_set_hostflags (::kelp::web::openssl::Functions().SSL_set_hostflags)
#define SSL_shutdown (::kelp::web::openssl::Functions().SSL_shutdown)
#define SSL_write (::kelp::web::openssl::Functions().SSL_write)
#define TLS_client_method (::kelp::web::openssl::Functions().TLS_client_method)
#define X509_LOOKUP_ctrl (::kelp::web::openssl::Functions().X509_LOOKUP_ctrl)
#define X509_LOOKUP_hash_dir (::kelp::web::openssl::Functions().X509_LOOKUP_hash_dir)
#define X509_STORE_add_lookup (::kelp::web::openssl::Functions().X509_STORE_add_lookup)
#define X509_VERIFY_PARAM_set1_ip_asc \
  (::kelp::web::openssl::Functions().X509_VERIFY_PARAM_set1_ip_asc)
#define X509_get_default_cert_file (::kelp::web::openssl::Functions().X509_get_default_cert_file)
#define X509_verify_cert_error_string \
  (::kelp::web::openssl::Functions().X509_verify_cert_error_string)

#endif  // KELP_INTERNAL_WEB_OPENSSL_CALLS_H_
