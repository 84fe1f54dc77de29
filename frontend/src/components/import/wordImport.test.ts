import { describe, expect, it } from 'vitest';
import { embeddedPictures, fileStem, imageExtension, isLegacyDoc, storeEmbeddedPictures, wordImageFileName } from './wordImport';

describe('Word import names', () => {
  it.each([
    ['/home/u/report.final.docx', 'report.final'],
    ['C:\\Users\\u\\方案.doc', '方案'],
    ['/home/u/.docx', '.docx'],
    ['/home/u/README', 'README'],
    ['/home/u/dir/', '未命名'],
    ['plain.docx', 'plain'],
  ])('the title of %s is %s', (path, title) => {
    expect(fileStem(path)).toBe(title);
  });

  it.each([
    ['a.doc', true],
    ['a.DOC', true],
    ['a.docx', false],
    ['a.Docx', false],
    ['doc', false],
  ])('%s is a legacy .doc: %s', (path, legacy) => {
    expect(isLegacyDoc(path)).toBe(legacy);
  });

  it.each([
    ['image/png', 'png'],
    ['image/jpeg', 'jpeg'],
    ['image/svg+xml', 'svg'],
    ['image/', 'png'],
    ['image/+xml', 'png'],
  ])('a picture of type %s is stored as .%s', (type, ext) => {
    expect(imageExtension(type)).toBe(ext);
    expect(wordImageFileName(4, type, 1700000000000)).toBe(`word-1700000000000-4.${ext}`);
  });
});

describe('storing the pictures of a converted document', () => {
  const png = (data: string, alt = '') => `<img${alt ? ` alt="${alt}"` : ''} src="data:image/png;base64,${data}" />`;

  it('finds only base64 pictures of plain image types, in order', () => {
    const html =
      `<p>${png('AAAA', 'one')}</p>` +
      '<img src="data:image/x-emf;base64,BBBB" />' +
      '<img src="data:image/svg+xml;base64,CCCC">' +
      '<img src="https://example.org/a.png">' +
      '<img src="data:text/plain;base64,DDDD">';
    expect(embeddedPictures(html).map((p) => [p.contentType, p.base64])).toEqual([
      ['image/png', 'AAAA'],
      ['image/svg+xml', 'CCCC'],
    ]);
  });

  it('keeps a picture that fails to store embedded, and counts it', async () => {
    const html = `<p>一</p>${png('AAAA', 'first')}<p>二</p>${png('BBBB')}<p>三</p>${png('CCCC', 'third')}`;
    const names: string[] = [];
    const out = await storeEmbeddedPictures(
      html,
      async (fileName, base64) => {
        names.push(fileName);
        if (base64 === 'BBBB') throw '磁盘已满';
        return `/data/images/7/${base64}.png`;
      },
      () => 1000,
    );
    expect(names).toEqual(['word-1000-0.png', 'word-1000-1.png', 'word-1000-2.png']);
    expect(out).toBe(
      '<p>一</p><img alt="first" src="asset://localhost/%2Fdata%2Fimages%2F7%2FAAAA.png" />' +
        `<p>二</p>${png('BBBB')}` +
        '<p>三</p><img alt="third" src="asset://localhost/%2Fdata%2Fimages%2F7%2FCCCC.png" />',
    );
  });

  it('replaces identical pictures one after another and leaves a body without pictures alone', async () => {
    const html = `${png('SAME')}<p>x</p>${png('SAME')}`;
    let n = 0;
    const out = await storeEmbeddedPictures(html, async () => `/p/${n++}.png`);
    expect(out).toBe('<img src="asset://localhost/%2Fp%2F0.png" /><p>x</p><img src="asset://localhost/%2Fp%2F1.png" />');

    const plain = '<p>没有图片</p>';
    expect(await storeEmbeddedPictures(plain, async () => '/never')).toBe(plain);
  });
});
