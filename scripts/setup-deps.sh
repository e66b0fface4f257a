#!/usr/bin/env bash
# Installs everything the build needs and prints the CMake arguments that point at it.
#
#   scripts/setup-deps.sh            install (once) and print the CMake cache entries that
#                                    point at it (IMGUI_DIR, IMGUI_LIBRARY and, when built
#                                    here, SDL3_DIR), for `cmake -C FILE`
#
# Debian packages come from the machine's own apt sources. SDL3 (3.2.x) and Dear ImGui
# (1.92.x) are not packaged for Debian 12, so their source packages are taken from newer
# Debian suites, on the same mirror the machine already uses, and built into a cache
# folder outside the repository. A warm cache makes this script a no-op apart from checks.
#
# Each step prints one line on standard error, what it does and how long it took; the
# output of the tools it runs is kept aside and shown only when the step fails.
set -euo pipefail

CACHE="${VELVET_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velvet-comet-deps}"
SDL_SUITE=trixie        # Debian stable: libsdl3 3.2.x
IMGUI_SUITE=forky       # Debian testing: imgui 1.92.x (SDL3 backends)
STAMP_VERSION=1

log() { echo "setup: $*" >&2; }
STEP_PREFIX=setup
# shellcheck source=step.sh
. "$(dirname "$0")/step.sh"
# shellcheck source=apt.sh
. "$(dirname "$0")/apt.sh"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev xz-utils
  cc65 libstb-dev libgtest-dev libgmock-dev xvfb xauth
  # end-to-end tests of the window: keys sent to the X server, a window manager
  xdotool openbox
  clang libclang-rt-14-dev
  # release packages: their desktop entry is checked (scripts/check-packages.sh)
  desktop-file-utils
  # SDL3 build dependencies (X11, Wayland, ALSA, PulseAudio, ...)
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev libxfixes-dev
  libxkbcommon-dev libwayland-dev wayland-protocols libasound2-dev libpulse-dev
  libdbus-1-dev libudev-dev libdrm-dev libgbm-dev libegl-dev libgles-dev libgl-dev
)

# The mirror and key of the machine's main Debian entry, read from its own apt configuration.
mirror_uri=""
mirror_key=""
find_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822: take the first stanza that lists a plain release suite (not -security).
    read -r mirror_uri mirror_key < <(awk '
      BEGIN { RS=""; FS="\n" }
      {
        uri=""; key=""; ok=0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/)      { sub(/^URIs:[ \t]*/, "", $i); split($i, u, /[ \t]+/); uri=u[1] }
          if ($i ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", $i); key=$i }
          if ($i ~ /^Suites:/ && $i !~ /security/) ok=1
        }
        if (ok && uri != "") { print uri, key; exit }
      }' "$f") || true
    [ -n "$mirror_uri" ] && return 0
  done
  if [ -f /etc/apt/sources.list ]; then
    mirror_uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' /etc/apt/sources.list)
  fi
  [ -n "$mirror_uri" ] || { log "cannot find the Debian mirror in the apt configuration"; exit 1; }
}

add_source_suites() {
  local list=/etc/apt/sources.list.d/velvet-comet-src.sources
  [ -f "$list" ] && return 0
  find_mirror
  {
    echo "Types: deb-src"
    echo "URIs: $mirror_uri"
    echo "Suites: $SDL_SUITE $IMGUI_SUITE"
    echo "Components: main"
    [ -n "$mirror_key" ] && echo "Signed-By: $mirror_key"
  } | $SUDO tee "$list" >/dev/null
  apt_updated=0
}

download_source() { # package suite folder
  apt_update && (cd "$3" && apt_get --as-user source --download-only "$1/$2")
}

