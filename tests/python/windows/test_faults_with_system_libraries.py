"""Faults injected into our webauthn.dll and KeyCredMgr.dll on Windows, where
the system's own libraries answer the rest: each fault gives its fallback or
its error, and what the system answers stays as the system says."""

import pytest

import _webauthn
import system_libraries as system

E_FAIL = 0x80004005
CANCELLED = 0x800704C7
NOT_FOUND = 0x80090011
REPORT_FAULTS = [
    "WebAuthNGetApiVersionNumber",
    "WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable",
    "KeyCredentialManagerGetOperationErrorStates",
    "KeyCredentialManagerGetInformation",
]


def signed(code):
    return code - (1 << 32)


def test_faults_in_every_function_of_ours_leave_the_systems_entries(platform):
    for function in REPORT_FAULTS:
        platform.fail_next(function, E_FAIL)
    assert _webauthn.get_platform_status() == {
        "api_version": 0, "platform_available": False, "ngc_ready": False, "ngc_error_flags": 0, "ngc_errors": [],
        "bluetooth_available": system.bluetooth_radio_present(),
        "network_available": system.winhttp_gives_handles("www.microsoft.com", 443),
        "ngc_container": None,
    }
    assert [c["function"] for c in platform.calls()] == REPORT_FAULTS
    assert platform.misuses() == []
    assert set(platform.outstanding().values()) == {0}


@pytest.mark.parametrize("code", [CANCELLED, NOT_FOUND, E_FAIL])
@pytest.mark.parametrize("function", ["WebAuthNAuthenticatorMakeCredential", "WebAuthNAuthenticatorGetAssertion"])
def test_failed_ceremony_leaves_the_owner_window_for_the_next(platform, webauthn, function, code):
    credential = webauthn.make_credential("example.com", "alice")["credential_id"]
    platform.fail_next(function, code)
    with pytest.raises(RuntimeError) as raised:
        if function.endswith("MakeCredential"):
            webauthn.make_credential("example.com", "bob")
        else:
            webauthn.get_assertion("example.com", credential, [1])
    assert str(raised.value) == f"{function} failed with HRESULT: {signed(code)}"
    webauthn.get_assertion("example.com", credential, [2])
    handles = {c["fields"]["hWnd"] for c in platform.calls() if c["function"].startswith("WebAuthNAuthenticator")}
    assert len(handles) == 1 and system.window_facts(handles.pop())["exists"]
    outstanding = platform.outstanding()
    assert (outstanding["attestation_records"], outstanding["assertion_records"]) == (0, 0)


def test_the_platforms_functions_are_those_of_our_two_dlls(platform):
    functions = platform.platform_functions()
    assert {f["library"] for f in functions.values()} == {"webauthn.dll", "KeyCredMgr.dll"}
    assert {name for name, f in functions.items() if f["can_fail"]} == {
        *REPORT_FAULTS, "WebAuthNGetCancellationId", "WebAuthNAuthenticatorMakeCredential",
        "WebAuthNAuthenticatorGetAssertion"}


@pytest.mark.parametrize("name", ["CreateWindowExW", "Sleep", "WideCharToMultiByte", "StringFromGUID2",
                                  "BluetoothFindFirstRadio", "WinHttpOpen"])
def test_a_system_function_can_be_neither_faulted_nor_looked_up(platform, name):
    # A fault queued for it would never fire: the system answers that call.
    with pytest.raises(ValueError, match=f"^unknown platform function '{name}'"):
        platform.fail_next(name)
    with pytest.raises(ValueError, match=f"^unknown platform function '{name}'"):
        platform.calls(name)
