"""The owner window of the platform's dialogs, seen from Python. It is
process-wide and starts once, so each scenario runs in a fresh interpreter."""

import json
import subprocess
import sys
import textwrap

OWNER_STYLE = 0x90000000  # WS_POPUP | WS_VISIBLE
WS_EX_APPWINDOW = 0x00040000


def in_fresh_process(body: str):
    """Runs body (which sets `result`) in a new interpreter; returns result."""
    code = "import json, _webauthn, _webauthn_platform as platform\n" + textwrap.dedent(body)
    code += "\nprint(json.dumps(result))\n"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def test_version_and_status_never_start_the_window():
    result = in_fresh_process("""
        _webauthn.get_version()
        _webauthn.get_platform_status()
        result = [platform.owner_window(), platform.message_loops_started(), platform.calls("CreateWindowExW")]
    """)
    assert result == [None, 0, []]


def test_a_refused_rp_id_starts_no_window():
    result = in_fresh_process("""
        errors = []
        for ceremony in (lambda: _webauthn.make_credential("example.com\\x00.attacker.org", "alice"),
                         lambda: _webauthn.get_assertion("example.com\\x00.attacker.org", [1], [2])):
            try:
                ceremony()
            except ValueError as error:
                errors.append(str(error))
        result = [errors, platform.owner_window(), platform.message_loops_started(), platform.calls()]
    """)
    assert result == [["rp_id must not contain a zero byte"] * 2, None, 0, []]


def test_first_ceremony_starts_one_window_used_by_every_ceremony():
    window, loops, handles = in_fresh_process("""
        credential = _webauthn.make_credential("example.com", "alice")["credential_id"]
        for _ in range(5):
            _webauthn.get_assertion("example.com", credential, [1])
            _webauthn.make_credential("example.com", "bob")
        handles = [c["fields"]["hWnd"] for c in platform.calls()
                   if c["function"].startswith("WebAuthNAuthenticator")]
        result = [platform.owner_window(), platform.message_loops_started(), handles]
    """)
    assert loops == 1
    assert len(handles) == 11 and set(handles) == {window["handle"]}
    assert {key: window[key] for key in
            ("class_name", "title", "style", "ex_style", "x", "y", "width", "height", "visible", "exists",
             "thread_running")} == {
        "class_name": "WebAuthnPybindWindow", "title": "WebAuthn Helper", "style": OWNER_STYLE,
        "ex_style": WS_EX_APPWINDOW, "x": 0, "y": 0, "width": 0, "height": 0, "visible": True, "exists": True,
        "thread_running": True,
    }


def test_window_closed_from_outside_ends_its_thread_and_is_not_restarted():
    before, after, loops, handles = in_fresh_process("""
        _webauthn.make_credential("example.com", "alice")
        before = platform.owner_window()
        platform.close_window(before["handle"], wait=True)
        _webauthn.make_credential("example.com", "bob")
        handles = [c["fields"]["hWnd"] for c in platform.calls("WebAuthNAuthenticatorMakeCredential")]
        result = [before, platform.owner_window(), platform.message_loops_started(), handles]
    """)
    assert (after["exists"], after["thread_running"]) == (False, False)
    assert after["handle"] == before["handle"]
    assert loops == 1
    assert handles == [before["handle"], before["handle"]]


def test_failed_window_creation_gives_a_null_handle_without_error():
    result = in_fresh_process("""
        platform.fail_next("CreateWindowExW")
        outcomes = []
        for user in ("alice", "bob"):
            outcomes.append(sorted(_webauthn.make_credential("example.com", user)))
        handles = [c["fields"]["hWnd"] for c in platform.calls("WebAuthNAuthenticatorMakeCredential")]
        result = [outcomes, handles, platform.message_loops_started()]
    """)
    outcomes, handles, loops = result
    assert outcomes == [sorted(["credential_id", "authenticator_data", "transport", "aaguid"])] * 2
    assert handles == [0, 0]
    assert loops == 1


def test_failed_class_registration_is_not_fatal():
    # Window creation is attempted all the same and, the class being unknown,
    # fails: the ceremony goes on with a null owner window.
    window, handles = in_fresh_process("""
        platform.fail_next("RegisterClassExW")
        _webauthn.make_credential("example.com", "alice")
        handles = [c["fields"]["hWnd"] for c in platform.calls("WebAuthNAuthenticatorMakeCredential")]
        result = [platform.owner_window(), handles]
    """)
    assert (window, handles) == (None, [0])


def test_thread_that_cannot_start_raises_runtime_error_and_next_call_retries():
    # Lowering the address-space limit leaves no room for the thread's stack.
    error, keys, loops, calls_before = in_fresh_process("""
        import resource
        def address_space():
            for line in open("/proc/self/status"):
                if line.startswith("VmSize"):
                    return int(line.split()[1]) * 1024
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + 4 * 2**20, hard))
        try:
            _webauthn.make_credential("example.com", "alice")
            error = None
        except RuntimeError as raised:
            error = str(raised)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        calls_before = [c["function"] for c in platform.calls()]
        keys = list(_webauthn.make_credential("example.com", "alice"))
        result = [error, keys, platform.message_loops_started(), calls_before]
    """)
    assert error == "Resource temporarily unavailable"
    assert calls_before == [], "nothing may run before the window thread exists"
    assert keys == ["credential_id", "authenticator_data", "transport", "aaguid"]
    assert loops == 1
