// What the two OpenSSL files of the crypto backend share: an owner for
// OpenSSL's objects, and its failures as exceptions.
#pragma once

#include <stdexcept>
#include <string>

namespace winplat::authenticator::openssl {

// unique_ptr's deleter for an OpenSSL object: Freer<EC_KEY, EC_KEY_free>.
template <typename T, void (*Free)(T *)>
struct Freer {
    void operator()(T *object) const { Free(object); }
};

inline void require(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
}

}  // namespace winplat::authenticator::openssl
