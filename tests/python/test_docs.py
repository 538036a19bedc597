"""The reference documents every public name: each name `quillet_webauthn`
exports has an entry in docs/reference/ (an autodoc directive, which takes
its text and signature from the code, or a described class whose source the
page includes); the control module's entries come from `automodule`, whole."""

import re
from pathlib import Path

import quillet_webauthn

REFERENCE = "\n".join(page.read_text(encoding="utf-8")
                      for page in (Path(__file__).resolve().parents[2] / "docs" / "reference").glob("*.md"))


def documented(name):
    return bool(re.search(rf"^\.\. auto\w+:: quillet_webauthn\.{name}$", REFERENCE, flags=re.M)
                or re.search(rf"^```{{py:\w+}} {name}\b.*\n:module: quillet_webauthn$", REFERENCE, flags=re.M))


def test_every_public_name_has_its_entry():
    assert [name for name in quillet_webauthn.__all__ if not documented(name)] == []


def test_the_control_module_is_documented_whole():
    assert re.search(r"^\.\. automodule:: _webauthn_platform\n   :members:\n   :undoc-members:$", REFERENCE,
                     flags=re.M)
