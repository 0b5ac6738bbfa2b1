#!/usr/bin/env python3
"""Opens web/console.html (from disk, or served by the server) in headless Chromium, lets it run queries against a
server, and prints what the page shows.

The browser is driven through its DevTools protocol over a WebSocket (the
python3-websockets client).  After the page reached "done", each --step runs in
order (see STEPS).  Output, one line per item, fields separated by tabs (the
lines of the steps first, as they ran):
    STATE <final page state>
    DATABASES <selected> <name> ...  (the database selector)
    ENTRY <query>
    STATUS <name>=<value> ...       (status line of a result reply)
    COLUMNS <name> ...              (the column names of a table)
    ROW <cell> <cell> ...           (one table row, without the row number)
    TEXT <kind> <text>              (OK, information or error reply)
    LINE <text>                     (each further line of an error text, spaces kept)
    ERROR <text>                    (a decoding or connection error shown)
    GRAPH nodes=<n> edges=<n>       (with --graph: the graph view of a reply,
    CAPTIONS <caption> ...           its node captions, sorted,
    COLOURS <label>=<colour> ...     and the colour of each label)
    EXPORT <format> <file name>     (with --exports: a download link of a reply,
    XLINE <line>                     then each line of its contents)
Exit status 0 when the page reached the "done" state (before its steps), 1 otherwise, 2 when the
browser could not be driven.
"""
import argparse
import asyncio
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

import websockets

CHROMIUM_FLAGS = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--window-size=1280,900", "--remote-debugging-port=0",
]

STEPS = """steps, each run after the page reached "done":
    type:QUERY      types the query into the input and presses Enter, waits for its reply
    reload          opens the page again without its run parameters, waits until connected
    recall:N        presses the up arrow N times, printing RECALL <input> after each
    select:NAME     picks a database in the selector, waits for the USE to finish
    restart:FILE    creates FILE (the caller then restarts the server), waits until the
                    page has shown its banner and connected again: BANNER <text>, then
                    RECONNECTED <state text> (or RECONNECTED no)
    expand:CAPTION  double-clicks the node with that caption in the last graph view and
                    waits: EXPANDED <info text> nodes=<n> edges=<n>
    caption:KEY     picks the caption property of the last graph view (:id, :label or a key)
    shot:FILE       writes a PNG of the page now"""

# Collects the entries of the page's log as plain data; a promise, since the
# exports are read back from their download links (prepare() makes the file
# a click on the link would download).
EXTRACT = r"""
(async (withExports) => {
  const text = (e) => e.textContent.replace(/\s+/g, ' ').trim();
  const graphOf = (g) => (g.cy ? {
    nodes: g.cy.nodes().length, edges: g.cy.edges().length,
    captions: g.cy.nodes().map((n) => n.data('caption')).sort(),
    colours: [...new Set(g.cy.nodes().filter((n) => n.data('label') !== undefined)
      .map((n) => n.data('label') + '=' + n.style('background-color')))].sort(),
  } : null);
  const exportsOf = async (r) => (withExports ? Promise.all([...r.querySelectorAll('a.export')].map(
    async (a) => ({ format: a.dataset.format, name: a.download, text: await (await fetch(a.prepare())).text() })))
    : []);
  const select = document.getElementById('database');
  return {
    state: document.body.dataset.state,
    databases: [select.value, ...[...select.options].map((o) => o.value)],
    entries: await Promise.all([...document.querySelectorAll('#log > .entry')].map(async (entry) => ({
      query: text(entry.querySelector('.query')),
      replies: await Promise.all([...entry.querySelectorAll('.reply')].map(async (r) => ({
        kind: r.className.replace(/^reply reply-/, ''),
        status: [...r.querySelectorAll('.status-line .field')].map(
            (f) => f.dataset.field + '=' + text(f.querySelector('.value'))),
        columns: [...r.querySelectorAll('table.rows thead th')].slice(1).map(text),
        rows: [...r.querySelectorAll('table.rows tbody tr')].map(
            (tr) => [...tr.cells].slice(1).map(text)),
        text: r.querySelector('.ok, .info, pre.error') ? text(r.querySelector('.ok, .info, pre.error')) : '',
        raw: r.querySelector('pre.error') ? r.querySelector('pre.error').textContent : '',
        errors: [...r.querySelectorAll('div.error')].map(text),
        graphs: [...r.querySelectorAll('.graph-view')].map(graphOf).filter((g) => g),
        exports: await exportsOf(r),
      }))),
      errors: [...entry.querySelectorAll(':scope > div.error')].map(text),
    }))),
  };
})"""


