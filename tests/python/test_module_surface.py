"""The module as Python sees it: definition, function table, docstrings,
argument matching and its TypeError texts, re-import."""

import importlib
import subprocess
import sys

import pytest

import _webauthn

SEQUENCE = "collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]"
SIGNATURES = {
    "get_version": "() -> str",
    "make_credential": "(rp_id: str, user_name: str, hint: str = '') -> dict",
    "get_assertion": f"(rp_id: str, credential_id: {SEQUENCE}, challenge: {SEQUENCE}, hint: str = '') -> dict",
    "get_platform_status": "() -> dict",
}
DOCS = {
    "get_version": "Get native module version",
    "make_credential": "Create a WebAuthn credential",
    "get_assertion": "Get WebAuthn assertion (signature)",
    "get_platform_status": "Get platform authenticator status",
}


def incompatible(name, invoked_with):
    return (
        f"{name}(): incompatible function arguments. The following argument types are supported:\n"
        f"    1. {SIGNATURES[name]}\n\nInvoked with: {invoked_with}"
    )


def test_version():
    assert _webauthn.get_version() == "0.3.0a7"


def test_module_has_no_docstring_and_only_its_functions_in_table_order():
    assert _webauthn.__doc__ is None
    public = [name for name in vars(_webauthn) if not name.startswith("__")]
    assert public == list(SIGNATURES)


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_docstring_is_signature_then_text(name):
    assert getattr(_webauthn, name).__doc__ == f"{name}{SIGNATURES[name]}\n\n{DOCS[name]}\n"


def test_get_version_refuses_arguments_with_pybind11_text():
    with pytest.raises(TypeError) as raised:
        _webauthn.get_version(1)
    assert str(raised.value) == incompatible("get_version", "1")
    with pytest.raises(TypeError) as raised:
        _webauthn.get_version(x="é")
    assert str(raised.value) == incompatible("get_version", "kwargs: x='é'")


def test_reimport_gives_the_same_module_object():
    functions = {name: getattr(_webauthn, name) for name in SIGNATURES}
    del sys.modules["_webauthn"]
    again = importlib.import_module("_webauthn")
    assert again is _webauthn
    assert {name: getattr(again, name) for name in SIGNATURES} == functions


def test_module_refuses_sub_interpreters():
    # The interpreter itself enforces the module's multiple-interpreters slot.
    code = (
        "import _xxsubinterpreters as interpreters\n"
        "interp = interpreters.create()\n"
        "try:\n"
        "    interpreters.run_string(interp, 'import _webauthn')\n"
        "except interpreters.RunFailedError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "ImportError" in out
    assert "module _webauthn does not support loading in subinterpreters" in out
