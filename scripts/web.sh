#!/usr/bin/env bash
# Builds the suite's web page (build/web/site) and serves it on this machine, printing the address.
# Usage: scripts/web.sh [PORT]   (default 8000; the server listens on 127.0.0.1 only)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"
port=${1:-8000}
cmake --preset web >/dev/null
cmake --build --preset web -j "$(nproc)"
site="$here/build/web/site"
echo "The QIM suite's page: http://127.0.0.1:$port/  (the viewer: http://127.0.0.1:$port/viewer.html)"
echo "Ctrl+C stops the server."
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site"
