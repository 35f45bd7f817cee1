#!/bin/sh
# The program beside its bare GTK + WebKitGTK baseline (bench/bare_window.cpp, built with the
# benchmarks): start-up, command round trips from a hosted page and memory, as ratios of
# samples taken in turns, under the display scripts/session provides. Builds the program's test
# flavour (which reports the first paint) against a loopback studio on a free port.
# Usage: sh bench/window.sh BUILD_DIR [TREE ...]
#   Each TREE is another checkout of the project (an earlier commit's worktree, say): its
#   program is built the same way into TREE/build-bench/bench-program and runs the same rows in
#   the same turns, its ratios printed beside this tree's. VX_BENCH_AGAINST="TREE ..." does the
#   same through scripts/bench. VX_BENCH_ONLY=startup: the start-up rows only; see
#   bench/window_bench.py for the other settings.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
[ $# -gt 0 ] && shift
against="$*"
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
# The flavour of the tree $1 in the build folder $2, for the loopback studio on $port.
build_flavour() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF \
        -DVX_BUILD_BENCH=OFF -DVX_ALLOW_HTTP_ORIGIN=ON -DVX_HOSTED_ORIGIN="http://127.0.0.1:$port" \
        -DVX_E2E_FLAVOUR=ON >/dev/null
  cmake --build "$2" --target vexa-studio >/dev/null
}
# A label for the program of the tree $1: its commit, and its branch when it has one.
label() {
  rev=$(git -C "$1" rev-parse --short HEAD 2>/dev/null || echo "?")
  branch=$(git -C "$1" symbolic-ref --short -q HEAD 2>/dev/null || true)
  echo "${branch:+$branch@}$rev"
}
build_flavour "$here" "$flavour"
set -- "$(label "$here")=$flavour/vexa-studio"
# shellcheck disable=SC2086 # one word per tree
for tree in ${VX_BENCH_AGAINST:-} $against; do
  tree=$(cd "$tree" && pwd)
  build_flavour "$tree" "$tree/build-bench/bench-program"
  set -- "$@" "$(label "$tree")=$tree/build-bench/bench-program/vexa-studio"
done
first=$1
shift
python3 "$here/bench/window_bench.py" "$first" "$build/bench/bare-window" "$port" "$here/shell" "$@"
