#!/usr/bin/env bash
# Installs the Debian packages OrvoClean needs, only those that are missing.
# Safe to run again; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlite3-dev libyara-dev nlohmann-json3-dev libplist-dev libcurl4-openssl-dev
  libssl-dev libexpat1-dev libicu-dev libfmt-dev libvips-dev uuid-dev libarchive-dev
  qt6-base-dev qt6-svg-dev fonts-material-design-icons-iconfont fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
  # The X connection of the wipe-down watchdog; its tests drive a second X
  # client, type through the XTEST extension and add a monitor with xrandr.
  libxcb1-dev libxcb-xtest0-dev x11-xserver-utils
  # A window manager on the tests' own X server: the display tests of the
  # application's questions check what is active once one closes.
  openbox
  python3 openssl
  # A private message bus for the desktop-notification tests.
  dbus-daemon
  # The YARA command-line tool: only the benchmark of the known-malware pass runs it.
  yara
  # ClamAV's scanner, which the security check runs when the user switches it on;
  # its test gives it a one-signature database of its own.
  clamav
  # update-desktop-database, which the maintenance screen's Open With rebuild runs.
  desktop-file-utils
)
# Only for the fuzz targets, which are run by hand and never in CI: clang with
# its runtimes (libFuzzer and the sanitizers).
# Only for the system tests (ORVO_SYSTEM_TESTS=1): a real snapper on a btrfs image.
if [ "${ORVO_SYSTEM_TESTS:-0}" = 1 ]; then
  packages+=(snapper btrfs-progs)
fi
if [ "${ORVO_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-dev)
fi
# Only for the benchmarks, run by hand: the peers the comparison scripts time our
# tools against, and for the similar-photos sets the wallpapers they are made from
# (MATE's for tuning, Plasma's for the check on pictures never tuned on) and
# libvips' command-line tools that make the near copies.
if [ "${ORVO_BENCH:-0}" = 1 ]; then
  packages+=(gdu jdupes rdfind rmlint tree mate-backgrounds libvips-tools findimagedupes)
  packages+=(plasma-workspace-wallpapers)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: these packages are missing and there is no root access to install them: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
