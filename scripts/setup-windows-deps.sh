#!/usr/bin/env bash
# Installs what the Windows build needs and prints the CMake arguments that point at it.
#
#   scripts/setup-windows-deps.sh    install (once) and print the CMake cache entries of the
#                                    Windows build (IMGUI_DIR, IMGUI_LIBRARY, SDL3_DIR,
#                                    STB_INCLUDE_DIR), for `cmake -C FILE`
#
# Runs after scripts/setup-deps.sh (the Makefile sees to it), whose download of the SDL3
# source package and whose Dear ImGui sources it reuses: the Windows build is made from the
# same sources as the Linux one. It adds Debian's mingw-w64 cross compilers and wine (which
# runs the Windows program in the checks), cross-builds SDL3 as a static library and
# compiles Dear ImGui against it, both into windows-x64/ of the dependency cache.
#
# Each step prints one line on standard error; the output of the tools it runs is shown
# only when the step fails. A warm cache makes this script a no-op apart from checks.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
CACHE="${VELVET_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velvet-comet-deps}"
WIN="$CACHE/windows-x64"
TOOLCHAIN="$here/../packaging/windows-toolchain.cmake"
TRIPLE=x86_64-w64-mingw32
STAMP_VERSION=1

STEP_PREFIX=setup-windows
# shellcheck source=step.sh
. "$here/step.sh"
# shellcheck source=apt.sh
. "$here/apt.sh"

fail() { echo "setup-windows: $*" >&2; exit 1; }

APT_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 xvfb xauth openbox)

# ---- SDL3, static, from the source package the Linux set-up downloaded --------------------
# Debian's source package leaves out the compiled Direct3D shaders (binaries without their
# build), so the Direct3D renderers and the GPU API are left out: on Windows SDL draws with
# OpenGL, else Vulkan, else in software.
build_sdl3() {
  local src="$WIN/sdl3-src" orig
  orig=$(ls "$CACHE"/download/libsdl3/*.orig.tar.* 2>/dev/null | head -n 1)
  [ -n "$orig" ] || { echo "no SDL3 source package in $CACHE/download/libsdl3"; return 1; }
  rm -rf "$src" "$WIN/sdl3-build" "$WIN/sdl3"
  mkdir -p "$src"
  # Without ccache: SDL compiles with a precompiled header, which a ccache set to ignore
  # the header's macros would hand back from a build with other options.
  tar -xf "$orig" -C "$src" --strip-components=1 &&
    env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER cmake -S "$src" -B "$WIN/sdl3-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TESTS=OFF \
      -DSDL_TEST_LIBRARY=OFF -DSDL_EXAMPLES=OFF -DSDL_GPU=OFF -DSDL_RENDER_D3D=OFF \
      -DSDL_RENDER_D3D11=OFF -DSDL_RENDER_D3D12=OFF -DCMAKE_INSTALL_PREFIX="$WIN/sdl3" &&
    cmake --build "$WIN/sdl3-build" &&
    cmake --install "$WIN/sdl3-build" &&
    rm -rf "$src" "$WIN/sdl3-build"
}

setup_sdl3() {
  SDL3_DIR="$WIN/sdl3/lib/cmake/SDL3"
  [ -f "$WIN/sdl3.stamp" ] && [ "$(cat "$WIN/sdl3.stamp")" = "$STAMP_VERSION" ] && return 0
  step "cross-building SDL3 for Windows into $WIN (a few minutes, once)" build_sdl3
  echo "$STAMP_VERSION" > "$WIN/sdl3.stamp"
}

# ---- Dear ImGui: the Linux set-up's sources, compiled once for Windows --------------------
build_imgui_lib() { # objdir
  local f pids=() status=0
  for f in imgui imgui_draw imgui_tables imgui_widgets backends/imgui_impl_sdl3 \
           backends/imgui_impl_sdlrenderer3; do
    $TRIPLE-g++-posix -std=c++20 -O2 -w -I"$IMGUI_DIR" -I"$IMGUI_DIR/backends" -I"$WIN/sdl3/include" \
      -c "$IMGUI_DIR/$f.cpp" -o "$1/$(basename "$f").o" &
    pids+=($!)
  done
  for f in "${pids[@]}"; do wait "$f" || status=1; done
  [ "$status" -eq 0 ] && $TRIPLE-ar rcs "$1/libimgui.a" "$1"/*.o
}

setup_imgui_lib() {
  IMGUI_DIR="$CACHE/imgui"
  [ -f "$IMGUI_DIR/imgui.cpp" ] || fail "no Dear ImGui sources in $IMGUI_DIR: run scripts/setup-deps.sh first"
  IMGUI_LIBRARY="$WIN/imgui-lib/libimgui.a"
  local stamp
  stamp="$STAMP_VERSION $($TRIPLE-g++-posix -dumpfullversion) $(cat "$CACHE/imgui.stamp" 2>/dev/null) $(cat "$WIN/sdl3.stamp")"
  [ -f "$WIN/imgui-lib.stamp" ] && [ "$(cat "$WIN/imgui-lib.stamp")" = "$stamp" ] &&
    [ -f "$IMGUI_LIBRARY" ] && return 0
  rm -rf "$WIN/imgui-lib"
  mkdir -p "$WIN/imgui-lib"
  step "compiling Dear ImGui for Windows into $WIN (once)" build_imgui_lib "$WIN/imgui-lib"
  echo "$stamp" > "$WIN/imgui-lib.stamp"
}

# stb_image is one header, the same for every target: the Linux package's.
find_stb() {
  local d
  for d in /usr/include/stb /usr/include; do
    [ -f "$d/stb_image.h" ] && { STB_INCLUDE_DIR=$d; return 0; }
  done
  fail "stb_image.h not found (the Debian package libstb-dev)"
}

# A path as a CMake quoted argument (CMake cannot take ";" or a line break in one).
cmake_path() { # name value type
  case $2 in
    *\;* | *$'\n'*) fail "$2 holds a ';' or a line break, which CMake cannot take in a path" ;;
  esac
  local v=${2//\\/\\\\}
  v=${v//\"/\\\"}
  v=${v//\$/\\\$}
  printf 'set(%s "%s" CACHE %s "" FORCE)\n' "$1" "$v" "$3"
}

mkdir -p "$WIN"
install_missing_packages "${APT_PACKAGES[@]}"
setup_sdl3
setup_imgui_lib
find_stb
cmake_path IMGUI_DIR "$IMGUI_DIR" PATH
cmake_path IMGUI_LIBRARY "$IMGUI_LIBRARY" FILEPATH
cmake_path SDL3_DIR "$SDL3_DIR" PATH
cmake_path STB_INCLUDE_DIR "$STB_INCLUDE_DIR" PATH
