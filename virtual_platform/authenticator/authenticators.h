// The authenticators present, and which of them a ceremony goes to: the
// choice Windows' dialog makes, with the virtual user picking the first that
// fits the request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/webauthn_control.h"

namespace winplat::authenticator {

struct Authenticator {
    std::string id;
    webauthn::AuthenticatorOptions options;

    bool is_platform() const { return (options.transport & WEBAUTHN_CTAP_TRANSPORT_INTERNAL) != 0; }
    // Verified: it can verify the user and the user passes.
    bool verifies_user() const { return options.user_verification && options.user_verified; }
    bool has(std::string_view extension) const {
        for (const std::string &name : options.extensions) {
            if (name == extension) return true;
        }
        return false;
    }
};

// What a registration asks of the authenticator it goes to.
struct RegistrationNeeds {
    webauthn::Attachment attachment = webauthn::Attachment::any;
    bool resident_key_required = false;
    bool user_verification_required = false;
    std::vector<std::string> hints;
    bool large_blob_required = false;  // only an authenticator with largeBlob fits
};

// What stops the authenticator from taking the registration (a reason of
// routing.h), or null when it fits: the attachment and what the credential needs.
const char *what_stops(const Authenticator &authenticator, const RegistrationNeeds &needs);
// The one of those that fit a registration goes to (routing.h), or null when
// none does (the dialog would wait until it times out): the first the hints
// point to, else a platform authenticator, else the first.
Authenticator *preferred(const std::vector<Authenticator *> &fitting, const std::vector<std::string> &hints);

class Authenticators {
public:
    // The two of a PC with a security key plugged in.
    Authenticators();

    // Throws std::invalid_argument for an extension it does not know.
    std::string add(webauthn::AuthenticatorOptions options);
    bool remove(const std::string &id);
    Authenticator *find(const std::string &id);
    // The first present, or null.
    Authenticator *first();
    const std::vector<Authenticator> &all() const { return present_; }
    std::vector<Authenticator> &all() { return present_; }

private:
    std::vector<Authenticator> present_;
    std::uint32_t added_ = 0;
};

}  // namespace winplat::authenticator
