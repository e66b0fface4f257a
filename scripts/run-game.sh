#!/usr/bin/env bash
# `make run`: builds what the game needs and starts it.
#
#   scripts/run-game.sh BUILD_FOLDER
#
# Make hands over ROM=, TRACE= and ARGS= untouched in VC_RUN_ROM, VC_RUN_TRACE and
# VC_RUN_ARGS. The paths are only ever quoted here, so each reaches the generator and the
# game as one word whatever it holds. ARGS is split into words at blanks, with quotes
# ('my file.nes') and backslashes keeping a word together, and nothing in it is expanded
# or run. Without ROM= the generator takes the copy installed in the data folder, if there
# is one, and the game finds that copy itself.
set -euo pipefail
build=$1

absolute() { # path: with the current folder in front unless it starts with "/"
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
  esac
}

game_args=()
if [ -n "${VC_RUN_ARGS-}" ]; then
  words=$(mktemp)
  trap 'rm -f "$words"' EXIT
  if ! printf '%s' "$VC_RUN_ARGS" | xargs -r printf '%s\0' > "$words"; then
    echo "ARGS: a quote is not closed" >&2
    exit 2
  fi
  mapfile -d '' game_args < "$words"
fi

# The folder is always configured for Ninja (scripts/configure.sh); calling it directly
# rather than through `cmake --build` saves a tenth of a second on every start.
build_targets() { (cd "$build" && ninja "$@"); }

rom=""
if [ -n "${VC_RUN_ROM-}" ]; then
  rom=$(absolute "$VC_RUN_ROM"; echo .)
  rom=${rom%.}
  game_args+=("$rom")
else
  # An empty XDG_DATA_HOME counts as unset, as the XDG convention says.
  data=${XDG_DATA_HOME:-${HOME:-}/.local/share}
  installed=$data/velvet-comet-recomp/velvet-comet/velvet-comet.nes
  if [ -f "$installed" ]; then rom=$installed; fi
fi

if [ -z "$rom" ]; then
  if [ -n "${VC_RUN_TRACE-}" ]; then echo "TRACE= is left out: there is no ROM to build with it"; fi
  echo "No ROM given or installed: everything runs in the interpreter (make run ROM=game.nes)"
  build_targets velvet-comet
  game=$build/velvet-comet
else
  build_targets recomp
  stage=(--stage "$build/game")
  if [ -n "${VC_RUN_TRACE-}" ]; then
    trace=$(absolute "$VC_RUN_TRACE"; echo .)
    stage+=(--trace "${trace%.}")
  fi
  key=$("$build/recomp" "${stage[@]}" -- "$rom")
  build_targets "velvet-comet-$key"
  echo "Native code from $rom (PRG CRC32 ${key%%-*}${VC_RUN_TRACE:+, with the entries of $VC_RUN_TRACE})"
  game=$build/game/$key/velvet-comet
fi

status=0
"$game" "${game_args[@]}" || status=$?
case $status in
  0 | 1 | 2) exit 0 ;;  # a normal end, or the game has said why it could not start
  *)
    echo "velvet-comet ended abnormally (exit status $status)" >&2
    exit "$status"
    ;;
esac
