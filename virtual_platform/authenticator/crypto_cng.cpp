// The crypto backend on Windows CNG (bcrypt). CNG signs with raw r || s;
// ecdsa_p256.h brings that to the DER form WebAuthn requires.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "authenticator/crypto.h"
#include "authenticator/ecdsa_p256.h"

namespace winplat::authenticator {
namespace {

void require(NTSTATUS status, const char *call) {
    // BCRYPT_SUCCESS accepts every non-negative status, so informational codes pass too. A failure
    // such as 0xC000000D appears in the message with all eight digits; with "0x" and the
    // terminator that takes 11 of the 16 characters.
    if (BCRYPT_SUCCESS(status)) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status) & 0xFFFFFFFFul);
    throw std::runtime_error(std::string("CNG: ") + call + " failed with NTSTATUS " + code);
}

// CNG handles are plain void pointers, so unique_ptr<void> can own them; it skips the deleter for
// a null handle.
struct KeyDestroyer {
    void operator()(void *key) const { BCryptDestroyKey(key); }
};
using KeyHandle = std::unique_ptr<void, KeyDestroyer>;

struct HashDestroyer {
    void operator()(void *hash) const { BCryptDestroyHash(hash); }
};
using HashHandle = std::unique_ptr<void, HashDestroyer>;

// Providers are opened once and kept for the life of the process: the
// authenticator's keys are never destroyed before it ends.
BCRYPT_ALG_HANDLE provider(LPCWSTR algorithm) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    require(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0), "BCryptOpenAlgorithmProvider");
    return handle;
}

BCRYPT_ALG_HANDLE ecdsa_p256() {
    // Opened on first use. Initialization of a local static is thread-safe, and if provider()
    // throws, the next call tries again.
    static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_ECDSA_P256_ALGORITHM);
    return handle;
}

BCRYPT_ALG_HANDLE sha256_algorithm() {
    static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA256_ALGORITHM);
    return handle;
}

// A P-256 key blob: its header, then X and Y, then d in a private blob; each
// 32 bytes big-endian.
constexpr ULONG COORDINATE_SIZE = 32;
// The header is two ULONGs, 8 bytes, so a public blob takes 8 + 64 = 72 bytes and a private one 8
// + 96 = 104.
constexpr std::size_t HEADER_SIZE = sizeof(BCRYPT_ECCKEY_BLOB);

// Owns the buffer through which key material enters and leaves CNG. It is sized once, never grown
// and cannot be copied, so no stray copy of a private scalar escapes the wipe in the destructor.
class KeyBlob {
public:
    // `values` is 2 for X and Y, or 3 when d follows them. The values start as zeros for the
    // caller to fill in.
    KeyBlob(ULONG magic, std::size_t values) : bytes_(HEADER_SIZE + values * COORDINATE_SIZE) {
        const BCRYPT_ECCKEY_BLOB header{magic, COORDINATE_SIZE};
        std::memcpy(bytes_.data(), &header, HEADER_SIZE);
    }
    // What BCryptExportKey writes for the key, checked against the P-256 layout.
    KeyBlob(BCRYPT_KEY_HANDLE key, LPCWSTR type, ULONG magic, std::size_t values) : KeyBlob(magic, values) {
        ULONG written = 0;
        // The delegated constructor has already finished here, so the destructor runs, and wipes
        // what was exported, even if this call or the check below throws.
        require(BCryptExportKey(key, nullptr, type, bytes_.data(), static_cast<ULONG>(bytes_.size()), &written, 0),
                "BCryptExportKey");
        BCRYPT_ECCKEY_BLOB header{};
        std::memcpy(&header, bytes_.data(), HEADER_SIZE);
        // value() relies on fixed offsets, so the size, the kind of key and the coordinate width
        // must all match before anything is read.
        if (written != bytes_.size() || header.dwMagic != magic || header.cbKey != COORDINATE_SIZE) {
            throw std::runtime_error("CNG: BCryptExportKey gave no P-256 key blob");
        }
    }
    // SecureZeroMemory is not optimized away, as a plain memset before the buffer is freed could
    // be.
    ~KeyBlob() { SecureZeroMemory(bytes_.data(), bytes_.size()); }
    KeyBlob(const KeyBlob &) = delete;
    KeyBlob &operator=(const KeyBlob &) = delete;

