// The real desktop program driven through WebDriver, in its own engine (WebKitGTK). Each machine
// is a private Xvfb and session bus with fresh XDG folders; WebKitWebDriver starts the program
// itself, with the automation argument, from the capabilities of each session. Nothing is faked:
// the page talks to the real backend, which writes the real "app.db" and "settings.json".
//
// Environment: CAIRNOTE_PROGRAM names the program (default <build>/cairnote), CAIRNOTE_BUILD_DIR
// the build folder (default <repo>/build), WEBKIT_WEBDRIVER the driver (default WebKitWebDriver).
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { waitFor as pollFor, recordShownMessages } from '../wait.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const buildDir = process.env.CAIRNOTE_BUILD_DIR || path.join(repo, 'build');
export const program = process.env.CAIRNOTE_PROGRAM || path.join(buildDir, 'cairnote');
export const screenshotDir = path.join(buildDir, 'webdriver-screenshots');
const driverProgram = process.env.WEBKIT_WEBDRIVER || 'WebKitWebDriver';
export const AUTOMATION_ARGUMENT = '--automation';
const APP_IDENTIFIER = 'com.velmora.qv';
/** Where the tray item (an AppIndicator) exports its menu. */
const TRAY_ITEM_PATH = `/org/ayatana/NotificationItem/${APP_IDENTIFIER.replace(/[^A-Za-z0-9]/g, '_')}`;
const TRAY_MENU_PATH = `${TRAY_ITEM_PATH}/Menu`;

const run = promisify(execFile);

async function onPath(name) {
  try {
    await run('sh', ['-c', `command -v "$1"`, 'sh', name]);
    return true;
  } catch {
    return false;
  }
}

/** Why the scenarios cannot run here, or false when they can. */
export const skipReason = !existsSync(program)
  ? `the program is not built (${program}): WebDriver scenarios skipped`
  : !(await onPath(driverProgram))
    ? `${driverProgram} is not installed (Debian webkit2gtk-driver): WebDriver scenarios skipped`
    : !(await onPath('Xvfb'))
      ? 'Xvfb is not installed: WebDriver scenarios skipped'
      : false;

/**
 * Generous bound for anything a scenario waits for; reaching it means it never happened. Three
 * scenario files run at once, each with its own program and display: on a machine of two cores
 * a start of the program can take many seconds.
 */
const WAIT_MS = 90_000;

export const waitFor = (check, what, patience = WAIT_MS) => pollFor(check, what, { patience, interval: 100 });

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A child in its own process group, ended with everything it started. */
class Child {
  constructor(command, args, env) {
    this.output = '';
    this.child = spawn(command, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
    this.child.stdout.on('data', (chunk) => (this.output += chunk));
    this.child.stderr.on('data', (chunk) => (this.output += chunk));
    this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve(code ?? signal)));
  }

  /** The first line the child writes on file descriptor 3 (Xvfb's display, the bus address). */
  announcement() {
    return new Promise((resolve, reject) => {
      let line = '';
      const timer = setTimeout(() => reject(new Error(`no announcement:\n${this.output}`)), WAIT_MS);
      this.child.stdio[3].on('data', (chunk) => {
        line += chunk;
        if (line.includes('\n')) {
          clearTimeout(timer);
          resolve(line.trim());
        }
      });
      this.child.once('exit', () => reject(new Error(`ended before announcing:\n${this.output}`)));
    });
  }

  running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  async stop() {
    if (!this.running()) return;
    try {
      process.kill(-this.child.pid, 'SIGTERM');
    } catch {
      return;
    }
    const ended = await Promise.race([this.exited, new Promise((resolve) => setTimeout(() => resolve('late'), 5000))]);
    if (ended === 'late') {
      try {
        process.kill(-this.child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      await this.exited;
    }
  }
}

/** Bound of one WebDriver request, except a new session (which starts the program). */
const REQUEST_MS = 90_000;

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
/** The WebDriver key value of Control. */
export const CONTROL = '\uE009';

/** A WebDriver error answer, with its W3C error code. */
export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.code = value?.error;
  }
}

async function request(base, method, route, body) {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    // A page that stops answering fails the scenario instead of hanging it.
    signal: AbortSignal.timeout(REQUEST_MS),
  });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) throw new WebDriverError(response.status, answer.value);
  return answer.value;
}

