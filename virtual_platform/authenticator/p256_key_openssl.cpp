// P-256 key pairs and their ES256 signatures on OpenSSL's EC_KEY.
//
// EC_KEY is deprecated since OpenSSL 3.0 in favour of EVP_PKEY, yet kept
// through 4.0. It is used here for speed: OpenSSL 3.0 gives every EVP_PKEY it
// makes the name of its legacy method by walking the whole name map of
// algorithms; with the provider calls around it, that cost each key made a
// third more instructions than EC_KEY's and, when other work ran between
// registrations, twice the cache misses. The rest of the backend is EVP
// (crypto_openssl.cpp).
#define OPENSSL_API_COMPAT 10101

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include "authenticator/crypto.h"
#include "authenticator/ecdsa_p256.h"
#include "authenticator/openssl_support.h"

namespace winplat::authenticator {
namespace {

using openssl::Freer;
using openssl::require;
using EcKey = std::unique_ptr<EC_KEY, Freer<EC_KEY, EC_KEY_free>>;
using SecretNumber = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_clear_free>>;
using Point = std::unique_ptr<EC_POINT, Freer<EC_POINT, EC_POINT_free>>;

// The curve, made once: each key takes a copy of it. Never freed, as keys may
// be used while the process exits.
const EC_GROUP *p256() {
    static EC_GROUP *const group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    require(group != nullptr, "P-256 group");
    return group;
}

EcKey new_key() {
    EcKey key(EC_KEY_new());
    require(key != nullptr && EC_KEY_set_group(key.get(), p256()) == 1, "P-256 key");
    return key;
}

// The longest DER encoding of a P-256 ECDSA signature: SEQUENCE of two
// INTEGERs of up to 33 bytes each.
constexpr int MAX_P256_DER_SIGNATURE = 72;

}  // namespace

struct KeyPair {
    EcKey key;
};

void KeyPairDeleter::operator()(KeyPair *key) const noexcept { delete key; }

namespace {

// ECDSA_sign takes a non-const key, though it only reads it.
EC_KEY *key_of(const PrivateKey &key) {
    if (key == nullptr) throw std::invalid_argument("no P-256 key");
    return key->key.get();
}

}  // namespace

PrivateKey generate_p256_key() {
    EcKey key = new_key();
    require(EC_KEY_generate_key(key.get()) == 1, "P-256 key generation");
    return PrivateKey(new KeyPair{std::move(key)});
}

PrivateKey import_p256_key(const std::array<std::uint8_t, 32> &scalar, const std::optional<PublicPoint> &point) {
    if (!is_p256_private_scalar(scalar)) {
        throw std::invalid_argument("a P-256 private scalar must be from 1 to the group order - 1");
    }
    const SecretNumber number(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    require(number != nullptr, "scalar conversion");
    EcKey key = new_key();
    const Point derived(EC_POINT_new(p256()));
    require(derived != nullptr && EC_POINT_mul(p256(), derived.get(), number.get(), nullptr, nullptr, nullptr) == 1,
            "public point derivation");
    require(EC_KEY_set_private_key(key.get(), number.get()) == 1 && EC_KEY_set_public_key(key.get(), derived.get()) == 1,
            "P-256 key import");
    PrivateKey imported(new KeyPair{std::move(key)});
    if (point && public_point(imported) != *point) {
        throw std::invalid_argument("the public point does not belong to the private scalar");
    }
    return imported;
}

std::array<std::uint8_t, 32> private_scalar(const PrivateKey &key) {
    const BIGNUM *number = EC_KEY_get0_private_key(key_of(key));
    std::array<std::uint8_t, 32> scalar{};
    require(number != nullptr && BN_bn2binpad(number, scalar.data(), static_cast<int>(scalar.size())) == 32,
            "private scalar export");
    return scalar;
}

PublicPoint public_point(const PrivateKey &key) {
    const EC_POINT *public_key = EC_KEY_get0_public_key(key_of(key));
    std::array<std::uint8_t, 65> encoded{};  // 0x04, then x and y
    require(public_key != nullptr && EC_POINT_point2oct(p256(), public_key, POINT_CONVERSION_UNCOMPRESSED,
                                                        encoded.data(), encoded.size(), nullptr) == encoded.size(),
            "public point export");
    PublicPoint point;
    std::copy(encoded.begin() + 1, encoded.begin() + 33, point.x.begin());
    std::copy(encoded.begin() + 33, encoded.end(), point.y.begin());
    return point;
}

ByteString sign_es256(const PrivateKey &key, const ByteString &message) {
    EC_KEY *ec_key = key_of(key);
    const std::array<std::uint8_t, 32> digest = sha256(message.data(), message.size());
    ByteString signature(MAX_P256_DER_SIGNATURE);
    unsigned int length = 0;
    require(ECDSA_sign(0, digest.data(), static_cast<int>(digest.size()), signature.data(), &length, ec_key) == 1,
            "signing");
    signature.resize(length);  // DER signatures vary in length
    return signature;
}

}  // namespace winplat::authenticator
