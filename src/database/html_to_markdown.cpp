/*
 * Turns an HTML string into Markdown text. `html_to_markdown` is the entry point. It calls
 * `convert`, which parses with gumbo, fills a `Block` tree through `ModelBuilder::build`, frees
 * the parse tree, and joins the lines from `markdown_children` with newlines. Block writers return
 * vectors of lines, so containers can prefix or indent their children's lines. Inline content goes
 * through `InlineWriter`, which emits tokens and then checks that every emphasis span would pair
 * the same way when read back. A table that a pipe table cannot hold is written as one line of
 * HTML by `html_block`.
 */
#include "database/html_to_markdown.hpp"

#include "core/unicode.hpp"

#include <gumbo.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The conversion runs in two passes. The first walks gumbo's tree with an explicit stack and builds a
// small document model shaped like the editor's own (paragraphs, headings, lists, items, quotes, code
// blocks, tables, images; text runs carrying a set of marks), mapping HTML the way the editor's HTML
// reader does: unknown elements are transparent, loose inline content gets a paragraph, whitespace
// collapses. The second pass writes the model as Markdown the way the editor's Markdown writer does.
//
// Container nesting in the model is capped (deeper lists, quotes and tables are flattened into the
// deepest allowed one), so the writer may recurse over the model, Markdown readers stay within their
// own nesting limits, and the indentation of deep lines cannot make the output grow quadratically.

namespace cairnote::database {
namespace {

// Checked by `open_container` against `depth() + reserve`, where `reserve` counts the levels the
// container may need below it: 1 for a quote, 2 for a list and item, 3 for a table, row and cell.
// At depth 30 a table asks for 33 > 32, so its content is flattened into the enclosing container.
constexpr std::size_t kMaxContainerDepth = 32;

// ---------------------------------------------------------------------------------------------------
// Document model

// Canonical nesting order of the marks, outermost first. Code is not in the list: it excludes every
// other mark, as in the editor, and is written as one atomic span.
enum class MarkKind { Link, Bold, Italic, Strike, Underline, Highlight };

struct Mark {
    // Equality compares `attr` too, so two adjacent links with different targets are different
    // marks and the writer closes one before opening the other.
    MarkKind kind;
    std::string attr;  // link target or highlight colour
    bool operator==(const Mark&) const = default;
};

struct Marks {
    // When set, no other mark applies; `current_marks` returns early with an empty list.
    bool code = false;
    std::vector<Mark> list;  // canonical order; empty for code
    bool operator==(const Marks&) const = default;
};

struct Inline {
    // A break carries no text and no marks; text runs are never empty, because `add_text` drops
    // runs that collapse to nothing.
    bool is_break = false;
    std::string text;
    Marks marks;
};

enum class BlockKind {
    // Root, Item, Row and Cell are containers only. Paragraph and Heading hold inlines, CodeBlock
    // holds raw text, and Rule and Image are leaves.
    Root, Paragraph, Heading, CodeBlock, Quote, BulletList, OrderedList, TaskList, Item, Rule, Image,
    Table, Row, Cell
};

struct Block {
    // One struct serves every kind; each field is meaningful only for the kinds named beside it.
    // Children are owned through `unique_ptr`, so raw pointers kept in `ModelBuilder` stay valid
    // as siblings are appended.
    explicit Block(BlockKind k) : kind(k) {}

    BlockKind kind;
    int level = 0;          // heading
    long long start = 1;    // ordered list
    bool checked = false;   // task item
    bool header = false;    // table cell
    long long colspan = 1;  // table cell
    long long rowspan = 1;  // table cell
    std::string colwidth;   // table cell
    std::string text;       // code block
    std::string language;   // code block
    std::vector<std::pair<std::string, std::string>> attributes;  // image
    std::vector<Inline> inlines;                                  // paragraph, heading
    std::vector<std::unique_ptr<Block>> children;                 // containers
};

bool is_list(BlockKind k) {
    // Bullet, ordered and task lists share item handling: `settle_to` finds any of them for an
    // `li`, and `content_container` gives any of them an implicit item.
    return k == BlockKind::BulletList || k == BlockKind::OrderedList || k == BlockKind::TaskList;
}

// ---------------------------------------------------------------------------------------------------
// Small text helpers

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_html_space(std::string_view s) {
    while (!s.empty() && is_html_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_html_space(s.back())) s.remove_suffix(1);
    return s;
}

const char* attribute(const GumboNode* node, const char* name) {
    // Returns null for non-element nodes and for a missing attribute. The pointer belongs to
    // gumbo's output and is valid only until that output is destroyed.
    if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? a->value : nullptr;
}

std::string escape_html_text(std::string_view s) {
    // Used for element content; quotes are left alone because this text never lands inside an
    // attribute value on its own.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Raw HTML in the Markdown must stay on one line: a blank line would end the HTML block.
            case '\n': out += "&#10;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string escape_html_attribute(std::string_view s) {
    // Works one byte at a time. Quotes, CR and tab are encoded here; every other byte goes through
    // `escape_html_text`, so `&`, `<`, `>` and newline are encoded too and the attribute stays on
    // one line.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '"') out += "&quot;";
        else if (c == '\r') out += "&#13;";
        else if (c == '\t') out += "&#9;";
        else out += escape_html_text(std::string_view(&c, 1));
    }
    return out;
}

std::optional<long long> parse_integer(std::string_view s) {
    // Surrounding HTML spaces are dropped first; "  +12px" gives 12.
    s = trim_html_space(s);
    // `from_chars` does not accept a leading '+', so it is removed here; a value that does not fit
    // in `long long` fails with an error code and yields nullopt.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || s.empty()) return std::nullopt;
    (void)end;  // trailing garbage ("3px") is ignored, as browsers do
    return value;
}

// ---------------------------------------------------------------------------------------------------
// First pass: HTML tree -> model

enum class MarkSlot { None, Link, Bold, Italic, Strike, Underline, Highlight, Code };

struct Frame {
    // One frame per node the walk descended into.
    const GumboNode* node;
    // Index of the next child to visit, so the walk resumes after a child's subtree is done.
    unsigned next_child = 0;
    bool block_tag = false;          // closes the open paragraph on entry and exit
    bool ends_code = false;          // leaving a pre element
    // When set, `leave` truncates `contexts_` back to this size. Implicit contexts pushed before
    // the mark was taken are not undone.
    std::size_t context_mark = SIZE_MAX;  // contexts to pop back to on exit
    MarkSlot mark = MarkSlot::None;
};

// Elements whose content is not note text.
bool skipped_tag(GumboTag tag) {
    // Returning true makes `enter_element` skip the element and all its descendants.
    switch (tag) {
        case GUMBO_TAG_HEAD: case GUMBO_TAG_TITLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE:
        case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED: case GUMBO_TAG_INPUT: case GUMBO_TAG_SELECT: case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_BUTTON: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_COL: case GUMBO_TAG_META:
        case GUMBO_TAG_LINK: case GUMBO_TAG_BASE: case GUMBO_TAG_SVG: case GUMBO_TAG_MATH:
        case GUMBO_TAG_CANVAS: case GUMBO_TAG_AUDIO: case GUMBO_TAG_VIDEO: case GUMBO_TAG_MAP:
            return true;
        default:
            return false;
    }
}

// Block-level elements that the editor does not know still end the paragraph around them.
bool block_tag(GumboTag tag) {
    // These elements start and end a paragraph. Inline elements that are not listed, such as span,
    // are walked through without a boundary.
    switch (tag) {
        case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_BODY: case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD:
        case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR: case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_H1:
        case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
        case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_HR: case GUMBO_TAG_HTML:
        case GUMBO_TAG_LEGEND: case GUMBO_TAG_LI: case GUMBO_TAG_LISTING: case GUMBO_TAG_MAIN:
        case GUMBO_TAG_MENU: case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P:
        case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_TD: case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH: case GUMBO_TAG_THEAD: case GUMBO_TAG_TR: case GUMBO_TAG_UL:
        case GUMBO_TAG_XMP:
            return true;
        default:
            return false;
    }
}

// A language name is written after the opening fence, so it must be one word without backticks.
std::string code_language(const GumboNode* pre) {
    // Only the first class word beginning with "language-" decides. If the rest of that word has a
    // disallowed character, the result is empty and later words are not tried. For class="hl
    // language-c++" the result is "c++".
    auto from_class = [](const GumboNode* node) -> std::string {
        const char* cls = attribute(node, "class");
        if (!cls) return {};
        std::string_view rest(cls);
        while (!rest.empty()) {
            while (!rest.empty() && is_html_space(rest.front())) rest.remove_prefix(1);
            std::size_t end = 0;
            while (end < rest.size() && !is_html_space(rest[end])) ++end;
            std::string_view word = rest.substr(0, end);
            rest.remove_prefix(end);
            constexpr std::string_view prefix = "language-";
            if (!word.starts_with(prefix)) continue;
            word.remove_prefix(prefix.size());
            bool valid = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '+' || c == '#' || c == '.';
            });
            return valid ? std::string(word) : std::string();
        }
        return {};
    };
    const GumboVector& kids = pre->v.element.children;
    // Only the first element child of the pre, usually its code element, is asked. Text nodes
    // before it are passed over, and the loop stops at that child even when it has no language.
    for (unsigned i = 0; i < kids.length; ++i) {
        auto* child = static_cast<const GumboNode*>(kids.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT) {
            std::string lang = from_class(child);
            if (!lang.empty()) return lang;
            break;
        }
    }
    // Falls back to the pre's own class when the first child gave nothing or there is no element
    // child.
    return from_class(pre);
}

