// A DER writer for the few ASN.1 types an X.509 certificate of fixed shape
// needs: every element is written with its definite, shortest length.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace winplat::authenticator::der {

using Encoded = std::vector<std::uint8_t>;

// Tag, length, then the content as given.
Encoded element(std::uint8_t tag, const Encoded &content);
// The elements one after another, in the order given.
Encoded concatenated(std::initializer_list<Encoded> elements);
Encoded sequence(std::initializer_list<Encoded> elements);
Encoded set(std::initializer_list<Encoded> elements);

// A non-negative INTEGER of the big-endian magnitude given: leading zero
// bytes dropped, one zero byte put back where the top bit would read as a sign.
Encoded integer(const std::uint8_t *magnitude, std::size_t size);
Encoded integer(std::uint32_t value);
// An OBJECT IDENTIFIER from its arcs; the first two must be a valid pair.
Encoded oid(std::initializer_list<std::uint32_t> arcs);
Encoded boolean(bool value);
Encoded octet_string(const Encoded &content);
// A BIT STRING of whole bytes with `unused` trailing bits (0 to 7) of the last one unused.
Encoded bit_string(const Encoded &content, std::uint8_t unused = 0);
Encoded printable_string(std::string_view text);
Encoded utf8_string(std::string_view text);
// "YYMMDDHHMMSSZ", years 1950 to 2049.
Encoded utc_time(std::string_view text);
// [number] EXPLICIT: a constructed context-specific element around the content.
Encoded explicit_tag(std::uint8_t number, const Encoded &content);
// [number] IMPLICIT of a primitive type: the content under a context-specific tag.
Encoded implicit_primitive(std::uint8_t number, const Encoded &content);

}  // namespace winplat::authenticator::der
