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