    // Index 0 is X at byte 8, 1 is Y at byte 40 and 2 is d at byte 72. The index is not checked:
    // it must be below the `values` the blob was built with.
    std::uint8_t *value(std::size_t index) { return bytes_.data() + HEADER_SIZE + index * COORDINATE_SIZE; }
    PUCHAR data() { return bytes_.data(); }
    ULONG size() const { return static_cast<ULONG>(bytes_.size()); }

private:
    std::vector<UCHAR> bytes_;
};

PublicPoint exported_point(BCRYPT_KEY_HANDLE key) {
    KeyBlob blob(key, BCRYPT_ECCPUBLIC_BLOB, BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 2);
    PublicPoint point;
    std::copy(blob.value(0), blob.value(0) + COORDINATE_SIZE, point.x.begin());
    std::copy(blob.value(1), blob.value(1) + COORDINATE_SIZE, point.y.begin());
    return point;
}

// The digest is taken by value because BCryptSignHash wants a non-const pointer. r fills the first
// 32 bytes of the result and s the last 32.
std::array<std::uint8_t, 64> raw_signature(BCRYPT_KEY_HANDLE key, std::array<std::uint8_t, 32> digest) {
    std::array<std::uint8_t, 64> r_then_s{};
    ULONG written = 0;
    require(BCryptSignHash(key, nullptr, digest.data(), static_cast<ULONG>(digest.size()), r_then_s.data(),
                           static_cast<ULONG>(r_then_s.size()), &written, 0),
            "BCryptSignHash");
    if (written != r_then_s.size()) throw std::runtime_error("CNG: BCryptSignHash gave no P-256 signature");
    return r_then_s;
}

// CNG may import a scalar with another scalar's point, even one off the
// curve (Wine does); such a key's public half verifies none of its own
// signatures.
bool signs_for_its_point(BCRYPT_KEY_HANDLE key) {
    static const char label[] = "key pair check";
    // Signs a fixed 14-byte label, without its terminator, using the private half, then verifies
    // with the public half. Only a failed verification gives false; a failure to hash or sign
    // throws.
    std::array<std::uint8_t, 32> digest = sha256(label, sizeof label - 1);
    std::array<std::uint8_t, 64> signature = raw_signature(key, digest);
    return BCRYPT_SUCCESS(BCryptVerifySignature(key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                signature.data(), static_cast<ULONG>(signature.size()), 0));
}

}  // namespace

// The key's handle, and its public point, exported once: every registration
// asks for it.
struct KeyPair {
    KeyHandle handle;
    PublicPoint point;
};

// Defined after KeyPair is complete, so that delete runs its destructor and the CNG key is
// destroyed with it.
void KeyPairDeleter::operator()(KeyPair *key) const noexcept { delete key; }

namespace {

const KeyPair &pair_of(const PrivateKey &key) {
    // A PrivateKey may be empty, for instance after a move; callers get invalid_argument for it
    // instead of a null dereference.
    if (key == nullptr) throw std::invalid_argument("no P-256 key");
    return *key;
}

// CNG counts in ULONGs: the data goes in as many pieces as that takes.
void hash_data(BCRYPT_HASH_HANDLE hash, const void *data, std::size_t size, const char *what) {
    const auto *bytes = static_cast<const UCHAR *>(data);
    // Size 0 never enters the loop, so a null pointer with no data does not reach CNG. 5 GiB goes
    // in as 4294967295 bytes and then 1073741825.
    while (size != 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, ULONG_MAX));
        require(BCryptHashData(hash, const_cast<PUCHAR>(bytes), chunk, 0), what);
        bytes += chunk;
        size -= chunk;
    }
}

}  // namespace

