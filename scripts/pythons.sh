# Sourced by the other scripts: the CPython versions the sources support and the interpreters that
# run them. Defines variables and functions only; sourcing it makes nothing.
#
# An interpreter runs at a place: the host, or a Debian root of scripts/make-debian-root, named
# SUITE-ARCH ("unstable-amd64"). Lists of interpreters have one line "TAG PLACE PATH" each: TAG is
# its version as "3.12", with "d" appended for a debug build, and PATH is where it is at its place.

# The versions the sources are written for, oldest first.
supported_versions=(3.10 3.11 3.12 3.13 3.14 3.15)

# The Debian roots whose interpreters are tested and shipped beside the host's: the one with the
# versions the host lacks, and those of 64-bit Arm, which QEMU emulates on another machine.
root_place=unstable-amd64
arm_places=(bookworm-arm64 unstable-arm64)
# The versions those Arm roots have (Debian has no Arm 3.10 or 3.12 left): each gets an Arm wheel.
arm_versions=(3.11 3.13 3.14 3.15)

pythons_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The tag of an interpreter of this place, or nothing (and status 1) when it is neither a supported
# CPython nor a PyPy of a supported version, which runs the plain-Python module ("pypy3.11").
python_tag() {
  "$1" - "${supported_versions[@]}" 2>/dev/null <<'EOF'
import sys
version = f"{sys.version_info[0]}.{sys.version_info[1]}"
if version not in sys.argv[1:] or sys.implementation.name not in ("cpython", "pypy"):
    sys.exit(1)
if sys.implementation.name == "pypy":
    print("pypy" + version)
else:
    print(version + ("d" if hasattr(sys, "gettotalrefcount") else ""))
EOF
}

# The supported interpreters of the place this runs at, for PLACE ($1): for each version the first
# of pyenv's newest 3.X and python3.X on PATH, then each debug build python3.X-dbg on PATH, then
# pypy3 on PATH.
local_pythons() {
  local place="$1" version candidate tag pyenv_root
  pyenv_root="$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"
  for version in "${supported_versions[@]}"; do
    for candidate in \
        $(ls -d "$pyenv_root/versions/$version".*/bin/"python$version" 2>/dev/null | sort -V -r) \
        $(command -v "python$version" 2>/dev/null); do
      if tag="$(python_tag "$candidate")"; then
        echo "$tag $place $candidate"
        break
      fi
    done
  done
  for version in "${supported_versions[@]}"; do
    if candidate="$(command -v "python$version-dbg")" && tag="$(python_tag "$candidate")"; then
      echo "$tag $place $candidate"
    fi
  done
  if candidate="$(command -v pypy3)" && tag="$(python_tag "$candidate")"; then
    echo "$tag $place $candidate"
  fi
}

# The supported interpreters of the host.
host_pythons() { local_pythons host; }

# The supported interpreters of the Debian root SUITE-ARCH ($1), which is made first if needed.
root_pythons() {
  local suite="${1%-*}" arch="${1##*-}"
  (cd "$pythons_scripts/.." &&
   bash "$pythons_scripts/in-debian-root" --suite "$suite" --arch "$arch" -- \
     bash -c 'source scripts/pythons.sh && local_pythons "$1"' local_pythons "$1")
}

# The architecture of this machine, as Debian names it ("amd64").
machine_arch() { dpkg --print-architecture; }

# Whether PLACE ($1) is a Debian root of another architecture, whose programs QEMU emulates.
emulated() { [ "$1" != host ] && [ "${1##*-}" != "$(machine_arch)" ]; }

# The place that builds for the emulated root PLACE ($1): the root of the same suite for this
# machine's architecture, which holds the cross compiler and the emulated architecture's Python
# headers (make-debian-root), so that compiling runs at native speed.
cross_place() { echo "${1%-*}-$(machine_arch)"; }

# The machine an interpreter at PLACE ($1) runs on, as wheel platform tags name it ("aarch64").
place_machine() {
  case "${1##*-}" in
    arm64) echo aarch64 ;;
    amd64) echo x86_64 ;;
    *) uname -m ;;
  esac
}

# The processor QEMU models for an emulated root's programs (as QEMU_CPU): an ARMv8.0 core,
# Debian's baseline for arm64. On QEMU's default model every call of a program built with
# return-address signing, as Debian unstable builds them all, runs many times slower.
emulated_cpu=cortex-a72

# Runs a command at PLACE ($1): on the host, or inside that Debian root, from the current
# directory, which must then be inside the work tree. The development environment the caller may
# have chosen (QUORIM_PYTHON, QUORIM_VENV, QUORIM_BUILD_DIR) is not passed on: each place has its
# own.
run_at() {
  local place="$1"
  shift
  if [ "$place" = host ]; then
    env -u QUORIM_PYTHON -u QUORIM_VENV -u QUORIM_BUILD_DIR "$@"
  else
    env -u QUORIM_PYTHON -u QUORIM_VENV -u QUORIM_BUILD_DIR \
      bash "$pythons_scripts/in-debian-root" --suite "${place%-*}" --arch "${place##*-}" -- "$@"
  fi
}
