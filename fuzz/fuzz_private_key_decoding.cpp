// A test's private key as the key controls read it: arbitrary bytes to the
// PKCS#8 / SEC1 decoder. It refuses with std::invalid_argument or gives a
// scalar in 1..n-1, and what it gives survives writing as PKCS#8 and reading
// back unchanged.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "authenticator/p256_key_encoding.h"

namespace {

using namespace winplat::authenticator;

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const ByteString input(data, data + size);
    P256KeyMaterial key;
    try {
        key = decode_p256_private_key(input);
    } catch (const std::invalid_argument &) {
        return 0;
    }
    static constexpr std::array<std::uint8_t, 32> order = {
        0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    require(key.scalar != std::array<std::uint8_t, 32>{}, "a zero scalar was accepted");
    require(key.scalar < order, "a scalar of n or more was accepted");
    const PublicPoint point = key.public_point.value_or(PublicPoint{});
    const ByteString written = encode_p256_pkcs8(key.scalar, point);
    require(written.size() == 138, "PKCS#8 of a P-256 key is 138 bytes");
    const P256KeyMaterial again = decode_p256_private_key(written);
    require(again.scalar == key.scalar, "the scalar survives writing and reading");
    require(again.public_point.has_value() && *again.public_point == point, "the point survives");
    return 0;
}
