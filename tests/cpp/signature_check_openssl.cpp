/*
 * Verifies and encodes P-256 signatures through OpenSSL. Verification builds a public key from the
 * point's coordinates, then lets one digest-verify call hash the message and parse the DER, so a
 * malformed signature gives false and not an exception. Encoding wraps two big numbers in a
 * signature object and serializes that.
 */
#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include "tests/cpp/signature_check.h"

namespace signature_check {

bool es256_verifies(const PublicPoint &point, const ByteString &message, const ByteString &der_signature) {
    // 0x04 marks an uncompressed point: X and Y follow, 65 bytes in all.
    ByteString encoded{0x04};
    encoded.insert(encoded.end(), point.x.begin(), point.x.end());
    encoded.insert(encoded.end(), point.y.begin(), point.y.end());
    char group[] = "prime256v1";
    // The parameters point at group and encoded without copying them, so both must outlive
    // EVP_PKEY_fromdata. Size 0 makes OpenSSL measure the group name itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *key = nullptr;
    const bool loaded = context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
                        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(context);
    if (!loaded) throw std::runtime_error("not a P-256 public point");
    EVP_MD_CTX *verifier = EVP_MD_CTX_new();
    const bool ok = verifier != nullptr && EVP_DigestVerifyInit(verifier, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(verifier, der_signature.data(), der_signature.size(), message.data(),
                                     message.size()) == 1;
    EVP_MD_CTX_free(verifier);
    EVP_PKEY_free(key);
    return ok;
}

ByteString host_der_signature(const std::array<std::uint8_t, 64> &r_then_s) {
    ECDSA_SIG *signature = ECDSA_SIG_new();
    BIGNUM *r = BN_bin2bn(r_then_s.data(), 32, nullptr);
    BIGNUM *s = BN_bin2bn(r_then_s.data() + 32, 32, nullptr);
    // On success ECDSA_SIG_set0 takes ownership of r and s, so later only the signature is freed.
    // On failure they still belong to this function; the free calls accept null.
    if (signature == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(signature, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(signature);
        throw std::runtime_error("ECDSA_SIG");
    }
    unsigned char *der = nullptr;
    // A null der makes OpenSSL allocate the output, hence OPENSSL_free after the copy.
    const int length = i2d_ECDSA_SIG(signature, &der);
    ECDSA_SIG_free(signature);
    if (length <= 0) throw std::runtime_error("i2d_ECDSA_SIG");
    ByteString out(der, der + length);
    OPENSSL_free(der);
    return out;
}

}  // namespace signature_check
