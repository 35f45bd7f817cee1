"""The real program beside a bare GTK + WebKitGTK window (bench/bare_window.cpp: the same window
size, sandbox and loopback hosted origin, a custom scheme with an echo, a sink, blobs and an
fsync'd save), started and driven on the same display, and reported as program/bare ratios:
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
The windows take turns: the starts go round the bare window and every program build in
alternation, and for the round trips all of them are open at once and the bench asks each in
turn for one sample of a row, so every sample of a program has its bare twin (and the other
builds' samples) taken moments apart; a ratio is the median of the ratios of these pairs, which
load on a shared machine moves far less than it moves the times.

Usage: window_bench.py [LABEL=]PROGRAM BARE PORT SHELL [LABEL=PROGRAM ...]
  PROGRAM is the test flavour of the program, BARE the bare window, PORT the loopback studio's
  port compiled into every program, SHELL the boot page's folder. Further programs (an earlier
  commit's build of the same flavour and port, say) run the same rows in the same turns and
  print their ratios beside the first one's, with the first's time over theirs.
Run by bench/window.sh, which builds the programs. Environment: VX_BENCH_ONLY=startup measures
the start-up rows only; VX_BENCH_STARTS (50) starts of each window; VX_BENCH_CALLS (1) a factor
on every row's number of pairs; VX_BENCH_ROUNDS (1) how often the windows are opened afresh
for the round trips; VX_BENCH_ROWS="read-1k write-64k ..." only those rows of the round trips."""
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


def program_arg(arg, default_label):
    label, sep, path = arg.partition("=")
    return (label, path) if sep else (default_label, arg)


PROGRAMS = [program_arg(sys.argv[1], "program")] + [program_arg(a, f"build {i + 2}")
                                                     for i, a in enumerate(sys.argv[5:])]
BARE, PORT, SHELL = sys.argv[2], int(sys.argv[3]), sys.argv[4]
ONLY = os.environ.get("VX_BENCH_ONLY", "")
STARTS = int(os.environ.get("VX_BENCH_STARTS", "50"))
ROUNDS = int(os.environ.get("VX_BENCH_ROUNDS", "1"))
# Fewer pairs per row on a slow machine: a factor on every row's count.
CALLS = float(os.environ.get("VX_BENCH_CALLS", "1"))
HOSTED = f"http://127.0.0.1:{PORT}"
# Pairs per row and round; the warm-up samples before them are not counted.
PAIRS = {
    "read-1k": 100, "proxy_key": 100, "refused-small": 100, "write-1k": 100,
    "read-64k": 60, "write-64k": 60, "refused-64k": 60,
    "read-1m": 50, "write-1m": 50, "refused-1m": 50, "behind-write-1m": 50, "behind-read-1m": 50,
    "recording-10m": 5, "beside-refused-frame-100m": 10,
    # Last: a build whose secret calls hold up others never answers these.
    "cancel-alone": 50, "cancel-behind-secret": 50,
}
# VX_BENCH_ROWS="read-1k proxy_key ...": only these rows of the round trips.
CHOSEN = os.environ.get("VX_BENCH_ROWS", "").split() or list(PAIRS)
WARM_UP = 3
WARM_UP_OF = {"recording-10m": 1, "beside-refused-frame-100m": 1}  # long samples: one will do
SAMPLE_TIMEOUT = 120  # seconds; a window that takes longer is left out of the rest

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
// The rows by name; the bench asks for one sample of a row at a time (see the end).
const rows = {};
// Each sample is the mean of `batch` calls in a row: the page's clock counts whole
// milliseconds, too coarse for one call of a few.
const row = (name, program, baseline, batch = 5) =>
  rows[name] = { batch, run: vexa || !baseline ? program : baseline };
