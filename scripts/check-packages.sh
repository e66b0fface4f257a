#!/usr/bin/env bash
# Builds the release packages with `make package` and checks that they stand on their
# own: the Debian package and the tarball each unpacked into a scratch folder, their
# program run there (headless, and in a window under Xvfb) with HOME pointed at an empty
# folder, its libraries resolved without the build machine's dependency cache, the
# desktop entry validated, the control fields read back, lintian's verdict (installed
# from Debian when missing: no errors or warnings), and the package installed and removed
# in a private dpkg database, which must keep nothing of it. Then once more with ROM=,
# whose program must run that ROM as native code.
#
#   scripts/check-packages.sh [MAKE VARIABLE=VALUE]...    (e.g. WERROR=ON, as CI passes)
#
# Prints one line per check and ends with the count of failed ones; exit status 1 when
# any failed. The packages are made in a scratch folder; dist/ is left as it was.
set -uo pipefail
cd "$(dirname "$0")/.."
make_vars=("$@")

ROM=$PWD/tests/data/ppu/sprite_hit_01.basics.nes
CACHE="${VELVET_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velvet-comet-deps}"
ICON_SIZES="256 128 64 48 32 16"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velvet-packages-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0
checks=0

pass() { checks=$((checks + 1)); echo "ok    $*"; }
fail() { checks=$((checks + 1)); failed=$((failed + 1)); echo "FAIL  $*"; }
# check DESCRIPTION COMMAND...: passes when the command succeeds.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# ---- helpers ---------------------------------------------------------------------------

# lintian, from the machine's own apt sources as the set-up installs everything else (in
# a subshell: the set-up's helpers set traps of their own).
install_lintian() (
  STEP_PREFIX=check
  # shellcheck source=step.sh
  . scripts/step.sh
  # shellcheck source=apt.sh
  . scripts/apt.sh
  install_missing_packages lintian
)

