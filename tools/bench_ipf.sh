#!/usr/bin/env bash
# Instructions per frame of the whole machine, counted by callgrind: the one speed figure
# that is the same on every machine and every run, so two builds compare exactly.
#
#   tools/bench_ipf.sh [--build] [--jobs N] [--baseline FILE | --no-baseline] [--record FILE]
#                      [--functions N] BUILD [NAME...]
#
# For each bench_recomp_NAME program in BUILD (every one, or the NAMEs given, else those in
# $VC_BENCH, which `make bench-ipf BENCH=...` sets: cpu_bound, fixture_game,
# ppu_sprite_hit_01_basics, ...; --build builds them first), on both paths (native: the
# ROM's own generated code; interpreted) and both settings (plain; default: slowdown
# removal on), callgrind counts the instructions of a run of 601 frames and of one frame
# from power-on; (Ir(601) - Ir(1)) / 600 is the cost of a frame, start-up left out. Two
# runs agree to within an instruction per frame. Runs N jobs at once (default: $JOBS,
# else the core count).
#
# Prints one table of the figures, then compares them with a baseline file (default:
# tools/bench_ipf_baseline.tsv beside this script): per ROM and configuration the
# baseline's count, today's and their ratio, against the goal of a native frame at most
# 40 % of the baseline's, and, for the interpreted path, the instructions it saved per
# frame against those the native path saved (the goal: at least as many). --record FILE
# writes the figures as a baseline file instead of comparing.
#
# --functions N adds, per program and configuration, the N functions that ran the most
# instructions of their own per frame (the same difference of the two runs). Without debug
# information callgrind counts static functions of one name as one (the two units' own
# catch_up, say); a build folder configured with -DCMAKE_CXX_FLAGS=-g (the same code)
# tells them apart by file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
jobs=${JOBS:-$(nproc)}
baseline="$here/bench_ipf_baseline.tsv"
record=""
build_first=0
functions=0
usage() {
  echo "usage: tools/bench_ipf.sh [--build] [--jobs N] [--baseline FILE | --no-baseline] [--record FILE]" \
       "[--functions N] BUILD [NAME...]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --build) build_first=1; shift ;;
    --jobs) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    --baseline) [ $# -ge 2 ] || usage; baseline=$2; shift 2 ;;
    --no-baseline) baseline=""; shift ;;
    --record) [ $# -ge 2 ] || usage; record=$2; shift 2 ;;
    --functions) [ $# -ge 2 ] || usage; functions=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
build=$1
shift
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "bench_ipf: --jobs takes a positive number" >&2; exit 2; }
[[ $functions =~ ^[0-9]+$ ]] || { echo "bench_ipf: --functions takes a number" >&2; exit 2; }
command -v valgrind > /dev/null ||
  { echo "bench_ipf: valgrind is needed (the Debian package valgrind)" >&2; exit 1; }

FRAMES=600
CONFIGS=(native:plain native:default interpreted:plain interpreted:default)

