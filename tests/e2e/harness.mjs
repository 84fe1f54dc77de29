// Browser tests of the interface: each test starts the loopback test server on a fresh data
// folder, serves the built interface from it, and drives Debian's Chromium through playwright-core.
//
// Environment: CAIRNOTE_BUILD_DIR (default <repo>/build) locates the test server;
// CAIRNOTE_TESTSERVER names the server program directly; CAIRNOTE_STATIC_DIR the built interface
// (default frontend/dist); CHROMIUM_PATH the browser (default Chromium's headless shell).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { waitFor as pollFor, recordShownMessages } from './wait.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// playwright-core is a development package of the interface.
const { chromium } = createRequire(path.join(repo, 'frontend', 'package.json'))('playwright-core');

export const buildDir = process.env.CAIRNOTE_BUILD_DIR || path.join(repo, 'build');
export const serverProgram =
  process.env.CAIRNOTE_TESTSERVER || path.join(buildDir, 'tests', 'support', 'cairnote-testserver');
export const staticDir = process.env.CAIRNOTE_STATIC_DIR || path.join(repo, 'frontend', 'dist');
export const screenshotDir = path.join(buildDir, 'e2e-screenshots');
// Chromium's headless shell is the same engine without the desktop browser around it: it draws a
// page for about half the processor time, which is most of what these tests cost.
const chromiumPath =
  process.env.CHROMIUM_PATH ||
  ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'].find((candidate) => existsSync(candidate));

/** Why the browser tests cannot run here, or false when they can. */
export const skipReason = !existsSync(serverProgram)
  ? `cairnote-testserver is not built (${serverProgram}): browser tests skipped`
  : !existsSync(path.join(staticDir, 'index.html'))
    ? `the interface is not built (${staticDir}): run npm run build in frontend/`
    : false;

/**
 * Generous bound for anything a test waits for; reaching it means the thing never happened. The
 * tests run several at a time and keep every core busy: on a small or shared machine a long note
 * can take tens of seconds to open.
 */
const WAIT_MS = 90_000;

/** Polls `check` until it returns a truthy value, which it then returns. */
export const waitFor = (check, what) => pollFor(check, what, { patience: WAIT_MS });

/**
 * Reads `read()` until it equals `expected` (deeply); past the patience, fails with the difference
 * of the last read. For what the page shows some time after an action, not at once.
 */
export async function eventually(read, expected, what = 'the expected value') {
  let last;
  try {
    await waitFor(async () => isDeepStrictEqual((last = await read()), expected), what);
  } catch {
    assert.deepStrictEqual(last, expected, what);
  }
}

/**
 * One request to the test server, on a connection of its own. A kept-alive connection that the
 * server closes as idle can take the next request just as it goes, and a POST lost that way is
 * not sent again: on a busy machine the client's own idle timer runs late enough for that.
 */
function requestServer(url, { method = 'GET', body } = {}) {
  const headers = body === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) };
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method, headers, agent: false }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (text += chunk));
      response.on('end', () => resolve({ status: response.statusCode, text }));
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end(body);
  });
}

class TestServer {
  constructor(child, url, root) {
    this.child = child;
    this.url = url;
    this.root = root;
    this.dataDir = path.join(root, 'data');
  }

  /** Writes a file of the user's (outside the data folder) and returns its path. */
  async userFile(name, content) {
    const dir = path.join(this.root, 'files');
    await mkdir(dir, { recursive: true });
    const file = path.join(dir, name);
    await writeFile(file, content);
    return file;
  }

  async post(route, body) {
    const { status, text } = await requestServer(`${this.url}${route}`, { method: 'POST', body: JSON.stringify(body) });
    if (status < 200 || status > 299) throw new Error(`POST ${route}: HTTP ${status} ${text}`);
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }

  /** Calls a backend command directly (to set up data or read it back). */
  async ipc(cmd, args = {}) {
    const envelope = await this.post(`/__ipc/${encodeURIComponent(cmd)}`, args);
    if (!envelope.ok) throw new Error(`${cmd}: ${envelope.error}`);
    return envelope.value;
  }

