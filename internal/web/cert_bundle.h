// A bundle of trusted certificates (a PEM file of CA certificates, such as
// the system's ca-certificates.crt) looked up lazily. Parsing every
// certificate of a bundle of a hundred and more costs an https run several
// times its handshake; a verification needs two or three of them. The
// bundle's blocks are found when the trust is set up, and a certificate is
// parsed only when the verification asks for its subject.
#ifndef KELP_INTERNAL_WEB_CERT_BUNDLE_H_
#define KELP_INTERNAL_WEB_CERT_BUNDLE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct x509_store_st X509_STORE;

namespace kelp::web {

// One certificate block of a PEM file: its base64 text, line ends
// included, and whether it was written as a TRUSTED CERTIFICATE (OpenSSL's
// trust settings follow the certificate's DER).
struct PemCertBlock {
  std::string_view base64;
  bool trusted = false;
};

// The certificate blocks of `text` in their order, or nullopt when it holds
// none, or anything besides certificates and text between blocks: another
// kind of block (a key, a CRL), headers in a block, a block cut short or a
// line that is not base64. Such a file is left to OpenSSL's own reader,
// which reports what is wrong with it.
std::optional<std::vector<PemCertBlock>> ScanPemCertificates(std::string_view text);

// Up to `max` bytes of the base64 `text`, line ends skipped; nullopt on a
// character outside the alphabet.
std::optional<std::string> DecodeBase64(std::string_view text, size_t max);

// The DER of the subject name (tag and length included) of the certificate
// whose DER starts with `der`: the start up to the subject is enough.
// nullopt when `der` ends before it or is not shaped as a certificate.
std::optional<std::string_view> CertificateSubject(std::string_view der);

// A key of the name whose DER is `der`, equal for any two names OpenSSL
// takes as equal (it compares them in a canonical form: strings as UTF-8,
// spaces collapsed, ASCII in lower case): the types of its attributes and
// the ASCII letters and digits of their values, in lower case. Two names
// with different keys differ; nullopt when `der` is not shaped as a name.
std::optional<std::string> NameKey(std::string_view der);

// Adds to `store` a lookup that finds the certificates of the bundle at
// `path` by subject, all of them that match, as loading the whole file
// would have put them in the store. Add it before the store's other
// lookups: a bundle loaded whole is searched before them. False when
// the file cannot be read or ScanPemCertificates does not take it: the
// caller then loads it whole. Call with OpenSSL loaded.
bool AddLazyBundle(X509_STORE* store, const std::string& path);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_CERT_BUNDLE_H_
