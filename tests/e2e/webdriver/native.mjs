// The program's native side in WebDriver scenarios: its native windows read and worked over the
// session's accessibility bus (native_ui.py), pictures of the whole screen, and its processes.
import { execFile } from 'node:child_process';
import { mkdir, readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { screenshotDir } from './webdriver.mjs';

const run = promisify(execFile);
const nativeUi = path.join(path.dirname(fileURLToPath(import.meta.url)), 'native_ui.py');
// Debian's Python, whose GObject bindings reach the accessibility bus.
const PYTHON = '/usr/bin/python3';
// The program with its accessibility bridge on (the machine starts programs with it off).
export const ACCESSIBLE = { NO_AT_BRIDGE: '0' };

/** Runs native_ui.py on the machine: its output when done, null while nothing is on screen. */
export async function nativeUiCall(machine, ...args) {
  try {
    return (await run(PYTHON, [nativeUi, ...args], { env: machine.env })).stdout;
  } catch (err) {
    if (err.code === 1) return null;
    throw new Error(`the accessibility bus cannot be reached: ${err.stderr || err.message}`);
  }
}

/** The processes below `root` (its children, theirs, ...), as [{pid, name}]. */
export async function processesBelow(root) {
  const table = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => null);
    const match = stat && /^(\d+) \((.*)\) \S (\d+)/s.exec(stat);
    if (match) table.push({ pid: Number(match[1]), name: match[2], parent: Number(match[3]) });
  }
  const below = [];
  const visit = (pid) => {
    for (const child of table.filter((p) => p.parent === pid)) {
      below.push(child);
      visit(child.pid);
    }
  };
  visit(root);
  return below;
}

/** The program the session's driver started (its main process, not its web helpers). */
export async function programProcess(session) {
  const found = (await processesBelow(session.driver.child.pid)).find((p) => p.name === 'cairnote');
  if (!found) throw new Error('the program is not running under the driver');
  return found;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/**
 * A picture of the whole screen named `name`, beside the window's screenshots, taken once the
 * screen has changed and come to rest: a dialog of the page is there for assistive technology
 * before it is drawn (it zooms in, up to a second later on a loaded machine), and a picture taken
 * at once showed only the page dimmed behind it. A screen that shows no change for a few looks was
 * at rest already; one that never rests (the native question over a stuck page sometimes does not)
 * keeps the last picture: it is there to be looked at, not a check.
 */
export async function screenShot(machine, name) {
  await mkdir(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await nativeUiCall(machine, 'shot', file);
  let last = await readFile(file);
  let changed = false;
  for (let looks = 0; looks < 12; looks++) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    await nativeUiCall(machine, 'shot', file);
    const now = await readFile(file);
    if (!now.equals(last)) changed = true;
    else if (changed) return;
    last = now;
  }
}

/** Lines the program logged that hold `text` (the driver keeps the program's output). */
export const logged = (child, text) => child.output.split('\n').filter((line) => line.includes(text));

