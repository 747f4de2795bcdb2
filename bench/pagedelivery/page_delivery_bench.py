#!/usr/bin/env python3
"""Large XHR answers delivered to a real page in the browser, against the page's own
XMLHttpRequest of the same address.

    page_delivery_bench.py [--program PATH] [--sizes 16,64,128] [--runs R]

Starts the program (`--stdio --engine browser`) on a generated application whose page,
for each size (MiB), downloads a text body from a loopback server here twice: through
the XHR feature (`quib.exec('XHR', ...)`, every progress event delivered to the page)
and through the page's own XMLHttpRequest. The page times both with performance.now()
until the whole text is in a string it holds, checks that the feature's last text is the
same as the browser's own, and reports through a last call. Prints per size the medians
(ms), their ratio, the number of progress events the page saw, and whether the texts
matched; a browser that ended shows as a page that never reports.
"""
import argparse
import fcntl
import http.server
import json
import os
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MIB = 1 << 20
BODIES = {}


def text_body(size):
    # Multi-byte characters and characters JSON escapes, so the escaping and the cutting
    # of pieces are part of what is measured.
    line = ("".join(chr(97 + (i * 7) % 26) for i in range(80)) + ' "q" \\ \u00e9\u20ac\t\n').encode()
    return (line * (size // len(line) + 1))[:size]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        size = int(self.path.split("?")[0].rsplit("/", 1)[-1])
        body = BODIES.get(size)
        if body is None:
            body = BODIES.setdefault(size, text_body(size))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        view = memoryview(body)
        for at in range(0, len(body), 1 << 20):
            self.wfile.write(view[at:at + (1 << 20)])

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


PAGE = r"""<!doctype html><title>delivery</title><script>
var SIZES = %(sizes)s, RUNS = %(runs)d, BASE = %(base)s, results = [], seq = 0;
function viaFeature(url, done) {
  var id = 'bench-' + (++seq), t0 = performance.now(), events = 0, last = '';
  quib.exec('XHR', 'open', [id, 'GET', url, null, null, 120000]);
  quib.exec('XHR', 'send', [id, function (status, m, keep) {
    if (m.readyState === 3 && typeof m.responseText === 'string') { events++; last = m.responseText; }
    if (m.readyState === 4) {
      var n = last.length;  // the text is a string the page holds
      done({ ms: performance.now() - t0, events: events, text: last, error: !!m.error });
    }
  }, null, {}]);
}
function viaPage(url, done) {
  var x = new XMLHttpRequest(), t0 = performance.now(), events = 0;
  x.onprogress = function () { events++; };
  x.onloadend = function () {
    var text = x.responseText, n = text.length;
    done({ ms: performance.now() - t0, events: events, text: text, error: x.status !== 200 });
  };
  x.open('GET', url);
  x.send();
}
function step(i, run) {
  if (i >= SIZES.length) { quib.exec('Cache', 'calculate', ['result:' + JSON.stringify(results)]); return; }
  if (run >= RUNS) return step(i + 1, 0);
  var url = BASE + (SIZES[i] * 1048576) + '?r=' + run;
  viaPage(url, function (p) {
    setTimeout(function () {
      viaFeature(url, function (f) {
        results.push({ mib: SIZES[i], run: run, pageMs: p.ms, pageEvents: p.events, featureMs: f.ms,
                       featureEvents: f.events, same: f.text === p.text && !f.error && !p.error,
                       bytes: f.text.length });
        p = f = null;
        setTimeout(function () { step(i, run + 1); }, 200);
      });
    }, 200);
  });
}
setTimeout(function () { step(0, 0); }, 300);
</script>"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(ROOT, "build/bench/app/vorland"))
    ap.add_argument("--sizes", default="16,64,128")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=900)
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    for s in sizes:
        BODIES[s * MIB] = text_body(s * MIB)
    base = tempfile.mkdtemp(prefix="page-delivery-bench-")
    app = os.path.join(base, "app")
    os.makedirs(os.path.join(app, "www"))
    with open(os.path.join(app, "manifest.json"), "w") as f:
        json.dump({"id": "DeliveryBench", "name": "Delivery bench", "launch_path": "index.html",
                   "features": {"Cache": {"class": "KXCache"}, "XHR": {"class": "KXXHR"}}}, f)
    with open(os.path.join(app, "www", "index.html"), "w") as f:
        f.write(PAGE % {"sizes": json.dumps(sizes), "runs": a.runs,
                        "base": json.dumps("http://127.0.0.1:%d/" % server.server_address[1])})

    proc = subprocess.Popen([a.program, "--stdio", "--engine", "browser", "--app", app,
                             "--sandbox", os.path.join(base, "sandbox")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # Every answer is written to the channel too (each event of a large download is a
    # large line): read it all, keep only what may hold the result (the result line is
    # short, so no more than the last 64 KiB since a line break: a large line costs the
    # reader one pass, as the page's own XMLHttpRequest costs it nothing).
    marker = b'"callback":"result:'
    found = {}

    def reader():
        fd = proc.stdout.fileno()
        try:
            fcntl.fcntl(fd, 1031, 1 << 20)  # F_SETPIPE_SZ: fewer, larger reads
        except OSError:
            pass
        buf = b""
        while True:
            chunk = os.read(fd, 1 << 22)
            if not chunk:
                return
            buf += chunk
            at = buf.find(marker)
            if at >= 0:
                while buf.find(b"\n", at) < 0:
                    more = os.read(fd, 1 << 22)
                    if not more:
                        return
                    buf += more
                start = buf.rfind(b"\n", 0, at) + 1
                found["line"] = json.loads(buf[start:buf.find(b"\n", at)])
                return
            buf = buf[buf.rfind(b"\n") + 1:][-(1 << 16):]

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    t.join(a.timeout)
    proc.stdin.close()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    shutil.rmtree(base, ignore_errors=True)
    if "line" not in found:
        print("page_delivery_bench: the page reported nothing (did the browser end?)", file=sys.stderr)
        return 1
    results = json.loads(found["line"]["callback"][len("result:"):])
    print("%-6s %12s %12s %7s %8s %8s %s" % ("MiB", "page XHR ms", "feature ms", "ratio",
                                              "page ev", "feat ev", "text intact"))
    intact = True
    for s in sizes:
        rows = [r for r in results if r["mib"] == s]
        page = statistics.median(r["pageMs"] for r in rows)
        feat = statistics.median(r["featureMs"] for r in rows)
        same = all(r["same"] and r["bytes"] > 0 for r in rows)
        intact = intact and same
        print("%-6d %12.0f %12.0f %6.2fx %8d %8d %s" % (
            s, page, feat, feat / page, rows[-1]["pageEvents"], rows[-1]["featureEvents"], same))
    return 0 if intact else 1


if __name__ == "__main__":
    sys.exit(main())
