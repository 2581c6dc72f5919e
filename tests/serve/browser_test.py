#!/usr/bin/env python3
"""gaugebench serve in a real browser (headless Chromium driven by Selenium).

Starts `gaugebench serve` on a free port of 127.0.0.1 with the sample panel, opens the page and
works it as a user would: clicks the left cowl flap OPEN area (the KeyEvent shows in the log, the
lever picture changes), drags throttle 1 (its knob moves), sets the marker beacon to 2 (the A lamp
lights), checks that the canvas holds exactly the bench's frame, and measures (and prints, without
judging them) the time from a press to the first painted frame showing it and the frames Chromium
paints with a new picture while every gauge variable changes without pause, at the fastest rate and
at the simulator's. Then, at 1400 x 900, it
works the page as a panel builder: switches to edit mode, drags a gauge and nudges it with the
arrow keys, resizes it and undoes that, saves (panel.cfg changes in that line's numbers only), and
breaks panel.cfg on disk (the page keeps the last good panel and shows why, without scrolling);
after an edit and after a reload the canvas is again exactly the bench's frame. The panel is a
copy in a temporary folder. The server and the browser are ended whatever happens; the whole run
is bounded in time.
"""

import argparse
import difflib
import http.client
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.mouse_button import MouseButton
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

OVERALL_SECONDS = 260


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- PNG pictures (Chromium's screenshots), without outside libraries --------------------------

def decode_png(data):
    """Returns (width, height, rows) with rows[y][x] = (r, g, b); 8-bit RGB or RGBA only."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and color in (2, 6) and interlace == 0, "unexpected PNG format")
            channels = 4 if color == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def region(shot, box):
    x0, y0, x1, y1 = (int(round(v)) for v in box)
    return [row[x0:x1] for row in shot[2][y0:y1]]


def changed_fraction(a, b):
    total = changed = 0
    for ra, rb in zip(a, b):
        for pa, pb in zip(ra, rb):
            total += 1
            changed += sum(abs(u - v) for u, v in zip(pa, pb)) > 30
    return changed / max(total, 1)


def mean(pixels, f):
    values = [f(p) for row in pixels for p in row]
    return sum(values) / max(len(values), 1)


# ---- The server ---------------------------------------------------------------------------------

# Unsaved edits a stopped bench keeps go to a state folder of this run's own, not the user's.
STATE_HOME = tempfile.mkdtemp(prefix="gaugebench-browser-state-")


def start_server(gaugebench, panel, gauges, cwd=None):
    server = subprocess.Popen([gaugebench, "serve", panel, "--gauges", gauges, "--port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd,
                              env=dict(os.environ, XDG_STATE_HOME=STATE_HOME))
    line = []
    reader = threading.Thread(target=lambda: line.append(server.stdout.readline()), daemon=True)
    reader.start()
    reader.join(30)
    text = line[0] if line else ""
    marker = "http://127.0.0.1:"
    if marker not in text:
        server.kill()
        raise Failure(f"gaugebench serve printed no address: {text!r} {server.stderr.read() if server.poll() is not None else ''}")
    port = int(text.split(marker)[1].split("/")[0])
    return server, port


def stop_server(server):
    if server is None or server.poll() is not None:
        return None
    server.send_signal(signal.SIGTERM)
    try:
        return server.wait(10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait(5)
        return None


def get_json(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as r:
        return json.loads(r.read())


# ---- The browser --------------------------------------------------------------------------------

def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions", "--disable-dev-shm-usage",
                "--window-size=1600,1000", "--force-device-scale-factor=1",
                "--autoplay-policy=no-user-gesture-required", f"--user-data-dir={profile}"]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(20)
    return driver


class Page:
    def __init__(self, driver, port, shots):
        self.driver, self.port, self.shots = driver, port, shots
        self.panel = get_json(port, "/api/panel")
        self.window = self.panel["windows"][0]

    def wait(self, what, condition, seconds=30):
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(lambda d: condition())
        except Exception as e:
            raise Failure(f"timed out waiting for {what}") from e

    def frame_number(self):
        return int(self.driver.find_element(By.CSS_SELECTOR, 'canvas[data-window="0"]').get_attribute("data-frame") or 0)

    def gauge(self, name):
        for g in self.window["gauges"]:
            if g["name"] == name or g.get("gaugeName") == name:
                check(g.get("module") and g["nativeWidth"] > 0, f"gauge {name} did not load: {g.get('error')}")
                return g
        raise Failure(f"no gauge {name} on the panel")

    def canvas_rect(self):
        return self.driver.execute_script(
            "const c = document.querySelector('canvas[data-window=\"0\"]'); const r = c.getBoundingClientRect();"
            "return [r.left, r.top, r.width / c.width, r.height / c.height];")

    def point(self, gauge, gx, gy):
        """Viewport point (CSS pixels) of the centre of gauge pixel (gx, gy)."""
        left, top, sx, sy = self.canvas_rect()
        wx = gauge["x"] + (gx + 0.5) * gauge["w"] / gauge["nativeWidth"]
        wy = gauge["y"] + (gy + 0.5) * gauge["h"] / gauge["nativeHeight"]
        return left + wx * sx, top + wy * sy

    def box(self, gauge, gx0, gy0, gx1, gy1):
        """Viewport box of the gauge pixels gx0..gx1, gy0..gy1 (inclusive), shrunk by a pixel."""
        x0, y0 = self.point(gauge, gx0, gy0)
        x1, y1 = self.point(gauge, gx1, gy1)
        return x0, y0, x1 + 1, y1 + 1

    def screenshot(self, name):
        data = self.driver.get_screenshot_as_png()
        with open(os.path.join(self.shots, name + ".png"), "wb") as f:
            f.write(data)
        return decode_png(data)

    def settle(self, before):
        """Waits until the page drew a frame newer than `before`, the bench has finished drawing
        (a poll for news finds none: the bench's own long poll waits for the next change), and
        the page shows the bench's newest frame."""
        self.wait("a new frame", lambda: self.frame_number() > before)
        newest = self.wait("the bench to finish drawing", self.bench_still, 60)
        self.wait("the newest frame", lambda: self.frame_number() >= newest)

    def bench_still(self):
        """The bench's newest frame when a poll from its current state comes back with no news."""
        state = get_json(self.port, "/api/poll?since=0&events=0")
        after = get_json(self.port, f"/api/poll?since={state['version']}&events={state['nextEvent']}")
        return state["frames"][0] if after["version"] == state["version"] else None

    def compare_with_server(self):
        """Compares the canvas with the bench's whole picture of the same frame, pixel by pixel."""
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const canvas = document.querySelector('canvas[data-window="0"]');
            fetch('/api/frame?w=0').then(async (r) => {
              const frame = Number(r.headers.get('X-Frame-Number'));
              const bitmap = await createImageBitmap(await r.blob());
              const copy = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
              copy.drawImage(bitmap, 0, 0);
              const want = copy.getImageData(0, 0, bitmap.width, bitmap.height).data;
              const have = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
              let differing = 0;
              for (let i = 0; i < want.length; i += 4)
                if (want[i] !== have[i] || want[i + 1] !== have[i + 1] || want[i + 2] !== have[i + 2]) ++differing;
              const shown = Number(canvas.dataset.frame);
              done({frame, shown, same_frame: frame === shown && want.length === have.length,
                    differing: want.length === have.length ? differing : -1, pixels: want.length / 4});
            }, (e) => done({frame: -1, shown: -1, same_frame: false, differing: -1, pixels: 0, error: String(e)}));""")

    def shows_bench_frame(self, what):
        """Waits until the page follows the bench's layout and its canvas is the bench's frame."""
        self.wait(f"the page to follow the layout {what}", lambda: self.driver.execute_script("return E.layout") ==
                  get_json(self.port, "/api/poll?since=0&events=0")["layout"])
        return self.wait(f"the canvas to be the bench's frame {what}", lambda: (
            lambda m: m if m["same_frame"] and m["differing"] == 0 else None)(self.compare_with_server()))

    def log_text(self):
        return self.driver.find_element(By.ID, "log").text

    def actions(self):
        return ActionBuilder(self.driver)


# What Chromium paints, watched from outside the page's own code: after each frame of the screen
# is made (a message posted from requestAnimationFrame runs once the frame's drawing is done), the
# probe notes whether the canvas shows a newer frame, and, after a press inside `box` (canvas
# pixels), whether the pixels there changed: the press's time (the event's own) to that frame.
# The page draws its pictures in requestAnimationFrame callbacks only, so what the probe reads
# after a frame is what that frame showed (a picture drawn between frames could be read before
# the frame that shows it was made).
PAINT_PROBE = """
  const canvas = document.querySelector('canvas[data-window="0"]');
  const ctx = canvas.getContext('2d');
  const probe = window.__probe = { painted: 0, frame: canvas.dataset.frame, watch: null, latencies: [], on: true };
  const pixels = (b) => ctx.getImageData(b[0], b[1], b[2] - b[0], b[3] - b[1]).data;
  const afterFrame = () => {
    if (canvas.dataset.frame !== probe.frame) { probe.painted++; probe.frame = canvas.dataset.frame; }
    const w = probe.watch;
    if (w) {
      const now = pixels(w.box);
      if (now.some((v, i) => v !== w.before[i])) { probe.latencies.push(performance.now() - w.since); probe.watch = null; }
    }
  };
  const frame = () => {
    if (!probe.on) return;
    const channel = new MessageChannel();
    channel.port1.onmessage = afterFrame;
    channel.port2.postMessage(null);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  probe.box = arguments[0];
  addEventListener('pointerdown', (e) => {
    if (probe.box) probe.watch = { since: e.timeStamp, box: probe.box, before: pixels(probe.box) };
  }, true);
"""


def changed_lines(a, b):
    """The lines of text a and b that differ, as '-old' and '+new' (None when the counts differ)."""
    la, lb = a.split("\n"), b.split("\n")
    if len(la) != len(lb):
        return None
    out = []
    for x, y in zip(la, lb):
        if x != y:
            out += ["-" + x, "+" + y]
    return out


def edit_line(port, number):
    for window in get_json(port, "/api/edit")["windows"]:
        for g in window["gauges"]:
            if g["number"] == number:
                return g
    raise Failure(f"no gauge{number:02d} in the edit state")


def page_has_box(page, driver, port, number):
    """Waits until the page's box of gauge `number` is where the bench has it (the drag is over)."""
    def same():
        line = edit_line(port, number)
        return driver.execute_script(
            "const g = S.windows[0].info.gauges.find((g) => g.line === arguments[0]); return g && [g.x, g.y];",
            line["line"]) == [line["x"], line["y"]] and not driver.execute_script("return E.refreshing || edits.busy")
    page.wait(f"the page to have gauge{number:02d}'s box", same, 5)


def work_as_panel_builder(page, driver, port, cfg):
    """Edit mode at 1400 x 900: drag, nudge, save, and a broken panel.cfg on disk."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1400, "height": 900, "deviceScaleFactor": 1, "mobile": False})
    page.wait("a 1400 x 900 viewport", lambda: driver.execute_script("return [innerWidth, innerHeight]") == [1400, 900])
    original = open(cfg, "rb").read()
    driver.find_element(By.ID, "edit-toggle").click()
    page.wait("the edit layer", lambda: driver.find_element(By.CSS_SELECTOR, '.edit-layer[data-window="0"]').is_displayed())
    page.wait("the gauge boxes", lambda: driver.find_elements(By.CSS_SELECTOR, ".edit-box"))

    # Drag the cowl flap control 60 x 30 CSS pixels up and left, by its middle, with Alt held:
    # the box follows the pointer without snapping.
    cowl = page.gauge("ZAF-M8V-Cowlflaps-v3s")
    left, top, sx, sy = page.canvas_rect()
    x0, y0 = left + (cowl["x"] + cowl["w"] / 2) * sx, top + (cowl["y"] + cowl["h"] / 2) * sy
    a = page.actions()
    a.key_action.key_down(Keys.ALT)
    a.pointer_action.pause(0)
    a.pointer_action.move_to_location(int(x0), int(y0))
    a.pointer_action.pointer_down(MouseButton.LEFT)
    for k in range(1, 7):
        a.pointer_action.move_to_location(int(x0) - 10 * k, int(y0) - 5 * k)
    a.pointer_action.pointer_up(MouseButton.LEFT)
    for _ in range(9):
        a.key_action.pause(0)
    a.key_action.key_up(Keys.ALT)
    a.perform()
    page.wait("the move to reach the bench", lambda: edit_line(port, 10)["x"] != 704, 5)
    page_has_box(page, driver, port, 10)  # a nudge moves the box the page has
    moved_line = edit_line(port, 10)["line"]
    # Then nudge it: right by 1, down by 10.
    body = driver.find_element(By.TAG_NAME, "body")
    ActionChains(driver).send_keys_to_element(body, Keys.ARROW_RIGHT).perform()
    ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.ARROW_DOWN).key_up(Keys.SHIFT).perform()
    expect_x, expect_y = 704 + round(-60 / sx) + 1, 340 + round(-30 / sy) + 10
    page.wait(f"the nudges to reach the bench (expected about ({expect_x}, {expect_y}), "
              f"the page's box {driver.execute_script('return S.windows[0].info.gauges.find((g) => g.line === arguments[0])', moved_line)})",
              lambda: abs(edit_line(port, 10)["y"] - expect_y) <= 2 and abs(edit_line(port, 10)["x"] - expect_x) <= 2, 5)
    moved = edit_line(port, 10)
    print(f"edit mode: dragged and nudged gauge10 to ({moved['x']}, {moved['y']}), expected about ({expect_x}, {expect_y})")

    # Resize by the lower right corner: the proportions stay; then Ctrl+Z takes it back.
    # (The layer is drawn again with every answer of the bench: the handle is found where it is now,
    # once the page has the panel's boxes after the nudges.)
    page_has_box(page, driver, port, 10)
    hx, hy = driver.execute_script(
        "const r = document.querySelector('.edit-box.selected .handle.se').getBoundingClientRect();"
        "return [r.left + r.width / 2, r.top + r.height / 2];")
    a = page.actions()
    a.pointer_action.move_to_location(int(hx), int(hy))
    a.pointer_action.pointer_down(MouseButton.LEFT)
    for k in range(1, 5):
        a.pointer_action.move_to_location(int(hx) + 10 * k, int(hy) + 2 * k)
    a.pointer_action.pointer_up(MouseButton.LEFT)
    a.perform()
    page.wait("the resize to reach the bench", lambda: (edit_line(port, 10)["w"] or 0) > 320, 5)
    sized = edit_line(port, 10)
    print(f"resize: 300 x 117 -> {sized['w']} x {sized['h']} at ({sized['x']}, {sized['y']})")
    check(abs(sized["w"] / sized["h"] - 300 / 117) < 0.02 and (sized["x"], sized["y"]) == (moved["x"], moved["y"]),
          f"the resize did not keep the proportions and the upper left corner: {sized}")
    ActionChains(driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
    page.wait("the undo", lambda: edit_line(port, 10)["w"] == 300, 5)
    check(edit_line(port, 10) == moved, "undo did not restore the line")
    details = driver.find_element(By.ID, "gauge-line").text
    where = driver.find_element(By.ID, "gauge-where").text
    page.wait("the selected gauge's line", lambda: driver.find_element(By.ID, "gauge-line").text.startswith(
        f"gauge10=ZAF-M8V-Cowlflaps-v3s, {moved['x']}, {moved['y']}, 300, 117"))
    check(f"panel.cfg:{moved['line']}" in where, f"the details do not name FILE:LINE: {where!r} ({details!r})")
    check(open(cfg, "rb").read() == original, "panel.cfg changed before Save")
    page.shows_bench_frame("after the edits")
    page.screenshot("5-edit-mode-1400x900")

    driver.find_element(By.ID, "save").click()
    page.wait("panel.cfg to be saved", lambda: open(cfg, "rb").read() != original, 5)
    diff = changed_lines(original.decode("latin-1"), open(cfg, "rb").read().decode("latin-1"))
    print(f"saved move: {diff}")
    check(diff == ["-gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117",
                   f"+gauge10=ZAF-M8V-Cowlflaps-v3s, {moved['x']}, {moved['y']}, 300, 117"],
          f"the saved file differs in more than that line's numbers: {diff}")
    check(open(cfg + ".bak", "rb").read() == original, "no copy of the previous panel.cfg")
    page.wait("the page to know it is saved", lambda: driver.find_element(By.ID, "edit-dirty").text == "")

    # A broken edit on disk: the last good panel stays, the page says why, in view at 1400 x 900.
    saved = open(cfg, "rb").read()
    frame = page.frame_number()
    with open(cfg + ".new", "wb") as f:
        f.write(saved.replace(b"KT7-Quad,", b"KT7-Quadd,"))
    os.replace(cfg + ".new", cfg)
    page.wait("the reload problems", lambda: "KT7-Quadd" in driver.find_element(By.ID, "problems").text, 5)
    card = driver.execute_script("const r = document.querySelector('#problems-card').getBoundingClientRect();"
                                 "return [r.top, r.bottom, innerHeight];")
    check(0 <= card[0] and card[1] <= card[2], f"the reload problems are not in view: {card}")
    check(page.gauge("KT7-Quad") and "KT7-Quad" in json.dumps(get_json(port, "/api/panel")), "the quadrant left the panel")
    page.screenshot("6-broken-edit-on-disk")
    with open(cfg + ".new", "wb") as f:
        f.write(saved)
    os.replace(cfg + ".new", cfg)
    page.wait("the problems to go", lambda: not driver.find_element(By.ID, "problems-card").is_displayed(), 5)
    check(page.frame_number() >= frame, "the frame went back")
    page.shows_bench_frame("after the reload")


# ---- Arranging: snapping, a selection of several, group edits, copy and paste -------------------

SECOND_WINDOW = b"""
[Window01]
file=background.bmp
size_mm=480,253
position=0
visible=1
ident=SECOND_PANEL
"""


def saved_diff(before, after):
    """The lines of after that differ from before: each changed block's '-old' lines, then its
    '+new' lines."""
    a, b = before.decode("latin-1").splitlines(), after.decode("latin-1").splitlines()
    out = []
    for op, i0, i1, k0, k1 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if op != "equal":
            out += ["-" + line for line in a[i0:i1]] + ["+" + line for line in b[k0:k1]]
    return out


class Arranger:
    """The page's pointer and keys on any window, in window pixels."""

    def __init__(self, page, driver, port, cfg):
        self.page, self.driver, self.port, self.cfg = page, driver, port, cfg

    def state(self):
        return get_json(self.port, "/api/edit")

    def line(self, window, number):
        for w in self.state()["windows"]:
            if w["number"] == window:
                for g in w["gauges"]:
                    if g["number"] == number:
                        return g
        return None

    def at(self, index, wx, wy):
        """Viewport point of the centre of pixel (wx, wy) of the window shown as canvas `index`."""
        left, top, sx, sy = self.driver.execute_script(
            "const c = document.querySelector(`canvas[data-window=\"${arguments[0]}\"]`); const r = c.getBoundingClientRect();"
            "return [r.left, r.top, r.width / c.width, r.height / c.height];", index)
        return left + (wx + 0.5) * sx, top + (wy + 0.5) * sy

    def middle(self, window, number):
        g = self.line(window, number)
        placed = self.driver.execute_script(
            "const w = S.windows.find((w) => w && w.info.number === arguments[0]);"
            "const g = w && w.info.gauges.find((g) => g.line === arguments[1]); return g && [w.index, g.x, g.y, g.w, g.h];",
            window, g["line"])
        index, x, y, w, h = placed
        return index, x + w // 2, y + h // 2

    def gesture(self, steps, keys=()):
        """Pointer steps ('move', x, y) | ('down',) | ('up',) with `keys` held throughout."""
        a = ActionBuilder(self.driver)
        for k in keys:
            a.key_action.key_down(k)
            a.pointer_action.pause(0)
        for step in steps:
            if step[0] == "move":
                a.pointer_action.move_to_location(int(step[1]), int(step[2]))
            elif step[0] == "down":
                a.pointer_action.pointer_down(MouseButton.LEFT)
            else:
                a.pointer_action.pointer_up(MouseButton.LEFT)
            a.key_action.pause(0)
        for k in keys:
            a.key_action.key_up(k)
            a.pointer_action.pause(0)
        a.perform()

    def click(self, window, number, shift=False):
        _, x, y = self.middle(window, number)
        index = self.middle(window, number)[0]
        px, py = self.at(index, x, y)
        self.gesture([("move", px, py), ("down",), ("up",)], [Keys.SHIFT] if shift else [])

    def keys(self, *chord):
        chain = ActionChains(self.driver)
        for k in chord[:-1]:
            chain.key_down(k)
        chain.send_keys(chord[-1])
        for k in reversed(chord[:-1]):
            chain.key_up(k)
        chain.perform()

    def selected(self):
        return self.driver.execute_script(
            "return (A.picked.length ? A.picked : E.selected ? [E.selected] : []).map((s) => [s.window, s.gauge]);")

    def settled(self):
        return not self.driver.execute_script("return edits.busy || edits.length > 0 || E.refreshing || !!A.drag || !!E.drag")

    def wait_undo(self, count, what):
        self.page.wait(f"{what}: undo steps {count}", lambda: self.settled() and self.state()["undo"] == count, 10)

    def save(self, what):
        before = open(self.cfg, "rb").read()
        self.driver.find_element(By.ID, "save").click()
        self.page.wait(f"{what}: saved", lambda: not self.state()["dirty"] and open(self.cfg, "rb").read() != before, 10)
        return saved_diff(before, open(self.cfg, "rb").read())


def arrange_as_panel_builder(page, driver, port, cfg):
    """Snapping with its guides, a selection of several (Shift-click, a drag box) moved, nudged,
    aligned, distributed and deleted, copy and paste into another window and duplicate: each one
    step of the history, each saved and compared line by line."""
    # A second window (the same background) for pasting across windows, taken from disk.
    with open(cfg + ".new", "wb") as f:
        f.write(open(cfg, "rb").read() + SECOND_WINDOW)
    os.replace(cfg + ".new", cfg)
    page.wait("the second window", lambda: driver.find_elements(By.CSS_SELECTOR, '.edit-layer[data-window="1"]') and
              driver.execute_script("return !E.refreshing && E.state && E.state.windows.length === 2"), 20)
    r = Arranger(page, driver, port, cfg)
    r.wait_undo(0, "the reload")
    sizes = {g["name"]: (g["w"], g["h"]) for g in get_json(port, "/api/panel")["windows"][0]["gauges"]}
    ap_w = sizes["VOLMAR.PILOT.AP.SWITCH"][0]
    print(f"arrange: AP switch {sizes['VOLMAR.PILOT.AP.SWITCH']}, panel switches {sizes['panel_switch_a!ZAF-M8V-Panel-Switch2-v1s']}")
    sw_a, sw_b = "panel_switch_a!ZAF-M8V-Panel-Switch2-v1s", "panel_switch_b!ZAF-M8V-Panel-Switch-v1s"
    undo = 0
    results = []

    def step(what, act, expected):
        nonlocal undo
        act()
        undo += 1
        r.wait_undo(undo, what)
        diff = r.save(what)
        want = expected() if callable(expected) else expected
        results.append((what, diff))
        print(f"arrange {what}: {diff}")
        check(diff == want, f"{what}: the saved file changed in\n{diff}\nnot in\n{want}")

    # 1. Shift-click two gauges, then nudge both by 10 with Shift+Right.
    def nudge():
        r.click(0, 7)
        r.click(0, 8, shift=True)
        page.wait("two selected", lambda: r.selected() == [[0, 7], [0, 8]])
        r.keys(Keys.SHIFT, Keys.ARROW_RIGHT)
    step("group nudge", nudge, [f"-gauge07={sw_a}, 204, 372, 48", f"-gauge08={sw_b}, 260, 372, 48",
                                f"+gauge07={sw_a}, 214, 372, 48", f"+gauge08={sw_b}, 270, 372, 48"])

    # 2. A drag box from empty space left of the autopilot switch across both panel switches
    # selects the three (what it touches), then Align top.
    def band_and_align():
        index, _, _ = r.middle(0, 6)
        x0, y0 = r.at(index, 60, 320)
        x1, y1 = r.at(index, 300, 420)
        r.gesture([("move", x0, y0), ("down",), ("move", (x0 + x1) / 2, (y0 + y1) / 2), ("move", x1, y1), ("up",)])
        page.wait("the drag box's three", lambda: sorted(r.selected()) == [[0, 6], [0, 7], [0, 8]])
        driver.find_element(By.CSS_SELECTOR, '#group-tools button[data-align="top"]').click()
    step("drag box, align top", band_and_align, [f"-gauge07={sw_a}, 214, 372, 48", f"-gauge08={sw_b}, 270, 372, 48",
                                                f"+gauge07={sw_a}, 214, 330, 48", f"+gauge08={sw_b}, 270, 330, 48"])

    # 3. Spread across: the autopilot switch (x 70, 53 wide) and gauge08 (x 270, 48 wide) stay;
    # gauge07 goes to equal gaps of (318 - 70 - 149) / 2 = 49.5: x 123 + 49.5, rounded to 173.
    check(ap_w == 53, f"the autopilot switch is {ap_w} pixels wide, not 53")
    middle_x = 173
    step("distribute across", lambda: driver.find_element(By.CSS_SELECTOR, '#group-tools button[data-align="x"]').click(),
         [f"-gauge07={sw_a}, 214, 330, 48", f"+gauge07={sw_a}, {middle_x}, 330, 48"])

    # 4. Snapping: drag the right feather button 3 pixels down and to the right; its top stays on
    # the left one's, with a guide drawn there during the drag.
    feather_b = "ZAF-M8V-Prop-Feather-v1s"
    def snap_drag():
        r.driver.execute_script("A.picked = []; E.selected = null;")
        index, x, y = r.middle(0, 3)
        px, py = r.at(index, x, y)
        tx, ty = r.at(index, x + 31, y + 3)
        r.gesture([("move", px, py), ("down",), ("move", (px + tx) / 2, py), ("move", tx, ty)])
        page.wait("a guide on the left button's top", lambda: driver.execute_script(
            "return A.guides && A.guides.guides.some((g) => g.axis === 'y' && g.at === 87) && "
            "document.querySelectorAll('.edit-layer .guide.y').length > 0"), 10)
        page.screenshot("7-guides-during-drag")
        r.gesture([("up",)])
    def snapped():
        g = r.line(0, 3)
        check(g["y"] == 87 and g["x"] > 753, f"the drag did not snap to y 87: {g}")
        return [f"-gauge03={feather_b}, 753, 87", f"+gauge03={feather_b}, {g['x']}, 87"]
    step("snapped drag", snap_drag, snapped)

    # 5. Alt turns snapping off: the same kind of drag leaves the top 3 pixels down.
    def free_drag():
        index, x, y = r.middle(0, 3)
        px, py = r.at(index, x, y)
        tx, ty = r.at(index, x, y + 3)
        r.gesture([("move", px, py), ("down",), ("move", px, (py + ty) / 2), ("move", tx, ty), ("up",)], [Keys.ALT])
    def unsnapped():
        g = r.line(0, 3)
        # (A screen pixel is about a window pixel: the pointer lands within one of the aim.)
        check(89 <= g["y"] <= 91, f"with Alt the drag snapped: {g}")
        return [f"-gauge03={feather_b}, {g['x']}, 87", f"+gauge03={feather_b}, {g['x']}, {g['y']}"]
    step("drag with Alt", free_drag, unsnapped)

    # 6. A group drag: both panel switches by the same distance, one step of the history.
    before_drag = (r.line(0, 7), r.line(0, 8))
    def group_drag():
        r.click(0, 7)
        r.click(0, 8, shift=True)
        page.wait("two selected", lambda: r.selected() == [[0, 7], [0, 8]])
        index, x, y = r.middle(0, 7)
        px, py = r.at(index, x, y)
        tx, ty = r.at(index, x + 40, y + 50)
        r.gesture([("move", px, py), ("down",), ("move", (px + tx) / 2, (py + ty) / 2), ("move", tx, ty), ("up",)], [Keys.ALT])
    def dragged():
        a, b = r.line(0, 7), r.line(0, 8)
        dx, dy = a["x"] - before_drag[0]["x"], a["y"] - before_drag[0]["y"]
        check(abs(dx - 40) <= 1 and abs(dy - 50) <= 1 and (b["x"] - before_drag[1]["x"], b["y"] - before_drag[1]["y"]) == (dx, dy),
              f"the group did not move together by (40, 50): {before_drag} -> {a}, {b}")
        return [f"-gauge07={sw_a}, {middle_x}, 330, 48", f"-gauge08={sw_b}, 270, 330, 48",
                f"+gauge07={sw_a}, {middle_x + dx}, {330 + dy}, 48", f"+gauge08={sw_b}, {270 + dx}, {330 + dy}, 48"]
    step("group drag", group_drag, dragged)

    # 7. Copy them and paste at the pointer in the second window.
    pointer = []
    def paste():
        r.keys(Keys.CONTROL, "c")
        driver.execute_script("document.querySelector('canvas[data-window=\"1\"]').scrollIntoView({block: 'center'})")
        x, y = r.at(1, 100, 50)
        r.gesture([("move", x, y)])
        pointer.extend(page.wait("the pointer over the second window", lambda: driver.execute_script(
            "return A.pointer && A.pointer.number === 1 && [A.pointer.p.x, A.pointer.p.y]")))
        r.keys(Keys.CONTROL, "v")
    def pasted():
        px, py = pointer
        return [f"+gauge00={sw_a}, {px}, {py}, 48", f"+gauge01={sw_b}, {px + 270 - middle_x}, {py}, 48"]
    step("copy, paste into window 01", paste, pasted)
    page.wait("the pasted gauges selected", lambda: r.selected() == [[1, 0], [1, 1]])

    # 8. Duplicate them beside themselves.
    step("duplicate", lambda: r.keys(Keys.CONTROL, "d"),
         lambda: [f"+gauge02={sw_a}, {pointer[0] + 10}, {pointer[1] + 10}, 48",
                  f"+gauge03={sw_b}, {pointer[0] + 280 - middle_x}, {pointer[1] + 10}, 48"])
    page.wait("the copies selected", lambda: r.selected() == [[1, 2], [1, 3]])
    r.keys(Keys.ESCAPE)
    page.wait("Esc to clear the selection", lambda: r.selected() == [])

    # 9. Delete both feather buttons at once; one undo brings both back.
    feather = r.line(0, 3)
    def delete():
        driver.execute_script("document.querySelector('canvas[data-window=\"0\"]').scrollIntoView({block: 'center'})")
        r.click(0, 2)
        r.click(0, 3, shift=True)
        page.wait("two selected", lambda: r.selected() == [[0, 2], [0, 3]])
        r.keys(Keys.DELETE)
    removed = ["-gauge02=ZAF-M8V-Prop-Feather2-v1s, 186, 87", f"-gauge03={feather_b}, {feather['x']}, {feather['y']}"]
    step("delete", delete, removed)
    undo -= 2  # the undo below takes a step back (and the count goes down, not up)
    step("undo the delete", lambda: r.keys(Keys.CONTROL, "z"), [line.replace("-", "+", 1) for line in removed])
    return results


# The sample panel with two more windows, as builders add them: a colour-only window with no
# gauges yet and a hidden pop-up, each with its title (one in code-page bytes).
EXTRA_WINDOWS = (b"\n[Window01]\nsize_mm=400,160\nbackground_color=40,60,80\nvisible=1\nident=RADIO_STACK\n"
                 b"\n[Window02]\nsize_mm=300,200\nbackground_color=20,20,20\nvisible=0\nident=POPUP\n")
EXTRA_TITLES = b"window01=Contr\xf4le\nwindow02=Pop-up\n"


def copy_panel(panel, folder):
    """Copies the files of panel.cfg's folder into `folder`; returns the copy of panel.cfg."""
    panel_dir = os.path.dirname(os.path.abspath(panel))
    for name in os.listdir(panel_dir):
        if os.path.isfile(os.path.join(panel_dir, name)):
            shutil.copy(os.path.join(panel_dir, name), folder)
    return os.path.join(folder, os.path.basename(panel))


def multi_window_panel(sample):
    with open(sample, "rb") as f:
        text = f.read()
    text = text.replace(b"window00=Main Panel\n", b"window00=Main Panel\n" + EXTRA_TITLES)
    return text.rstrip(b"\n") + b"\n" + EXTRA_WINDOWS


def edit_gauge(port, window, number):
    """The bench's edit state of gaugeNN of [WindowNN], None when there is no such line."""
    for w in get_json(port, "/api/edit")["windows"]:
        if w["number"] == window:
            return next((g for g in w["gauges"] if g["number"] == number), None)
    return None


def click_at(page, x, y):
    a = page.actions()
    a.pointer_action.move_to_location(int(x), int(y))
    a.pointer_action.click()
    a.perform()


def box_centre(driver, index, number):
    return driver.execute_script(
        "const b = document.querySelector(`.edit-layer[data-window=\"${arguments[0]}\"] .edit-box[data-gauge=\"${arguments[1]}\"]`);"
        "if (!b) return null; b.scrollIntoView({block: 'nearest'}); const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
        index, number)


def click_gauge(page, driver, index, number):
    """Clicks gauge `number`'s box on the layer of the window at `index`, and waits for the
    side panel to show that gauge."""
    centre = page.wait(f"the box of gauge{number:02d}", lambda: box_centre(driver, index, number), 5)
    click_at(page, *centre)
    page.wait(f"gauge{number:02d} selected", lambda: driver.find_element(By.ID, "gauge-line").text.startswith(f"gauge{number:02d}="), 5)


def edits_settled(driver):
    return not driver.execute_script("return E.refreshing || edits.busy || edits.length > 0")


REPEATED_PANEL = (b"[Window Titles]\r\nwindow00=Main Panel\r\n\r\n[Window00]\r\nfile=background.bmp\r\nsize_mm=480,253\r\n"
                  b"position=7\r\nvisible=1\r\nident=MAIN_PANEL\r\n"
                  b"gauge00=ZAF-M8V-RPM2-v1s, 100, 100, 150\r\n"
                  b"gauge01=KT7-Quad, 600, 50, 342, 122\r\n"
                  b"gauge01=ZAF-M8V-Manifold-Pressure2-v1s, 600, 300, 150\r\n"
                  b"gauge02=ZAF-M8V-Cowlflaps-v3s, 200, 180, 300, 117\r")


def edit_lines(port, number):
    """The bench's edit state of every gaugeNN line of [Window00], in file order."""
    return [g for w in get_json(port, "/api/edit")["windows"] if w["number"] == 0 for g in w["gauges"] if g["number"] == number]


def edit_repeated_numbers(driver, args):
    """A window that lists gauge01 twice: the second box dragged and deleted changes the second
    line; the line list offers Renumber. A gauge drawn later over the selected gauge's corner
    does not take the press of its handle. The saved file ends in its lone CR as it did."""
    folder = tempfile.mkdtemp(prefix="gaugebench-repeated-")
    server = None
    try:
        cfg = copy_panel(args.panel, folder)
        with open(cfg, "wb") as f:
            f.write(REPEATED_PANEL)
        server, port = start_server(args.gaugebench, cfg, args.gauges)
        driver.get(f"http://127.0.0.1:{port}/")
        page = Page(driver, port, args.screenshots)
        page.wait("the first frame", lambda: page.frame_number() >= 1, 20)
        driver.find_element(By.ID, "edit-toggle").click()
        page.wait("the gauge boxes", lambda: len(driver.find_elements(By.CSS_SELECTOR, ".edit-box")) == 4)
        first, second = edit_lines(port, 1)
        warnings = " ".join(w.get("text", "") if isinstance(w, dict) else str(w) for w in get_json(port, "/api/panel").get("warnings", []))
        check(f"lines {first['line']} and {second['line']}" in warnings, f"no warning names both gauge01 lines: {warnings}")
        check(driver.execute_script("return !document.querySelector('#renumber').disabled"), "Renumber is not offered")

        # Drag the second gauge01's box by its middle, 40 x 20 CSS pixels left and up, Alt held.
        x0, y0 = driver.execute_script(
            "const b = document.querySelector(`.edit-box[data-line=\"${arguments[0]}\"]`); b.scrollIntoView({block: 'nearest'});"
            "const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];", second["line"])
        a = page.actions()
        a.key_action.key_down(Keys.ALT)
        a.pointer_action.pause(0)
        a.pointer_action.move_to_location(int(x0), int(y0))
        a.pointer_action.pointer_down(MouseButton.LEFT)
        for k in range(1, 5):
            a.pointer_action.move_to_location(int(x0) - 10 * k, int(y0) - 5 * k)
        a.pointer_action.pointer_up(MouseButton.LEFT)
        for _ in range(6):
            a.key_action.pause(0)
        a.key_action.key_up(Keys.ALT)
        a.perform()
        page.wait("the drag of the second gauge01", lambda: edit_lines(port, 1)[1]["x"] != second["x"], 5)
        page.wait("the edits to settle", lambda: edits_settled(driver), 5)
        check(edit_lines(port, 1)[0] == first, f"the drag changed the first gauge01: {edit_lines(port, 1)}")
        check(driver.find_element(By.ID, "gauge-line").text.startswith("gauge01=ZAF-M8V-Manifold"),
              f"the side panel shows another line: {driver.find_element(By.ID, 'gauge-line').text}")

        # The handle of gauge00, under gauge02 drawn later, takes the press: gauge00 is resized.
        g00, g02 = edit_lines(port, 0)[0], edit_lines(port, 2)[0]
        click_gauge(page, driver, 0, 0)
        hx, hy, on_top = driver.execute_script(
            "const h = document.querySelector('.edit-box.selected .handle.se'); const r = h.getBoundingClientRect();"
            "const x = r.left + r.width / 2, y = r.top + r.height / 2; return [x, y, document.elementFromPoint(x, y) === h];")
        check(on_top, "the selected gauge's handle is covered by a gauge drawn later")
        a = page.actions()
        a.pointer_action.move_to_location(int(hx), int(hy))
        a.pointer_action.pointer_down(MouseButton.LEFT)
        for k in range(1, 5):
            a.pointer_action.move_to_location(int(hx) + 8 * k, int(hy) + 8 * k)
        a.pointer_action.pointer_up(MouseButton.LEFT)
        a.perform()
        page.wait("the resize of gauge00", lambda: (edit_lines(port, 0)[0]["w"] or 0) > g00["w"], 5)
        page.wait("the edits to settle", lambda: edits_settled(driver), 5)
        check(edit_lines(port, 2)[0] == g02, f"the press on the handle moved gauge02: {edit_lines(port, 2)}")

        # Delete the second gauge01: its line goes, the first stays.
        centre = driver.execute_script(
            "const b = document.querySelector(`.edit-box[data-line=\"${arguments[0]}\"]`);"
            "const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];", second["line"])
        click_at(page, *centre)
        page.wait("the second gauge01 selected", lambda: driver.find_element(By.ID, "gauge-line").text.startswith("gauge01=ZAF-M8V-Manifold"), 5)
        ActionChains(driver).send_keys(Keys.DELETE).perform()
        page.wait("the delete", lambda: len(edit_lines(port, 1)) == 1, 5)
        page.wait("the edits to settle", lambda: edits_settled(driver), 5)
        check(edit_lines(port, 1)[0] == first, f"the delete took another line: {edit_lines(port, 1)}")
        driver.find_element(By.ID, "save").click()
        page.wait("the save", lambda: driver.find_element(By.ID, "edit-dirty").text == "", 5)
        with open(cfg, "rb") as f:
            saved = f.read()
        g00 = edit_lines(port, 0)[0]
        expected = (REPEATED_PANEL.replace(b"\r\ngauge01=ZAF-M8V-Manifold-Pressure2-v1s, 600, 300, 150", b"")
                    .replace(b"gauge00=ZAF-M8V-RPM2-v1s, 100, 100, 150", f"gauge00=ZAF-M8V-RPM2-v1s, 100, 100, {g00['w']}, {g00['h']}".encode()))
        check(saved == expected, f"the saved file is not the edits alone:\n{saved!r}\n{expected!r}")
        driver.get("about:blank")  # the page's own requests end before its bench stops
        status, server = stop_server(server), None
        check(status == 0, f"gaugebench serve ended with status {status}")
        print(f"repeated gauge number: the second line dragged and deleted, the first kept; gauge00 resized to {g00['w']} x {g00['h']} under gauge02")
    finally:
        stop_server(server)
        shutil.rmtree(folder, ignore_errors=True)


def lay_out_multi_window_panel(driver, args):
    """A panel builder on a panel of three windows: a stale box field is never applied to another
    gauge, Add goes into the (empty, colour-only) window clicked and repeated adds go side by side,
    a gauge sized to 1 x 1 can still be selected, and after "Keep my edits" the save asks nothing
    more. The saved file differs from the one opened in exactly the edited lines."""
    folder = tempfile.mkdtemp(prefix="gaugebench-layout-")
    server = None
    try:
        cfg = copy_panel(args.panel, folder)
        original = multi_window_panel(cfg)
        with open(cfg, "wb") as f:
            f.write(original)
        server, port = start_server(args.gaugebench, cfg, args.gauges)
        driver.get(f"http://127.0.0.1:{port}/")
        page = Page(driver, port, args.screenshots)
        page.wait("the first frame", lambda: page.frame_number() >= 1, 20)
        driver.find_element(By.ID, "edit-toggle").click()
        page.wait("the gauge boxes", lambda: driver.find_elements(By.CSS_SELECTOR, ".edit-box"))

        # The stale field: gauge06's x field has the focus when gauge05 is clicked on the panel.
        a6, b5 = edit_gauge(port, 0, 6), edit_gauge(port, 0, 5)
        click_gauge(page, driver, 0, 6)
        field = driver.find_element(By.ID, "box-x")
        field.click()
        check(driver.switch_to.active_element == field, "the x field did not take the focus")
        click_gauge(page, driver, 0, 5)
        check(field.get_attribute("value") == str(b5["x"]), f"the x field holds {field.get_attribute('value')}, "
              f"gauge05's x is {b5['x']}")
        check(driver.switch_to.active_element != field, "the x field kept the focus after another gauge was selected")
        ActionChains(driver).send_keys(Keys.ARROW_UP).send_keys(Keys.ENTER).perform()
        page.wait("the nudge of gauge05", lambda: edit_gauge(port, 0, 5)["y"] == b5["y"] - 1, 5)
        page.wait("the edits to settle", lambda: edits_settled(driver), 5)
        check(edit_gauge(port, 0, 5)["x"] == b5["x"] and edit_gauge(port, 0, 6) == a6,
              f"the keys changed more than gauge05's y: {edit_gauge(port, 0, 5)} {edit_gauge(port, 0, 6)}")
        # Arrows after picking from the module list act on the selection too.
        Select(driver.find_element(By.ID, "add-module")).select_by_value("rpm_gauge.gau")
        ActionChains(driver).send_keys(Keys.ARROW_LEFT).perform()
        page.wait("the nudge after the module list", lambda: edit_gauge(port, 0, 5)["x"] == b5["x"] - 1, 5)
        ActionChains(driver).send_keys(Keys.ARROW_RIGHT).send_keys(Keys.ARROW_DOWN).perform()
        page.wait("gauge05 back where it was", lambda: edit_gauge(port, 0, 5) == b5, 5)

        # Add into the empty colour-only window: a click on it, then Add twice.
        centre = driver.execute_script(
            "const l = document.querySelector('.edit-layer[data-window=\"1\"]'); l.scrollIntoView({block: 'nearest'});"
            "const r = l.getBoundingClientRect();"
            "return [r.left + r.width / 4, r.top + r.height / 2];")
        click_at(page, *centre)
        check(driver.find_element(By.ID, "gauge-none").is_displayed(), "a click on an empty window left a gauge selected")
        for n in range(2):
            driver.find_element(By.CSS_SELECTOR, "#add button[type=submit]").click()
            page.wait(f"added gauge0{n} in [Window01]", lambda: edit_gauge(port, 1, n), 5)
            page.wait(f"gauge0{n} selected", lambda: driver.find_element(By.ID, "gauge-line").text.startswith(f"gauge0{n}="), 5)
        page.wait("the edits to settle", lambda: edits_settled(driver), 5)
        check(edit_gauge(port, 0, 11) is None, "Add went to [Window00]")
        placed = {g["line"]: g for w in get_json(port, "/api/panel")["windows"] if w["number"] == 1 for g in w["gauges"]}
        first, second = (placed[edit_gauge(port, 1, n)["line"]] for n in range(2))
        print(f"added into the colour-only window: {first['x'], first['y'], first['w'], first['h']} and "
              f"{second['x'], second['y'], second['w'], second['h']}")
        check(second["x"] >= first["x"] + first["w"] or second["y"] >= first["y"] + first["h"],
              f"the second add overlaps the first: {first} {second}")

        # Sized down to 1 x 1, gauge01 is still found by a click where it is.
        for k, v in (("w", "1"), ("h", "1")):
            f = driver.find_element(By.ID, f"box-{k}")
            f.click()
            driver.execute_script("arguments[0].select()", f)
            f.send_keys(v + Keys.ENTER)  # typed over, the field keeping the focus
            page.wait(f"the {k} of 1", lambda: edit_gauge(port, 1, 1)[k] == 1, 5)
        page.wait("the edits to settle", lambda: edits_settled(driver), 5)
        ActionChains(driver).send_keys(Keys.ESCAPE).perform()  # leaves the h field
        page.wait("the h field to lose the focus", lambda: driver.switch_to.active_element.get_attribute("id") != "box-h", 5)
        ActionChains(driver).send_keys(Keys.ESCAPE).perform()
        page.wait("nothing selected", lambda: driver.find_element(By.ID, "gauge-none").is_displayed(), 5)
        tiny = edit_gauge(port, 1, 1)
        left, top, sx, sy = driver.execute_script(
            "const c = document.querySelector('canvas[data-window=\"1\"]'); const r = c.getBoundingClientRect();"
            "return [r.left, r.top, r.width / c.width, r.height / c.height];")
        click_at(page, left + (tiny["x"] + 0.5) * sx, top + (tiny["y"] + 0.5) * sy)
        page.wait("the 1 x 1 gauge selected", lambda: driver.find_element(By.ID, "gauge-line").text.startswith("gauge01="), 5)
        page.screenshot("7-multi-window")

        # A change on disk under unsaved edits; Save asks, "Keep my edits" answers: saved once.
        with open(cfg, "rb") as f:
            disk = f.read().replace(b"gauge00=ZAF-M8V-OMI-Lights2-v1s, 26, 70", b"gauge00=ZAF-M8V-OMI-Lights2-v1s, 30, 70")
        with open(cfg + ".new", "wb") as f:
            f.write(disk)
        os.replace(cfg + ".new", cfg)
        page.wait("the conflict banner", lambda: "changed on disk while" in driver.find_element(By.ID, "edit-banner-text").text, 10)
        driver.find_element(By.ID, "save").click()
        page.wait("the edits to settle", lambda: edits_settled(driver), 5)
        driver.find_element(By.ID, "banner-b").click()
        page.wait("the save after Keep my edits", lambda: driver.find_element(By.ID, "edit-dirty").text == "", 5)
        page.wait("the edits to settle", lambda: edits_settled(driver), 5)
        check(not driver.find_element(By.ID, "edit-banner").is_displayed(),
              f"asked again: {driver.find_element(By.ID, 'edit-banner-text').text}")
        with open(cfg, "rb") as f:
            saved = f.read()
        added = [line for line in saved.decode("latin-1").split("\n") if line not in original.decode("latin-1").split("\n")]
        print(f"saved: {added}")
        check(saved.replace(b"\r", b"").count(b"\n") == original.count(b"\n") + 2, f"the save is not the original and two lines: {added}")
        check(added == [f"gauge00=rpm_gauge!ZAF-M8V-RPM2-v1s, {first['x']}, {first['y']}",
                        f"gauge01=rpm_gauge!ZAF-M8V-RPM2-v1s, {tiny['x']}, {tiny['y']}, 1, 1"],
              f"the saved file has other new lines: {added}")
        edit_windows_and_lines(page, driver, port, cfg, saved)
        driver.get("about:blank")  # the page's own requests end before its bench stops
        status, server = stop_server(server), None
        check(status == 0, f"the layout's gaugebench serve ended with status {status}")
    finally:
        stop_server(server)
        shutil.rmtree(folder, ignore_errors=True)


def diff_lines(a, b):
    """The lines of text b that a lacks ('+line') and of a that b lacks ('-line'), sorted."""
    la, lb = a.split("\n"), b.split("\n")
    out = []
    for op, i0, i1, j0, j1 in difflib.SequenceMatcher(a=la, b=lb, autojunk=False).get_opcodes():
        if op != "equal":
            out += ["-" + x for x in la[i0:i1]] + ["+" + y for y in lb[j0:j1]]
    return sorted(out)


def edit_windows_and_lines(page, driver, port, cfg, saved):
    """A table of edits made on the page, each saved: the file changes in exactly the expected
    lines. The panel has a hidden window ([Window02]) and a colour-only one ([Window01])."""
    def window(number):
        def act():
            driver.find_element(By.CSS_SELECTOR, f'#window-list li[data-window="{number}"]').click()
            page.wait(f"[Window0{number}]'s keys", lambda: driver.execute_script("return L.propsFor") == number, 5)
        return act

    def typed(field, text):
        def act():
            f = driver.find_element(By.ID, field)
            f.click()
            driver.execute_script("arguments[0].select()", f)
            f.send_keys(text + Keys.ENTER)
        return act

    def chosen(field, value):
        return lambda: Select(driver.find_element(By.ID, field)).select_by_value(value)

    def colour(value):
        return lambda: driver.execute_script(
            "const c = document.getElementById('win-colour'); c.value = arguments[0];"
            "c.dispatchEvent(new Event('change', {bubbles: true}));", value)

    def line(number):
        def act():
            driver.find_element(By.CSS_SELECTOR, f'#line-list li[data-gauge="{number}"]').click()
            page.wait(f"gauge{number:02d} selected", lambda: driver.execute_script("return E.fieldsFor && E.fieldsFor.gauge") == number, 5)
        return act

    def click(selector):
        return lambda: driver.find_element(By.CSS_SELECTOR, selector).click()

    def key(k):
        return lambda: ActionChains(driver).send_keys(k).perform()

    lights = "ZAF-M8V-OMI-Lights2-v1s, 26, 70, 130"
    table = [
        ("title of the hidden window", [window(2), typed("win-title", "Radio pop-up")],
         ["+window02=Radio pop-up", "-window02=Pop-up"]),
        ("ident of the hidden window", [typed("win-ident", "GPS")], ["+ident=GPS", "-ident=POPUP"]),
        ("size of the colour-only window", [window(1), typed("win-size", "400,180")], ["+size_mm=400,180", "-size_mm=400,160"]),
        ("colour of the colour-only window", [colour("#102030")], ["+background_color=16,32,48", "-background_color=40,60,80"]),
        ("bitmap of the hidden window", [window(2), chosen("win-file", "background.bmp")], ["+file=background.bmp"]),
        # gauge09 drawn after gauge10: the two lines change places (told as gauge10's line moving up).
        ("drawing order", [window(0), line(9), click("#line-list li.on button.order:last-of-type")],
         ["+gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117", "-gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117"]),
        ("a line removed", [line(5), key(Keys.DELETE)], ["-gauge05=ZAF-M8V-RPM2-v1s, 520, 28"]),
        ("renumbered", [click("#renumber")],
         sorted(["-gauge06=VOLMAR.PILOT.AP.SWITCH, 70, 330", "+gauge05=VOLMAR.PILOT.AP.SWITCH, 70, 330",
                 "-gauge07=panel_switch_a!ZAF-M8V-Panel-Switch2-v1s, 204, 372, 48",
                 "+gauge06=panel_switch_a!ZAF-M8V-Panel-Switch2-v1s, 204, 372, 48",
                 "-gauge08=panel_switch_b!ZAF-M8V-Panel-Switch-v1s, 260, 372, 48",
                 "+gauge07=panel_switch_b!ZAF-M8V-Panel-Switch-v1s, 260, 372, 48",
                 "-gauge10=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117", "+gauge08=ZAF-M8V-Cowlflaps-v3s, 704, 340, 300, 117"])),
        ("a line's gauge and parameter", [line(0), chosen("gauge-name", "marker_lights_b!ZAF-M8V-OMI-Lights-v1s"),
                                           typed("gauge-param", "1")],
         ["+gauge00=marker_lights_b!ZAF-M8V-OMI-Lights-v1s, 26, 70, 130, , 1", "-gauge00=" + lights]),
        ("the hidden window removed", [window(2), click("#window-remove")],
         sorted(["-window02=Radio pop-up", "-", "-[Window02]", "-size_mm=300,200", "-background_color=20,20,20",
                 "-visible=0", "-ident=GPS", "-file=background.bmp"])),
    ]
    driver.find_element(By.ID, "edit-banner").is_displayed() and driver.find_element(By.ID, "banner-b").click()
    before = saved.decode("latin-1")
    for what, acts, expected in table:
        for act in acts:
            act()
            page.wait(f"{what}: the edits to settle", lambda: edits_settled(driver), 5)
        driver.find_element(By.ID, "save").click()
        page.wait(f"{what}: saved", lambda: open(cfg, "rb").read().decode("latin-1") != before, 5)
        page.wait(f"{what}: the edits to settle", lambda: edits_settled(driver), 5)
        after = open(cfg, "rb").read().decode("latin-1")
        got = diff_lines(before, after)
        print(f"{what}: {got}")
        check(got == sorted(expected), f"{what}: the save changed {got}, not {sorted(expected)}")
        before = after
    page.screenshot("8-windows-and-lines")


def record_a_try(driver, args):
    """A try on the page becomes a test: on a fresh bench, a variable set in the side panel, a click
    on the autopilot switch, a drag of throttle 1 and a click on the feather button, then Record;
    the scenario file it writes names those steps and what followed, and `gaugebench run` passes
    it as written."""
    folder = tempfile.mkdtemp(prefix="gaugebench-record-")
    server = None
    try:
        server, port = start_server(args.gaugebench, os.path.abspath(args.panel), args.gauges, cwd=folder)
        driver.get(f"http://127.0.0.1:{port}/")
        page = Page(driver, port, args.screenshots)
        page.wait("the first frame", lambda: page.frame_number() >= 1, 20)
        page.wait("the live link", lambda: "live" in driver.find_element(By.ID, "link-text").text)

        free = driver.find_element(By.ID, "free-text")
        free.send_keys("0x98 = 4915")
        free.send_keys(Keys.ENTER)
        page.wait("the set to reach the bench", lambda: get_json(port, "/api/poll?since=0&events=0")["variables"].get("0x98") == 4915)

        def press(gauge, gx, gy, moves=()):
            x, y = page.point(gauge, gx, gy)
            a = page.actions()
            a.pointer_action.move_to_location(int(x), int(y))
            a.pointer_action.pointer_down()
            for my in moves:
                a.pointer_action.move_to_location(int(x), int(page.point(gauge, gx, my)[1]))
                a.pointer_action.pause(0.05)
            a.pointer_action.pointer_up()
            a.perform()

        switch = page.gauge("VOLMAR.PILOT.AP.SWITCH")
        press(switch, 15, 10)
        page.wait("0x1002C in the log", lambda: "0x1002C" in page.log_text())
        quadrant = page.gauge("KT7-Quad")
        press(quadrant, 60, 40, moves=(30, 20, 10))
        page.wait("throttle 1 in the log", lambda: "0x1011C" in page.log_text())
        feather = page.gauge("ZAF-M8V-Prop-Feather2-v1s")
        press(feather, 20, 40)
        page.wait("the feather button in the log", lambda: "0x101DC" in page.log_text())

        driver.find_element(By.ID, "record").click()
        link = page.wait("the recording's file", lambda: driver.find_elements(By.ID, "record-file"))[0]
        path = link.text
        page.screenshot("9-recorded")
        check(os.path.dirname(path) == folder, f"the recording went to {path}, not into the folder the bench runs in")
        with open(path) as f:
            scenario = f.read()
        print(f"recorded {path}: {len(scenario.splitlines())} lines")
        lines = scenario.splitlines()
        for wanted in ["set 0x98 4915", "gauge ap_switch.gau   # VOLMAR.PILOT.AP.SWITCH", "expect key 0x1002C 1",
                       "expect variable 0x67 1", "gauge quadrant.gau   # KT7-Quad", "gauge prop_feather_a.gau   # ZAF-M8V-Prop-Feather2-v1s",
                       "expect sound 6001", "expect key 0x101DC 0"]:
            check(wanted in lines, f"the recording has no line {wanted!r}:\n{scenario}")
        drags = [line for line in lines if line.startswith("drag 60 ")]
        check(len(drags) == 1 and len(drags[0].split()) >= 5, f"the throttle drag is not one drag line with its moves:\n{scenario}")
        check(any(line.startswith("expect variable 0x80 ") for line in lines), f"the throttle's new value is not expected:\n{scenario}")
        run = subprocess.run([args.gaugebench, "run", path, "--gauges", args.gauges], capture_output=True, text=True, timeout=60)
        check(run.returncode == 0, f"gaugebench run failed on the recording ({run.returncode}):\n{run.stdout}{run.stderr}\n{scenario}")
        driver.get("about:blank")  # the page's own requests end before its bench stops
        status, server = stop_server(server), None
        check(status == 0, f"the recording's gaugebench serve ended with status {status}")
    finally:
        stop_server(server)
        shutil.rmtree(folder, ignore_errors=True)


class Sweep:
    """Sets every gauge variable of the sample panel anew every 8 ms (random needle values, the
    switches stepping) until the block ends, on one kept connection."""

    IDS = [0x98, 0xBB, 0x88, 0xAB, 0x80, 0xA3, 0x81, 0xA4, 0x82, 0xA5, 0x162, 0x67]
    TOPS = [68000, 68000, 24000, 24000, 16384, 16384, 16384, 16384, 16384, 16384, 3, 1]

    def __init__(self, port):
        self.port, self.stop, self.error = port, threading.Event(), None
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        rng = random.Random(19)
        try:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
            step, due = 0, time.monotonic()
            while not self.stop.is_set():
                step += 1
                query = "&".join(f"id={i}&value={(step >> 4) % (top + 1) if top <= 3 else rng.randrange(top)}"
                                 for i, top in zip(self.IDS, self.TOPS))
                conn.request("POST", "/api/set?" + query)
                conn.getresponse().read()
                due += 0.008
                time.sleep(max(0.0, due - time.monotonic()))
            conn.close()
        except Exception as e:  # reported by the block's end
            self.error = e

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(10)
        if exc[0] is None:
            check(self.error is None, f"setting the variables failed: {self.error}")


def run(args):
    server = driver = None
    profile = tempfile.mkdtemp(prefix="gaugebench-chromium-")
    workdir = tempfile.mkdtemp(prefix="gaugebench-panel-")
    os.makedirs(args.screenshots, exist_ok=True)
    try:
        cfg = copy_panel(args.panel, workdir)  # the page saves panel.cfg: it works on a copy
        server, port = start_server(args.gaugebench, cfg, args.gauges)
        driver = start_browser(profile)
        driver.get(f"http://127.0.0.1:{port}/")
        page = Page(driver, port, args.screenshots)
        page.wait("the first frame", lambda: page.frame_number() >= 1, 20)
        page.wait("the live link", lambda: "live" in driver.find_element(By.ID, "link-text").text)
        shot = page.screenshot("0-loaded")
        width = driver.execute_script("return window.innerWidth")
        check(shot[0] == width, f"screenshot is {shot[0]} pixels wide, the viewport {width}: scaled screenshot")

        # The left cowl flap lever: CLOSE after loading; a press on its OPEN area (x, y 90..114).
        cowl = page.gauge("ZAF-M8V-Cowlflaps-v3s")
        half = cowl["nativeWidth"] // 2
        left_lever = page.box(cowl, 0, 0, half - 1, cowl["nativeHeight"] - 1)
        right_lever = page.box(cowl, half, 0, cowl["nativeWidth"] - 1, cowl["nativeHeight"] - 1)
        frame = page.frame_number()
        driver.execute_script("""
            window.__played = [];
            const play = HTMLMediaElement.prototype.play;
            HTMLMediaElement.prototype.play = function () { window.__played.push(this.src); return play.call(this); };""")
        x, y = page.point(cowl, 102, 102)
        a = page.actions()
        a.pointer_action.move_to_location(int(x), int(y))
        a.pointer_action.click()
        a.perform()
        page.wait("0x10210 in the log", lambda: "0x10210" in page.log_text())
        page.wait("the click sound in the log", lambda: "sound 5001" in page.log_text())
        page.settle(frame)
        after = page.screenshot("1-cowl-flap-open")
        moved = changed_fraction(region(shot, left_lever), region(after, left_lever))
        still = changed_fraction(region(shot, right_lever), region(after, right_lever))
        print(f"cowl flaps: {moved:.1%} of the left lever's half changed, {still:.1%} of the right's")
        check(moved > 0.01, "the left cowl flap lever picture did not change")
        check(still == 0, "the right cowl flap lever moved too")
        entries = driver.find_elements(By.CSS_SELECTOR, "#log li")
        check(entries and "0x10210" in entries[-2].text + entries[-1].text, "the KeyEvent is not among the newest entries")
        # The click went to an Audio element, and the browser decodes what it got.
        page.wait("the click to play", lambda: any("/api/sound/" in src for src in driver.execute_script("return window.__played")))
        played = [src for src in driver.execute_script("return window.__played") if "/api/sound/" in src]
        seconds = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0]).then((r) => r.arrayBuffer())
              .then((bytes) => new OfflineAudioContext(1, 1, 44100).decodeAudioData(bytes))
              .then((audio) => done(audio.duration), (e) => done(-1));""", played[0])
        print(f"click sound: {played[0]} decodes to {seconds:.3f} s of audio")
        check(len(played) == 1 and seconds > 0.005, f"the click did not play as audio: {played} {seconds}")

        # Throttle 1: drag its strip (x 54..91 of the 190 x 68 quadrant) from low to high.
        quad = page.gauge("KT7-Quad")
        strip = page.box(quad, 54, 0, 91, quad["nativeHeight"] - 1)
        beside = page.box(quad, 0, 0, 50, quad["nativeHeight"] - 1)
        before = after
        frame = page.frame_number()
        x, y0 = page.point(quad, 72, 40)
        _, y1 = page.point(quad, 72, 5)
        a = page.actions()
        a.pointer_action.move_to_location(int(x), int(y0))
        a.pointer_action.pointer_down(MouseButton.LEFT)
        for k in range(1, 9):
            a.pointer_action.move_to_location(int(x), int(y0 + (y1 - y0) * k / 8))
        a.pointer_action.pointer_up(MouseButton.LEFT)
        a.perform()
        throttle = driver.find_element(By.CSS_SELECTOR, 'input[type=number][data-var="0x80"]')
        page.wait("throttle 1 at 14757", lambda: throttle.get_attribute("value") == "14757")
        page.settle(frame)
        after = page.screenshot("2-throttle-dragged")
        moved = changed_fraction(region(before, strip), region(after, strip))
        print(f"throttle: {moved:.1%} of throttle 1's strip changed")
        check(moved > 0.02, "throttle 1's knob did not move")
        check(changed_fraction(region(before, beside), region(after, beside)) == 0, "the quadrant changed beside throttle 1")
        # The knob went up: the strip's upper part changed.
        top = page.box(quad, 54, 0, 91, 20)
        check(changed_fraction(region(before, top), region(after, top)) > 0.02, "nothing changed at the top of the strip")

        # Marker beacon 2: the A lamp (x 82..131, y 34..81 of the 217 x 213 face) lights.
        marker = page.gauge("ZAF-M8V-OMI-Lights2-v1s")
        lamp = page.box(marker, 84, 36, 129, 79)
        before = after
        frame = page.frame_number()
        driver.find_element(By.CSS_SELECTOR, 'button[data-var="0x162"][data-value="2"]').click()
        page.settle(frame)
        after = page.screenshot("3-marker-a-lit")
        brightness = lambda p: sum(p) / 3
        whiteness = lambda p: min(p)
        b0, b1 = mean(region(before, lamp), brightness), mean(region(after, lamp), brightness)
        w0, w1 = mean(region(before, lamp), whiteness), mean(region(after, lamp), whiteness)
        print(f"marker A lamp: brightness {b0:.0f} -> {b1:.0f}, whiteness {w0:.0f} -> {w1:.0f}")
        check(b1 > b0 + 40 and w1 > w0 + 25, "the A lamp did not light")
        check(get_json(port, "/api/poll?since=0&events=0")["variables"].get("0x162") == 2, "0x162 is not 2")

        # The free entry sets any variable.
        entry = driver.find_element(By.ID, "free-text")
        entry.send_keys("0x162 = 0\n")
        page.wait("0x162 back to 0", lambda: get_json(port, "/api/poll?since=0&events=0")["variables"].get("0x162") == 0)

        # The canvas holds exactly the bench's newest frame once nothing changes.
        page.settle(page.frame_number() - 1)
        mismatch = page.compare_with_server()
        print(f"canvas against the bench's frame {mismatch['frame']}: {mismatch['differing']} of {mismatch['pixels']} pixels differ")
        check(mismatch["same_frame"], f"the canvas shows frame {mismatch['shown']}, the bench has {mismatch['frame']}")
        check(mismatch["differing"] == 0, "the canvas differs from the bench's frame")

        # Click latency: clicks that turn the autopilot switch on (its upper half) and off (its
        # lower half), held about as long as a hand holds a click, from the gesture to the frame
        # that shows it on the canvas (measured by the probe above, outside the page's own code).
        # Each click waits for the picture of the one before, so every press has its own watch.
        ap = page.gauge("VOLMAR.PILOT.AP.SWITCH")
        on, off = page.point(ap, 16, 12), page.point(ap, 16, 58)
        box = [ap["x"], ap["y"], ap["x"] + ap["w"], ap["y"] + ap["h"]]
        driver.execute_script(PAINT_PROBE, box)
        for i in range(args.clicks):
            x, y = on if i % 2 == 0 else off
            a = page.actions()
            a.pointer_action.move_to_location(int(x), int(y))
            a.pointer_action.pointer_down(MouseButton.LEFT)
            a.pointer_action.pause(0.08)
            a.pointer_action.pointer_up(MouseButton.LEFT)
            a.perform()
            page.wait(f"click {i + 1} on the canvas", lambda: driver.execute_script("return __probe.latencies.length") > i)
        latencies = driver.execute_script("return __probe.latencies.slice()")
        latencies.sort()
        print(f"click to picture: median {latencies[len(latencies) // 2]:.1f} ms over {len(latencies)} presses "
              f"(min {latencies[0]:.1f}, max {latencies[-1]:.1f}), from the press to the first painted frame showing it")
        check(len(latencies) == args.clicks, f"{len(latencies)} of {args.clicks} presses showed on the canvas")
        driver.execute_script("__probe.box = null")

        # Frames the page draws while every gauge variable changes without pause, at each rate: the
        # variables are set about twice a tick of the bench, from a thread of this test (as a
        # simulator's changes reach the bench: not through the page's own thread).
        stats = {}
        for rate in (60, 18):
            driver.find_element(By.CSS_SELECTOR, f'#rate option[value="{rate}"]').click()
            page.wait(f"rate {rate}", lambda: get_json(port, "/api/poll?since=0&events=0")["rate"] == rate)
            with Sweep(port):
                time.sleep(1.0)
                drawn0, t0 = driver.execute_script("return [__probe.painted, performance.now()]")
                time.sleep(args.measure_seconds)
                drawn1, t1 = driver.execute_script("return [__probe.painted, performance.now()]")
            fps = (drawn1 - drawn0) * 1000 / (t1 - t0)
            stats = get_json(port, "/api/poll?since=0&events=0")["stats"]
            print(f"page at rate {rate}: {fps:.1f} frames/s painted while every gauge variable changed; bench per tick: "
                  f"update {stats['updateMs']:.2f} ms, draw {stats['drawMs']:.2f} ms, png {stats['encodeMs']:.2f} ms "
                  f"a frame ({stats['pngBytes'] / 1024:.0f} KiB), {stats['ticksPerSecond']:.0f} ticks/s, "
                  f"{stats['framesPerSecond']:.0f} new frames/s")
            check(drawn1 > drawn0, f"no frame arrived at rate {rate}")
        driver.execute_script("__probe.on = false")
        page.screenshot("4-after-sweep")
        page.settle(page.frame_number() - 1)
        mismatch = page.compare_with_server()
        check(mismatch["same_frame"] and mismatch["differing"] == 0, f"after the sweep the canvas is not the bench's frame: {mismatch}")

        work_as_panel_builder(page, driver, port, cfg)
        arrange_as_panel_builder(page, driver, port, cfg)
        record_a_try(driver, args)
        lay_out_multi_window_panel(driver, args)
        edit_repeated_numbers(driver, args)

        # Nothing on the page failed.
        severe = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        check(not severe, f"browser errors: {severe}")
        driver.quit()
        driver = None
        status, server = stop_server(server), None
        check(status == 0, f"gaugebench serve ended with status {status} on SIGTERM")
        print("ok")
        return 0
    finally:
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                pass
        status = stop_server(server)
        if server is not None:
            print(f"gaugebench serve ended with status {status}")
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.rmtree(STATE_HOME, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gaugebench", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--gauges", required=True)
    parser.add_argument("--screenshots", default=tempfile.gettempdir())
    parser.add_argument("--measure-seconds", type=float, default=3.0)
    parser.add_argument("--clicks", type=int, default=15)
    args = parser.parse_args()

    def overtime(*_):
        raise Failure(f"the test took longer than {OVERALL_SECONDS} s")

    signal.signal(signal.SIGALRM, overtime)
    signal.alarm(OVERALL_SECONDS)
    try:
        return run(args)
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
