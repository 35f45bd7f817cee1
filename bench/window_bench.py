"""Start-up to the boot page's first paint (median of several starts) and the command round trip
from a hosted page (1 KiB and 1 MiB documents through library_write + library_read), measured
on the real program. Run by bench/window.sh with the test flavour of the program and its port."""
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM, PORT = sys.argv[1], int(sys.argv[2])
STARTS = 7
FIRST_PAINT_TARGET_MS = 1000
ROUND_TRIP_TARGET_MS = 2

BENCH_PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><script>
"use strict";
const invoke = window.__VEXA__.core.invoke;
async function pairs(bytes, count) {
  const doc = JSON.stringify({ pad: "x".repeat(bytes - 12) });
  const times = [];
  for (let i = 0; i < count; ++i) {
    const t = performance.now();
    await invoke("library_write", { key: "bench", json: doc });
    const back = await invoke("library_read", { key: "bench" });
    times.push(performance.now() - t);
    if (back !== doc) throw new Error("the document came back changed");
  }
  return times;
}
async function each(count, cmd, args) {
  const times = [];
  for (let i = 0; i < count; ++i) {
    const t = performance.now();
    await invoke(cmd, args);
    times.push(performance.now() - t);
  }
  return times;
}
(async () => {
  await pairs(1024, 50);
  const bareTimes = await each(500, "plugin:app|version");
  const readTimes = await each(500, "library_read", { key: "bench" });
  const writeTimes = await each(200, "library_write", { key: "bench", json: JSON.stringify({ pad: "x".repeat(1012) }) });
  const small = await pairs(1024, 500);
  const large = await pairs(1 << 20, 30);
  await fetch("/report", { method: "POST", body: JSON.stringify({ small, large, bare: bareTimes, read: readTimes, write: writeTimes }) });
})().catch((e) => fetch("/report", { method: "POST", body: JSON.stringify({ error: String(e) }) }));
</script>"""


class Studio(http.server.ThreadingHTTPServer):
    daemon_threads = True
    hang = True
    report = None
    reported = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/api/health"):
            if self.server.hang:
                time.sleep(30)  # keep the boot page up; the probe gives up on its own
            self.send_response(200)
            self.end_headers()
            return
        if self.path.startswith("/dashboard"):
            body = BENCH_PAGE.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path.startswith("/control/action"):
            time.sleep(5)
            self.send_response(200)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            self.wfile.write(b"none")
            return
        self.send_response(404)
        self.end_headers()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.report = json.loads(self.rfile.read(length) or b"null")
        self.send_response(200)
        self.end_headers()
        self.server.reported.set()


def start_program(root, read_output=True):
    env = dict(os.environ)
    for name in ("home", "data", "cache", "config"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    env.update(HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_CONFIG_HOME=os.path.join(root, "config"))
    # Output nobody reads must not go to a pipe: a full pipe would stall the program.
    out = subprocess.PIPE if read_output else subprocess.DEVNULL
    return subprocess.Popen([PROGRAM], env=env, stdout=out, stderr=subprocess.DEVNULL, text=True)


def first_paint_ms():
    with tempfile.TemporaryDirectory() as root:
        started = time.time()
        program = start_program(root)
        try:
            for line in program.stdout:
                if not line.startswith("vx-e2e "):
                    continue
                record = json.loads(line[7:])
                report = record.get("report") or {}
                if report.get("kind") == "first-paint":
                    return report["data"]["epochMs"] - started * 1000
        finally:
            program.kill()
            program.wait()
    raise RuntimeError("the program ended before its first paint")


def main():
    studio = Studio(("127.0.0.1", PORT), Handler)
    threading.Thread(target=studio.serve_forever, daemon=True).start()

    paints = [first_paint_ms() for _ in range(STARTS)]
    median = statistics.median(paints)
    print(f"start-up to the boot page's first paint, median of {STARTS} starts: {median:.0f} ms "
          f"(min {min(paints):.0f}, max {max(paints):.0f}; target under {FIRST_PAINT_TARGET_MS} ms)")

    studio.hang = False
    with tempfile.TemporaryDirectory() as root:
        program = start_program(root, read_output=False)
        try:
            if not studio.reported.wait(300):
                raise RuntimeError("the bench page did not report")
        finally:
            program.kill()
            program.wait()
    report = studio.report
    if "error" in report:
        raise RuntimeError(report["error"])
    rows = (("bare", "a bare framework call (plugin:app|version)", None),
            ("read", "1 KiB library_read alone", None),
            ("write", "1 KiB library_write alone (written through to disk)", None),
            ("small", "1 KiB library_write + library_read", ROUND_TRIP_TARGET_MS),
            ("large", "1 MiB library_write + library_read", None))
    for name, label, target in rows:
        times = report[name]
        med = statistics.median(times)
        mean = sum(times) / len(times)
        line = (f"{label} from the hosted page: median {med:.2f} ms per round trip, "
                f"mean {mean:.2f} ms, {1000 / max(mean, 0.001):.0f} round trips/s ({len(times)} round trips)")
        if target:
            line += f"; target under {target} ms"
        print(line)
    studio.shutdown()


if __name__ == "__main__":
    main()
