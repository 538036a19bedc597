#include "authenticator/ecdsa_p256.h"

#include <algorithm>

namespace winplat::authenticator {
namespace {

constexpr std::array<std::uint8_t, 32> P256_ORDER = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

constexpr std::uint8_t DER_INTEGER = 0x02;
constexpr std::uint8_t DER_SEQUENCE = 0x30;

// DER integers are minimal two's complement: leading zero bytes go (one stays
// for zero), and a zero byte comes back before a set high bit.
void put_unsigned_integer(ByteString &out, const std::uint8_t *big_endian, std::size_t size) {
    std::size_t first = 0;
    while (first + 1 < size && big_endian[first] == 0) ++first;
    const bool pad = (big_endian[first] & 0x80) != 0;
    out.push_back(DER_INTEGER);
    out.push_back(static_cast<std::uint8_t>(size - first + (pad ? 1 : 0)));
    if (pad) out.push_back(0x00);
    out.insert(out.end(), big_endian + first, big_endian + size);
}

}  // namespace

bool is_p256_private_scalar(const std::array<std::uint8_t, 32> &scalar) {
    const bool zero = std::all_of(scalar.begin(), scalar.end(), [](std::uint8_t b) { return b == 0; });
    return !zero && scalar < P256_ORDER;  // big-endian: bytewise order is numeric order
}

ByteString der_ecdsa_signature(const std::array<std::uint8_t, 64> &r_then_s) {
    // At most 2 * 35 bytes of integers: the short length form always fits.
    ByteString out;
    out.reserve(2 + 2 * 35);
    out.push_back(DER_SEQUENCE);
    out.push_back(0);
    put_unsigned_integer(out, r_then_s.data(), 32);
    put_unsigned_integer(out, r_then_s.data() + 32, 32);
    out[1] = static_cast<std::uint8_t>(out.size() - 2);
    return out;
}

}  // namespace winplat::authenticator
