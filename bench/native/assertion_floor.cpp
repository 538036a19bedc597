// The least cryptographic work one assertion needs: SHA-256 of the client
// data, then a P-256 ECDSA signature over the authenticator data followed by
// that hash. Prints the median time per assertion, in nanoseconds, of two
// ways to do it:
//   floor     - key and SHA-256 implementation prepared once; per assertion
//               only the two hashes and the signature, as the virtual
//               platform signs (ECDSA_sign on the digest with an EC_KEY);
//   per_call  - per assertion a fresh EVP signing context (EVP_DigestSignInit
//               + EVP_DigestSign, SHA-256 named by EVP_sha256()), as a signer
//               that keeps nothing between calls.
// Usage: assertion_floor [client_data_bytes=32] [repetitions=7] [iterations=400]
//        assertion_floor count floor|per_call <iterations> [client_data_bytes=32]
//        assertion_floor memory    (C heap bytes of a P-256 key as the platform
//                                   keeps it, each of 10^4 kept)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "timing.h"

// The platform's keys are EC_KEYs, deprecated by OpenSSL 3 but cheaper to make.
#define OPENSSL_API_COMPAT 10101
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

namespace {

using Digest = std::array<std::uint8_t, 32>;

// As the platform makes them: each key a copy of one group made once.
EC_KEY *new_p256_key() {
    static EC_GROUP *const group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY *key = EC_KEY_new();
    require(group != nullptr && key != nullptr && EC_KEY_set_group(key, group) == 1 && EC_KEY_generate_key(key) == 1,
            "key generation");
    return key;
}

struct Signer {
    EC_KEY *ec_key = nullptr;
    EVP_PKEY *key = nullptr;
    EVP_MD_CTX *digest_context = nullptr;
    EVP_MD *sha256_md = nullptr;

    Signer() {
        ec_key = new_p256_key();
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        require(key != nullptr, "key generation");
        digest_context = EVP_MD_CTX_new();
        require(digest_context != nullptr, "digest context");
        // Fetched once: EVP_sha256() would have OpenSSL 3 look it up on every digest.
        sha256_md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        require(sha256_md != nullptr, "SHA-256 fetch");
    }
    ~Signer() {
        EVP_MD_free(sha256_md);
        EVP_MD_CTX_free(digest_context);
        EVP_PKEY_free(key);
        EC_KEY_free(ec_key);
    }

    Digest sha256(const std::uint8_t *data, std::size_t size, const EVP_MD *md) const {
        Digest digest{};
        unsigned int length = 0;
        require(EVP_Digest(data, size, digest.data(), &length, md, nullptr) == 1, "SHA-256");
        return digest;
    }

    // rpIdHash (32) | flags (1) | counter (4), then the client data hash.
    std::vector<std::uint8_t> message_to_sign(const std::vector<std::uint8_t> &client_data, std::uint32_t counter,
                                              const EVP_MD *md) const {
        std::vector<std::uint8_t> message(37 + 32, 0x5A);
        message[32] = 0x05;
        for (int i = 0; i < 4; ++i) message[33 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
        const Digest hash = sha256(client_data.data(), client_data.size(), md);
        std::copy(hash.begin(), hash.end(), message.begin() + 37);
        return message;
    }

    std::size_t floor(const std::vector<std::uint8_t> &client_data, std::uint32_t counter) {
        const std::vector<std::uint8_t> message = message_to_sign(client_data, counter, sha256_md);
        const Digest digest = sha256(message.data(), message.size(), sha256_md);
        std::uint8_t signature[80];
        unsigned int length = 0;
        require(ECDSA_sign(0, digest.data(), static_cast<int>(digest.size()), signature, &length, ec_key) == 1,
                "sign");
        return length;
    }

    std::size_t per_call(const std::vector<std::uint8_t> &client_data, std::uint32_t counter) {
        const std::vector<std::uint8_t> message = message_to_sign(client_data, counter, EVP_sha256());
        require(EVP_MD_CTX_reset(digest_context) == 1, "reset");
        require(EVP_DigestSignInit(digest_context, nullptr, EVP_sha256(), nullptr, key) == 1, "digest sign init");
        std::uint8_t signature[80];
        std::size_t length = sizeof signature;
        require(EVP_DigestSign(digest_context, signature, &length, message.data(), message.size()) == 1, "sign");
        return length;
    }
};

int count(const CountOptions &options) {
    const std::vector<std::uint8_t> client_data(options.client_data_bytes, 0x42);
    Signer signer;
    const bool floor = options.work == "floor";
    require(floor || options.work == "per_call", "work must be floor or per_call");
    std::size_t sink = floor ? signer.floor(client_data, 0) : signer.per_call(client_data, 0);
    for (int i = 0; i < options.iterations; ++i) {
        sink += floor ? signer.floor(client_data, i) : signer.per_call(client_data, i);
    }
    return sink == 0 ? 1 : 0;
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What the platform pays in memory for each key it keeps.
int memory() {
    constexpr std::size_t keys = 10000;
    std::vector<EC_KEY *> made(keys, nullptr);
    const std::size_t start = heap_in_use();
    for (auto &key : made) key = new_p256_key();
    const std::size_t with_keys = heap_in_use();
    std::printf("key_bytes %.0f\n", double(with_keys - start) / keys);
    for (EC_KEY *key : made) EC_KEY_free(key);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        if (argc == 2 && std::string(argv[1]) == "memory") return memory();
        if (counting(argc, argv)) return count(parse_count_options(argc, argv));
        const Options options = parse_options(argc, argv);
        const std::vector<std::uint8_t> client_data(options.client_data_bytes, 0x42);
        Signer signer;
        // One untimed round warms caches and OpenSSL's provider lookups.
        median_ns(1, options.iterations / 4 + 1, [&](int i) { return signer.per_call(client_data, i); }, [] {});
        // Alternating runs, so that a change in the machine's load touches both alike.
        std::vector<double> floor, per_call;
        for (int r = 0; r < options.repetitions; ++r) {
            floor.push_back(median_ns(1, options.iterations, [&](int i) { return signer.floor(client_data, i); }, [] {}));
            per_call.push_back(
                median_ns(1, options.iterations, [&](int i) { return signer.per_call(client_data, i); }, [] {}));
        }
        std::sort(floor.begin(), floor.end());
        std::sort(per_call.begin(), per_call.end());
        std::printf("floor_ns %.0f\nper_call_ns %.0f\n", floor[floor.size() / 2], per_call[per_call.size() / 2]);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "assertion_floor: %s\n", error.what());
        return 1;
    }
}
