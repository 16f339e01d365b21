/*
 * Checks a DES and two-key triple-DES cipher in ECB mode, and the Encryption setting built on it.
 * Single-DES known answers are checked in both directions, while triple-DES answers are checked
 * only in the encrypting direction. Other tests show that parity bits and weak keys are accepted,
 * and that a length that is not a whole number of 8-byte blocks is refused with the output
 * untouched. Encryption encrypts only a payload's whole blocks and leaves its tail plain; switched
 * off, it leaves payloads plain and holds no key.
 */
#include "des_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace elfview;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte. The loop needs a full pair, so an odd trailing digit is dropped:
// "0A1" gives the single byte 0x0A.
Bytes hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// FIPS 46-3 examples and SP 800-17 known answers; the triple-DES rows were checked against
// OpenSSL's des-ede-ecb, whose three-key mode gives SP 800-67's own example below.
TEST(Des, KnownAnswers) {
  struct Case {
    const char* what;
    Bytes key;  // 8 bytes: DES; 16 bytes: triple DES, K1 then K2
    Bytes plain;
    Bytes cipher;
  };
  const Case cases[] = {
      {"FIPS 46 worked example", hex("133457799BBCDFF1"), hex("0123456789ABCDEF"), hex("85E813540F0AB405")},
      {"SP 800-17 variable plaintext, first row", hex("0101010101010101"), hex("8000000000000000"), hex("95F8A5E5DD31D900")},
      {"text key, one block", text("12345678"), text("ABCDEFGH"), hex("96de603eaed6256f")},
      {"text key, two blocks", text("12345678"), text("ABCDEFGHIJKLMNOP"), hex("96de603eaed6256feea0b491db03610a")},
      {"3DES text key", text("12345678abcdefgh"), text("ABCDEFGH"), hex("a0aef951fdd961ec")},
      {"3DES K1 K2 K1, three blocks", hex("0123456789ABCDEF23456789ABCDEF01"), text("The qufck brown fox jump"),
       hex("c44862f70cf2fbdc9077d0909fa91b884cabd61fc58e0cbb")},
      {"3DES with K1 = K2 is DES", hex("01010101010101010101010101010101"), hex("8000000000000000"), hex("95F8A5E5DD31D900")},
  };
  for (const Case& c : cases) {
    // The 0xEE fill means bytes the cipher failed to write cannot match the expected cipher text
    // by chance.
    Bytes out(c.plain.size(), 0xEE);
    // An 8-byte key runs DES both ways, with the flag false to encrypt and true to decrypt. A
    // 16-byte key is only encrypted, with its first and second halves passed as K1 and K2.
    if (c.key.size() == 8) {
      ASSERT_TRUE(des_ecb(c.key.data(), false, c.plain.data(), out.data(), out.size())) << c.what;
      EXPECT_EQ(out, c.cipher) << c.what;
      Bytes back(out.size());
      ASSERT_TRUE(des_ecb(c.key.data(), true, out.data(), back.data(), back.size()));
      EXPECT_EQ(back, c.plain) << c.what;
    } else {
      ASSERT_TRUE(tdes_ede2_encrypt(c.key.data(), c.key.data() + 8, c.plain.data(), out.data(), out.size())) << c.what;
      EXPECT_EQ(out, c.cipher) << c.what;
    }
  }
}

// The two keys differ only in the low bit of the first byte, the DES parity bit ('1' is 0x31, '0'
// is 0x30), so equal outputs show the parity bit neither fails the call nor changes the result.
TEST(Des, ParityBitsAreIgnoredAndWeakKeysUsed) {
  const Bytes plain = text("ABCDEFGH");
  Bytes a(8), b(8);
  ASSERT_TRUE(des_ecb(text("12345678").data(), false, plain.data(), a.data(), 8));
  ASSERT_TRUE(des_ecb(text("02345678").data(), false, plain.data(), b.data(), 8));  // '1' ^ 1 == '0'
  EXPECT_EQ(a, b);
  // A weak key still encrypts (with a weak key, encrypting twice gives the plaintext back).
  Bytes once(8), twice(8);
  ASSERT_TRUE(des_ecb(hex("0101010101010101").data(), false, plain.data(), once.data(), 8));
  EXPECT_NE(once, plain);
  ASSERT_TRUE(des_ecb(hex("0101010101010101").data(), false, once.data(), twice.data(), 8));
  EXPECT_EQ(twice, plain);
}

