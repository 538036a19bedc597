/*
 * Builds DER from the inside out: the functions for single types turn a value into content bytes,
 * and element() puts the tag and length in front. As the length comes before the content, an inner
 * element must be complete before it is wrapped, so nested structures are made by passing finished
 * vectors to sequence(), set() or explicit_tag(). Nothing is kept between calls. Arguments that
 * fail a check throw std::invalid_argument before any bytes are returned.
 */
#include "authenticator/der_writer.h"

#include <stdexcept>

namespace winplat::authenticator::der {
namespace {

constexpr std::uint8_t TAG_BOOLEAN = 0x01;
constexpr std::uint8_t TAG_INTEGER = 0x02;
constexpr std::uint8_t TAG_BIT_STRING = 0x03;
constexpr std::uint8_t TAG_OCTET_STRING = 0x04;
constexpr std::uint8_t TAG_OID = 0x06;
constexpr std::uint8_t TAG_UTF8_STRING = 0x0C;
constexpr std::uint8_t TAG_PRINTABLE_STRING = 0x13;
constexpr std::uint8_t TAG_UTC_TIME = 0x17;
constexpr std::uint8_t TAG_SEQUENCE = 0x30;
constexpr std::uint8_t TAG_SET = 0x31;
// The top two bits, 10, mark the context-specific class; 0xA0 adds the constructed bit 0x20. The
// tag number is ORed into the low five bits, so [3] EXPLICIT becomes 0xA3.
constexpr std::uint8_t CONTEXT_PRIMITIVE = 0x80;
constexpr std::uint8_t CONTEXT_CONSTRUCTED = 0xA0;

// A length below 128 is a single byte. A longer one is a byte with the top bit set and the count
// of length bytes, then those bytes, most significant first. They are collected lowest first and
// written backwards: 300 is 0x012C and gives 82 01 2C.
void append_length(Encoded &out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t digits[sizeof(std::size_t)];
    std::size_t count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8) digits[count++] = static_cast<std::uint8_t>(rest);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count != 0) out.push_back(digits[--count]);
}

// Base 128, most significant group first, the continuation bit on all but the last.
void append_base128(Encoded &out, std::uint32_t value) {
    // Five groups of 7 bits hold 35 bits, enough for any 32-bit value. The loop runs at least
    // once, so 0 still gives one byte; 840 splits into 6 and 0x48 and gives 86 48.
    std::uint8_t groups[5];
    std::size_t count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

}  // namespace

Encoded element(std::uint8_t tag, const Encoded &content) {
    Encoded out;
    // Room for the tag and up to five length bytes; only a hint, as the vector grows if more are
    // needed.
    out.reserve(content.size() + 6);
    out.push_back(tag);
    append_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Encoded concatenated(std::initializer_list<Encoded> elements) {
    Encoded out;
    for (const Encoded &e : elements) out.insert(out.end(), e.begin(), e.end());
    return out;
}

Encoded sequence(std::initializer_list<Encoded> elements) { return element(TAG_SEQUENCE, concatenated(elements)); }
Encoded set(std::initializer_list<Encoded> elements) { return element(TAG_SET, concatenated(elements)); }

Encoded integer(const std::uint8_t *magnitude, std::size_t size) {
    std::size_t start = 0;
    while (start + 1 < size && magnitude[start] == 0) ++start;
    Encoded content;
    // The size is tested first, so an empty magnitude is never read and becomes the integer 0. For
    // 00 00 80 the loop stops at the last byte, whose top bit is set, and the element is 02 02 00
    // 80.
    if (size == 0 || (magnitude[start] & 0x80) != 0) content.push_back(0x00);
    content.insert(content.end(), magnitude + start, magnitude + size);
    return element(TAG_INTEGER, content);
}

// Written out big-endian for the overload above, which trims it: 65537 is 00 01 00 01 here and
// ends as 02 03 01 00 01.
Encoded integer(std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return integer(bytes, sizeof bytes);
}

Encoded oid(std::initializer_list<std::uint32_t> arcs) {
    if (arcs.size() < 2) throw std::invalid_argument("an object identifier has at least two arcs");
    const std::uint32_t *arc = arcs.begin();
    if (arc[0] > 2 || (arc[0] < 2 && arc[1] > 39)) throw std::invalid_argument("no such first arcs");
    Encoded content;
    // The first two arcs share one number: 1.2 becomes 42 (0x2A) and 2.5 becomes 85 (0x55). The
    // limit of 39 under roots 0 and 1 keeps this reversible, since 80 and above can then only mean
    // root 2.
    append_base128(content, arc[0] * 40 + arc[1]);
    for (const std::uint32_t *rest = arc + 2; rest != arcs.end(); ++rest) append_base128(content, *rest);
    return element(TAG_OID, content);
}

// DER allows only 0xFF for true, where BER takes any nonzero byte.
Encoded boolean(bool value) { return element(TAG_BOOLEAN, Encoded{static_cast<std::uint8_t>(value ? 0xFF : 0x00)}); }

Encoded octet_string(const Encoded &content) { return element(TAG_OCTET_STRING, content); }

Encoded bit_string(const Encoded &content, std::uint8_t unused) {
    // An empty string has no last byte to leave bits unused in, so it goes only with 0.
    if (unused > 7 || (unused != 0 && content.empty())) throw std::invalid_argument("unused bits must be 0 to 7");
    Encoded body;
    body.reserve(content.size() + 1);
    body.push_back(unused);
    body.insert(body.end(), content.begin(), content.end());
    return element(TAG_BIT_STRING, body);
}

Encoded printable_string(std::string_view text) {
    return element(TAG_PRINTABLE_STRING, Encoded(text.begin(), text.end()));
}

Encoded utf8_string(std::string_view text) { return element(TAG_UTF8_STRING, Encoded(text.begin(), text.end())); }

Encoded utc_time(std::string_view text) {
    if (text.size() != 13 || text.back() != 'Z') throw std::invalid_argument("UTCTime is YYMMDDHHMMSSZ");
    return element(TAG_UTC_TIME, Encoded(text.begin(), text.end()));
}

// The number must be below 31: all five low bits set would announce a tag number in further bytes.
Encoded explicit_tag(std::uint8_t number, const Encoded &content) {
    return element(static_cast<std::uint8_t>(CONTEXT_CONSTRUCTED | number), content);
}

Encoded implicit_primitive(std::uint8_t number, const Encoded &content) {
    return element(static_cast<std::uint8_t>(CONTEXT_PRIMITIVE | number), content);
}

}  // namespace winplat::authenticator::der
