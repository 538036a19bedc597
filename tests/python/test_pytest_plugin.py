"""The pytest plugin as a user's own test run meets it: the fixture
`webauthn_platform` comes with the installed distribution, is fresh for
every test and clean after it, and skips with its reason where there is no
virtual platform."""

import os
import subprocess
import sys
import textwrap

USERS_TESTS = '''
import _webauthn, _webauthn_platform

def test_scripts_the_platform(webauthn_platform):
    assert webauthn_platform is _webauthn_platform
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


def run_pytest(tmp_path, tests, conftest=None, *options):
    (tmp_path / "test_users.py").write_text(textwrap.dedent(tests))
    if conftest:
        (tmp_path / "conftest.py").write_text(conftest)
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-rs", *options,
                           str(tmp_path / "test_users.py")], capture_output=True, text=True, cwd=tmp_path, timeout=120)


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
