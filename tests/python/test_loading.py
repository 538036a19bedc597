"""Loading the module file by its path, and the interpreter-version guard.
(linux/test_platform_libraries.py: the stand-ins bound at load time.)"""

import glob
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import _webauthn

MODULE_FILE = Path(_webauthn.__file__)

LOAD_BY_PATH = """
import importlib.util, sys
spec = importlib.util.spec_from_file_location("_webauthn", sys.argv[1])
try:
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    print("loaded", module.get_version())
except ImportError as error:
    print("ImportError:", error)
"""


def other_python(version):
    """An interpreter of another minor version, from pyenv or PATH."""
    candidates = []
    try:
        root = subprocess.run(["pyenv", "root"], capture_output=True, text=True, check=True).stdout.strip()
        candidates += sorted(glob.glob(f"{root}/versions/{version}.*/bin/python{version}"), reverse=True)
    except (OSError, subprocess.CalledProcessError):
        pass
    found = shutil.which(f"python{version}")
    candidates += [found] if found else []
    return candidates[0] if candidates else None


def load_by_path(python, path):
    return subprocess.run([python, "-c", LOAD_BY_PATH, str(path)], capture_output=True, text=True,
                          timeout=60).stdout.strip()


def test_other_interpreter_gets_the_version_mismatch_error():
    python313 = other_python("3.13")
    if python313 is None:
        pytest.skip("no Python 3.13 on this machine")
    version = subprocess.run([python313, "-c", "import sys; print(sys.version)"], capture_output=True,
                             text=True, check=True).stdout.strip()
    assert load_by_path(python313, MODULE_FILE) == (
        "ImportError: Python version mismatch: module was compiled for Python 3.12, "
        f"but the interpreter version is incompatible: {version}."
    )


def test_same_interpreter_loads_by_path():
    assert load_by_path(sys.executable, MODULE_FILE) == "loaded 0.3.0a7"
