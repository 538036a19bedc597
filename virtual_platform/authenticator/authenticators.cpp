#include "authenticator/authenticators.h"

#include <algorithm>

#include "authenticator/routing.h"

namespace winplat::authenticator {
namespace {

constexpr DWORD SECURITY_KEY_TRANSPORTS =
    WEBAUTHN_CTAP_TRANSPORT_USB | WEBAUTHN_CTAP_TRANSPORT_NFC | WEBAUTHN_CTAP_TRANSPORT_BLE;

bool hinted(const Authenticator &authenticator, const std::string &hint) {
    const DWORD transport = authenticator.options.transport;
    if (hint == "security-key") return !authenticator.is_platform() && (transport & SECURITY_KEY_TRANSPORTS) != 0;
    if (hint == "client-device") return authenticator.is_platform();
    if (hint == "hybrid") return !authenticator.is_platform() && (transport & WEBAUTHN_CTAP_TRANSPORT_HYBRID) != 0;
    return false;
}

}  // namespace

const char *what_stops(const Authenticator &authenticator, const RegistrationNeeds &needs) {
    if (needs.attachment == webauthn::Attachment::platform && !authenticator.is_platform()) return reason::not_platform;
    if (needs.attachment == webauthn::Attachment::cross_platform && authenticator.is_platform()) return reason::platform;
    if (needs.resident_key_required && !authenticator.options.resident_keys) return reason::no_resident_keys;
    if (needs.user_verification_required && !authenticator.options.user_verification) {
        return reason::no_user_verification;
    }
    return nullptr;
}

Authenticator *preferred(const std::vector<Authenticator *> &fitting, const std::vector<std::string> &hints) {
    for (const std::string &hint : hints) {
        for (Authenticator *candidate : fitting) {
            if (hinted(*candidate, hint)) return candidate;
        }
    }
    for (Authenticator *candidate : fitting) {
        if (candidate->is_platform()) return candidate;
    }
    return fitting.empty() ? nullptr : fitting.front();
}

Authenticators::Authenticators() {
    add(webauthn::AuthenticatorOptions{});
    webauthn::AuthenticatorOptions key;
    key.transport = WEBAUTHN_CTAP_TRANSPORT_USB;
    add(key);
}

std::string Authenticators::add(const webauthn::AuthenticatorOptions &options) {
    Authenticator added{webauthn::transport_name(options.transport) + "-" + std::to_string(++added_), options};
    present_.push_back(added);
    return added.id;
}

bool Authenticators::remove(const std::string &id) {
    const auto it = std::find_if(present_.begin(), present_.end(), [&](const auto &a) { return a.id == id; });
    if (it == present_.end()) return false;
    present_.erase(it);
    return true;
}

Authenticator *Authenticators::find(const std::string &id) {
    const auto it = std::find_if(present_.begin(), present_.end(), [&](const auto &a) { return a.id == id; });
    return it == present_.end() ? nullptr : &*it;
}

Authenticator *Authenticators::first() { return present_.empty() ? nullptr : &present_.front(); }

}  // namespace winplat::authenticator

namespace winplat::webauthn {

std::string transport_name(DWORD transport) {
    // The first bit set decides, in the order the module names transports.
    if (transport & WEBAUTHN_CTAP_TRANSPORT_INTERNAL) return "internal";
    if (transport & WEBAUTHN_CTAP_TRANSPORT_HYBRID) return "hybrid";
    if (transport & WEBAUTHN_CTAP_TRANSPORT_USB) return "usb";
    if (transport & WEBAUTHN_CTAP_TRANSPORT_NFC) return "nfc";
    if (transport & WEBAUTHN_CTAP_TRANSPORT_BLE) return "ble";
    return "test";
}

}  // namespace winplat::webauthn
