"""Shared fixtures: the module under test and the virtual platform behind it."""

import pytest

import _webauthn
import _webauthn_platform


@pytest.fixture
def platform():
    """The virtual platform, at its defaults before and after the test."""
    _webauthn_platform.reset()
    yield _webauthn_platform
    _webauthn_platform.reset()


@pytest.fixture
def webauthn():
    return _webauthn
