"""get_platform_status through the real module and the virtual platform:
the whole dictionary for each platform condition, and every call it made and
what it released.

On Windows the radio and the network are the system's own and the call log
shows only the WebAuthn and key credential manager calls; the cases that set
up the Linux stand-ins' conditions are skipped there (see hosts.py)."""

import glob

import pytest

import _webauthn
from hosts import ON_WINDOWS, linux_stand_in, logged

E_FAIL = 0x80004005
DEFAULT_CONTAINER = "{6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A413}"
CHECK_HOST = "www.microsoft.com"
ERROR_STATE_NAMES = [
    "DeviceJoinFailure",
    "TokenFailure",
    "CertificateFailure",
    "RemoteSessionFailure",
    "PolicyFailure",
    "HardwareFailure",
    "PinExistsFailure",
]

HEALTHY = {
    "api_version": 9,
    "platform_available": True,
    "ngc_ready": True,
    "ngc_error_flags": 0,
    "ngc_errors": [],
    "bluetooth_available": True,
    "network_available": True,
    "ngc_container": DEFAULT_CONTAINER,
}


@pytest.fixture
def healthy(platform):
    """What a report of a healthy platform gives. On Linux our Bluetooth
    stand-in is set to have a radio; on Windows the radio and the network
    are the system's, taken from a first report (tests/python/windows/
    checks those two against the system itself)."""
    if ON_WINDOWS:
        system = _webauthn.get_platform_status()
        return {**HEALTHY, "bluetooth_available": system["bluetooth_available"],
                "network_available": system["network_available"]}
    platform.set_bluetooth_radio(True)
    return HEALTHY

# The WinHTTP probe's calls, by how far it gets.
ENTRY_POINTS = ["GetProcAddress"] * 3
NETWORK_OK = ["LoadLibraryW", *ENTRY_POINTS, "WinHttpOpen", "WinHttpConnect",
              "WinHttpCloseHandle", "WinHttpCloseHandle", "FreeLibrary"]
NETWORK_NOT_LOADED = ["LoadLibraryW"]
NETWORK_NO_ENTRY_POINT = ["LoadLibraryW", *ENTRY_POINTS, "FreeLibrary"]
NETWORK_NO_SESSION = ["LoadLibraryW", *ENTRY_POINTS, "WinHttpOpen", "FreeLibrary"]
NETWORK_NO_CONNECTION = ["LoadLibraryW", *ENTRY_POINTS, "WinHttpOpen", "WinHttpConnect",
                         "WinHttpCloseHandle", "FreeLibrary"]


def report_calls(*, radio=True, network=NETWORK_OK, container=True):
    calls = ["WebAuthNGetApiVersionNumber",
             "WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable",
             "KeyCredentialManagerGetOperationErrorStates",
             "BluetoothFindFirstRadio"]
    if radio:
        calls += ["CloseHandle", "BluetoothFindRadioClose"]
    calls += network
    calls.append("KeyCredentialManagerGetInformation")
    if container:
        calls += ["StringFromGUID2", "WideCharToMultiByte", "KeyCredentialManagerFreeInformation"]
    return calls


def items_with_types(d):
    # True == 1 in Python: the types tell a bool from an int.
    return [(key, value, type(value)) for key, value in d.items()]


def left_over(platform):
    """What the report's probes left outstanding. The owner window, which
    earlier ceremonies in this process may have started, lives on by design."""
    return {kind: count for kind, count in platform.outstanding().items() if kind != "windows"}


def expect_report(platform, expected, expected_calls):
    """Runs one report and checks the whole dictionary, the calls in order,
    that each handle and record went back to the call that gave it, in
    reverse order of acquisition, and that nothing is left outstanding."""
    platform.clear_calls()
    status = _webauthn.get_platform_status()
    assert items_with_types(status) == items_with_types(expected)
    log = platform.calls()
    assert [c["function"] for c in log] == logged(expected_calls)
    assert_released_pairwise(log)
    assert platform.misuses() == []
    assert set(left_over(platform).values()) == {0}
    return status, log


