// A long note written out as Markdown in runs of blocks, each kept with its blocks. The stock
// writer keeps its output in one string that it reads back at every step and gathers its node and
// mark writers anew on every call, so writing out a 1 MB note cost about 200 ms on every save and
// every pause in typing; here only the runs an edit touched are written again, and the others are
// written ahead while the page is idle.
import { Extension, type Editor } from '@tiptap/core';
import { Fragment, type Node as ProseMirrorNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { isReading } from './bodyPieces';
import { whenIdle, type IdleDeadline, type IdleHandle } from './idle';
import { FRONT_MATTER, keptMarkupAsSource } from './keptMarkup';
import { fixedMarkdownWriter as markdownWriter, type MarkdownSerializer } from './markdownLibrary';
import { finishReading } from './markdownReader';

// Top-level blocks written by one run of the Markdown writer, at most. The writer keeps its
// output in one string that it reads back at every step, which costs time in proportion to the
// output so far: a long note is written in runs that each start from an empty string.
const BLOCKS_PER_RUN = 256;
// A run also ends, about once in this many places where one may end, before a block chosen by
// chance when the block is first seen. The places stay with the blocks, not with their count, so
// an edit changes only the runs around it, and each other run is written as it was last time.
const RUN_END_ONE_IN = 16;
// A document of no more blocks than this is written in one run: that costs little.
const WHOLE_UPTO = 64;

/** Whether the writer's first step on `block` is to close the block before it (a blank line). */
function opensWithWrite(block: ProseMirrorNode): boolean {
  if (block.type.name === 'heading') return true;
  return block.type.name === 'paragraph' && block.firstChild?.isText === true;
}

const runEnds = new WeakMap<ProseMirrorNode, boolean>();

function endsRunBefore(block: ProseMirrorNode): boolean {
  let ends = runEnds.get(block);
  if (ends === undefined) runEnds.set(block, (ends = Math.random() * RUN_END_ONE_IN < 1));
  return ends;
}

/** The runs of top-level blocks a long document is written in. */
function* blockRuns(doc: ProseMirrorNode, blocksPerRun: number): Generator<ProseMirrorNode[]> {
  let run: ProseMirrorNode[] = [];
  for (let i = 0; i < doc.childCount; i++) {
    const block = doc.child(i);
    // The writer puts nothing between front matter and the block after it: they stay in one run.
    const afterFrontMatter = run.length === 1 && run[0].type.name === FRONT_MATTER;
    if (run.length > 0 && !afterFrontMatter && opensWithWrite(block) && (run.length >= blocksPerRun || endsRunBefore(block))) {
      yield run;
      run = [];
    }
    run.push(block);
  }
  yield run;
}

interface WrittenRun {
  writer: MarkdownSerializer;
  blocks: readonly ProseMirrorNode[];
  text: string;
}

// Each run as last written, under its first block. Blocks an edit did not touch are the same
// objects in the next document.
const writtenRuns = new WeakMap<ProseMirrorNode, WrittenRun>();

function isWritten(writer: MarkdownSerializer, blocks: ProseMirrorNode[]): WrittenRun | null {
  const known = writtenRuns.get(blocks[0]);
  if (!known || known.writer !== writer || known.blocks.length !== blocks.length) return null;
  return known.blocks.every((block, i) => block === blocks[i]) ? known : null;
}

/** Writes a run and keeps its text with its blocks. */
function keepRun(writer: MarkdownSerializer, blocks: ProseMirrorNode[]): string {
  const text = keptMarkupAsSource(writer.serialize(Fragment.from(blocks)));
  writtenRuns.set(blocks[0], { writer, blocks, text });
  return text;
}

function writeRun(writer: MarkdownSerializer, blocks: ProseMirrorNode[]): string {
  return isWritten(writer, blocks)?.text ?? keepRun(writer, blocks);
}

/**
 * The document as the stored body format, with all of a body still being read in: the same text
 * as one run of the writer, as a long document is written in runs that break only before a
 * heading or a paragraph starting with text, where the writer puts exactly the line ends joined
 * here. A run whose blocks are all as they were is not written again.
 */
export function editorMarkdown(editor: Editor, blocksPerRun = BLOCKS_PER_RUN): string {
  finishReading(editor);
  const writer = markdownWriter(editor);
  const { doc } = editor.state;
  if (doc.childCount <= Math.min(blocksPerRun, WHOLE_UPTO)) return keptMarkupAsSource(writer.serialize(doc));
  const pieces: string[] = [];
  let atLineStart = true;
  for (const run of blockRuns(doc, blocksPerRun)) {
    const text = writeRun(writer, run);
    // The writer's close of the block before: a line end unless at the start of a line, then an
    // empty line.
    if (pieces.length > 0) pieces.push(atLineStart ? '\n' : '\n\n');
    pieces.push(text);
    if (text !== '') atLineStart = text.endsWith('\n');
    else if (pieces.length > 1) atLineStart = true;
  }
  return pieces.join('');
}

// The longest the writer works ahead at a time: a key pressed meanwhile waits for it.
const AHEAD_SLICE_MS = 6;

/**
 * Writes the runs of a long document while the page is idle, once the whole body is in and after
 * each change: a save or a pause in typing then only writes the runs an edit touched since, where
 * the first save after opening a 1 MB note wrote all of it (about 200 ms).
 */
export const RunsWrittenAhead = Extension.create({
  name: 'runsWrittenAhead',
  addProseMirrorPlugins() {
    const editor = this.editor;
    return [
      new Plugin({
        key: new PluginKey('runsWrittenAhead'),
        view: (view) => {
          let pending: IdleHandle | null = null;
          let written: ProseMirrorNode | null = null;
          const step = (deadline: IdleDeadline) => {
            pending = null;
            const { doc } = view.state;
            if (view.isDestroyed || isReading(view.state) || doc === written) return;
            const writer = markdownWriter(editor);
            const until = performance.now() + AHEAD_SLICE_MS;
            for (const run of blockRuns(doc, BLOCKS_PER_RUN)) {
              if (isWritten(writer, run)) continue;
              if (deadline.timeRemaining() < 1 || performance.now() > until) {
                pending = whenIdle(step);
                return;
              }
              keepRun(writer, run);
            }
            written = doc;
          };
          const update = () => {
            const { doc } = view.state;
            if (pending || doc === written || doc.childCount <= WHOLE_UPTO || isReading(view.state)) return;
            pending = whenIdle(step);
          };
          update();
          return { update, destroy: () => pending?.cancel() };
        },
      }),
    ];
  },
});
