// Self-update in the interface, against a loopback update server that serves "update.json" and a
// package signed at test time with minisign: the tray check, the title bar button, and the dialog
// through found, downloading, downloaded and restart (the user's own files in the program's folder
// kept), a refused signature, a package signed for another platform, and a program folder that is
// no release tree.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { settled } from './dialogs.mjs';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

const root = mkdtempSync(path.join(tmpdir(), 'cairnote-update-e2e-'));
// A release tree, as the packaging makes it: the program and the marker that gives the tree to
// the updater.
const installDir = path.join(root, 'opt', 'cairnote');
mkdirSync(installDir, { recursive: true });
writeFileSync(path.join(installDir, 'cairnote-release'), '');
writeFileSync(path.join(installDir, 'cairnote'), 'old program');

function minisignKey(name) {
  const dir = path.join(root, name);
  mkdirSync(dir);
  execFileSync('minisign', ['-G', '-W', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')], { stdio: 'ignore' });
  return dir;
}

const platform = `linux-${process.arch === 'x64' ? 'x86_64' : 'aarch64'}`;

function sign(keyDir, file, comment = `cairnote 1.0.1 ${platform}`) {
  execFileSync('minisign', ['-S', '-W', '-s', path.join(keyDir, 'key.sec'), '-m', file, '-t', comment], { stdio: 'ignore' });
  return readFileSync(`${file}.minisig`).toString('base64');
}

const key = minisignKey('key');
const otherKey = minisignKey('other-key');
const tree = path.join(root, 'tree');
mkdirSync(tree);
writeFileSync(path.join(tree, 'cairnote-release'), '');
// Big enough for several progress steps, and random so that gzip keeps it that big.
writeFileSync(path.join(tree, 'cairnote'), Buffer.concat([Buffer.from('new program\n'), randomBytes(300_000)]));
const packageFile = path.join(root, 'cairnote-1.0.1.tar.gz');
execFileSync('tar', ['-czf', packageFile, '-C', tree, '.']);
const packageBytes = readFileSync(packageFile);
const goodSignature = sign(key, packageFile);
const otherSignature = sign(otherKey, packageFile);
const otherPlatform = platform === 'linux-x86_64' ? 'linux-aarch64' : 'linux-x86_64';
const otherPlatformSignature = sign(key, packageFile, `cairnote 1.0.1 ${otherPlatform}`);

/** What the update server answers; each test sets it. */
const updates = {
  manifest: null, // null: 204, no update
  signature: goodSignature,
  hold: null, // a promise the package's second half waits for
  downloads: 0, // how often the package was asked for
};

const server = http.createServer((request, response) => {
  if (request.url === '/update.json') {
    if (!updates.manifest) return response.writeHead(204).end();
    response.writeHead(200, { 'Content-Type': 'application/json' });
    return response.end(JSON.stringify(updates.manifest));
  }
  if (request.url === '/cairnote.tar.gz') {
    updates.downloads += 1;
    response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': packageBytes.length });
    const half = Math.floor(packageBytes.length / 2);
    response.write(packageBytes.subarray(0, half));
    const rest = () => response.end(packageBytes.subarray(half));
    if (updates.hold) void updates.hold.then(rest);
    else rest();
    return;
  }
  response.writeHead(404).end();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

process.env.CAIRNOTE_TEST_UPDATE_ENDPOINTS = `${base}/update.json`;
process.env.CAIRNOTE_TEST_UPDATE_PUBKEY = readFileSync(path.join(key, 'key.pub')).toString('base64');
process.env.CAIRNOTE_TEST_UPDATE_INSTALL_DIR = installDir;

after(() => {
  server.close();
  rmSync(root, { recursive: true, force: true });
});

function offerVersion(version, signature = goodSignature) {
  updates.signature = signature;
  updates.manifest = {
    version,
    notes: '新增更新功能\n修复了若干问题',
    pub_date: '2026-12-01T08:00:00Z',
    platforms: { [platform]: { url: `${base}/cairnote.tar.gz`, signature } },
  };
}

const dialog = (page) => page.locator('.ant-modal').filter({ hasText: '软件更新' });

appTest('a tray check without an update says so; with one it opens the dialog', async (app) => {
  const { page, server: backend } = app;
  updates.manifest = null;
  await app.open('/');
  await backend.fakeEvent('tray:check-update', null);
  await app.message('已是最新版本').waitFor();

  offerVersion('1.0.1');
  await backend.fakeEvent('tray:check-update', null);
  await dialog(page).waitFor();
  assert.match(await dialog(page).textContent(), /新版本：1\.0\.1/);
  assert.match(await page.getByTestId('update-notes').innerText(), /新增更新功能\n修复了若干问题/);
  // The loading message does not linger behind the dialog.
  await waitFor(async () => (await app.message('正在检查更新…').count()) === 0, 'the loading message gone');
  await saveScreenshot(page, 'update-found');

  // "稍后" closes it; the title bar keeps the button, which opens it again.
  await dialog(page).getByRole('button', { name: '稍后' }).click();
  await dialog(page).waitFor({ state: 'hidden' });
  const button = page.getByRole('button', { name: '有可用更新' });
  await button.hover();
  await page.getByText('发现新版本 v1.0.1，点击查看更新').waitFor();
  await button.click();
  await dialog(page).waitFor();
});

appTest('the dialog downloads with progress, installs, then restarts the application', async (app) => {
  const { page, server: backend } = app;
  // The user's own things beside the program: the update leaves them as they are.
  writeFileSync(path.join(installDir, 'notes.txt'), '我的笔记');
  mkdirSync(path.join(installDir, 'portable-data'), { recursive: true });
  writeFileSync(path.join(installDir, 'portable-data', 'app.db'), 'the library');
  offerVersion('1.0.1');
  let release;
  updates.hold = new Promise((resolve) => (release = resolve));
  try {
    await app.open('/');
    await backend.fakeEvent('tray:check-update', null);
    await dialog(page).getByRole('button', { name: '安装更新' }).click();

    await dialog(page).getByText('正在下载更新...').waitFor();
    // Half the package has arrived: the progress bar and the byte counts show it.
    await waitFor(async () => /\/ 29\d\.\d KB/.test(await dialog(page).innerText()), 'the downloaded and total sizes');
    assert.equal(await dialog(page).locator('.ant-modal-close').count(), 0);
    assert.equal(await dialog(page).getByRole('button').count(), 0);
    await page.mouse.click(10, 10); // outside the dialog: nothing happens
    await saveScreenshot(page, 'update-downloading');
    assert.ok(await dialog(page).isVisible());

    release();
    await dialog(page).getByText('下载完成，重启应用以完成更新').waitFor();
    await saveScreenshot(page, 'update-downloaded');
    assert.ok(readFileSync(path.join(installDir, 'cairnote'), 'latin1').startsWith('new program\n'));
    assert.deepEqual(readdirSync(installDir).sort(), ['cairnote', 'cairnote-release', 'notes.txt', 'portable-data']);
    assert.equal(readFileSync(path.join(installDir, 'notes.txt'), 'utf8'), '我的笔记');
    assert.equal(readFileSync(path.join(installDir, 'portable-data', 'app.db'), 'utf8'), 'the library');

    await dialog(page).getByRole('button', { name: '重启应用' }).click();
    await waitFor(async () => (await backend.platformCalls()).some((c) => c.cmd === 'plugin:process|restart'), 'the restart');
  } finally {
    release();
    updates.hold = null;
  }
});

appTest('a package signed with another key is refused and the dialog goes back', async (app) => {
  const { page, server: backend } = app;
  writeFileSync(path.join(installDir, 'cairnote'), 'old program');
  offerVersion('1.0.2', otherSignature);
  await app.open('/');
  await backend.fakeEvent('tray:check-update', null);
  await dialog(page).getByRole('button', { name: '安装更新' }).click();
  const failure = page.locator('.ant-modal-confirm').filter({ hasText: '更新失败' });
  await failure.waitFor();
  assert.match(await failure.innerText(), /another key/);
  await settled(page);
  await saveScreenshot(page, 'update-failed');
  await failure.getByRole('button').click();
  await dialog(page).getByText('新版本：').waitFor();
  assert.equal(readFileSync(path.join(installDir, 'cairnote'), 'utf8'), 'old program');
  assert.equal(existsSync(path.join(installDir, '.cairnote-update')), false);
});

appTest('a package signed for another platform is refused', async (app) => {
  const { page, server: backend } = app;
  writeFileSync(path.join(installDir, 'cairnote'), 'old program');
  offerVersion('1.0.1', otherPlatformSignature);
  await app.open('/');
  await backend.fakeEvent('tray:check-update', null);
  await dialog(page).getByRole('button', { name: '安装更新' }).click();
  const failure = page.locator('.ant-modal-confirm').filter({ hasText: '更新失败' });
  await failure.waitFor();
  assert.match(await failure.innerText(), new RegExp(`signed for the platform ${otherPlatform}, not for this machine's platform ${platform}`));
  await failure.getByRole('button').click();
  await dialog(page).getByText('新版本：').waitFor();
  assert.equal(readFileSync(path.join(installDir, 'cairnote'), 'utf8'), 'old program');
  assert.equal(existsSync(path.join(installDir, '.cairnote-update')), false);
});

appTest('a program whose folder is no release tree is left alone, and so is everything beside it', async (app) => {
  const { page, server: backend } = app;
  // The program copied into a folder of other programs: no marker, a neighbour.
  rmSync(path.join(installDir, 'cairnote-release'));
  writeFileSync(path.join(installDir, 'cairnote'), 'old program');
  writeFileSync(path.join(installDir, 'other-tool'), 'not ours');
  const before = readdirSync(installDir).sort();
  const downloads = updates.downloads;
  try {
    offerVersion('1.0.1');
    await app.open('/');
    await backend.fakeEvent('tray:check-update', null);
    await dialog(page).getByRole('button', { name: '安装更新' }).click();
    const failure = page.locator('.ant-modal-confirm').filter({ hasText: '更新失败' });
    await failure.waitFor();
    assert.match(await failure.innerText(), /is not a Cairnote release folder/);
    await settled(page);
    await saveScreenshot(page, 'update-not-a-release-tree');
    await failure.getByRole('button').click();
    await dialog(page).getByText('新版本：').waitFor();
    assert.deepEqual(readdirSync(installDir).sort(), before);
    assert.equal(readFileSync(path.join(installDir, 'cairnote'), 'utf8'), 'old program');
    assert.equal(readFileSync(path.join(installDir, 'other-tool'), 'utf8'), 'not ours');
    assert.equal(updates.downloads, downloads, 'nothing was downloaded');
  } finally {
    rmSync(path.join(installDir, 'other-tool'), { force: true });
    writeFileSync(path.join(installDir, 'cairnote-release'), '');
  }
});
