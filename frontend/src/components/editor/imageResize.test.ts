// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { editorMarkdown } from './extensions';
import { safeImageStyle } from './imageResize';
import { editorsForTests } from './testEditors';

const load = editorsForTests();
const SRC = 'asset://localhost/%2Fdata%2Fa.png';

function mouse(target: EventTarget, type: string, clientX = 0) {
  target.dispatchEvent(new MouseEvent(type, { clientX, bubbles: true, cancelable: true }));
}

describe('a picture placed after it was resized', () => {
  it.each([
    ['left', 'flex-start'],
    ['center', 'center'],
    ['right', 'flex-end'],
  ])('keeps its width when moved %s', (position, justify) => {
    const editor = load(`<img src="${SRC}">`);
    const view = editor.view.dom;
    // Dragged by its lower right corner to 300 px (the test's page lays nothing out: the picture
    // starts at no width).
    mouse(view.querySelector('.image-resize-handle-se')!, 'mousedown', 0);
    mouse(document, 'mousemove', 300);
    mouse(document, 'mouseup', 300);
    expect(editorMarkdown(editor)).toBe(`<img src="${SRC}" width="300" containerstyle="width: 300px;" wrapperstyle="display: flex; justify-content: flex-start;">`);

    mouse(view.querySelector(`.image-resize-position-${position}`)!, 'mousedown');
    expect(editorMarkdown(editor)).toBe(
      `<img src="${SRC}" width="300" containerstyle="width: 300px;" wrapperstyle="display: flex; justify-content: ${justify};">`,
    );
    expect(view.querySelector('img')!.getAttribute('width')).toBe('300');
    expect((view.querySelector('.image-resize-container') as HTMLElement).style.width).toBe('300px');
  });
});

describe('the stored styles of a picture on the page', () => {
  it.each([
    ['what the editor writes', 'display: flex; justify-content: center;', 'display: flex; justify-content: center;'],
    ['a width', 'width: 320px;', 'width: 320px;'],
    ['size, float, margins and alignment', 'WIDTH: 50%; height:auto; float: right; margin: 0 auto; margin-top: 1.5em; text-align: center', 'width: 50%; height: auto; float: right; margin: 0 auto; margin-top: 1.5em; text-align: center;'],
    ['a window-covering overlay', 'position: fixed; inset: 0; z-index: 99999; width: 100vw; height: 100vh; background: red', ''],
    ['a negative margin', 'margin: -400px 0 0 0; margin-left: -50px', ''],
    ['values that smuggle more in', 'width: 10px !important; display: flex; position: absolute; float: left url(x)', 'display: flex;'],
    ['a background image', "background-image: url('https://example.org/track.png'); width: expression(alert(1))", ''],
    ['nothing', null, ''],
  ])('%s', (_name, style, shown) => {
    expect(safeImageStyle(style)).toBe(shown);
  });

  it('drops the rest of a stored style in the editor and keeps the stored text', () => {
    const stored = `<img src="${SRC}" containerstyle="position: fixed; top: 0; left: 0; width: 300px;" wrapperstyle="display: flex; position: fixed; inset: 0; z-index: 99999;">`;
    const editor = load(stored);
    const wrapper = editor.view.dom.querySelector('.image-resize-wrapper') as HTMLElement;
    const container = editor.view.dom.querySelector('.image-resize-container') as HTMLElement;
    expect(wrapper.getAttribute('style')).toBe('display: flex;');
    expect(container.getAttribute('style')).toBe('width: 300px;');
    expect(editorMarkdown(editor)).toBe(stored);
  });
});
