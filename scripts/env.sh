# Sourced by the other scripts: the development environment, made with CPython 3.10. It lives in
# .venv and builds in build/release unless QUORIM_VENV and QUORIM_BUILD_DIR say otherwise.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
venv="${QUORIM_VENV:-$root/.venv}"
build_dir="${QUORIM_BUILD_DIR:-$root/build/release}"
python_for_venv() {
  for candidate in python3.10 python3; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 10))' 2>/dev/null; then
      echo "$candidate"
      return
    fi
  done
  echo "quorim needs CPython 3.10 (python3.10 on PATH)" >&2
  exit 1
}
if [ ! -x "$venv/bin/python" ]; then
  "$(python_for_venv)" -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --upgrade pip
fi
python="$venv/bin/python"
export QUORIM_BUILD_DIR="$build_dir"
# Installs the package from this checkout; extra arguments go to pip.
install_package() {
  "$python" -m pip install --quiet --no-build-isolation --no-deps \
    -C build-dir="$build_dir" "$@" "$root"
}
