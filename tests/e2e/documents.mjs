// Documents the import tests feed the interface, written by the tests themselves: a PDF by hand,
// a Word .docx with python's zipfile, a legacy .doc by LibreOffice from such a .docx.
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** A one-page PDF with one line of text, written by hand with its cross-reference table. */
export function minimalPdf(text) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const stream = `BT /F1 24 Tf 40 100 Td (${text}) Tj ET`;
  objects[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// Writes the .docx described by the JSON on standard input: a heading, then per block either a
// paragraph ({"text"}) or a picture ({"picture": [r, g, b], "alt", "format"}), a small solid PNG
// made here, or with "format": "emf" a Windows metafile that fills a rectangle in that colour.
const DOCX_WRITER = String.raw`
import json, struct, sys, zipfile, zlib
from xml.sax.saxutils import escape

spec = json.load(sys.stdin)

def png(rgb, size=8):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    row = b'\x00' + bytes(rgb) * size
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(row * size)) + chunk(b'IEND', b''))

def emf(rgb, size=8):
    # Header, a brush of the colour selected, a rectangle, end of file: each record its type and
    # its size, then its fields.
    def record(kind, fields):
        return struct.pack('<II', kind, 8 + len(fields)) + fields
    bounds = struct.pack('<4i', 0, 0, size - 1, size - 1)
    frame = struct.pack('<4i', 0, 0, size * 26, size * 26)
    body = (record(39, struct.pack('<I', 1) + struct.pack('<I', 0) + bytes(rgb) + b'\x00' + struct.pack('<I', 0))
            + record(37, struct.pack('<I', 1))
            + record(43, bounds)
            + record(14, struct.pack('<III', 0, 16, 20)))
    header_size = 88
    total = header_size + len(body)
    header = struct.pack('<II', 1, header_size) + bounds + frame + struct.pack('<IIIIHHIII', 0x464D4520, 0x10000, total, 5, 2, 0, 0, 0, 0) \
        + struct.pack('<ii', 1024, 768) + struct.pack('<ii', 320, 240)
    return header + body

W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
body, rels, media = [], [], []
body.append('<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>%s</w:t></w:r></w:p>' % escape(spec['heading']))
for block in spec['blocks']:
    if 'text' in block:
        body.append('<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % escape(block['text']))
        continue
    n = len(media) + 1
    ext = block.get('format', 'png')
    media.append(('word/media/image%d.%s' % (n, ext), (emf if ext == 'emf' else png)(block['picture'])))
    rels.append('<Relationship Id="rIdImg%d" Type="%s/image" Target="media/image%d.%s"/>' % (n, R, n, ext))
    body.append(
        '<w:p><w:r><w:drawing><wp:inline><wp:extent cx="76200" cy="76200"/>'
        '<wp:docPr id="%d" name="Picture %d" descr="%s"/>'
        '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
        '<pic:pic><pic:nvPicPr><pic:cNvPr id="%d" name="image%d"/><pic:cNvPicPr/></pic:nvPicPr>'
        '<pic:blipFill><a:blip r:embed="rIdImg%d"/></pic:blipFill>'
        '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="76200" cy="76200"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr>'
        '</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>'
        % (n, n, escape(block.get('alt', '')), n, n, n))

document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<w:document xmlns:w="%s" xmlns:r="%s"'
    ' xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"'
    ' xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
    ' xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">'
    '<w:body>%s<w:sectPr/></w:body></w:document>') % (W, R, ''.join(body))
styles = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles xmlns:w="%s">'
    '<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style></w:styles>') % W

with zipfile.ZipFile(spec['path'], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml',
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Default Extension="png" ContentType="image/png"/>'
        '<Default Extension="emf" ContentType="image/x-emf"/>'
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
        '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>'
        '</Types>')
    z.writestr('_rels/.rels',
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="%s/officeDocument" Target="word/document.xml"/></Relationships>' % R)
    z.writestr('word/_rels/document.xml.rels',
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rIdStyles" Type="%s/styles" Target="styles.xml"/>%s</Relationships>' % (R, ''.join(rels)))
    z.writestr('word/document.xml', document)
    z.writestr('word/styles.xml', styles)
    for name, data in media:
        z.writestr(name, data)
`;

/** Writes a .docx at `file`: a heading, then paragraphs ({text}) and pictures ({picture: [r, g, b], alt}). */
export async function writeDocx(file, { heading, blocks }) {
  const child = execFile('python3', ['-c', DOCX_WRITER]);
  const done = new Promise((resolve, reject) => {
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`writing ${file} failed: ${stderr}`))));
  });
  child.stdin.end(JSON.stringify({ path: file, heading, blocks }));
  await done;
  return file;
}

/**
 * Turns a .docx into a legacy .doc beside it with LibreOffice, under a profile of its own so it
 * never meets the backend's own conversions.
 */
export async function convertToDoc(docx) {
  const profile = await mkdtemp(path.join(tmpdir(), 'cairnote-soffice-'));
  try {
    await run('soffice', [
      `-env:UserInstallation=file://${profile}`,
      '--headless',
      '--convert-to',
      'doc',
      '--outdir',
      path.dirname(docx),
      docx,
    ]);
  } finally {
    await rm(profile, { recursive: true, force: true });
  }
  return docx.replace(/\.docx$/, '.doc');
}
