"""The pytest plugin as a user's own test run meets it: the fixture
`webauthn_platform` comes with the installed distribution, is fresh for
every test and clean after it, and skips with its reason where there is no
virtual platform. On Windows it binds the session's `_webauthn` to the
virtual platform unless the suite asks for the system's."""

import os
import subprocess
import sys
import textwrap

import pytest

from hosts import ON_WINDOWS
from quillet_webauthn.virtual_platform import VIRTUAL_FOLDER

USERS_TESTS = '''
import _webauthn, _webauthn_platform

def test_scripts_the_platform(webauthn_platform):
    # The control module's own functions, with the kit's browser state beside them.
    assert webauthn_platform.set_user_response is _webauthn_platform.set_user_response
    assert webauthn_platform.credentials is _webauthn_platform.credentials
    _webauthn.make_credential("example.com", "alice")
    webauthn_platform.set_user_response("cancel")
    webauthn_platform.set_user_verified(False)
    webauthn_platform.fail_next("WebAuthNAuthenticatorGetAssertion")

def test_gets_a_fresh_platform(webauthn_platform):
    assert webauthn_platform.credentials() == [] and webauthn_platform.calls() == []
    assert _webauthn.make_credential("example.com", "bob")["authenticator_data"][32] == 0x45

def test_leaves_nothing_behind_for_tests_without_the_fixture():
    assert _webauthn_platform.credentials() == [] and _webauthn_platform.calls() == []

def test_makes_a_mess_without_the_fixture():
    _webauthn.make_credential("example.com", "carol")

def test_is_reset_before_it_starts(webauthn_platform):
    assert webauthn_platform.credentials() == []
'''

# Where _webauthn_platform cannot be imported, as on Windows without the virtual platform.
NO_VIRTUAL_PLATFORM = '''
import sys
sys.modules["_webauthn_platform"] = None
'''


def run_pytest(tmp_path, tests, conftest=None, *options, ini=None, python_path=None):
    (tmp_path / "test_users.py").write_text(textwrap.dedent(tests))
    if conftest:
        (tmp_path / "conftest.py").write_text(conftest)
    if ini:
        (tmp_path / "pytest.ini").write_text(f"[pytest]\n{ini}\n")
    env = dict(os.environ)
    if python_path is not None:
        env["PYTHONPATH"] = python_path
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-rs", *options,
                           str(tmp_path / "test_users.py")], capture_output=True, text=True, cwd=tmp_path, timeout=120,
                          env=env)


def without_virtual_folder():
    """PYTHONPATH as the user's shell has it: without the folder this session's plugin put first."""
    paths = os.environ.get("PYTHONPATH", "").split(os.pathsep)
    return os.pathsep.join(path for path in paths if path and path != str(VIRTUAL_FOLDER))


def test_each_test_gets_a_fresh_platform_and_leaves_it_clean(tmp_path):
    done = run_pytest(tmp_path, USERS_TESTS)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "5 passed" in done.stdout


def test_skips_with_its_reason_without_a_virtual_platform(tmp_path):
    done = run_pytest(tmp_path, "def test_needs_it(webauthn_platform):\n    raise AssertionError\n",
                      NO_VIRTUAL_PLATFORM)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "1 skipped" in done.stdout
    assert "no virtual WebAuthn platform: _webauthn_platform is not installed here" in done.stdout


def test_is_listed_by_pytest_fixtures(tmp_path):
    done = run_pytest(tmp_path, "def test_nothing():\n    pass\n", None, "--fixtures")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "webauthn_platform -- " in done.stdout
    assert os.path.join("quillet_webauthn", "pytest_plugin.py") in done.stdout
    assert "The virtual WebAuthn platform, fresh for this test" in done.stdout


WHICH_MODULE = '''
import subprocess, sys
from pathlib import Path
import _webauthn

def test_which_module(webauthn_platform):
    started = subprocess.run([sys.executable, "-c", "import _webauthn; print(_webauthn.__file__)"],
                             capture_output=True, text=True, check=True).stdout.strip()
    print("session:", Path(_webauthn.__file__).parent.name, "started:", Path(started).parent.name)
'''


def test_binds_the_session_and_the_pythons_it_starts_to_the_virtual_platform(tmp_path):
    done = run_pytest(tmp_path, WHICH_MODULE, None, "-s", python_path=without_virtual_folder())
    assert done.returncode == 0, done.stdout + done.stderr
    assert "webauthn platform: virtual: " in done.stdout
    # On Windows the test build in quillet_webauthn/_virtual; on Linux the only one there is.
    if ON_WINDOWS:
        assert "session: _virtual started: _virtual" in done.stdout