// A call of a megabyte takes long enough for the clock on its own.
const batchOf = (size) => size === "1m" ? 1 : 5;
for (const [size, n] of [["1k", KiB], ["64k", 64 * KiB], ["1m", MiB]]) {
  row("read-" + size,
      async () => { const d = await call("library_read", { key: "d" + size }); if (d.length !== n) throw new Error("short read"); },
      () => bare(sized(n), { key: "d" + size }), batchOf(size));
}
row("proxy_key", () => call("proxy_key", small), () => bare("sink", small));
row("refused-small", () => refused(call("no_such_command", small)), () => bare("echo", small));
for (const size of ["1k", "64k", "1m"]) {
  row("write-" + size, () => call("library_write", { key: "w" + size, json: docs[size] }),
      () => bare("save", { key: "w" + size, json: docs[size] }), batchOf(size));
}
for (const size of ["64k", "1m"]) {
  row("refused-" + size, () => refused(call("no_such_command", { json: docs[size] })),
      () => bare("sink", { json: docs[size] }), batchOf(size));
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
row("behind-write-1m",
    behind(() => call("library_write", { key: "w1m", json: docs["1m"] }), () => call("proxy_key", small)),
    behind(() => bare("save", { key: "w1m", json: docs["1m"] }), () => bare("echo", small)));
row("behind-read-1m",
    behind(() => call("library_read", { key: "d1m" }), () => call("proxy_key", small)),
    behind(() => bare(sized(MiB), { key: "d1m" }), () => bare("echo", small)));
// cancel_export while a secret call waits on the keyring (locked by the bench before the start:
// its prompt stays unanswered), against cancel_export alone; program rows only.
const noTwin = async () => 1;
row("cancel-alone", () => call("cancel_export"), noTwin);
let heldSecret = null;
row("cancel-behind-secret", async () => {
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
row("beside-refused-frame-100m", async () => {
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
row("recording-10m", () => call("save_recording", { bytes: recording, ext: "webm" }),
    () => bare("sink", { bytes: recording, ext: "webm" }), 1);

async function sample(r) {
  let sum = 0;
  for (let k = 0; k < r.batch; ++k) {
    const t = performance.now();
    const own = await r.run();
    sum += typeof own === "number" ? own : performance.now() - t;
  }
  return sum / r.batch;
}
// The bench's word, one sample at a time, so that the windows open side by side take turns:
// each answer to /step names the next row to sample (or says there is none).
const step = (said) => fetch("/step", { method: "POST", body: JSON.stringify(said), cache: "no-store" })
  .then((r) => r.json());
(async () => {
  let said = { ready: true };
  try {
    if (vexa) for (const size of Object.keys(docs)) await call("library_write", { key: "d" + size, json: docs[size] });
  } catch (e) {
    said = { ready: false, error: String(e && e.message || e) };
  }
  for (let next = await step(said); next.row; ) {
    const token = next.token;
    try {
      said = { token, ms: await sample(rows[next.row]) };
    } catch (e) {
      said = { token, error: String(e && e.message || e) };
    }
    next = await step(said);
  }
})();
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
    """The hosted studio on loopback. A bench page's /step posts what it measured and waits for
    the bench's next word, taken from the inbox of its window."""
    daemon_threads = True
    hang = True
    page = PAINT_PAGE.encode()
    reports = queue.Queue()
    said = queue.Queue()  # (window, what it said)
    inbox = {}  # window -> queue of the words for it
    expecting = None  # the window whose page says it is ready next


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
        said = json.loads(self.rfile.read(length) or b"null")
        if self.path != "/step":
            self.server.reports.put(said)
            self.send_response(200)
            self.end_headers()
            return
        window = said.get("token") or self.server.expecting
        self.server.said.put((window, said))
        word = self.server.inbox[window].get()
        body = json.dumps(word).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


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
    """One start of a program or of the bare window, in its own folders."""

    def __init__(self, argv, page_dir=None):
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


def argv_of(who, url=None):
    """The command line of a window: "bare" or a program's label."""
    if who == "bare":
        return [BARE] + ([url] if url else [])
    return [dict(PROGRAMS)[who]]


def wait_report(studio, kind, timeout=1200):
    deadline = time.time() + timeout
    while True:
        report = studio.reports.get(timeout=max(deadline - time.time(), 0.1))
        if report and report.get("kind") == kind:
            return report


def drain(studio):
    while not studio.reports.empty():
        studio.reports.get_nowait()


def turns(windows, i):
    """The order of the windows in the i-th turn: each goes first in turn, so no build always
    runs right after the same other one."""
    k = i % len(windows)
    return windows[k:] + windows[:k]


def boot_paint(who, page_dir):
    """A program, the bare window's trivial page, or the boot page in the bare window."""
    if who == "bare-boot":
        run = Run(argv_of("bare", "bare://localhost/page/index.html"), page_dir)
    else:
        run = Run(argv_of(who))
    try:
        return run.first_paint_ms()
    finally:
        run.stop()


def dashboard_paint(studio, who):
    drain(studio)
    run = Run(argv_of(who, f"bare://localhost/?next={HOSTED}/dashboard"))
    try:
        return wait_report(studio, "dashboard-paint", 60)["epochMs"] - run.started * 1000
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


def heard(studio, window, timeout=SAMPLE_TIMEOUT):
    """What `window`'s page says next; a late word of a window left out is dropped."""
    deadline = time.time() + timeout
    while True:
        who, said = studio.said.get(timeout=max(deadline - time.time(), 0.1))
        if who == window:
            return said


def open_windows(studio, windows):
    """Starts the windows one after the other, each once the one before has its bench page up."""
    runs = {}
    try:
        for who in windows:
            studio.inbox[who] = queue.Queue()
            studio.expecting = who
            if who != "bare":
                lock_keyring()
            runs[who] = Run(argv_of(who, f"{HOSTED}/dashboard"))
            said = heard(studio, who)
            if not said.get("ready"):
                raise RuntimeError(f"{who}: {said.get('error')}")
    except BaseException:
        for run in runs.values():
            run.stop()
        raise
    return runs


def bench_round(studio, windows, samples, memory):
    """One opening of every window: the rows' pairs, in turns. `samples[who][row]` gets one
    entry per turn (None where that window failed or was left out)."""
    runs = open_windows(studio, windows)
    dead = {}
    try:
        for name in CHOSEN:
            count = max(3, round(PAIRS[name] * CALLS))
            failed = {}
            warm_up = WARM_UP_OF.get(name, WARM_UP)
            for i in range(warm_up + count):
                for who in turns(windows, i):
                    ms = None
                    if who not in dead and who not in failed:
                        studio.inbox[who].put({"token": who, "row": name})
                        try:
                            said = heard(studio, who)
                        except queue.Empty:
                            dead[who] = f"no answer within {SAMPLE_TIMEOUT} s in {name}"
                            said = {}
                        if "error" in said:
                            failed[who] = said["error"]
                        ms = said.get("ms")
                    if i >= warm_up:
                        samples[who].setdefault(name, []).append(ms)
            for who, error in failed.items():
                print(f"  ({who} failed {name}: {error})")
            print(f"  ({name}: {count} pairs, {load()})", file=sys.stderr, flush=True)
        for who, why in dead.items():
            print(f"  ({who} left out after {why})")
        for who, run in runs.items():
            memory[who].append((peak_mib(run.process.pid), web_peak_mib(run.process.pid)))
    finally:
        for who, run in runs.items():
            if who not in dead:
                studio.inbox[who].put({"row": None})
            run.stop()


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def pair_ratio(a, b):
    """The median of a[i] / b[i] over the turns where both were measured."""
    return median_or_none([x / y for x, y in zip(a, b) if x is not None and y])


def ratio_line(label, columns, base, unit="ms", target=None, fastest=False):
    """One row: for each program its median and its ratio to `base` (pairs of the same turns);
    then the first program's time over each other's, pair by pair."""
    line = f"  {label:<48}"
    first = None
    for name, values in columns:
        m, r = median_or_none(values), pair_ratio(values, base)
        if m is None or r is None:
            line += f" | {name} {'n/a':>15}"
            continue
        line += f" | {name} {m:8.2f} {unit} {r:5.2f}x"
        if fastest:
            # A loaded machine only ever adds time: the fastest starts show the work itself.
            line += f" (fastest {min(v for v in values if v is not None) / min(v for v in base if v is not None):4.2f}x)"
        if first is None:
            first = (name, values, r)
    b = median_or_none(base)
    line += f" | base {b:8.2f} {unit}" if b is not None else " | base n/a"
    if first:
        for name, values in columns:
            if name != first[0]:
                r = pair_ratio(first[1], values)
                line += f" | {first[0]}/{name} {r:4.2f}" if r is not None else ""
        if target is not None:
            line += f"  (target <= {target:.2f}x: {'met' if first[2] <= target else 'NOT met'})"
    print(line)


def load():
    return "load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    studio = Studio(("127.0.0.1", PORT), Handler)
    threading.Thread(target=studio.serve_forever, daemon=True).start()
    programs = [label for label, _ in PROGRAMS]
    unknown = [name for name in CHOSEN if name not in PAIRS]
    if unknown:
        sys.exit(f"VX_BENCH_ROWS: no row {' '.join(unknown)}; the rows are {' '.join(PAIRS)}")
    print("programs: " + ", ".join(f"{label} = {path}" for label, path in PROGRAMS))

    def each(values_of):
        return [(who, values_of(who)) for who in programs]

    if STARTS > 0:  # VX_BENCH_STARTS=0 leaves the start-up rows out
        print(f"start-up, {STARTS} starts of each window in turns (medians; ratios of the "
              f"turns' pairs), {load()}:")
        starts = ["bare", "bare-boot"] + programs
        paints = {w: [] for w in starts}
        studio.hang = True
        with tempfile.TemporaryDirectory() as page_dir:
            bare_boot_page(page_dir)
            for i in range(STARTS):
                for who in turns(starts, i):
                    paints[who].append(boot_paint(who, page_dir))
        ratio_line("first paint: boot page / trivial local page", each(paints.get),
                   paints["bare"], target=1.05, fastest=True)
        ratio_line("  the page: boot page / trivial page, both bare",
                   [("bare", paints["bare-boot"])], paints["bare"], fastest=True)
        ratio_line("  the program: boot page / same page bare", each(paints.get),
                   paints["bare-boot"], fastest=True)
        studio.hang, studio.page = False, PAINT_PAGE.encode()
        windows = ["bare"] + programs
        dash = {w: [] for w in windows}
        for i in range(STARTS):
            for who in turns(windows, i):
                dash[who].append(dashboard_paint(studio, who))
        ratio_line("hosted dashboard's first paint after it", each(dash.get), dash["bare"],
                   fastest=True)
        print(f"  ({load()})")
        if ONLY == "startup":
            studio.shutdown()
            return

    print(f"round trips from the hosted page, all windows open, one sample each in turns "
          f"(medians; ratios of the turns' pairs), {ROUNDS} opening(s), {load()}:")
    studio.hang, studio.page = False, BENCH_PAGE.encode()
    windows = ["bare"] + programs
    samples = {w: {} for w in windows}
    memory = {w: [] for w in windows}
    for _ in range(ROUNDS):
        bench_round(studio, windows, samples, memory)
    labels = [
        ("proxy_key", "proxy_key / empty answer", None),
        ("refused-small", "refused unknown command / echo", None),
        ("read-1k", "library_read 1 KiB / answer of that size", None),
        ("write-1k", "library_write 1 KiB / fsync'd save", None),
        ("read-64k", "library_read 64 KiB / answer of that size", 1.3),
        ("write-64k", "library_write 64 KiB / fsync'd save", 1.3),
        ("refused-64k", "64 KiB to a refused command / sink", 1.3),
        ("read-1m", "library_read 1 MiB / answer of that size", 1.3),
        ("write-1m", "library_write 1 MiB / fsync'd save", 1.3),
        ("refused-1m", "1 MiB to a refused command / sink", 1.3),
        ("behind-write-1m", "small call behind a 1 MiB write / behind save", None),
        ("behind-read-1m", "small call behind a 1 MiB read / same pair", 1.3),
        ("recording-10m", "save_recording 10 MiB / same body to sink", None),
        ("beside-refused-frame-100m", "small call beside a refused frame's 100 MiB", None),
    ]
    rows = {w: samples[w] for w in windows}
    for name, label, target in labels:
        if name not in CHOSEN:
            continue
        ratio_line(label, each(lambda who: rows[who].get(name, [])), rows["bare"].get(name, []),
                   target=target)
    if "cancel-behind-secret" in CHOSEN and "cancel-alone" in CHOSEN:
        for who in programs:  # each against its own cancel_export alone
            ratio_line("cancel_export behind a held secret call / alone",
                       [(who, rows[who].get("cancel-behind-secret", []))],
                       rows[who].get("cancel-alone", []), target=1.3)
    for who in programs:
        rec = median_or_none(rows[who].get("recording-10m", []))
        beside = median_or_none(rows[who].get("beside-refused-frame-100m", []))
        if rec is not None:
            print(f"  {who}: 10 MiB recording saved end to end from the hosted page: {rec:.0f} ms "
                  f"(target <= 150 ms: {'met' if rec <= 150 else 'NOT met'})")
        if beside is not None:
            print(f"  {who}: small call beside a refused frame's 100 MiB body: {beside:.0f} ms "
                  f"(target <= 100 ms: {'met' if beside <= 100 else 'NOT met'})")
    print(f"  ({load()})")

    print("peak memory during the round trips (program / bare, medians of the openings):")
    ratio_line("UI process", each(lambda who: [m[0] for m in memory[who]]),
               [m[0] for m in memory["bare"]], unit="MiB", target=1.1)
    ratio_line("web process", each(lambda who: [m[1] for m in memory[who]]),
               [m[1] for m in memory["bare"]], unit="MiB", target=1.1)
    studio.shutdown()


if __name__ == "__main__":
    main()
