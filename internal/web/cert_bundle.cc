#include "internal/web/cert_bundle.h"

#include <cstdint>
#include <memory>

#include "internal/base/files.h"
#include "internal/web/openssl.h"
// Last: turns the OpenSSL calls below into calls through the loaded library.
#include "internal/web/openssl_calls.h"

namespace kelp::web {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
// The block names OpenSSL's bundle reader takes as certificates.
struct BlockKind {
  std::string_view name;
  bool trusted;
};
constexpr BlockKind kCertBlocks[] = {
    {"CERTIFICATE", false}, {"X509 CERTIFICATE", false}, {"TRUSTED CERTIFICATE", true}};

// The line at the start of `*text` without its line end; moves past it.
std::string_view nextLine(std::string_view* text) {
  size_t nl = text->find('\n');
  std::string_view line = text->substr(0, nl);
  text->remove_prefix(nl == std::string_view::npos ? text->size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The value of a base64 character, -1 for '=' and -2 for anything else.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return c == '=' ? -1 : -2;
}

bool isBase64Line(std::string_view line) {
  if (line.empty()) return false;
  for (char c : line) {
    if (base64Value(c) == -2) return false;
  }
  return true;
}

// The kind of block a BEGIN line opens, nullptr for one that is not a
// certificate.
const BlockKind* certBlockKind(std::string_view line) {
  line.remove_prefix(kBegin.size());
  for (const BlockKind& k : kCertBlocks) {
    if (line.size() == k.name.size() + 5 && line.substr(0, k.name.size()) == k.name &&
        line.substr(k.name.size()) == "-----") {
      return &k;
    }
  }
  return nullptr;
}

// One DER header: its tag and the length of its content; moves past it.
struct Header {
  uint8_t tag = 0;
  size_t length = 0;
};

std::optional<Header> readHeader(std::string_view* der) {
  if (der->size() < 2) return std::nullopt;
  Header h;
  h.tag = static_cast<uint8_t>((*der)[0]);
  auto first = static_cast<uint8_t>((*der)[1]);
  der->remove_prefix(2);
  if ((h.tag & 0x1f) == 0x1f) return std::nullopt;  // tags of several bytes: not in a certificate
  if (first < 0x80) {
    h.length = first;
    return h;
  }
  size_t n = first & 0x7f;
  if (n == 0 || n > 4 || der->size() < n) return std::nullopt;
  for (size_t i = 0; i < n; ++i) h.length = (h.length << 8) | static_cast<uint8_t>((*der)[i]);
  der->remove_prefix(n);
  return h;
}

// Moves past one whole element with tag `tag`; false when it is another or
// runs past the end.
bool skipElement(std::string_view* der, uint8_t tag) {
  auto h = readHeader(der);
  if (!h || h->tag != tag || h->length > der->size()) return false;
  der->remove_prefix(h->length);
  return true;
}

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kVersion = 0xa0;  // [0] EXPLICIT, in the certificate's TBS part

// ---- The lookup

struct Entry {
  PemCertBlock block;
  X509_NAME* subject = nullptr;  // decoded on the first lookup
  bool unusable = false;         // its subject could not be decoded
  bool added = false;            // already in the store
};

struct Bundle {
  std::string text;
  std::vector<Entry> entries;
  bool subjects_decoded = false;

  ~Bundle() {
    for (Entry& e : entries) X509_NAME_free(e.subject);
  }
};

// The DER a subject needs is near the start: decoding this much of a block
// reaches it in all but certificates with very long names.
constexpr size_t kSubjectPrefix = 1024;

void decodeSubject(Entry* e) {
  std::optional<std::string> der = DecodeBase64(e->block.base64, kSubjectPrefix);
  std::optional<std::string_view> subject;
  if (der) subject = CertificateSubject(*der);
  if (der && !subject && der->size() == kSubjectPrefix) {
    der = DecodeBase64(e->block.base64, std::string::npos);
    if (der) subject = CertificateSubject(*der);
  }
  if (subject) {
    const auto* p = reinterpret_cast<const unsigned char*>(subject->data());
    e->subject = d2i_X509_NAME(nullptr, &p, static_cast<long>(subject->size()));
  }
  e->unusable = e->subject == nullptr;
}

X509* parseCertificate(const Entry& e) {
  std::optional<std::string> der = DecodeBase64(e.block.base64, std::string::npos);
  if (!der) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  auto len = static_cast<long>(der->size());
  return e.block.trusted ? d2i_X509_AUX(nullptr, &p, len) : d2i_X509(nullptr, &p, len);
}

// Adds every certificate of the bundle whose subject is `name` to the
// store; true when there was one.
bool addMatches(Bundle* b, X509_STORE* store, const X509_NAME* name) {
  if (!b->subjects_decoded) {
    for (Entry& e : b->entries) decodeSubject(&e);
    b->subjects_decoded = true;
  }
  bool found = false;
  for (Entry& e : b->entries) {
    if (e.unusable || X509_NAME_cmp(e.subject, name) != 0) continue;
    if (!e.added) {
      X509* cert = parseCertificate(e);
      if (cert == nullptr) {
        e.unusable = true;
        continue;
      }
      // The store takes a reference of its own.
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
      e.added = true;
    }
    found = true;
  }
  return found;
}

// The lookup's answer for a subject: the matching certificates go into the
// store, and `ret` is the one the store would have given for that subject
// had the whole bundle been loaded. The store's caller then takes its own
// reference to it, so `ret` keeps none.
int getBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* ret) {
  if (type != X509_LU_X509 || name == nullptr) return 0;
  auto* b = static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  // A certificate that fails to decode is skipped without leaving its
  // errors behind for the handshake's report.
  ERR_set_mark();
  bool found = b != nullptr && store != nullptr && addMatches(b, store, name);
  ERR_pop_to_mark();
  if (!found) return 0;
  X509* cert = nullptr;
  if (X509_STORE_lock(store) == 1) {
    // The name is only read; the declaration lacks the const.
    X509_OBJECT* obj = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509,
                                                       const_cast<X509_NAME*>(name));
    if (obj != nullptr) cert = X509_OBJECT_get0_X509(obj);
    X509_STORE_unlock(store);
  }
  if (cert == nullptr || X509_OBJECT_set1_X509(ret, cert) != 1) return 0;
  X509_free(cert);
  return 1;
}

