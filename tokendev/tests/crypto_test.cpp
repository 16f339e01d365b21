// RSA and SM1 through the library against the simulated key. The RSA results are checked with
// nettle and GMP from the key's public key alone, apart from the key's own code.
#include <gmp.h>
#include <nettle/bignum.h>
#include <nettle/rsa.h>
#include <nettle/sha2.h>

#include "bench.h"

namespace {

using bench::bytes;

// The key's public key as nettle takes it.
class PublicKey {
 public:
  explicit PublicKey(const sim::SecurityKey& key) {
    // Reads the modulus and exponent as unsigned big-endian bytes. ok_ is true only when
    // rsa_public_key_prepare accepts the key; on success it also sets the size to the modulus
    // length in bytes.
    rsa_public_key_init(&pub_);
    const auto n = key.rsa_modulus();
    const auto e = key.rsa_exponent();
    nettle_mpz_set_str_256_u(pub_.n, n.size(), n.data());
    nettle_mpz_set_str_256_u(pub_.e, e.size(), e.data());
    ok_ = rsa_public_key_prepare(&pub_) != 0;
  }
  ~PublicKey() { rsa_public_key_clear(&pub_); }
  bool ok() const { return ok_; }
  std::size_t size() const { return pub_.size; }
  const rsa_public_key* get() const { return &pub_; }

  // m^e mod n, big-endian, one block.
  std::vector<uint8_t> raw_public(const std::vector<uint8_t>& m) const {
    mpz_t x, y;
    mpz_init(x);
    mpz_init(y);
    nettle_mpz_set_str_256_u(x, m.size(), m.data());
    // Plain m^e mod n without padding, to compare with the key's public operation byte for byte.
    mpz_powm(y, x, pub_.e, pub_.n);
    // Sized to the modulus length, so the result is left-padded with zeros to a full block.
    std::vector<uint8_t> out(pub_.size);
    nettle_mpz_get_str_256(out.size(), out.data(), y);
    mpz_clear(x);
    mpz_clear(y);
    return out;
  }

 private:
  rsa_public_key pub_;
  bool ok_ = false;
};

// EMSA-PKCS1-v1_5 of a SHA-256 digest, one block of `k` bytes.
std::vector<uint8_t> pkcs1_sha256_block(const uint8_t* digest, std::size_t k) {
  const auto prefix = bytes({0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04,
                             0x02, 0x01, 0x05, 0x00, 0x04, 0x20});
  // For k = 128 there are 19 prefix bytes plus a 32-byte digest, so t = 51. Bytes 0..1 are 00 01,
  // bytes 2..75 are FF, byte 76 is 00, the prefix fills 77..95 and the digest fills 96..127.
  std::vector<uint8_t> block(k, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  const std::size_t t = prefix.size() + SHA256_DIGEST_SIZE;
  block[k - t - 1] = 0x00;
  std::copy(prefix.begin(), prefix.end(), block.end() - static_cast<std::ptrdiff_t>(t));
  std::copy(digest, digest + SHA256_DIGEST_SIZE, block.end() - SHA256_DIGEST_SIZE);
  return block;
}

class Crypto : public bench::KeyBench {};

TEST_F(Crypto, PrivateOperationsVerifyAsSignaturesUnderTheKeysPublicKey) {
  void* h = open_key();
  for (const int bits : {1024, 2048}) {
    SCOPED_TRACE(bits);
    // Each pass generates a new key, so the public key is read again afterwards.
    ASSERT_EQ(NK_GenerateRSAKey(h, bits), 0);
    const PublicKey pub(*key);
    ASSERT_TRUE(pub.ok());
    ASSERT_EQ(pub.size(), static_cast<std::size_t>(bits / 8));

    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, 5, reinterpret_cast<const uint8_t*>("hello"));
    sha256_digest(&ctx, sizeof digest, digest);
    // The block is exactly the modulus length, which is the input length the key's private
    // operation accepts.
    const auto block = pkcs1_sha256_block(digest, pub.size());

    // NK_RSA_BLOCK_MAX bytes, because the call requires a buffer that large whatever the key size.
    std::vector<uint8_t> signature(NK_RSA_BLOCK_MAX);
    int n = 0;
    ASSERT_EQ(NK_RSAPrivateOPT(h, block.data(), static_cast<int>(block.size()), signature.data(), &n), 0);
    ASSERT_EQ(n, bits / 8);
    mpz_t s;
    mpz_init(s);
    nettle_mpz_set_str_256_u(s, static_cast<std::size_t>(n), signature.data());
    EXPECT_EQ(rsa_sha256_verify_digest(pub.get(), digest, s), 1);
    // With one digest bit flipped, the same signature must no longer verify.
    digest[0] ^= 1;
    EXPECT_EQ(rsa_sha256_verify_digest(pub.get(), digest, s), 0);
    mpz_clear(s);
  }
}

TEST_F(Crypto, PublicOperationsArePowersOfTheExponentModuloTheModulus) {
  void* h = open_key();
  ASSERT_EQ(NK_GenerateRSAKey(h, 1024), 0);
  const PublicKey pub(*key);
  ASSERT_TRUE(pub.ok());
  std::vector<uint8_t> m(128);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 13 + 1);
  // A leading 01 keeps m below a 1024-bit modulus, whose top byte is at least 80.
  m[0] = 0x01;  // below the modulus
  std::vector<uint8_t> c(NK_RSA_BLOCK_MAX);
  int n = 0;
  ASSERT_EQ(NK_RSAPublicOPT(h, m.data(), 128, c.data(), &n), 0);
  ASSERT_EQ(n, 128);
  // Trimmed from the 256-byte buffer to the 128-byte result before comparing.
  c.resize(128);
  EXPECT_EQ(c, pub.raw_public(m));

