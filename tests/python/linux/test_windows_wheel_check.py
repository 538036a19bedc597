"""scripts/windows-check-wheel.py's rules for what ships to Windows: CPython's
own C runtime, the Universal CRT, and never msvcrt.dll beside it; the
application's module bound to the system's DLLs, and the virtual platform
only in its own folder, bound only to the test build of the module there."""

import base64
import csv
import hashlib
import importlib.util
import io
import zipfile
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


# A wheel whose binaries are their import tables: a line of DLL names each.
SYSTEM = ["KERNEL32.dll", "USER32.dll", "ole32.dll", "bthprops.cpl", *UCRT, "python312.dll"]
GOOD = {
    check.MODULE: ["webauthn.dll", "KeyCredMgr.dll", *SYSTEM],
    check.TEST_MODULE: ["quillet_virtual_webauthn.dll", "quillet_virtual_KeyCredMgr.dll", *SYSTEM],
    check.CONTROL_MODULE: ["quillet_virtual_webauthn.dll", "quillet_virtual_winplat_core.dll", *SYSTEM],
    check.VIRTUAL + "quillet_virtual_webauthn.dll": ["quillet_virtual_winplat_core.dll", "bcrypt.dll", *UCRT],
    check.VIRTUAL + "quillet_virtual_KeyCredMgr.dll": ["quillet_virtual_winplat_core.dll", *UCRT],
    check.VIRTUAL + "quillet_virtual_winplat_core.dll": ["KERNEL32.dll", *UCRT],
}


def imports_of(binary):
    return [name for name in binary.decode().split(",") if name]


def make_wheel(folder, binaries):
    files = {name: ",".join(dlls).encode() for name, dlls in binaries.items()}
    files.update({name: b"" for name in check.REQUIRED if name not in files and not name.endswith(".pyd")})
    dist_info = "quillet_webauthn-1.0.dist-info"
    files[f"{dist_info}/WHEEL"] = f"Wheel-Version: 1.0\nRoot-Is-Purelib: false\nTag: {check.TAG}\n".encode()
    files[f"{dist_info}/entry_points.txt"] = (b"[console_scripts]\nquillet-webauthn-check = quillet_webauthn.__main__:main\n"
                                              b"[pytest11]\nquillet_webauthn = quillet_webauthn.pytest_plugin\n")
    record = io.StringIO()
    writer = csv.writer(record)
    for name, data in files.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        writer.writerow([name, f"sha256={digest}", len(data)])
    writer.writerow([f"{dist_info}/RECORD", "", ""])
    path = folder / f"quillet_webauthn-1.0-{check.TAG}.whl"
    with zipfile.ZipFile(path, "w") as wheel:
        for name, data in files.items():
            wheel.writestr(name, data)
        wheel.writestr(f"{dist_info}/RECORD", record.getvalue())
    return path


def without(name):
    return {key: value for key, value in GOOD.items() if key != name}


def with_(name, dlls):
    return {**GOOD, name: dlls}


# Each case breaks one rule of where the virtual platform may sit and what binds it.
@pytest.mark.parametrize(("binaries", "problems"), [
    pytest.param(GOOD, [], id="as built"),
    pytest.param(with_("webauthn.dll", ["quillet_virtual_winplat_core.dll", *UCRT]),
                 ["virtual platform outside quillet_webauthn/_virtual/: webauthn.dll"], id="stand-in beside the module"),
    pytest.param(with_("_webauthn_platform.cp312-win_amd64.pyd", GOOD[check.CONTROL_MODULE]),
                 ["virtual platform outside quillet_webauthn/_virtual/: _webauthn_platform.cp312-win_amd64.pyd"],
                 id="control module beside the module"),
    pytest.param(with_("quillet_webauthn/quillet_virtual_webauthn.dll", UCRT),
                 ["virtual platform outside quillet_webauthn/_virtual/: quillet_webauthn/quillet_virtual_webauthn.dll"],
                 id="stand-in in the package folder"),
    pytest.param(with_(check.VIRTUAL + "webauthn.dll", UCRT),
                 ["in quillet_webauthn/_virtual/, neither a module nor a stand-in named quillet_virtual_*.dll: "
                  "quillet_webauthn/_virtual/webauthn.dll"],
                 id="stand-in under the system's name"),
    pytest.param(with_(check.VIRTUAL + "bthprops.cpl", UCRT),
                 ["in quillet_webauthn/_virtual/, neither a module nor a stand-in named quillet_virtual_*.dll: "
                  "quillet_webauthn/_virtual/bthprops.cpl"],
                 id="a system library's name beside the test module"),
    pytest.param(with_(check.TEST_MODULE, GOOD[check.MODULE]),
                 ["_webauthn.cp312-win_amd64.pyd and quillet_webauthn/_virtual/_webauthn.cp312-win_amd64.pyd are the "
                  "same file",
                  "quillet_webauthn/_virtual/_webauthn.cp312-win_amd64.pyd imports the system's webauthn.dll, not its "
                  "stand-in",
                  "quillet_webauthn/_virtual/_webauthn.cp312-win_amd64.pyd imports the system's KeyCredMgr.dll, not its "
                  "stand-in",
                  "quillet_webauthn/_virtual/_webauthn.cp312-win_amd64.pyd imports no stand-in"],
                 id="test module a copy of the application's"),
    pytest.param(with_(check.TEST_MODULE, ["quillet_virtual_webauthn.dll", "KeyCredMgr.dll", *SYSTEM]),
                 ["quillet_webauthn/_virtual/_webauthn.cp312-win_amd64.pyd imports the system's KeyCredMgr.dll, not its "
                  "stand-in"],
                 id="test module half bound"),
    pytest.param(with_(check.TEST_MODULE, ["quillet_virtual_webauthn.dll", "quillet_virtual_other.dll", *SYSTEM]),
                 ["quillet_webauthn/_virtual/_webauthn.cp312-win_amd64.pyd imports quillet_virtual_other.dll, neither a "
                  "system DLL nor a stand-in beside it"],
                 id="test module needs a stand-in the wheel lacks"),
    pytest.param(with_(check.MODULE, ["quillet_virtual_webauthn.dll", *SYSTEM]),
                 ["_webauthn.cp312-win_amd64.pyd imports quillet_virtual_webauthn.dll, not a system DLL"],
                 id="application module bound to a stand-in"),
    pytest.param(without(check.TEST_MODULE),
                 ["missing: quillet_webauthn/_virtual/_webauthn.cp312-win_amd64.pyd"], id="no test module"),
    pytest.param(with_(check.VIRTUAL + "quillet_virtual_webauthn.dll", ["msvcrt.dll"]),
                 ["quillet_webauthn/_virtual/quillet_virtual_webauthn.dll imports msvcrt.dll, not CPython's C runtime "
                  "(the UCRT)",
                  "quillet_webauthn/_virtual/quillet_virtual_webauthn.dll links no Universal CRT (api-ms-win-crt-*.dll)"],
                 id="stand-in on another C runtime"),
])
def test_the_virtual_platform_stays_in_its_folder_bound_only_to_the_test_module(tmp_path, binaries, problems):
    assert sorted(check.wheel_problems(str(make_wheel(tmp_path, binaries)), imports_of)) == sorted(problems)
