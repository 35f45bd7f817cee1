"""The real program beside a bare GTK + WebKitGTK window (bench/bare_window.cpp: the same window
size, sandbox and loopback hosted origin, a custom scheme with an echo, a sink, blobs and an
fsync'd save), started and driven in interleaved runs on the same display, and reported as
program/bare ratios of the medians:
  - start-up to the first paint of the boot page (bare: a trivial local page; the boot page
    itself in the bare window splits the page's own cost from the program's), and to the first
    paint of the hosted dashboard after it (bare: the trivial page going on to the dashboard);
  - command round trips from the hosted page against the bare transport of the same size, a
    small call sent behind a 1 MiB read or write against the same pair in the bare window,
    and cancel_export while a secret call waits on the locked keyring's prompt against
    cancel_export alone;
  - a 10 MiB recording saved end to end from the hosted page (sent as the JSON array of numbers
    the page API makes of it), against the same body into the bare sink;
  - peak memory of the UI process and of the web process.
Run by bench/window.sh with the test flavour of the program, the bare window, the port and the
boot page's folder. VX_BENCH_ONLY=startup measures the start-up rows only."""
import http.server
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM, BARE, PORT, SHELL = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
ONLY = os.environ.get("VX_BENCH_ONLY", "")
STARTS = int(os.environ.get("VX_BENCH_STARTS", "9"))
ROUNDS = int(os.environ.get("VX_BENCH_ROUNDS", "3"))
# Fewer calls per row on a slow machine: a factor on every row's count.
CALLS = float(os.environ.get("VX_BENCH_CALLS", "1"))
HOSTED = f"http://127.0.0.1:{PORT}"

