import { Modal, Spin } from 'antd';
import { useEffect, useState } from 'react';
import { readFileAsBase64 } from '../../api/commands';

interface PdfViewerProps {
  open: boolean;
  title: string;
  path: string;
  onClose: () => void;
}

function base64ToBytes(base64: string): Uint8Array {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/**
 * Draws the attached PDF page by page inside the page itself. The reader and its worker are the
 * interface's own files, so the page's script policy stays as strict as everywhere else and no
 * frame of local files is needed.
 */
async function renderPdf(path: string, into: HTMLElement, cancelled: () => boolean): Promise<void> {
  const [pdfjs, worker] = await Promise.all([
    import('pdfjs-dist/legacy/build/pdf.mjs'),
    import('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url'),
  ]);
  pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
  const data = base64ToBytes(await readFileAsBase64(path));
  const task = pdfjs.getDocument({ data, isEvalSupported: false, useSystemFonts: true });
  const document_ = await task.promise;
  try {
    const width = Math.max(320, into.clientWidth - 32);
    for (let number = 1; number <= document_.numPages && !cancelled(); number++) {
      const page = await document_.getPage(number);
      const unscaled = page.getViewport({ scale: 1 });
      const scale = width / unscaled.width;
      const ratio = window.devicePixelRatio || 1;
      const viewport = page.getViewport({ scale: scale * ratio });
      const canvas = document.createElement('canvas');
      canvas.className = 'pdf-viewer-page';
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      canvas.style.width = `${Math.floor(viewport.width / ratio)}px`;
      canvas.dataset.page = String(number);
      into.append(canvas);
      await page.render({ canvas, viewport }).promise;
    }
  } finally {
    void task.destroy();
  }
}

/** The attached PDF of a note, in a dialog. */
export function PdfViewer({ open, title, path, onClose }: PdfViewerProps) {
  // The dialog draws its body after it opens, so the pages' element arrives through a callback.
  const [target, setTarget] = useState<HTMLDivElement | null>(null);
  const [state, setState] = useState<{ loading: boolean; error: string | null }>({ loading: true, error: null });

  useEffect(() => {
    if (!open || !target) return;
    let cancelled = false;
    target.replaceChildren();
    setState({ loading: true, error: null });
    renderPdf(path, target, () => cancelled).then(
      () => !cancelled && setState({ loading: false, error: null }),
      (err: unknown) => !cancelled && setState({ loading: false, error: String(err) }),
    );
    return () => {
      cancelled = true;
    };
  }, [open, path, target]);

  return (
    <Modal
      open={open}
      title={title ? `${title} · 原始 PDF` : '原始 PDF'}
      footer={null}
      width="85%"
      style={{ top: 30 }}
      styles={{ body: { height: '78vh', padding: 0 } }}
      onCancel={onClose}
      destroyOnHidden
    >
      <div className="pdf-viewer" title="PDF 预览" role="document">
        {state.loading && <Spin className="pdf-viewer-spin" />}
        {state.error && <div className="pdf-viewer-error">打开失败: {state.error}</div>}
        <div ref={setTarget} className="pdf-viewer-pages" />
      </div>
    </Modal>
  );
}
