# SPDX-License-Identifier: MIT
"""Shared fixtures: where the repository's vector file and the velkmsg tool are.

Set VELKMSG_STRICT=1 (scripts/python-test.sh does) to make a missing vector
file or tool a failure rather than a skip."""
import os
import pathlib

import pytest

try:  # no example database left in the tree; every run starts from the same seed
    from hypothesis import settings

    settings.register_profile("velkmsg", database=None, derandomize=True)
    settings.load_profile("velkmsg")
except ImportError:
    pass

ROOT = pathlib.Path(__file__).resolve().parents[2]
STRICT = os.environ.get("VELKMSG_STRICT") == "1"


def _missing(what: str):
    if STRICT:
        pytest.fail(f"{what} (VELKMSG_STRICT=1)")
    pytest.skip(what)


@pytest.fixture(scope="session")
def tool_path() -> pathlib.Path:
    """The velkmsg tool: $VELKMSG_TOOL, else build/dev/tools/velkmsg."""
    path = pathlib.Path(os.environ.get("VELKMSG_TOOL") or ROOT / "build" / "dev" / "tools" / "velkmsg")
    if not os.access(path, os.X_OK):
        _missing(f"no velkmsg tool at {path}; build it or set VELKMSG_TOOL")
    return path