BENCH_PAGE = r"""<!doctype html><meta charset="utf-8"><title>bench</title><script>
"use strict";
const vexa = window.__VEXA__;
const KiB = 1024, MiB = 1 << 20;
// Exactly `n` bytes of JSON text.
const doc = (n) => JSON.stringify({ pad: "x".repeat(n - 10) });
// The program's calls, or the bare window's transport that mirrors the page API's invoke.
async function bare(path, args) {
  const r = await fetch("bare://localhost/" + path, {
    method: "POST", body: JSON.stringify(args), headers: { "Content-Type": "application/json" },
    cache: "no-store",
  });
  const text = await r.text();
  if (r.ok) return text === "" ? null : JSON.parse(text);
  throw text;
}
const call = vexa ? (cmd, args) => vexa.core.invoke(cmd, args) : null;
const refused = (p) => p.then(() => { throw new Error("a refused call was answered"); }, () => null);
const sized = (n) => "blob?n=" + (JSON.stringify(doc(n)).length);
const docs = { "1k": doc(KiB), "64k": doc(64 * KiB), "1m": doc(MiB) };
const small = { path: "/media/clip.mp4" };
const rows = [];
// Each sample is the mean of `batch` calls in a row: the page's clock counts whole
// milliseconds, too coarse for one call of a few.
const row = (name, count, program, baseline, batch = 5) =>
  rows.push({ name, batch, count: Math.max(3, Math.round(count * __CALLS__)), run: vexa || !baseline ? program : baseline });
for (const [size, n] of [["1k", KiB], ["64k", 64 * KiB], ["1m", MiB]]) {
  row("read-" + size, size === "1m" ? 20 : size === "64k" ? 60 : 300,
      async () => { const d = await call("library_read", { key: "d" + size }); if (d.length !== n) throw new Error("short read"); },
      () => bare(sized(n), { key: "d" + size }));
}
row("proxy_key", 300, () => call("proxy_key", small), () => bare("echo", small));
row("refused-small", 300, () => refused(call("no_such_command", small)), () => bare("echo", small));
for (const [size, count] of [["64k", 60], ["1m", 20]]) {
  row("write-" + size, count, () => call("library_write", { key: "w" + size, json: docs[size] }),
      () => bare("save", { key: "w" + size, json: docs[size] }));
  row("refused-" + size, count, () => refused(call("no_such_command", { json: docs[size] })),
      () => bare("sink", { json: docs[size] }));
}
// A small call sent right behind a large one: the time of the small one alone.
const behind = (sendBig, sendSmall) => async () => {
  const big = sendBig();
  const t = performance.now();
  await sendSmall();
  const dt = performance.now() - t;
  await big;
  return dt;
};
row("behind-write-1m", 20,
    behind(() => call("library_write", { key: "w1m", json: docs["1m"] }), () => call("proxy_key", small)),
    behind(() => bare("save", { key: "w1m", json: docs["1m"] }), () => bare("echo", small)));
row("behind-read-1m", 50,
    behind(() => call("library_read", { key: "d1m" }), () => call("proxy_key", small)),
    behind(() => bare(sized(MiB), { key: "d1m" }), () => bare("echo", small)));
// cancel_export while a secret call waits on the keyring (locked by the bench before the start:
// its prompt stays unanswered), against cancel_export alone; program rows only.
const noTwin = async () => 1;
row("cancel-alone", 50, () => call("cancel_export"), noTwin);
let heldSecret = null;
row("cancel-behind-secret", 50, async () => {
  if (!heldSecret) {
    heldSecret = { settled: false };
    call("secure_get", { key: "vx-bench-held" }).finally(() => { heldSecret.settled = true; });
    await new Promise((r) => setTimeout(r, 200));  // the call has reached the store
  }
  if (heldSecret.settled) throw new Error("the secret call was not held: is the keyring locked?");
  const t = performance.now();
  await call("cancel_export");
  return performance.now() - t;
}, noTwin);
// A small call from the top page while a cross-origin frame's 100 MiB body to a command it is
// refused is in flight: the time of the small one alone.
const frame = document.createElement("iframe");
const frameReady = new Promise((resolve) => {
  addEventListener("message", function ready(e) {
    if (e.data === "frame-ready") { removeEventListener("message", ready); resolve(); }
  });
});
frame.src = location.protocol + "//localhost:" + location.port + "/frame?to=" + (vexa ? "ipc" : "bare");
document.documentElement.appendChild(frame);  // the script runs before <body>
const within = (p, what) => Promise.race([p, new Promise((_, reject) =>
  setTimeout(() => reject(new Error("no " + what + " within 30 s")), 30000))]);
row("beside-refused-frame-100m", 10, async () => {
  await within(frameReady, "frame");
  const sent = new Promise((resolve) => addEventListener("message", function s(e) {
    if (e.data === "frame-sent") { removeEventListener("message", s); resolve(); }
  }));
  const answered = new Promise((resolve) => addEventListener("message", function a(e) {
    if (e.data === "frame-answered") { removeEventListener("message", a); resolve(); }
  }));
  frame.contentWindow.postMessage("send", "*");
  await within(sent, "send from the frame");
  const t = performance.now();
  await (vexa ? call("proxy_key", small) : bare("echo", small));
  const dt = performance.now() - t;
  await within(answered, "answer to the frame");
  return dt;
}, null, 1);
const noise = crypto.getRandomValues(new Uint8Array(65536));
const recording = new Array(10 * MiB);
for (let i = 0; i < recording.length; ++i) recording[i] = noise[i & 65535];
row("recording-10m", 5, () => call("save_recording", { bytes: recording, ext: "webm" }),
    () => bare("sink", { bytes: recording, ext: "webm" }), 1);

(async () => {
  if (vexa) for (const size of Object.keys(docs)) await call("library_write", { key: "d" + size, json: docs[size] });
  const out = {};
  for (const r of rows) {
    const times = [];
    for (let i = 0; i < r.count + 3; ++i) {
      let sum = 0;
      for (let k = 0; k < r.batch; ++k) {
        const t = performance.now();
        const own = await r.run();
        sum += typeof own === "number" ? own : performance.now() - t;
      }
      if (i >= 3) times.push(sum / r.batch);  // three warm-up samples
    }
    out[r.name] = times;
  }
  await fetch("/report", { method: "POST", body: JSON.stringify({ kind: "bench", rows: out }) });
})().catch((e) => fetch("/report", { method: "POST", body: JSON.stringify({ kind: "bench", error: String(e) }) }));
</script>"""

PAINT_PAGE = """<!doctype html><meta charset="utf-8"><title>dashboard</title><p>Dashboard</p><script>
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) {
    if (e.name !== "first-contentful-paint") continue;
    fetch("/report", { method: "POST", body: JSON.stringify({ kind: "dashboard-paint",
      epochMs: performance.timeOrigin + e.startTime }) });
  }
}).observe({ type: "paint", buffered: true });
</script>"""


# The cross-origin frame of the bench page: one 100 MiB body, sent on the top page's word to a
# command the frame is refused (program) or to the bare window's refusal, answered unread.
FRAME_PAGE = """<!doctype html><meta charset="utf-8"><title>frame</title><script>
const to = new URLSearchParams(location.search).get("to");
const url = to === "ipc" ? "ipc://localhost/project_save" : "bare://localhost/refuse";
const body = new Blob([new Uint8Array(100 << 20)]);
addEventListener("message", (e) => {
  if (e.data !== "send") return;
  fetch(url, { method: "POST", body: body, headers: { "Content-Type": "application/json" } })
    .catch(() => null).then(() => parent.postMessage("frame-answered", "*"));
  parent.postMessage("frame-sent", "*");
});
parent.postMessage("frame-ready", "*");
</script>"""


