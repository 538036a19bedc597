"""The source distribution is made from the checkout as any build leaves it,
the Windows build under Wine included (scripts/test-windows.sh runs this file
again after it): nothing inside the tree leads out of it, so a tool that
follows links (the sdist's file walk, an indexer, grep -R) stays inside."""

import os
import subprocess
import sys
import tarfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]


def folders_linked_from_outside_the_tree(root: Path) -> list[str]:
    found = []
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = Path(folder, name)
            if path.is_symlink():
                target = path.resolve()
                if target.is_dir() and target != root and root not in target.parents:
                    found.append(f"{path.relative_to(root)} -> {target}")
    return found


def test_no_link_in_the_checkout_leads_to_a_folder_outside_it():
    assert folders_linked_from_outside_the_tree(ROOT) == []


def test_a_link_out_of_the_tree_is_found(tmp_path):
    (tmp_path / "tree" / "prefix").mkdir(parents=True)
    (tmp_path / "tree" / "prefix" / "z:").symlink_to("/")
    (tmp_path / "tree" / "inside").symlink_to(tmp_path / "tree" / "prefix")
    assert folders_linked_from_outside_the_tree(tmp_path / "tree") == ["prefix/z: -> /"]


def test_the_sdist_is_made_from_the_checkout(tmp_path):
    # What `python -m build --sdist` asks of the build backend, without the
    # isolated environment it would download first.
    made = subprocess.run(
        [sys.executable, "-c", "import sys\nfrom scikit_build_core.build import build_sdist\n"
         "print(build_sdist(sys.argv[1]))", str(tmp_path)],
        cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert made.returncode == 0, made.stderr
    [sdist] = tmp_path.glob("quillet_webauthn-*.tar.gz")
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    assert {"pyproject.toml", "CMakeLists.txt", "platform/winplat/webauthn.h",
            "python/quillet_webauthn/__init__.py", "windows/zig-x86_64-windows.cmake"} <= names
    assert not {name for name in names if name.split("/", 1)[0] in {"build", ".venv"}}
