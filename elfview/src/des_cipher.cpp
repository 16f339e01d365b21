/*
 * Wraps nettle's DES for ECB use. DesKey builds one key schedule and wipes it when destroyed.
 * des_ecb and tdes_ede2_encrypt run whole blocks through one or two schedules. Encryption keeps
 * the export's switch, method and key, and encrypts payloads in place.
 */
#include "des_cipher.h"

#include <nettle/des.h>
#include <string.h>

#include <vector>

namespace elfview {
namespace {

constexpr std::size_t kBlock = DES_BLOCK_SIZE;

// One key schedule, wiped when done.
class DesKey {
 public:
  explicit DesKey(const uint8_t key[8]) {
    // A weak key is used as it is: the key dialog refuses none.
    (void)des_set_key(&ctx_, key);
  }
  // explicit_bzero is not dropped as a dead store, so the schedule does not linger in freed
  // memory.
  ~DesKey() { explicit_bzero(&ctx_, sizeof ctx_); }
  DesKey(const DesKey&) = delete;
  DesKey& operator=(const DesKey&) = delete;

  void run(bool decrypt, const uint8_t* src, uint8_t* dst, std::size_t len) const {
    // nettle takes the destination before the source; both may be the same buffer.
    if (decrypt) des_decrypt(&ctx_, len, dst, src);
    else des_encrypt(&ctx_, len, dst, src);
  }

 private:
  des_ctx ctx_{};
};

}  // namespace

bool des_ecb(const uint8_t key[8], bool decrypt, const uint8_t* src, uint8_t* dst, std::size_t len) {
  if (len % kBlock != 0) return false;
  // Empty input needs no key schedule.
  if (len == 0) return true;
  DesKey(key).run(decrypt, src, dst, len);
  return true;
}

bool tdes_ede2_encrypt(const uint8_t k1[8], const uint8_t k2[8], const uint8_t* src, uint8_t* dst, std::size_t len) {
  if (len % kBlock != 0) return false;
  if (len == 0) return true;
  const DesKey first(k1);
  const DesKey second(k2);
  // Encrypts with K1, decrypts with K2 in place, then encrypts with K1 again.
  first.run(false, src, dst, len);
  second.run(true, dst, dst, len);
  first.run(false, dst, dst, len);
  return true;
}

void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

Encryption::~Encryption() { wipe(key_); }

void Encryption::set(bool enabled, Method method, const std::string& key) {
  // Copied before key_ is wiped, since key may refer to key_ itself; a disabled setting keeps no
  // key.
  std::string taken = enabled ? key : std::string();
  wipe(key_);
  enabled_ = enabled;
  method_ = method;
  key_ = std::move(taken);
}

void Encryption::encrypt_payload(std::span<uint8_t> payload) const {
  // A key shorter than the method needs encrypts nothing.
  if (!enabled_ || key_.size() < key_length(method_)) return;
  // Rounded down to whole blocks: a 20-byte payload has its first 16 bytes encrypted and its last
  // 4 left plain.
  const std::size_t whole = payload.size() / kBlock * kBlock;
  const auto* key = reinterpret_cast<const uint8_t*>(key_.data());
  // Triple DES takes key bytes 0..7 as K1 and 8..15 as K2.
  if (method_ == Method::kTripleDes) tdes_ede2_encrypt(key, key + 8, payload.data(), payload.data(), whole);
  else des_ecb(key, false, payload.data(), payload.data(), whole);
}

}  // namespace elfview
