// The crypto backend on OpenSSL 3 (every host but Windows).
#include <algorithm>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "authenticator/crypto.h"
#include "authenticator/ecdsa_p256.h"

namespace winplat::authenticator {
namespace {

template <typename T, void (*Free)(T *)>
struct Freer {
    void operator()(T *object) const { Free(object); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using SecretNumber = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Freer<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Freer<EC_POINT, EC_POINT_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM, OSSL_PARAM_free>>;

void require(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
}

// An uncompressed point: 0x04, then x and y.
using EncodedPoint = std::array<std::uint8_t, 65>;

PublicPoint decoded(const EncodedPoint &encoded) {
    PublicPoint point;
    std::copy(encoded.begin() + 1, encoded.begin() + 33, point.x.begin());
    std::copy(encoded.begin() + 33, encoded.end(), point.y.begin());
    return point;
}

EncodedPoint encoded(const PublicPoint &point) {
    EncodedPoint out{0x04};
    std::copy(point.x.begin(), point.x.end(), out.begin() + 1);
    std::copy(point.y.begin(), point.y.end(), out.begin() + 33);
    return out;
}

EncodedPoint derived_point(const BIGNUM *scalar) {
    const Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    require(group != nullptr, "P-256 group");
    const Point point(EC_POINT_new(group.get()));
    require(point != nullptr && EC_POINT_mul(group.get(), point.get(), scalar, nullptr, nullptr, nullptr) == 1,
            "public point derivation");
    EncodedPoint out{};
    require(EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                               nullptr) == out.size(),
            "public point encoding");
    return out;
}

const KeyPair &pair_of(const PrivateKey &key) {
    if (key == nullptr) throw std::invalid_argument("no P-256 key");
    return *key;
}

// SHA-256 fetched once: naming it by EVP_sha256() makes OpenSSL 3 look the
// implementation up again on every digest. Never freed, as digests may be
// taken while the process exits.
const EVP_MD *sha256_digest() {
    static EVP_MD *const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    require(digest != nullptr, "SHA-256 fetch");
    return digest;
}

// One key-generation context for P-256, made ready once: EVP_PKEY_Q_keygen
// builds a fresh context and curve for every key. A context serves one
// generation at a time, hence the lock. Never freed, like the digest.
class KeyGenerator {
public:
    KeyGenerator() : context_(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)) {
        char group[] = "P-256";
        const OSSL_PARAM params[] = {OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                                     OSSL_PARAM_END};
        require(context_ != nullptr && EVP_PKEY_keygen_init(context_) == 1 &&
                    EVP_PKEY_CTX_set_params(context_, params) == 1,
                "P-256 key generation context");
    }

    EVP_PKEY *generate() {
        std::lock_guard<std::mutex> guard(lock_);
        EVP_PKEY *key = nullptr;
        return EVP_PKEY_generate(context_, &key) == 1 ? key : nullptr;
    }

private:
    std::mutex lock_;
    EVP_PKEY_CTX *context_;
};

KeyGenerator &key_generator() {
    static KeyGenerator *const generator = new KeyGenerator();
    return *generator;
}

// The longest DER encoding of a P-256 ECDSA signature: SEQUENCE of two
// INTEGERs of up to 33 bytes each.
constexpr std::size_t MAX_P256_DER_SIGNATURE = 72;

}  // namespace

// The key, and a context made ready once for signing SHA-256 digests with it:
// a signature then costs no context set-up.
struct KeyPair {
    Pkey key;
    PkeyContext signer;
};

void KeyPairDeleter::operator()(KeyPair *key) const noexcept { delete key; }

namespace {

// No digest is named for the context: it signs the SHA-256 digests
// sign_es256 gives it, and naming one (a parameter lookup) would cost every
// key a third of its context's making.
PrivateKey prepared(Pkey key) {
    PkeyContext signer(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    require(signer != nullptr && EVP_PKEY_sign_init(signer.get()) == 1, "signing context");
    return PrivateKey(new KeyPair{std::move(key), std::move(signer)});
}

}  // namespace

PrivateKey generate_p256_key() {
    Pkey key(key_generator().generate());
    require(key != nullptr, "P-256 key generation");
    return prepared(std::move(key));
}

PrivateKey import_p256_key(const std::array<std::uint8_t, 32> &scalar, const std::optional<PublicPoint> &point) {
    if (!is_p256_private_scalar(scalar)) {
        throw std::invalid_argument("a P-256 private scalar must be from 1 to the group order - 1");
    }
    const SecretNumber number(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    require(number != nullptr, "scalar conversion");
    const EncodedPoint public_key = derived_point(number.get());
    if (point && encoded(*point) != public_key) {
        throw std::invalid_argument("the public point does not belong to the private scalar");
    }

    const ParamBuilder builder(OSSL_PARAM_BLD_new());
    require(builder != nullptr &&
                OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
                OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, number.get()) == 1 &&
                OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(),
                                                 public_key.size()) == 1,
            "key parameters");
    const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    require(params != nullptr, "key parameters");
    const PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *key = nullptr;
    require(context != nullptr && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) == 1,
            "P-256 key import");
    return prepared(Pkey(key));
}