// 12 and 7 are not multiples of 8, so each call returns false and writes nothing. A length of 0 is
// accepted and writes nothing either, so dst keeps its 0x5A fill throughout.
TEST(Des, LengthNotAWholeNumberOfBlocksIsRefusedUntouched) {
  const Bytes key = text("12345678"), src(12, 0x41);
  Bytes dst(12, 0x5A);
  EXPECT_FALSE(des_ecb(key.data(), false, src.data(), dst.data(), 12));
  EXPECT_FALSE(des_ecb(key.data(), true, src.data(), dst.data(), 7));
  EXPECT_FALSE(tdes_ede2_encrypt(key.data(), key.data(), src.data(), dst.data(), 12));
  EXPECT_EQ(dst, Bytes(12, 0x5A));
  EXPECT_TRUE(des_ecb(key.data(), false, src.data(), dst.data(), 0));
  EXPECT_EQ(dst, Bytes(12, 0x5A));
}

TEST(Encryption, PayloadBlocksEncryptedTailPlain) {
  Encryption des;
  des.set(true, Method::kDes, "12345678");
  struct Case {
    std::size_t size;
    std::size_t encrypted;
  };
  // Only the largest multiple of 8 not above the size is encrypted: 13 gives 8 and 23 gives 16.
  // Sizes under 8, 0 included, stay wholly plain.
  for (const Case c : {Case{13, 8}, Case{7, 0}, Case{16, 16}, Case{0, 0}, Case{8, 8}, Case{23, 16}}) {
    Bytes payload(c.size);
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<uint8_t>('A' + i);
    const Bytes plain = payload;
    des.encrypt_payload(payload);
    ASSERT_EQ(payload.size(), c.size);
    Bytes expected = plain;
    // des_ecb overwrites only the first c.encrypted bytes of expected, so the tail keeps the plain
    // bytes copied from plain.
    if (c.encrypted) des_ecb(text("12345678").data(), false, plain.data(), expected.data(), c.encrypted);
    EXPECT_EQ(payload, expected) << c.size;
    // The tail stays plain.
    EXPECT_TRUE(std::equal(payload.begin() + c.encrypted, payload.end(), plain.begin() + c.encrypted)) << c.size;
  }
  // The first eight bytes equal the one-block known answer for the same key and text, and the last
  // five are the untouched tail.
  Bytes thirteen = text("ABCDEFGHIJKLM");
  des.encrypt_payload(thirteen);
  EXPECT_EQ(thirteen, hex("96de603eaed6256f494a4b4c4d"));
}

// With K1 equal to K2, the encrypt, decrypt, encrypt steps reduce to one DES encryption. The 25
// bytes therefore give three equal encrypted blocks in both, with the last byte left plain.
TEST(Encryption, TripleDesWithEqualHalvesEqualsDes) {
  Encryption des, tdes;
  des.set(true, Method::kDes, "12345678");
  tdes.set(true, Method::kTripleDes, "1234567812345678");
  Bytes a = text("The qufck brown fox jumps"), b = a;
  des.encrypt_payload(a);
  tdes.encrypt_payload(b);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, text("The qufck brown fox jumps"));
}

// Encryption starts switched off. Calling set with false also clears the stored key, and
// encrypt_payload then leaves the payload as it was.
TEST(Encryption, SwitchedOffWritesPlainAndDropsTheKey) {
  Encryption e;
  Bytes payload = text("ABCDEFGH");
  e.encrypt_payload(payload);
  EXPECT_EQ(payload, text("ABCDEFGH"));  // off at start
  e.set(true, Method::kTripleDes, "12345678abcdefgh");
  EXPECT_EQ(e.key(), "12345678abcdefgh");
  e.set(false, Method::kTripleDes, "12345678abcdefgh");
  EXPECT_FALSE(e.enabled());
  EXPECT_EQ(e.key(), "");
  e.encrypt_payload(payload);
  EXPECT_EQ(payload, text("ABCDEFGH"));
}

}  // namespace
