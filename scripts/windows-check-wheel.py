"""Checks the Windows wheel as an installer and a Windows loader would see it.

usage: windows-check-wheel.py WHEEL OBJDUMP
       windows-check-wheel.py --c-runtime OBJDUMP BINARY...

- its tag is cp312-cp312-win_amd64, in the file name and in WHEEL;
- RECORD lists every file with its right hash and size;
- it holds the module, the quillet_webauthn package, the stubs and the
  console script, and the virtual platform for test sessions in
  quillet_webauthn/_virtual: a test build of the module, _webauthn_platform
  and the stand-in DLLs, named quillet_virtual_*.dll (so no load of a system
  DLL by name can reach one), and nothing else; no DLL or module of it
  anywhere else;
- the application's module imports only Windows' own DLLs and python312.dll:
  no DLL of the compiler's runtime (libc++), nothing of the virtual platform;
- the test module is another file, bound to the stand-ins beside it instead
  of webauthn.dll and KeyCredMgr.dll, and otherwise to the same system DLLs;
- every module and DLL's C runtime is CPython's, the Universal CRT
  (api-ms-win-crt-*.dll or ucrtbase.dll), never msvcrt.dll.
With --c-runtime, only the last check, for each binary named (the test
build's modules and DLLs).
Prints the import tables; exits 1 with the reasons when a check fails."""

import base64
import csv
import hashlib
import io
import pathlib
import subprocess
import sys
import tempfile
import zipfile
from collections.abc import Callable

TAG = "cp312-cp312-win_amd64"
MODULE = "_webauthn.cp312-win_amd64.pyd"
VIRTUAL = "quillet_webauthn/_virtual/"
TEST_MODULE = VIRTUAL + MODULE
CONTROL_MODULE = VIRTUAL + "_webauthn_platform.cp312-win_amd64.pyd"
STAND_IN_PREFIX = "quillet_virtual_"
REQUIRED = (MODULE, TEST_MODULE, CONTROL_MODULE, "quillet_webauthn/__init__.py", "quillet_webauthn/__main__.py",
            "quillet_webauthn/round_trip.py", "quillet_webauthn/pytest_plugin.py", "quillet_webauthn/py.typed",
            "_webauthn-stubs/__init__.pyi")
# The system's libraries that the test module binds to stand-ins instead.
REPLACED_DLLS = {"webauthn.dll", "keycredmgr.dll"}
# What the module may import: the system's libraries it calls, the Universal
# CRT, and the interpreter.
ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "ole32.dll", "bthprops.cpl", "webauthn.dll",
                "keycredmgr.dll", "python312.dll"}


def is_ucrt(dll: str) -> bool:
    return dll.lower().startswith("api-ms-win-crt-") or dll.lower() == "ucrtbase.dll"


def c_runtime_problems(name: str, dlls: list[str]) -> list[str]:
    """CPython's own C runtime, the UCRT, and no other beside it."""
    # msvcrt.dll (and msvcr100.dll, ...) is a C runtime of its own, with its own heap.
    problems = [f"{name} imports {dll}, not CPython's C runtime (the UCRT)" for dll in dlls
                if dll.lower().startswith("msvcr")]
    if not any(is_ucrt(dll) for dll in dlls):
        problems.append(f"{name} links no Universal CRT (api-ms-win-crt-*.dll)")
    return problems


BINARY_SUFFIXES = (".dll", ".pyd", ".cpl", ".exe")


def layout_problems(names: list[str]) -> list[str]:
    """The virtual platform only in its folder, which holds nothing else:
    the two modules and the stand-ins, by names no system library has (the
    loader looks there first for the test module's dependencies)."""
    problems = []
    for name in names:
        folder, _, file = name.rpartition("/")
        if f"{folder}/" == VIRTUAL:
            if name not in (TEST_MODULE, CONTROL_MODULE) and not (
                    file.lower().startswith(STAND_IN_PREFIX) and file.lower().endswith(".dll")):
                problems.append(f"in {VIRTUAL}, neither a module nor a stand-in named {STAND_IN_PREFIX}*.dll: {name}")
        elif name != MODULE and (name.lower().endswith(BINARY_SUFFIXES) or name.startswith("_webauthn_platform.")):
            problems.append(f"virtual platform outside {VIRTUAL}: {name}")
    return problems


def application_module_problems(dlls: list[str]) -> list[str]:
    return [f"{MODULE} imports {dll}, not a system DLL" for dll in dlls
            if dll.lower() not in ALLOWED_DLLS and not is_ucrt(dll) and not dll.lower().startswith("msvcr")]


