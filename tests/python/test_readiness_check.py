"""The readiness check (`python -m quillet_webauthn`) where `_webauthn`
cannot load: a system without Windows' WebAuthn library hears which library
is missing and which Windows has it, not the loader's bare "Module not found"."""

import os
import subprocess
import sys

import pytest

from quillet_webauthn.__main__ import FIRST_WINDOWS, SYSTEM_LIBRARY, missing_system_library

LOADER = "DLL load failed while importing _webauthn: Module not found."


@pytest.mark.parametrize(("message", "system_has_it", "named"), [
    pytest.param(LOADER, False, True, id="no webauthn.dll"),
    pytest.param(LOADER, True, False, id="webauthn.dll there, another dependency missing"),
    pytest.param("No module named '_webauthn'", False, False, id="not installed"),
])
def test_names_the_missing_system_library(message, system_has_it, named):
    asked = []

    def system_has(library):
        asked.append(library)
        return system_has_it

    said = missing_system_library(ImportError(message), system_has)
    if named:
        assert SYSTEM_LIBRARY in said and FIRST_WINDOWS in said and LOADER in said
    else:
        assert said is None
    assert asked in ([], [SYSTEM_LIBRARY])


def test_the_check_says_why_it_cannot_run(tmp_path):
    """The command itself, with `_webauthn` failing as Windows' loader fails it."""
    (tmp_path / "sitecustomize.py").write_text(
        "import sys, importlib.abc\n"
        "class NoDll(importlib.abc.MetaPathFinder):\n"
        "    def find_spec(self, name, path, target=None):\n"
        f"        if name == '_webauthn': raise ImportError({LOADER!r})\n"
        "sys.meta_path.insert(0, NoDll())\n"
        "import ctypes\n"
        "def no_library(name, *args, **kwargs): raise OSError(name)\n"
        "ctypes.WinDLL = no_library\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(tmp_path), os.environ.get("PYTHONPATH")])))
    done = subprocess.run([sys.executable, "-m", "quillet_webauthn"], capture_output=True, text=True, env=env,
                          timeout=60)
    assert done.returncode == 2, done.stdout + done.stderr
    assert f"python -m quillet_webauthn: _webauthn cannot load: this system has no {SYSTEM_LIBRARY}" in done.stderr
    assert "Traceback" not in done.stderr