def fields(log, function):
    return [c["fields"] for c in log if c["function"] == function]


def assert_released_pairwise(log):
    for search in fields(log, "BluetoothFindFirstRadio"):
        if search["result"]:
            assert fields(log, "CloseHandle") == [{"hObject": search["hRadio"]}]
            assert fields(log, "BluetoothFindRadioClose") == [{"hFind": search["result"]}]

    for load in fields(log, "LoadLibraryW"):
        module = load["result"]
        assert [f["hModule"] for f in fields(log, "GetProcAddress")] == [module] * len(
            fields(log, "GetProcAddress"))
        assert fields(log, "FreeLibrary") == ([{"hLibModule": module}] if module else [])
    opened = [f["result"] for f in fields(log, "WinHttpOpen") + fields(log, "WinHttpConnect")]
    closed = [f["hInternet"] for f in fields(log, "WinHttpCloseHandle")]
    assert closed == [h for h in reversed(opened) if h]
    for connect in fields(log, "WinHttpConnect"):
        assert connect["hSession"] == fields(log, "WinHttpOpen")[0]["result"]

    record = fields(log, "KeyCredentialManagerGetInformation")[0]["result"]
    assert fields(log, "KeyCredentialManagerFreeInformation") == (
        [{"keyCredentialManagerInfo": record}] if record else [])


def error_states(**settings):
    return lambda p: p.set_key_credential_manager(**settings)


def fail(function):
    return lambda p: p.fail_next(function)


WINHTTP = "WinHTTP"
BLUETOOTH = "Bluetooth"

CASES = [
    # id, setup, changes to the healthy dictionary, calls of the report, the Linux stand-in it needs
    ("healthy", lambda p: None, {}, report_calls(), None),
    ("winhttp_missing", lambda p: p.set_winhttp(available=False),
     {"network_available": False}, report_calls(network=NETWORK_NOT_LOADED), WINHTTP),
    ("winhttp_not_loaded", fail("LoadLibraryW"),
     {"network_available": False}, report_calls(network=NETWORK_NOT_LOADED), "kernel32 (LoadLibraryW)"),
    *[(f"{name}_unresolved", lambda p, name=name: p.set_winhttp(missing_entry_points=[name]),
       {"network_available": False}, report_calls(network=NETWORK_NO_ENTRY_POINT), WINHTTP)
      for name in ("WinHttpOpen", "WinHttpConnect", "WinHttpCloseHandle")],
    ("winhttp_open_fails", fail("WinHttpOpen"),
     {"network_available": False}, report_calls(network=NETWORK_NO_SESSION), WINHTTP),
    ("winhttp_connect_fails", fail("WinHttpConnect"),
     {"network_available": False}, report_calls(network=NETWORK_NO_CONNECTION), WINHTTP),
    ("flags_0x11", error_states(error_flags=0x11),
     {"ngc_error_flags": 0x11, "ngc_errors": ["DeviceJoinFailure", "PolicyFailure"]}, report_calls(), None),
    ("flags_0x7f", error_states(error_flags=0x7F),
     {"ngc_error_flags": 0x7F, "ngc_errors": ERROR_STATE_NAMES}, report_calls(), None),
    ("flags_0x80_unnamed", error_states(error_flags=0x80),
     {"ngc_error_flags": 128, "ngc_errors": []}, report_calls(), None),
    ("flags_0xff", error_states(error_flags=0xFF),
     {"ngc_error_flags": 0xFF, "ngc_errors": ERROR_STATE_NAMES}, report_calls(), None),
    ("not_ready", error_states(ready=False, error_flags=0x40),
     {"ngc_ready": False, "ngc_error_flags": 0x40, "ngc_errors": ["PinExistsFailure"]}, report_calls(), None),
    ("ready_with_failure_code", error_states(error_states_result=E_FAIL, ready=True, error_flags=0x11),
     {"ngc_ready": False, "ngc_error_flags": 0x11, "ngc_errors": ["DeviceJoinFailure", "PolicyFailure"]},
     report_calls(), None),
    ("failure_without_outputs", error_states(error_states_result=E_FAIL, write_outputs=False),
     {"ngc_ready": False}, report_calls(), None),
    ("error_states_fault", fail("KeyCredentialManagerGetOperationErrorStates"),
     {"ngc_ready": False}, report_calls(), None),
    ("no_radio", lambda p: p.set_bluetooth_radio(False),
     {"bluetooth_available": False}, report_calls(radio=False), BLUETOOTH),
    ("radio_search_fails", fail("BluetoothFindFirstRadio"),
     {"bluetooth_available": False}, report_calls(radio=False), BLUETOOTH),
    ("information_fails", error_states(information_result=E_FAIL),
     {"ngc_container": None}, report_calls(container=False), None),
    ("information_null_record", error_states(container=None),
     {"ngc_container": None}, report_calls(container=False), None),
    ("information_positive_code", error_states(information_result=1), {}, report_calls(), None),
    # Text calls that fail leave their zeroed buffers: an empty text, and the record is still released.
    ("guid_text_fails", fail("StringFromGUID2"), {"ngc_container": ""}, report_calls(), "ole32"),
    ("utf8_conversion_fails", fail("WideCharToMultiByte"), {"ngc_container": ""}, report_calls(),
     "kernel32 (WideCharToMultiByte)"),
    ("platform_check_fails", fail("WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable"),
     {"platform_available": False}, report_calls(), None),
    ("api_version_from_the_api", fail("WebAuthNGetApiVersionNumber"), {"api_version": 0}, report_calls(),
     None),
]


