"""Sphinx configuration: Markdown pages (MyST), the furo theme, and reference
pages generated from the installed package (sphinx.ext.autodoc), built
strictly by scripts/docs.sh (-W --keep-going -n: every warning, an unresolved
reference included, fails the build)."""

from importlib import metadata

project = "quillet-webauthn"
release = metadata.version("quillet-webauthn")
version = release
copyright = "Quillet"

extensions = ["myst_parser", "sphinx.ext.autodoc"]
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
