# Sourced by the set-up scripts: `step DESCRIPTION COMMAND...` runs the command with its
# output kept aside and prints "PREFIX: DESCRIPTION ... N s" on success, or the whole
# output when it fails, and stops. STEP_PREFIX names the script in those lines. The
# command runs where set -e does not reach, so step functions chain with && or return on
# their own.
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

STEP_LOG=$(mktemp "${TMPDIR:-/tmp}/velvet-$STEP_PREFIX-XXXXXX")
trap 'rm -f "$STEP_LOG"' EXIT

step() {
  local what=$1 start=$SECONDS status=0
  shift
  printf '%s: %s ... ' "$STEP_PREFIX" "$what" >&2
  "$@" > "$STEP_LOG" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    printf '%d s\n' $((SECONDS - start)) >&2
    return 0
  fi
  printf 'failed after %d s (exit status %d); its output:\n' $((SECONDS - start)) "$status" >&2
  cat "$STEP_LOG" >&2
  exit "$status"
}