# ---- which programs -------------------------------------------------------------------
names=("$@")
[ ${#names[@]} -gt 0 ] || read -ra names <<< "${VC_BENCH-}"
for n in "${names[@]}"; do
  [[ $n =~ ^[A-Za-z0-9_]+$ ]] || { echo "bench_ipf: \"$n\" is not the name of a bench_recomp_* program" >&2; exit 2; }
done
if [ "$build_first" -eq 1 ]; then
  targets=(benches)
  [ ${#names[@]} -eq 0 ] || targets=("${names[@]/#/bench_recomp_}")
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
fi
if [ ${#names[@]} -eq 0 ]; then
  for p in "$build"/bench_recomp_*; do
    [ -x "$p" ] && names+=("${p##*/bench_recomp_}")
  done
fi
[ ${#names[@]} -gt 0 ] ||
  { echo "bench_ipf: no bench_recomp_* programs in $build (cmake --build $build --target benches)" >&2; exit 1; }
for n in "${names[@]}"; do
  [ -x "$build/bench_recomp_$n" ] || { echo "bench_ipf: no program $build/bench_recomp_$n" >&2; exit 1; }
done

# ---- counting, a bounded number of callgrind jobs at once --------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-ipf-XXXXXX")
trap 'rm -rf "$work"' EXIT

count() { # name path setting frames: writes the run's instruction count to its file
  local out="$work/$1.$2.$3.$4" only=$2 profile=/dev/null
  [ "$only" = native ] && only=generated
  [ "$functions" -gt 0 ] && profile="$out.callgrind"
  if valgrind --tool=callgrind --callgrind-out-file="$profile" --log-file="$out.log" \
       "$build/bench_recomp_$1" --frames "$4" --runs 1 --only "$only" --setting "$3" --row > /dev/null 2>&1; then
    sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$out.log" > "$out"
  fi
  [ -s "$out" ] || { echo "bench_ipf: callgrind failed on bench_recomp_$1 ($2, $3, $4 frames):" >&2; tail -n 5 "$out.log" >&2; }
}

running=0
for n in "${names[@]}"; do
  for c in "${CONFIGS[@]}"; do
    for f in $((FRAMES + 1)) 1; do
      if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
      fi
      count "$n" "${c%:*}" "${c#*:}" "$f" &
      running=$((running + 1))
    done
  done
done
wait

# figures.tsv: name, then the four configurations' instructions per frame.
failed=0
for n in "${names[@]}"; do
  row=$n
  for c in "${CONFIGS[@]}"; do
    long="$work/$n.${c%:*}.${c#*:}.$((FRAMES + 1))" short="$work/$n.${c%:*}.${c#*:}.1"
    if [ -s "$long" ] && [ -s "$short" ]; then
      row+=$'\t'$((($(cat "$long") - $(cat "$short") + FRAMES / 2) / FRAMES))
    else
      row+=$'\t-'
      failed=1
    fi
  done
  echo "$row"
done > "$work/figures.tsv"

# ---- the figures, and the comparison ------------------------------------------------------
echo "instructions per frame, callgrind: (Ir of $((FRAMES + 1)) frames - Ir of 1 frame) / $FRAMES; default = slowdown removal on"
awk -F'\t' '
  BEGIN { printf "%-36s %21s %21s\n%-36s %10s %10s %10s %10s\n", "", "native", "interpreted", "ROM",
                 "plain", "default", "plain", "default" }
  { printf "%-36s %10s %10s %10s %10s\n", $1, $2, $3, $4, $5 }' "$work/figures.tsv"

if [ -n "$record" ]; then
  source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  commit=$(git -C "${source_dir:-.}" rev-parse --short HEAD 2>/dev/null || echo unknown)
  {
    echo "# Instructions per frame at commit $commit, counted by tools/bench_ipf.sh (callgrind,"
    echo "# (Ir of $((FRAMES + 1)) frames - Ir of 1 frame) / $FRAMES, Release build): the baseline later runs compare with."
    printf '# ROM\tnative plain\tnative default\tinterpreted plain\tinterpreted default\n'
    cat "$work/figures.tsv"
  } > "$record"
  echo "recorded in $record"
elif [ -n "$baseline" ]; then
  [ -f "$baseline" ] || { echo "bench_ipf: no baseline file $baseline" >&2; exit 1; }
  echo
  echo "against the baseline ($(sed -n '1s/^# Instructions per frame at commit \([^,]*\),.*/commit \1/p' "$baseline"), $(basename "$baseline"))"
  awk -F'\t' '
    function ratio(now, base) { return (now == "-" || base == "" || base == "-" || base == 0) ? "-" : sprintf("%.1f %%", 100 * now / base) }
    function saved(now, base) { return (now == "-" || base == "" || base == "-") ? "-" : base - now }
    FNR == NR { if ($1 !~ /^#/) for (i = 2; i <= 5; i++) base[$1, i] = $i; next }
    FNR == 1 {
      printf "native: goal at most 40 %% of the baseline\n"
      printf "%-36s %31s %31s\n%-36s %10s %10s %9s %10s %10s %9s\n", "", "plain", "default", "ROM",
             "baseline", "now", "ratio", "baseline", "now", "ratio"
    }
    {
      rows[++nrows] = $0
      printf "%-36s", $1
      for (i = 2; i <= 3; i++) {
        b = base[$1, i]
        printf " %10s %10s %9s", (b == "" ? "-" : b), $i, ratio($i, b)
        if ($i != "-" && b != "" && b != "-") { total++; if ($i <= 0.4 * b) met++; r = $i / b; if (r > worst) { worst = r; worst_at = $1 (i == 2 ? " plain" : " default") } }
      }
      printf "\n"
    }
    END {
      printf "%d of %d native figures at most 40 %% of the baseline", met, total
      if (total) printf "; the highest ratio %.1f %% (%s)", 100 * worst, worst_at
      printf "\n\ninterpreted: goal saving at least as many instructions per frame as native\n"
      printf "%-36s %43s %43s\n%-36s %10s %10s %10s %10s %10s %10s %10s %10s\n", "", "plain", "default", "ROM",
             "baseline", "now", "saved", "by native", "baseline", "now", "saved", "by native"
      for (k = 1; k <= nrows; k++) {
        split(rows[k], f, "\t")
        printf "%-36s", f[1]
        for (i = 4; i <= 5; i++) {
          b = base[f[1], i]; s = saved(f[i], b); ns = saved(f[i - 2], base[f[1], i - 2])
          printf " %10s %10s %10s %10s", (b == "" ? "-" : b), f[i], s, ns
          if (s != "-" && ns != "-") { itotal++; if (s >= ns) imet++ }
        }
        printf "\n"
      }
      printf "%d of %d interpreted figures saved at least what native saved\n", imet, itotal
    }' "$baseline" "$work/figures.tsv"
fi

# ---- where the instructions go ------------------------------------------------------------
# Each function's own instructions (callgrind_annotate, every function) of the long run
# less those of the short one, per frame.
own_instructions() { # callgrind file: "count<TAB>function" lines
  callgrind_annotate --inclusive=no --threshold=100 "$1" 2>/dev/null |
    sed -n 's/^ *\([0-9,]*\) ([ 0-9.]*%)  \(???:\)\{0,1\}\(.*\) \[[^]]*\]$/\1\t\3/p' |
    awk -F'\t' -v OFS='\t' '{ gsub(",", "", $1); print }'
}
if [ "$functions" -gt 0 ]; then
  for n in "${names[@]}"; do
    for c in "${CONFIGS[@]}"; do
      long="$work/$n.${c%:*}.${c#*:}.$((FRAMES + 1)).callgrind" short="$work/$n.${c%:*}.${c#*:}.1.callgrind"
      [ -f "$long" ] && [ -f "$short" ] || continue
      echo
      echo "$n, ${c%:*} ${c#*:}: the $functions functions with the most instructions of their own per frame"
      own_instructions "$short" > "$work/short.tsv"
      own_instructions "$long" |
        awk -F'\t' -v frames="$FRAMES" '
          FNR == NR { short[$2] += $1; next }
          { long[$2] += $1 }
          END { for (f in long) printf "%d\t%s\n", (long[f] - short[f]) / frames, f }' "$work/short.tsv" - |
        sort -t$'\t' -k1,1nr | awk -F'\t' -v n="$functions" 'NR <= n { printf "%10d  %s\n", $1, $2 }'
    done
  done
fi
[ "$failed" -eq 0 ]
