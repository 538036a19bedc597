"""`pip wheel .` and `auditwheel repair` give a wheel that stands on its own:
installed into a fresh Python 3.12 environment with nothing but its own
dependencies (ada-url, publicsuffixlist, cbor2, cryptography), it imports,
runs the demo and the readiness check, and needs no shared library but the
system's and its own."""

import json
import os
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
BIN = Path(sys.executable).parent
# What every Linux system has; anything else must come inside the wheel.
SYSTEM_LIBRARIES = {"linux-vdso.so.1", "libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                    "ld-linux-x86-64.so.2", "libpthread.so.0", "libdl.so.2"}


def run(*args, **kwargs):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args}\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("wheel")
    env = dict(os.environ, PATH=f"{BIN}{os.pathsep}{os.environ['PATH']}")  # auditwheel runs patchelf
    run(sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps", "-w", tmp / "built",
        f"--config-settings=build-dir={ROOT}/build/wheel", ROOT, cwd=ROOT, env=env)
    [built] = (tmp / "built").glob("*.whl")
    run(BIN / "auditwheel", "repair", "-w", tmp / "repaired", built, env=env)
    [repaired] = (tmp / "repaired").glob("*.whl")
    run(sys._base_executable, "-m", "venv", tmp / "fresh")
    python = tmp / "fresh" / "bin" / "python"
    # Its dependencies from the index, at the versions the project pins.
    run(python, "-m", "pip", "install", "-q", "-c", ROOT / "requirements-dev.txt", repaired)
    return {"wheel": repaired, "python": python, "cwd": tmp}


def test_repaired_wheel_is_manylinux_and_carries_its_libraries(installed):
    assert "manylinux" in installed["wheel"].name
    names = zipfile.ZipFile(installed["wheel"]).namelist()
    assert "_webauthn.libs/libwinhttp.so" in names  # loaded at run time, so no linker would notice it missing
    assert any(name.startswith("_webauthn-stubs/") for name in names)


def test_only_system_libraries_come_from_outside(installed):
    site = Path(run(installed["python"], "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])").strip())
    shared = [p for p in site.rglob("*.so*") if "pip" not in p.parts and "_distutils_hack" not in p.parts]
    assert len(shared) >= 10
    for library in shared:
        for line in run("ldd", library).splitlines():
            name, _, where = line.strip().partition(" => ")
            name = Path(name.split()[0]).name
            assert "not found" not in where, f"{library.name}: {line}"
            assert name in SYSTEM_LIBRARIES or str(site) in where, f"{library.name} needs {line.strip()}"


def test_fresh_environment_runs_the_demo_and_the_check(installed):
    demo = run(installed["python"], ROOT / "examples" / "demo.py", cwd=installed["cwd"])
    assert "transport            internal" in demo
    report = json.loads(run(installed["python"], "-m", "quillet_webauthn", "--round-trip", cwd=installed["cwd"]))
    assert list(report["status"]) == ["api_version", "platform_available", "ngc_ready", "ngc_error_flags",
                                      "ngc_errors", "bluetooth_available", "network_available", "ngc_container"]
    # Nothing else installed: the round trip runs but cannot verify without the 'verify' extra.
    assert report["round_trip"]["verified"] is None
    assert report["round_trip"]["assertion_counter"] > report["round_trip"]["registration_counter"]


FRESH_TEST = '''
import quillet_webauthn

def test_registers_with_the_fixture(webauthn_platform):
    options = {"rp": {"id": "example.com", "name": "E"}, "user": {"id": "dTE", "name": "alice", "displayName": "Alice"},
               "challenge": "AAEC", "pubKeyCredParams": [{"type": "public-key", "alg": -7}]}
    response = quillet_webauthn.register(options, "https://example.com")
    assert [c["rp_id"] for c in webauthn_platform.credentials()] == ["example.com"]
    assert response["type"] == "public-key"
'''


def test_pytest_in_the_fresh_environment_finds_the_fixture(installed, tmp_path):
    # pytest is all that is installed beside the wheel and its dependencies.
    run(installed["python"], "-m", "pip", "install", "-q", "pytest")
    listed = run(installed["python"], "-m", "pytest", "--fixtures", "-p", "no:cacheprovider", cwd=tmp_path)
    assert "webauthn_platform -- " in listed and "The virtual WebAuthn platform, fresh for this test" in listed
    (tmp_path / "test_fresh.py").write_text(FRESH_TEST)
    passed = run(installed["python"], "-m", "pytest", "-q", "-p", "no:cacheprovider", "test_fresh.py", cwd=tmp_path)
    assert "1 passed" in passed