/** One element of the page, as WebDriver names it. */
export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  /**
   * Clicks the element once nothing covers it: the driver refuses a click on an element another
   * one lies over (a page still settling after start, say) instead of waiting, and a refused
   * click has done nothing, so it is tried again.
   */
  async click() {
    const outcome = await waitFor(
      () =>
        this.session.command('POST', `/element/${this.id}/click`, {}).then(
          () => ({ done: true }),
          (err) => (err instanceof WebDriverError && err.code === 'element not interactable' ? false : { err }),
        ),
      'a click on the element to be taken',
    );
    if (outcome.err) throw outcome.err;
  }
  type(text) {
    return this.session.command('POST', `/element/${this.id}/value`, { text });
  }
  /** The element's text content (not its rendered text: the page's own words, as written). */
  text() {
    return this.session.execute('return arguments[0].textContent;', [this]);
  }
  property(name) {
    return this.session.command('GET', `/element/${this.id}/property/${name}`);
  }
  toJSON() {
    return { [ELEMENT]: this.id };
  }
}

/** A WebDriver session: the program that WebKitWebDriver started for it, and its one window. */
export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  command(method, route, body) {
    return request(this.base, method, `/session/${this.id}${route}`, body);
  }

  title() {
    return this.command('GET', '/title');
  }
  url() {
    return this.command('GET', '/url');
  }
  async route() {
    return new URL(await this.url()).hash.replace(/^#/, '');
  }
  /** Moves to a route of the running page: the hash router follows the location. */
  go(route) {
    return this.execute('window.location.hash = arguments[0];', [`#${route}`]);
  }
  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  async find(css) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: css });
    return new Element(this, found[ELEMENT]);
  }
  async findAll(css) {
    const found = await this.command('POST', '/elements', { using: 'css selector', value: css });
    return found.map((entry) => new Element(this, entry[ELEMENT]));
  }
  /** Waits for the first element matching the selector whose text is `text` (any text when null). */
  async waitForElement(css, text = null) {
    return waitFor(async () => {
      const found = await this.execute(
        'return [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.trim() === arguments[1]) ?? null;',
        [css, text],
      );
      return found && new Element(this, found[ELEMENT]);
    }, `${css}${text === null ? '' : ` "${text}"`}`);
  }
  /** Records every transient message the page shows from now on, for `message`. */
  recordMessages() {
    return this.execute(`(${recordShownMessages})();`);
  }
  /** Waits until the page has shown a transient message with that text; each call takes one showing. */
  message(text) {
    return waitFor(
      () =>
        this.execute(
          // A showing recorded and not yet taken, or else one on screen now.
          `const shown = window.__shownMessages ?? [];
           const at = shown.findIndex((m) => m.trim() === arguments[0]);
           if (at >= 0) return shown.splice(at, 1).length > 0;
           return [...document.querySelectorAll('.ant-message-notice')].some((e) => e.textContent.trim() === arguments[0]);`,
          [text],
        ),
      `a message "${text}"`,
    );
  }
  /**
   * Waits until the dialog or menu `selector` names is on screen and has finished zooming or
   * sliding in. The driver clicks where an element is when it looks, so a click on one still
   * moving in can miss what it aims at.
   */
  atRest(selector) {
    return waitFor(
      () =>
        this.execute(
          "const m = document.querySelector(arguments[0]); return m && ![...m.classList, ...(m.parentElement?.classList ?? [])].some((c) => /-(enter|appear)/.test(c)) && getComputedStyle(m).opacity === '1';",
          [selector],
        ),
      `${selector} at rest`,
    );
  }
  /** Key presses sent to whatever has the focus. */
  keys(text) {
    const actions = [];
    for (const key of text) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    return this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }
  /** Keys held together, as Ctrl+S: pressed in order, released in reverse. */
  chord(...keys) {
    const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))];
    return this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  /** The window's content as PNG, written to build/webdriver-screenshots/<name>.png. */
  async screenshot(name) {
    const data = await this.command('GET', '/screenshot');
    await mkdir(screenshotDir, { recursive: true });
    const file = path.join(screenshotDir, `${name}.png`);
    await writeFile(file, Buffer.from(data, 'base64'));
    return file;
  }
}

/**
 * A fresh machine for one scenario: its own X server and session bus, and empty home, data,
 * config, cache and runtime folders. Programs started on it keep the data folder between runs,
 * so a scenario can close the program and start it again on the same library.
 */
