#!/usr/bin/env python3
"""Page-call latency and peak memory of the program while heavy work runs.

    latency_bench.py [--program PATH] [--before PATH] [--rate N] [--dir DIR] [--only NAME,...] [--smoke]

Each scenario starts the program afresh (`--stdio`, recording engine, an application
with the Cache, XHR, Zip and File features) and sends it a probe call (Cache
`calculate`: main thread, its own bounded queue, main thread again) N times a second (default
1000), timing each answer, while one piece of work runs:

    idle         nothing (two seconds)
    xhr-16/128   an XHR GET of a 16 / 128 MiB text body from a loopback server here
    xhr-128-ctl  the same of 128 MiB of the control byte 0x01 (six bytes each once
                 escaped for the page): its peak memory against xhr-128's
    curl-16/128  the same download by the curl command, in another process
    zip          Zip `compress` of 2000 files (about 64 MiB) in the sandbox
    zip-ref      `zip -r -q` of the same folder, in another process
    read-64      File `readAsText` of a 64 MiB text file
    read-ref     `iconv -f utf-8 -t utf-8` of the same file, in another process
    start        the program's first three seconds, no browser (recording engine)
    browser      the same with the browser engine: the browser starts and the launch
                 page opens in it
    webviews-20  browser engine, once it runs: 20 web views open at once (UI
                 `NWindow`), four seconds
    webviews-rec the same with the recording engine: what the web views cost the
                 main thread apart from the browser
    screenshot   browser engine, once it runs: 20 pictures of the main web view asked
                 at once (UI `checkRenderedContent`: the browser's picture of the page,
                 drawn and looked at)
    recorders-80 80 recordings asked at once (Audio `record`, WAV, AAC, MP3 and AMR in
                 turn, 48 kHz stereo; those past the cap are refused), all stopped
                 after three seconds, two more seconds for the stops' answers

It prints per scenario the probes' latency (p50, p99, max, ms; each counted from when
the schedule made it due, so a probe the driver sent late counts its delay) while the work ran,
the probes refused (Cache's queue full: counted apart, never as answers), the
work's own wall time and the program's peak resident memory (VmHWM). `--before` runs
every scenario again with another build of the program (an earlier one, to compare),
side by side in the same run. `--smoke` runs each kind of work once (no browser) on
tiny work (a 1 MiB body, 20 files, a 1 MiB file, a fraction of each wait), failing when
one's work never ends or no probe is answered, so that CI sees the bench run.
"""
import argparse
import http.server
import json
import os
import random
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MIB = 1 << 20


