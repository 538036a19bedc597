// Controls of the virtual key credential manager (KeyCredMgr): what its
// readiness check and its information record report. reset() returns it to
// these defaults: a machine ready to provision, with a container.
#pragma once

#include <optional>
#include <string_view>

#include "winplat/control.h"

namespace winplat::status_control {

// The container identifier reported by default, and its text.
inline constexpr GUID default_container = {
    0x6C9B0E2Du, 0x4A57u, 0x4F3Au, {0x9E, 0x1B, 0x2D, 0x8C, 0x5F, 0x70, 0xA4, 0x13}};
inline constexpr const char *default_container_text = "{6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A413}";

struct KeyCredentialManagerSettings {
    // KeyCredentialManagerGetOperationErrorStates returns error_states_result;
    // it writes ready and error_flags first when write_outputs is set, also
    // with a failure code, as a misbehaving platform may.
    HRESULT error_states_result = S_OK;
    bool ready = true;
    DWORD error_flags = 0;
    bool write_outputs = true;
    // KeyCredentialManagerGetInformation returns information_result; with a
    // non-negative one it hands out a record holding `container`, or a null
    // record when there is no container.
    HRESULT information_result = S_OK;
    std::optional<GUID> container = default_container;
};

WINPLAT_CONTROL void set_key_credential_manager(const KeyCredentialManagerSettings &settings);

// The GUID text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case)
// read back into a GUID; nothing when the text has another form.
WINPLAT_CONTROL std::optional<GUID> parse_guid(std::string_view text);

}  // namespace winplat::status_control
