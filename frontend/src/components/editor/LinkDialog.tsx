// The toolbar's "插入链接": sets the link over the linked text at the caret, or removes it when
// the address is left empty.
import type { Editor } from '@tiptap/core';
import { Input, Modal } from 'antd';
import { useEffect, useState } from 'react';
import { useDialogHoldingText } from '../dialogHoldingText';

export function LinkDialog({ editor, open, onClose }: { editor: Editor; open: boolean; onClose(): void }) {
  const [href, setHref] = useState('');
  // The address the dialog opened with: an address typed over it is kept from a stray click.
  const [initial, setInitial] = useState('');
  const { setHoldsText, closing } = useDialogHoldingText(open);

  // Every opening starts from the link at the caret (empty when there is none).
  useEffect(() => {
    if (!open) return;
    const address = (editor.getAttributes('link').href as string | undefined) ?? '';
    setHref(address);
    setInitial(address);
  }, [open, editor]);

  const type = (address: string) => {
    setHref(address);
    setHoldsText(address !== initial);
  };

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
    <Modal
      title="插入链接"
      width={420}
      open={open}
      okText="确定"
      cancelText="取消"
      onOk={apply}
      onCancel={close}
      {...closing}
      destroyOnHidden
      className="link-dialog"
    >
      <Input
        autoFocus
        value={href}
        placeholder="请输入链接地址，如 https://example.com"
        onChange={(event) => type(event.target.value)}
        onPressEnter={apply}
      />
      <div className="note-editor-link-note">留空并确定将移除当前链接</div>
    </Modal>
  );
}
