"""The installed package, the built library and the demonstration."""

from __future__ import annotations

import pathlib
import shutil
import email.parser
import os
import subprocess
import sys
import sysconfig
import tarfile
import zipfile

import pytest

import quorim
import quorim.errors
from implementation import COMPILED
from versions import CPYTHON, SUPPORTED

ROOT = pathlib.Path(__file__).resolve().parents[1]
SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
# The oldest and the newest supported version, as "3.X".
OLDEST, NEWEST = (f"{major}.{minor}" for major, minor in (SUPPORTED[0], SUPPORTED[-1]))
# The package files of every build: the compiled module's builds hold it beside them.
PACKAGE_FILES = ["__init__.py", "__main__.py", "errors.py", "errors.pyi", "py.typed"]
# Whether a build for this interpreter holds the compiled module (a CPython it supports, not a
# free-threaded one), rather than the plain-Python module alone.
BUILDS_COMPILED = (CPYTHON and sys.version_info[:2] in SUPPORTED
                   and not sysconfig.get_config_var("Py_GIL_DISABLED"))


def test_installed_package_holds_the_module_stubs_and_python_files_only():
    package = pathlib.Path(quorim.__file__).parent
    module = f"errors{SUFFIX}" if COMPILED else "errors.py"
    assert pathlib.Path(quorim.errors.__file__) == package / module
    files = {p.relative_to(package).as_posix() for p in package.rglob("*")
             if "__pycache__" not in p.parts}
    assert files == {*PACKAGE_FILES, module}


@pytest.mark.compiled
@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_entry_point_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", quorim.errors.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit_errors"]


def _tracked_files() -> list[str]:
    """The files of the work tree under version control, or all of them in an unpacked sdist."""
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0 and listed.stdout:
        return [name for name in listed.stdout.decode().split("\0")
                if name and (ROOT / name).is_file()]
    return [p.relative_to(ROOT).as_posix() for p in ROOT.rglob("*")
            if p.is_file() and not any(part in ("build", "dist", "__pycache__")
                                       or part.startswith(".")
                                       for part in p.relative_to(ROOT).parts)]


# Stray files a work tree may hold: neither may reach the sdist or the wheel.
STRAYS = ["notes.txt", "src/quorim/scratch.py", "src/quorim/errors/scratch.txt", "tests/notes.md"]


@pytest.fixture(scope="module")
def tree_with_strays(tmp_path_factory):
    """A copy of the work tree with stray files in it, and the files copied."""
    tree = tmp_path_factory.mktemp("tree")
    files = _tracked_files()
    for name in files:
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, tree / name)
    for name in STRAYS:
        (tree / name).write_text("stray\n")
    return tree, files


@pytest.fixture(scope="module")
def wheel(tree_with_strays, tmp_path_factory):
    """A wheel built from the copy of the work tree with stray files in it."""
    tree, _ = tree_with_strays
    directory = tmp_path_factory.mktemp("wheel")
    subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--quiet", "--no-build-isolation", "--no-deps",
         "-C", f"build-dir={directory / 'build'}", "-w", str(directory), str(tree)],
        check=True, capture_output=True)
    (built,) = directory.glob("quorim-*.whl")
    return built


@pytest.mark.build
def test_wheel_holds_the_module_stubs_python_files_and_licence_only(wheel):
    names = zipfile.ZipFile(wheel).namelist()
    package_files = sorted(n for n in names if not n.startswith("quorim-0.1.0.dist-info/"))
    built = [f"errors{SUFFIX}"] if BUILDS_COMPILED else []
    assert package_files == sorted(f"quorim/{name}" for name in [*PACKAGE_FILES, *built])
    assert sorted(n for n in names if n.startswith("quorim-0.1.0.dist-info/")) == [
        f"quorim-0.1.0.dist-info/{name}"
        for name in ("METADATA", "RECORD", "WHEEL", "licenses/LICENSE")]


@pytest.mark.build
def test_wheel_metadata_names_the_licence_and_authors_and_ships_the_licence(wheel):
    with zipfile.ZipFile(wheel) as archive:
        metadata = email.parser.Parser().parsestr(
            archive.read("quorim-0.1.0.dist-info/METADATA").decode())
        licence = archive.read("quorim-0.1.0.dist-info/licenses/LICENSE").decode()
    assert licence == (ROOT / "LICENSE").read_text()
    assert licence.startswith("MIT License\n\nCopyright (c) 2026 The quorim developers\n")
    # License-Expression and License-File are metadata 2.4; with them, no licence classifier.
    assert metadata["Metadata-Version"] == "2.4"
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("License-File") == ["LICENSE"]
    assert not [c for c in metadata.get_all("Classifier") if c.startswith("License ::")]
    assert metadata["Author"] == "The quorim developers"
    assert metadata["Requires-Python"] == f">={OLDEST}"
    # There is no project page to point to, and no invented one.
    assert not [key for key in metadata if key in ("Home-page", "Project-URL", "Download-URL")]


