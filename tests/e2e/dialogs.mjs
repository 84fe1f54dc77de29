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

/** The question asked before unsaved edits are left. */
export const leaveQuestion = (page) => page.locator('.leave-question');

/** Answers the question before leaving ("保存", "不保存" or "取消") and waits until it has gone. */
export async function answerLeaveQuestion(page, choice) {
  const dialog = leaveQuestion(page);
  await dialog.locator('.leave-question-body').waitFor();
  // An answer given while the dialog still zooms in can leave it drawn after it has closed.
  await settled(page);
  await dialog.getByRole('button', { name: choice, exact: true }).click();
  await waitFor(async () => !(await dialog.locator('.leave-question-body').isVisible()), 'the question to close');
}
