"""Shared fixtures: the module under test and the virtual platform behind it.

The suite runs on Linux and on Windows. tests/python/linux/ holds what tests
our Linux stand-ins or Linux-only machinery, and is not collected on Windows;
tests/python/windows/ holds what only the Windows system shows, and is
skipped elsewhere. A test of a shared file that needs a Linux stand-in is
marked `linux_stand_ins` (see hosts.py) and skipped on Windows."""

from pathlib import Path

import pytest

import _webauthn
import _webauthn_platform
from hosts import ON_WINDOWS

HERE = Path(__file__).resolve().parent


def pytest_ignore_collect(collection_path, config):
    if ON_WINDOWS and collection_path == HERE / "linux":
        return True
    return None


def pytest_collection_modifyitems(config, items):
    for item in items:
        stand_in = item.get_closest_marker("linux_stand_ins")
        if ON_WINDOWS and stand_in:
            component = stand_in.args[0] if stand_in.args else "a Windows library"
            item.add_marker(pytest.mark.skip(
                reason=f"needs our Linux stand-in of {component}; on Windows the system's own answers, "
                       "and _webauthn_platform neither controls nor logs it"))
        if not ON_WINDOWS and HERE / "windows" in Path(item.path).parents:
            item.add_marker(pytest.mark.skip(
                reason="Windows only: compares with what the system's own user32, ole32, WinHTTP and Bluetooth say"))


@pytest.fixture
def platform():
    """The virtual platform, at its defaults before and after the test."""
    _webauthn_platform.reset()
    yield _webauthn_platform
    _webauthn_platform.reset()


@pytest.fixture
def webauthn():
    return _webauthn
