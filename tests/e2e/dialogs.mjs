// Helpers shared by the suites of the global dialogs and the dashboard.
import { waitFor } from './harness.mjs';

/** Waits until no dialog is still animating in or out, so a screenshot shows it at rest. */
export async function settled(page) {
  await waitFor(
    () =>
      page.evaluate(
        () =>
          ![...document.querySelectorAll('.ant-modal, .ant-modal-mask')].some((el) =>
            [...el.classList].some((c) => /-(enter|appear|leave)$/.test(c)),
          ),
      ),
    'the dialogs to settle',
  );
}
