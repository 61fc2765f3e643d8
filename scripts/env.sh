# Sourced by the other scripts: the development environment of one CPython.
#
# QUORIM_PYTHON names the interpreter (a command or a path): its environment lives in .venv-TAG
# and builds in build/release-TAG, TAG being its version as "3.12", with "d" appended for a debug
# build, and inside a Debian root the root's name too ("3.14-unstable-amd64", from QUORIM_PLACE,
# which scripts/in-debian-root sets). Unset, the interpreter is the first supported CPython found
# (see local_pythons in pythons.sh), with the development environment .venv and build/release.
# QUORIM_VENV and QUORIM_BUILD_DIR choose other directories.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

source "$root/scripts/pythons.sh"

default_directories=
if [ -z "${QUORIM_PYTHON:-}" ]; then
  default_directories=1
  QUORIM_PYTHON="$(local_pythons here | sed -n '1s/^[^ ]* [^ ]* //p')"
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
# Interpreters of a Debian root keep their environments apart from the host's.
suffix="-$python_tag${QUORIM_PLACE:+-$QUORIM_PLACE}"
[ -n "$default_directories" ] && suffix="${QUORIM_PLACE:+-$QUORIM_PLACE}"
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