class Studio(http.server.ThreadingHTTPServer):
    daemon_threads = True
    hang = True
    page = PAINT_PAGE.encode()
    reports = queue.Queue()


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
        if self.path.startswith("/dashboard") or self.path.startswith("/frame"):
            body = FRAME_PAGE.encode() if self.path.startswith("/frame") else self.server.page
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(404)
        self.end_headers()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.reports.put(json.loads(self.rfile.read(length) or b"null"))
        self.send_response(200)
        self.end_headers()


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def peak_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def web_peak_mib(pid):
    peaks = []
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if name.startswith("WebKitWebProces"):
            peaks.append(peak_mib(p))
    return max(peaks, default=0.0)


class Run:
    """One start of the program or of the bare window, in its own folders."""

    def __init__(self, who, url=None, page_dir=None):
        self.root = tempfile.TemporaryDirectory()
        env = dict(os.environ)
        if page_dir:
            env["VX_BARE_PAGE_DIR"] = page_dir
        for name in ("home", "data", "cache", "config"):
            os.makedirs(os.path.join(self.root.name, name), exist_ok=True)
        env.update(HOME=os.path.join(self.root.name, "home"),
                   XDG_DATA_HOME=os.path.join(self.root.name, "data"),
                   XDG_CACHE_HOME=os.path.join(self.root.name, "cache"),
                   XDG_CONFIG_HOME=os.path.join(self.root.name, "config"),
                   VX_E2E_PAINT_ONLY="1")
        argv = [PROGRAM] if who == "program" else [BARE] + ([url] if url else [])
        self.started = time.time()
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def first_paint_ms(self):
        while True:
            line = self.lines.get(timeout=60)
            if line is None:
                raise RuntimeError("ended before its first paint")
            if line.startswith("vx-e2e "):
                report = json.loads(line[7:]).get("report") or {}
            elif line.startswith("bare-report "):
                report = json.loads(line[12:])
            else:
                continue
            if report.get("kind") == "first-paint":
                return report["data"]["epochMs"] - self.started * 1000

    def stop(self):
        # The engine's helper processes go too, or they keep writing into the folders.
        helpers = descendants(self.process.pid)
        self.process.kill()
        self.process.wait()
        for pid in helpers:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.root.name, ignore_errors=True)


def wait_report(studio, kind, timeout=1200):
    deadline = time.time() + timeout
    while True:
        report = studio.reports.get(timeout=max(deadline - time.time(), 0.1))
        if report and report.get("kind") == kind:
            return report


def drain(studio):
    while not studio.reports.empty():
        studio.reports.get_nowait()


def measured(who, url, measure):
    """Starts `who`, gives its run to `measure`, and stops it whatever happens."""
    run = Run(who, url)
    try:
        return measure(run)
    finally:
        run.stop()


def boot_paint(who, page_dir):
    """The program, the bare window's trivial page, or the boot page in the bare window."""
    if who == "bare-boot":
        run = Run("bare", "bare://localhost/page/index.html", page_dir)
    else:
        run = Run(who)
    try:
        return run.first_paint_ms()
    finally:
        run.stop()


def bare_boot_page(folder):
    """The boot page as the program serves it, minus what only the program does: the hosted
    origin written into the script (the nonce needs no policy to match)."""
    shutil.copy(os.path.join(SHELL, "index.html"), folder)
    with open(os.path.join(SHELL, "boot.js")) as f:
        script = f.read().replace("__VX_HOSTED_ORIGIN__", HOSTED)
    with open(os.path.join(folder, "boot.js"), "w") as f:
        f.write(script)


def dashboard_paint(studio, who):
    drain(studio)
    return measured(who, f"bare://localhost/?next={HOSTED}/dashboard", lambda run:
                    wait_report(studio, "dashboard-paint", 60)["epochMs"] - run.started * 1000)


HELD_SECRET_STORED = []  # one entry once the held secret is in the keyring


def lock_keyring():
    """Stores the secret the bench page reads (once, while the keyring is open) and locks the
    session's login collection: reading it then waits on a prompt nobody answers (the bench runs
    in a session of its own)."""
    if not HELD_SECRET_STORED:
        subprocess.run(["secret-tool", "store", "--label=vx-bench", "service", "com.vexa.studio",
                        "user", "vx-bench-held", "xdg:schema", "com.vexa.studio"], input=b"held",
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False,
                       timeout=20)
        HELD_SECRET_STORED.append(True)
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                    "--object-path", "/org/freedesktop/secrets", "--method",
                    "org.freedesktop.Secret.Service.Lock",
                    "['/org/freedesktop/secrets/collection/login']"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def bench_rows(studio, who):
    drain(studio)
    if who == "program":
        lock_keyring()
    report, memory = measured(who, f"{HOSTED}/dashboard", lambda run: (
        wait_report(studio, "bench"), (peak_mib(run.process.pid), web_peak_mib(run.process.pid))))
    if "error" in report:
        raise RuntimeError(f"{who}: {report['error']}")
    return report["rows"], memory


