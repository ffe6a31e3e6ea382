// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core against a static server on 127.0.0.1. Runs the synthetic
// recording and checks the displayed heart rate against the truth, its quality
// verdict and that every vital tile fits the 1440x900 window, then opens a bad
// file and checks its message; the idle page explains what to do. Screenshots
// go to build/web/.
//   CHROMIUM  browser executable (default /usr/bin/chromium)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = resolve(fileURLToPath(import.meta.url), "../../../../..");
const shots = join(root, "build/web");
const FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

let server;
let context;
let profile;
let base;
const problems = [];

function freePort() {
  return new Promise((ok, ko) => {
    const s = createServer();
    s.once("error", ko);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

async function waitForServer(url) {
  for (let i = 0; i < 100; ++i) {
    try {
      if ((await fetch(url)).ok) return;
    } catch {
      /* not up yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`static server at ${url} did not start`);
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  server = spawn("python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1", "--directory", root], {
    stdio: "ignore",
  });
  await waitForServer(`${base}/web/`);
  profile = mkdtempSync(join(tmpdir(), "orvane-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    // The fresh profile folder is passed as --user-data-dir by playwright.
    args: FLAGS,
    viewport: { width: 1440, height: 900 },
  });
});

after(async () => {
  await context?.close();
  server?.kill();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function openPage() {
  const page = await context.newPage();
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
  await page.goto(`${base}/web/`);
  return page;
}

test("synthetic recording: the displayed heart rate follows the truth", async () => {
  const page = await openPage();
  await page.selectOption("#speed", "0");
  await page.click("#synthetic");
  await page.waitForSelector('body[data-state="done"]', { timeout: 120_000 });
  const tile = page.locator('[data-vital="heart_rate"]');
  const shown = Number(await tile.locator(".value").textContent());
  const truth = Number(await tile.locator(".ref").getAttribute("data-value"));
  assert.ok(Number.isFinite(shown) && Number.isFinite(truth), `shown ${shown}, truth ${truth}`);
  assert.ok(Math.abs(shown - truth) <= 3, `displayed heart rate ${shown} bpm, truth ${truth.toFixed(1)} bpm`);
  // Each vital is shown with its catalogue name, unit and confidence.
  assert.equal((await tile.locator(".display").textContent()).includes("Heart Rate"), true);
  assert.equal(await tile.locator(".unit").textContent(), "bpm");
  assert.match(await tile.locator(".conf-text").textContent(), /^confidence \d\.\d\d$/);
  const rr = page.locator('[data-vital="respiratory_rate"] .value');
  assert.ok(Number.isFinite(Number(await rr.textContent())), "respiratory rate shown");
  // The synthetic recording is clean after warm-up: the last verdicts on both rates are good.
  for (const id of ["heart_rate", "respiratory_rate"]) {
    const quality = page.locator(`[data-vital="${id}"] .quality`);
    assert.equal(await quality.getAttribute("data-verdict"), "good", `${id} verdict`);
    assert.match(await quality.locator(".badge").textContent(), /^Good signal$/);
  }
  // Every tile lies inside the window and inside the tile column, none hidden behind a scroll.
  const outside = await page.evaluate(() => {
    const column = document.getElementById("tiles").getBoundingClientRect();
    return [...document.querySelectorAll("#tiles .tile")]
      .filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > Math.min(innerHeight, column.bottom) || r.right > Math.min(innerWidth, column.right);
      })
      .map((t) => t.dataset.vital);
  });
  assert.deepEqual(outside, [], "tiles below or beside the 1440x900 window");
  assert.ok(await page.locator("#tiles .tile").count() >= 6, "the synthetic recording has several vitals");
  await page.screenshot({ path: join(shots, "replay.png") });
  assert.deepEqual(problems, []);
  await page.close();
});

test("the idle page says what to do", async () => {
  const page = await openPage();
  const help = page.locator("#idle");
  assert.equal(await help.isVisible(), true);
  assert.match(await help.textContent(), /Open recording \(CSV\)…[\s\S]*Synthetic recording/);
  await page.screenshot({ path: join(shots, "idle.png") });
  await page.selectOption("#speed", "0");
  await page.click("#synthetic");
  await page.waitForSelector('body[data-state="live"], body[data-state="done"]', { timeout: 60_000 });
  assert.equal(await help.isVisible(), false);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a bad file shows a readable message", async () => {
  const page = await openPage();
  await page.setInputFiles("#file", {
    name: "bad.csv",
    mimeType: "text/csv",
    buffer: Buffer.from("timestamp,ppg\n0.000,1.0\n0.000,2.0\n"),
  });
  const box = page.locator("#error");
  await box.waitFor({ state: "visible", timeout: 30_000 });
  assert.equal(
    await box.textContent(),
    "Cannot replay this recording.bad.csv, row 3, column 'timestamp': timestamp 0 s repeats the previous row",
  );
  await page.screenshot({ path: join(shots, "bad-file.png") });
  assert.deepEqual(problems, []);
  await page.close();
});
