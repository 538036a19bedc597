"""pytest plugin of the `quillet-webauthn` distribution (entry point
`pytest11`), loaded by pytest wherever the distribution is installed.

The fixture `webauthn_platform` hands each test the virtual platform behind
`_webauthn`, reset to its defaults before and after the test: no
credentials, no faults, an empty call log, a consenting and verified user.

On Windows the session's `_webauthn` is the one bound to the virtual platform
(`quillet_webauthn/_virtual`), chosen once, before any conftest or test module
imports it; `--webauthn-platform=system` (or `webauthn_platform = system` in
the ini file) keeps the system's, and a test that asks for the fixture is then
skipped. On Linux the virtual platform is the only one and nothing is chosen."""

from __future__ import annotations

import os
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest

from quillet_webauthn.virtual_platform import VIRTUAL_FOLDER, VirtualPlatform, answering_platform, virtual_platform

CHOICES = ("virtual", "system")
NO_VIRTUAL_PLATFORM = (
    "no virtual WebAuthn platform: _webauthn_platform is not installed here, so _webauthn drives the "
    "system's own WebAuthn service (the session asked for it with --webauthn-platform=system, or this "
    "build of quillet-webauthn was made with -DWEBAUTHN_VIRTUAL_PLATFORM=OFF)"
)


def pytest_addoption(parser: pytest.Parser) -> None:
    help_text = ("which platform answers _webauthn in this session on Windows: 'virtual' (default: the virtual "
                 "platform, no dialogs) or 'system' (the system's WebAuthn service and its dialogs)")
    parser.getgroup("webauthn").addoption("--webauthn-platform", choices=CHOICES, dest="webauthn_platform",
                                          help=help_text)
    parser.addini("webauthn_platform", help_text, default="virtual")


@pytest.hookimpl(tryfirst=True)
def pytest_load_initial_conftests(early_config: pytest.Config) -> None:
    choice = early_config.known_args_namespace.webauthn_platform or early_config.getini("webauthn_platform")
    if choice not in CHOICES:
        raise pytest.UsageError(f"webauthn_platform = {choice!r}: expected one of {', '.join(CHOICES)}")
    if not VIRTUAL_FOLDER.is_dir():
        return
    if choice == "virtual":
        _use_virtual_platform()
    else:
        _keep_system_platform()


def pytest_report_header() -> str:
    return f"webauthn platform: {answering_platform()}"


@pytest.fixture
def webauthn_platform() -> Iterator[VirtualPlatform]:
    """The virtual WebAuthn platform, fresh for this test (`_webauthn_platform`)."""
    platform = virtual_platform()
    if platform is None:
        pytest.skip(NO_VIRTUAL_PLATFORM)
    platform.reset()
    yield platform
    platform.reset()


def _loaded_from(name: str) -> Path | None:
    module = sys.modules.get(name)
    file = getattr(module, "__file__", None)
    return Path(file).resolve().parent if file else None


def _use_virtual_platform() -> None:
    """The virtual folder first on the import path, for this process and the
    Python processes its tests start; refused when a `_webauthn` from elsewhere
    is loaded already, as nothing can unload it."""
    for name in ("_webauthn", "_webauthn_platform"):
        folder = _loaded_from(name)
        if folder is not None and folder != VIRTUAL_FOLDER:
            raise pytest.UsageError(
                f"{name} was imported from {folder} before the pytest plugin of quillet-webauthn could bind the "
                f"session to the virtual platform ({VIRTUAL_FOLDER}); import it only in conftest files and tests, "
                f"or pass --webauthn-platform=system to test against the system's")
    virtual = str(VIRTUAL_FOLDER)
    if virtual not in sys.path:
        sys.path.insert(0, virtual)
    paths = os.environ.get("PYTHONPATH", "")
    if virtual not in paths.split(os.pathsep):
        os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, (virtual, paths)))
    import _webauthn  # noqa: F401  (now, so that a broken install fails here, once)

    if _loaded_from("_webauthn") != VIRTUAL_FOLDER:
        raise pytest.UsageError(f"_webauthn came from {_loaded_from('_webauthn')}, not from {VIRTUAL_FOLDER}")


def _keep_system_platform() -> None:
    folder = str(VIRTUAL_FOLDER)
    if folder in sys.path or _loaded_from("_webauthn") == VIRTUAL_FOLDER:
        raise pytest.UsageError(
            f"--webauthn-platform=system, but the import path names the virtual platform's folder ({folder}), "
            "through PYTHONPATH or sys.path")
