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
from collections.abc import Iterable, Iterator
from pathlib import Path
from types import ModuleType

import pytest

from quillet_webauthn.virtual_platform import VIRTUAL_FOLDER, VirtualPlatform, answering_platform, virtual_platform

CHOICES = ("virtual", "system")
NO_VIRTUAL_PLATFORM = (
    "no virtual WebAuthn platform: _webauthn_platform is not installed here, so _webauthn drives the "
    "system's own WebAuthn service (the session asked for it with --webauthn-platform=system, or this "
    "build of quillet-webauthn was made with -DWEBAUTHN_VIRTUAL_PLATFORM=OFF)"
)
NOT_CHOSEN = (
    "the virtual WebAuthn platform was not chosen: this session asked for the system's WebAuthn service "
    "(--webauthn-platform=system or webauthn_platform = system), so _webauthn drives it and its dialogs"
)


def pytest_addoption(parser: pytest.Parser) -> None:
    help_text = ("which platform answers _webauthn in this session on Windows: 'virtual' (default: the virtual "
                 "platform, no dialogs) or 'system' (the system's WebAuthn service and its dialogs)")
    parser.getgroup("webauthn").addoption("--webauthn-platform", choices=CHOICES, dest="webauthn_platform",
                                          help=help_text)
    parser.addini("webauthn_platform", help_text, default="virtual")


@pytest.hookimpl(tryfirst=True)
def pytest_load_initial_conftests(early_config: pytest.Config) -> None:
    choice = _choice(early_config)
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
def webauthn_platform(pytestconfig: pytest.Config) -> Iterator[VirtualPlatform]:
    """The virtual WebAuthn platform, fresh for this test (`_webauthn_platform`)."""
    platform = virtual_platform()
    if platform is None:
        pytest.skip(skip_reason(_choice(pytestconfig), VIRTUAL_FOLDER.is_dir()))
    platform.reset()
    yield platform
    platform.reset()


def skip_reason(choice: str, virtual_platform_installed: bool) -> str:
    """Why a test that needs the virtual platform does not get it."""
    return NOT_CHOSEN if choice == "system" and virtual_platform_installed else NO_VIRTUAL_PLATFORM


def _choice(config: pytest.Config) -> str:
    known = getattr(config, "known_args_namespace", None)
    flag = getattr(known, "webauthn_platform", None) if known is not None else config.getoption("webauthn_platform")
    return str(flag or config.getini("webauthn_platform"))


def same_folder(one: str | os.PathLike[str], other: str | os.PathLike[str], flavour: ModuleType = os.path) -> bool:
    """Whether two paths name one folder as this system compares them: on
    Windows without regard to letter case (`c:\\` is `C:\\`) or slash."""
    def compared(path: str | os.PathLike[str]) -> str:
        return str(flavour.normcase(flavour.normpath(os.fspath(path))))

    return compared(one) == compared(other)


def names_folder(paths: Iterable[str], folder: str | os.PathLike[str], flavour: ModuleType = os.path) -> bool:
    return any(path and same_folder(path, folder, flavour) for path in paths)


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
        if folder is not None and not same_folder(folder, VIRTUAL_FOLDER):
            raise pytest.UsageError(
                f"{name} was imported from {folder} before the pytest plugin of quillet-webauthn could bind the "
                f"session to the virtual platform ({VIRTUAL_FOLDER}); import it only in conftest files and tests, "
                f"or pass --webauthn-platform=system to test against the system's")
    virtual = str(VIRTUAL_FOLDER)
    if not names_folder(sys.path, virtual):
        sys.path.insert(0, virtual)
    paths = os.environ.get("PYTHONPATH", "")
    if not names_folder(paths.split(os.pathsep), virtual):
        os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, (virtual, paths)))
    import _webauthn  # noqa: F401  (now, so that a broken install fails here, once)

    loaded = _loaded_from("_webauthn")
    if loaded is None or not same_folder(loaded, VIRTUAL_FOLDER):
        raise pytest.UsageError(f"_webauthn came from {_loaded_from('_webauthn')}, not from {VIRTUAL_FOLDER}")


def _keep_system_platform() -> None:
    folder = str(VIRTUAL_FOLDER)
    loaded = _loaded_from("_webauthn")
    python_path = os.environ.get("PYTHONPATH", "").split(os.pathsep)
    if names_folder([*sys.path, *python_path], folder) or loaded is not None and same_folder(loaded, folder):
        raise pytest.UsageError(
            f"--webauthn-platform=system, but the import path names the virtual platform's folder ({folder}), "
            "through PYTHONPATH or sys.path")
