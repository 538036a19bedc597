"""The installed type stubs match the built modules, so they cannot drift."""

import ast
import importlib
import subprocess
import sys
from pathlib import Path

import pytest


MODULES = ["_webauthn", "_webauthn_platform"]
ROOT = Path(__file__).resolve().parents[2]


def stub_file(module):
    for path in sys.path:
        candidate = Path(path) / f"{module}-stubs" / "__init__.pyi"
        if candidate.exists():
            return candidate
    pytest.fail(f"no installed stubs for {module}")


def parameters(function: ast.FunctionDef):
    """(kind, name, default) for each parameter; a default of ... matches any."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    out = [("positional", a.arg, d) for a, d in zip(positional, defaults)]
    out += [("keyword", a.arg, d) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [(kind, name, _value(default)) for kind, name, default in out]


def _value(node):
    return None if node is None else ast.literal_eval(node)


def runtime_signature(module, name):
    """The signature pybind11 writes on the first line of the docstring."""
    first_line = getattr(importlib.import_module(module), name).__doc__.splitlines()[0]
    tree = ast.parse(f"def {first_line}: ...")
    return tree.body[0]


def test_stubtest_finds_no_difference():
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", *MODULES], capture_output=True, text=True,
                          cwd=ROOT / "tests")
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("module", ["_webauthn", "_webauthn_platform"])
def test_stub_parameters_match_the_runtime_signatures(module):
    # stubtest cannot read a builtin's parameters; pybind11 states them in the docstring.
    tree = ast.parse(stub_file(module).read_text())
    functions = [node for node in tree.body if isinstance(node, ast.FunctionDef)]
    assert functions
    for function in functions:
        expected = parameters(runtime_signature(module, function.name))
        for (kind, name, default), (want_kind, want_name, want_default) in zip(parameters(function), expected,
                                                                                strict=True):
            assert (kind, name) == (want_kind, want_name), function.name
            if default is not Ellipsis:
                assert default == want_default, f"{function.name}({name}=...)"


def test_our_own_python_code_type_checks_against_the_stubs():
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "python/quillet_webauthn", "examples"],
                          capture_output=True, text=True, cwd=ROOT)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_fixtures_type_is_the_control_module_whole(tmp_path):
    # quillet_webauthn.VirtualPlatform types the webauthn_platform fixture; it must name every
    # control the stubs have, and mypy must find the module itself a VirtualPlatform.
    stub = ast.parse(stub_file("_webauthn_platform").read_text())
    controls = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    controls |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    protocol_source = ROOT / "python" / "quillet_webauthn" / "virtual_platform.py"
    [protocol] = [node for node in ast.parse(protocol_source.read_text()).body
                  if isinstance(node, ast.ClassDef) and node.name == "VirtualPlatform"]
    members = {node.name for node in protocol.body if isinstance(node, ast.FunctionDef)}
    members |= {node.target.id for node in protocol.body if isinstance(node, ast.AnnAssign)}
    assert members == controls

    check = tmp_path / "check_platform_type.py"
    check.write_text("import _webauthn_platform\nfrom quillet_webauthn import VirtualPlatform\n\n"
                     "platform: VirtualPlatform = _webauthn_platform\n")
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(check)],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
