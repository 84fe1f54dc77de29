// Polling for the browser tests and the WebDriver scenarios alike.

/**
 * Polls `check` every `interval` ms until it returns a truthy value, which it then returns; a
 * check that throws counts as not yet. After `patience` ms it gives up with an error naming
 * `what` and the last answer.
 */
export async function waitFor(check, what, { patience, interval = 50 } = {}) {
  const deadline = Date.now() + patience;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
      last = value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`gave up waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

/**
 * Run in the page: records every transient message it shows from then on, in order, in
 * `window.__shownMessages`. A busy machine can let a message come and go between two looks at
 * the page, so a test waits for what was shown rather than for what is on screen.
 */
export function recordShownMessages() {
  if (window.__shownMessages) return;
  const shown = (window.__shownMessages = []);
  const seen = new WeakSet();
  new MutationObserver(() => {
    for (const notice of document.querySelectorAll('.ant-message-notice')) {
      if (!seen.has(notice) && notice.textContent) {
        seen.add(notice);
        shown.push(notice.textContent);
      }
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
}
