import Markdown from 'react-markdown';

/**
 * An answer of the assistant as plain CommonMark. HTML inside the text is shown as text, and
 * link and image addresses other than relative ones or http, https, irc, ircs, mailto and xmpp
 * become empty (the renderer's own address rule).
 */
export function AiMarkdown({ text }: { text: string }) {
  return (
    <div className="ai-markdown">
      <Markdown>{text}</Markdown>
    </div>
  );
}
