// The least cryptographic work one assertion needs: SHA-256 of the client
// data, then a P-256 ECDSA signature over the authenticator data followed by
// that hash. Prints the median time per assertion, in nanoseconds, of two
// ways to do it:
//   floor     - key, signing context and SHA-256 implementation prepared once;
//               per assertion only the two hashes and the signature
//               (EVP_PKEY_sign on the digest);
//   per_call  - per assertion a fresh signing context (EVP_DigestSignInit +
//               EVP_DigestSign, SHA-256 named by EVP_sha256()), as a signer
//               that keeps nothing between calls.
// Usage: assertion_floor [client_data_bytes=32] [repetitions=7] [iterations=400]
//        assertion_floor count floor|per_call <iterations> [client_data_bytes=32]
//        assertion_floor memory    (C heap bytes of a P-256 key, and of its
//                                   signing context, each of 10^4 kept)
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

#include <openssl/evp.h>

namespace {

using Digest = std::array<std::uint8_t, 32>;

struct Signer {
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *sign_context = nullptr;
    EVP_MD_CTX *digest_context = nullptr;
    EVP_MD *sha256_md = nullptr;

    Signer() {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        require(key != nullptr, "key generation");
        sign_context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        require(sign_context != nullptr && EVP_PKEY_sign_init(sign_context) == 1, "sign init");
        digest_context = EVP_MD_CTX_new();
        require(digest_context != nullptr, "digest context");
        // Fetched once: EVP_sha256() would have OpenSSL 3 look it up on every digest.
        sha256_md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        require(sha256_md != nullptr, "SHA-256 fetch");
    }
    ~Signer() {
        EVP_MD_free(sha256_md);
        EVP_MD_CTX_free(digest_context);
        EVP_PKEY_CTX_free(sign_context);
        EVP_PKEY_free(key);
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
        std::size_t length = sizeof signature;
        require(EVP_PKEY_sign(sign_context, signature, &length, digest.data(), digest.size()) == 1, "sign");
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

// What a signer that keeps a key and its signing context ready pays in memory for each.
int memory() {
    constexpr std::size_t keys = 10000;
    std::vector<EVP_PKEY *> made(keys, nullptr);
    std::vector<EVP_PKEY_CTX *> contexts(keys, nullptr);
    const std::size_t start = heap_in_use();
    for (auto &key : made) {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        require(key != nullptr, "key generation");
    }
    const std::size_t with_keys = heap_in_use();
    for (std::size_t i = 0; i < keys; ++i) {
        contexts[i] = EVP_PKEY_CTX_new_from_pkey(nullptr, made[i], nullptr);
        require(contexts[i] != nullptr && EVP_PKEY_sign_init(contexts[i]) == 1, "sign init");
    }
    const std::size_t with_contexts = heap_in_use();
    std::printf("key_bytes %.0f\ncontext_bytes %.0f\n", double(with_keys - start) / keys,
                double(with_contexts - with_keys) / keys);
    for (std::size_t i = 0; i < keys; ++i) {
        EVP_PKEY_CTX_free(contexts[i]);
        EVP_PKEY_free(made[i]);
    }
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