export class Machine {
  static async start({ env = {} } = {}) {
    const machine = new Machine();
    machine.root = await mkdtemp(path.join(tmpdir(), 'cairnote-webdriver-'));
    for (const folder of ['home', 'data', 'config', 'cache', 'run']) await mkdir(path.join(machine.root, folder));
    await chmod(path.join(machine.root, 'run'), 0o700);
    machine.helpers = [];
    const xvfb = new Child('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], process.env);
    machine.helpers.push(xvfb);
    const display = `:${await xvfb.announcement()}`;
    const bus = new Child('dbus-daemon', ['--session', '--nofork', '--print-address=3'], process.env);
    machine.helpers.push(bus);
    const busAddress = await bus.announcement();
    // Services the bus starts on demand (the accessibility bus and its registry) reach this X server.
    const busCall = ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus'];
    await run('gdbus', [...busCall, '--method', 'org.freedesktop.DBus.UpdateActivationEnvironment', `{'DISPLAY': '${display}'}`], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    });
    machine.env = {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: path.join(machine.root, 'home'),
      XDG_DATA_HOME: path.join(machine.root, 'data'),
      XDG_CONFIG_HOME: path.join(machine.root, 'config'),
      XDG_CACHE_HOME: path.join(machine.root, 'cache'),
      XDG_RUNTIME_DIR: path.join(machine.root, 'run'),
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      LANG: 'C.UTF-8',
      ...env,
    };
    machine.drivers = [];
    return machine;
  }

  /** The program's data folder. */
  get dataDir() {
    return path.join(this.env.XDG_DATA_HOME, APP_IDENTIFIER);
  }

  async readSettings() {
    try {
      return JSON.parse(await readFile(path.join(this.dataDir, 'settings.json'), 'utf8'));
    } catch {
      return null;
    }
  }

  /** Rows of a query on the program's "app.db", read with the sqlite3 shell as JSON. */
  async query(sql) {
    const { stdout } = await run('sqlite3', ['-readonly', '-json', path.join(this.dataDir, 'app.db'), sql]);
    return stdout.trim() ? JSON.parse(stdout) : [];
  }