def ratio_line(label, program, bare, unit="ms", target=None, fastest=False):
    p, b = statistics.median(program), statistics.median(bare)
    r = p / b if b > 0 else float("inf")
    line = f"  {label:<44} {p:9.2f} {unit} / {b:9.2f} {unit} = {r:5.2f}x"
    if target is not None:
        line += f"  (target <= {target:.2f}x: {'met' if r <= target else 'NOT met'})"
    if fastest:
        # A loaded machine only ever adds time: the fastest starts show the work itself.
        line += f"  fastest {min(program) / min(bare):5.2f}x"
    print(line)
    return r


def main():
    studio = Studio(("127.0.0.1", PORT), Handler)
    threading.Thread(target=studio.serve_forever, daemon=True).start()
    both = ("program", "bare")

    if STARTS > 0:  # VX_BENCH_STARTS=0 leaves the start-up rows out
        print(f"start-up, {STARTS} interleaved starts each (program / bare window, medians):")
        starts = ("program", "bare", "bare-boot")
        paints = {w: [] for w in starts}
        studio.hang = True
        with tempfile.TemporaryDirectory() as page_dir:
            bare_boot_page(page_dir)
            for _ in range(STARTS):
                for who in starts:
                    paints[who].append(boot_paint(who, page_dir))
        ratio_line("first paint: boot page / trivial local page", paints["program"], paints["bare"],
                   target=1.05, fastest=True)
        ratio_line("  the page: boot page / trivial page, both bare", paints["bare-boot"],
                   paints["bare"], fastest=True)
        ratio_line("  the program: boot page / same page bare", paints["program"],
                   paints["bare-boot"], fastest=True)
        studio.hang, studio.page = False, PAINT_PAGE.encode()
        dash = {w: [] for w in both}
        for _ in range(STARTS):
            for who in both:
                dash[who].append(dashboard_paint(studio, who))
        ratio_line("hosted dashboard's first paint after it", dash["program"], dash["bare"],
                   fastest=True)
        if ONLY == "startup":
            studio.shutdown()
            return

    print(f"round trips from the hosted page, {ROUNDS} interleaved runs each "
          "(program / bare transport, medians):")
    studio.hang, studio.page = False, BENCH_PAGE.replace("__CALLS__", str(CALLS)).encode()
    rows = {w: {} for w in both}
    memory = {w: [] for w in both}
    for _ in range(ROUNDS):
        for who in both:
            got, mem = bench_rows(studio, who)
            memory[who].append(mem)
            for name, times in got.items():
                rows[who].setdefault(name, []).extend(times)
    labels = [
        ("proxy_key", "proxy_key / echo", None),
        ("refused-small", "refused unknown command / echo", None),
        ("read-1k", "library_read 1 KiB / answer of that size", None),
        ("read-64k", "library_read 64 KiB / answer of that size", 1.3),
        ("read-1m", "library_read 1 MiB / answer of that size", 1.3),
        ("write-64k", "library_write 64 KiB / fsync'd save", 1.3),
        ("write-1m", "library_write 1 MiB / fsync'd save", 1.3),
        ("refused-64k", "64 KiB to a refused command / sink", 1.3),
        ("refused-1m", "1 MiB to a refused command / sink", 1.3),
        ("behind-write-1m", "small call behind a 1 MiB write / behind save", None),
        ("behind-read-1m", "small call behind a 1 MiB read / same pair", 1.3),
        ("recording-10m", "save_recording 10 MiB / same body to sink", None),
        ("beside-refused-frame-100m", "small call beside a refused frame's 100 MiB", None),
    ]
    for name, label, target in labels:
        ratio_line(label, rows["program"][name], rows["bare"][name], target=target)
    ratio_line("cancel_export behind a held secret call / alone",
               rows["program"]["cancel-behind-secret"], rows["program"]["cancel-alone"],
               target=1.3)
    rec = statistics.median(rows["program"]["recording-10m"])
    print(f"  10 MiB recording saved end to end from the hosted page: {rec:.0f} ms "
          f"(target <= 150 ms: {'met' if rec <= 150 else 'NOT met'})")

    beside = statistics.median(rows["program"]["beside-refused-frame-100m"])
    print(f"  small call beside a refused frame's 100 MiB body: {beside:.0f} ms "
          f"(target <= 100 ms: {'met' if beside <= 100 else 'NOT met'})")

    print("peak memory during the round trips (program / bare, medians of the runs):")
    ratio_line("UI process", [m[0] for m in memory["program"]], [m[0] for m in memory["bare"]],
               unit="MiB", target=1.1)
    ratio_line("web process", [m[1] for m in memory["program"]], [m[1] for m in memory["bare"]],
               unit="MiB", target=1.1)
    studio.shutdown()


if __name__ == "__main__":
    main()
