#!/bin/bash
# Installs (or, with --uninstall, removes) the Orvo Clean administrator helper.
# Run as root: the application starts it through pkexec, which asks for an
# administrator's password; by hand, run it through sudo. It takes the helper
# program and its unit from the folder it lives in, and admits the user who
# started it (pkexec's PKEXEC_UID, or sudo's SUDO_UID) to the helper. As root
# without either, name the user to admit the same way:
#   SUDO_UID=$(id -u NAME) install-helper.sh
#
#   install-helper.sh              install or update, and start the helper
#   install-helper.sh --uninstall  stop and remove it (the holding area and the
#                                  helper's log stay)
#
# Where systemd isn't running, the files are installed all the same and the
# script says how to start the helper by hand; the application uses any helper
# that answers on its socket, whatever started it.
set -euo pipefail
umask 022
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

unit=orvoclean-helper.service
program_dir=/usr/local/libexec/orvoclean
program=$program_dir/OrvoHelper
unit_file=/etc/systemd/system/$unit
policy_dir=/etc/orvoclean
policy=$policy_dir/helper-clients
# The running helper writes its process id here, beside its socket.
pid_file=/run/orvoclean/helper.pid

fail() {
  echo "install-helper: $*" >&2
  exit 1
}

# The process id of the helper that runs now, from its own file, when that
# process runs as root from the installed program (also once that file was
# replaced or removed). A process of a user's own copy of the program, or of
# the installed one started by a user, is never named.
running_helper() {
  local pid exe uids
  [ -f "$pid_file" ] && [ ! -L "$pid_file" ] || return 1
  pid=$(head -c 32 "$pid_file" | tr -d ' \t\n')
  case $pid in '' | *[!0-9]*) return 1 ;; esac
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
  [ "$exe" = "$program" ] || [ "$exe" = "$program (deleted)" ] || return 1
  # Real, effective, saved and file-system user ids, all root's. (The owner of
  # /proc/PID says less: a process that made itself undumpable shows root's.)
  uids=$(sed -n 's/^Uid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null | tr -s ' \t' ' ') || return 1
  [ "$uids" = "0 0 0 0" ] || return 1
  echo "$pid"
}

[ "$(id -u)" -eq 0 ] || fail "must run as root (through pkexec or sudo)"
systemd=no
if [ -d /run/systemd/system ]; then systemd=yes; fi

if [ "${1:-}" = "--uninstall" ]; then
  if [ "$systemd" = yes ]; then systemctl -q disable --now "$unit" 2>/dev/null || true; fi
  rm -f "$unit_file" "$program" "$policy"
  rmdir "$program_dir" "$policy_dir" 2>/dev/null || true
  if [ "$systemd" = yes ]; then systemctl daemon-reload; fi
  if pid=$(running_helper); then
    echo "install-helper: removed; the helper started by hand still runs as process $pid until it is stopped (as root: kill $pid)"
  fi
  exit 0
fi
[ $# -eq 0 ] || fail "unknown argument: $1"

here=$(dirname "$(readlink -f "$0")")
[ -f "$here/OrvoHelper" ] || fail "the helper program is missing from $here"
[ -f "$here/$unit" ] || fail "the unit $unit is missing from $here"

uid=${PKEXEC_UID:-${SUDO_UID:-}}
[ -n "$uid" ] || fail "run it through pkexec or sudo, so it knows which user to admit (as root without them: SUDO_UID=\$(id -u NAME) $0)"
case $uid in
  *[!0-9]*) fail "not a user id: $uid" ;;
esac

# The ids already admitted stay, when the policy is one only root can have written.
admitted=$uid
if [ -f "$policy" ] && [ ! -L "$policy" ] && [ "$(stat -c %u "$policy")" -eq 0 ] &&
   [ $(( 0$(stat -c %a "$policy") & 022 )) -eq 0 ]; then
  admitted=$(printf '%s\n%s\n' "$uid" "$(grep -E '^[[:space:]]*[0-9]+[[:space:]]*$' "$policy" | tr -d ' \t' || true)")
fi

install -d -m 0755 -o root -g root "$program_dir" "$policy_dir"
# Each file is written beside its place and renamed over it, so no half-written
# program, unit or policy is ever in place.
install -m 0755 -o root -g root "$here/OrvoHelper" "$program.new"
mv -f "$program.new" "$program"
if [ "$systemd" = yes ]; then
  install -m 0644 -o root -g root "$here/$unit" "$unit_file.new"
  mv -f "$unit_file.new" "$unit_file"
fi
{
  echo "# Users the Orvo Clean helper serves, one user id a line. Written by install-helper.sh."
  printf '%s\n' "$admitted" | grep -E '^[0-9]+$' | sort -nu
} > "$policy.new"
chown root:root "$policy.new"
chmod 0644 "$policy.new"
mv -f "$policy.new" "$policy"
# Whom it admitted, by name: run from a root shell, sudo names root itself.
who=$(getent passwd "$uid" | cut -d: -f1 || true)
echo "install-helper: admitted ${who:-user id $uid}${who:+ (user id $uid)} to the helper."
if [ "$uid" -eq 0 ]; then
  echo "install-helper: to admit another user, run it again as root without sudo, naming them (those already admitted stay):"
  echo "  SUDO_UID=\$(id -u NAME) $0"
fi

if [ "$systemd" = no ]; then
  echo "install-helper: installed $program."
  if pid=$(running_helper); then
    cat <<EOF
The helper already running (process $pid) keeps the old program and users
until it is stopped. Stop it as root, then start it again:

  kill $pid
  setsid -f $program
EOF
  else
    cat <<EOF
systemd isn't running on this system, so nothing starts the helper. Start it by
hand as root, in the background, and again after each restart:

  setsid -f $program
EOF
  fi
  echo "Orvo Clean uses it as soon as it answers (press Refresh on its helper card)."
  exit 0
fi

was_running=no
if systemctl -q is-active "$unit"; then was_running=yes; fi
systemctl daemon-reload
systemctl -q enable --now "$unit"
# One that was already running is the old program with the old policy.
if [ "$was_running" = yes ]; then systemctl restart "$unit"; fi
