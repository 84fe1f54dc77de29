import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

const THEMES = [
  { key: 'light-glass', label: '柔光毛玻璃', category: 'light', bgApp: '#f0eef6' },
  { key: 'light-warm', label: '暖木书房', category: 'light', bgApp: '#faf8f5' },
  { key: 'dark-starry', label: '星空沉浸', category: 'dark', bgApp: '#0a0a12' },
  { key: 'dark-mocha', label: '摩卡棕夜', category: 'dark', bgApp: '#1e1e2e' },
];

async function rootTheme(page) {
  return page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    category: document.documentElement.dataset.themeCategory,
    bgApp: getComputedStyle(document.documentElement).getPropertyValue('--qv-bg-app').trim(),
  }));
}

/** Resolves with "settings.json" once the interface has written its preferences into it. */
function writtenSettings(server) {
  return async () => {
    const settings = await server.readSettings();
    return settings && 'themeCategory' in settings && settings;
  };
}

async function chooseTheme(page, label) {
  await page.getByRole('button', { name: '切换主题' }).click();
  // A click on an item while the menu is still sliding open can leave the menu open.
  const menu = page.locator('.ant-dropdown:not(.ant-dropdown-hidden)');
  await waitFor(async () => !/-enter/.test((await menu.getAttribute('class')) ?? '-enter'), 'the theme menu open');
  await page.getByRole('menuitem', { name: label }).click();
  await page.locator('.ant-dropdown:not(.ant-dropdown-hidden)').waitFor({ state: 'detached' });
}

appTest('the first start shows "light-glass" and writes the preferences on the first change', async (app) => {
  const { page, server } = app;
  await app.open('/');
  assert.deepEqual(await rootTheme(page), { theme: 'light-glass', category: 'light', bgApp: '#f0eef6' });
  // The sidebar's first task count is already a change of the interface state.
  const settings = await waitFor(writtenSettings(server), 'settings.json');
  assert.deepEqual(settings, { lightTheme: 'light-glass', darkTheme: 'dark-starry', themeCategory: 'light', alwaysOnTop: false });
});

for (const theme of THEMES) {
  appTest(`the theme "${theme.key}" is applied and kept in settings.json across a reload`, async (app) => {
    const { page, server } = app;
    await app.open('/');
    // Start from the other family so that every choice changes the category too.
    const other = THEMES.find((t) => t.category !== theme.category);
    await chooseTheme(page, other.label);
    await waitFor(async () => (await rootTheme(page)).theme === other.key, `${other.key} applied`);
    await chooseTheme(page, theme.label);
    await waitFor(async () => (await rootTheme(page)).theme === theme.key, `${theme.key} applied`);
    assert.deepEqual(await rootTheme(page), { theme: theme.key, category: theme.category, bgApp: theme.bgApp });

    const expected = {
      lightTheme: theme.category === 'light' ? theme.key : other.key,
      darkTheme: theme.category === 'dark' ? theme.key : other.key,
      themeCategory: theme.category,
      alwaysOnTop: false,
    };
    await waitFor(async () => isDeepStrictEqual(await server.readSettings(), expected), `settings.json holding ${JSON.stringify(expected)}`);
    assert.equal(await page.locator('[data-testid="particle-background"]').count(), theme.key === 'dark-starry' ? 1 : 0);
    await page.mouse.move(600, 400);
    await saveScreenshot(page, `theme-${theme.key}`);

    await app.reload();
    assert.deepEqual(await rootTheme(page), { theme: theme.key, category: theme.category, bgApp: theme.bgApp });
    assert.deepEqual(await server.readSettings(), expected);
  });
}

appTest('collapsing the sidebar does not write the preferences again', async (app) => {
  const { page, server } = app;
  await app.open('/');
  await waitFor(writtenSettings(server), 'settings.json');
  const since = app.calls.length;
  await page.getByRole('button', { name: '侧栏' }).click();
  await page.locator('.app-sidebar-collapsed').waitFor();
  assert.equal(await page.locator('.sidebar-title').textContent(), 'C');
  const chosen = app.calls.length;
  await chooseTheme(page, '暖木书房');
  await waitFor(() => app.calls.slice(chosen).some((c) => c.cmd === 'plugin:store|save'), 'the next save');
  // The collapse set nothing (a save the start itself sent may still arrive meanwhile).
  assert.deepEqual(app.calls.slice(since, chosen).filter((c) => c.cmd.startsWith('plugin:store|') && c.cmd !== 'plugin:store|save'), []);
  // One write, the theme's.
  const stored = app.calls.slice(chosen).filter((c) => c.cmd.startsWith('plugin:store|'));
  const writes = stored
    .slice(stored.findIndex((c) => c.cmd === 'plugin:store|load'))
    .map((c) => (c.cmd === 'plugin:store|set' ? `${c.args.key}=${c.args.value}` : c.cmd));
  assert.deepEqual(writes, [
    'plugin:store|load',
    'lightTheme=light-warm',
    'darkTheme=dark-starry',
    'themeCategory=light',
    'alwaysOnTop=false',
    'plugin:store|save',
  ]);
});

appTest('always-on-top follows the tray without echoing it back, and the pin button tells the tray', async (app) => {
  const { page, server } = app;
  await app.open('/');
  await server.fakeEvent('app:always-on-top-changed', true);
  await page.getByRole('button', { name: '取消置顶' }).waitFor();
  const windowCalls = async () =>
    (await server.platformCalls()).filter((c) => c.cmd === 'plugin:window|set_always_on_top').map((c) => c.args.value);
  assert.deepEqual(await windowCalls(), [true]);

  await page.getByRole('button', { name: '取消置顶' }).click();
  await page.getByRole('button', { name: '窗口置顶' }).waitFor();
  await waitFor(() => app.emits.length > 0, 'the event to the backend');
  // Events reach the server in order, so an echo of the tray's change would come first.
  assert.deepEqual(app.emits, [{ event: 'ui:always-on-top-changed', payload: false }]);
  assert.deepEqual(await windowCalls(), [true, false]);
  await waitFor(async () => (await server.readSettings())?.alwaysOnTop === false, 'alwaysOnTop saved');

  await page.getByRole('button', { name: '窗口置顶' }).click();
  await waitFor(() => app.emits.length === 2, 'the second event to the backend');
  assert.deepEqual(app.emits.map((e) => e.payload), [false, true]);
  await waitFor(async () => (await server.readSettings())?.alwaysOnTop === true, 'alwaysOnTop true saved');
});

appTest('a saved always-on-top puts the window on top at start and tells the tray', async (app) => {
  const { page, server } = app;
  await app.open('/');
  await page.getByRole('button', { name: '取消置顶' }).waitFor();
  const calls = (await server.platformCalls()).filter((c) => c.cmd === 'plugin:window|set_always_on_top');
  assert.deepEqual(calls.map((c) => c.args.value), [true]);
  assert.deepEqual(app.emits, [{ event: 'ui:always-on-top-changed', payload: true }]);
}, { settings: { lightTheme: 'light-warm', darkTheme: 'dark-mocha', themeCategory: 'dark', alwaysOnTop: true } });