@pytest.mark.parametrize(("options", "ini"), [
    pytest.param(["--webauthn-platform=system"], None, id="flag"),
    pytest.param([], "webauthn_platform = system", id="ini"),
    pytest.param(["--webauthn-platform=system"], "webauthn_platform = virtual", id="flag over ini"),
])
def test_a_suite_asks_for_the_system_platform_in_one_line(tmp_path, options, ini):
    done = run_pytest(tmp_path, "def test_needs_it(webauthn_platform):\n    pass\n", None, *options, ini=ini,
                      python_path=without_virtual_folder())
    assert done.returncode == 0, done.stdout + done.stderr
    if ON_WINDOWS:
        assert "webauthn platform: system: the Windows WebAuthn service" in done.stdout
        assert "1 skipped" in done.stdout and "the virtual WebAuthn platform was not chosen" in done.stdout
    else:  # the virtual platform is the only one
        assert "webauthn platform: virtual: " in done.stdout and "1 passed" in done.stdout


def test_an_unknown_choice_is_a_usage_error(tmp_path):
    done = run_pytest(tmp_path, "def test_nothing():\n    pass\n", ini="webauthn_platform = hardware")
    assert done.returncode == 4, done.stdout + done.stderr
    assert "webauthn_platform = 'hardware': expected one of virtual, system" in done.stderr


@pytest.mark.skipif(not ON_WINDOWS, reason="Windows only: on Linux the virtual platform is the only _webauthn")
@pytest.mark.parametrize(("options", "message"), [
    pytest.param([], "_webauthn was imported from", id="virtual"),
    pytest.param(["--webauthn-platform=system"], "the import path names the virtual platform's folder", id="system"),
])
def test_refuses_a_session_whose_webauthn_it_cannot_choose(tmp_path, options, message):
    """A plugin that imports _webauthn before ours acts, or a PYTHONPATH that
    names the virtual folder when the suite asked for the system's."""
    (tmp_path / "early").mkdir()
    (tmp_path / "early" / "_webauthn.py").write_text("")
    (tmp_path / "early" / "imports_webauthn_early.py").write_text("import _webauthn\n")
    python_path = os.pathsep.join([str(tmp_path / "early"), *(options and [str(VIRTUAL_FOLDER)]),
                                   without_virtual_folder()])
    done = run_pytest(tmp_path, "def test_nothing():\n    pass\n", None, "-p", "imports_webauthn_early", *options,
                      python_path=python_path)
    assert done.returncode == 4, done.stdout + done.stderr
    assert message in done.stderr


def test_skips_saying_the_virtual_platform_was_not_chosen():
    """Installed but not chosen is no "not installed" (a Windows session shows it:
    test_a_suite_asks_for_the_system_platform_in_one_line)."""
    from quillet_webauthn.pytest_plugin import NOT_CHOSEN, NO_VIRTUAL_PLATFORM, skip_reason

    assert skip_reason("system", True) == NOT_CHOSEN and "was not chosen" in NOT_CHOSEN
    assert skip_reason("system", False) == NO_VIRTUAL_PLATFORM
    assert skip_reason("virtual", False) == NO_VIRTUAL_PLATFORM


@pytest.mark.parametrize(("paths", "folder", "named"), [
    pytest.param([r"c:\Python\Lib\quillet_webauthn\_virtual"], r"C:\Python\Lib\quillet_webauthn\_virtual", True,
                 id="drive letter"),
    pytest.param([r"C:\PYTHON\lib\Quillet_WebAuthn\_VIRTUAL\\"], r"C:\Python\Lib\quillet_webauthn\_virtual", True,
                 id="every letter, trailing separator"),
    pytest.param(["C:/Python/Lib/quillet_webauthn/_virtual"], r"C:\Python\Lib\quillet_webauthn\_virtual", True,
                 id="forward slashes"),
    pytest.param(["", r"C:\Python\Lib\quillet_webauthn"], r"C:\Python\Lib\quillet_webauthn\_virtual", False,
                 id="its parent"),
])
def test_windows_paths_name_the_virtual_folder_whatever_their_case(paths, folder, named):
    import ntpath
    import posixpath

    from quillet_webauthn.pytest_plugin import names_folder

    assert names_folder(paths, folder, ntpath) is named
    # POSIX paths keep their case.
    assert names_folder(["/opt/Quillet/_virtual"], "/opt/quillet/_virtual", posixpath) is False


@pytest.mark.skipif(not ON_WINDOWS, reason="Windows only: on Linux the virtual platform is the only _webauthn")
def test_refuses_the_system_platform_with_the_virtual_folder_in_another_case(tmp_path):
    folder = str(VIRTUAL_FOLDER)
    other_case = folder[0].swapcase() + folder[1:]
    done = run_pytest(tmp_path, "def test_nothing():\n    pass\n", None, "--webauthn-platform=system",
                      python_path=os.pathsep.join([other_case, without_virtual_folder()]))
    assert done.returncode == 4, done.stdout + done.stderr
    assert "the import path names the virtual platform's folder" in done.stderr
