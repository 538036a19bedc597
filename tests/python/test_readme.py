"""Every Python example in the README runs as shown and does what the README
says of it: a plain example prints exactly the lines its `# comments`
promise, in order; an example that defines tests passes every one of them
under pytest."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

README = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
EXAMPLES = re.findall(r"^```python\n(.*?)^```$", README, flags=re.S | re.M)
# print(...)  # what it prints[: a note]
PROMISE = re.compile(r"print\(.*\)\s+# (.+)$", flags=re.M)


def promised_lines(code):
    return [promise.split(": ")[0] for promise in PROMISE.findall(code)]


def defined_tests(code):
    return re.findall(r"^def (test_\w+)\(", code, flags=re.M)


def test_every_python_block_is_an_example_that_promises_something():
    assert EXAMPLES and len(EXAMPLES) == README.count("```python")
    for code in EXAMPLES:
        assert promised_lines(code) or defined_tests(code), f"nothing checks this example:\n{code}"


@pytest.mark.parametrize("code", EXAMPLES, ids=[f"example{i}" for i in range(1, len(EXAMPLES) + 1)])
def test_example_does_what_the_readme_says(tmp_path, code):
    tests = defined_tests(code)
    if tests:
        path = tmp_path / "test_readme_example.py"
        command = [sys.executable, "-m", "pytest", "-q", "-rA", "-p", "no:cacheprovider", str(path)]
    else:
        path = tmp_path / "readme_example.py"
        command = [sys.executable, str(path)]
    path.write_text(code, encoding="utf-8")
    done = subprocess.run(command, capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    if tests:
        passed = re.findall(r"^PASSED \S+::(test_\w+)", done.stdout, flags=re.M)
        assert sorted(passed) == sorted(tests), done.stdout
    else:
        assert done.stdout.splitlines() == promised_lines(code)
