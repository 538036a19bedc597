/*
 * Checks and builds P-256 signatures with two Windows libraries: crypt32 translates between DER
 * and plain integers, CNG hashes and verifies. Verification decodes the DER into a fixed 64-byte r
 * then s, imports the point as a key blob, hashes the message and verifies the digest. Encoding
 * runs the other way, from the 64 bytes to two DER integers and then a sequence. A signature that
 * does not decode or fit gives false, while a key that cannot be loaded or a failed hash throws.
 */
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/cpp/signature_check.h"

namespace signature_check {
namespace {

// crypt32 keeps r and s as little-endian unsigned integers.
bool to_big_endian(const CRYPT_UINT_BLOB &value, std::uint8_t *out) {
    // Zeros at the end of a little-endian number are its most significant bytes, so they go before
    // the size check: 33 bytes ending in 00 still fit.
    DWORD size = value.cbData;
    while (size > 0 && value.pbData[size - 1] == 0) --size;
    if (size > 32) return false;
    // The fill pads short values on the left: a 31-byte value ends at out[1] and leaves out[0]
    // zero.
    std::fill(out, out + 32, 0);
    for (DWORD i = 0; i < size; ++i) out[31 - i] = value.pbData[i];
    return true;
}

ByteString encoded(LPCSTR type, const void *value) {
    BYTE *der = nullptr;
    DWORD size = 0;
    // With the alloc flag crypt32 allocates the buffer itself and expects the address of a
    // pointer; the caller must release it with LocalFree.
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, value, CRYPT_ENCODE_ALLOC_FLAG, nullptr, &der, &size)) {
        throw std::runtime_error("CryptEncodeObjectEx failed");
    }
    ByteString out(der, der + size);
    LocalFree(der);
    return out;
}

}  // namespace

bool es256_verifies(const PublicPoint &point, const ByteString &message, const ByteString &der_signature) {
    CERT_ECC_SIGNATURE *decoded = nullptr;
    DWORD decoded_size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ECC_SIGNATURE, der_signature.data(),
                             static_cast<DWORD>(der_signature.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                             &decoded_size)) {
        return false;
    }
    std::array<std::uint8_t, 64> r_then_s{};
    // Both halves are copied out before LocalFree, because the r and s blobs point into the
    // decoded allocation.
    const bool fits = to_big_endian(decoded->r, r_then_s.data()) && to_big_endian(decoded->s, r_then_s.data() + 32);
    LocalFree(decoded);
    if (!fits) return false;

    // The blob is the 8-byte header, then X and Y of 32 bytes each, 72 bytes in all.
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::copy(point.x.begin(), point.x.end(), blob.begin() + sizeof header);
    std::copy(point.y.begin(), point.y.end(), blob.begin() + sizeof header + 32);
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0))) {
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
        throw std::runtime_error("not a P-256 public point");
    }
    // Hashed here, not by the backend under test.
    std::array<UCHAR, 32> digest{};
    BCRYPT_ALG_HANDLE sha256 = nullptr;
    const bool hashed =
        BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptHash(sha256, nullptr, 0, const_cast<PUCHAR>(message.data()),
                                  static_cast<ULONG>(message.size()), digest.data(), 32));
    if (sha256 != nullptr) BCryptCloseAlgorithmProvider(sha256, 0);
    // A failed hash short-circuits here, so a zeroed digest is never verified; the throw waits
    // until the handles below are released.
    const bool ok = hashed && BCRYPT_SUCCESS(BCryptVerifySignature(key, nullptr, digest.data(), 32, r_then_s.data(),
                                                                   64, 0));
    BCryptDestroyKey(key);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!hashed) throw std::runtime_error("BCryptHash failed");
    return ok;
}

// crypt32 as a DER encoder: each half as an unsigned integer, then the two
// in a sequence (Wine encodes no X509_ECC_SIGNATURE, only decodes it).
ByteString host_der_signature(const std::array<std::uint8_t, 64> &r_then_s) {
    std::array<ByteString, 2> integers;
    for (std::size_t half = 0; half < 2; ++half) {
        std::array<BYTE, 32> little_endian{};
        // CRYPT_UINT_BLOB wants the least significant byte first, so each big-endian half is
        // reversed; half 1 covers bytes 32 to 63.
        std::reverse_copy(r_then_s.begin() + 32 * half, r_then_s.begin() + 32 * (half + 1), little_endian.begin());
        CRYPT_UINT_BLOB value{32, little_endian.data()};
        integers[half] = encoded(X509_MULTI_BYTE_UINT, &value);
    }
    // The items only point into integers, which must stay alive and unchanged until the sequence
    // is encoded.
    CRYPT_DER_BLOB items[] = {{static_cast<DWORD>(integers[0].size()), integers[0].data()},
                              {static_cast<DWORD>(integers[1].size()), integers[1].data()}};
    CRYPT_SEQUENCE_OF_ANY sequence{2, items};
    return encoded(X509_SEQUENCE_OF_ANY, &sequence);
}

}  // namespace signature_check
