#!/usr/bin/env bash
# Installs the Debian packages of deps/debian-packages.txt that are not installed yet (run as root), then
# the npm packages of the web page's tests at the versions their package-lock.json fixes.
# Another apt or dpkg at work (an unattended upgrade, a second shell) holds dpkg's lock: the script waits
# for it to finish, up to QIM_APT_WAIT seconds (default 600), instead of failing at once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/deps/debian-packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  wait_s=${QIM_APT_WAIT:-600}
  # apt waits by itself for the dpkg frontend lock (DPkg::Lock::Timeout), but not for every lock an
  # update takes; waiting first for the other package tools to end covers both.
  deadline=$((SECONDS + wait_s))
  while pgrep -x 'apt|apt-get|aptitude|dpkg|unattended-upgr' >/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "setup.sh: another apt or dpkg still runs after ${wait_s} s; try again when it is done" >&2
      exit 1
    fi
    [ "${announced:-}" ] || { echo "waiting for another apt or dpkg to finish ..."; announced=1; }
    sleep 2
  done
  apt-get -o DPkg::Lock::Timeout="$wait_s" update -qq
  apt-get -o DPkg::Lock::Timeout="$wait_s" install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm: Debian's package where the machine has no npm of its own.
if ! command -v npm >/dev/null; then
  apt-get -o DPkg::Lock::Timeout="${QIM_APT_WAIT:-600}" install -y -qq --no-install-recommends npm
fi
web_tests=$here/tests/front/web
# A copy of the lock beside what it installed says the install is current.
if ! cmp -s "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json" 2>/dev/null; then
  echo "installing the web page tests' npm packages"
  npm ci --prefix "$web_tests" --no-audit --no-fund --loglevel=error
  cp "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"
fi