PrivateKey generate_p256_key() {
    BCRYPT_KEY_HANDLE handle = nullptr;
    require(BCryptGenerateKeyPair(ecdsa_p256(), &handle, 256, 0), "BCryptGenerateKeyPair");
    // Owned before finalizing, so that a failure there still destroys the half-made key.
    KeyHandle key(handle);
    // CNG lets a generated key be used only once it is finalized, so this must precede the export
    // of its point.
    require(BCryptFinalizeKeyPair(key.get(), 0), "BCryptFinalizeKeyPair");
    const PublicPoint point = exported_point(key.get());
    return PrivateKey(new KeyPair{std::move(key), point});
}

PrivateKey import_p256_key(const std::array<std::uint8_t, 32> &scalar, const std::optional<PublicPoint> &point) {
    if (!is_p256_private_scalar(scalar)) {
        throw std::invalid_argument("a P-256 private scalar must be from 1 to the group order - 1");
    }
    if (!point) throw std::invalid_argument("CNG imports a P-256 private key only with its public point");
    // The order X, Y, d is the blob's layout. The blob wipes its copy of the scalar when this
    // function leaves, by return or by throw.
    KeyBlob blob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 3);
    std::copy(point->x.begin(), point->x.end(), blob.value(0));
    std::copy(point->y.begin(), point->y.end(), blob.value(1));
    std::copy(scalar.begin(), scalar.end(), blob.value(2));
    BCRYPT_KEY_HANDLE handle = nullptr;
    // The status is kept from require() because a refused import is the caller's bad input: it
    // must end as invalid_argument, not runtime_error.
    const NTSTATUS status =
        BCryptImportKeyPair(ecdsa_p256(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &handle, blob.data(), blob.size(), 0);
    KeyHandle key(BCRYPT_SUCCESS(status) ? handle : nullptr);
    // A successful import is not enough; the pair must also verify its own signature. The short
    // circuit keeps a null handle out of that check.
    if (key == nullptr || !signs_for_its_point(key.get())) {
        throw std::invalid_argument("the public point does not belong to the private scalar");
    }
    // The caller's point has just been shown to match the scalar, so it is stored without
    // exporting it again.
    return PrivateKey(new KeyPair{std::move(key), *point});
}

std::array<std::uint8_t, 32> private_scalar(const PrivateKey &key) {
    // The scalar is exported from CNG on each call, since KeyPair keeps only the handle and the
    // point.
    KeyBlob blob(pair_of(key).handle.get(), BCRYPT_ECCPRIVATE_BLOB, BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 3);
    std::array<std::uint8_t, 32> scalar{};
    std::copy(blob.value(2), blob.value(2) + COORDINATE_SIZE, scalar.begin());
    return scalar;
}

PublicPoint public_point(const PrivateKey &key) { return pair_of(key).point; }

ByteString sign_es256(const PrivateKey &key, const ByteString &message) {
    // Looked up first, so that a missing key is refused before the message is hashed.
    BCRYPT_KEY_HANDLE handle = pair_of(key).handle.get();
    return der_ecdsa_signature(raw_signature(handle, sha256(message.data(), message.size())));
}

std::array<std::uint8_t, 32> sha256(const void *data, std::size_t size) {
    BCRYPT_HASH_HANDLE handle = nullptr;
    // With no object buffer given, CNG allocates the hash state itself and frees it when the
    // handle is destroyed.
    require(BCryptCreateHash(sha256_algorithm(), &handle, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
    const HashHandle hash(handle);
    hash_data(hash.get(), data, size, "BCryptHashData");
    std::array<std::uint8_t, 32> digest{};
    require(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0), "BCryptFinishHash");
    return digest;
}

void random_bytes(void *out, std::size_t size) {
    auto *bytes = static_cast<UCHAR *>(out);
    while (size != 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, ULONG_MAX));
        // The system-preferred generator is chosen by the flag, which requires the algorithm
        // handle to be null.
        require(BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG), "BCryptGenRandom");
        bytes += chunk;
        size -= chunk;
    }
}

namespace {

BCRYPT_ALG_HANDLE hmac_sha256_algorithm() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        // Keyed hashing is fixed when the provider is opened, so HMAC needs its own handle beside
        // the one sha256() uses.
        require(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG),
                "BCryptOpenAlgorithmProvider (HMAC)");
        return opened;
    }();
    return handle;
}

