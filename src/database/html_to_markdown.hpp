#pragma once

#include <string>
#include <string_view>

namespace cairnote::database {

// Turns a note body stored as the editor's HTML into the Markdown form the note editor reads and
// writes: tight "-" lists, "- [ ]" task items, fenced code with its language, pipe tables for simple
// tables, and raw HTML for what Markdown cannot hold (highlights, underlines, images, merged tables).
// Text is escaped so that it reads back as the same text.
//
// It cannot fail: broken HTML, plain text and empty input all give some Markdown, and no input makes
// it throw or exhaust the stack. Blocks are separated by one blank line; there is no trailing newline.
std::string html_to_markdown(std::string_view html);

}  // namespace cairnote::database
