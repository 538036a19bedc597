#include "authenticator/cbor_encoding.h"

#include <cstdlib>
#include <new>

#include <cbor.h>

namespace winplat::authenticator {
namespace {

// Owns one reference to a libcbor item.
class Item {
public:
    explicit Item(cbor_item_t *item) : item_(item) {
        if (item_ == nullptr) throw std::bad_alloc();
    }
    ~Item() { cbor_decref(&item_); }
    Item(const Item &) = delete;
    Item &operator=(const Item &) = delete;
    cbor_item_t *get() const { return item_; }

private:
    cbor_item_t *item_;
};

Item small_int(int value) {
    return Item(value >= 0 ? cbor_build_uint8(static_cast<std::uint8_t>(value))
                           : cbor_build_negint8(static_cast<std::uint8_t>(-1 - value)));
}

Item byte_string(const std::uint8_t *data, std::size_t size) { return Item(cbor_build_bytestring(data, size)); }

Item text(const char *value) { return Item(cbor_build_string(value)); }

// Entries are added in the order given, which callers keep canonical.
void add(const Item &map, const Item &key, const Item &value) {
    if (!cbor_map_add(map.get(), cbor_pair{key.get(), value.get()})) throw std::bad_alloc();
}

ByteString serialize(const Item &item) {
    unsigned char *buffer = nullptr;
    std::size_t capacity = 0;
    const std::size_t length = cbor_serialize_alloc(item.get(), &buffer, &capacity);
    if (length == 0) {
        std::free(buffer);
        throw std::bad_alloc();
    }
    ByteString out(buffer, buffer + length);
    std::free(buffer);
    return out;
}

Item statement_item(const ByteString &signature) {
    Item map(cbor_new_definite_map(2));
    add(map, text("alg"), small_int(-7));
    add(map, text("sig"), byte_string(signature.data(), signature.size()));
    return Item(cbor_incref(map.get()));
}

}  // namespace

ByteString cose_es256_key(const PublicPoint &point) {
    Item map(cbor_new_definite_map(5));
    add(map, small_int(1), small_int(2));
    add(map, small_int(3), small_int(-7));
    add(map, small_int(-1), small_int(1));
    add(map, small_int(-2), byte_string(point.x.data(), point.x.size()));
    add(map, small_int(-3), byte_string(point.y.data(), point.y.size()));
    return serialize(map);
}

ByteString packed_attestation_statement(const ByteString &signature) {
    return serialize(statement_item(signature));
}

ByteString packed_attestation_object(const ByteString &signature, const ByteString &authenticator_data) {
    Item map(cbor_new_definite_map(3));
    add(map, text("fmt"), text("packed"));
    add(map, text("attStmt"), statement_item(signature));
    add(map, text("authData"), byte_string(authenticator_data.data(), authenticator_data.size()));
    return serialize(map);
}

}  // namespace winplat::authenticator