def text_body(size):
    line = b"".join(bytes([97 + (i * 7) % 26]) for i in range(96)) + b"\n"
    return (line * (size // len(line) + 1))[:size]


BODIES = {}
# How long the fixed waits last: a fraction of them for `--smoke`.
WAITS = 1.0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        size = int(self.path.rsplit("/", 1)[-1])
        control = self.path.startswith("/c/")
        key = ("c", size) if control else size
        body = BODIES.get(key)
        if body is None:
            body = BODIES.setdefault(key, b"\x01" * size if control else text_body(size))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def make_corpus(folder, files):
    rnd = random.Random(7)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"page", b"call", b"answer", b"zip"]
    for i in range(files):
        sub = os.path.join(folder, "d%02d" % (i % 40), "e%d" % (i % 3))
        os.makedirs(sub, exist_ok=True)
        size = 32 * 1024
        if i % 3 == 0:
            data = rnd.randbytes(size)
        else:
            data = b" ".join(rnd.choice(words) for _ in range(size // 5))[:size]
        with open(os.path.join(sub, "f%04d.%s" % (i, "jpg" if i % 3 == 0 else "txt")), "wb") as f:
            f.write(data)


class Program:
    """The program on the channel, with a reader that times the probes' answers."""

    def __init__(self, program, app, sandbox, engine="recording"):
        self.proc = subprocess.Popen(
            [program, "--stdio", "--engine", engine, "--app", app, "--sandbox", sandbox],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.lock = threading.Lock()
        self.sent = {}
        self.latency = {}
        self.refused = set()
        self.finished = {}
        self.next_id = 1
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def send(self, feature, action, args):
        with self.lock:
            i = self.next_id
            self.next_id += 1
            line = json.dumps({"id": i, "feature": feature, "action": action, "args": args}) + "\n"
            self.proc.stdin.write(line.encode())
        return i

    # A probe is timed from when it was due, not from when it went: a driver held up
    # (by its reading of a large line) sends late, and that wait counts too.
    def probe(self, n, due):
        cb = "p%d" % n
        with self.lock:
            self.sent[cb] = due
        self.send("Cache", "calculate", [cb])

    # Reads in large blocks and looks only at each line's start and end, so a large
    # answer line costs the driver little more than its copy out of the pipe.
    def read(self):
        fd = self.proc.stdout.fileno()
        head = b""       # the current line's first bytes
        tail = b""       # its last bytes so far
        at_start = True
        while True:
            block = os.read(fd, 4 << 20)
            if not block:
                return
            now = time.perf_counter()
            pos = 0
            while pos < len(block):
                nl = block.find(b"\n", pos)
                piece = block[pos:] if nl < 0 else block[pos:nl]
                if at_start or len(head) < 300:
                    head += piece[:300 - len(head)]
                tail = (tail + piece[-40:])[-40:]
                at_start = False
                if nl < 0:
                    break
                self.line_done(head, tail, now)
                head, tail, at_start = b"", b"", True
                pos = nl + 1

    def line_done(self, head, tail, now):
        text = head.decode("utf-8", "replace")
        at = text.find('"callback":"')
        if at < 0:
            return
        cb = text[at + 12:text.find('"', at + 12)]
        if cb.startswith("p"):
            # A refusal ("too many cache measures at once") is no answer to time.
            refused = '"status":2' in text and "too many" in text
            with self.lock:
                if cb in self.sent:
                    if refused:
                        self.refused.add(cb)
                    else:
                        self.latency[cb] = now - self.sent[cb]
        elif b'"keepCallback":false' in tail:
            with self.lock:
                self.finished[cb] = now

    def peak_mib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return 0

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def run_scenario(name, program, work, rate, app, sandbox_base):
    sandbox = os.path.join(sandbox_base, "sandbox")
    corpus = os.path.join(sandbox_base, "corpus")
    shutil.rmtree(sandbox, ignore_errors=True)
    os.makedirs(os.path.join(sandbox, "doc"))
    # The corpus and the large file are linked in, made once per run.
    shutil.copytree(corpus, os.path.join(sandbox, "doc", "corpus"), copy_function=os.link)
    os.link(os.path.join(sandbox_base, "big.txt"), os.path.join(sandbox, "doc", "big.txt"))
    kind, arg = work
    # The start scenarios time the program's start itself: no warm-up.
    browser = (kind == "webviews" and name != "webviews-rec") or arg == "browser" or kind == "screenshot"
    p = Program(program, app, sandbox, "browser" if browser else "recording")
    n = 0
    interval = 1.0 / rate
    # Probes keep a schedule from here: probe n is due `n` intervals after the start.
    start = time.perf_counter()

    def next_probe():
        nonlocal n
        due = start + n * interval
        wait = due - time.perf_counter()
        if wait > 0:
            time.sleep(wait)
        p.probe(n, due)
        n += 1

    # Warm up: the program starts and answers (and the browser runs, for web views).
    warm = (0.0 if kind == "start" else 3.0 if kind in ("webviews", "screenshot") else 1.0) * WAITS
    while time.perf_counter() - start < warm:
        next_probe()
    first = n
    done = threading.Event()
    began = time.perf_counter()
    ended = [None]

    def wait_for(cb):
        while cb not in p.finished and p.proc.poll() is None:
            time.sleep(0.002)
        ended[0] = p.finished.get(cb, time.perf_counter())
        done.set()

    def run_process(cmd):
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ended[0] = time.perf_counter()
        done.set()

    def after(seconds):
        threading.Timer(seconds, lambda: (ended.__setitem__(0, time.perf_counter()), done.set())).start()

    if kind == "idle":
        after(2.0 * WAITS)
    elif kind == "start":
        after(3.0 * WAITS)
    elif kind == "webviews":
        for i in range(arg):
            p.send("UI", "execMethod", ["UI", "NWindow", ["W%d" % i, ["index.html"]]])
        after(4.0 * WAITS)
    elif kind == "screenshot":
        for i in range(arg):
            cb = "x" if i == arg - 1 else "s%d" % i
            p.send("UI", "execMethod", ["UI", "checkRenderedContent", [None, ["LatencyBench", cb, {}]]])
        threading.Thread(target=wait_for, args=("x",), daemon=True).start()
    elif kind == "recorders":
        formats = ["wav", "aac", "mp3", "amr"]
        for i in range(arg):
            p.send("Audio", "RecorderExecMethod",
                   ["record", ["r%d" % i, "r%d" % i, {"format": formats[i % 4], "samplerate": 48000,
                                                      "channels": "stereo"}]])

        def stop_all():
            for i in range(arg):
                p.send("Audio", "RecorderExecMethod", ["stop", ["r%d" % i]])
        threading.Timer(3.0 * WAITS, stop_all).start()
        after(5.0 * WAITS)
    elif kind == "xhr":
        p.send("XHR", "open", ["u", "GET", arg])
        p.send("XHR", "send", ["u", "x"])
        threading.Thread(target=wait_for, args=("x",), daemon=True).start()
    elif kind == "zip":
        p.send("Zip", "compress", ["_doc/corpus", "_doc/corpus.zip", "x"])
        threading.Thread(target=wait_for, args=("x",), daemon=True).start()
    elif kind == "read":
        path = os.path.join(sandbox, "doc", "big.txt")
        p.send("File", "readAsText", ["x", [path, "utf-8"]])
        threading.Thread(target=wait_for, args=("x",), daemon=True).start()
    elif kind == "process":
        cmd = [c.replace("{sandbox}", sandbox) for c in arg]
        threading.Thread(target=run_process, args=(cmd,), daemon=True).start()
    timed_out = False
    while not done.is_set() or time.perf_counter() - began < 1.0 * WAITS:
        next_probe()
        if time.perf_counter() - began > 120:
            timed_out = True
            break
    last = n
    # The last probes' answers.
    deadline = time.perf_counter() + 10
    while time.perf_counter() < deadline:
        with p.lock:
            if all(("p%d" % i) in p.latency or ("p%d" % i) in p.refused for i in range(first, last)):
                break
        time.sleep(0.01)
    peak = p.peak_mib()
    p.close()
    with p.lock:
        lat = [p.latency["p%d" % i] * 1000 for i in range(first, last) if ("p%d" % i) in p.latency]
        refused = sum(1 for i in range(first, last) if ("p%d" % i) in p.refused)
    missing = (last - first) - len(lat) - refused
    wall = (ended[0] or time.perf_counter()) - began
    return lat, refused, missing, wall if not timed_out else float("nan"), peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(ROOT, "build/bench/app/vorland"))
    ap.add_argument("--before", default=None)
    ap.add_argument("--rate", type=int, default=1000)
    ap.add_argument("--dir", default=None)
    ap.add_argument("--only", default=None)
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    global WAITS
    small, large, files, read = 16 * MIB, 128 * MIB, 2000, 64 * MIB
    if a.smoke:
        WAITS = 0.25
        small, large, files, read = 1 * MIB, 2 * MIB, 20, 1 * MIB

    base = a.dir or tempfile.mkdtemp(prefix="latency-bench-")
    made = base != a.dir
    app = os.path.join(base, "app")
    os.makedirs(os.path.join(app, "www"), exist_ok=True)
    with open(os.path.join(app, "manifest.json"), "w") as f:
        json.dump({"id": "LatencyBench", "name": "Latency bench", "features": {
            "Cache": {"class": "KXCache"}, "XHR": {"class": "KXXHR"},
            "Zip": {"class": "KXZip"}, "File": {"class": "KXFile"}, "Audio": {"class": "KXAudio"},
            "UI": {"class": "KXUI", "extends": {"NView": "KXNativeView"}}}}, f)
    with open(os.path.join(app, "www", "index.html"), "w") as f:
        f.write("<html><head><title>Bench</title></head></html>")
    corpus = os.path.join(base, "corpus")
    if not os.path.isdir(corpus):
        make_corpus(corpus, files)
    big = os.path.join(base, "big.txt")
    if not os.path.exists(big):
        with open(big, "wb") as f:
            f.write(text_body(read))

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    for size in (small, large):
        BODIES[size] = text_body(size)
    BODIES[("c", large)] = b"\x01" * large

    scenarios = [
        ("idle", ("idle", None)),
        ("xhr-16", ("xhr", url + str(small))),
        ("curl-16", ("process", ["curl", "-s", "-o", "/dev/null", url + str(small)])),
        ("xhr-128", ("xhr", url + str(large))),
        ("xhr-128-ctl", ("xhr", url + "c/" + str(large))),
        ("curl-128", ("process", ["curl", "-s", "-o", "/dev/null", url + str(large)])),
        ("zip", ("zip", None)),
        ("zip-ref", ("process", ["sh", "-c", "cd {sandbox}/doc && zip -r -q corpus-ref.zip corpus"])),
        ("read-64", ("read", None)),
        ("read-ref", ("process", ["iconv", "-f", "utf-8", "-t", "utf-8", "-o", "/dev/null", big])),
        ("start", ("start", None)),
        ("browser", ("start", "browser")),
        ("webviews-20", ("webviews", 20)),
        ("webviews-rec", ("webviews", 20)),
        ("screenshot", ("screenshot", 20)),
        ("recorders-80", ("recorders", 80)),
    ]
    if a.smoke and not a.only:
        # Each kind of work once: the browser's roads are the web view and page delivery
        # benches' own.
        a.only = "idle,xhr-16,curl-16,zip,read-64,start,webviews-rec,recorders-80"
    if a.only:
        wanted = a.only.split(",")
        scenarios = [s for s in scenarios if s[0] in wanted]
    programs = [("after", a.program)] + ([("before", a.before)] if a.before else [])
    print("%-11s %-7s %8s %8s %8s %8s %8s %9s %9s %8s" % (
        "work", "build", "p50 ms", "p99 ms", "max ms", "probes", "refused", "missing", "work s", "peak MiB"))
    failed = []
    for name, work in scenarios:
        for label, program in programs:
            lat, refused, missing, wall, peak = run_scenario(name, program, work, a.rate, app, base)
            print("%-11s %-7s %8.2f %8.2f %8.2f %8d %8d %9d %9.2f %8.0f" % (
                name, label, percentile(lat, 0.5), percentile(lat, 0.99), max(lat) if lat else float("nan"),
                len(lat), refused, missing, wall, peak))
            sys.stdout.flush()
            if not lat or wall != wall:
                failed.append("%s (%s)" % (name, label))
    server.shutdown()
    if made:
        shutil.rmtree(base, ignore_errors=True)
    if failed:
        print("latency_bench: no probe answered, or the work never ended: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
