import {
  AlignCenterOutlined,
  AlignLeftOutlined,
  AlignRightOutlined,
  BoldOutlined,
  CheckSquareOutlined,
  CodeOutlined,
  DeleteOutlined,
  DisconnectOutlined,
  HighlightOutlined,
  InsertRowBelowOutlined,
  InsertRowRightOutlined,
  ItalicOutlined,
  LineOutlined,
  LinkOutlined,
  MenuOutlined,
  OrderedListOutlined,
  PictureOutlined,
  RedoOutlined,
  StrikethroughOutlined,
  TableOutlined,
  UnderlineOutlined,
  UndoOutlined,
  UnorderedListOutlined,
} from '@ant-design/icons';
import type { Editor } from '@tiptap/core';
import { useEditorState } from '@tiptap/react';
import { Tooltip } from 'antd';
import { Fragment, type ReactNode } from 'react';

interface ToolbarButton {
  title: string;
  icon: ReactNode;
  run: (editor: Editor) => void;
  active?: (editor: Editor) => boolean;
}

function TextIcon({ children }: { children: string }) {
  return <span className="editor-toolbar-text-icon">{children}</span>;
}

function QuoteIcon() {
  return <span className="editor-toolbar-text-icon editor-toolbar-quote">❝</span>;
}

function groups(onInsertLink: () => void, onInsertImage: () => void): ToolbarButton[][] {
  const heading = (level: 1 | 2 | 3): ToolbarButton => ({
    title: `标题 ${level}`,
    icon: <TextIcon>{`H${level}`}</TextIcon>,
    run: (e) => e.chain().focus().toggleHeading({ level }).run(),
    active: (e) => e.isActive('heading', { level }),
  });
  const align = (title: string, icon: ReactNode, value: string): ToolbarButton => ({
    title,
    icon,
    run: (e) => e.chain().focus().setTextAlign(value).run(),
    active: (e) => e.isActive({ textAlign: value }),
  });
  return [
    [
      { title: '撤销', icon: <UndoOutlined />, run: (e) => e.chain().focus().undo().run() },
      { title: '重做', icon: <RedoOutlined />, run: (e) => e.chain().focus().redo().run() },
    ],
    [heading(1), heading(2), heading(3)],
    [
      { title: '粗体', icon: <BoldOutlined />, run: (e) => e.chain().focus().toggleBold().run(), active: (e) => e.isActive('bold') },
      { title: '斜体', icon: <ItalicOutlined />, run: (e) => e.chain().focus().toggleItalic().run(), active: (e) => e.isActive('italic') },
      { title: '下划线', icon: <UnderlineOutlined />, run: (e) => e.chain().focus().toggleUnderline().run(), active: (e) => e.isActive('underline') },
      { title: '删除线', icon: <StrikethroughOutlined />, run: (e) => e.chain().focus().toggleStrike().run(), active: (e) => e.isActive('strike') },
      { title: '高亮', icon: <HighlightOutlined />, run: (e) => e.chain().focus().toggleHighlight().run(), active: (e) => e.isActive('highlight') },
      { title: '行内代码', icon: <CodeOutlined />, run: (e) => e.chain().focus().toggleCode().run(), active: (e) => e.isActive('code') },
    ],
    [
      { title: '无序列表', icon: <UnorderedListOutlined />, run: (e) => e.chain().focus().toggleBulletList().run(), active: (e) => e.isActive('bulletList') },
      { title: '有序列表', icon: <OrderedListOutlined />, run: (e) => e.chain().focus().toggleOrderedList().run(), active: (e) => e.isActive('orderedList') },
      { title: '任务列表', icon: <CheckSquareOutlined />, run: (e) => e.chain().focus().toggleTaskList().run(), active: (e) => e.isActive('taskList') },
      { title: '引用', icon: <QuoteIcon />, run: (e) => e.chain().focus().toggleBlockquote().run(), active: (e) => e.isActive('blockquote') },
      { title: '代码块', icon: <TextIcon>{'</>'}</TextIcon>, run: (e) => e.chain().focus().toggleCodeBlock().run(), active: (e) => e.isActive('codeBlock') },
    ],
    [
      align('左对齐', <AlignLeftOutlined />, 'left'),
      align('居中', <AlignCenterOutlined />, 'center'),
      align('右对齐', <AlignRightOutlined />, 'right'),
      align('两端对齐', <MenuOutlined />, 'justify'),
    ],
    [
      { title: '插入表格', icon: <TableOutlined />, run: (e) => e.chain().focus().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run() },
      { title: '添加列', icon: <InsertRowRightOutlined />, run: (e) => e.chain().focus().addColumnAfter().run() },
      { title: '添加行', icon: <InsertRowBelowOutlined />, run: (e) => e.chain().focus().addRowAfter().run() },
      { title: '删除表格', icon: <DeleteOutlined />, run: (e) => e.chain().focus().deleteTable().run() },
    ],
    [
      { title: '插入链接', icon: <LinkOutlined />, run: (e) => (e.commands.focus(), onInsertLink()), active: (e) => e.isActive('link') },
      { title: '移除链接', icon: <DisconnectOutlined />, run: (e) => e.chain().focus().extendMarkRange('link').unsetLink().run() },
      { title: '插入图片', icon: <PictureOutlined />, run: (e) => (e.commands.focus(), onInsertImage()) },
      { title: '分割线', icon: <LineOutlined />, run: (e) => e.chain().focus().setHorizontalRule().run() },
    ],
  ];
}

/** The formatting buttons above the text, in seven groups. */
export function EditorToolbar({
  editor,
  onInsertLink,
  onInsertImage,
}: {
  editor: Editor;
  onInsertLink: () => void;
  onInsertImage: () => void;
}) {
  const buttonGroups = groups(onInsertLink, onInsertImage);
  // Only the highlighted states re-render the toolbar, not every keystroke.
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) => buttonGroups.map((group) => group.map((b) => (b.active ? b.active(e) : false)).join()).join('|'),
  });
  const activeFlags = active.split('|').map((g) => g.split(',').map((v) => v === 'true'));

  return (
    <div className="editor-toolbar" role="toolbar">
      {buttonGroups.map((group, g) => (
        <Fragment key={g}>
          {g > 0 && <span className="editor-toolbar-divider" />}
          {group.map((button, b) => (
            <Tooltip key={button.title} title={button.title} mouseEnterDelay={0.5}>
              <button
                type="button"
                aria-label={button.title}
                className={activeFlags[g]?.[b] ? 'editor-toolbar-button editor-toolbar-button-active' : 'editor-toolbar-button'}
                // Keeps the selection in the editor while the button is pressed.
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => button.run(editor)}
              >
                {button.icon}
              </button>
            </Tooltip>
          ))}
        </Fragment>
      ))}
    </div>
  );
}
