// Every platform function the stand-in provides. fail_next() refuses a name
// that is not here (a misspelt fault would otherwise never fire), and the log
// and the fault queue report a component that uses a name missing from it.
#include <algorithm>
#include <stdexcept>

#include "winplat/control.h"

namespace winplat {
namespace {

// Lists names in table order for the exception messages below. With only_failing, rows whose
// can_fail is false are left out, such as WebAuthNFreeAssertion.
std::string names_of(bool only_failing) {
    std::string text;
    for (const PlatformFunction &function : platform_functions()) {
        if (only_failing && !function.can_fail) continue;
        // The separator goes in front of every name but the first one kept, so skipped rows leave
        // no stray comma.
        if (!text.empty()) text += ", ";
        text += function.name;
    }
    return text;
}

}  // namespace

// The table is built on the first call and is const from then on, so references and pointers into
// it stay valid while the program runs. The flag in each row is can_fail, which decides whether
// require_failing_function accepts the name.
const std::vector<PlatformFunction> &platform_functions() {
    // On Windows only webauthn.dll and KeyCredMgr.dll are ours: the system
    // answers for the rest, and a fault could never reach it.
    static const std::vector<PlatformFunction> table = {
        {"WebAuthNGetApiVersionNumber", "webauthn.dll", true},
        {"WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable", "webauthn.dll", true},
        {"WebAuthNGetCancellationId", "webauthn.dll", true},
        {"WebAuthNAuthenticatorMakeCredential", "webauthn.dll", true},
        {"WebAuthNFreeCredentialAttestation", "webauthn.dll", false},
        {"WebAuthNAuthenticatorGetAssertion", "webauthn.dll", true},
        {"WebAuthNFreeAssertion", "webauthn.dll", false},
        {"KeyCredentialManagerGetOperationErrorStates", "KeyCredMgr.dll", true},
        {"KeyCredentialManagerGetInformation", "KeyCredMgr.dll", true},
        {"KeyCredentialManagerFreeInformation", "KeyCredMgr.dll", false},
#ifndef _WIN32
        {"RegisterClassExW", "user32.dll", true},
        {"CreateWindowExW", "user32.dll", true},
        {"DestroyWindow", "user32.dll", true},
        {"GetMessageA", "user32.dll", true},
        {"PostMessageW", "user32.dll", true},
        {"TranslateMessage", "user32.dll", false},
        {"DispatchMessageA", "user32.dll", false},
        {"DefWindowProcW", "user32.dll", false},
        {"PostQuitMessage", "user32.dll", false},
        {"MultiByteToWideChar", "kernel32.dll", true},
        {"WideCharToMultiByte", "kernel32.dll", true},
        {"GetModuleHandleA", "kernel32.dll", true},
        {"LoadLibraryW", "kernel32.dll", true},
        {"GetProcAddress", "kernel32.dll", true},
        {"FreeLibrary", "kernel32.dll", true},
        {"CloseHandle", "kernel32.dll", true},
        {"Sleep", "kernel32.dll", false},
        {"BluetoothFindFirstRadio", "bthprops.cpl", true},
        {"BluetoothFindRadioClose", "bthprops.cpl", true},
        {"StringFromGUID2", "ole32.dll", true},
        {"WinHttpOpen", "winhttp.dll", true},
        {"WinHttpConnect", "winhttp.dll", true},
        {"WinHttpCloseHandle", "winhttp.dll", true},
#endif
    };
    return table;
}

// A linear search for an exact, case-sensitive match. An unknown or empty name gives null, which
// both require functions below turn into an exception.
const PlatformFunction *find_platform_function(std::string_view name) {
    const auto &table = platform_functions();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const PlatformFunction &function) { return name == function.name; });
    // Points at the table's own row, not a copy, so the caller must not free it.
    return it == table.end() ? nullptr : &*it;
}

// Accepts a name whether or not it can fail; require_failing_function is the stricter check. The
// answer depends on the build: "Sleep" passes here outside Windows but throws on Windows, where
// the table holds only the webauthn.dll and KeyCredMgr.dll rows.
void require_platform_function(std::string_view name) {
    if (find_platform_function(name) == nullptr) {
        throw std::invalid_argument("unknown platform function '" + std::string(name) +
                                    "'; the platform functions are: " + names_of(false));
    }
}

// Refuses for two reasons and words each differently. "WebAuthNFreeAssertion" is in the table but
// cannot fail, so the text begins "the platform function 'WebAuthNFreeAssertion' has no failure
// result"; a misspelt name begins "unknown platform function '". Both end with the names that
// would be accepted.
void require_failing_function(std::string_view name) {
    const PlatformFunction *function = find_platform_function(name);
    if (function == nullptr || !function->can_fail) {
        // The first piece is made a std::string because two plain character pointers cannot be
        // joined with +.
        throw std::invalid_argument(std::string(function == nullptr ? "unknown platform function '"
                                                                    : "the platform function '") +
                                    std::string(name) +
                                    (function == nullptr ? "'" : "' has no failure result") +
                                    "; the functions that can fail are: " + names_of(true));
    }
}

}  // namespace winplat