def stand_in_marks(needs):
    return [linux_stand_in(needs)] if needs else []


@pytest.mark.parametrize("setup, changes, calls", [
    pytest.param(*case[1:4], id=case[0], marks=stand_in_marks(case[4])) for case in CASES])
def test_report_under_each_platform_condition(platform, healthy, setup, changes, calls):
    setup(platform)
    expect_report(platform, {**healthy, **changes}, calls)


@linux_stand_in("Bluetooth and WinHTTP")
def test_every_fault_together_still_gives_all_eight_entries(platform):
    platform.set_bluetooth_radio(False)
    platform.set_winhttp(available=False)
    platform.set_key_credential_manager(error_states_result=E_FAIL, write_outputs=False,
                                        information_result=E_FAIL)
    platform.fail_next("WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable")
    expected = {**HEALTHY, "platform_available": False, "ngc_ready": False, "bluetooth_available": False,
                "network_available": False, "ngc_container": None}
    expect_report(platform, expected,
                  report_calls(radio=False, network=NETWORK_NOT_LOADED, container=False))


def test_key_credential_manager_is_asked_about_the_first_operation_type(platform, healthy):
    _, log = expect_report(platform, healthy, report_calls())
    assert fields(log, "KeyCredentialManagerGetOperationErrorStates") == [
        {"keyCredentialManagerOperationType": 0}]


@linux_stand_in("kernel32, Bluetooth, WinHTTP and ole32")
def test_requests_of_a_healthy_report(platform):
    platform.set_bluetooth_radio(True)
    _, log = expect_report(platform, HEALTHY, report_calls())
    assert fields(log, "BluetoothFindFirstRadio")[0]["dwSize"] == 4
    assert fields(log, "LoadLibraryW")[0]["lpLibFileName"] == "winhttp.dll"
    assert [f["lpProcName"] for f in fields(log, "GetProcAddress")] == [
        "WinHttpOpen", "WinHttpConnect", "WinHttpCloseHandle"]
    session = fields(log, "WinHttpOpen")[0]
    assert {k: v for k, v in session.items() if k != "result"} == {
        "pszAgentW": "quillet/check", "dwAccessType": 0, "pszProxyW": None, "pszProxyBypassW": None,
        "dwFlags": 0}
    connection = fields(log, "WinHttpConnect")[0]
    assert (connection["pswzServerName"], connection["nServerPort"], connection["dwReserved"]) == (
        CHECK_HOST, 443, 0)
    assert fields(log, "StringFromGUID2")[0]["cchMax"] == 40
    conversion = fields(log, "WideCharToMultiByte")[0]
    assert (conversion["CodePage"], conversion["dwFlags"], conversion["cchWideChar"],
            conversion["cbMultiByte"], conversion["text"]) == (65001, 0, -1, 80, DEFAULT_CONTAINER)