// Link targets that would run code when followed are dropped; the link text stays.
std::optional<std::string> safe_link_target(const char* href) {
    // A missing href yields no link mark at all, so the text is written unlinked.
    if (!href) return std::nullopt;
    std::string target;
    // Control bytes and DEL are removed from the target that is kept, so they cannot split the
    // scheme from the rest.
    for (char c : trim_html_space(href))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) target += c;
    std::string squeezed;
    // The scheme test runs on a lower-cased copy without spaces, so "Java Script:alert(1)" is
    // caught as "javascript:".
    for (char c : core::to_lower(target))
        if (c != ' ') squeezed += c;
    for (std::string_view scheme : {"javascript:", "vbscript:", "data:"})
        if (squeezed.starts_with(scheme)) return std::nullopt;
    return target;
}

// Keeps the stack of open containers, the open paragraph or heading, the open code block, and
// counters for the active marks. The bottom context is the root and is not implicit, so
// `settle_to` never pops it.
class ModelBuilder {
public:
    explicit ModelBuilder(Block& root) { contexts_.push_back({&root, false}); }

    // Depth-first walk with an explicit stack, so deep HTML cannot exhaust the call stack. `enter`
    // runs when a node is reached and `leave` runs once all its children are done.
    void build(const GumboNode* document) {
        std::vector<Frame> stack;
        stack.push_back(Frame{document});
        while (!stack.empty()) {
            const GumboNode* node = stack.back().node;
            const GumboVector* kids = children_of(node);
            if (kids && stack.back().next_child < kids->length) {
                // The child index is advanced before the child is handled, so returning to this
                // frame picks up the following sibling.
                auto* child = static_cast<const GumboNode*>(kids->data[stack.back().next_child++]);
                Frame frame{child};
                // A node that is not descended into gets no frame and no `leave`. That is why
                // `enter` pushes marks and contexts only on paths that return true.
                if (enter(child, frame)) stack.push_back(frame);
                continue;
            }
            leave(stack.back());
            stack.pop_back();
        }
        // Closes the paragraph still open at the end of the document, which strips its trailing
        // spaces and breaks.
        finish_textblock();
    }

private:
    struct Context {
        Block* block;
        bool implicit;  // created for loose content, not by an element
    };

    static const GumboVector* children_of(const GumboNode* node) {
        // Text and other node kinds have no children, so a frame on such a node would be left
        // right away.
        if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
        if (node->type == GUMBO_NODE_ELEMENT) return &node->v.element.children;
        return nullptr;
    }