  /**
   * Starts WebKitWebDriver and asks it for a session; the driver starts the program with `args`.
   * Gives the session, or throws the driver's refusal.
   */
  async open({ args = [AUTOMATION_ARGUMENT], patience, env = {} } = {}) {
    const port = await freePort();
    const driver = new Child(driverProgram, [`--port=${port}`], { ...this.env, ...env });
    this.drivers.push(driver);
    const base = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${base}/status`)).ok, `${driverProgram} listening`, 10_000);
    const capabilities = {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args } },
    };
    const started = request(base, 'POST', '/session', { capabilities });
    const answer = await (patience
      ? Promise.race([
          started,
          new Promise((_, reject) => setTimeout(() => reject(new Error('no session within the time given')), patience)),
        ])
      : started);
    const session = new Session(base, answer.sessionId);
    session.driver = driver;
    return session;
  }

  /** Ends the session; the driver ends the program it started. */
  async close(session) {
    await session.command('DELETE', '').catch(() => {});
    await session.driver.stop();
  }

  /** Runs gdbus on the machine's session bus; gives its output. */
  async gdbus(...args) {
    return (await run('gdbus', args, { env: this.env })).stdout;
  }

  /** The unique names on the session bus, for finding the one that holds the program's tray item. */
  async busNames() {
    const names = await this.gdbus('call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames');
    return [...names.matchAll(/'(:[\d.]+)'/g)].map((m) => m[1]);
  }

  /**
   * Chooses an entry of the program's tray menu by its text, as the desktop's panel does: the
   * tray item exports its menu on the session bus (com.canonical.dbusmenu), and the panel sends
   * the menu a "clicked" event for the entry.
   */
  async chooseTrayEntry(text) {
    const call = (dest, method, ...args) =>
      this.gdbus('call', '--session', '--dest', dest, '--object-path', TRAY_MENU_PATH, '--method', `com.canonical.dbusmenu.${method}`, '--', ...args);
    for (const name of await this.busNames()) {
      const layout = await call(name, 'GetLayout', '0', '-1', '[]').catch(() => null);
      if (layout === null) continue;
      const entry = [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].find((m) => m[2] === text);
      if (!entry) throw new Error(`the tray menu has no entry "${text}":\n${layout}`);
      try {
        await call(name, 'Event', entry[1], 'clicked', '<int32 0>', '0');
      } catch (err) {
        // An entry that ends the program ("退出" with nothing unsaved) can end it before its
        // answer to the click has left: the caller then sees the program gone, or fails on it.
        if (!/NoReply|disconnected/.test(String(err.message))) throw err;
      }
      return;
    }
    throw new Error('no tray menu on the session bus');
  }

  /**
   * The tray item's status as the panel reads it (StatusNotifierItem): "Active" while the panel
   * shows it, "Passive" once the program has taken it off.
   */
  async trayStatus() {
    for (const name of await this.busNames()) {
      const status = await this.gdbus('call', '--session', '--dest', name, '--object-path', TRAY_ITEM_PATH, '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Status').catch(() => null);
      if (status !== null) return /'(\w+)'/.exec(status)?.[1];
    }
    throw new Error('no tray item on the session bus');
  }

  /**
   * Whether the program's window is on screen, as the X server has it ("IsViewable") or put
   * away ("IsUnMapped"). A hidden window answers no WebDriver command, so this asks X instead.
   */
  async windowMapState() {
    return (await this.mainWindow()).mapState;
  }

  /** The program's main window as the X server has it: its map state and its place on screen. */
  async mainWindow() {
    // The main window is the largest of the program's windows titled "Cairnote" (GTK adds a
    // small leader window, and the tray may add an icon window).
    const { stdout: tree } = await run('xwininfo', ['-root', '-tree'], { env: this.env });
    const windows = [...tree.matchAll(/(0x[0-9a-f]+) "Cairnote": \("cairnote" "Cairnote"\)\s+(\d+)x(\d+)/g)];
    const main = windows.sort((a, b) => b[2] * b[3] - a[2] * a[3])[0];
    if (!main) throw new Error(`no window of the program:\n${tree}`);
    const { stdout } = await run('xwininfo', ['-id', main[1]], { env: this.env });
    const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
    return {
      mapState: /Map State: (\w+)/.exec(stdout)?.[1],
      x: number('Absolute upper-left X'),
      y: number('Absolute upper-left Y'),
      width: number('Width'),
      height: number('Height'),
    };
  }

  /**
   * Starts the program directly (no driver, so without automation, as a user starts it) with
   * `args`; it runs until the scenario ends. Gives its process, whose output `output()` holds.
   */
  launch(args, env = {}) {
    const child = new Child(program, args, { ...this.env, ...env });
    this.drivers.push(child);
    return child;
  }

  /** Runs the program directly (not through a driver) on this machine and gives its end. */
  async runProgram(args, patience = WAIT_MS) {
    const child = new Child(program, args, this.env);
    let timer;
    const ended = await Promise.race([child.exited, new Promise((resolve) => (timer = setTimeout(() => resolve('running'), patience)))]);
    // A timer left running would keep the scenario file's process alive to its end.
    clearTimeout(timer);
    await child.stop();
    return { status: ended, output: child.output };
  }

  /** What the drivers and the programs they started wrote. */
  output() {
    return this.drivers.map((d) => d.output).join('\n');
  }

  async stop() {
    for (const child of [...this.drivers, ...this.helpers].reverse()) await child.stop();
    await rm(this.root, { recursive: true, force: true });
  }
}

/** A scenario on a fresh machine; the machine and everything started on it end with it. */
export function programTest(name, body, { env } = {}) {
  test(name, { skip: skipReason, timeout: 240_000 }, async () => {
    const machine = await Machine.start({ env });
    try {
      await body(machine);
      // Under automation the program writes the page's console to its output: an uncaught
      // error or a security policy report there fails the scenario, as in the browser tests.
      const reports = machine.output().split('\n').filter((line) => /CONSOLE (JS|SECURITY) ERROR/.test(line));
      if (reports.length > 0) throw new Error(`errors in the page:\n${reports.join('\n')}`);
    } catch (err) {
      // Some errors (a timed-out request's among them) have a message that cannot be changed.
      throw new Error(`${err?.message ?? err}\n--- driver and program output ---\n${machine.output().slice(-6000)}`, { cause: err });
    } finally {
      await machine.stop();
    }
  });
}

/** Opens a session and waits until the interface's shell has started in the program's window. */
export async function openProgram(machine, options) {
  const session = await machine.open(options);
  await session.waitForElement('.app-header');
  await session.recordMessages();
  return session;
}

/**
 * Makes a note in the new-note dialog and types `text` into its body; gives the note's route
 * once the body shows the unsaved mark.
 */
export async function typeNewNote(session, title, text) {
  await (await session.waitForElement('.sidebar-new-note')).click();
  await (await session.waitForElement('input[placeholder="输入笔记标题"]')).type(title);
  const confirm = await session.waitForElement('.ant-modal-footer button', '确定');
  await session.atRest('.new-note-dialog');
  await confirm.click();
  await session.message('创建成功');
  const route = await waitFor(async () => /^\/notes\/\d+$/.test(await session.route()) && session.route(), 'the new note opened');
  // The dialog's mask fades out over the page: a click before it is gone lands on the mask.
  await waitFor(
    () =>
      session.execute(
        "return ![...document.querySelectorAll('.ant-modal-wrap, .ant-modal-mask')].some((e) => getComputedStyle(e).display !== 'none' && e.getBoundingClientRect().width > 0);",
      ),
    'the new-note dialog closed',
  );
  await (await session.waitForElement('.note-editor-content')).click();
  await session.keys(text);
  await session.waitForElement('.note-editor-unsaved', '未保存');
  return route;
}
