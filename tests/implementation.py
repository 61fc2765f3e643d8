"""Which implementation of quorim.errors the suite runs against: the compiled module, or the same
module in plain Python (src/quorim/errors.py), which an interpreter imports where the compiled one
is not installed beside it."""

from __future__ import annotations

import quorim.errors

PLAIN = quorim.errors.__file__.endswith(".py")
COMPILED = not PLAIN

# The CMake settings of a build of the implementation under test: the plain module's build makes
# no compiled module beside it (as scripts/test-interpreter --plain builds it).
BUILD_DEFINES = [] if COMPILED else ["QUORIM_COMPILED=OFF"]
