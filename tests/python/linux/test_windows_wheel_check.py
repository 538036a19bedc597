"""scripts/windows-check-wheel.py's rule for the C runtime of what ships to
Windows: CPython's own, the Universal CRT, and never msvcrt.dll beside it."""

import importlib.util
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
_spec = importlib.util.spec_from_file_location("windows_check_wheel", ROOT / "scripts" / "windows-check-wheel.py")
check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check)

UCRT = ["api-ms-win-crt-heap-l1-1-0.dll", "api-ms-win-crt-runtime-l1-1-0.dll"]


@pytest.mark.parametrize(("imports", "problems"), [
    (["KERNEL32.dll", *UCRT, "python312.dll"], []),
    (["KERNEL32.dll", "ucrtbase.dll"], []),
    # What Debian's mingw-w64 links.
    (["KERNEL32.dll", "msvcrt.dll", "python312.dll"],
     ["m.pyd imports msvcrt.dll, not CPython's C runtime (the UCRT)",
      "m.pyd links no Universal CRT (api-ms-win-crt-*.dll)"]),
    (["KERNEL32.dll", "MSVCRT.DLL", *UCRT], ["m.pyd imports MSVCRT.DLL, not CPython's C runtime (the UCRT)"]),
    (["KERNEL32.dll", "msvcr100.dll", *UCRT], ["m.pyd imports msvcr100.dll, not CPython's C runtime (the UCRT)"]),
    (["KERNEL32.dll"], ["m.pyd links no Universal CRT (api-ms-win-crt-*.dll)"]),
])
def test_only_the_universal_crt_passes(imports, problems):
    assert check.c_runtime_problems("m.pyd", imports) == problems
