#!/usr/bin/env bash
# Builds the Windows zip with `make windows` and proves, under wine on this machine, that
# it is the same game as the Linux build:
#   - the headless program gives byte-identical RAM logs, screenshots and save states (over
#     an existing file) for the same ROM, input script and frame count, on ROMs of mappers
#     0 to 3, with file and folder names beyond ASCII;
#   - save states cross: each build continues from the other's state exactly as from its own;
#   - the usage text and exit status for an unknown option, and the errors for bad input,
#     are the same;
#   - the windowed program starts in a private X server, shows the frame the headless run
#     saved, logs to its data folder and ends normally at --frames;
#   - the zip holds the program (GUI subsystem, no DLL but the system's, its icon and version),
#     README.txt and COPYRIGHT.txt, and is named after the version the program logs.
#
#   scripts/check-windows.sh [MAKE VARIABLE=VALUE]...    (e.g. WERROR=ON, as CI passes)
#
# Prints one line per check and ends with the count of failed ones; exit status 1 when any
# failed. wine keeps its prefix in the dependency cache (made once); the zip is made in a
# scratch folder, dist/ is left as it was.
set -uo pipefail
cd "$(dirname "$0")/.."
make_vars=("$@")
BUILD=${BUILD:-build}
for v in "$@"; do case $v in BUILD=*) BUILD=${v#BUILD=} ;; esac; done

CACHE="${VELVET_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velvet-comet-deps}"
export WINEPREFIX="$CACHE/windows-x64/wine"
export WINEDEBUG=-all
# A crash ends the program with an error status instead of waiting in wine's debugger.
export WINEDLLOVERRIDES=winedbg.exe=d
# No sound device is needed: SDL's dummy driver takes the samples.
export SDL_AUDIO_DRIVER=dummy
# Mesa's software OpenGL draws the windowed program's picture under wine. Its drawing
# threads can still be running its compiled code while wine tears the process down, now and
# then crashing the exit of a run that went well; drawn on the program's own thread, never.
export LP_NUM_THREADS=0
LINUX="$PWD/$BUILD/velvet-comet"
FRAMES=300
SAVE_AT=150

# Folder names beyond ASCII: the Windows program must take its paths as UTF-8.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velvet-windows-XXXXXX")
work="$scratch/données ü"
mkdir -p "$work"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wineserver -k 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
failed=0
checks=0

pass() { checks=$((checks + 1)); echo "ok    $*"; }
fail() { checks=$((checks + 1)); failed=$((failed + 1)); echo "FAIL  $*"; }
check() { # DESCRIPTION COMMAND...: passes when the command succeeds
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# ---- helpers ---------------------------------------------------------------------------

# run NAME PROGRAM ARGS...: runs in the work folder; NAME.out, NAME.err and NAME.status
# hold its standard output, standard error and exit status.
run() {
  local name=$1 status=0
  shift
  (cd "$work" && "$@" > "$name.out" 2> "$name.err") || status=$?
  echo "$status" > "$work/$name.status"
}
run_linux() { local name=$1; shift; run "$name" "$LINUX" "$@"; }
run_windows() { local name=$1; shift; run "$name" timeout 120 wine "$exe" "$@"; }

same_files() { # A B...: each pair of files byte for byte the same
  while [ $# -ge 2 ]; do
    cmp "$work/$1" "$work/$2" || return 1
    shift 2
  done
}

# The same output, error text and exit status from the two runs.
same_run() { # LINUX_NAME WINDOWS_NAME
  same_files "$1.out" "$2.out" "$1.err" "$2.err" "$1.status" "$2.status" ||
    { diff "$work/$1.err" "$work/$2.err" | head -n 10; return 1; }
}

# A headless run of ROM with the input script, saving a state over a file that is there
# already (the replacement must be whole), and the RAM log and a screenshot.
headless() { # NAME PROGRAM_KIND ROM
  local name=$1 kind=$2 rom=$3
  printf 'an older file, to be replaced' > "$work/$name ståte.sav"
  "run_$kind" "$name" --headless --frames "$FRAMES" --input "input ß.txt" --ram-log "$name rām.bin" \
    --screenshot "$name shot.bmp" --save-state-at "$SAVE_AT" "$name ståte.sav" "$rom"
  [ "$(cat "$work/$name.status")" = 0 ] || { cat "$work/$name.err"; return 1; }
}

# Continues from the other build's state to the end: its RAM log must be the tail of the
# full run's, its last frame the full run's.
continues() { # NAME PROGRAM_KIND ROM STATE FULL_NAME
  local name=$1 kind=$2 rom=$3 state=$4 full=$5
  "run_$kind" "$name" --headless --frames "$FRAMES" --input "input ß.txt" --ram-log "$name rām.bin" \
    --screenshot "$name shot.bmp" --load-state "$state" "$rom" || return 1
  [ "$(cat "$work/$name.status")" = 0 ] || { cat "$work/$name.err"; return 1; }
  tail -c $(((FRAMES - SAVE_AT) * 2048)) "$work/$full rām.bin" | cmp - "$work/$name rām.bin" &&
    same_files "$full shot.bmp" "$name shot.bmp"
}

step_wine_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$WINEPREFIX"
  wineboot --init > "$scratch/wineboot.log" 2>&1 && wineserver -w || { cat "$scratch/wineboot.log"; return 1; }
}

# Only the system's own DLLs: SDL3, the C++ runtime and the thread library are inside.
system_dlls_only() {
  local dlls
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print tolower($3) }')
  if grep -v -x -E 'advapi32|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|setupapi|shell32|user32|version|winmm|dwmapi|uxtheme|hid|cfgmgr32|winspool|comdlg32|comctl32|ws2_32|opengl32' \
      <<< "${dlls//.dll/}"; then
    echo "(DLLs that are not the system's, above)"
    return 1
  fi
}

# Its icon in Explorer: one icon group (resource type 14) over the six sizes (type 3).
program_icon() {
  x86_64-w64-mingw32-objdump -p "$exe" | awk '
    /^The .rsrc Resource Directory section/ { rsrc = 1 }
    rsrc && /^[0-9a-f]+   Entry: ID: / { type = $4 }
    rsrc && /^[0-9a-f]+    Name Table: / { ids[type] = $NF }
    END { exit !(ids["0x000003,"] == 6 && ids["0x00000e,"] == 1) }'
}

# Its version in the file's properties: one version resource (type 16) whose strings name
# the program and this version.
program_version() { # version
  x86_64-w64-mingw32-objdump -p "$exe" | awk '
    /^The .rsrc Resource Directory section/ { rsrc = 1 }
    rsrc && /^[0-9a-f]+   Entry: ID: / { type = $4 }
    rsrc && /^[0-9a-f]+    Name Table: / { ids[type] = $NF }
    END { exit !(ids["0x000010,"] == 1) }' &&
    strings -el "$exe" | grep -qx "$1" && strings -el "$exe" | grep -qx 'Velvet Comet' &&
    strings -el "$exe" | grep -qx 'velvet-comet.exe'
}

licences_present() {
  grep -q 'Sam Lantinga' "$1" && grep -q 'Omar Cornut' "$1" && grep -q 'Sean Barrett' "$1" &&
    grep -q 'winpthreads' "$1"
}

# ---- the zip ---------------------------------------------------------------------------

echo "== make windows"
if ! make --no-print-directory windows DIST="$scratch/dist" "${make_vars[@]}" > "$scratch/make.log" 2>&1; then
  cat "$scratch/make.log"
  fail "make windows"
  echo "0 passed, $failed failed"
  exit 1
fi
zip=$(ls "$scratch"/dist/velvet-comet-*-windows-x64.zip)
version=${zip##*/velvet-comet-}
version=${version%-windows-x64.zip}
(cd "$scratch" && cmake -E tar xf "$zip")
folder="$scratch/velvet-comet-$version-windows-x64"
exe="$folder/velvet-comet.exe"
check "the zip holds velvet-comet.exe, README.txt and COPYRIGHT.txt, nothing else" \
  test "$(cd "$folder" && ls | tr '\n' ' ')" = "COPYRIGHT.txt README.txt velvet-comet.exe "
check "the program is for the GUI subsystem (no console window)" \
  bash -c 'x86_64-w64-mingw32-objdump -p "$1" | grep -q "^Subsystem.*Windows GUI"' _ "$exe"
check "it needs no DLL beside it" system_dlls_only
check "it carries its icon, in six sizes" program_icon
check "it carries its version, $version, for the file's properties" program_version "$version"
check "COPYRIGHT.txt holds the SDL3, Dear ImGui, stb and mingw-w64 licences" licences_present "$folder/COPYRIGHT.txt"

# The Linux program and the fixtures, as `make test` left them (built if not).
if ! cmake --build "$BUILD" --target velvet-comet screen_shows test_roms > "$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  fail "building the Linux program"
fi
check "wine prefix in the dependency cache" step_wine_prefix
# One wine server for all the runs, instead of one started per run.
wineserver -p
appdata=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | head -n 1)
data="$appdata/velvet-comet-recomp/velvet-comet"

# ---- headless: the same bytes ------------------------------------------------------------

printf '5 S\n12 \n20 A\n30 \n40 R\n60 D\n70 \n90 AB\n100 \n' > "$work/input ß.txt"
roms=(tests/data/cpu/nestest.nes "$BUILD/roms/host_game.nes" "$BUILD/roms/recomp_uxrom.nes"
      tests/data/input/cnrom_read_joy3_count_errors.nes)
for i in "${!roms[@]}"; do
  rom="rom $i ゲーム.nes"
  cp "${roms[$i]}" "$work/$rom"
  mapper=$(( ($(od -An -tu1 -j6 -N1 "$work/$rom") >> 4) | ($(od -An -tu1 -j7 -N1 "$work/$rom") & 0xF0) ))
  echo "== ${roms[$i]##*/} (mapper $mapper)"
  if headless "lin$i" linux "$rom" && headless "win$i" windows "$rom"; then
    check "the same RAM log, screenshot and save state" \
      same_files "lin$i rām.bin" "win$i rām.bin" "lin$i shot.bmp" "win$i shot.bmp" "lin$i ståte.sav" "win$i ståte.sav"
    check "the same messages" same_run "lin$i" "win$i"
    check "Linux continues from the Windows state" continues "lin-from-win$i" linux "$rom" "win$i ståte.sav" "lin$i"
    check "Windows continues from the Linux state" continues "win-from-lin$i" windows "$rom" "lin$i ståte.sav" "win$i"
  else
    fail "headless runs of ${roms[$i]##*/}"
  fi
done

# ---- command line and bad input ------------------------------------------------------------

echo "== command line and bad input"
cp tests/data/cpu/nestest.nes "$work/nestest.nes"
# Mapper 4, which the machine does not have.
{ head -c 6 "$work/nestest.nes"; printf '\x40'; tail -c +8 "$work/nestest.nes"; } > "$work/mapper 4.nes"
long=$(printf 'x%.0s' $(seq 300))
long="$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long.nes"
cases=("unknown option|--no-such-option"
       "a missing ROM|--headless --frames 1 no-such-rom.nes"
       "a mapper it does not have|--headless --frames 1 mapper 4.nes"
       "a path that does not fit|--headless --frames 1 $long"
       "a RAM log it cannot write|--headless --frames 1 --ram-log no-such-folder/ram.bin nestest.nes")
for c in "${cases[@]}"; do
  what=${c%%|*}
  IFS=' ' read -r -a args <<< "${c#*|}"
  [ "$what" = "a mapper it does not have" ] && args=(--headless --frames 1 "mapper 4.nes")
  run_linux lin-bad "${args[@]}"
  run_windows win-bad "${args[@]}"
  check "$what: the same message and exit status ($(cat "$work/lin-bad.status"))" same_run lin-bad win-bad
done

# A data folder that cannot be made (a file in its place), with no ROM named: said once,
# then the ROM is not found. SDL's reason, in brackets, is the system's own words.
unusable_data_folder() {
  rm -rf "$appdata/velvet-comet-recomp"
  touch "$appdata/velvet-comet-recomp" "$work/a file"
  XDG_DATA_HOME="$work/a file/share" run_linux lin-nodata --headless --frames 1
  run_windows win-nodata --headless --frames 1
  rm -f "$appdata/velvet-comet-recomp"
  local kind
  for kind in lin win; do
    [ "$(grep -c '^warning: no data folder (.*); settings, save slots and the ROM copy are not kept$' \
         "$work/$kind-nodata.err")" = 1 ] || { cat "$work/$kind-nodata.err"; return 1; }
    sed -i 's/^warning: no data folder (.*);/warning: no data folder (...);/' "$work/$kind-nodata.err"
  done
  same_run lin-nodata win-nodata
}
check "a data folder that cannot be made: said once, the same status" unusable_data_folder

# ---- windowed, in an X server of the check's own ---------------------------------------------

echo "== windowed under wine"
cp "$BUILD/roms/host_window.nes" "$work/window.nes"
run_linux frame --headless --frames 60 --screenshot "frame.bmp" window.nes
rm -rf "$appdata/velvet-comet-recomp"

start_x() {
  local fd_file="$scratch/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$fd_file" > "$scratch/xvfb.log" 2>&1 &
  pids+=($!)
  local i
  for i in $(seq 300); do [ -s "$fd_file" ] && break; sleep 0.1; done
  [ -s "$fd_file" ] || { cat "$scratch/xvfb.log"; return 1; }
  export DISPLAY=":$(cat "$fd_file")"
  openbox --sm-disable > /dev/null 2>&1 &
  pids+=($!)
  # Ready once it announces itself on the root window.
  for i in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "openbox did not start on $DISPLAY"
  return 1
}

if check "a private X server with a window manager" start_x; then
  # A new wine session for the window: the desktop process that the headless runs may have
  # left, started without an X display, must not be the one the program's window asks for.
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  wineserver -p
  # wine's own errors reach windowed.err here, to explain a failure.
  (cd "$work" && WINEDEBUG=err+all,fixme-all exec timeout 120 wine "$exe" --frames 600 window.nes \
     > windowed.out 2> windowed.err) &
  game=$!
  check "the window shows the frame the headless run saved" "$BUILD/screen_shows" "$work/frame.bmp" 60
  status=0
  wait "$game" || status=$?
  check "it ends normally at --frames (exit status $status)" test "$status" = 0 ||
    { grep -v -e '^ALSA' -e 'wine32' -e 'multiarch' -e 'apt-get install wine32' "$work/windowed.err"
      tail -n 5 "$data/velvet-comet.log"; }
  check "its log is in the data folder, with the version of the zip's name" \
    grep -q "^Velvet Comet Dozoru $version on Windows" "$data/velvet-comet.log"
  check "the log says it ended normally" grep -q "^exiting normally" "$data/velvet-comet.log"
  check "the settings were saved in the data folder" test -s "$data/settings.ini"
fi

# ---- a player's own build ----------------------------------------------------------------

ROM=tests/data/ppu/sprite_hit_01.basics.nes
echo "== make windows ROM=$ROM"
# Runs the ROM as native code, to the frame the Linux interpreter build draws.
runs_native() {
  cp "$ROM" "$work/native.nes"
  run_linux lin-native --headless --frames 60 --screenshot native-lin.bmp native.nes
  exe="$scratch/rom/velvet-comet-$version-windows-x64/velvet-comet.exe" \
    run_windows win-native --headless --frames 60 --screenshot native-win.bmp native.nes
  grep -q '^frames: 60, recompiled entries: [1-9][0-9]*, interpreted blocks: 0 ' "$work/win-native.err" &&
    same_files native-lin.bmp native-win.bmp || { cat "$work/win-native.err"; return 1; }
}
if make --no-print-directory windows ROM="$ROM" DIST="$scratch/dist-rom" "${make_vars[@]}" > "$scratch/make.log" 2>&1; then
  mkdir -p "$scratch/rom"
  (cd "$scratch/rom" && cmake -E tar xf "$scratch/dist-rom/velvet-comet-$version-windows-x64.zip")
  check "ROM=: the zip's program runs that ROM as native code, to the same picture" runs_native
  exe="$scratch/rom/velvet-comet-$version-windows-x64/velvet-comet.exe" check "ROM=: it carries the icon too" program_icon
else
  cat "$scratch/make.log"
  fail "make windows ROM=$ROM"
fi

echo "$((checks - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
