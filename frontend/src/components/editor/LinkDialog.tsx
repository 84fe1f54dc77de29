// The toolbar's "插入链接": sets the link over the linked text at the caret, or removes it when
// the address is left empty.
import type { Editor } from '@tiptap/core';
import { Input, Modal } from 'antd';
import { useEffect, useState } from 'react';

export function LinkDialog({ editor, open, onClose }: { editor: Editor; open: boolean; onClose(): void }) {
  const [href, setHref] = useState('');

  // Every opening starts from the link at the caret (empty when there is none).
  useEffect(() => {
    if (open) setHref((editor.getAttributes('link').href as string | undefined) ?? '');
  }, [open, editor]);

  const close = () => {
    onClose();
    setHref('');
  };

  const apply = () => {
    const address = href.trim();
    const chain = editor.chain().focus().extendMarkRange('link');
    if (address) chain.setLink({ href: address }).run();
    else chain.unsetLink().run();
    close();
  };

  return (
    <Modal title="插入链接" width={420} open={open} okText="确定" cancelText="取消" onOk={apply} onCancel={close} destroyOnHidden>
      <Input
        autoFocus
        value={href}
        placeholder="请输入链接地址，如 https://example.com"
        onChange={(event) => setHref(event.target.value)}
        onPressEnter={apply}
      />
      <div className="note-editor-link-note">留空并确定将移除当前链接</div>
    </Modal>
  );
}
