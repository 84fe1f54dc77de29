// Graph page benchmark in Chromium against the loopback test server, on a library of 10,000
// notes and 50,000 links between them: from opening the page until the first layout is drawn,
// how long the page leaves input waiting while the layout runs (a drag on the canvas, and the
// longest main-thread task), the time until the layout has settled, and the page's memory.
// Goals: the first layout drawn within 3 s; settled within 15 s; no main-thread task over 50 ms
// while the layout runs; the page answering a drag at once meanwhile.
//
//   node bench/graph_bench.mjs [--notes N] [--links N] [--runs N] [--against DIR]
//
// --against DIR also measures the interface built in DIR (another version's frontend/dist), its
// runs taking turns with this one's, and prints the two side by side. Each run opens a fresh page.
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
const againstAt = args.indexOf('--against');
const AGAINST = againstAt >= 0 ? path.resolve(args[againstAt + 1]) : null;

function startServer(dataDir, dist = staticDir) {
  const child = spawn(server, ['--data-dir', dataDir, '--port', '0', '--static', dist], { stdio: ['ignore', 'pipe', 'inherit'] });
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

/** One run: a fresh page at the home page, then the graph page until its layout has settled. */
async function measureRun(browser, url, errors) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('console', (m) => /Content Security Policy|Refused to|graph layout stopped/.test(m.text()) && errors.push(m.text()));
  await page.goto(`${url}/#/`);
  await page.locator('.app-header').waitFor();
  await page.waitForTimeout(1500);

  // Main-thread tasks over 50 ms and the input delays, from the moment the page is asked for.
  await page.evaluate(() => {
    window.__bench = { tasks: [], inputs: [] };
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__bench.tasks.push({ start: entry.startTime, duration: entry.duration });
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
  const firstLayout = await page.evaluate(() => Number(document.querySelector('.graph-canvas').dataset.firstLayout));

  // A drag on the canvas while the layout still runs: from the press until the frame after the
  // release, measured in the page.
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
  const drawnAt = await page.evaluate(() => Number(document.querySelector('.graph-canvas').dataset.drawnAt));
  const bench = await page.evaluate(() => window.__bench);
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapUsedSize').value;
  await page.close();
  const longestOf = (tasks) => Math.max(0, ...tasks.map((t) => t.duration));
  return {
    firstDrawn: firstLayout - bench.start,
    dragAnswered,
    settled: drawnAt - bench.start,
    longest: longestOf(bench.tasks),
    // Once the first layout is on screen, until the last picture of the settled layout.
    longestWhileRunning: longestOf(bench.tasks.filter((t) => t.start >= firstLayout && t.start <= drawnAt)),
    inputs: bench.inputs,
    heap,
  };
}

async function main() {
  const root = await mkdtemp(path.join(tmpdir(), 'cairnote-graph-bench-'));
  const dataDir = path.join(root, 'data');
  const running = await startServer(dataDir);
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

  const interfaces = [{ name: 'this', dist: staticDir, results: [], errors: [] }];
  if (AGAINST) interfaces.push({ name: 'against', dist: AGAINST, results: [], errors: [] });
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  for (let run = 0; run < RUNS; run++) {
    // Turn about, so that a change in the machine's load falls on both alike.
    const order = run % 2 === 0 ? interfaces : [...interfaces].reverse();
    for (const ui of order) {
      const served = await startServer(dataDir, ui.dist);
      try {
        ui.results.push(await measureRun(browser, served.url, ui.errors));
      } finally {
        await stopServer(served);
      }
    }
  }
  await browser.close();
  await rm(root, { recursive: true, force: true });

  const ms = (v) => `${v.toFixed(0)} ms`;
  const figure = (results, pick) => `${ms(median(results.map(pick)))} (${results.map((r) => ms(pick(r))).join(', ')})`;
  const lines = [
    ['first layout drawn', (r) => r.firstDrawn, 'goal < 3000 ms'],
    ['layout settled', (r) => r.settled, 'goal < 15000 ms'],
    ['longest task, layout running', (r) => r.longestWhileRunning, 'goal: none over 50 ms (0: none)'],
    ['longest task, from the click', (r) => r.longest, '(0: none over 50 ms)'],
    ['drag answered (5 moves)', (r) => r.dragAnswered, ''],
    ['slowest pointer event', (r) => Math.max(0, ...r.inputs.map((i) => i.duration)), 'from input to paint'],
  ];
  console.log(`library: ${NOTES} notes, ${LINKS} links; force layout; medians of ${RUNS} runs (each run's figure in brackets)`);
  for (const ui of interfaces) console.log(`${ui.name}: ${ui.dist}`);
  for (const [label, pick, goal] of lines) {
    const columns = interfaces.map((ui) => `${ui.name} ${figure(ui.results, pick)}`).join('  |  ');
    console.log(`${label.padEnd(30)} ${columns}  ${goal}`);
  }
  console.log(`${'JS heap after the layout'.padEnd(30)} ${interfaces.map((ui) => `${ui.name} ${(median(ui.results.map((r) => r.heap)) / 1048576).toFixed(0)} MB`).join('  |  ')}`);
  for (const ui of interfaces) if (ui.errors.length) console.log(`page errors (${ui.name}):\n${ui.errors.join('\n')}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