void freeBundle(X509_LOOKUP* lookup) {
  delete static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
}

X509_LOOKUP_METHOD* lookupMethod() {
  // One method table for the process, made on first use.
  static X509_LOOKUP_METHOD* m = [] {
    X509_LOOKUP_METHOD* lm = X509_LOOKUP_meth_new("kelp bundle");
    if (lm == nullptr) return lm;
    X509_LOOKUP_meth_set_get_by_subject(lm, getBySubject);
    X509_LOOKUP_meth_set_free(lm, freeBundle);
    return lm;
  }();
  return m;
}

}  // namespace

std::optional<std::vector<PemCertBlock>> ScanPemCertificates(std::string_view text) {
  std::vector<PemCertBlock> blocks;
  while (!text.empty()) {
    std::string_view line = nextLine(&text);
    if (line.substr(0, kBegin.size()) != kBegin) continue;
    const BlockKind* kind = certBlockKind(line);
    if (kind == nullptr) return std::nullopt;
    const char* start = text.data();
    for (;;) {
      if (text.empty()) return std::nullopt;
      const char* at = text.data();
      line = nextLine(&text);
      if (line.substr(0, 9) == "-----END ") {
        if (line.substr(9) != std::string(kind->name) + "-----") return std::nullopt;
        blocks.push_back({std::string_view(start, static_cast<size_t>(at - start)), kind->trusted});
        break;
      }
      if (!isBase64Line(line)) return std::nullopt;
    }
  }
  if (blocks.empty()) return std::nullopt;
  return blocks;
}

std::optional<std::string> DecodeBase64(std::string_view text, size_t max) {
  std::string out;
  out.reserve(std::min(max, text.size() / 4 * 3));
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (out.size() >= max) break;
    if (c == '\n' || c == '\r') continue;
    int v = base64Value(c);
    if (v == -2) return std::nullopt;
    if (v == -1) break;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::optional<std::string_view> CertificateSubject(std::string_view der) {
  // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version
  // OPTIONAL, serialNumber, signature, issuer, validity, subject, ... } ... }
  for (int i = 0; i < 2; ++i) {
    auto h = readHeader(&der);
    if (!h || h->tag != kSequence) return std::nullopt;
  }
  if (!der.empty() && static_cast<uint8_t>(der[0]) == kVersion && !skipElement(&der, kVersion))
    return std::nullopt;
  if (!skipElement(&der, kInteger)) return std::nullopt;
  for (int i = 0; i < 3; ++i) {  // signature, issuer, validity
    if (!skipElement(&der, kSequence)) return std::nullopt;
  }
  std::string_view rest = der;
  if (!skipElement(&rest, kSequence)) return std::nullopt;
  return der.substr(0, der.size() - rest.size());
}

bool AddLazyBundle(X509_STORE* store, const std::string& path) {
  Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) return false;
  auto b = std::make_unique<Bundle>();
  b->text = std::move(text.value());
  std::optional<std::vector<PemCertBlock>> blocks = ScanPemCertificates(b->text);
  if (!blocks) return false;
  b->entries.reserve(blocks->size());
  for (const PemCertBlock& block : *blocks) b->entries.push_back(Entry{block});
  X509_LOOKUP_METHOD* method = lookupMethod();
  if (method == nullptr) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (lookup == nullptr) return false;
  // From here on the lookup owns the bundle and frees it with the store.
  X509_LOOKUP_set_method_data(lookup, b.release());
  return true;
}

}  // namespace kelp::web