@pytest.mark.parametrize("given, reported, stored", [
    ("{00112233-4455-6677-8899-AABBCCDDEEFF}", "{00112233-4455-6677-8899-AABBCCDDEEFF}",
     bytes.fromhex("33221100" "5544" "7766" "8899" "AABBCCDDEEFF")),
    ("{0a0b0c0d-0e0f-1011-1213-14151617181a}", "{0A0B0C0D-0E0F-1011-1213-14151617181A}",
     bytes.fromhex("0D0C0B0A" "0F0E" "1110" "1213" "14151617181A")),
])
def test_container_text_from_the_guid_record(platform, healthy, given, reported, stored):
    platform.set_key_credential_manager(container=given)
    status, log = expect_report(platform, {**healthy, "ngc_container": reported}, report_calls())
    text = status["ngc_container"]
    assert len(text) == 38 and text[0] == "{" and text[-1] == "}"
    assert [i + 1 for i, c in enumerate(text) if c == "-"] == [10, 15, 20, 25]
    assert text == text.upper()
    # The record holds the GUID in the platform's storage order: the leading
    # fields little-endian, the last eight bytes as written. Our ole32
    # stand-in logs what it was given; on Windows the system's StringFromGUID2
    # reads the record, and the text above shows the order was right.
    for text_call in fields(log, "StringFromGUID2"):
        assert text_call["rguid"] == stored


@linux_stand_in("Bluetooth")
def test_bluetooth_follows_the_host_by_default(platform):
    host_has_radio = bool(glob.glob("/sys/class/bluetooth/hci*"))
    calls = report_calls(radio=host_has_radio)
    expect_report(platform, {**HEALTHY, "bluetooth_available": host_has_radio}, calls)
    platform.set_bluetooth_radio(not host_has_radio)
    platform.set_bluetooth_radio(None)
    expect_report(platform, {**HEALTHY, "bluetooth_available": host_has_radio}, calls)


def test_many_reports_leave_nothing_behind_and_need_no_window(platform, healthy):
    platform.clear_calls()
    for _ in range(50):
        assert _webauthn.get_platform_status() == healthy
    log = platform.calls()
    assert sorted(set(c["function"] for c in log)) == sorted(set(logged(report_calls())))
    if not ON_WINDOWS:
        # Only our stand-ins log windows and libraries (tests/python/windows/
        # looks for the window through the system's user32).
        assert [c for c in log if c["function"] == "CreateWindowExW"] == []
        assert len(fields(log, "LoadLibraryW")) == len(fields(log, "FreeLibrary")) == 50
    assert platform.misuses() == []
    assert set(left_over(platform).values()) == {0}


@pytest.mark.parametrize("settings", [
    {"container": "6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A413"},
    {"container": "{6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A41Z}"},
    {"error_flags": -1},
    {"error_flags": 1 << 32},
    {"error_states_result": 1 << 32},
])
def test_key_credential_manager_control_refuses_bad_values(platform, settings):
    with pytest.raises(ValueError):
        platform.set_key_credential_manager(**settings)


def test_key_credential_manager_control_takes_keywords_only(platform):
    with pytest.raises(TypeError):
        platform.set_key_credential_manager(0)