@pytest.mark.build
def test_sdist_holds_the_build_source_test_and_document_files_only(tree_with_strays, tmp_path):
    tree, files = tree_with_strays
    subprocess.run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir",
                    str(tmp_path), str(tree)], check=True, capture_output=True)
    (sdist,) = tmp_path.glob("quorim-*.tar.gz")
    with tarfile.open(sdist) as archive:
        names = {member.name.removeprefix("quorim-0.1.0/") for member in archive.getmembers()}
    # What only development in a checkout uses stays out: its scripts, the benchmarks, the CI
    # entry point and the dot files of tools.
    development_only = ("scripts/", "benchmarks/", ".ci/", ".")
    expected = {name for name in files if not name.startswith(development_only)}
    assert {"LICENSE", "README.md", "CMakeLists.txt", "pyproject.toml"} <= expected
    assert names == expected | {"PKG-INFO"}


def assert_demonstration(output: str) -> None:
    assert "QuorimError\n" in output and "      JobTimeoutError\n" in output
    assert "JobFailedError: Job job-42 failed: CUDA out of memory" in output
    assert "RateLimitError: Rate limit exceeded." in output
    # An example of each parameterised class's message.
    for line in ["JobTimeoutError: Job job-43 timed out after 300 seconds",
                 "RateLimitError: Rate limit exceeded. Retry after 60 seconds.",
                 "InsufficientCreditsError: Insufficient credits: need $12.50, have $3.25. ",
                 "GPUUnavailableError: GPU type 'H100' is not available. Available: A100, L4",
                 "GPUUnavailableError: GPU type 'B200' is not available\n"]:
        assert line in output


def test_demonstration_prints_the_tree_and_caught_errors():
    output = subprocess.run([sys.executable, "-m", "quorim"], capture_output=True, text=True,
                            check=True).stdout
    assert_demonstration(output)


@pytest.mark.build
def test_wheel_installs_into_a_fresh_environment_and_runs(wheel, tmp_path):
    # Without PYTHONPATH and from an empty directory, so that nothing but the installed package
    # can be imported.
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    environment = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(environment)], env=env, check=True)
    python = str(environment / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-deps",
                    str(wheel)], env=env, check=True, capture_output=True)
    run = tmp_path / "run"
    run.mkdir()
    location = subprocess.run([python, "-c", "import quorim.errors; print(quorim.errors.__file__)"],
                              cwd=run, env=env, capture_output=True, text=True, check=True).stdout
    assert pathlib.Path(location.strip()).is_relative_to(environment)
    output = subprocess.run([python, "-m", "quorim"], cwd=run, env=env, capture_output=True,
                            text=True, check=True).stdout
    assert_demonstration(output)


def _unsupported_interpreter(version: str) -> str | None:
    """An installed CPython `version` (such as "3.9"): pyenv's newest, else python`version` on
    PATH; None when there is none that runs."""
    pyenv_root = pathlib.Path(os.environ.get("PYENV_ROOT", pathlib.Path.home() / ".pyenv"))
    candidates = sorted(pyenv_root.glob(f"versions/{version}.*/bin/python{version}"),
                        key=lambda path: [int(part) for part in path.parts[-3].split(".")
                                          if part.isdigit()], reverse=True)
    on_path = shutil.which(f"python{version}")
    for candidate in [*map(str, candidates), *([on_path] if on_path else [])]:
        runs = subprocess.run([candidate, "-c", "import sysconfig"], capture_output=True)
        if runs.returncode == 0:
            return candidate
    return None


# The newest CPython 3 before the oldest supported one, and a CPython 2.
@pytest.mark.compiled
@pytest.mark.build
@pytest.mark.parametrize("version", [f"3.{SUPPORTED[0][1] - 1}", "2.7"])
def test_build_refuses_an_unsupported_interpreter_version(tmp_path, version):
    interpreter = _unsupported_interpreter(version)
    if interpreter is None:
        pytest.skip(f"no CPython {version} on this machine")
    full_version = subprocess.run(
        [interpreter, "-c", "import platform; print(platform.python_version())"],
        capture_output=True, text=True, check=True).stdout.strip()
    cmake = shutil.which("cmake", path=str(pathlib.Path(sys.executable).parent)) or "cmake"
    result = subprocess.run([cmake, "-S", str(ROOT), "-B", str(tmp_path),
                             f"-DPython_EXECUTABLE={interpreter}"], capture_output=True, text=True)
    assert result.returncode != 0
    # One message and nothing else: CMake's heading, then the sentence it wraps.
    heading, _, message = result.stderr.partition(" (message):\n")
    assert heading.startswith("CMake Error at CMakeLists.txt:"), result.stderr
    assert " ".join(message.split()) == (
        f"quorim.errors is built for CPython {OLDEST} to {NEWEST}, but the Python found is "
        f"{full_version} ({interpreter})."), result.stderr
