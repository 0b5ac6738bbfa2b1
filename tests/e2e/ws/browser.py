#!/usr/bin/env python3
"""Opens web/console.html in headless Chromium, lets it run queries against a
server, and prints what the page shows.

The browser is driven through its DevTools protocol over a WebSocket (the
python3-websockets client).  Output, one line per item, fields separated by
tabs:
    STATE <final page state>
    ENTRY <query>
    STATUS <name>=<value> ...       (status line of a result reply)
    COLUMNS <name> ...              (the column names of a table)
    ROW <cell> <cell> ...           (one table row, without the row number)
    TEXT <kind> <text>              (OK, information or error reply)
    LINE <text>                     (each further line of an error text, spaces kept)
    ERROR <text>                    (a decoding or connection error shown)
Exit status 0 when the page reached the "done" state, 1 otherwise, 2 when the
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

# Collects the entries of the page's log as plain data.
EXTRACT = r"""
(() => {
  const text = (e) => e.textContent.replace(/\s+/g, ' ').trim();
  return {
    state: document.body.dataset.state,
    entries: [...document.querySelectorAll('#log > .entry')].map((entry) => ({
      query: text(entry.querySelector('.query')),
      replies: [...entry.querySelectorAll('.reply')].map((r) => ({
        kind: r.className.replace(/^reply reply-/, ''),
        status: [...r.querySelectorAll('.status-line .field')].map(
            (f) => f.dataset.field + '=' + text(f.querySelector('.value'))),
        columns: [...r.querySelectorAll('table.rows thead th')].slice(1).map(text),
        rows: [...r.querySelectorAll('table.rows tbody tr')].map(
            (tr) => [...tr.cells].slice(1).map(text)),
        text: r.querySelector('.ok, .info, pre.error') ? text(r.querySelector('.ok, .info, pre.error')) : '',
        raw: r.querySelector('pre.error') ? r.querySelector('pre.error').textContent : '',
        errors: [...r.querySelectorAll('div.error')].map(text),
      })),
      errors: [...entry.querySelectorAll(':scope > div.error')].map(text),
    })),
  };
})()
"""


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
        result = await self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result["result"].get("value")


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


async def drive(endpoint, url, screenshot, limit):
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
        page = await dt.evaluate(EXTRACT)
        if screenshot:
            shot = await dt.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
        try:
            await dt.call("Browser.close", session=False)
        except (RuntimeError, websockets.ConnectionClosed):
            pass
        return page


def clean(text):
    return text.replace("\t", " ").replace("\n", " ")


def print_page(page):
    print("STATE\t" + str(page["state"]))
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
        for error in entry["errors"]:
            print("ERROR\t" + clean(error))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", help="path of console.html")
    ap.add_argument("--url", help="address of the console page, instead of --page (a page of another origin)")
    ap.add_argument("--server", required=True, help="ws://host:port")
    ap.add_argument("--run", action="append", default=[], help="a query to run (repeatable)")
    ap.add_argument("--screenshot", help="where to write a PNG of the page")
    ap.add_argument("--protocol", help="the page's protocol setting (1 or 2; its default when not given)")
    ap.add_argument("--timeout", type=float, default=60)
    args = ap.parse_args()

    chromium = find_chromium()
    if chromium is None:
        print("browser: chromium not found on PATH", file=sys.stderr)
        return 2
    settings = [("server", args.server)] + ([("protocol", args.protocol)] if args.protocol else [])
    query = urllib.parse.urlencode(settings + [("run", q) for q in args.run])
    if args.url:
        url = args.url + "?" + query
    elif args.page:
        url = "file://" + urllib.parse.quote(os.path.abspath(args.page)) + "?" + query
    else:
        ap.error("--page or --url is needed")

    profile = tempfile.mkdtemp(prefix="korve-chromium-")
    flags = CHROMIUM_FLAGS + [f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # the sandbox refuses to start as root
    log = open(os.path.join(profile, "chromium.log"), "w")
    proc = subprocess.Popen([chromium] + flags + ["about:blank"], stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    try:
        endpoint = wait_for_port_file(profile, proc, 60)
        if endpoint is None:
            log.flush()
            with open(os.path.join(profile, "chromium.log")) as f:
                print("browser: chromium did not start:\n" + f.read()[-4000:], file=sys.stderr)
            return 2
        page = asyncio.run(drive(endpoint, url, args.screenshot, args.timeout))
    finally:
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
        shutil.rmtree(profile, ignore_errors=True)
    print_page(page)
    return 0 if page["state"] == "done" else 1


if __name__ == "__main__":
    sys.exit(main())
