# Sourced by the set-up scripts: `step DESCRIPTION COMMAND...` runs the command with its
# output kept aside and prints "PREFIX: DESCRIPTION ... N s" on success; when it fails,
# the failure and the last STEP_TAIL lines of its output (all of it when short; the rest
# stays in a file it names), and stops. STEP_PREFIX names the script in those lines. The
# command runs where set -e does not reach, so step functions chain with && or return on
# their own. While it runs, `step_note TEXT` adds "TEXT ... " to the step's line: what it
# is waiting for, say.
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
STEP_TAIL=40

STEP_LOG=$(mktemp "${TMPDIR:-/tmp}/velvet-$STEP_PREFIX-XXXXXX")
trap 'rm -f "$STEP_LOG"' EXIT
# The terminal (the set-up's standard error) for the notes of a step whose output goes to
# its log.
exec {STEP_NOTE_FD}>&2

step_note() {
  printf '%s ... ' "$1" >&"$STEP_NOTE_FD"
}

step() {
  local what=$1 start=$SECONDS status=0 lines
  shift
  printf '%s: %s ... ' "$STEP_PREFIX" "$what" >&2
  "$@" > "$STEP_LOG" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    printf '%d s\n' $((SECONDS - start)) >&2
    return 0
  fi
  lines=$(wc -l < "$STEP_LOG")
  if [ "$lines" -le "$STEP_TAIL" ]; then
    printf 'failed after %d s (exit status %d); its output:\n' $((SECONDS - start)) "$status" >&2
  else
    printf 'failed after %d s (exit status %d); the last %d of its %d lines of output (all in %s):\n' \
      $((SECONDS - start)) "$status" "$STEP_TAIL" "$lines" "$STEP_LOG" >&2
    trap - EXIT
  fi
  tail -n "$STEP_TAIL" "$STEP_LOG" >&2
  exit "$status"
}
