/*
 * Lays out the bytes an authenticator signs, appending fixed fields to one flat buffer with no
 * separators. Both public builders start from the same header and differ in their flags;
 * registration then appends the attested data. FLAG_EXTENSION_DATA is not set here, so data with
 * extensions needs that bit added afterwards.
 */
#include "authenticator/authenticator_data.h"

namespace winplat::authenticator {
namespace {

// Sends the highest byte first: value 0x0102 in 2 bytes shifts by 8, then by 0, and gives 01 02.
void append_big_endian(ByteString &out, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

ByteString header(const RpIdHash &rp_id_hash, std::uint8_t flags, std::uint32_t sign_count) {
    ByteString out;
    // The 5 is one flags byte and the four counter bytes, 37 with the hash.
    out.reserve(rp_id_hash.size() + 5);
    out.assign(rp_id_hash.begin(), rp_id_hash.end());
    out.push_back(flags);
    append_big_endian(out, sign_count, 4);
    return out;
}

std::uint8_t presence_flags(bool user_verified) {
    return static_cast<std::uint8_t>(FLAG_USER_PRESENT | (user_verified ? FLAG_USER_VERIFIED : 0));
}

}  // namespace

RpIdHash rp_id_hash(const std::string &rp_id_utf8) { return sha256(rp_id_utf8.data(), rp_id_utf8.size()); }

std::uint8_t backup_flags(bool backup_eligible, bool backup_state) {
    return static_cast<std::uint8_t>((backup_eligible ? FLAG_BACKUP_ELIGIBLE : 0) |
                                     (backup_state ? FLAG_BACKUP_STATE : 0));
}

ByteString assertion_authenticator_data(const RpIdHash &rp_id_hash, std::uint32_t sign_count, bool user_verified,
                                        std::uint8_t backup_flags) {
    return header(rp_id_hash, presence_flags(user_verified) | backup_flags, sign_count);
}

ByteString registration_authenticator_data(const RpIdHash &rp_id_hash, std::uint32_t sign_count,
                                           bool user_verified, std::uint8_t backup_flags,
                                           const ByteString &credential_id, const ByteString &cose_key) {
    // With a verified user and no backup flags the byte is 0x01 | 0x04 | 0x40 = 0x45.
    ByteString out = header(rp_id_hash, presence_flags(user_verified) | backup_flags | FLAG_ATTESTED_CREDENTIAL_DATA,
                            sign_count);
    out.insert(out.end(), AAGUID.begin(), AAGUID.end());
    // A 32-byte id writes 00 20.
    append_big_endian(out, static_cast<std::uint32_t>(credential_id.size()), 2);
    out.insert(out.end(), credential_id.begin(), credential_id.end());
    out.insert(out.end(), cose_key.begin(), cose_key.end());
    return out;
}

}  // namespace winplat::authenticator