def find_chromium():
    for name in (os.environ.get("KORVE_CHROMIUM"), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


class DevTools:
    """One DevTools connection with a page session attached."""

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.session = None

    async def call(self, method, params=None, session=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        await self.ws.send(json.dumps(msg))
        while True:
            reply = json.loads(await self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    async def evaluate(self, expression):
        result = await self.call("Runtime.evaluate",
                                 {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"page script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    async def key(self, key, code, keycode):
        for kind in ("keyDown", "keyUp"):
            await self.call("Input.dispatchKeyEvent",
                            {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": keycode})

    async def wait_for(self, expression, limit):
        """Polls a page expression until it is true; False when the time ran out."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if await self.evaluate(expression):
                return True
            await asyncio.sleep(0.1)
        return False

    async def screenshot(self, path):
        shot = await self.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))


IDLE = "document.body.dataset.state !== 'connecting' && !document.querySelector('#log > .entry.busy')"


async def run_step(dt, step, base_url, limit):
    """Runs one --step and prints what it saw."""
    name, _, arg = step.partition(":")
    if name == "type":
        count = await dt.evaluate("document.querySelectorAll('#log > .entry').length")
        await dt.evaluate("document.getElementById('query').focus()")
        await dt.call("Input.insertText", {"text": arg})
        await dt.key("Enter", "Enter", 13)
        await dt.wait_for(f"document.querySelectorAll('#log > .entry').length > {count} && {IDLE}", limit)
    elif name == "reload":
        await dt.call("Page.navigate", {"url": base_url})
        await dt.wait_for("document.body && document.body.dataset.state === 'ready' && "
                          "document.getElementById('database').options.length > 0", limit)
    elif name == "recall":
        await dt.evaluate("document.getElementById('query').focus()")
        for _ in range(int(arg)):
            await dt.key("ArrowUp", "ArrowUp", 38)
            print("RECALL\t" + clean(await dt.evaluate("document.getElementById('query').value")))
    elif name == "select":
        count = await dt.evaluate("document.querySelectorAll('#log > .entry').length")
        await dt.evaluate(f"(() => {{ const s = document.getElementById('database'); s.value = {json.dumps(arg)};"
                          " s.dispatchEvent(new Event('change')); })()")
        await dt.wait_for(f"document.querySelectorAll('#log > .entry').length > {count} && {IDLE}", limit)
    elif name == "restart":
        with open(arg, "w") as f:
            f.write("ready\n")
        banner = None
        deadline = time.monotonic() + limit
        reconnected = False
        while time.monotonic() < deadline:
            shown = await dt.evaluate("document.getElementById('banner').hidden ? null : "
                                      "document.getElementById('bannerText').textContent")
            if shown and banner is None:
                banner = shown
            if banner is not None and not shown and await dt.evaluate(f"document.body.dataset.state === 'ready' && {IDLE}"):
                reconnected = True
                break
            await asyncio.sleep(0.05)
        print("BANNER\t" + clean(banner or ""))
        print("RECONNECTED\t" + (clean(await dt.evaluate("document.getElementById('state').textContent"))
                                  if reconnected else "no"))
    elif name == "expand":
        where = await dt.evaluate(f"""(() => {{
          const views = [...document.querySelectorAll('.graph-view')].filter((g) => g.cy);
          const g = views[views.length - 1];
          if (!g) return null;
          const node = g.cy.nodes().filter((n) => n.data('caption') === {json.dumps(arg)})[0];
          if (!node) return null;
          g.scrollIntoView({{block: 'center'}});
          const box = g.querySelector('.graph-canvas').getBoundingClientRect();
          const p = node.renderedPosition();
          return {{x: box.left + p.x, y: box.top + p.y}};
        }})()""")
        if where is None:
            print("EXPANDED\tno such node")
            return
        mouse = {"x": where["x"], "y": where["y"], "button": "left"}
        await dt.call("Input.dispatchMouseEvent", dict(mouse, type="mouseMoved", button="none"))
        for clicks in (1, 2):
            for kind in ("mousePressed", "mouseReleased"):
                await dt.call("Input.dispatchMouseEvent", dict(mouse, type=kind, clickCount=clicks))
        last = "[...document.querySelectorAll('.graph-view')].filter((g) => g.cy).pop()"
        await dt.wait_for(f"(() => {{ const t = {last}.querySelector('.graph-info').textContent;"
                          " return t.startsWith('#') || t.startsWith('could not'); })()", limit)
        seen = await dt.evaluate(f"(() => {{ const g = {last}; return [g.querySelector('.graph-info').textContent,"
                                 " g.cy.nodes().length, g.cy.edges().length]; })()")
        print(f"EXPANDED\t{clean(seen[0])}\tnodes={seen[1]}\tedges={seen[2]}")
    elif name == "caption":
        await dt.evaluate(f"(() => {{ const s = [...document.querySelectorAll('.graph-caption')].pop();"
                          f" s.value = {json.dumps(arg)}; s.dispatchEvent(new Event('change')); }})()")
    elif name == "shot":
        await dt.screenshot(arg)
    else:
        raise ValueError(f"unknown step {step!r}")


def wait_for_port_file(profile, proc, limit):
    path = os.path.join(profile, "DevToolsActivePort")
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return None
        try:
            with open(path) as f:
                lines = f.read().split("\n")
            if len(lines) >= 2 and lines[0] and lines[1]:
                return f"ws://127.0.0.1:{lines[0]}{lines[1]}"
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return None


async def drive(endpoint, url, base_url, steps, screenshot, with_exports, limit):
    async with websockets.connect(endpoint, max_size=None, ping_interval=None) as ws:
        dt = DevTools(ws)
        target = await dt.call("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = await dt.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                                 session=False)
        dt.session = attached["sessionId"]
        await dt.call("Page.enable")
        await dt.call("Page.navigate", {"url": url})
        deadline = time.monotonic() + limit
        state = None
        while time.monotonic() < deadline:
            state = await dt.evaluate("document.body ? document.body.dataset.state : null")
            if state in ("done", "error", "closed"):
                break
            await asyncio.sleep(0.1)
        if state == "done":
            for step in steps:
                await run_step(dt, step, base_url, limit)
        page = await dt.evaluate(f"({EXTRACT})({json.dumps(with_exports)})")
        page["done"] = state == "done"
        if screenshot:
            await dt.screenshot(screenshot)
        try:
            await dt.call("Browser.close", session=False)
        except (RuntimeError, websockets.ConnectionClosed):
            pass
        return page


def clean(text):
    return text.replace("\t", " ").replace("\n", " ")


def print_page(page, with_graph):
    print("STATE\t" + str(page["state"]))
    print("DATABASES\t" + "\t".join(clean(d) for d in page["databases"]))
    for entry in page["entries"]:
        print("ENTRY\t" + clean(entry["query"]))
        for reply in entry["replies"]:
            if reply["status"]:
                print("STATUS\t" + "\t".join(clean(s) for s in reply["status"]))
            if reply["columns"]:
                print("COLUMNS\t" + "\t".join(clean(c) for c in reply["columns"]))
            for row in reply["rows"]:
                print("ROW\t" + "\t".join(clean(c) for c in row))
            if reply["text"]:
                print(f"TEXT\t{reply['kind']}\t{clean(reply['text'])}")
            for line in reply["raw"].split("\n")[1:] if reply["raw"] else []:
                print("LINE\t" + clean(line))
            for error in reply["errors"]:
                print("ERROR\t" + clean(error))
            for graph in reply["graphs"] if with_graph else []:
                print(f"GRAPH\tnodes={graph['nodes']}\tedges={graph['edges']}")
                print("CAPTIONS\t" + "\t".join(clean(c) for c in graph["captions"]))
                print("COLOURS\t" + "\t".join(clean(c) for c in graph["colours"]))
            for export in reply["exports"]:
                print(f"EXPORT\t{export['format']}\t{clean(export['name'])}")
                for line in export["text"].splitlines():
                    print("XLINE\t" + clean(line))
        for error in entry["errors"]:
            print("ERROR\t" + clean(error))


def main():
    ap = argparse.ArgumentParser(epilog=STEPS, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--page", help="path of console.html")
    ap.add_argument("--url", help="address of the console page, instead of --page (a page of another origin)")
    ap.add_argument("--server", help="ws://host:port (default: the page's own)")
    ap.add_argument("--run", action="append", default=[], help="a query to run (repeatable)")
    ap.add_argument("--screenshot", help="where to write a PNG of the page")
    ap.add_argument("--protocol", help="the page's protocol setting (1 or 2; its default when not given)")
    ap.add_argument("--step", action="append", default=[], help="a step after the runs (repeatable; see below)")
    ap.add_argument("--graph", action="store_true", help="print the graph views")
    ap.add_argument("--exports", action="store_true", help="print the contents of the export links")
    ap.add_argument("--timeout", type=float, default=60)
    args = ap.parse_args()

    chromium = find_chromium()
    if chromium is None:
        print("browser: chromium not found on PATH", file=sys.stderr)
        return 2
    settings = ([("server", args.server)] if args.server else []) + (
        [("protocol", args.protocol)] if args.protocol else [])
    if args.url:
        page_url = args.url
    elif args.page:
        page_url = "file://" + urllib.parse.quote(os.path.abspath(args.page))
    else:
        ap.error("--page or --url is needed")
    base_url = page_url + "?" + urllib.parse.urlencode(settings)
    url = page_url + "?" + urllib.parse.urlencode(settings + [("run", q) for q in args.run])

    # The profile, and a home folder of its own so that nothing lands in the
    # caller's (Chromium writes caches and key stores under $HOME).
    profile = tempfile.mkdtemp(prefix="korve-chromium-")
    home = os.path.join(profile, "home")
    os.mkdir(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"))
    flags = CHROMIUM_FLAGS + [f"--user-data-dir={os.path.join(profile, 'data')}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # the sandbox refuses to start as root
    log = open(os.path.join(profile, "chromium.log"), "w")
    # Chromium keeps caches and settings under HOME whatever the profile
    # folder: give it the temporary one, so that a run leaves nothing behind.
    env = dict(os.environ, HOME=profile, XDG_CONFIG_HOME=os.path.join(profile, "config"),
               XDG_CACHE_HOME=os.path.join(profile, "cache"))
    proc = subprocess.Popen([chromium] + flags + ["about:blank"], stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, env=env)
    try:
        endpoint = wait_for_port_file(os.path.join(profile, "data"), proc, 60)
        if endpoint is None:
            log.flush()
            with open(os.path.join(profile, "chromium.log")) as f:
                print("browser: chromium did not start:\n" + f.read()[-4000:], file=sys.stderr)
            return 2
        page = asyncio.run(drive(endpoint, url, base_url, args.step, args.screenshot, args.exports, args.timeout))
    finally:
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
        shutil.rmtree(profile, ignore_errors=True)
    print_page(page, args.graph)
    return 0 if page["done"] else 1


if __name__ == "__main__":
    sys.exit(main())
