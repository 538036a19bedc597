"""The module binds our Linux stand-ins of the platform libraries when it is
loaded, as it binds the DLLs on Windows: without one, the import fails."""

import os
import shutil
import sys

import pytest

from test_loading import MODULE_FILE, load_by_path

LIBS = MODULE_FILE.parent / "_webauthn.libs"


@pytest.mark.parametrize("library", ["libwebauthn.so", "libkeycredmgr.so", "libuser32.so"])
def test_missing_platform_library_fails_the_import(tmp_path, library):
    shutil.copy2(MODULE_FILE, tmp_path / MODULE_FILE.name)
    shutil.copytree(LIBS, tmp_path / LIBS.name)
    os.remove(tmp_path / LIBS.name / library)
    out = load_by_path(sys.executable, tmp_path / MODULE_FILE.name)
    assert out.startswith("ImportError:")
    assert library in out
