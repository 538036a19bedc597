/*
 * Wraps OpenSSL's EVP and RAND calls to make P-256 keys, read their public points, sign, hash and
 * draw random bytes. Results go through require(), which turns a failure into std::runtime_error,
 * so a function either returns a complete value or throws. Nothing is kept between calls.
 */
#include "authenticator/crypto.h"

#include <stdexcept>
#include <string>

#include <openssl/core_names.h>
#include <openssl/rand.h>

namespace winplat::authenticator {
namespace {

void require(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
}

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

}  // namespace

PrivateKey generate_p256_key() {
    PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(key != nullptr, "P-256 key generation");
    return key;
}

PublicPoint public_point(EVP_PKEY *key) {
    // An uncompressed point: 0x04, then x and y.
    std::uint8_t encoded[65];
    std::size_t length = 0;
    // The length test must hold before the bytes are used: 1 + 32 + 32 is 65, while a compressed
    // point would be 33 bytes and is refused.
    require(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded,
                                            sizeof encoded, &length) == 1 &&
                length == sizeof encoded && encoded[0] == 0x04,
            "public point export");
    PublicPoint point;
    std::copy(encoded + 1, encoded + 33, point.x.begin());
    std::copy(encoded + 33, encoded + 65, point.y.begin());
    return point;
}

ByteString sign_es256(EVP_PKEY *key, const ByteString &message) {
    DigestContext context(EVP_MD_CTX_new());
    require(context != nullptr, "digest context");
    require(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1, "sign init");
    std::size_t length = 0;
    // With no output buffer this only asks for an upper bound, at most 72 bytes for P-256; the
    // second call signs and sets the real length.
    require(EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) == 1,
            "signature size");
    ByteString signature(length);
    require(EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) == 1,
            "signing");
    signature.resize(length);  // DER signatures vary in length
    return signature;
}

std::array<std::uint8_t, 32> sha256(const void *data, std::size_t size) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // An empty vector's data() may be null, so an empty input is hashed through this byte's
    // address with size 0.
    static const std::uint8_t nothing = 0;
    require(EVP_Digest(size == 0 ? &nothing : data, size, digest.data(), &length, EVP_sha256(),
                       nullptr) == 1 &&
                length == digest.size(),
            "SHA-256");
    return digest;
}

void random_bytes(void *out, std::size_t size) {
    require(RAND_bytes(static_cast<unsigned char *>(out), static_cast<int>(size)) == 1, "RAND_bytes");
}

}  // namespace winplat::authenticator
