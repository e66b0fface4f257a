#!/usr/bin/env bash
# `make package`: builds the program and packs it with CPack into a Debian package and a
# tarball of a folder that runs wherever it is unpacked.
#
#   scripts/make-packages.sh BUILD_FOLDER DIST_FOLDER
#
# Without ROM= (VC_RUN_ROM) the packages hold the interpreter build. With it, they hold
# the game built from that ROM (and TRACE=, VC_RUN_TRACE), as `make run ROM=...` builds
# it in BUILD_FOLDER/game/KEY: native code made from a player's ROM is for that player.
set -euo pipefail
build=$1
dist=$2

ninja_in_build() { (cd "$build" && ninja "$@"); }

game=""
if [ -n "${VC_RUN_ROM-}" ]; then
  ninja_in_build recomp
  stage=(--stage "$build/game")
  if [ -n "${VC_RUN_TRACE-}" ]; then stage+=(--trace "$VC_RUN_TRACE"); fi
  game=$("$build/recomp" "${stage[@]}" -- "$VC_RUN_ROM")
  ninja_in_build "velvet-comet-$game" package_files
  echo "Packing the game built from $VC_RUN_ROM (PRG CRC32 ${game%%-*})"
else
  if [ -n "${VC_RUN_TRACE-}" ]; then echo "TRACE= is left out: there is no ROM to build with it"; fi
  ninja_in_build velvet-comet package_files
  echo "Packing the interpreter build (make package ROM=game.nes packs native code made from that ROM)"
fi

# CPack works in its own folder of the build; only the two packages reach DIST_FOLDER.
work=$(cd "$build" && pwd)/package
rm -rf "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" -D CPACK_VC_GAME="$game" > "$work.log" 2>&1 || {
  cat "$work.log"
  echo "cpack failed (its output is above)" >&2
  exit 1
}
# CPack gives a package that carries a shared library scripts that run ldconfig when it
# is installed and removed. SDL3 lives in a private folder, found through the program's
# run path, so the package needs no maintainer script at all: without one, removing it
# leaves nothing behind in dpkg's database either.
for deb in "$work"/*.deb; do
  tree="$work/deb-tree"
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  rm -f "$tree/DEBIAN/postinst" "$tree/DEBIAN/postrm"
  dpkg-deb --root-owner-group -Zxz -b "$tree" "$deb" > /dev/null
  rm -rf "$tree"
done
mkdir -p "$dist"
for f in "$work"/*.deb "$work"/*.tar.gz; do
  mv -f "$f" "$dist/"
  echo "$dist/$(basename "$f")"
done