BCRYPT_ALG_HANDLE aes_cbc_algorithm() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE opened = provider(BCRYPT_AES_ALGORITHM);
        // Set inside the initializer, so no caller can get the handle before it is in CBC mode.
        // The size counts bytes, terminator included.
        require(BCryptSetProperty(opened, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_CBC)),
                                  static_cast<ULONG>(sizeof(BCRYPT_CHAIN_MODE_CBC)), 0),
                "BCryptSetProperty (CBC)");
        return opened;
    }();
    return handle;
}

}  // namespace

std::array<std::uint8_t, 32> hmac_sha256(const ByteString &key, const void *data, std::size_t size) {
    static UCHAR nothing = 0;
    BCRYPT_HASH_HANDLE handle = nullptr;
    // An empty key's data() may be null, so the address of a dummy byte stands in, with length 0.
    require(BCryptCreateHash(hmac_sha256_algorithm(), &handle, nullptr, 0,
                             key.empty() ? &nothing : const_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0),
            "BCryptCreateHash (HMAC)");
    const HashHandle hash(handle);
    hash_data(hash.get(), data, size, "BCryptHashData (HMAC)");
    std::array<std::uint8_t, 32> mac{};
    require(BCryptFinishHash(hash.get(), mac.data(), static_cast<ULONG>(mac.size()), 0), "BCryptFinishHash (HMAC)");
    return mac;
}

// HKDF as its definition builds it from HMAC: the pseudorandom key is
// HMAC(salt, input key), then block i is HMAC(that key, block i-1 || info || i).
ByteString hkdf_sha256(const ByteString &input_key, const ByteString &salt, const ByteString &info,
                       std::size_t length) {
    // The block counter is one byte starting at 1, so 255 blocks of 32 bytes, 8160 in all, is the
    // most it can number without wrapping.
    if (length == 0 || length > 255 * 32) throw std::invalid_argument("HKDF-SHA-256 gives 1 to 8160 bytes");
    if (input_key.empty()) throw std::invalid_argument("HKDF-SHA-256 needs an input key");
    const ByteString zero_salt(32, 0);
    // HKDF defines a missing salt as 32 zero bytes, the length of one hash.
    const auto prk = hmac_sha256(salt.empty() ? zero_salt : salt, input_key.data(), input_key.size());
    const ByteString pseudorandom_key(prk.begin(), prk.end());
    ByteString out, block;
    // `block` is empty on the first pass, so block 1 covers only the info and the counter. For a
    // length of 42, two passes give 64 bytes and the resize below drops the last 22.
    for (std::uint8_t counter = 1; out.size() < length; ++counter) {
        ByteString input = block;
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(counter);
        const auto next = hmac_sha256(pseudorandom_key, input.data(), input.size());
        block.assign(next.begin(), next.end());
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

ByteString aes256_cbc_encrypt(const std::array<std::uint8_t, 32> &key, const std::array<std::uint8_t, 16> &iv,
                              const ByteString &plaintext) {
    // No padding flag is passed to BCryptEncrypt, so a partial block could not be encrypted;
    // checking here reports it as invalid_argument. 32 bytes pass, 33 do not.
    if (plaintext.size() % 16 != 0) throw std::invalid_argument("AES-CBC without padding takes whole blocks");
    BCRYPT_KEY_HANDLE handle = nullptr;
    require(BCryptGenerateSymmetricKey(aes_cbc_algorithm(), &handle, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                       static_cast<ULONG>(key.size()), 0),
            "BCryptGenerateSymmetricKey");
    const KeyHandle aes(handle);
    std::array<std::uint8_t, 16> chaining = iv;  // BCryptEncrypt moves it along
    // Without padding the ciphertext is exactly as long as the plaintext.
    ByteString out(plaintext.size());
    ULONG written = 0;
    require(BCryptEncrypt(aes.get(), const_cast<PUCHAR>(plaintext.data()), static_cast<ULONG>(plaintext.size()), nullptr,
                          chaining.data(), static_cast<ULONG>(chaining.size()), out.data(),
                          static_cast<ULONG>(out.size()), &written, 0),
            "BCryptEncrypt");
    out.resize(written);
    return out;
}

}  // namespace winplat::authenticator
