#!/usr/bin/env bash
# `make windows`: cross-builds the program for Windows and packs it as a zip.
#
#   scripts/make-windows.sh LINUX_BUILD WINDOWS_BUILD DIST_FOLDER
#
# Without ROM= (VC_RUN_ROM) the zip holds the interpreter build. With it, the generator of
# LINUX_BUILD (a program for this machine) stages the ROM (and TRACE=, VC_RUN_TRACE) in
# WINDOWS_BUILD/game as `make run` does, and the zip holds the game built from it: native
# code made from a player's ROM is for that player's own machines.
set -euo pipefail
linux=$1
build=$2
dist=$3

ninja_in() { local dir=$1; shift; (cd "$dir" && ninja "$@"); }

component=windows_program
ninja_in "$linux" make_icons  # cuts the Windows program's icon
if [ -n "${VC_RUN_ROM-}" ]; then
  ninja_in "$linux" recomp
  stage=(--stage "$build/game")
  if [ -n "${VC_RUN_TRACE-}" ]; then stage+=(--trace "$VC_RUN_TRACE"); fi
  game=$("$linux/recomp" "${stage[@]}" -- "$VC_RUN_ROM")
  ninja_in "$build" "velvet-comet-$game" windows_files
  component=windows_program_$game
  echo "Packing the game built from $VC_RUN_ROM (PRG CRC32 ${game%%-*})"
else
  if [ -n "${VC_RUN_TRACE-}" ]; then echo "TRACE= is left out: there is no ROM to build with it"; fi
  ninja_in "$build" velvet-comet windows_files
  echo "Packing the interpreter build (make windows ROM=game.nes packs native code made from that ROM)"
fi

# The folder the zip unpacks into, installed from the build's rules, then zipped whole.
name=$(cat "$build/windows-files/package-name.txt")
work=$(cd "$build" && pwd)/windows-package
rm -rf "$work"
for c in windows_files "$component"; do
  cmake --install "$build" --prefix "$work/$name" --component "$c" --strip > /dev/null
done
(cd "$work" && cmake -E tar cf "$name.zip" --format=zip "$name")
mkdir -p "$dist"
mv -f "$work/$name.zip" "$dist/"
echo "$dist/$name.zip"
