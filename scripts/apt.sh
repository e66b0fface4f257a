# Sourced by the set-up scripts after step.sh: apt-get as they run it. Another package
# manager (automatic updates, which on a new machine hold the lock for minutes after the
# first boot) may hold apt's or dpkg's lock. apt-get then waits for it, for at most
# VELVET_APT_LOCK_TIMEOUT seconds (default 300), says so once on the step's line, and when
# the time is up fails with apt's own reason as the last lines of the step's output.
#
#   apt_get [--as-user] ARGS...       apt-get ARGS (through sudo unless --as-user)
#   apt_update                        the package lists, once per script run
#   install_missing_packages PKG...   installs those of the packages not installed yet

APT_LOCK_TIMEOUT=${VELVET_APT_LOCK_TIMEOUT:-300}
[[ $APT_LOCK_TIMEOUT =~ ^[0-9]+$ ]] || { echo "VELVET_APT_LOCK_TIMEOUT is a number of seconds" >&2; exit 2; }

# What apt-get writes when another process holds a lock: while it waits for dpkg's
# (DPkg::Lock::Timeout), when it gives up on it, and at once for the package lists' lock,
# which it never waits for. A lock it may not open (not root) reads otherwise.
apt_lock_held_in() { # line
  [[ $1 == *'Waiting for cache lock'* || $1 == *'Could not get lock'* || $1 == *'is another process using it'* ]]
}

# Copies apt's output through; on a word of a held lock it marks the attempt (MARK.held)
# and, the first time in an apt_get call (MARK.noted), notes the wait on the step's line.
apt_watch_locks() { # MARK
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line"
    apt_lock_held_in "$line" || continue
    : > "$1.held"
    if [ ! -e "$1.noted" ]; then
      : > "$1.noted"
      step_note "waiting for another package manager to finish (at most $APT_LOCK_TIMEOUT s)"
    fi
  done
}

apt_get() {
  local - sudo=$SUDO deadline=$((SECONDS + APT_LOCK_TIMEOUT)) mark status wait=0 tries=0
  set -o pipefail
  if [ "${1-}" = --as-user ]; then sudo=""; shift; fi
  mark=$(mktemp "${TMPDIR:-/tmp}/velvet-apt-XXXXXX") || return 1
  # The first try does not wait: a held lock fails it at once with apt's error naming the
  # lock and its holder. (apt-get -q prints its own waiting line only now and then: its
  # quiet progress display starts with an unset flag.) The tries after it wait for dpkg's
  # locks themselves, for what is left of the time; the lists' lock, which apt-get never
  # waits for, is tried again each second.
  while :; do
    status=0
    rm -f "$mark.held"
    # shellcheck disable=SC2086  # $sudo is one word or none
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -q -o "DPkg::Lock::Timeout=$wait" "$@" 2>&1 |
      apt_watch_locks "$mark" || status=$?
    if [ "$status" -eq 0 ] || [ ! -e "$mark.held" ]; then break; fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "another package manager held its lock for $APT_LOCK_TIMEOUT s: try again once it has finished"
      break
    fi
    tries=$((tries + 1))
    [ "$tries" -eq 1 ] || sleep 1
    wait=$((deadline > SECONDS ? deadline - SECONDS : 0))
  done
  rm -f "$mark" "$mark.held" "$mark.noted"
  return "$status"
}

apt_updated=0
apt_update() {
  [ "$apt_updated" -eq 1 ] && return 0
  apt_get update && apt_updated=1
}

apt_install() {
  apt_update && apt_get install -y --no-install-recommends "$@"
}

install_missing_packages() { # PACKAGE...
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  step "installing ${#missing[@]} Debian packages (${missing[*]})" apt_install "${missing[@]}"
}
