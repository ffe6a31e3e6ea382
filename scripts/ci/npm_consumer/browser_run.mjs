// Serves the bundle folder (argv[2]) on 127.0.0.1 and loads its index.html in
// headless Chromium with a fresh profile; prints the heart rate the page computed.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
const dir = process.argv[2];
const port = await new Promise((ok, ko) => {
  const s = createServer();
  s.once("error", ko);
  s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => ok(port)); });
});
const server = spawn("python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1", "--directory", dir],
  { stdio: "ignore" });
const profile = mkdtempSync(join(tmpdir(), "orvane-consumer-"));
let status = 1;
try {
  const base = `http://127.0.0.1:${port}/`;
  for (let i = 0; i < 100; ++i) {
    try { if ((await fetch(base)).ok) break; } catch { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args: FLAGS,
  });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error(`page error: ${e.message}`));
  await page.goto(base);
  await page.waitForSelector("body[data-hr], body[data-error]", { state: "attached", timeout: 60_000 });
  const error = await page.getAttribute("body", "data-error");
  const hr = Number(await page.getAttribute("body", "data-hr"));
  await context.close();
  if (error) console.error(`browser: ${error}`);
  else console.log(`browser: heart rate ${hr.toFixed(1)} bpm`);
  status = !error && Math.abs(hr - 72) < 3 ? 0 : 1;
} finally {
  server.kill();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