def test_module_problems(dlls: list[str], stand_ins: set[str]) -> list[str]:
    """Bound to the stand-ins (`stand_ins`: the DLL names in its folder) in
    place of the system's WebAuthn and key credential manager."""
    problems = []
    for dll in dlls:
        lower = dll.lower()
        if lower in REPLACED_DLLS:
            problems.append(f"{TEST_MODULE} imports the system's {dll}, not its stand-in")
        elif lower not in stand_ins and lower not in ALLOWED_DLLS and not is_ucrt(dll) \
                and not lower.startswith("msvcr"):
            problems.append(f"{TEST_MODULE} imports {dll}, neither a system DLL nor a stand-in beside it")
    if not any(dll.lower() in stand_ins for dll in dlls):
        problems.append(f"{TEST_MODULE} imports no stand-in")
    return problems


def record_problems(wheel: zipfile.ZipFile, record_name: str) -> list[str]:
    problems = []
    listed = set()
    for row in csv.reader(io.TextIOWrapper(wheel.open(record_name), encoding="utf-8")):
        if not row:
            continue
        name, digest, size = row
        listed.add(name)
        if name == record_name:
            continue
        data = wheel.read(name)
        algorithm, _, expected = digest.partition("=")
        actual = base64.urlsafe_b64encode(hashlib.new(algorithm, data).digest()).rstrip(b"=").decode()
        if actual != expected or int(size) != len(data):
            problems.append(f"RECORD does not match {name}")
    unlisted = set(wheel.namelist()) - listed
    problems += [f"not in RECORD: {name}" for name in sorted(unlisted)]
    return problems


def imported_dlls(binary: bytes, objdump: str) -> list[str]:
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder, "binary")
        path.write_bytes(binary)
        return imported_dlls_of(path, objdump)


def imported_dlls_of(path: pathlib.Path, objdump: str) -> list[str]:
    table = subprocess.run([objdump, "-p", str(path)], check=True, capture_output=True, text=True).stdout
    return [line.split("DLL Name:", 1)[1].strip() for line in table.splitlines() if "DLL Name:" in line]


def check_c_runtime(objdump: str, binaries: list[str]) -> int:
    problems = []
    for binary in map(pathlib.Path, binaries):
        dlls = imported_dlls_of(binary, objdump)
        print(f"{binary.name} imports: {', '.join(dlls)}")
        problems += c_runtime_problems(binary.name, dlls)
    for problem in problems:
        print(f"C runtime check: {problem}", file=sys.stderr)
    return 1 if problems or not binaries else 0


def wheel_problems(wheel_path: str, imports_of: Callable[[bytes], list[str]]) -> list[str]:
    """Everything but the import tables' printing; `imports_of` reads a
    binary's imported DLL names."""
    problems = []
    if not pathlib.Path(wheel_path).name.endswith(f"-{TAG}.whl"):
        problems.append(f"the file name does not end in -{TAG}.whl")
    with zipfile.ZipFile(wheel_path) as wheel:
        names = wheel.namelist()
        dist_info = next(name.split("/")[0] for name in names if name.endswith(".dist-info/WHEEL"))
        wheel_file = wheel.read(f"{dist_info}/WHEEL").decode()
        if f"Tag: {TAG}" not in wheel_file.splitlines() or "Root-Is-Purelib: false" not in wheel_file:
            problems.append(f"WHEEL does not say Tag: {TAG} and Root-Is-Purelib: false")
        problems += record_problems(wheel, f"{dist_info}/RECORD")
        problems += [f"missing: {name}" for name in REQUIRED if name not in names]
        entry_points = wheel.read(f"{dist_info}/entry_points.txt").decode()
        if "quillet-webauthn-check = quillet_webauthn.__main__:main" not in entry_points:
            problems.append("entry_points.txt lacks the console script quillet-webauthn-check")
        if "quillet_webauthn = quillet_webauthn.pytest_plugin" not in entry_points:
            problems.append("entry_points.txt lacks the pytest plugin")
        problems += layout_problems(names)
        binaries = {name: imports_of(wheel.read(name)) for name in names if name.lower().endswith(BINARY_SUFFIXES)}
        if MODULE in names and TEST_MODULE in names and wheel.read(MODULE) == wheel.read(TEST_MODULE):
            problems.append(f"{MODULE} and {TEST_MODULE} are the same file")
    for name, dlls in binaries.items():
        print(f"{name} imports: {', '.join(dlls)}")
        problems += c_runtime_problems(name, dlls)
    problems += application_module_problems(binaries.get(MODULE, []))
    stand_ins = {name[len(VIRTUAL):].lower() for name in binaries
                 if name.startswith(VIRTUAL) and name.lower().endswith(".dll")}
    if TEST_MODULE in binaries:
        problems += test_module_problems(binaries[TEST_MODULE], stand_ins)
    return problems


def main(wheel_path: str, objdump: str) -> int:
    problems = wheel_problems(wheel_path, lambda binary: imported_dlls(binary, objdump))
    for problem in problems:
        print(f"wheel check: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--c-runtime"]:
        sys.exit(check_c_runtime(sys.argv[2], sys.argv[3:]))
    sys.exit(main(*sys.argv[1:]))