    // Returns whether the walk descends into the node.
    bool enter(const GumboNode* node, Frame& frame) {
        // Comments and any other node kinds contribute nothing.
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                add_text(node->v.text.text);
                return false;
            case GUMBO_NODE_ELEMENT:
                return enter_element(node, frame);
            default:
                return false;
        }
    }

    bool enter_element(const GumboNode* node, Frame& frame) {
        const GumboElement& el = node->v.element;
        // Elements in the SVG or MathML namespace are dropped with all their content, as are the
        // skipped HTML tags.
        if (el.tag_namespace != GUMBO_NAMESPACE_HTML || skipped_tag(el.tag)) return false;
        // Inside a pre every element is walked through without marks or blocks, so a nested p or
        // li contributes only its text.
        if (code_) {
            // Inside a code block only the text counts; line breaks become newlines.
            if (el.tag == GUMBO_TAG_BR) code_->text += '\n';
            return true;
        }
        if (el.tag == GUMBO_TAG_LABEL && inside_task_item(node)) return false;  // the checkbox

        switch (el.tag) {
            case GUMBO_TAG_P:
                start_textblock(BlockKind::Paragraph, 0);
                frame.block_tag = true;
                return true;
            case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
            case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
                // The level is the tag's distance from H1, so H3 gives 3.
                start_textblock(BlockKind::Heading, 1 + static_cast<int>(el.tag - GUMBO_TAG_H1));
                frame.block_tag = true;
                return true;
            case GUMBO_TAG_PRE:
                start_code(node);
                // Marks the frame whose `leave` closes the code block; elements nested inside the
                // pre never set it.
                frame.ends_code = true;
                frame.block_tag = true;
                return true;
            case GUMBO_TAG_BLOCKQUOTE:
                // A blockquote reserves one level, for the quote itself.
                open_container(frame, BlockKind::Quote, 1);
                return true;
            case GUMBO_TAG_UL:
            case GUMBO_TAG_OL:
                open_list(node, frame);
                return true;
            case GUMBO_TAG_LI:
                open_item(node, frame);
                return true;
            case GUMBO_TAG_TABLE:
                // A table reserves three levels for the table, a row and a cell.
                open_container(frame, BlockKind::Table, 3);
                return true;
            case GUMBO_TAG_TR:
                open_row(frame);
                return true;
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
                open_cell(node, frame);
                return true;
            case GUMBO_TAG_HR:
                // A rule has no content to walk, so there is no frame and no `leave`.
                add_leaf_block(std::make_unique<Block>(BlockKind::Rule));
                return false;
            case GUMBO_TAG_IMG:
                add_image(node);
                return false;
            case GUMBO_TAG_BR:
                // A break adds an inline to the current paragraph, opening one if needed.
                add_break();
                return false;
            default:
                break;
        }
        // Any other element is either a mark or transparent. Mark elements never end a paragraph;
        // only unmarked block-level ones do.
        frame.mark = push_mark(node);
        if (frame.mark == MarkSlot::None && block_tag(el.tag)) {
            finish_textblock();
            frame.block_tag = true;
        }
        return true;
    }

    void leave(const Frame& frame) {
        // Undo runs in this order: the mark, the code block, then the contexts. The open paragraph
        // is finished before the contexts are truncated because it is a child of the top context.
        pop_mark(frame.mark);
        if (frame.ends_code && code_) {
            // The editor drops the newline that ends the last line of a code block.
            if (code_->text.ends_with('\n')) code_->text.pop_back();
            code_ = nullptr;
        }
        if (frame.context_mark != SIZE_MAX) {
            finish_textblock();
            // The guard keeps the stack from growing: resizing to a larger size would add contexts
            // with a null block.
            if (contexts_.size() > frame.context_mark) contexts_.resize(frame.context_mark);
        }
        // Ends the paragraph that the element's content may have opened, so text after the element
        // starts a new one.
        if (frame.block_tag) finish_textblock();
    }

    static bool inside_task_item(const GumboNode* node) {
        // Only the direct parent is checked, so a label nested deeper inside the item is kept as
        // text.
        const GumboNode* parent = node->parent;
        if (!parent || parent->type != GUMBO_NODE_ELEMENT || parent->v.element.tag != GUMBO_TAG_LI)
            return false;
        const char* type = attribute(parent, "data-type");
        return type && std::string_view(type) == "taskItem";
    }

    // ---- marks

    MarkSlot push_mark(const GumboNode* node) {
        // Counters rather than flags, so in "<b><strong>x</strong>y</b>" the text y is still bold.
        // Links and highlights are stacks because the innermost target or colour wins.
        switch (node->v.element.tag) {
            case GUMBO_TAG_STRONG:
                ++bold_;
                return MarkSlot::Bold;
            case GUMBO_TAG_B: {
                // Some editors wrap whole documents in <b style="font-weight:normal">.
                const char* style = attribute(node, "style");
                if (style) {
                    std::string s;
                    // The style is lower-cased and stripped of spaces, so "Font-Weight: Normal"
                    // matches too.
                    for (char c : core::to_lower(style))
                        if (!is_html_space(c)) s += c;
                    if (s.find("font-weight:normal") != std::string::npos) return MarkSlot::None;
                }
                ++bold_;
                return MarkSlot::Bold;
            }
            case GUMBO_TAG_EM:
            case GUMBO_TAG_I:
                ++italic_;
                return MarkSlot::Italic;
            case GUMBO_TAG_S:
            case GUMBO_TAG_STRIKE:
            case GUMBO_TAG_DEL:
                ++strike_;
                return MarkSlot::Strike;
            case GUMBO_TAG_U:
                ++underline_;
                return MarkSlot::Underline;
            case GUMBO_TAG_CODE:
                ++code_mark_;
                return MarkSlot::Code;
            case GUMBO_TAG_MARK: {
                const char* color = attribute(node, "data-color");
                // A mark element without a colour gets an empty attribute; `html_open_tag` then
                // writes a plain mark tag.
                highlights_.emplace_back(color ? color : "");
                return MarkSlot::Highlight;
            }
            case GUMBO_TAG_A: {
                auto target = safe_link_target(attribute(node, "href"));
                // An unsafe target returns None, so `leave` pops nothing and the text inside stays
                // unlinked.
                if (!target) return MarkSlot::None;
                links_.push_back(std::move(*target));
                return MarkSlot::Link;
            }
            default:
                return MarkSlot::None;
        }
    }

    void pop_mark(MarkSlot slot) {
        // Must mirror `push_mark` exactly; each frame records the slot it pushed, so a None push
        // pops nothing.
        switch (slot) {
            case MarkSlot::None: break;
            case MarkSlot::Bold: --bold_; break;
            case MarkSlot::Italic: --italic_; break;
            case MarkSlot::Strike: --strike_; break;
            case MarkSlot::Underline: --underline_; break;
            case MarkSlot::Code: --code_mark_; break;
            case MarkSlot::Highlight: highlights_.pop_back(); break;
            case MarkSlot::Link: links_.pop_back(); break;
        }
    }

    Marks current_marks() const {
        // Builds the list in the canonical `MarkKind` order, which the writer relies on to nest
        // marks the same way every time.
        Marks m;
        if (code_mark_ > 0) {
            m.code = true;
            return m;
        }
        if (!links_.empty()) m.list.push_back({MarkKind::Link, links_.back()});
        if (bold_ > 0) m.list.push_back({MarkKind::Bold, {}});
        if (italic_ > 0) m.list.push_back({MarkKind::Italic, {}});
        if (strike_ > 0) m.list.push_back({MarkKind::Strike, {}});
        if (underline_ > 0) m.list.push_back({MarkKind::Underline, {}});
        if (!highlights_.empty()) m.list.push_back({MarkKind::Highlight, highlights_.back()});
        return m;
    }

    // ---- containers

    std::size_t depth() const { return contexts_.size() - 1; }

    Block* push_context(Block* parent, BlockKind kind, bool implicit) {
        // Appends a new child to `parent` and makes it the top context; the returned pointer stays
        // valid because the child is heap-owned.
        Block* block = parent->children.emplace_back(std::make_unique<Block>(kind)).get();
        contexts_.push_back({block, implicit});
        return block;
    }

    // The container that takes a non-structural block (or loose text) now; lists, tables and rows
    // get the item, row or cell that such content needs.
    Block* content_container() {
        // For example, text directly inside a table element gets an implicit row and cell, while
        // inside a quote it goes straight into the quote.
        Block* top = contexts_.back().block;
        if (is_list(top->kind)) return push_context(top, BlockKind::Item, true);
        if (top->kind == BlockKind::Table) top = push_context(top, BlockKind::Row, true);
        if (top->kind == BlockKind::Row) return push_context(top, BlockKind::Cell, true);
        return top;
    }

    // Pops implicit contexts until one of the wanted kind is on top; leaves the stack as it was when
    // there is none to find.
    template <typename Pred>
    bool settle_to(Pred wanted) {
        // Searches from the top. Implicit contexts may be passed over, but an explicit one that is
        // not wanted stops the search. With root, list and an implicit item on the stack, an `li`
        // pops the implicit item; with an explicit item on top it fails.
        std::size_t i = contexts_.size();
        while (i > 0) {
            const Context& c = contexts_[i - 1];
            if (wanted(c.block->kind)) {
                contexts_.resize(i);
                return true;
            }
            if (!c.implicit) return false;
            --i;
        }
        return false;
    }

    void open_container(Frame& frame, BlockKind kind, std::size_t reserve) {
        finish_textblock();
        // A container that is too deep is not opened. It still acts as a block tag, so its content
        // starts on a fresh paragraph in the enclosing container.
        if (depth() + reserve > kMaxContainerDepth) {
            frame.block_tag = true;  // too deep: its content joins the enclosing container
            return;
        }
        Block* parent = content_container();
        // Recorded after `content_container` may have pushed implicit contexts. A table directly
        // in a list leaves its implicit item open, so loose content after the table joins the same
        // item.
        frame.context_mark = contexts_.size();
        push_context(parent, kind, false);
    }

    void open_list(const GumboNode* node, Frame& frame) {
        BlockKind kind = BlockKind::BulletList;
        if (node->v.element.tag == GUMBO_TAG_OL) {
            kind = BlockKind::OrderedList;
        } else if (const char* type = attribute(node, "data-type"); type && std::string_view(type) == "taskList") {
            kind = BlockKind::TaskList;
        }
        open_container(frame, kind, 2);
        // Only an ordered list that was actually opened takes a start value. Negative values are
        // ignored and 0 is kept.
        if (frame.context_mark == SIZE_MAX || kind != BlockKind::OrderedList) return;
        if (const char* start = attribute(node, "start")) {
            if (auto value = parse_integer(start); value && *value >= 0) contexts_.back().block->start = *value;
        }
    }

    void open_item(const GumboNode* node, Frame& frame) {
        finish_textblock();
        // An `li` outside any list acts as a block boundary only; its content joins the current
        // container.
        if (!settle_to([](BlockKind k) { return is_list(k); })) {
            frame.block_tag = true;
            return;
        }
        Block* list = contexts_.back().block;
        frame.context_mark = contexts_.size();
        Block* item = push_context(list, BlockKind::Item, false);
        if (list->kind == BlockKind::TaskList) {
            const char* checked = attribute(node, "data-checked");
            // Only the exact value "true" checks the item; anything else or no attribute leaves it
            // unchecked.
            item->checked = checked && std::string_view(checked) == "true";
        }
    }

    void open_row(Frame& frame) {
        finish_textblock();
        // A `tr` outside a table acts as a block boundary only.
        if (!settle_to([](BlockKind k) { return k == BlockKind::Table; })) {
            frame.block_tag = true;
            return;
        }
        frame.context_mark = contexts_.size();
        push_context(contexts_.back().block, BlockKind::Row, false);
    }

    void open_cell(const GumboNode* node, Frame& frame) {
        finish_textblock();
        // A cell may sit in a row or directly in a table; in the latter case an implicit row is
        // added first.
        if (!settle_to([](BlockKind k) { return k == BlockKind::Row || k == BlockKind::Table; })) {
            frame.block_tag = true;
            return;
        }
        if (contexts_.back().block->kind == BlockKind::Table)
            push_context(contexts_.back().block, BlockKind::Row, true);
        frame.context_mark = contexts_.size();
        Block* cell = push_context(contexts_.back().block, BlockKind::Cell, false);
        cell->header = node->v.element.tag == GUMBO_TAG_TH;
        for (auto [name, field] : {std::pair{"colspan", &cell->colspan}, std::pair{"rowspan", &cell->rowspan}}) {
            if (const char* v = attribute(node, name)) {
                // Spans outside 1 to 1000, or unparsable ones, keep the default of 1.
                if (auto n = parse_integer(v); n && *n >= 1 && *n <= 1000) *field = *n;
            }
        }
        if (const char* width = attribute(node, "colwidth")) {
            // Only digits and commas are kept, as in "120,80"; any other value is dropped.
            std::string_view w = trim_html_space(width);
            if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || c == ','; }))
                cell->colwidth = std::string(w);
        }
    }

    // ---- leaf blocks

    void add_leaf_block(std::unique_ptr<Block> block) {
        finish_textblock();
        // `content_container` is asked after the paragraph is finished, so the leaf goes after
        // that paragraph in the same container.
        content_container()->children.push_back(std::move(block));
    }

    void add_image(const GumboNode* node) {
        // An image without src is dropped entirely.
        if (!attribute(node, "src")) return;
        auto image = std::make_unique<Block>(BlockKind::Image);
        // Only what the editor's image reads back is kept; event handlers and the like are not.
        static constexpr std::string_view kept[] = {"src", "alt", "title", "width", "height", "containerstyle",
                                                    "wrapperstyle"};
        const GumboVector& attrs = node->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
            auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
            // Names are lower-cased before they are compared with the kept list, and the
            // lower-cased name is what is stored.
            std::string name = core::to_lower(a->name);
            if (std::find(std::begin(kept), std::end(kept), name) != std::end(kept))
                image->attributes.emplace_back(std::move(name), a->value);
        }
        add_leaf_block(std::move(image));
    }

    void start_code(const GumboNode* pre) {
        finish_textblock();
        auto block = std::make_unique<Block>(BlockKind::CodeBlock);
        block->language = code_language(pre);
        // `code_` points into the tree. While it is set, `add_text` and BR append raw text to it,
        // until `leave` of the pre frame clears it.
        code_ = block.get();
        content_container()->children.push_back(std::move(block));
    }

    // ---- text blocks

    void start_textblock(BlockKind kind, int level) {
        // Finishing first means two adjacent p elements never share one paragraph.
        finish_textblock();
        auto block = std::make_unique<Block>(kind);
        block->level = level;
        textblock_ = block.get();
        content_container()->children.push_back(std::move(block));
    }

    Block& open_textblock() {
        // Loose inline content opens an implicit paragraph in the current container.
        if (!textblock_) start_textblock(BlockKind::Paragraph, 0);
        return *textblock_;
    }

    // Whitespace collapses as in a browser: runs become one space, none at the start of a block or
    // line.
    void add_text(std::string_view raw) {
        if (code_) {
            // Code text is kept byte for byte, without collapsing whitespace.
            code_->text += raw;
            return;
        }
        // Whitespace between blocks does not create an empty paragraph.
        if (!textblock_ && std::all_of(raw.begin(), raw.end(), is_html_space)) return;
        Block& tb = open_textblock();
        Marks marks = current_marks();
        bool after_space = true;
        // Collapsing continues across runs. After "a " a following " b" adds only "b", and at a
        // block start or after a break leading spaces are dropped.
        if (!tb.inlines.empty() && !tb.inlines.back().is_break) after_space = tb.inlines.back().text.ends_with(' ');
        std::string text;
        for (char c : raw) {
            if (is_html_space(c)) {
                if (!after_space) text += ' ';
                after_space = true;
            } else {
                text += c;
                after_space = false;
            }
        }
        if (text.empty()) return;
        // Runs with equal marks are merged, so the writer sees one leaf per change of marks.
        if (!tb.inlines.empty() && !tb.inlines.back().is_break && tb.inlines.back().marks == marks) {
            tb.inlines.back().text += text;
        } else {
            tb.inlines.push_back(Inline{false, std::move(text), std::move(marks)});
        }
    }

    void add_break() {
        Block& tb = open_textblock();
        // Spaces before a break are removed, since a break ends the line they would trail.
        strip_trailing_space(tb.inlines);
        tb.inlines.push_back(Inline{true, {}, {}});
    }

    static void strip_trailing_space(std::vector<Inline>& inlines) {
        // Works backwards across runs, dropping runs emptied of spaces, and stops at a break or at
        // the first non-space. Runs "x" and "  " become just "x".
        while (!inlines.empty() && !inlines.back().is_break) {
            std::string& t = inlines.back().text;
            while (!t.empty() && t.back() == ' ') t.pop_back();
            if (!t.empty()) return;
            inlines.pop_back();
        }
    }

    void finish_textblock() {
        if (!textblock_) return;
        auto& inlines = textblock_->inlines;
        // Line breaks at the end of a block show nothing and cannot be written.
        for (;;) {
            strip_trailing_space(inlines);
            if (inlines.empty() || !inlines.back().is_break) break;
            inlines.pop_back();
        }
        textblock_ = nullptr;
    }

    // Bottom entry is the root; only explicit contexts are restored by `leave`, implicit ones are
    // popped by `settle_to`.
    std::vector<Context> contexts_;
    // Null when no paragraph is open; cleared only by `finish_textblock`.
    Block* textblock_ = nullptr;  // open paragraph or heading, a child of the top context
    Block* code_ = nullptr;       // code block being filled while inside pre
    int bold_ = 0, italic_ = 0, strike_ = 0, underline_ = 0, code_mark_ = 0;
    std::vector<std::string> links_, highlights_;
};

