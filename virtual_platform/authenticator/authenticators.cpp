#include "authenticator/authenticators.h"

#include <algorithm>
#include <stdexcept>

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

// Each known extension once, in the order known_extensions() gives them.
std::vector<std::string> known_order(const std::vector<std::string> &asked) {
    const std::vector<std::string> &known = webauthn::known_extensions();
    for (const std::string &name : asked) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::string names;
            for (const std::string &k : known) names += (names.empty() ? "'" : ", '") + k + "'";
            throw std::invalid_argument("unknown extension '" + name + "'; the known ones are " + names);
        }
    }
    std::vector<std::string> out;
    for (const std::string &name : known) {
        if (std::find(asked.begin(), asked.end(), name) != asked.end()) out.push_back(name);
    }
    return out;
}

}  // namespace

const char *what_stops(const Authenticator &authenticator, const RegistrationNeeds &needs) {
    if (needs.attachment == webauthn::Attachment::platform && !authenticator.is_platform()) return reason::not_platform;
    if (needs.attachment == webauthn::Attachment::cross_platform && authenticator.is_platform()) return reason::platform;
    if (needs.resident_key_required && !authenticator.options.resident_keys) return reason::no_resident_keys;
    if (needs.large_blob_required && !authenticator.has("largeBlob")) return reason::no_large_blob;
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

// What the two of a PC with a security key plugged in offer.
//
// Windows Hello on a current Windows 11 has hmac-secret, which Chromium
// answers prf with, evaluated at registration too: a Windows 11 Hello
// passkey reports prf enabled with results at creation in Chrome 147
// (bitwarden/clients issue 19858, March 2026), where a year before it had no
// prf (mylofi/local-data-lock issue 2, April 2025); Microsoft's API takes
// hmac-secret at creation and prf salts at sign-in
// (WEBAUTHN_HMAC_SECRET_SALT_VALUES, corbado/flutter-passkeys pull 276). It
// takes credProtect too, for every authenticator (API version 2 on). It has
// no large blobs, credBlob or minPinLength: those are the security keys'
// that Windows' API passes on. Windows Hello verifies the user on every use
// whatever the policy; the virtual one keeps CTAP's default policy 1 unless
// asked, so that a user present but not verified still tests a relying
// party's own check of the UV flag.
//
// A FIDO 2.1 security key: Yubico's YubiKey 5 with firmware 5.7 has
// credProtect, hmac-secret (and hmac-secret-mc), largeBlobKey, credBlob and
// minPinLength (YubiKey Technical Manual, "5.7 Firmware Specifics": FIDO2
// extensions, minimum PIN length extension, blob storage; Yubico's .NET SDK,
// Yubico.YubiKey.Fido2.Extensions).
Authenticators::Authenticators() {
    webauthn::AuthenticatorOptions platform;
    platform.extensions = {"prf", "credProtect"};
    add(platform);
    webauthn::AuthenticatorOptions key;
    key.transport = WEBAUTHN_CTAP_TRANSPORT_USB;
    key.extensions = webauthn::known_extensions();
    add(key);
}

std::string Authenticators::add(webauthn::AuthenticatorOptions options) {
    options.extensions = known_order(options.extensions);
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

const std::vector<std::string> &known_extensions() {
    static const std::vector<std::string> known{"prf", "largeBlob", "credBlob", "minPinLength", "credProtect"};
    return known;
}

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