  // And the private operation undoes it.
  std::vector<uint8_t> back(NK_RSA_BLOCK_MAX);
  ASSERT_EQ(NK_RSAPrivateOPT(h, c.data(), 128, back.data(), &n), 0);
  back.resize(128);
  EXPECT_EQ(back, m);
}

TEST_F(Crypto, TheKeyRefusesWhatItCannotComputeWithTheRsaKey) {
  void* h = open_key();
  std::vector<uint8_t> block(128, 0x01), out(NK_RSA_BLOCK_MAX);
  int n = 0;
  // No RSA key has been generated yet, so the key answers 9.
  EXPECT_EQ(NK_RSAPublicOPT(h, block.data(), 128, out.data(), &n), RT_DATA_NOT_EXIST);
  // 512 and 4096 both fit 16 bits and reach the key; the 3 is the key's own answer.
  EXPECT_EQ(NK_GenerateRSAKey(h, 512), RT_PARAM_ERR);
  EXPECT_EQ(NK_GenerateRSAKey(h, 4096), RT_PARAM_ERR);
  EXPECT_FALSE(key->has_rsa_key());
  ASSERT_EQ(NK_GenerateRSAKey(h, 1024), 0);
  // 127 bytes pass the library, and the key refuses an input that is not the modulus length.
  EXPECT_EQ(NK_RSAPublicOPT(h, block.data(), 127, out.data(), &n), RT_PARAM_ERR);
  const std::vector<uint8_t> above(128, 0xFF);  // not below the modulus
  // An all-FF block is not below the modulus, so the key refuses it.
  EXPECT_EQ(NK_RSAPrivateOPT(h, above.data(), 128, out.data(), &n), RT_PARAM_ERR);
}

TEST_F(Crypto, TheSm1StandInIsAes128InEcbMode) {
  void* h = open_key();
  const std::vector<uint8_t> k(16, 0x42);
  std::vector<uint8_t> in(64);
  for (std::size_t i = 0; i < 16; ++i) in[i] = in[16 + i] = static_cast<uint8_t>(i);
  for (std::size_t i = 32; i < 64; ++i) in[i] = static_cast<uint8_t>(i * 3);
  std::vector<uint8_t> out(64), back(64);
  int n = 0;
  // Before any key is set, the key answers 9.
  EXPECT_EQ(NK_SM1Encry(h, in.data(), 64, out.data(), &n), RT_DATA_NOT_EXIST);
  ASSERT_EQ(NK_SetSM1Key(h, k.data(), 16), 0);
  ASSERT_EQ(NK_SM1Encry(h, in.data(), 64, out.data(), &n), 0);
  EXPECT_EQ(n, 64);
  // Input blocks 0 and 1 are equal, and the test requires their encrypted blocks to be equal too.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, out.begin() + 16));  // ECB: equal blocks
  EXPECT_NE(out, in);
  ASSERT_EQ(NK_SM1Decry(h, out.data(), 64, back.data(), &n), 0);
  EXPECT_EQ(back, in);

  EXPECT_EQ(NK_SetSM1Key(h, k.data(), 15), RT_PARAM_ERR);
  // The library passes 20 bytes through, and the key refuses an input that is not a multiple of
  // 16.
  EXPECT_EQ(NK_SM1Encry(h, in.data(), 20, out.data(), &n), RT_PARAM_ERR);
  // An empty input passes the library's checks, so this 3 comes from the key.
  EXPECT_EQ(NK_SM1Decry(h, in.data(), 0, out.data(), &n), RT_PARAM_ERR);
}

}  // namespace