std::array<std::uint8_t, 32> private_scalar(const PrivateKey &key) {
    BIGNUM *number = nullptr;
    require(EVP_PKEY_get_bn_param(pair_of(key).key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &number) == 1,
            "private scalar export");
    const SecretNumber owned(number);
    std::array<std::uint8_t, 32> scalar{};
    require(BN_bn2binpad(owned.get(), scalar.data(), static_cast<int>(scalar.size())) == 32, "private scalar export");
    return scalar;
}

PublicPoint public_point(const PrivateKey &key) {
    EncodedPoint point{};
    std::size_t length = 0;
    require(EVP_PKEY_get_octet_string_param(pair_of(key).key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                            point.size(), &length) == 1 &&
                length == point.size() && point[0] == 0x04,
            "public point export");
    return decoded(point);
}

ByteString sign_es256(const PrivateKey &key, const ByteString &message) {
    EVP_PKEY_CTX *signer = pair_of(key).signer.get();
    const std::array<std::uint8_t, 32> digest = sha256(message.data(), message.size());
    ByteString signature(MAX_P256_DER_SIGNATURE);
    std::size_t length = signature.size();
    require(EVP_PKEY_sign(signer, signature.data(), &length, digest.data(), digest.size()) == 1, "signing");
    signature.resize(length);  // DER signatures vary in length
    return signature;
}

std::array<std::uint8_t, 32> sha256(const void *data, std::size_t size) {
    // A digest context per thread, kept: EVP_Digest makes and frees one each time.
    struct ContextFree {
        void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    };
    thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    static const std::uint8_t nothing = 0;
    require(context != nullptr && EVP_DigestInit_ex(context.get(), sha256_digest(), nullptr) == 1 &&
                EVP_DigestUpdate(context.get(), size == 0 ? &nothing : data, size) == 1 &&
                EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1 && length == digest.size(),
            "SHA-256");
    return digest;
}

void random_bytes(void *out, std::size_t size) {
    auto *bytes = static_cast<unsigned char *>(out);
    while (size != 0) {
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
    if (length == 0 || length > 255 * 32) throw std::invalid_argument("HKDF-SHA-256 gives 1 to 8160 bytes");
    if (input_key.empty()) throw std::invalid_argument("HKDF-SHA-256 needs an input key");
    const Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    require(kdf != nullptr, "HKDF fetch");
    const KdfContext context(EVP_KDF_CTX_new(kdf.get()));
    require(context != nullptr, "HKDF context");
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
    params.push_back(OSSL_PARAM_construct_end());
    ByteString out(length);
    require(EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) == 1, "HKDF-SHA-256");
    return out;
}

ByteString aes256_cbc_encrypt(const std::array<std::uint8_t, 32> &key, const std::array<std::uint8_t, 16> &iv,
                              const ByteString &plaintext) {
    using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
    if (plaintext.size() % 16 != 0) throw std::invalid_argument("AES-CBC without padding takes whole blocks");
    const CipherContext context(EVP_CIPHER_CTX_new());
    ByteString out(plaintext.size() + 16);
    int written = 0, last = 0;
    require(context != nullptr &&
                EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1 &&
                EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
                EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(),
                                  static_cast<int>(plaintext.size())) == 1 &&
                EVP_EncryptFinal_ex(context.get(), out.data() + written, &last) == 1,
            "AES-256-CBC");
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

}  // namespace winplat::authenticator