// ---------------------------------------------------------------------------------------------------
// Unicode classes used by Markdown's emphasis rules

char32_t decode_first(std::string_view s) {
    // An empty side counts as a space, since the edge of the text flanks like whitespace.
    if (s.empty()) return U' ';
    auto b = static_cast<unsigned char>(s[0]);
    // The length comes from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4. A
    // truncated sequence or a stray byte is returned as its own value.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (len == 1 || static_cast<std::size_t>(len) > s.size()) return b;
    // For "é" (C3 A9): C3 & 1F = 3, then (3 << 6) | 29 = E9.
    char32_t cp = b & (0x7f >> len);
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
    return cp;
}

char32_t decode_last(std::string_view s) {
    if (s.empty()) return U' ';
    // Steps back over at most three continuation bytes to find the lead byte of the last
    // character.
    std::size_t i = s.size() - 1;
    while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
    return decode_first(s.substr(i));
}

bool md_whitespace(char32_t c) {
    // ASCII whitespace plus every character in the space separator category, such as U+3000.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool md_punctuation(char32_t c, bool symbols_count) {
    // ASCII punctuation is the four printable ranges outside letters, digits and space.
    if (c < 0x80) return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
                         (c >= '{' && c <= '~');
    auto cp = static_cast<UChar32>(c);
    // Beyond ASCII, ICU's punctuation categories always count; the four symbol categories count
    // only when `symbols_count` is set.
    if (u_ispunct(cp)) return true;
    if (!symbols_count) return false;
    auto type = u_charType(cp);
    return type == U_MATH_SYMBOL || type == U_CURRENCY_SYMBOL || type == U_MODIFIER_SYMBOL ||
           type == U_OTHER_SYMBOL;
}

// ---------------------------------------------------------------------------------------------------
// Second pass: inline content -> Markdown

enum class InlinePlace { Paragraph, Heading, Cell };
// First is the first line of a paragraph. Continuation is a line after a hard break, where '=' or
// '|' could also turn the line above into a heading or table.
enum class LinePosition { Inside, First, Continuation };

bool entity_like(std::string_view s) {  // s starts at '&'
    // Decimal forms take only digits and hex forms take hex digits, and both need the closing ';'.
    // Named forms must start with a letter. "&amp;", "&#123;" and "&#x1F;" match; "&#x;" and
    // "&1a;" do not.
    std::size_t i = 1;
    if (i < s.size() && s[i] == '#') {
        ++i;
        bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
        if (hex) ++i;
        std::size_t digits = 0;
        while (i < s.size() && (std::isxdigit(static_cast<unsigned char>(s[i])) && (hex || std::isdigit(static_cast<unsigned char>(s[i]))))) {
            ++i;
            ++digits;
        }
        return digits > 0 && i < s.size() && s[i] == ';';
    }
    std::size_t letters = 0;
    while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) {
        ++i;
        ++letters;
    }
    return letters > 0 && std::isalpha(static_cast<unsigned char>(s[1])) && i < s.size() && s[i] == ';';
}

