// The crypto backend on OpenSSL 3 (every host but Windows); its P-256 keys
// are in p256_key_openssl.cpp.
#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "authenticator/crypto.h"
#include "authenticator/openssl_support.h"

namespace winplat::authenticator {
namespace {

using openssl::Freer;
using openssl::require;

// SHA-256 fetched once: naming it by EVP_sha256() makes OpenSSL 3 look the
// implementation up again on every digest. Never freed, as digests may be
// taken while the process exits.
const EVP_MD *sha256_digest() {
    // Threads that race here still run one fetch, as a function's static is initialised once. A
    // failed fetch is kept as null too, so the check below stays outside the initialiser and fails
    // on every later call.
    static EVP_MD *const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    require(digest != nullptr, "SHA-256 fetch");
    return digest;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(const void *data, std::size_t size) {
    // A digest context per thread, kept: EVP_Digest makes and frees one each time.
    struct ContextFree {
        void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    };
    // Each thread has its own context, so digests need no lock. EVP_DigestInit_ex starts it
    // afresh, whatever an earlier digest left in it, even one that failed halfway. A failed
    // allocation stays null for the thread's life, hence the null test on each call.
    thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    static const std::uint8_t nothing = 0;
    // An empty input may come with a null pointer, so a real address goes in its place, of which
    // no byte is read at size 0. The chain stops at the first failure: no data reaches a context
    // that failed to initialise.
    require(context != nullptr && EVP_DigestInit_ex(context.get(), sha256_digest(), nullptr) == 1 &&
                EVP_DigestUpdate(context.get(), size == 0 ? &nothing : data, size) == 1 &&
                EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1 && length == digest.size(),
            "SHA-256");
    return digest;
}

void random_bytes(void *out, std::size_t size) {
    auto *bytes = static_cast<unsigned char *>(out);
    while (size != 0) {
        // RAND_bytes counts in int, so a larger request is split. Where size_t has 64 bits,
        // 3221225472 bytes go as 2147483647 and then 1073741825. A size of 0 makes no call at all.
        const std::size_t chunk = std::min<std::size_t>(size, INT_MAX);
        require(RAND_bytes(bytes, static_cast<int>(chunk)) == 1, "RAND_bytes");
        bytes += chunk;
        size -= chunk;
    }
}

std::array<std::uint8_t, 32> hmac_sha256(const ByteString &key, const void *data, std::size_t size) {
    static const std::uint8_t nothing = 0;
    std::array<std::uint8_t, 32> mac{};
    std::size_t length = 0;
    // An empty ByteString may have a null data(), so an empty key is passed as a valid address
    // with length 0, and empty data likewise. EVP_Q_mac returns null on failure; the length test
    // also makes sure that all 32 bytes of the result were written.
    require(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &nothing : key.data(), key.size(),
                      size == 0 ? &nothing : static_cast<const unsigned char *>(data), size, mac.data(), mac.size(),
                      &length) != nullptr &&
                length == mac.size(),
            "HMAC-SHA-256");
    return mac;
}

ByteString hkdf_sha256(const ByteString &input_key, const ByteString &salt, const ByteString &info,
                       std::size_t length) {
    using Kdf = std::unique_ptr<EVP_KDF, Freer<EVP_KDF, EVP_KDF_free>>;
    using KdfContext = std::unique_ptr<EVP_KDF_CTX, Freer<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
    // HKDF numbers its output blocks with a single byte starting at 1, so it ends after 255 blocks
    // of 32 bytes: 255 * 32 = 8160.
    if (length == 0 || length > 255 * 32) throw std::invalid_argument("HKDF-SHA-256 gives 1 to 8160 bytes");
    if (input_key.empty()) throw std::invalid_argument("HKDF-SHA-256 needs an input key");
    const Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    require(kdf != nullptr, "HKDF fetch");
    const KdfContext context(EVP_KDF_CTX_new(kdf.get()));
    require(context != nullptr, "HKDF context");
    // The parameters hold pointers into these copies, not the bytes themselves, so the copies must
    // stay alive and unresized until EVP_KDF_derive returns.
    ByteString key = input_key, salt_bytes = salt, info_bytes = info;  // OSSL_PARAM takes non-const pointers
    char digest[] = "SHA256";
    // An empty salt or info is left out: HKDF's default is the same, and an
    // empty octet string has no pointer to give.
    std::vector<OSSL_PARAM> params{OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                                   OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size())};
    if (!salt_bytes.empty()) {
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_bytes.data(), salt_bytes.size()));
    }
    if (!info_bytes.empty()) {
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_bytes.data(), info_bytes.size()));
    }
    // OpenSSL reads the array up to this end marker, so it must come after the optional salt and
    // info; a parameter pushed later would be ignored.
    params.push_back(OSSL_PARAM_construct_end());
    ByteString out(length);
    require(EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) == 1, "HKDF-SHA-256");
    return out;
}

ByteString aes256_cbc_encrypt(const std::array<std::uint8_t, 32> &key, const std::array<std::uint8_t, 16> &iv,
                              const ByteString &plaintext) {
    using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
    // With padding off, EVP_EncryptFinal_ex would fail on a partial block; testing first reports
    // it as a bad argument and not as a cipher failure.
    if (plaintext.size() % 16 != 0) throw std::invalid_argument("AES-CBC without padding takes whole blocks");
    const CipherContext context(EVP_CIPHER_CTX_new());
    // One block more than the plaintext gives the cipher calls room to spare; the result is cut to
    // size at the end.
    ByteString out(plaintext.size() + 16);
    int written = 0, last = 0;
    require(context != nullptr &&
                EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1 &&
                EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
                EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(),
                                  static_cast<int>(plaintext.size())) == 1 &&
                EVP_EncryptFinal_ex(context.get(), out.data() + written, &last) == 1,
            "AES-256-CBC");
    // Whole blocks without padding leave nothing for the final call to write, so 64 bytes of
    // plaintext give 64 of ciphertext. The IV is not part of the result: a caller that needs it
    // must keep it.
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

}  // namespace winplat::authenticator
