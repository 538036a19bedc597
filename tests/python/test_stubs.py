"""The installed type stubs match the built modules, so they cannot drift."""

import ast
import importlib
import os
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
    """(kind, name, default, annotation) for each parameter; a default of ... matches any."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    out = [("positional", a, d) for a, d in zip(positional, defaults)]
    out += [("keyword", a, d) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [(kind, arg.arg, _value(default), arg.annotation) for kind, arg, default in out]


def _value(node):
    return None if node is None else ast.literal_eval(node)


# How the stubs spell what pybind11 prints otherwise: an int parameter takes
# anything with __index__; the byte sequences are any iterable of ints (the
# stub says so more widely than pybind11 does); a Literal of texts is a str.
STUB_SPELLINGS = {
    "SupportsIndex": {"SupportsInt", "SupportsIndex"},
    "_ByteSequence": {"Sequence[SupportsInt | SupportsIndex]"},
}


def accepted_types(annotation: ast.expr, *, stub: bool) -> set[str]:
    """The members of an annotation's union, without module prefixes, in the runtime's spelling."""
    if isinstance(annotation, ast.BinOp) and isinstance(annotation.op, ast.BitOr):
        return accepted_types(annotation.left, stub=stub) | accepted_types(annotation.right, stub=stub)
    text = ast.unparse(annotation).replace("typing.", "").replace("collections.abc.", "")
    if not stub:
        return {text}
    if isinstance(annotation, ast.Subscript) and ast.unparse(annotation.value) == "Literal":
        values = ast.literal_eval(annotation.slice)
        return {type(value).__name__ for value in (values if isinstance(values, tuple) else (values,))}
    return STUB_SPELLINGS.get(text, {text})


@pytest.mark.parametrize(("stub_annotation", "runtime_annotation", "same"), [
    ("bool | None", "bool | None", True),
    ("bool | None", "bool", False),
    ("bool", "bool | None", False),
    ("SupportsIndex", "typing.SupportsInt | typing.SupportsIndex", True),
    ("SupportsIndex", "bool", False),
    ("_ByteSequence", "collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]", True),
    ("Literal['consent', 'cancel']", "str", True),
    ("Sequence[str]", "collections.abc.Sequence[str]", True),
    ("Sequence[str]", "collections.abc.Sequence[bytes]", False),
])
def test_the_type_comparison_tells_spellings_from_differences(stub_annotation, runtime_annotation, same):
    stub = accepted_types(ast.parse(stub_annotation, mode="eval").body, stub=True)
    runtime = accepted_types(ast.parse(runtime_annotation, mode="eval").body, stub=False)
    assert (stub == runtime) is same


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
        for (kind, name, default, annotation), (want_kind, want_name, want_default, want_annotation) in zip(
                parameters(function), expected, strict=True):
            assert (kind, name) == (want_kind, want_name), function.name
            if default is not Ellipsis:
                assert default == want_default, f"{function.name}({name}=...)"
            assert accepted_types(annotation, stub=True) == accepted_types(want_annotation, stub=False), \
                f"{function.name}({name}: {ast.unparse(annotation)}), but the module takes {ast.unparse(want_annotation)}"


def test_our_own_python_code_type_checks_against_the_stubs():
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "python/quillet_webauthn", "examples/demo.py"],
                          capture_output=True, text=True, cwd=ROOT)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("app", sorted(p.parent.name for p in (ROOT / "examples").glob("*/tests")))
def test_each_example_app_type_checks_against_the_kits_types(app):
    # Each app is a project of its own (its own conftest and modules), written as a user writes one:
    # every body checked, not annotated strictly; Django ships no type information.
    done = subprocess.run([sys.executable, "-m", "mypy", "--check-untyped-defs", "--ignore-missing-imports",
                           "--cache-dir", os.devnull, "."], capture_output=True, text=True,
                          cwd=ROOT / "examples" / app)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_fixtures_type_is_the_control_module_whole(tmp_path):
    # quillet_webauthn.VirtualPlatform types the webauthn_platform fixture: its PlatformControls
    # must name every control the stubs have, and mypy must find the module itself PlatformControls.
    stub = ast.parse(stub_file("_webauthn_platform").read_text())
    controls = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    controls |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    protocol_source = ROOT / "python" / "quillet_webauthn" / "virtual_platform.py"
    [protocol] = [node for node in ast.parse(protocol_source.read_text()).body
                  if isinstance(node, ast.ClassDef) and node.name == "PlatformControls"]
    members = {node.name for node in protocol.body if isinstance(node, ast.FunctionDef)}
    members |= {node.target.id for node in protocol.body if isinstance(node, ast.AnnAssign)}
    assert members == controls

    check = tmp_path / "check_platform_type.py"
    check.write_text("import _webauthn_platform\nfrom quillet_webauthn.virtual_platform import PlatformControls\n\n"
                     "platform: PlatformControls = _webauthn_platform\n")
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(check)],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
