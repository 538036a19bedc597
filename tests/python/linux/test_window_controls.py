"""The window-system controls of _webauthn_platform that need no ceremony."""

import subprocess
import sys

import pytest


def test_nothing_is_shown_before_any_window_exists():
    code = ("import _webauthn, _webauthn_platform as p\n"
            "_webauthn.get_version()\n"
            "print(p.windows(), p.owner_window(), p.message_loops_started())\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["[]", "None", "0"]


@pytest.mark.parametrize("wait", [True, False])
def test_closing_a_handle_that_names_no_window_is_refused(platform, wait):
    with pytest.raises(ValueError, match="no live window"):
        platform.close_window(0x1234, wait=wait)