  /** Makes the backend send an event to the page, as the tray or a second launch would. */
  fakeEvent(name, payload) {
    return this.post('/__fake/event', { name, payload });
  }

  /** Queues the answer of the next native dialog of that kind. */
  fakeDialog(kind, answer) {
    return this.post('/__fake/dialog', { kind, answer });
  }

  /** The platform calls the page has made so far: [{cmd, args}]. */
  async platformCalls() {
    return JSON.parse((await requestServer(`${this.url}/__fake/calls`)).text);
  }

  /** "settings.json" of the data folder, or null while it does not exist. */
  async readSettings() {
    try {
      return JSON.parse(await readFile(path.join(this.dataDir, 'settings.json'), 'utf8'));
    } catch {
      return null;
    }
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      await exited;
    }
    await rm(this.root, { recursive: true, force: true });
  }
}

/** Starts the test server on a fresh data folder, optionally seeded with a "settings.json". */
export async function startServer({ settings } = {}) {
  const root = await mkdtemp(path.join(tmpdir(), 'cairnote-e2e-'));
  const dataDir = path.join(root, 'data');
  await mkdir(dataDir);
  if (settings) await writeFile(path.join(dataDir, 'settings.json'), JSON.stringify(settings));
  const child = spawn(serverProgram, ['--data-dir', dataDir, '--port', '0', '--static', staticDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  try {
    const url = await new Promise((resolve, reject) => {
      let stdout = '';
      const timer = setTimeout(() => reject(new Error(`cairnote-testserver did not report its address:\n${stdout}${stderr}`)), WAIT_MS);
      // Keeps reading so the server never blocks on a full pipe.
      child.stdout.on('data', (chunk) => {
        stdout += chunk;
        const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(stdout);
        if (match) {
          clearTimeout(timer);
          resolve(match[1]);
        }
      });
      child.once('error', (err) => (clearTimeout(timer), reject(err)));
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`cairnote-testserver ended (${code ?? signal}) before listening:\n${stderr}`));
      });
    });
    return new TestServer(child, url, root);
  } catch (err) {
    child.kill('SIGKILL');
    await rm(root, { recursive: true, force: true });
    throw err;
  }
}

let browserPromise = null;

function browser() {
  browserPromise ??= chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return browserPromise;
}

after(async () => {
  if (browserPromise) await (await browserPromise).close();
});

const POLICY_MARK = '[policy]';

/** The interface in one browser page, with what it sent to the backend. */
export class App {
  constructor(page, server) {
    this.page = page;
    this.server = server;
    /** Backend commands in the order the page sent them: [{cmd, args}]. */
    this.calls = [];
    /** Events the page sent to the backend: [{event, payload}]. */
    this.emits = [];
    this.policyReports = [];
    /** Kinds of policy report a test expects, as predicates over the report; the others fail it. */
    this.expectedPolicyReports = [];
    this.pageErrors = [];
    /** How many showings of each text `shown` has taken so far. */
    this.shownTaken = new Map();

    page.on('console', (message) => {
      const text = message.text();
      if (process.env.CAIRNOTE_E2E_CONSOLE && message.type() !== 'debug') console.log(`[page ${message.type()}] ${text}`);
      if (text.startsWith(POLICY_MARK) || /Content Security Policy/i.test(text)) this.policyReports.push(text);
    });
    page.on('pageerror', (err) => this.pageErrors.push(err.message));
    // How each call ended, for the report of a failed test.
    this.answers = new WeakMap();
    const waiting = new Map();
    const answered = (request, answer) => {
      const entry = waiting.get(request);
      if (!entry) return;
      entry.answer = answer;
      waiting.delete(request);
    };
    page.on('requestfinished', (request) =>
      request.response().then(
        (response) => answered(request, `HTTP ${response?.status()}`),
        () => answered(request, 'finished as the page closed'),
      ),
    );
    page.on('requestfailed', (request) => answered(request, `failed: ${request.failure()?.errorText}`));
    page.on('request', (request) => {
      const url = new URL(request.url());
      const ipc = /^\/__ipc\/(.+)$/.exec(url.pathname);
      const emit = /^\/__emit\/(.+)$/.exec(url.pathname);
      if (ipc) {
        this.calls.push({ cmd: decodeURIComponent(ipc[1]), args: request.postDataJSON() });
        const entry = { answer: 'no answer yet' };
        this.answers.set(this.calls.at(-1), entry);
        waiting.set(request, entry);
      }
      if (emit) this.emits.push({ event: decodeURIComponent(emit[1]), payload: request.postDataJSON() });
    });
  }

