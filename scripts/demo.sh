#!/usr/bin/env bash
# The module's main job: show the platform status, register a credential and
# have it sign a challenge, verifying the signature.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
exec .venv/bin/python examples/demo.py "$@"
