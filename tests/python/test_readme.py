"""Every Python example in the README and in the documentation (docs/**/*.md)
runs as shown and does what the page says of it: a plain example prints
exactly the lines its `# comments` promise, in order; an example that defines
tests passes every one of them under pytest. Examples run with the Flask
example app importable (`from app import create_app`), as its own tests have
it. A page that documents controls of the virtual platform names them in its
front matter (`controls: [...]`); its examples are skipped, saying so, in a
build whose platform lacks them. A block that is not Python says what it is (```text, ```sh, ...), so no
block escapes by being unmarked; the example apps' own files, which the pages
include, run in their own suites (examples/*/tests)."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import _webauthn_platform

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
FENCE = re.compile(r"^(`{3,})([^\n]*)\n(.*?)^\1$", flags=re.S | re.M)
PYTHON = ("python", "{code-block} python", "{code} python")
# print(...)  # what it prints[: a note]
PROMISE = re.compile(r"print\(.*\)\s+# (.+)$", flags=re.M)


def fenced_blocks(path):
    return [(info.strip(), body) for _, info, body in FENCE.findall(path.read_text(encoding="utf-8"))]


def python_blocks(path):
    return [body for info, body in fenced_blocks(path) if info in PYTHON]


FRONT_MATTER = re.compile(r"\A---\n(.*?)^---$", flags=re.S | re.M)


def page_controls(path):
    """The virtual platform's controls a page's examples need, from its front matter."""
    matter = FRONT_MATTER.match(path.read_text(encoding="utf-8"))
    listed = re.search(r"^controls: \[(.*)\]$", matter.group(1), flags=re.M) if matter else None
    return [name.strip() for name in listed.group(1).split(",")] if listed else []


EXAMPLES = [pytest.param(path, code, id=f"{path.relative_to(ROOT)}:{n}")
            for path in PAGES for n, code in enumerate(python_blocks(path), 1)]


def promised_lines(code):
    return [promise.split(": ")[0] for promise in PROMISE.findall(code)]


def defined_tests(code):
    return re.findall(r"^def (test_\w+)\(", code, flags=re.M)


def test_every_block_says_what_it_is_and_every_python_block_promises_something():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    examples = python_blocks(ROOT / "README.md")
    assert examples and len(examples) == readme.count("```python")
    for path in PAGES:
        for info, code in fenced_blocks(path):
            assert info, f"{path.relative_to(ROOT)}: a block without a language:\n{code}"
            if info in PYTHON:
                assert promised_lines(code) or defined_tests(code), f"nothing checks this example:\n{code}"


def test_the_readme_is_short_and_starts_with_the_install_line_and_a_fixture_example():
    lines = (ROOT / "README.md").read_text(encoding="utf-8").splitlines()
    assert len(lines) <= 150
    first = "\n".join(lines[:60])
    assert "pip install quillet-webauthn" in first
    [example, *_] = python_blocks(ROOT / "README.md")
    assert example in first and "webauthn_platform" in example and defined_tests(example)


def test_the_readmes_links_into_the_repository_lead_to_files():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    targets = [t for t in re.findall(r"\]\(([^)#]+)[^)]*\)", readme) if "://" not in t]
    assert targets and [t for t in targets if not (ROOT / t).exists()] == []


@pytest.mark.parametrize("path, code", EXAMPLES)
def test_example_does_what_the_page_says(tmp_path, path, code):
    missing = [name for name in page_controls(path) if not hasattr(_webauthn_platform, name)]
    if missing:
        pytest.skip(f"the virtual platform of this build has no {', '.join(missing)}")
    if re.search(r"^from app import", code, flags=re.M):
        # The Windows test interpreter carries the verifiers, not the example apps' frameworks.
        pytest.importorskip("flask", reason="the Flask example app needs Flask, which is not installed here")
    tests = defined_tests(code)
    if tests:
        file = tmp_path / "test_page_example.py"
        command = [sys.executable, "-m", "pytest", "-q", "-rA", "-p", "no:cacheprovider", str(file)]
    else:
        file = tmp_path / "page_example.py"
        command = [sys.executable, str(file)]
    file.write_text(code, encoding="utf-8")
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        filter(None, [str(ROOT / "examples" / "flask_app"), os.environ.get("PYTHONPATH")])))
    done = subprocess.run(command, capture_output=True, text=True, cwd=tmp_path, timeout=120, env=environment)
    assert done.returncode == 0, done.stdout + done.stderr
    if tests:
        passed = re.findall(r"^PASSED \S+::(test_\w+)", done.stdout, flags=re.M)
        assert sorted(set(passed)) == sorted(tests), done.stdout   # each, however parametrized
    else:
        assert done.stdout.splitlines() == promised_lines(code)
