#include "internal/web/cert_bundle.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>

#include "internal/base/files.h"
#include "internal/web/helpers.h"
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

// The value of each base64 character; kPad for '=', kBad for a byte outside
// the alphabet.
constexpr uint8_t kPad = 64;
constexpr uint8_t kBad = 65;
constexpr auto kBase64 = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kBad);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  t['='] = kPad;
  return t;
}();

uint8_t base64Value(char c) { return kBase64[static_cast<uint8_t>(c)]; }

bool isBase64Line(std::string_view line) {
  if (line.empty()) return false;
  for (char c : line) {
    if (base64Value(c) == kBad) return false;
  }
  return true;
}

// Whether `rest`, a BEGIN or END line after its "-----BEGIN " or
// "-----END ", names the block `name`: "NAME-----".
bool namesBlock(std::string_view rest, std::string_view name) {
  return rest.size() == name.size() + 5 && rest.starts_with(name) && rest.ends_with("-----");
}

// The kind of block a BEGIN line opens, nullptr for one that is not a
// certificate.
const BlockKind* certBlockKind(std::string_view line) {
  line.remove_prefix(kBegin.size());
  for (const BlockKind& k : kCertBlocks) {
    if (namesBlock(line, k.name)) return &k;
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

constexpr uint8_t kSet = 0x31;
constexpr uint8_t kObjectId = 0x06;
constexpr uint8_t kBmpString = 0x1e;
constexpr uint8_t kUniversalString = 0x1c;

// Appends one attribute of a name to `key` as NameKey keeps it: its type's
// OID, then the ASCII letters and digits of its value, in lower case; moves
// past it.
bool appendEntryKey(std::string_view* rdn, std::string* key) {
  auto seq = readHeader(rdn);
  if (!seq || seq->tag != kSequence || seq->length > rdn->size()) return false;
  std::string_view atv = rdn->substr(0, seq->length);
  rdn->remove_prefix(seq->length);
  auto oid = readHeader(&atv);
  if (!oid || oid->tag != kObjectId || oid->length > atv.size()) return false;
  key->append(atv.substr(0, oid->length));
  *key += '\0';
  atv.remove_prefix(oid->length);
  auto value = readHeader(&atv);
  if (!value || value->length != atv.size()) return false;
  // The width of one character: 2 for BMPString, 4 for UniversalString,
  // big-endian; one byte for the rest (ASCII stays ASCII in UTF-8 and
  // Latin-1 alike).
  size_t width = value->tag == kBmpString ? 2 : value->tag == kUniversalString ? 4 : 1;
  for (size_t i = 0; i + width <= atv.size(); i += width) {
    bool high = false;
    for (size_t j = 0; j + 1 < width; ++j) high = high || atv[i + j] != '\0';
    auto c = static_cast<unsigned char>(atv[i + width - 1]);
    if (high || c >= 0x80 || std::isalnum(c) == 0) continue;
    *key += static_cast<char>(std::tolower(c));
  }
  *key += '\x01';
  return true;
}

// ---- The lookup

struct Entry {
  PemCertBlock block;
  std::string subject_der;         // found on the first lookup
  std::optional<std::string> key;  // NameKey of subject_der
  X509_NAME* subject = nullptr;    // decoded when its key matches a lookup's
  bool unusable = false;           // its subject could not be found or decoded
  bool added = false;              // already in the store
};

struct Bundle {
  std::string text;
  std::vector<Entry> entries;
  bool subjects_found = false;

  ~Bundle() {
    for (Entry& e : entries) X509_NAME_free(e.subject);
  }
};

// The DER a subject needs is near the start: decoding this much of a block
// reaches it in most certificates, and the rest are decoded whole.
constexpr size_t kSubjectPrefix = 512;

void findSubject(Entry* e) {
  std::optional<std::string> der = DecodeBase64(e->block.base64, kSubjectPrefix);
  std::optional<std::string_view> subject;
  if (der) subject = CertificateSubject(*der);
  if (der && !subject && der->size() == kSubjectPrefix) {
    der = DecodeBase64(e->block.base64, std::string::npos);
    if (der) subject = CertificateSubject(*der);
  }
  if (!subject) {
    e->unusable = true;
    return;
  }
  e->subject_der = *subject;
  e->key = NameKey(e->subject_der);
}

// True when the entry's subject is `name`, as OpenSSL compares names (in
// their canonical form). The keys rule out all but the likely ones without
// decoding them; a subject whose key could not be made is decoded anyway.
bool subjectIs(Entry* e, const X509_NAME* name, const std::optional<std::string>& key) {
  if (e->unusable || (e->key && key && *e->key != *key)) return false;
  if (e->subject == nullptr) {
    const auto* p = reinterpret_cast<const unsigned char*>(e->subject_der.data());
    e->subject = d2i_X509_NAME(nullptr, &p, static_cast<long>(e->subject_der.size()));
    if (e->subject == nullptr) {
      e->unusable = true;
      return false;
    }
  }
  return X509_NAME_cmp(e->subject, name) == 0;
}

std::optional<std::string> keyOf(const X509_NAME* name) {
  int len = i2d_X509_NAME(name, nullptr);
  if (len <= 0) return std::nullopt;
  std::string der(static_cast<size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509_NAME(name, &p) != len) return std::nullopt;
  return NameKey(der);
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
  if (!b->subjects_found) {
    for (Entry& e : b->entries) findSubject(&e);
    b->subjects_found = true;
  }
  const std::optional<std::string> key = keyOf(name);
  bool found = false;
  for (Entry& e : b->entries) {
    if (!subjectIs(&e, name, key)) continue;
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
    std::string_view line = NextLine(&text);
    if (line.substr(0, kBegin.size()) != kBegin) continue;
    const BlockKind* kind = certBlockKind(line);
    if (kind == nullptr) return std::nullopt;
    const char* start = text.data();
    for (;;) {
      if (text.empty()) return std::nullopt;
      const char* at = text.data();
      line = NextLine(&text);
      if (line.substr(0, 9) == "-----END ") {
        if (!namesBlock(line.substr(9), kind->name)) return std::nullopt;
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
  std::string out(std::min(max, text.size() / 4 * 3 + 3), '\0');
  size_t n = 0;
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  while (i < text.size() && n < out.size()) {
    // Four characters at a time while no line end or padding is among them.
    if (bits == 0 && i + 4 <= text.size() && n + 3 <= out.size()) {
      uint32_t a = base64Value(text[i]), b = base64Value(text[i + 1]);
      uint32_t c = base64Value(text[i + 2]), d = base64Value(text[i + 3]);
      if ((a | b | c | d) < kPad) {
        uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        out[n] = static_cast<char>(v >> 16);
        out[n + 1] = static_cast<char>((v >> 8) & 0xff);
        out[n + 2] = static_cast<char>(v & 0xff);
        n += 3;
        i += 4;
        continue;
      }
    }
    char ch = text[i++];
    uint8_t v = base64Value(ch);
    if (v >= kPad) {
      if (ch == '\n' || ch == '\r') continue;
      if (v == kBad) return std::nullopt;
      break;
    }
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<char>((acc >> bits) & 0xff);
    }
  }
  out.resize(n);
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

std::optional<std::string> NameKey(std::string_view der) {
  auto name = readHeader(&der);
  if (!name || name->tag != kSequence || name->length != der.size()) return std::nullopt;
  std::string key;
  key.reserve(der.size());
  std::vector<std::string> several;  // the entries of an RDN with more than one
  while (!der.empty()) {
    auto set = readHeader(&der);
    if (!set || set->tag != kSet || set->length > der.size()) return std::nullopt;
    std::string_view rdn = der.substr(0, set->length);
    der.remove_prefix(set->length);
    size_t start = key.size();
    if (!appendEntryKey(&rdn, &key)) return std::nullopt;
    if (!rdn.empty()) {
      // Entries of one RDN may come in another order once canonical.
      several.assign(1, key.substr(start));
      while (!rdn.empty()) {
        std::string entry;
        if (!appendEntryKey(&rdn, &entry)) return std::nullopt;
        several.push_back(std::move(entry));
      }
      std::sort(several.begin(), several.end());
      key.resize(start);
      for (const std::string& e : several) key += e;
    }
    key += '\x02';
  }
  return key;
}

bool AddLazyBundle(X509_STORE* store, const std::string& path) {
  Result<std::string> text = ReadWholeFile(path, "CA bundle");
  if (!text.ok()) return false;
  auto b = std::make_unique<Bundle>();
  b->text = std::move(text.value());
  std::optional<std::vector<PemCertBlock>> blocks = ScanPemCertificates(b->text);
  if (!blocks) return false;
  b->entries.reserve(blocks->size());
  for (const PemCertBlock& block : *blocks) {
    Entry& e = b->entries.emplace_back();
    e.block = block;
  }
  X509_LOOKUP_METHOD* method = lookupMethod();
  if (method == nullptr) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (lookup == nullptr) return false;
  // From here on the lookup owns the bundle and frees it with the store.
  X509_LOOKUP_set_method_data(lookup, b.release());
  return true;
}

}  // namespace kelp::web
