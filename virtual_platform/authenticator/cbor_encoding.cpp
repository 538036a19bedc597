#include "authenticator/cbor_encoding.h"

#include "authenticator/cbor_writer.h"

namespace winplat::authenticator {

ByteString cose_es256_key(const PublicPoint &point) {
    return cbor::map({{cbor::integer(1), cbor::integer(2)},
                      {cbor::integer(3), cbor::integer(-7)},
                      {cbor::integer(-1), cbor::integer(1)},
                      {cbor::integer(-2), cbor::bytes(point.x.data(), point.x.size())},
                      {cbor::integer(-3), cbor::bytes(point.y.data(), point.y.size())}});
}

ByteString packed_attestation_statement(const ByteString &signature) {
    return cbor::map({{cbor::text("alg"), cbor::integer(-7)}, {cbor::text("sig"), cbor::bytes(signature)}});
}

ByteString packed_attestation_object(const ByteString &signature, const ByteString &authenticator_data) {
    return cbor::map({{cbor::text("fmt"), cbor::text("packed")},
                      {cbor::text("attStmt"), packed_attestation_statement(signature)},
                      {cbor::text("authData"), cbor::bytes(authenticator_data)}});
}

}  // namespace winplat::authenticator
