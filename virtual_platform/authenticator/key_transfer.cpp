#include "authenticator/key_transfer.h"

#include <stdexcept>

#include "authenticator/p256_key_encoding.h"

namespace winplat::authenticator {

PrivateKey import_private_key(const ByteString &der) {
    const P256KeyMaterial material = decode_p256_private_key(der);
    // OpenSSL could derive the point, CNG cannot: a key is taken alike on both hosts.
    if (!material.public_point) {
        throw std::invalid_argument(
            "private key: it carries no public key, which the virtual authenticator needs on every host "
            "(Windows' CNG imports a P-256 key only with its public point); `cryptography` writes it in, "
            "e.g. private_bytes(Encoding.DER, PrivateFormat.PKCS8, NoEncryption())");
    }
    return import_p256_key(material.scalar, material.public_point);
}

ByteString export_private_key(const PrivateKey &key) {
    return encode_p256_pkcs8(private_scalar(key), public_point(key));
}

}  // namespace winplat::authenticator
