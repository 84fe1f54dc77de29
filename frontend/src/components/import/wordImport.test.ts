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
    ['image/x-emf', 'emf'],
    ['image/x-wmf', 'wmf'],
    ['IMAGE/X-WMF', 'wmf'],
    ['image/vnd.microsoft.icon', 'icon'],
    ['null', 'bin'],
    ['application/octet-stream', 'bin'],
  ])('a picture of type %s is stored as .%s', (type, ext) => {
    expect(imageExtension(type)).toBe(ext);
    expect(wordImageFileName(4, type, 1700000000000)).toBe(`word-1700000000000-4.${ext}`);
  });
});

describe('storing the pictures of a converted document', () => {
  const png = (data: string, alt = '') => `<img${alt ? ` alt="${alt}"` : ''} src="data:image/png;base64,${data}" />`;

  it('finds every base64 picture, of any type, in order', () => {
    const html =
      `<p>${png('AAAA', 'one')}</p>` +
      '<img src="data:image/x-emf;base64,BBBB" />' +
      '<img src="data:image/svg+xml;base64,CCCC">' +
      '<img src="https://example.org/a.png">' +
      "<img alt='w' src='data:image/x-wmf;base64,DDDD'>" +
      '<img src="data:null;base64,EEEE">';
    expect(embeddedPictures(html).map((p) => [p.contentType, p.base64])).toEqual([
      ['image/png', 'AAAA'],
      ['image/x-emf', 'BBBB'],
      ['image/svg+xml', 'CCCC'],
      ['image/x-wmf', 'DDDD'],
      ['null', 'EEEE'],
    ]);
  });

  it('names a picture that fails to store and leaves a mark in its place, never its bytes', async () => {
    const html = `<p>一</p>${png('AAAA', 'first')}<p>二</p>${png('BBBB')}<p>三</p>${png('CCCC', 'third')}`;
    const names: string[] = [];
    const failures: string[] = [];
    const out = await storeEmbeddedPictures(
      html,
      async (fileName, base64) => {
        names.push(fileName);
        if (base64 === 'BBBB') throw '磁盘已满';
        return `/data/images/7/${base64}.png`;
      },
      () => 1000,
      failures,
    );
    expect(names).toEqual(['word-1000-0.png', 'word-1000-1.png', 'word-1000-2.png']);
    expect(out).toBe(
      '<p>一</p><img alt="first" src="asset://localhost/%2Fdata%2Fimages%2F7%2FAAAA.png" />' +
        '<p>二</p>【图片未能保存：第 2 张，image/png】' +
        '<p>三</p><img alt="third" src="asset://localhost/%2Fdata%2Fimages%2F7%2FCCCC.png" />',
    );
    expect(failures).toEqual(['第 2 张图片（image/png）未能保存: 磁盘已满']);
    expect(out).not.toContain('data:');
  });

  it('stores pictures of the types browsers do not show, under their own extensions', async () => {
    const html = '<p><img src="data:image/x-emf;base64,AQID" /></p><p><img src="data:image/png;base64,BAUG" /></p>';
    const names: string[] = [];
    const out = await storeEmbeddedPictures(html, async (fileName) => `/p/${names.push(fileName)}`, () => 5);
    expect(names).toEqual(['word-5-0.emf', 'word-5-1.png']);
    expect(out).toBe('<p><img src="asset://localhost/%2Fp%2F1" /></p><p><img src="asset://localhost/%2Fp%2F2" /></p>');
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