// An underscore between two of these cannot open or close emphasis. Another underscore does not count:
// it may be the one that does.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Backslash-escapes what Markdown would read as syntax, so the text reads back unchanged.
std::string escape_text(std::string_view s, LinePosition where) {
    // The line-start checks run only when the text begins a Markdown line; the loop below handles
    // characters that matter anywhere.
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    if (where != LinePosition::Inside && !s.empty()) {
        std::size_t hashes = 0;
        while (hashes < s.size() && s[hashes] == '#') ++hashes;
        std::size_t digits = 0;
        while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
        auto ends_word = [&](std::size_t at) { return at >= s.size() || s[at] == ' '; };
        // '-' is always escaped because it could start a list, a rule or a heading underline. '+'
        // and 1 to 6 '#' are escaped only before a space or the end, where they would start a list
        // or heading.
        if (s[0] == '-' || (s[0] == '+' && ends_word(1)) || (hashes > 0 && hashes <= 6 && ends_word(hashes)) ||
            (where == LinePosition::Continuation && (s[0] == '=' || s[0] == '|'))) {
            out += '\\';
            out += s[0];
            i = 1;
        } else if (digits > 0 && digits <= 9 && digits < s.size() && (s[digits] == '.' || s[digits] == ')') &&
                   ends_word(digits + 1)) {
            out.append(s.substr(0, digits));
            out += '\\';
            out += s[digits];
            i = digits + 1;
        }
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
            case '\\': case '`': case '*': case '~': case '[': case ']':
                out += '\\';
                out += c;
                break;
            case '_':
                // An underscore between two ASCII letters or digits, as in snake_case, cannot form
                // emphasis and is kept bare.
                if (i > 0 && i + 1 < s.size() && ascii_alnum(s[i - 1]) && ascii_alnum(s[i + 1])) {
                    out += c;
                } else {
                    out += "\\_";
                }
                break;
            // Angle brackets become entities instead of backslash escapes, so no raw HTML or
            // autolink can form.
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&':
                // Only an '&' that would read as an entity is escaped: "&amp;" is written
                // "\&amp;", while "a & b" stays as it is.
                if (entity_like(s.substr(i))) out += '\\';
                out += c;
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string code_span(std::string_view text) {
    // The text is never empty here, because `add_text` drops empty runs. The fence is one backtick
    // longer than the longest run inside, so "a``b" becomes "```a``b```".
    std::size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    std::string fence(longest + 1, '`');
    // Readers strip one space from each side of a span. The padding keeps a backtick at either
    // edge off the fence, and keeps spaces at both ends from being lost; all-space text is not
    // stripped, so it needs none.
    bool pad = text.front() == '`' || text.back() == '`' ||
               (text.front() == ' ' && text.back() == ' ' && text.find_first_not_of(' ') != std::string_view::npos);
    std::string out = fence;
    if (pad) out += ' ';
    out += text;
    if (pad) out += ' ';
    out += fence;
    return out;
}

std::string link_destination(std::string_view href) {
    // Angle brackets are needed when the target has a space or angle bracket. Inside them only '<'
    // and '>' need escaping, outside them parentheses do, and a backslash always does: "a b"
    // becomes "<a b>".
    bool pointy = href.find_first_of(" <>") != std::string_view::npos;
    std::string out = pointy ? "<" : "";
    for (char c : href) {
        if (c == '\\' || (pointy ? (c == '<' || c == '>') : (c == '(' || c == ')'))) out += '\\';
        out += c;
    }
    if (pointy) out += '>';
    return out;
}

bool autolink_target(std::string_view href) {
    // The scheme must be 2 to 32 characters, start with a letter, and use only letters, digits,
    // '+', '.' and '-'. No space, control byte or angle bracket may appear anywhere.
    std::size_t colon = href.find(':');
    if (colon == std::string_view::npos || colon < 2 || colon > 32) return false;
    if (!std::isalpha(static_cast<unsigned char>(href[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = href[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') return false;
    }
    return std::none_of(href.begin(), href.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == '>';
    });
}

bool is_delimiter_mark(MarkKind k) { return k == MarkKind::Bold || k == MarkKind::Italic || k == MarkKind::Strike; }

struct Token {
    // Text tokens are already escaped, Delimiter tokens are emphasis markers whose pairing is
    // checked later, and Raw tokens are written as they are.
    enum Kind { Text, Delimiter, Raw } kind;
    std::string s;
    bool opener = false;
    int link = 0;  // +1 opens a link's text, -1 closes it
};

// An emphasis delimiter as the editor's Markdown reader sees it: one "*" character, or one "~~".
struct ReaderDelimiter {
    char marker;
    int length;  // length of its run, for the rule of 3; 0 for "~~"
    bool open;
    bool close;
    int token;    // delimiters of one run have consecutive numbers
    int end = -1;  // index of the closer it pairs with
};

// Pairs openers with closers the way the editor's Markdown reader (markdown-it) does, including
// the rule of 3 and its linear-time bookkeeping.
void pair_delimiters(std::vector<ReaderDelimiter>& d) {
    // Per marker, six lower bounds indexed by whether the closer can also open and by its run
    // length mod 3. An opener search that failed once does not rescan below that point for the
    // same class.
    std::vector<std::pair<char, std::array<int, 6>>> bottoms;
    auto bottom_of = [&](char marker) -> std::array<int, 6>& {
        for (auto& [m, b] : bottoms)
            if (m == marker) return b;
        return bottoms.emplace_back(marker, std::array<int, 6>{-1, -1, -1, -1, -1, -1}).second;
    };
    // Per delimiter, how many entries to skip backwards to pass over a range that is already
    // paired, which keeps the search linear.
    std::vector<int> jumps;
    int header = 0;
    int last_token = -2;
    for (int ci = 0; ci < static_cast<int>(d.size()); ++ci) {
        ReaderDelimiter& closer = d[ci];
        jumps.push_back(0);
        // A new run starts when the marker changes or the tokens are not consecutive; openers are
        // searched for only before the current run.
        if (d[header].marker != closer.marker || last_token != closer.token - 1) header = ci;
        last_token = closer.token;
        if (!closer.close) continue;
        std::array<int, 6>& bottom = bottom_of(closer.marker);
        int min_opener = bottom[(closer.open ? 3 : 0) + closer.length % 3];
        int oi = header - jumps[header] - 1;
        int new_min = oi;
        for (; oi > min_opener; oi -= jumps[oi] + 1) {
            ReaderDelimiter& opener = d[oi];
            // Only unpaired openers with the same marker are candidates; others are stepped over.
            if (opener.marker != closer.marker || !opener.open || opener.end >= 0) continue;
            // Rule of 3: when either side can both open and close, a sum of lengths divisible by 3
            // forbids the pair unless both lengths are. "*foo**bar*" gives 1 + 2 = 3, so that pair
            // is skipped.
            bool odd = (opener.close || closer.open) && (opener.length + closer.length) % 3 == 0 &&
                       (opener.length % 3 != 0 || closer.length % 3 != 0);
            if (odd) continue;
            int last_jump = oi > 0 && !d[oi - 1].open ? jumps[oi - 1] + 1 : 0;
            jumps[ci] = ci - oi + last_jump;
            jumps[oi] = last_jump;
            // A paired closer can no longer open, and a paired opener can no longer close.
            closer.open = false;
            opener.end = ci;
            opener.close = false;
            new_min = -1;
            // Resetting makes the next delimiter start a run of its own, so the search begins from
            // it.
            last_token = -2;
            break;
        }
        // With no opener found, this class of closer never needs to look below the point reached.
        if (new_min != -1) bottom[(closer.open ? 3 : 0) + closer.length % 3] = new_min;
    }
}

struct DelimiterSpan {
    // `open` and `close` are token indexes; `repair_delimiters` overwrites those two tokens in
    // place with HTML tags.
    MarkKind kind;
    std::size_t open;
    std::size_t close;
};

std::string html_open_tag(const Mark& m) {
    switch (m.kind) {
        // The target is attribute-escaped, so a quote inside it cannot end the attribute.
        case MarkKind::Link: return "<a href=\"" + escape_html_attribute(m.attr) + "\">";
        case MarkKind::Bold: return "<strong>";
        case MarkKind::Italic: return "<em>";
        case MarkKind::Strike: return "<s>";
        case MarkKind::Underline: return "<u>";
        case MarkKind::Highlight:
            return m.attr.empty() ? "<mark>" : "<mark data-color=\"" + escape_html_attribute(m.attr) + "\">";
    }
    return {};
}

std::string html_close_tag(MarkKind k) {
    switch (k) {
        case MarkKind::Link: return "</a>";
        case MarkKind::Bold: return "</strong>";
        case MarkKind::Italic: return "</em>";
        case MarkKind::Strike: return "</s>";
        case MarkKind::Underline: return "</u>";
        case MarkKind::Highlight: return "</mark>";
    }
    return {};
}

std::string delimiter(MarkKind k) {
    switch (k) {
        // Other kinds return empty; `push` ignores empty tokens.
        case MarkKind::Bold: return "**";
        case MarkKind::Italic: return "*";
        case MarkKind::Strike: return "~~";
        default: return {};
    }
}

bool whitespace_only(const Inline& leaf) {
    // Text runs are never empty, so this means one or more spaces.
    return !leaf.is_break && std::all_of(leaf.text.begin(), leaf.text.end(), [](char c) { return c == ' '; });
}

// Writes inline leaves as tokens while keeping a stack of open marks. Opening follows the leaf's
// canonical order, and closing pops from the top, so marks always nest. Delimiter spans are
// recorded as they open and close, then checked once everything is written.
class InlineWriter {
public:
    InlineWriter(const std::vector<Inline>& leaves, InlinePlace place) : leaves_(leaves), place_(place) {}

    std::string write() {
        // Order matters: all leaves, then closing of still-open marks, then deferred spaces, and
        // only then the repair, which needs the final token list.
        for (std::size_t i = 0; i < leaves_.size(); ++i) write_leaf(i);
        close_to(0);
        flush_pending();
        repair_delimiters();
        std::string out;
        for (const Token& t : tokens_) out += t.s;
        return out;
    }

private:
    struct Open {
        Mark mark;
        int span;  // index into spans_, or -1
    };

    bool autolink(std::size_t i) const {
        const Inline& leaf = leaves_[i];
        if (leaf.is_break || leaf.marks.code || leaf.marks.list.size() != 1) return false;
        const Mark& m = leaf.marks.list[0];
        if (m.kind != MarkKind::Link || m.attr != leaf.text || !autolink_target(m.attr)) return false;
        auto shares_link = [&](std::size_t j) {
            return std::find(leaves_[j].marks.list.begin(), leaves_[j].marks.list.end(), m) != leaves_[j].marks.list.end();
        };
        return (i == 0 || !shares_link(i - 1)) && (i + 1 == leaves_.size() || !shares_link(i + 1));
    }

    // The marks wanted by the next leaf that changes the open marks.
    std::vector<Mark> next_marks(std::size_t i) const {
        // Breaks are passed over, and so are space-only leaves that would be deferred. Code or an
        // autolink closes everything, so the wanted marks are none.
        for (std::size_t j = i + 1; j < leaves_.size(); ++j) {
            if (leaves_[j].is_break) continue;
            if (whitespace_only(leaves_[j]) && opens_delimiter(leaves_[j].marks.list)) continue;
            if (leaves_[j].marks.code || autolink(j)) return {};
            return leaves_[j].marks.list;
        }
        return {};
    }

    std::size_t keep_prefix(const std::vector<Mark>& target) const {
        // The longest bottom part of the open stack that the target also has. Marks above the
        // first missing one must close, even if the target wants them: with Link and Bold open and
        // a target of Bold only, both close and Bold reopens.
        std::size_t k = 0;
        while (k < active_.size() && std::find(target.begin(), target.end(), active_[k].mark) != target.end()) ++k;
        return k;
    }

    bool opens_delimiter(const std::vector<Mark>& target) const {
        // True when writing the target would open at least one delimiter mark that is not already
        // kept open.
        std::size_t keep = keep_prefix(target);
        return std::any_of(target.begin(), target.end(), [&](const Mark& m) {
            bool is_kept = std::any_of(active_.begin(), active_.begin() + static_cast<std::ptrdiff_t>(keep),
                                       [&](const Open& o) { return o.mark == m; });
            return !is_kept && is_delimiter_mark(m.kind);
        });
    }

    void push(Token t) {
        // Dropping empty tokens keeps `at_line_start_` set when nothing was actually written.
        if (t.s.empty()) return;
        at_line_start_ = false;
        tokens_.push_back(std::move(t));
    }

    void close_to(std::size_t keep) {
        // Pops in reverse order of opening. A delimiter close records its token index in the span.
        // A link closes with its destination, and other marks close with an HTML tag.
        while (active_.size() > keep) {
            Open o = active_.back();
            active_.pop_back();
            if (o.span >= 0) {
                spans_[o.span].close = tokens_.size();
                push(Token{Token::Delimiter, delimiter(o.mark.kind), false});
            } else if (o.mark.kind == MarkKind::Link) {
                push(Token{Token::Raw, "](" + link_destination(o.mark.attr) + ")", false, -1});
            } else {
                push(Token{Token::Raw, html_close_tag(o.mark.kind)});
            }
        }
    }

    void open(const Mark& m) {
        int span = -1;
        if (is_delimiter_mark(m.kind)) {
            // The span's open index is the token about to be pushed; delimiter strings are never
            // empty, so that token exists.
            span = static_cast<int>(spans_.size());
            spans_.push_back({m.kind, tokens_.size(), 0});
            push(Token{Token::Delimiter, delimiter(m.kind), true});
        } else if (m.kind == MarkKind::Link) {
            // "!" right before the bracket would turn the link into an image.
            if (!tokens_.empty() && tokens_.back().kind == Token::Text && tokens_.back().s.ends_with('!')) {
                // "wow!" becomes "wow\!" so that "![" cannot form.
                tokens_.back().s.insert(tokens_.back().s.size() - 1, "\\");
            }
            // The link flag makes `spans_read_back` treat the link text as a scope of its own.
            push(Token{Token::Raw, "[", false, 1});
        } else {
            push(Token{Token::Raw, html_open_tag(m)});
        }
        active_.push_back({m, span});
    }

    void flush_pending() {
        // `exchange` also clears the pending spaces, so they are written once.
        if (!pending_space_.empty()) push(Token{Token::Text, std::exchange(pending_space_, {})});
    }

    LinePosition line_position() const {
        // Only paragraphs check for line-start syntax: a heading's text follows its "#" marker,
        // and a cell's text follows a pipe.
        if (place_ != InlinePlace::Paragraph || !at_line_start_) return LinePosition::Inside;
        return continuation_ ? LinePosition::Continuation : LinePosition::First;
    }

    void write_leaf(std::size_t i) {
        const Inline& leaf = leaves_[i];
        if (leaf.is_break) {
            // Marks that go on after the break stay open across it; the others close before it.
            close_to(keep_prefix(next_marks(i)));
            flush_pending();
            if (place_ == InlinePlace::Paragraph) {
                // A backslash before the newline is a hard break. The next text is a continuation
                // line and gets the line-start escapes.
                push(Token{Token::Raw, "\\\n"});
                at_line_start_ = true;
                continuation_ = true;
            } else {
                // Headings and table cells are one line in Markdown; the HTML break reads back the same.
                push(Token{Token::Raw, "<br>"});
            }
            return;
        }
        // A space-only leaf that would open a delimiter does not open it.
        if (whitespace_only(leaf) && opens_delimiter(leaf.marks.list)) {
            // "** **" is no emphasis: the space keeps the marks that are open and goes between whatever
            // closes before the next leaf and whatever that leaf opens.
            pending_space_ += leaf.text;
            return;
        }
        if (leaf.marks.code || autolink(i)) {
            // Code excludes every other mark, and an autolink's own link is its text, so all open
            // marks close first.
            close_to(0);
            flush_pending();
            push(Token{Token::Raw, leaf.marks.code ? code_span(leaf.text) : "<" + leaf.text + ">"});
            return;
        }

        const std::vector<Mark>& target = leaf.marks.list;
        // Marks kept open are not reopened; every other wanted mark is opened in canonical order
        // after the close.
        std::size_t keep = keep_prefix(target);
        std::vector<Mark> to_open;
        for (const Mark& m : target) {
            bool is_kept = std::any_of(active_.begin(), active_.begin() + static_cast<std::ptrdiff_t>(keep),
                                       [&](const Open& o) { return o.mark == m; });
            if (!is_kept) to_open.push_back(m);
        }
        std::string_view text = leaf.text;
        close_to(keep);
        flush_pending();
        // Emphasis delimiters next to a space do not count as emphasis, so the spaces go outside.
        if (std::any_of(to_open.begin(), to_open.end(), [](const Mark& m) { return is_delimiter_mark(m.kind); })) {
            // `find_first_not_of` gives npos for all spaces; `min` caps it, so every space goes
            // before the delimiters.
            std::size_t lead = std::min(text.find_first_not_of(' '), text.size());
            push(Token{Token::Text, std::string(text.substr(0, lead))});
            text.remove_prefix(lead);
        }
        for (const Mark& m : to_open) open(m);

        std::string trail;
        // Trailing spaces are deferred only when a delimiter will close before the next leaf;
        // otherwise they stay inside the text.
        std::size_t keep_next = keep_prefix(next_marks(i));
        bool closes_delimiter = std::any_of(active_.begin() + static_cast<std::ptrdiff_t>(keep_next), active_.end(),
                                            [](const Open& o) { return is_delimiter_mark(o.mark.kind); });
        if (closes_delimiter) {
            std::size_t end = text.find_last_not_of(' ') + 1;  // 0 when all spaces
            trail = std::string(text.substr(end));
            text.remove_suffix(text.size() - end);
        }
        // The position is taken after any leading spaces and opening tokens were pushed, so text
        // behind "**" counts as Inside.
        push(Token{Token::Text, escape_text(text, line_position())});
        pending_space_ += trail;
    }

    // Markdown only honours delimiters that flank their text the right way ("**日期：**2024" is not
    // bold), and may pair them differently than meant ("`x`***a $* b*c*" closes early). Spans that
    // would not read back as written become HTML tags, until everything reads back.
    void repair_delimiters() {
        // Turning one span into HTML can change how its neighbours flank, so the check repeats.
        // The last pass converts every remaining delimiter span, which guarantees the loop ends
        // with output that reads back.
        for (int pass = 0; pass < 8; ++pass) {
            // Readers differ on whether symbols count as punctuation; spans must work either way.
            std::vector<bool> plain = spans_read_back(false), with_symbols = spans_read_back(true);
            bool changed = false;
            for (std::size_t i = 0; i < spans_.size(); ++i) {
                const DelimiterSpan& span = spans_[i];
                // A span already replaced by HTML needs no further check.
                if (tokens_[span.open].kind != Token::Delimiter) continue;
                if (pass < 7 && plain[i] && with_symbols[i]) continue;
                tokens_[span.open] = Token{Token::Raw, html_open_tag(Mark{span.kind, {}})};
                tokens_[span.close] = Token{Token::Raw, html_close_tag(span.kind)};
                changed = true;
            }
            if (!changed) return;
        }
    }

    // Replays the reader's view of the tokens. Adjacent delimiter tokens with the same marker form
    // one run, and flanking is decided from the characters just before and after that run. The
    // pairing is then run per scope, and each span is compared with what it pairs with.
    std::vector<bool> spans_read_back(bool symbols_are_punctuation) const {
        // Link text is a scope of its own for the reader.
        std::vector<std::vector<ReaderDelimiter>> scopes(1);
        std::vector<std::size_t> open_scopes{0};
        struct Place {
            std::size_t scope = 0;
            std::size_t first = 0;
        };
        std::vector<Place> places(tokens_.size());
        // Non-delimiter tokens also advance the counter, so runs split by text get non-consecutive
        // numbers and are not treated as one run.
        int counter = 0;
        for (std::size_t t = 0; t < tokens_.size();) {
            const Token& tok = tokens_[t];
            if (tok.kind != Token::Delimiter) {
                ++counter;
                if (tok.link > 0) {
                    scopes.emplace_back();
                    open_scopes.push_back(scopes.size() - 1);
                } else if (tok.link < 0 && open_scopes.size() > 1) {
                    open_scopes.pop_back();
                }
                ++t;
                continue;
            }
            char marker = tok.s[0];
            std::size_t end = t;
            int run = 0;
            // A run can span several tokens: "**" followed directly by "*" is one run of length 3.
            while (end < tokens_.size() && tokens_[end].kind == Token::Delimiter && tokens_[end].s[0] == marker) {
                run += static_cast<int>(tokens_[end].s.size());
                ++end;
            }
            // A run at either end of the tokens sees a space on that side.
            char32_t before = t > 0 ? decode_last(tokens_[t - 1].s) : U' ';
            char32_t after = end < tokens_.size() ? decode_first(tokens_[end].s) : U' ';
            bool before_space = md_whitespace(before), after_space = md_whitespace(after);
            bool before_punct = md_punctuation(before, symbols_are_punctuation);
            bool after_punct = md_punctuation(after, symbols_are_punctuation);
            // Left-flanking: not followed by whitespace, and if followed by punctuation then
            // preceded by whitespace or punctuation. Right-flanking is the mirror.
            bool left = !after_space && (!after_punct || before_space || before_punct);
            bool right = !before_space && (!before_punct || after_space || after_punct);
            std::vector<ReaderDelimiter>& scope = scopes[open_scopes.back()];
            for (std::size_t k = t; k < end; ++k) {
                places[k] = {open_scopes.back(), scope.size()};
                // Each '*' character is its own reader delimiter carrying the run's length, while
                // "~~" is one delimiter with length 0.
                std::size_t count = marker == '*' ? tokens_[k].s.size() : 1;
                for (std::size_t i = 0; i < count; ++i)
                    scope.push_back({marker, marker == '*' ? run : 0, left, right, counter++});
            }
            t = end;
        }
        for (auto& scope : scopes) pair_delimiters(scope);

        std::vector<bool> ok(spans_.size(), true);
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            const DelimiterSpan& span = spans_[i];
            if (tokens_[span.open].kind != Token::Delimiter) continue;
            const Place& o = places[span.open];
            const Place& c = places[span.close];
            // A span whose delimiters fall in different link scopes cannot pair, so it fails.
            if (o.scope != c.scope) {
                ok[i] = false;
                continue;
            }
            const auto& d = scopes[o.scope];
            auto closer = static_cast<int>(c.first);
            // For bold the outer '*' must pair with the closer's second one and the inner with its
            // first. In "**a**" entries 0 and 1 must end at 3 and 2.
            ok[i] = span.kind == MarkKind::Bold ? d[o.first].end == closer + 1 && d[o.first + 1].end == closer
                                                : d[o.first].end == closer;
        }
        return ok;
    }

    const std::vector<Inline>& leaves_;
    InlinePlace place_;
    std::vector<Token> tokens_;
    std::vector<DelimiterSpan> spans_;
    std::vector<Open> active_;
    std::string pending_space_;
    bool at_line_start_ = true;
    bool continuation_ = false;
};

std::string inline_markdown(const std::vector<Inline>& leaves, InlinePlace place) {
    // Post-processing applies to the whole line, code spans and link targets included.
    std::string out = InlineWriter(leaves, place).write();
    // A trailing '#' would be read as the heading's closing sequence and dropped, so "C#" becomes
    // "C\#".
    if (place == InlinePlace::Heading && out.ends_with('#')) out.insert(out.size() - 1, "\\");  // closing sequence
    if (place == InlinePlace::Cell) {
        std::string escaped;
        for (char c : out) {
            // Every pipe is escaped, so "a|b" becomes "a\|b" and the pipe does not split the cell.
            if (c == '|') escaped += '\\';
            escaped += c;
        }
        out = std::move(escaped);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Second pass: blocks -> HTML (for tables that a pipe table cannot hold)

void html_inlines(const std::vector<Inline>& leaves, std::string& out) {
    // Writes marks as plain nested HTML, with the same keep-the-prefix rule as `InlineWriter`.
    // Delimiter pairing does not arise here, since the text is read as HTML.
    std::vector<Mark> active;
    auto close_to = [&](std::size_t keep) {
        while (active.size() > keep) {
            out += html_close_tag(active.back().kind);
            active.pop_back();
        }
    };
    for (const Inline& leaf : leaves) {
        if (leaf.is_break) {
            out += "<br>";
            continue;
        }
        if (leaf.marks.code) {
            close_to(0);
            // Code closes every open mark and is written as one escaped element.
            out += "<code>" + escape_html_text(leaf.text) + "</code>";
            continue;
        }
        const auto& target = leaf.marks.list;
        std::size_t keep = 0;
        while (keep < active.size() && std::find(target.begin(), target.end(), active[keep]) != target.end()) ++keep;
        close_to(keep);
        for (const Mark& m : target) {
            if (std::find(active.begin(), active.end(), m) == active.end()) {
                out += html_open_tag(m);
                active.push_back(m);
            }
        }
        out += escape_html_text(leaf.text);
    }
    close_to(0);
}

std::string image_html(const Block& image) {
    // Names come only from the kept list in `add_image`, so only values need escaping.
    std::string out = "<img";
    for (const auto& [name, value] : image.attributes) out += " " + name + "=\"" + escape_html_attribute(value) + "\"";
    out += ">";
    return out;
}

void html_block(const Block& b, std::string& out, const Block* parent);

void html_children(const Block& b, std::string& out) {
    for (const auto& child : b.children) html_block(*child, out, &b);
}

// `parent` is needed only so an item can tell whether it belongs to a task list.
void html_block(const Block& b, std::string& out, const Block* parent) {
    switch (b.kind) {
        case BlockKind::Root:
            html_children(b, out);
            break;
        case BlockKind::Paragraph:
        case BlockKind::Heading: {
            std::string tag = b.kind == BlockKind::Paragraph ? "p" : "h" + std::to_string(b.level);
            out += "<" + tag + ">";
            html_inlines(b.inlines, out);
            out += "</" + tag + ">";
            break;
        }
        case BlockKind::CodeBlock:
            // The language reaches here only through `code_language`'s allowed characters, none of
            // which can end the attribute.
            out += b.language.empty() ? "<pre><code>" : "<pre><code class=\"language-" + b.language + "\">";
            out += escape_html_text(b.text) + "</code></pre>";
            break;
        case BlockKind::Quote:
            out += "<blockquote>";
            html_children(b, out);
            out += "</blockquote>";
            break;
        case BlockKind::BulletList:
            out += "<ul>";
            html_children(b, out);
            out += "</ul>";
            break;
        case BlockKind::TaskList:
            out += "<ul data-type=\"taskList\">";
            html_children(b, out);
            out += "</ul>";
            break;
        case BlockKind::OrderedList:
            // A start of 1 is the HTML default, so the attribute is written only for other values.
            out += b.start == 1 ? "<ol>" : "<ol start=\"" + std::to_string(b.start) + "\">";
            html_children(b, out);
            out += "</ol>";
            break;
        case BlockKind::Item:
            if (parent && parent->kind == BlockKind::TaskList) {
                out += std::string("<li data-type=\"taskItem\" data-checked=\"") + (b.checked ? "true" : "false") + "\">";
            } else {
                out += "<li>";
            }
            html_children(b, out);
            out += "</li>";
            break;
        case BlockKind::Rule:
            out += "<hr>";
            break;
        case BlockKind::Image:
            out += image_html(b);
            break;
        case BlockKind::Table:
            out += "<table><tbody>";
            html_children(b, out);
            out += "</tbody></table>";
            break;
        case BlockKind::Row:
            out += "<tr>";
            html_children(b, out);
            out += "</tr>";
            break;
        case BlockKind::Cell: {
            std::string tag = b.header ? "th" : "td";
            out += "<" + tag;
            // Default spans of 1 are left out.
            if (b.colspan != 1) out += " colspan=\"" + std::to_string(b.colspan) + "\"";
            if (b.rowspan != 1) out += " rowspan=\"" + std::to_string(b.rowspan) + "\"";
            if (!b.colwidth.empty()) out += " colwidth=\"" + b.colwidth + "\"";
            out += ">";
            html_children(b, out);
            out += "</" + tag + ">";
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Second pass: blocks -> Markdown

using Lines = std::vector<std::string>;

void append_lines(Lines& out, std::string_view text) {
    // Splits on '\n'. Empty text gives one empty line, and a trailing newline gives a trailing
    // empty line.
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) return;
        start = nl + 1;
    }
}

// Bullet and task lists both use "-" or "+" markers, so two such lists in a row would merge unless
// their markers alternate.
bool bullet_family(BlockKind k) { return k == BlockKind::BulletList || k == BlockKind::TaskList; }

bool same_list_family(const Block& a, const Block& b) {
    return is_list(a.kind) && is_list(b.kind) && bullet_family(a.kind) == bullet_family(b.kind);
}

bool has_content(const Block& b) {
    // A paragraph with no inlines writes no lines; `markdown_children` then adds no separator for
    // it.
    if (b.kind == BlockKind::Paragraph) return !b.inlines.empty();
    return true;
}

// Whether the list may start right under a paragraph line without a blank line between them.
bool list_can_interrupt_paragraph(const Block& list) {
    // A reader lets a list interrupt a paragraph only if it is not an ordered list starting at a
    // number other than 1, and its first item is not empty. A task list always has content because
    // of its box.
    if (list.kind == BlockKind::OrderedList && list.start != 1) return false;
    if (list.children.empty()) return false;
    const Block& first = *list.children.front();
    return std::any_of(first.children.begin(), first.children.end(),
                       [](const auto& c) { return has_content(*c); }) ||
           list.kind == BlockKind::TaskList;
}

Lines markdown_block(const Block& b, bool alternate);

// Writes sibling blocks separated by blank lines. Inside a list item a list follows its paragraph
// directly, which keeps lists tight. Two lists of one kind in a row alternate their markers so that
// they stay two lists.
void markdown_children(const Block& container, Lines& out, bool in_item) {
    // `prev` only advances past blocks that wrote lines, so a skipped empty block does not break
    // the alternation or the tight check.
    const Block* prev = nullptr;
    bool prev_alternate = false;
    for (const auto& child : container.children) {
        // Only the second of two lists in a row alternates; a third switches back, giving "-",
        // "+", "-".
        bool alternate = prev && same_list_family(*prev, *child) && !prev_alternate;
        Lines lines = markdown_block(*child, alternate);
        if (lines.empty()) continue;
        if (prev) {
            bool tight = in_item && is_list(child->kind) && prev->kind == BlockKind::Paragraph &&
                         list_can_interrupt_paragraph(*child);
            if (!tight) out.emplace_back();
        }
        out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
        prev = child.get();
        prev_alternate = alternate;
    }
}

Lines markdown_list(const Block& list, bool alternate) {
    Lines out;
    std::size_t count = list.children.size();
    long long start = list.start;
    // Readers accept at most nine digits in a list number. If the last number would exceed that,
    // the list restarts at 1.
    if (list.kind == BlockKind::OrderedList && start + static_cast<long long>(count) - 1 > 999999999) start = 1;
    // Numbers are right-aligned to the widest. Starting at 9 with three items gives " 9. ", "10.
    // ", "11. ", and continuation lines are indented by 4.
    std::size_t width = std::to_string(start + static_cast<long long>(count) - 1).size();
    for (std::size_t i = 0; i < count; ++i) {
        const Block& item = *list.children[i];
        std::string marker, indent;
        if (list.kind == BlockKind::OrderedList) {
            std::string number = std::to_string(start + static_cast<long long>(i));
            marker = std::string(width - number.size(), ' ') + number + (alternate ? ") " : ". ");
            indent = std::string(width + 2, ' ');
        } else {
            marker = alternate ? "+ " : "- ";
            indent = "  ";
        }
        Lines body;
        markdown_children(item, body, true);
        // The editor's items begin with a paragraph. An item that begins with anything else gets an
        // empty one, written as an encoded space: Markdown readers trim "- [ ] " down to "- [ ]", which
        // is no task item any more, and a block on the marker line would not stay inside the item.
        std::string box = list.kind != BlockKind::TaskList ? "" : item.checked ? "[x] " : "[ ] ";
        // Empty paragraphs are passed over, since they wrote no line.
        auto first = std::find_if(item.children.begin(), item.children.end(), [](const auto& c) { return has_content(*c); });
        if (first != item.children.end() && (*first)->kind == BlockKind::Paragraph) {
            // Non-empty lines from a first paragraph lead the body, so the box goes on its first
            // line.
            body.front() = box + body.front();
        } else if (!body.empty()) {
            body.insert(body.begin(), {box + "&#32;", ""});
        } else if (!box.empty()) {
            body.push_back(box + "&#32;");
        }
        if (body.empty()) body.emplace_back();
        while (!marker.empty() && body.front().empty() && marker.back() == ' ') marker.pop_back();
        out.push_back(marker + body.front());
        // Blank lines stay empty rather than holding indentation only.
        for (std::size_t j = 1; j < body.size(); ++j) out.push_back(body[j].empty() ? std::string() : indent + body[j]);
    }
    return out;
}

bool pipe_table(const Block& table) {
    // The rows are never empty here; `markdown_table` returns before calling with none.
    const auto& rows = table.children;
    std::size_t columns = rows.front()->children.size();
    if (columns == 0) return false;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r]->children.size() != columns) return false;
        for (const auto& cell : rows[r]->children) {
            // Only the first row may hold header cells, and it must hold only header cells. No
            // cell may span.
            if (cell->header != (r == 0) || cell->colspan != 1 || cell->rowspan != 1) return false;
            // A cell holds at most one block, and it must be a paragraph, because a pipe cell is
            // one line of inline text.
            if (cell->children.size() > 1) return false;
            if (cell->children.size() == 1 && cell->children.front()->kind != BlockKind::Paragraph) return false;
        }
    }
    return true;
}

Lines markdown_table(const Block& table) {
    if (table.children.empty()) return {};
    if (!pipe_table(table)) {
        std::string html;
        // The HTML comes out on one line: `escape_html_text` encodes newlines and no tag adds one,
        // so no blank line can end the HTML block.
        html_block(table, html, nullptr);
        return {html};
    }
    Lines out;
    for (std::size_t r = 0; r < table.children.size(); ++r) {
        std::string line = "|";
        for (const auto& cell : table.children[r]->children) {
            std::string content;
            // A cell with no block, or with an empty paragraph, is written as an empty cell.
            if (!cell->children.empty()) content = inline_markdown(cell->children.front()->inlines, InlinePlace::Cell);
            line += " " + content + " |";
        }
        out.push_back(std::move(line));
        if (r == 0) {
            std::string separator = "|";
            // One separator per column of the header row; every row has that many cells.
            for (std::size_t c = 0; c < table.children[r]->children.size(); ++c) separator += " --- |";
            out.push_back(std::move(separator));
        }
    }
    return out;
}

Lines markdown_code(const Block& code) {
    std::size_t longest = 0, run = 0;
    for (char c : code.text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // The fence is at least three backticks and longer than any backtick run in the text, so the
    // text cannot close it.
    std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    Lines out{fence + code.language};
    // Empty code writes no line between the fences.
    if (!code.text.empty()) append_lines(out, code.text);
    out.push_back(fence);
    return out;
}

Lines markdown_block(const Block& b, bool alternate) {
    Lines out;
    switch (b.kind) {
        case BlockKind::Paragraph:
            if (!b.inlines.empty()) append_lines(out, inline_markdown(b.inlines, InlinePlace::Paragraph));
            break;
        case BlockKind::Heading: {
            std::string text = inline_markdown(b.inlines, InlinePlace::Heading);
            // A heading with no text is just its hashes.
            out.push_back(std::string(static_cast<std::size_t>(b.level), '#') + (text.empty() ? "" : " " + text));
            break;
        }
        case BlockKind::CodeBlock:
            out = markdown_code(b);
            break;
        case BlockKind::Quote: {
            Lines body;
            markdown_children(b, body, false);
            if (body.empty()) body.emplace_back();
            // Each line is quoted; blank lines become ">" so the quote does not end.
            for (const std::string& line : body) out.push_back(line.empty() ? ">" : "> " + line);
            break;
        }
        case BlockKind::BulletList:
        case BlockKind::OrderedList:
        case BlockKind::TaskList:
            // An empty list writes nothing.
            if (!b.children.empty()) out = markdown_list(b, alternate);
            break;
        case BlockKind::Rule:
            out.emplace_back("---");
            break;
        case BlockKind::Image:
            // Images are written as raw HTML so all kept attributes survive.
            out.push_back(image_html(b));
            break;
        case BlockKind::Table:
            out = markdown_table(b);
            break;
        case BlockKind::Root:
        case BlockKind::Item:
        case BlockKind::Row:
        case BlockKind::Cell:
            // These kinds are written by their parents. Here they just pass their children
            // through, which is how `convert` writes the root.
            markdown_children(b, out, false);
            break;
    }
    return out;
}

struct GumboOutputDeleter {
    // Lets the parse result be held in a `unique_ptr` and freed by gumbo on every path out of
    // `convert`.
    void operator()(GumboOutput* output) const noexcept { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

std::string convert(std::string_view html) {
    std::unique_ptr<GumboOutput, GumboOutputDeleter> parsed(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    // A failed parse returns the input unchanged.
    if (!parsed) return std::string(html);

    Block root(BlockKind::Root);
    ModelBuilder(root).build(parsed->document);
    // The model holds copies of everything it took from gumbo, so the parse tree can be freed
    // before writing.
    parsed.reset();

    Lines lines;
    markdown_children(root, lines, false);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

// No exception gets out: `convert`'s errors become the input as it was, and if even that copy
// fails, an empty string.
std::string html_to_markdown(std::string_view html) {
    try {
        return convert(html);
    } catch (...) {
        // Only memory exhaustion gets here. The editor reads HTML too, so the body as it was is the
        // safest answer.
        try {
            return std::string(html);
        } catch (...) {
            return {};
        }
    }
}

}  // namespace cairnote::database
