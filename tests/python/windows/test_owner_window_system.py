"""The owner window as the system's user32 sees it from Python. Its styles,
geometry and closing are read back in depth by
tests/cpp/windows/test_owner_window_system.cpp."""

import subprocess
import sys
from pathlib import Path

from hosts import OWNER_WINDOW_CLASS, OWNER_WINDOW_TITLE, owner_windows_of_this_process
import system_libraries as system

TESTS = Path(__file__).resolve().parents[1]


def ceremony_windows(platform):
    return [c["fields"]["hWnd"] for c in platform.calls() if c["function"].startswith("WebAuthNAuthenticator")]


def test_every_ceremony_is_owned_by_one_window_of_its_own_thread(platform, webauthn):
    credential = webauthn.make_credential("example.com", "alice")["credential_id"]
    for _ in range(3):
        webauthn.get_assertion("example.com", credential, [1])
        webauthn.make_credential("example.com", "bob")
    handles = set(ceremony_windows(platform))
    assert len(handles) == 1
    [handle] = handles
    assert [found for found, _ in owner_windows_of_this_process()] == [handle]
    facts = system.window_facts(handle)
    assert {key: facts[key] for key in ("exists", "class_name", "title", "visible", "process")} == {
        "exists": True, "class_name": OWNER_WINDOW_CLASS, "title": OWNER_WINDOW_TITLE, "visible": True,
        "process": system.current_process_id(),
    }
    assert facts["thread"] not in (0, system.current_thread_id())


def test_version_and_status_create_no_window():
    code = ("import _webauthn, hosts\n"
            "_webauthn.get_version()\n"
            "_webauthn.get_platform_status()\n"
            "print(len(hosts.owner_windows_of_this_process()))\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, cwd=TESTS)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0"]
