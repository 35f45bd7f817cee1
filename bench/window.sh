#!/bin/sh
# The program beside its bare GTK + WebKitGTK baseline (bench/bare_window.cpp, built with the
# benchmarks): start-up, command round trips from a hosted page and memory, as ratios of
# interleaved runs, under the display scripts/session provides. Builds the program's test
# flavour (which reports the first paint) against a loopback studio on a free port.
# Usage: sh bench/window.sh BUILD_DIR   (VX_BENCH_ONLY=startup: the start-up rows only)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
flavour="$build/bench-program"
mkdir -p "$flavour"
port_file="$flavour/port"
free_port() {
  python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"
}
port_free() {
  python3 -c "import socket, sys; s = socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1])))" "$1" 2>/dev/null
}
# Keep the port between runs while it stays free: it is compiled into the program.
if [ -f "$port_file" ] && port_free "$(cat "$port_file")"; then
  port=$(cat "$port_file")
else
  port=$(free_port)
  echo "$port" > "$port_file"
fi
cmake -S "$here" -B "$flavour" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF \
      -DVX_BUILD_BENCH=OFF -DVX_ALLOW_HTTP_ORIGIN=ON -DVX_HOSTED_ORIGIN="http://127.0.0.1:$port" \
      -DVX_E2E_FLAVOUR=ON >/dev/null
cmake --build "$flavour" --target vexa-studio >/dev/null
python3 "$here/bench/window_bench.py" "$flavour/vexa-studio" "$build/bench/bare-window" "$port" "$here/shell"
