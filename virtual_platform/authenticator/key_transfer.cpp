#include "authenticator/key_transfer.h"

#include "authenticator/p256_key_encoding.h"

namespace winplat::authenticator {

PrivateKey import_private_key(const ByteString &der) {
    const P256KeyMaterial material = decode_p256_private_key(der);
    return import_p256_key(material.scalar, material.public_point);
}

ByteString export_private_key(const PrivateKey &key) {
    return encode_p256_pkcs8(private_scalar(key), public_point(key));
}

}  // namespace winplat::authenticator
