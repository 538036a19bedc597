"""Sphinx configuration: Markdown pages (MyST), the furo theme, and reference
pages generated from the installed package (sphinx.ext.autodoc), built
strictly by scripts/docs.sh (-W --keep-going -n: every warning, an unresolved
reference included, fails the build)."""

import sys
from importlib import metadata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "_ext"))

project = "quillet-webauthn"
release = metadata.version("quillet-webauthn")
version = release
copyright = "Quillet"

extensions = ["myst_parser", "sphinx.ext.autodoc", "command_help"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["requirements.txt"]
html_theme = "furo"
html_title = f"quillet-webauthn {release}"

# Headings get anchors a link can name (page.md#anchor), checked by the build.
myst_heading_anchors = 3
myst_enable_extensions = ["colon_fence", "deflist"]

autodoc_member_order = "bysource"
autodoc_typehints = "signature"

# Without a network there is no inventory of Python's own documentation to
# link against: names of the standard library and of the relying-party
# libraries the signatures mention stay plain text. Every reference to this
# project's own objects and pages must still resolve.
nitpick_ignore_regex = [
    ("py:class", r"(str|int|bool|bytes|bytearray|memoryview|float|dict|list|tuple|object|type|None|"
                 r"Exception|RuntimeError|ValueError|TypeError|KeyError|enum\.IntEnum)"),
    ("py:class", r"(typing|collections\.abc|_typeshed)\..*"),
    ("py:class", r"(Mapping|Sequence|Iterable|Iterator|Literal|SupportsIndex|SupportsInt|NotRequired|TypedDict)"),
    ("py:class", r"(webauthn|fido2|pytest|_pytest)\..*"),
    ("py:class", r"quillet_webauthn\.options\.Options"),  # a type alias: the accepted forms, said in the text
]


def _public_name(app, env, node, contnode):
    """A signature names a type by the module that defines it
    (quillet_webauthn.responses.RegistrationResponseJSON); the pages document it
    under the name users import (quillet_webauthn.RegistrationResponseJSON)."""
    target = node.get("reftarget", "")
    if node.get("refdomain") != "py" or not target.startswith("quillet_webauthn."):
        return None
    public = "quillet_webauthn." + target.rsplit(".", 1)[1]
    if public == target:
        return None
    domain = env.get_domain("py")
    return domain.resolve_xref(env, node["refdoc"], app.builder, node["reftype"], public, node, contnode)


def setup(app):
    app.connect("missing-reference", _public_name)
