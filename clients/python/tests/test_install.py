"""The package installs without the network, as its README says."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import PACKAGE_ROOT


def test_installs_into_a_virtual_environment_without_the_network(tmp_path: Path) -> None:
    pytest.importorskip("ensurepip")
    # A copy, so that the build leaves nothing in the checkout.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build",
                                                                         "*.egg-info"))
    environment = tmp_path / "env"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(environment)], check=True,
                   timeout=120)
    python = environment / "bin" / "python"
    done = subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-index", "--no-build-isolation",
                           str(source)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    done = subprocess.run([str(python), "-c", "import varnex, varnex.cli; print(varnex.__file__)"],
                          capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    assert Path(done.stdout.strip()).is_relative_to(environment)
    done = subprocess.run([str(environment / "bin" / "varnex"), "--help"], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0 and "identify" in done.stdout
