"""Every Python example in the README runs as shown: plain examples as
scripts, examples that define tests under pytest."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"
EXAMPLES = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), flags=re.S)


def test_readme_has_examples():
    assert len(EXAMPLES) >= 3


@pytest.mark.parametrize("code", EXAMPLES, ids=[f"example{i}" for i in range(1, len(EXAMPLES) + 1)])
def test_example_runs(tmp_path, code):
    if re.search(r"^def test_", code, flags=re.M):
        path = tmp_path / "test_readme_example.py"
        command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(path)]
    else:
        path = tmp_path / "readme_example.py"
        command = [sys.executable, str(path)]
    path.write_text(code, encoding="utf-8")
    done = subprocess.run(command, capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    expected = re.findall(r"print\(.*?\)\s+# (\S.*)$", code, flags=re.M)
    for line in expected:
        assert line.split(":")[0] in done.stdout, f"expected {line!r} in output:\n{done.stdout}"
