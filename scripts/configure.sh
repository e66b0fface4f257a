#!/usr/bin/env bash
# Configures a build folder with CMake and Ninja:
#
#   scripts/configure.sh FOLDER DEPS_CACHE_FILE [CMAKE OPTION]...
#
# DEPS_CACHE_FILE holds the cache entries scripts/setup-deps.sh printed. CMake's progress
# lines go to FOLDER/configure.log and are shown when it fails; its warnings and errors
# always reach the terminal.
set -euo pipefail
folder=$1
deps=$2
shift 2
mkdir -p "$folder"
echo "Configuring $folder"
if ! cmake -S . -B "$folder" -G Ninja -C "$deps" "$@" > "$folder/configure.log"; then
  cat "$folder/configure.log"
  echo "CMake could not configure $folder (its output is above)" >&2
  exit 1
fi