# A program run as a player would start it: from an empty folder that is also its HOME,
# with nothing of the build's environment that could find a library or a data folder.
run_clean() { # home program args...
  local home=$1
  shift
  (cd "$home" && env -u LD_LIBRARY_PATH -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" "$@")
}

fresh_home() { # name: a new empty folder in the scratch folder
  mkdir -p "$scratch/$1" && printf '%s' "$scratch/$1"
}

# Every library ldd names is found, none comes from the dependency cache or the source
# tree, and SDL3, when linked as a library, is the copy inside ROOT.
libraries_resolve() { # program root
  local out sdl
  out=$(ldd "$1") || return 1
  sdl=$(awk '$1 ~ /^libSDL3/ { print $3 }' <<< "$out")
  if grep -q 'not found' <<< "$out" || grep -qF -e "$CACHE" -e "$PWD/" <<< "$out" ||
     { [ -n "$sdl" ] && [[ $(realpath "$sdl") != "$(realpath "$2")"/* ]]; }; then
    echo "$out"
    return 1
  fi
}

# The run path holds only folders relative to the program.
run_path_is_relative() { # program
  local paths
  paths=$(readelf -d "$1" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  [ -z "$paths" ] && return 0
  ! tr ':' '\n' <<< "$paths" | grep -qv '^\$ORIGIN'
}

headless_run() { # program home screenshot: runs 60 frames of the test ROM
  run_clean "$2" "$1" --headless --frames 60 --screenshot "$3" "$ROM" > "$2/headless.out" 2>&1 &&
    grep -q '^exiting normally$' "$2/headless.out" &&
    grep -q '^frames: 60,' "$2/headless.out" && [ -s "$3" ]
}

# A windowed start under Xvfb: SDL3 opens its video and renderer libraries itself, which a
# headless run never does. Its log lands in the data folder under the empty HOME.
windowed_run() { # program home version
  local log="$2/.local/share/velvet-comet-recomp/velvet-comet/velvet-comet.log"
  run_clean "$2" xvfb-run -a "$1" --no-audio --frames 30 "$ROM" > "$2/windowed.out" 2>&1 &&
    grep -q "^Velvet Comet Dozoru $3 on Linux, SDL 3\." "$log" &&
    grep -q '^video: ' "$log" && grep -q '^exiting normally$' "$log" ||
    { cat "$2/windowed.out" "$log" 2>/dev/null; return 1; }
}

runs_native() { # program home screenshot
  headless_run "$@" && grep -q '^frames: 60, recompiled entries: [1-9]' "$2/headless.out" ||
    { cat "$2/headless.out"; return 1; }
}

# The folder's documented way to supply the ROM: velvet-comet.nes beside the program,
# found with no ROM on the command line and nothing in the data folder.
rom_beside_program_found() { # program home
  local beside
  beside="$(dirname "$1")/velvet-comet.nes"
  cp "$ROM" "$beside" &&
    run_clean "$2" "$1" --headless --frames 1 > "$2/beside.out" 2>&1
  local status=$?
  rm -f "$beside"
  [ "$status" -eq 0 ] && grep -qxF "ROM: $beside" "$2/beside.out" || { cat "$2/beside.out"; return 1; }
}

desktop_entry_fields() { # entry program
  grep -qxF "Exec=$2" "$1" && grep -qx 'Icon=velvet-comet' "$1" &&
    grep -q '^Categories=\(.*;\)\{0,1\}Game;' "$1" || { cat "$1"; return 1; }
}

png_size() { # file: "WIDTHxHEIGHT" from the PNG header
  local b
  read -r -a b < <(od -An -tu1 -j16 -N8 "$1")
  [ ${#b[@]} -eq 8 ] || return 1
  printf '%dx%d' $(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3])) \
                 $(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))
}

icons_complete() { # root of the unpacked package
  local size
  for size in $ICON_SIZES; do
    [ "$(png_size "$1/usr/share/icons/hicolor/${size}x$size/apps/velvet-comet.png")" = "${size}x$size" ] ||
      { echo "missing or wrong: the ${size}x$size icon"; return 1; }
  done
}

# Each Depends entry names a package of this Debian release, installed here at a version
# that satisfies it (the build machine is the release the package is for).
depends_satisfied() { # deb
  local entry name op version installed ok
  while read -r entry; do
    [ -n "$entry" ] || continue
    ok=1
    # Any alternative will do.
    while read -r alternative; do
      name=${alternative%% *}
      installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || continue
      if [[ $alternative =~ \((..?)\ *([^\)]+)\) ]]; then
        op=${BASH_REMATCH[1]}
        version=${BASH_REMATCH[2]}
        case $op in ">=") op=ge ;; "<=") op=le ;; "=") op=eq ;; ">>") op=gt ;; "<<") op=lt ;; esac
        dpkg --compare-versions "$installed" "$op" "$version" || continue
      fi
      ok=0
      break
    done < <(tr '|' '\n' <<< "$entry" | sed 's/^ *//; s/ *$//')
    [ "$ok" -eq 0 ] || { echo "unsatisfied: $entry"; return 1; }
  done < <(dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//')
}

control_fields() { # deb version
  local arch
  arch=$(dpkg --print-architecture)
  [ "$(dpkg-deb -f "$1" Package)" = velvet-comet ] && [ "$(dpkg-deb -f "$1" Version)" = "$2" ] &&
    [ "$(dpkg-deb -f "$1" Architecture)" = "$arch" ] && [ "$(dpkg-deb -f "$1" Section)" = games ] &&
    [ -n "$(dpkg-deb -f "$1" Maintainer)" ] && [ -n "$(dpkg-deb -f "$1" Description)" ] &&
    [ -n "$(dpkg-deb -f "$1" Depends)" ] || { dpkg-deb -I "$1"; return 1; }
}

# lintian's errors and warnings, printed; none passes.
lintian_clean() { # deb
  local out
  out=$(lintian --tag-display-limit 0 "$1" 2>&1 | grep -E '^[EW]: ')
  [ -z "$out" ] || { echo "$out"; return 1; }
}

no_maintainer_scripts() { # deb
  local scripts
  scripts=$(dpkg-deb --ctrl-tarfile "$1" | tar -t | grep -E '(pre|post)(inst|rm)$')
  [ -z "$scripts" ] || { echo "$scripts"; return 1; }
}

# Installed and removed in a dpkg database of its own (its dependencies taken as there),
# the package leaves no entry behind: no "rc" state, nothing for a purge to do.
removed_without_trace() { # deb
  local root="$scratch/dpkg" status
  mkdir -p "$root/admin/info" "$root/admin/updates" "$root/admin/triggers" "$root/inst"
  : > "$root/admin/status"
  local dpkg=(dpkg --admindir="$root/admin" --instdir="$root/inst" --force-not-root --force-depends --log=/dev/null)
  "${dpkg[@]}" -i "$1" > "$root/install.log" 2>&1 && "${dpkg[@]}" -r velvet-comet >> "$root/install.log" 2>&1 ||
    { cat "$root/install.log"; return 1; }
  status=$(dpkg-query --admindir="$root/admin" -W -f='${Status}' velvet-comet 2>/dev/null)
  [ -z "$status" ] && [ -z "$(find "$root/inst" -type f)" ] || { echo "left behind: ${status:-files}"; return 1; }
}

licences_present() { # copyright file
  grep -q 'Sam Lantinga' "$1" && grep -q 'Omar Cornut' "$1" && grep -q 'Sean Barrett' "$1" &&
    grep -q 'zlib' "$1" && grep -q 'MIT' "$1"
}

# make_packages NAME [ROM=...]: `make package` into the scratch folder NAME; prints the
# folder. The deb and the tarball must be the only two files there.
make_packages() {
  local dist="$scratch/$1"
  shift
  if ! make --no-print-directory package DIST="$dist" "${make_vars[@]}" "$@" > "$scratch/make.log" 2>&1; then
    cat "$scratch/make.log" >&2
    return 1
  fi
  printf '%s' "$dist"
}

# ---- the interpreter build -------------------------------------------------------------

echo "== make package"
dist=$(make_packages dist) || { fail "make package"; echo "0 passed, $failed failed"; exit 1; }
deb=$(ls "$dist"/velvet-comet_*.deb 2>/dev/null | head -n 1)
tarball=$(ls "$dist"/velvet-comet-*-linux-*.tar.gz 2>/dev/null | head -n 1)
version=$(dpkg-deb -f "$deb" Version 2>/dev/null)
arch=$(dpkg --print-architecture)
folder_arch=$(uname -m | sed 's/^x86_64$/x64/')
check "the packages are named after version $version" \
  test -f "$dist/velvet-comet_${version}_$arch.deb" -a -f "$dist/velvet-comet-$version-linux-$folder_arch.tar.gz" \
  -a "$(ls "$dist" | wc -l)" -eq 2
check "dpkg-deb -I: Package, Version, Architecture, Section, Maintainer, Description" \
  control_fields "$deb" "$version"
check "Depends names only packages of this release, at versions it has" depends_satisfied "$deb"
check "Depends does not name SDL3 (it is inside)" bash -c '! dpkg-deb -f "$1" Depends | grep -qi sdl' _ "$deb"
check "deb: no maintainer scripts (SDL3 is found through the run path, not ldconfig)" no_maintainer_scripts "$deb"
check "deb: installed and removed, dpkg keeps nothing of it" removed_without_trace "$deb"
if command -v lintian > /dev/null || install_lintian; then
  check "deb: lintian finds no errors or warnings" lintian_clean "$deb"
else
  fail "deb: lintian could not be installed"
fi

deb_root="$scratch/deb"
dpkg-deb -x "$deb" "$deb_root"
tar -xzf "$tarball" -C "$scratch"
folder="$scratch/velvet-comet-$version-linux-$folder_arch"
deb_game="$deb_root/usr/games/velvet-comet"

for layout in deb folder; do
  if [ "$layout" = deb ]; then program=$deb_game; root=$deb_root; else program=$folder/velvet-comet; root=$folder; fi
  echo "== $layout: ${program#"$scratch"/}"
  check "$layout: ldd finds every library, none from the dependency cache or the source tree" \
    libraries_resolve "$program" "$root"
  check "$layout: the run path is relative to the program" run_path_is_relative "$program"
  home=$(fresh_home "$layout-headless")
  check "$layout: a headless run of 60 frames with HOME an empty folder" \
    headless_run "$program" "$home" "$scratch/$layout.bmp"
  home=$(fresh_home "$layout-window")
  check "$layout: a windowed start under Xvfb logs version $version and its video driver" \
    windowed_run "$program" "$home" "$version"
done
check "folder: a velvet-comet.nes beside the program is found without asking" \
  rom_beside_program_found "$folder/velvet-comet" "$(fresh_home folder-beside)"
check "both packages' programs draw the same picture" cmp -s "$scratch/deb.bmp" "$scratch/folder.bmp"

echo "== files"
check "deb: the desktop entry validates" desktop-file-validate "$deb_root/usr/share/applications/velvet-comet.desktop"
check "deb: the desktop entry starts /usr/games/velvet-comet with its icon, among games" \
  desktop_entry_fields "$deb_root/usr/share/applications/velvet-comet.desktop" /usr/games/velvet-comet
check "folder: the desktop entry validates" desktop-file-validate "$folder/velvet-comet.desktop"
check "deb: icons in the hicolor theme at $ICON_SIZES" icons_complete "$deb_root"
check "folder: a 256x256 icon" test "$(png_size "$folder/velvet-comet.png")" = 256x256
check "deb: the manual page" bash -c 'gzip -t "$1" && zcat "$1" | grep -q "^\.TH VELVET-COMET 6"' _ \
  "$deb_root/usr/share/man/man6/velvet-comet.6.gz"
check "deb: README, copyright and changelog.gz in /usr/share/doc/velvet-comet" \
  test -s "$deb_root/usr/share/doc/velvet-comet/README" -a -s "$deb_root/usr/share/doc/velvet-comet/copyright" \
  -a -s "$deb_root/usr/share/doc/velvet-comet/changelog.gz"
check "deb: the copyright file holds the SDL3, Dear ImGui and stb licences" \
  licences_present "$deb_root/usr/share/doc/velvet-comet/copyright"
check "folder: README.txt and COPYRIGHT.txt" test -s "$folder/README.txt" -a -s "$folder/COPYRIGHT.txt"

# ---- a player's own build --------------------------------------------------------------

echo "== make package ROM=${ROM#"$PWD"/}"
if dist=$(make_packages dist-rom ROM="$ROM"); then
  mkdir -p "$scratch/rom"
  tar -xzf "$dist"/velvet-comet-*.tar.gz -C "$scratch/rom"
  program=$(ls "$scratch"/rom/*/velvet-comet)
  home=$(fresh_home rom-headless)
  check "ROM=: the folder's program runs that ROM as native code" \
    runs_native "$program" "$home" "$scratch/rom.bmp"
  check "ROM=: ldd finds every library, none from the dependency cache or the source tree" \
    libraries_resolve "$program" "$(dirname "$program")"
else
  fail "make package ROM=${ROM#"$PWD"/}"
fi

echo "$((checks - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
