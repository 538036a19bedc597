"""Checks the Windows wheel as an installer and a Windows loader would see it.

usage: windows-check-wheel.py WHEEL OBJDUMP
       windows-check-wheel.py --c-runtime OBJDUMP BINARY...

- its tag is cp312-cp312-win_amd64, in the file name and in WHEEL;
- RECORD lists every file with its right hash and size;
- it holds the module, the quillet_webauthn package, the stubs and the
  console script, and no virtual platform (no DLL, no _webauthn_platform);
- the module's import table names only Windows' own DLLs and python312.dll:
  no DLL of the compiler's runtime (libc++), nothing of the virtual platform;
- its C runtime is CPython's, the Universal CRT (api-ms-win-crt-*.dll or
  ucrtbase.dll), never msvcrt.dll.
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

TAG = "cp312-cp312-win_amd64"
MODULE = "_webauthn.cp312-win_amd64.pyd"
REQUIRED = (MODULE, "quillet_webauthn/__init__.py", "quillet_webauthn/__main__.py",
            "quillet_webauthn/round_trip.py", "quillet_webauthn/py.typed", "_webauthn-stubs/__init__.pyi")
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


def imported_dlls(module: bytes, objdump: str) -> list[str]:
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder, MODULE)
        path.write_bytes(module)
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


def main(wheel_path: str, objdump: str) -> int:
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
        if "quillet-webauthn-check = quillet_webauthn.__main__:main" not in \
                wheel.read(f"{dist_info}/entry_points.txt").decode():
            problems.append("entry_points.txt lacks the console script quillet-webauthn-check")
        problems += [f"virtual platform inside: {name}" for name in names
                     if name.lower().endswith(".dll") or name.startswith("_webauthn_platform")]
        dlls = imported_dlls(wheel.read(MODULE), objdump) if MODULE in names else []
    print(f"{MODULE} imports: {', '.join(dlls)}")
    problems += [f"{MODULE} imports {dll}, not a system DLL" for dll in dlls
                 if dll.lower() not in ALLOWED_DLLS and not is_ucrt(dll) and not dll.lower().startswith("msvcr")]
    problems += c_runtime_problems(MODULE, dlls)
    for problem in problems:
        print(f"wheel check: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--c-runtime"]:
        sys.exit(check_c_runtime(sys.argv[2], sys.argv[3:]))
    sys.exit(main(*sys.argv[1:]))
