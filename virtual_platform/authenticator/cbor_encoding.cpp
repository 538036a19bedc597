/*
 * Composes the COSE key and the attestation structures out of the primitives of cbor_writer.h.
 * Each function returns finished CBOR, so a result can be nested in another map as it stands. The
 * order in which entries are listed does not matter, since cbor::map sorts them.
 */
#include "authenticator/cbor_encoding.h"

#include "authenticator/cbor_writer.h"

namespace winplat::authenticator {
namespace {

// A map's entries moved into place: a braced list would copy each encoded
// key and value once more.
template <typename... Entries>
std::vector<cbor::Entry> entries(Entries &&...given) {
    // Reserving the exact count keeps the moved entries from being moved again as the vector
    // grows.
    std::vector<cbor::Entry> out;
    out.reserve(sizeof...(given));
    (out.push_back(std::forward<Entries>(given)), ...);
    return out;
}

using Entry = cbor::Entry;

}  // namespace

// The 77 bytes are a 1-byte map header, three 2-byte pairs, and two coordinates of 35 each: a
// 1-byte key, a 2-byte header and 32 bytes.
ByteString cose_es256_key(const PublicPoint &point) {
    return cbor::map(entries(Entry{cbor::integer(1), cbor::integer(2)}, Entry{cbor::integer(3), cbor::integer(-7)},
                             Entry{cbor::integer(-1), cbor::integer(1)},
                             Entry{cbor::integer(-2), cbor::bytes(point.x.data(), point.x.size())},
                             Entry{cbor::integer(-3), cbor::bytes(point.y.data(), point.y.size())}));
}

ByteString packed_attestation_statement(const ByteString &signature, const std::vector<ByteString> &certificates) {
    if (certificates.empty()) {
        return cbor::map(
            entries(Entry{cbor::text("alg"), cbor::integer(-7)}, Entry{cbor::text("sig"), cbor::bytes(signature)}));
    }
    std::vector<cbor::Encoded> chain;
    chain.reserve(certificates.size());
    for (const ByteString &certificate : certificates) chain.push_back(cbor::bytes(certificate));
    return cbor::map(entries(Entry{cbor::text("alg"), cbor::integer(-7)},
                             Entry{cbor::text("sig"), cbor::bytes(signature)},
                             Entry{cbor::text("x5c"), cbor::array(chain)}));
}

// The statement goes in as it is, being CBOR already; the authenticator data is raw and has to be
// wrapped as a byte string.
ByteString packed_attestation_object(const ByteString &statement, const ByteString &authenticator_data) {
    return cbor::map(entries(Entry{cbor::text("fmt"), cbor::text("packed")}, Entry{cbor::text("attStmt"), statement},
                             Entry{cbor::text("authData"), cbor::bytes(authenticator_data)}));
}

// The empty map encodes as the single byte A0.
ByteString none_attestation_object(const ByteString &authenticator_data) {
    return cbor::map(entries(Entry{cbor::text("fmt"), cbor::text("none")}, Entry{cbor::text("attStmt"), cbor::map({})},
                             Entry{cbor::text("authData"), cbor::bytes(authenticator_data)}));
}

}  // namespace winplat::authenticator
