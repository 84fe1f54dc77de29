// Graph page benchmark in Chromium against the loopback test server, on a library of 10,000
// notes and 50,000 links between them: from opening the page until the first layout is drawn,
// how long the page leaves input waiting while the layout runs (a drag on the canvas, and the
// longest main-thread task), the time until the layout has settled, and the page's memory.
// Goals: the first layout drawn within 3 s; the page answering a drag while the layout runs.
//
//   node bench/graph_bench.mjs [--notes N] [--links N] [--runs N]
//
// Needs the built interface (frontend/dist) and the test server (CAIRNOTE_BUILD_DIR, default
// build/, or CAIRNOTE_TESTSERVER). The library is written straight into SQLite after the server
// created it, then the server is started again on it.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(path.join(repo, 'frontend', 'package.json'))('playwright-core');
const buildDir = process.env.CAIRNOTE_BUILD_DIR || path.join(repo, 'build');
const server = process.env.CAIRNOTE_TESTSERVER || path.join(buildDir, 'tests', 'support', 'cairnote-testserver');
const staticDir = path.join(repo, 'frontend', 'dist');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const NOTES = option('notes', 10_000);
const LINKS = option('links', 50_000);
const RUNS = option('runs', 3);

function startServer(dataDir) {
  const child = spawn(server, ['--data-dir', dataDir, '--port', '0', '--static', staticDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (match) resolve({ child, url: match[1] });
    });
    child.once('exit', (code) => reject(new Error(`test server ended (${code})`)));
  });
}

async function stopServer({ child }) {
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

/** Distinct links between distinct notes, from a fixed pseudo-random sequence. */
function linkRows() {
  // mulberry32: 32-bit arithmetic throughout, so the sequence is the same on every run.
  let seed = 42;
  const next = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const seen = new Set();
  const rows = [];
  while (rows.length < LINKS) {
    const source = 1 + Math.floor(next() * NOTES);
    // Most links stay near their source, so that the library has neighbourhoods, as notes do.
    const near = next() < 0.8;
    const target = near ? 1 + ((source - 1 + 1 + Math.floor(next() * 50)) % NOTES) : 1 + Math.floor(next() * NOTES);
    const key = `${source}:${target}`;
    if (source === target || seen.has(key)) continue;
    seen.add(key);
    rows.push(`(${source},${target})`);
  }
  return rows;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const root = await mkdtemp(path.join(tmpdir(), 'cairnote-graph-bench-'));
  const dataDir = path.join(root, 'data');
  let running = await startServer(dataDir);
  await stopServer(running);

  const rows = linkRows();
  const inserts = [];
  for (let i = 0; i < rows.length; i += 5000) inserts.push(`INSERT INTO note_links (source_id, target_id) VALUES ${rows.slice(i, i + 5000).join(',')};`);
  const fill = spawnSync('sqlite3', [path.join(dataDir, 'app.db')], {
    input: `BEGIN;
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${NOTES})
            INSERT INTO notes (title, content, is_daily, is_pinned) SELECT '笔记 ' || i || ' note title', '正文 ' || i,
              i % 97 = 0, i % 89 = 0 FROM n;
            ${inserts.join('\n')}
            COMMIT;`,
    encoding: 'utf8',
    maxBuffer: 1 << 26,
  });
  if (fill.status !== 0) throw new Error(`sqlite3: ${fill.stderr}`);

  running = await startServer(dataDir);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('console', (m) => /Content Security Policy|Refused to/.test(m.text()) && errors.push(m.text()));
  await page.goto(`${running.url}/#/`);
  await page.locator('.app-header').waitFor();

  const results = [];
  for (let run = 0; run < RUNS; run++) {
    await page.evaluate(() => (window.location.hash = '#/'));
    await page.locator('.home-page, .app-header').first().waitFor();
    await page.waitForTimeout(500);

    // Longest main-thread tasks and the input delays, from the moment the page is asked for.
    await page.evaluate(() => {
      window.__bench = { longest: 0, blocked: 0, inputs: [] };
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          window.__bench.longest = Math.max(window.__bench.longest, entry.duration);
          window.__bench.blocked += Math.max(0, entry.duration - 50);
        }
      }).observe({ type: 'longtask', buffered: false });
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (/pointer|mouse/.test(entry.name)) window.__bench.inputs.push({ name: entry.name, delay: entry.processingStart - entry.startTime, duration: entry.duration });
        }
      }).observe({ type: 'event', durationThreshold: 16, buffered: false });
      window.__bench.start = performance.now();
      window.location.hash = '#/graph';
    });

    // First layout on screen: the canvas marks it once the layout's first positions are drawn.
    await page.locator('.graph-canvas[data-first-layout]').waitFor({ timeout: 900_000 });
    const firstDrawn = await page.evaluate(() => Number(document.querySelector('.graph-canvas').dataset.firstLayout) - window.__bench.start);

    // A drag on the canvas while the layout may still run: from the press until the frame after
    // the release, measured in the page.
    const box = await page.locator('.graph-canvas').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const dragStart = Date.now();
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(x + i * 20, y + i * 10);
    await page.mouse.up();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const dragAnswered = Date.now() - dragStart;

    await page.locator('.graph-canvas[data-graph-state="drawn"]').waitFor({ timeout: 900_000 });
    const settled = await page.evaluate(() => Number(document.querySelector('.graph-canvas').dataset.drawnAt) - window.__bench.start);
    const bench = await page.evaluate(() => window.__bench);
    const { metrics } = await cdp.send('Performance.getMetrics');
    const heap = metrics.find((m) => m.name === 'JSHeapUsedSize').value;
    results.push({ firstDrawn, dragAnswered, settled, longest: bench.longest, inputs: bench.inputs, heap });
  }

  await browser.close();
  await stopServer(running);
  await rm(root, { recursive: true, force: true });

  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`library: ${NOTES} notes, ${LINKS} links; force layout; ${RUNS} runs`);
  console.log(`first layout drawn        median ${ms(median(results.map((r) => r.firstDrawn)))}  (runs: ${results.map((r) => ms(r.firstDrawn)).join(', ')})  goal < 3000 ms`);
  console.log(`drag answered (5 moves)   median ${ms(median(results.map((r) => r.dragAnswered)))}  (runs: ${results.map((r) => ms(r.dragAnswered)).join(', ')})`);
  const worstInput = Math.max(0, ...results.flatMap((r) => r.inputs.map((i) => i.duration)));
  console.log(`slowest pointer event     ${ms(worstInput)} from input to paint`);
  console.log(`longest main-thread task  median ${ms(median(results.map((r) => r.longest)))}  (runs: ${results.map((r) => ms(r.longest)).join(', ')})`);
  console.log(`layout settled            median ${ms(median(results.map((r) => r.settled)))}  (runs: ${results.map((r) => ms(r.settled)).join(', ')})`);
  console.log(`JS heap after the layout  median ${(median(results.map((r) => r.heap)) / 1048576).toFixed(0)} MB`);
  if (errors.length) console.log(`page errors:\n${errors.join('\n')}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
