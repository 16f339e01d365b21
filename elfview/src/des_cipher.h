// DES and two-key triple DES in ECB mode, for the encrypted payloads of exported burn data.
// Blocks are 8 bytes with the most significant bits in the first byte; the lowest bit of each key
// byte is the parity bit that the key schedule ignores. Weak keys are accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace elfview {

// Encrypts (or decrypts) `len` bytes, a whole number of blocks, from `src` into `dst` with one
// 8-byte key. A length that is not a multiple of 8 is refused: false, `dst` untouched.
bool des_ecb(const uint8_t key[8], bool decrypt, const uint8_t* src, uint8_t* dst, std::size_t len);

// Triple DES, keying option 2: C = E(K1, D(K2, E(K1, P))) per block. Refuses as des_ecb does.
bool tdes_ede2_encrypt(const uint8_t k1[8], const uint8_t k2[8], const uint8_t* src, uint8_t* dst, std::size_t len);

enum class Method { kDes = 0, kTripleDes = 1 };

// The key length a method needs, in bytes: 8 for DES, 16 for triple DES.
constexpr std::size_t key_length(Method method) { return method == Method::kTripleDes ? 16 : 8; }

// The export's encryption: off at start, kept in memory only. The key is wiped from memory when
// it is replaced or encryption is switched off, and it is never logged.
class Encryption {
 public:
  Encryption() = default;
  Encryption(const Encryption&) = delete;
  Encryption& operator=(const Encryption&) = delete;
  ~Encryption();

  bool enabled() const { return enabled_; }
  Method method() const { return method_; }
  const std::string& key() const { return key_; }

  // Takes the key dialog's answer: switched on with `method` and `key` (key_length(method)
  // bytes, checked by the dialog), or switched off, which wipes the key.
  void set(bool enabled, Method method, const std::string& key);

  // Encrypts the first whole blocks of a payload in place; the last 0..7 bytes stay plain.
  // Nothing happens while encryption is off. Payloads handed over in parts must be cut at
  // multiples of 8 bytes.
  void encrypt_payload(std::span<uint8_t> payload) const;

 private:
  bool enabled_ = false;
  Method method_ = Method::kDes;
  std::string key_;
};

// Overwrites a buffer that held key bytes so they do not linger in freed memory.
void wipe(std::string& secret);

}  // namespace elfview
