#include "internal/web/cert_bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/testing/process.h"
#include "internal/web/test_util.h"

namespace kelp::web {
namespace {

TEST(ScanPemCertificates, TakesOnlyFilesOfCertificates) {
  const std::string cert = "-----BEGIN CERTIFICATE-----\nQUJD\nREVG\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> blocks;  // empty: left to OpenSSL's reader
    std::vector<bool> trusted;
  };
  const Case cases[] = {
      {"two certificates with text around them",
       "# one\n" + cert + "\n# two\n" + cert + "end\n",
       {"QUJD\nREVG\n", "QUJD\nREVG\n"},
       {false, false}},
      {"CRLF line ends and no final one",
       "-----BEGIN CERTIFICATE-----\r\nQUJD\r\n-----END CERTIFICATE-----",
       {"QUJD\r\n"},
       {false}},
      {"the trusted and the old form",
       "-----BEGIN TRUSTED CERTIFICATE-----\nQQ==\n-----END TRUSTED CERTIFICATE-----\n"
       "-----BEGIN X509 CERTIFICATE-----\nQg==\n-----END X509 CERTIFICATE-----\n",
       {"QQ==\n", "Qg==\n"},
       {true, false}},
      {"no block", "just text\n", {}, {}},
      {"a key beside a certificate",
       cert + "-----BEGIN PRIVATE KEY-----\nQUJD\n-----END PRIVATE KEY-----\n",
       {},
       {}},
      {"headers in the block",
       "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\nQUJD\n-----END CERTIFICATE-----\n",
       {},
       {}},
      {"a blank line in the block",
       "-----BEGIN CERTIFICATE-----\nQUJD\n\nREVG\n-----END CERTIFICATE-----\n",
       {},
       {}},
      {"cut short", "-----BEGIN CERTIFICATE-----\nQUJD\n", {}, {}},
      {"the wrong end", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END X509 CRL-----\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto blocks = ScanPemCertificates(c.text);
    if (c.blocks.empty()) {
      EXPECT_FALSE(blocks.has_value());
      continue;
    }
    ASSERT_TRUE(blocks.has_value());
    ASSERT_EQ(blocks->size(), c.blocks.size());
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ((*blocks)[i].base64, c.blocks[i]);
      EXPECT_EQ((*blocks)[i].trusted, c.trusted[i]);
    }
  }
}

TEST(DecodeBase64, SkipsLineEndsStopsAtPaddingAndAtTheLimit) {
  EXPECT_EQ(DecodeBase64("aGVs\r\nbG8=\n", 100), "hello");
  EXPECT_EQ(DecodeBase64("aGVsbG8=", 3), "hel");
  EXPECT_EQ(DecodeBase64("aGV", 100), "he");
  EXPECT_FALSE(DecodeBase64("aG Vs", 100).has_value());
}

// A name of one attribute: its OID's last byte (3 for commonName, 10 for
// organizationName) and a value of string type `tag`.
std::string oneAttributeName(char oid, char tag, const std::string& value) {
  auto tlv = [](char t, const std::string& content) {
    return std::string(1, t) + static_cast<char>(content.size()) + content;
  };
  std::string atv = tlv(0x30, tlv(0x06, std::string("\x55\x04", 2) + oid) + tlv(tag, value));
  return tlv(0x30, tlv(0x31, atv));
}

TEST(NameKey, IsEqualForNamesOpenSslTakesAsEqual) {
  constexpr char kCn = 3, kOrg = 10, kPrintable = 0x13, kUtf8 = 0x0c, kBmp = 0x1e;
  const std::string bmp("\0K\0E\0L\0P\0 \0C\0A", 14);
  auto key = [](const std::string& der) { return NameKey(der).value(); };
  const std::string base = key(oneAttributeName(kCn, kPrintable, "Kelp  CA"));
  EXPECT_EQ(key(oneAttributeName(kCn, kUtf8, " kelp ca ")), base);
  EXPECT_EQ(key(oneAttributeName(kCn, kBmp, bmp)), base);
  EXPECT_NE(key(oneAttributeName(kCn, kUtf8, "kelp cb")), base);
  EXPECT_NE(key(oneAttributeName(kOrg, kPrintable, "Kelp  CA")), base);
  EXPECT_FALSE(NameKey(oneAttributeName(kCn, kUtf8, "x").substr(1)).has_value());
}

// The subject of a real certificate: the name after the issuer's, with
// the version, serial and validity of a certificate openssl wrote.
TEST(CertificateSubject, FindsTheSubjectOfACertificate) {
  kelp::testing::CertFiles leaf = SharedCa().Issue("subject-test", "DNS:subject.test");
  std::string text = kelp::testing::ReadFile(leaf.cert_file).value();
  auto blocks = ScanPemCertificates(text);
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 1u);
  std::string der = DecodeBase64((*blocks)[0].base64, std::string::npos).value();
  auto subject = CertificateSubject(der);
  ASSERT_TRUE(subject.has_value());
  // SEQUENCE { SET { SEQUENCE { OID commonName, UTF8String "subject-test" } } }
  const std::string cn = "subject-test";
  const std::string expect =
      std::string("\x30\x17\x31\x15\x30\x13\x06\x03\x55\x04\x03\x0c\x0c", 13) + cn;
  EXPECT_EQ(*subject, expect);
  // The start of the certificate up to its subject is enough; less is not.
  size_t end = static_cast<size_t>(subject->data() - der.data()) + subject->size();
  EXPECT_TRUE(CertificateSubject(der.substr(0, end)).has_value());
  EXPECT_FALSE(CertificateSubject(der.substr(0, end - 1)).has_value());
  EXPECT_FALSE(CertificateSubject("\x02\x01\x00").has_value());
}

}  // namespace
}  // namespace kelp::web
