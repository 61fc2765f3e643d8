# Sourced by the other scripts: the development environment of one CPython.
#
# QUORIM_PYTHON names the interpreter (a command or a path): its environment lives in .venv-TAG
# and builds in build/release-TAG, TAG being its version as "3.12", with "d" appended for a debug
# build. Unset, the interpreter is the first supported CPython found (see supported_pythons), with
# the development environment .venv and build/release. QUORIM_VENV and QUORIM_BUILD_DIR choose
# other directories.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The versions the sources are written for, oldest first.
supported_versions=(3.10 3.11 3.12 3.13 3.14 3.15)

# The tag of an interpreter, or nothing (and status 1) when it is not a supported CPython.
python_tag() {
  "$1" - "${supported_versions[@]}" 2>/dev/null <<'EOF'
import sys
version = f"{sys.version_info[0]}.{sys.version_info[1]}"
if sys.implementation.name != "cpython" or version not in sys.argv[1:]:
    sys.exit(1)
print(version + ("d" if hasattr(sys, "gettotalrefcount") else ""))
EOF
}

# One line "TAG PATH" for each supported CPython found: for each version the first of pyenv's
# newest 3.X and python3.X on PATH, then Debian's debug build of 3.11.
supported_pythons() {
  local version candidate tag pyenv_root
  pyenv_root="$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"
  for version in "${supported_versions[@]}"; do
    for candidate in \
        $(ls -d "$pyenv_root/versions/$version".*/bin/"python$version" 2>/dev/null | sort -V -r) \
        $(command -v "python$version" 2>/dev/null); do
      if tag="$(python_tag "$candidate")"; then
        echo "$tag $candidate"
        break
      fi
    done
  done
  if candidate="$(command -v python3.11-dbg)" && tag="$(python_tag "$candidate")"; then
    echo "$tag $candidate"
  fi
}

default_directories=
if [ -z "${QUORIM_PYTHON:-}" ]; then
  default_directories=1
  QUORIM_PYTHON="$(supported_pythons | sed -n '1s/^[^ ]* //p')"
  if [ -z "$QUORIM_PYTHON" ]; then
    echo "quorim needs CPython ${supported_versions[0]} to ${supported_versions[-1]}" \
      "(python3.X on PATH, or installed with pyenv)" >&2
    exit 1
  fi
fi
if ! python_tag="$(python_tag "$QUORIM_PYTHON")"; then
  echo "$QUORIM_PYTHON is not CPython ${supported_versions[0]} to ${supported_versions[-1]}" >&2
  exit 1
fi
suffix="-$python_tag"
[ -n "$default_directories" ] && suffix=
venv="${QUORIM_VENV:-$root/.venv$suffix}"
build_dir="${QUORIM_BUILD_DIR:-$root/build/release$suffix}"
# An environment made by another interpreter is made anew.
if [ -x "$venv/bin/python" ] && [ "$(python_tag "$venv/bin/python" || true)" != "$python_tag" ]
then
  rm -rf "$venv"
fi
if [ ! -x "$venv/bin/python" ]; then
  "$QUORIM_PYTHON" -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --upgrade pip
fi
python="$venv/bin/python"
export QUORIM_BUILD_DIR="$build_dir"
# Installs the package from this checkout; extra arguments go to pip.
install_package() {
  "$python" -m pip install --quiet --no-build-isolation --no-deps \
    -C build-dir="$build_dir" "$@" "$root"
}
