// The editor tells its page the body as Markdown after every change. Writing out a long body
// holds the page for a while, so above LARGE_DOCUMENT it is written out only after a pause in
// typing instead of after every key: each key in a long note would otherwise wait for the whole
// note to be written out. The pause is longer than the gap between two keys of someone typing
// slowly. A save takes the body as it stands whatever the pause, and an editor going away
// reports what is still waiting, so nothing typed is lost to it.
import type { Editor } from '@tiptap/core';
import type { EditorState } from '@tiptap/pm/state';
import { isReading } from './bodyPieces';
import { editorMarkdown } from './extensions';

/** The document size above which the body is reported after a pause (such a body is also drawn only near the view, see editor.css). */
export const LARGE_DOCUMENT = 100_000;
const LARGE_DOCUMENT_DELAY_MS = 1000;

/** Whether a change of this body is reported after a pause: a long body, or one still being read in. */
export function reportsAfterPause(state: EditorState): boolean {
  return state.doc.content.size >= LARGE_DOCUMENT || isReading(state);
}

/** The body the editor last reported or was given, and the report still waiting for a pause. */
export class BodyReport {
  private known: string;
  private timer: number | null = null;
  // A change was dropped unreported: the known body is behind the editor's until it is read again.
  private behind = false;

  constructor(initial: string, private readonly deliver: (markdown: string) => void) {
    this.known = initial;
  }

  /**
   * A change of the body: reported now, or after a pause for a long body. `written` runs once
   * the report was made. True when the report waits for the pause.
   */
  changed(editor: Editor, written: () => void): boolean {
    this.cancel();
    if (!reportsAfterPause(editor.state)) {
      this.report(editor);
      written();
      return false;
    }
    this.timer = window.setTimeout(() => {
      this.timer = null;
      this.report(editor);
      written();
    }, LARGE_DOCUMENT_DELAY_MS);
    return true;
  }

  /**
   * The body as it stands now, without reporting a change still waiting: the caller takes it over
   * (a save, which shows the saved body with the saved note in one redraw).
   */
  take(editor: Editor | null): string {
    if ((this.timer === null && !this.behind) || editor === null) return this.known;
    this.cancel();
    this.known = editorMarkdown(editor);
    this.behind = false;
    return this.known;
  }

  /**
   * Drops a change not reported yet: the page throws the edits away. A page that takes them back
   * (the road out they were dropped for stopped) still saves them: `take` reads the editor.
   */
  discard(): void {
    if (this.timer !== null) this.behind = true;
    this.cancel();
  }

  /**
   * A body given from outside. False when it is the body the editor holds (no news); otherwise it
   * becomes the known body and a waiting report is dropped: the editor is about to show it.
   */
  accept(content: string): boolean {
    if (content === this.known) return false;
    this.known = content;
    this.cancel();
    this.behind = false;
    return true;
  }

  /** The editor goes away: a change still waiting is reported first. */
  close(editor: Editor): void {
    if (this.timer !== null && !editor.isDestroyed) this.report(editor);
    this.cancel();
  }

  private report(editor: Editor): void {
    this.cancel();
    const markdown = editorMarkdown(editor);
    this.behind = false;
    // A change that writes out the same body (the empty paragraph the editor keeps at the end of a
    // document ending in a list, an edit undone) is no change of the note.
    if (markdown === this.known) return;
    this.known = markdown;
    this.deliver(markdown);
  }

  private cancel(): void {
    if (this.timer !== null) window.clearTimeout(this.timer);
    this.timer = null;
  }
}
