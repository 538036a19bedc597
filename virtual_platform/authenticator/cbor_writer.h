// A canonical CBOR writer for what the authenticator returns: integers, byte
// and text strings, booleans, and definite-length maps. Every header takes its
// shortest form and map keys are ordered by their encoded length, then
// bytewise (CTAP2's canonical form), whatever order the entries are given in.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace winplat::authenticator::cbor {

using Encoded = std::vector<std::uint8_t>;

Encoded integer(std::int64_t value);
Encoded bytes(const std::uint8_t *data, std::size_t size);
Encoded bytes(const Encoded &data);
Encoded text(std::string_view utf8);
Encoded boolean(bool value);

// One entry: an encoded key and its encoded value. Two equal keys throw
// std::invalid_argument.
using Entry = std::pair<Encoded, Encoded>;
Encoded map(std::vector<Entry> entries);

}  // namespace winplat::authenticator::cbor