  /** Loads the interface at a route and waits until the shell has started. */
  async open(route = '/') {
    this.shownTaken = new Map();
    const eventStream = this.page.waitForResponse((r) => new URL(r.url()).pathname === '/__events');
    const folders = this.page.waitForResponse((r) => new URL(r.url()).pathname === '/__ipc/list_folders');
    const response = await this.page.goto(`${this.server.url}/#${route}`);
    this.documentPolicy = response.headers()['content-security-policy'] ?? '';
    await Promise.all([eventStream, folders]);
    await this.page.locator('.app-header').waitFor();
  }

  /** Reloads the page, as a restart of the interface would. */
  async reload() {
    this.calls = [];
    this.shownTaken = new Map();
    const eventStream = this.page.waitForResponse((r) => new URL(r.url()).pathname === '/__events');
    const folders = this.page.waitForResponse((r) => new URL(r.url()).pathname === '/__ipc/list_folders');
    await this.page.reload();
    await Promise.all([eventStream, folders]);
    await this.page.locator('.app-header').waitFor();
  }

  /** Moves to a route inside the running page (the hash router follows the location). */
  async go(route) {
    await this.page.evaluate((hash) => {
      window.location.hash = hash;
    }, `#${route}`);
  }

  route() {
    return new URL(this.page.url()).hash.replace(/^#/, '');
  }

  callsOf(...commands) {
    return this.calls.filter((c) => commands.includes(c.cmd));
  }

  /** Waits for a backend command the page sends, counting from `since` (an index into calls). */
  waitForCall(cmd, since = 0) {
    return waitFor(() => this.calls.slice(since).find((c) => c.cmd === cmd), `a ${cmd} call`);
  }

  /** Finds the transient message with that text. */
  message(text) {
    return this.page.locator('.ant-message-notice').filter({ hasText: text });
  }

  /**
   * Waits until the page has shown a transient message holding `text`, whether or not it is still
   * on screen. Each call takes one showing: waiting twice for the same text needs it shown twice.
   */
  async shown(text) {
    const taken = this.shownTaken.get(text) ?? 0;
    await waitFor(
      () => this.page.evaluate(([t, n]) => (window.__shownMessages ?? []).filter((m) => m.includes(t)).length > n, [text, taken]),
      `the message "${text}"`,
    );
    this.shownTaken.set(text, taken + 1);
  }

  folderRow(name) {
    return this.page.locator('.folder-row').filter({ has: this.page.locator('.folder-name', { hasText: new RegExp(`^${name}$`) }) });
  }

  tabTitles() {
    return this.page.locator('.note-tab .note-tab-title').allTextContents();
  }

  async activeTabTitle() {
    return this.page.locator('.note-tab-active .note-tab-title').textContent();
  }
}

/**
 * A browser test with its own server and data folder. It fails when the content security
 * policy reported anything, or when the page was not served under a policy that keeps
 * scripts to the page's own files.
 */
export function appTest(name, body, { settings } = {}) {
  test(name, { skip: skipReason }, async () => {
    const server = await startServer({ settings });
    const context = await (await browser()).newContext({ viewport: { width: 1200, height: 800 } });
    context.setDefaultTimeout(2 * WAIT_MS);
    try {
      const page = await context.newPage();
      // Violations are also reported to the page itself; this listener is injected by the
      // browser's debugging channel, which the policy does not govern.
      await page.addInitScript((mark) => {
        document.addEventListener('securitypolicyviolation', (e) => {
          console.error(`${mark} ${e.violatedDirective} blocked ${e.blockedURI || 'inline'} (${e.sourceFile}:${e.lineNumber})`);
        });
      }, POLICY_MARK);
      // Every transient message the page shows, for App.shown.
      await page.addInitScript(recordShownMessages);
      const app = new App(page, server);
      try {
        await body(app);
      } catch (err) {
        throw await withWhatThePageDid(app, name, err);
      }
      if (app.documentPolicy !== undefined) {
        const scriptSources = /script-src([^;]*)/.exec(app.documentPolicy)?.[1] ?? '';
        if (!scriptSources.includes("'self'") || /unsafe-(inline|eval)/.test(scriptSources)) {
          throw new Error(`the page was served without a strict script policy: "${app.documentPolicy}"`);
        }
      }
      const unexpected = app.policyReports.filter((report) => !app.expectedPolicyReports.some((expected) => expected(report)));
      if (unexpected.length > 0) {
        throw new Error(`content security policy reports:\n${unexpected.join('\n')}`);
      }
      if (app.pageErrors.length > 0) {
        throw new Error(`uncaught errors in the page:\n${app.pageErrors.join('\n')}`);
      }
    } finally {
      await context.close();
      await server.stop();
    }
  });
}

/**
 * A failed test's error with what is needed to tell why: a picture of the page as the test gave
 * up (in the screenshot folder, named after the test) and the page's last backend calls.
 */
async function withWhatThePageDid(app, testName, err) {
  let picture;
  try {
    picture = await saveScreenshot(app.page, `failed-${testName.replace(/[^\p{L}\p{N}]+/gu, '-').slice(0, 80)}`);
  } catch (shotErr) {
    picture = `none (${shotErr.message})`;
  }
  const calls = app.calls
    .slice(-15)
    .map((call) => `  ${call.cmd} ${JSON.stringify(call.args)?.slice(0, 200) ?? ''} -> ${app.answers.get(call)?.answer}`);
  let messages;
  try {
    messages = await app.page.evaluate(() => window.__shownMessages ?? []);
  } catch (readErr) {
    messages = [`unreadable (${readErr.message})`];
  }
  return new Error(
    `${err?.message ?? err}\n--- the page as the test gave up: ${picture}\n--- its last backend calls:\n${calls.join('\n')}` +
      `\n--- the messages it showed:\n${messages.map((m) => `  ${m}`).join('\n')}`,
    { cause: err },
  );
}

export async function saveScreenshot(page, name) {
  await mkdir(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/**
 * Watches for the answer to a command the page sends (one a test holds back, say) and returns a
 * function that waits until the page has handled it: the answer is loaded, and a task queued behind
 * its handler has run. What a late answer must not change can then be read at once.
 */
export function answerOf(page, cmd, argsMatch = () => true) {
  const response = page.waitForResponse(
    (r) => new URL(r.url()).pathname === `/__ipc/${cmd}` && argsMatch(r.request().postDataJSON()),
  );
  return async () => {
    await (await response).finished();
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  };
}

/**
 * Types `text` into the input behind `locator` as quick keys would: an input event for each
 * letter, all in one task, so no pause of a busy machine can fall between them.
 */
export function typeInOneTask(locator, text) {
  return locator.evaluate((input, typed) => {
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const characters = [...typed];
    for (let n = 1; n <= characters.length; n++) {
      setValue.call(input, characters.slice(0, n).join(''));
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }, text);
}

/** Waits until the note editor shows the note with that title. */
export async function waitForNoteTitle(page, title) {
  await waitFor(
    async () => (await page.locator('.note-title-input').inputValue({ timeout: 200 }).catch(() => null)) === title,
    `the note "${title}" in the editor`,
  );
}
