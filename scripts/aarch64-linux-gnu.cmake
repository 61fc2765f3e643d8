# CMake toolchain of the builds for 64-bit Arm Linux made on another machine (scripts/wheel-steps
# cross-build): Debian's cross compiler, in a Debian root that also holds the arm64 builds of the
# Python headers (scripts/make-debian-root).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# FindPython runs the build machine's interpreter as it is: with the sysconfig data of the arm64
# build in its environment, it reports that build's extension suffix and headers.
set(CMAKE_CROSSCOMPILING_EMULATOR env)
