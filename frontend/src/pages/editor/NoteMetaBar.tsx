import { FolderOutlined, TagOutlined } from '@ant-design/icons';
import { Divider, Select, Tag as TagChip } from 'antd';
import { useState, type KeyboardEvent } from 'react';
import type { Folder, Tag } from '../../api/types';

export interface FolderOption {
  label: string;
  value: number;
}

/** Every folder of the tree, depth first, labelled with its ancestors' names: "A / B". */
export function folderOptions(folders: Folder[], ancestors: string[] = []): FolderOption[] {
  return folders.flatMap((folder) => {
    const path = [...ancestors, folder.name];
    return [{ label: path.join(' / '), value: folder.id }, ...folderOptions(folder.children ?? [], path)];
  });
}

interface NoteMetaBarProps {
  folderId: number | null;
  folders: FolderOption[];
  noteTags: Tag[];
  allTags: Tag[];
  onMove: (folderId: number | null) => void;
  onTagsChange: (tagIds: number[]) => void;
  onCreateTag: (name: string) => void;
}

/** The note's folder and tags, under the title. */
export function NoteMetaBar({ folderId, folders, noteTags, allTags, onMove, onTagsChange, onCreateTag }: NoteMetaBarProps) {
  const [search, setSearch] = useState('');
  const typed = search.trim();
  const creatable = typed !== '' && !allTags.some((tag) => tag.name === typed);
  const noteTagIds = noteTags.map((tag) => tag.id);

  const create = () => {
    onCreateTag(typed);
    setSearch('');
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && creatable) {
      event.preventDefault();
      event.stopPropagation();
      create();
    }
  };

  return (
    <div className="note-meta-bar">
      <FolderOutlined className="note-meta-icon" />
      <Select
        size="small"
        className="note-meta-folder"
        placeholder="选择文件夹"
        allowClear
        showSearch={{ optionFilterProp: 'label' }}
        value={folderId ?? undefined}
        options={folders}
        onChange={(value: number | undefined) => onMove(value ?? null)}
      />
      <Divider type="vertical" />
      <TagOutlined className="note-meta-icon" />
      {noteTags.map((tag) => (
        <TagChip
          key={tag.id}
          color={tag.color ?? undefined}
          closable
          className="note-meta-tag"
          onClose={(event) => {
            event.preventDefault();
            onTagsChange(noteTagIds.filter((id) => id !== tag.id));
          }}
        >
          {tag.name}
        </TagChip>
      ))}
      <Select
        mode="multiple"
        size="small"
        variant="borderless"
        className="note-meta-tag-picker"
        popupMatchSelectWidth={240}
        placeholder={allTags.length === 0 ? '输入标签名后回车创建' : '+ 添加 / 搜索 / 新建'}
        value={noteTagIds}
        maxTagCount={0}
        maxTagPlaceholder={() => '+ 添加'}
        options={allTags.map((tag) => ({ label: tag.name, value: tag.id }))}
        showSearch={{
          searchValue: search,
          onSearch: setSearch,
          filterOption: (input, option) => String(option?.label ?? '').toLowerCase().includes(input.toLowerCase()),
        }}
        onInputKeyDown={onKeyDown}
        onChange={(ids: number[]) => {
          setSearch('');
          onTagsChange(ids);
        }}
        // With a typed name the list must stay open for the create row below it.
        notFoundContent={typed === '' ? '输入标签名后从下方点击创建' : <span className="note-meta-nothing" />}
        popupRender={(menu) => (
          <>
            {menu}
            {creatable && (
              <div
                className="note-meta-create-tag"
                role="button"
                onMouseDown={(event) => event.preventDefault()}
                onClick={create}
              >
                + 创建标签「{typed}」
              </div>
            )}
          </>
        )}
      />
    </div>
  );
}