fetch_source() { # package suite destdir
  local pkg=$1 suite=$2 dest=$3 dl orig
  dl="$CACHE/download/$pkg"
  mkdir -p "$dl"
  if ! ls "$dl"/*.orig.tar.* >/dev/null 2>&1; then
    add_source_suites
    step "downloading the source package $pkg ($suite)" download_source "$pkg" "$suite" "$dl"
  fi
  orig=$(ls "$dl"/*.orig.tar.* | head -n 1)
  rm -rf "$dest.tmp"
  mkdir -p "$dest.tmp"
  tar -xf "$orig" -C "$dest.tmp" --strip-components=1
  rm -rf "$dest"
  mv "$dest.tmp" "$dest"
}

setup_sdl3() {
  if pkg-config --atleast-version=3.2 sdl3 2>/dev/null; then
    SDL3_DIR=""            # the system's SDL3 is found by CMake on its own
    return 0
  fi
  SDL3_DIR="$CACHE/sdl3/lib/cmake/SDL3"
  [ -f "$CACHE/sdl3.stamp" ] && [ "$(cat "$CACHE/sdl3.stamp")" = "$STAMP_VERSION" ] && return 0
  fetch_source libsdl3 "$SDL_SUITE" "$CACHE/sdl3-src"
  step "building SDL3 into $CACHE (a few minutes, once)" build_sdl3
  rm -rf "$CACHE/sdl3-build" "$CACHE/sdl3-src"
  echo "$STAMP_VERSION" > "$CACHE/sdl3.stamp"
}

build_sdl3() {
  cmake -S "$CACHE/sdl3-src" -B "$CACHE/sdl3-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_STATIC=OFF -DCMAKE_INSTALL_PREFIX="$CACHE/sdl3" &&
    cmake --build "$CACHE/sdl3-build" &&
    cmake --install "$CACHE/sdl3-build"
}

setup_imgui() {
  IMGUI_DIR="$CACHE/imgui"
  [ -f "$CACHE/imgui.stamp" ] && [ "$(cat "$CACHE/imgui.stamp")" = "$STAMP_VERSION" ] && return 0
  fetch_source imgui "$IMGUI_SUITE" "$IMGUI_DIR"
  echo "$STAMP_VERSION" > "$CACHE/imgui.stamp"
}

# Dear ImGui compiled once into a static library in the cache, so that no build of the
# project compiles it again. The stamp names the compiler and the SDL3 headers it was
# built with; a change to either builds it again.
imgui_sdl_flags() {
  if [ -n "$SDL3_DIR" ]; then echo "-I$CACHE/sdl3/include"; else pkg-config --cflags sdl3; fi
}

build_imgui_lib() { # objdir
  local f pids=() status=0
  for f in imgui imgui_draw imgui_tables imgui_widgets backends/imgui_impl_sdl3 \
           backends/imgui_impl_sdlrenderer3; do
    c++ -std=c++20 -O2 -w -I"$IMGUI_DIR" -I"$IMGUI_DIR/backends" $(imgui_sdl_flags) \
      -c "$IMGUI_DIR/$f.cpp" -o "$1/$(basename "$f").o" &
    pids+=($!)
  done
  for f in "${pids[@]}"; do wait "$f" || status=1; done
  [ "$status" -eq 0 ] && ar rcs "$1/libimgui.a" "$1"/*.o
}

setup_imgui_lib() {
  IMGUI_LIBRARY="$CACHE/imgui-lib/libimgui.a"
  local stamp
  stamp="$STAMP_VERSION $(c++ -dumpfullversion) $(imgui_sdl_flags)"
  [ -f "$CACHE/imgui-lib.stamp" ] && [ "$(cat "$CACHE/imgui-lib.stamp")" = "$stamp" ] &&
    [ -f "$IMGUI_LIBRARY" ] && return 0
  rm -rf "$CACHE/imgui-lib"
  mkdir -p "$CACHE/imgui-lib"
  step "building Dear ImGui into $CACHE (once)" build_imgui_lib "$CACHE/imgui-lib"
  echo "$stamp" > "$CACHE/imgui-lib.stamp"
}

# A path as a CMake quoted argument. CMake splits values at ";" (its lists), so a folder
# whose path holds one cannot be used; nor can one with a line break.
cmake_path() { # name value type
  case $2 in
    *\;* | *$'\n'*)
      log "$2 holds a ';' or a line break, which CMake cannot take in a path: set VELVET_DEPS_CACHE to another folder"
      exit 1 ;;
  esac
  local v=${2//\\/\\\\}
  v=${v//\"/\\\"}
  v=${v//\$/\\\$}
  printf 'set(%s "%s" CACHE %s "" FORCE)\n' "$1" "$v" "$3"
}

mkdir -p "$CACHE"
install_missing_packages "${APT_PACKAGES[@]}"
setup_sdl3
setup_imgui
setup_imgui_lib
cmake_path IMGUI_DIR "$IMGUI_DIR" PATH
cmake_path IMGUI_LIBRARY "$IMGUI_LIBRARY" FILEPATH
if [ -n "$SDL3_DIR" ]; then cmake_path SDL3_DIR "$SDL3_DIR" PATH; fi
