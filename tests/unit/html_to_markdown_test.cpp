/*
 * Checks html_to_markdown, which turns the editor's HTML into the Markdown that is stored, by
 * comparing exact output strings. Case tables cover block and inline elements, escaping of
 * characters a Markdown reader would take as syntax, and the places where HTML is kept because
 * Markdown cannot say the same thing. They also cover malformed or non-UTF-8 input and very deep
 * nesting, which must still give bounded output. Task items are assembled from two fixed openings
 * and the task_list wrapper so they match the editor's task-list markup.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/html_to_markdown.hpp"

namespace cairnote::database {
namespace {

// Opening markup of an unchecked task item, up to its content div. Callers append the body and the
// closing "</div></li>".
constexpr const char* kOpenTask =
    R"(<li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div>)";
constexpr const char* kDoneTask =
    R"(<li data-type="taskItem" data-checked="true"><label><input type="checkbox" checked><span></span></label><div>)";

// Items must already be closed, since this only wraps them in a taskList list.
std::string task_list(std::initializer_list<std::string> items) {
    std::string out = R"(<ul data-type="taskList">)";
    for (const auto& item : items) out += item;
    return out + "</ul>";
}

// Empty paragraphs vanish, but an empty list or task item keeps its marker, and task items get
// "&#32;" so the item is not left bare. Adjacent lists alternate markers, "-" then "+" and "1."
// then "1)", so a reader keeps them apart. Ordered numbers are right-aligned, as with " 9." and
// "10.". A code fence grows longer than any backtick run inside it. An unusable language class
// gives a plain fence.
TEST(HtmlToMarkdownTest, EditorHtmlBecomesStoredMarkdown) {
    // Bold is written as ** only where the expected output shows it reading back the same. The
    // filled-in template line and the mixed code and emphasis case keep their HTML tags. Links
    // whose href starts with "javascript:", in any case and after a space or an encoded tab, keep
    // only their text. Images keep their attributes except onerror, and an img without a src is
    // dropped.
    struct Case {
        const char* name;
        std::string html;
        std::string markdown;
    } cases[] = {
        // The four seeded templates, as a note created from one of them stores its body.
        {"meeting template",
         R"(<h2>会议信息</h2><p><strong>日期：</strong></p><p><strong>参与人：</strong></p><p><strong>主题：</strong></p><h2>议题与讨论</h2><ol><li><p></p></li></ol><h2>决策事项</h2><ul><li><p></p></li></ul><h2>待办事项</h2>)" +
             task_list({std::string(kOpenTask) + "<p></p></div></li>"}),
         "## 会议信息\n\n**日期：**\n\n**参与人：**\n\n**主题：**\n\n## 议题与讨论\n\n1.\n\n## 决策事项\n\n-\n\n"
         "## 待办事项\n\n- [ ] &#32;"},
        {"reading template",
         "<h2>书籍信息</h2><p><strong>书名：</strong></p><p><strong>作者：</strong></p><p><strong>阅读日期：</strong></p>"
         "<h2>核心观点</h2><ol><li><p></p></li></ol><h2>精彩摘录</h2><blockquote><p></p></blockquote><h2>我的思考</h2><p></p>",
         "## 书籍信息\n\n**书名：**\n\n**作者：**\n\n**阅读日期：**\n\n## 核心观点\n\n1.\n\n## 精彩摘录\n\n>\n\n## 我的思考"},
        {"weekly template",
         "<h2>本周完成</h2>" + task_list({std::string(kDoneTask) + "<p></p></div></li>"}) + "<h2>进行中</h2>" +
             task_list({std::string(kOpenTask) + "<p></p></div></li>"}) +
             "<h2>下周计划</h2><ol><li><p></p></li></ol><h2>问题与风险</h2><p></p>",
         "## 本周完成\n\n- [x] &#32;\n\n## 进行中\n\n- [ ] &#32;\n\n## 下周计划\n\n1.\n\n## 问题与风险"},
        {"project template",
         "<h2>项目概述</h2><p></p><h2>背景与目标</h2><p></p><h2>技术方案</h2><p></p><h2>里程碑</h2>" +
             task_list({std::string(kOpenTask) + "<p></p></div></li>"}) + "<h2>参考资料</h2><ul><li><p></p></li></ul>",
         "## 项目概述\n\n## 背景与目标\n\n## 技术方案\n\n## 里程碑\n\n- [ ] &#32;\n\n## 参考资料\n\n-"},
        {"filled-in template line keeps its bold",
         "<p><strong>日期：</strong>2024-05-01</p><p>会议<strong>重点</strong>内容</p>",
         "<strong>日期：</strong>2024-05-01\n\n会议**重点**内容"},

        {"headings", "<h1>标题</h1><h3>Sub <em>part</em></h3><h6>six</h6><h2></h2>",
         "# 标题\n\n### Sub *part*\n\n###### six\n\n##"},
        {"heading ending in a number sign", "<h2>Learn C#</h2>", "## Learn C\\#"},
        {"paragraph marks", "<p>a <strong>b</strong> <em>c</em> <s>d</s> <code>e</code> <b>f</b><i>g</i><del>h</del></p>",
         "a **b** *c* ~~d~~ `e` **f***g*~~h~~"},
        {"spaces move outside emphasis", "<p>x<strong> bold </strong>y <em>it </em>z</p>", "x **bold** y *it* z"},
        {"adjacent emphasis", "<p><em>a</em><strong>b</strong></p>", "*a***b**"},
        {"nested marks", "<p><strong>bold <em>both</em></strong> <s><strong>x</strong></s></p>",
         "**bold *both*** **~~x~~**"},
        {"emphasis a reader would pair differently",
         "<p><code>x</code><strong><em>a $</em> #|<em><mark>b</mark>，</em> ! #</strong></p>",
         "`x`<strong>*a $* #|<em><mark>b</mark>，</em> ! #</strong>"},
        {"underscores", "<p>a__b x_y __init__ 中_文</p>", "a\\_\\_b x_y \\_\\_init\\_\\_ 中\\_文"},
        {"code excludes other marks", "<p><strong>a<code>b`c</code></strong></p>", "**a**``b`c``"},
        {"highlight and underline stay HTML",
         R"(<p><mark>hi</mark> <u>under <strong>bold</strong></u> <mark data-color="#ffc078">c</mark></p>)",
         R"(<mark>hi</mark> <u>under **bold**</u> <mark data-color="#ffc078">c</mark>)"},
        {"links",
         R"h(<p><a href="https://example.com/a_(b)" target="_blank" rel="noopener">site</a> and <a href="https://example.com">https://example.com</a> or <a href="/x y">sp</a></p>)h",
         "[site](https://example.com/a_\\(b\\)) and <https://example.com> or [sp](</x y>)"},
        {"script links lose their target", R"h(<p><a href="javascript:alert(1)">bad</a> <a href=" JaVa&#9;script:x">b2</a></p>)h",
         "bad b2"},
        {"bang before a link", R"(<p>Wow!<a href="https://example.com">link</a></p>)",
         "Wow\\![link](https://example.com)"},
        {"entities decoded and special characters escaped",
         "<p>&lt;b&gt; &amp; &amp;amp; &copy; [[Wiki]] *x* _y_ snake_case 1\\ `t` ~s~</p>",
         "&lt;b&gt; & \\&amp; © \\[\\[Wiki\\]\\] \\*x\\* \\_y\\_ snake_case 1\\\\ \\`t\\` \\~s\\~"},
        {"line starts that would read as blocks",
         "<p># not heading</p><p>- not list</p><p>1. not ordered</p><p>+ plus</p><p>#hashtag</p><p>2024年</p>",
         "\\# not heading\n\n\\- not list\n\n1\\. not ordered\n\n\\+ plus\n\n#hashtag\n\n2024年"},
        {"hard breaks", "<p>line one<br>line two <br> - three<br>===<br><br></p>",
         "line one\\\nline two\\\n\\- three\\\n\\==="},
        {"hard break inside emphasis", "<p><strong>a<br>b</strong> c</p>", "**a\\\nb** c"},
        {"whitespace collapses", "<p>  a \n\t b  </p><p>&nbsp;</p>", "a b\n\n\xC2\xA0"},
        {"rule", "<p>a</p><hr><p>b</p>", "a\n\n---\n\nb"},
        {"block quote", "<blockquote><p>a</p><p>b</p><ul><li><p>c</p></li></ul></blockquote>", "> a\n>\n> b\n>\n> - c"},

        {"nested bullet list",
         "<ul><li><p>a</p><ul><li><p>b</p><ul><li><p>c</p></li></ul></li></ul></li><li><p>d</p></li></ul>",
         "- a\n  - b\n    - c\n- d"},
        {"ordered list keeps its start", R"(<ol start="9"><li><p>x</p></li><li><p>y</p><ol><li><p>z</p></li></ol></li></ol>)",
         " 9. x\n10. y\n    1. z"},
        {"ordered list from zero", R"(<ol start="0"><li><p>x</p></li></ol>)", "0. x"},
        {"item with two paragraphs", "<ul><li><p>a</p><p>b</p></li><li><p>c</p></li></ul>", "- a\n\n  b\n- c"},
        {"ordered list not starting at one under a paragraph",
         R"(<ul><li><p>a</p><ol start="3"><li><p>b</p></li></ol></li></ul>)", "- a\n\n  3. b"},
        {"items that do not begin with a paragraph",
         "<ul><li><h3>t</h3></li><li><ul><li><p>x</p></li></ul></li></ul>" +
             task_list({std::string(kOpenTask) + R"(<p></p><ol start="2"><li><p>y</p></li></ol></div></li>)"}),
         "- &#32;\n\n  ### t\n- &#32;\n\n  - x\n\n+ [ ] &#32;\n\n  2. y"},
        {"loose text in list items", "<ul><li>one</li><li>two<ul><li>three</li></ul></li></ul>", "- one\n- two\n  - three"},
        {"adjacent lists stay apart",
         "<ul><li><p>a</p></li></ul><ul><li><p>b</p></li></ul><ol><li><p>c</p></li></ol><ol><li><p>d</p></li></ol>",
         "- a\n\n+ b\n\n1. c\n\n1) d"},
        {"task list", task_list({std::string(kDoneTask) + "<p>done <em>it</em></p></div></li>",
                                 std::string(kOpenTask) + "<p>open</p>" +
                                     task_list({std::string(kOpenTask) + "<p>sub</p></div></li>"}) + "</div></li>"}),
         "- [x] done *it*\n- [ ] open\n  - [ ] sub"},
        {"code block with language",
         "<pre><code class=\"language-cpp\">int main() {\n  return a &lt; b;\n}</code></pre>",
         "```cpp\nint main() {\n  return a < b;\n}\n```"},
        {"code block with fences inside", "<pre><code>a\n```\nb\n</code></pre>", "````\na\n```\nb\n````"},
        {"code block with a bad language", R"(<pre><code class="hljs language-c`x">x</code></pre><pre><code></code></pre>)",
         "```\nx\n```\n\n```\n```"},
        {"code block in a list item", "<ul><li><p>a</p><pre><code class=\"language-js\">x\n\ny</code></pre></li></ul>",
         "- a\n\n  ```js\n  x\n\n  y\n  ```"},

        {"simple table",
         R"(<table style="min-width: 50px"><colgroup><col><col></colgroup><tbody><tr><th colspan="1" rowspan="1"><p>名</p></th><th colspan="1" rowspan="1"><p>a|b</p></th></tr><tr><td colspan="1" rowspan="1"><p><strong>x</strong></p></td><td colspan="1" rowspan="1"><p></p></td></tr></tbody></table>)",
         "| 名 | a\\|b |\n| --- | --- |\n| **x** |  |"},
        {"merged table stays HTML",
         R"(<table><tbody><tr><th colspan="2" rowspan="1"><p>H</p></th></tr><tr><td><p>a &amp; <em>b</em></p></td><td colwidth="120"><p>c<br>d</p></td></tr></tbody></table>)",
         R"(<table><tbody><tr><th colspan="2"><p>H</p></th></tr><tr><td><p>a &amp; <em>b</em></p></td><td colwidth="120"><p>c<br>d</p></td></tr></tbody></table>)"},
        {"table without header row stays HTML", "<table><tr><td>a</td><td>b</td></tr></table>",
         "<table><tbody><tr><td><p>a</p></td><td><p>b</p></td></tr></tbody></table>"},
        {"table with a list in a cell stays HTML",
         "<table><tr><th><p>h</p></th></tr><tr><td><ul><li><p>x</p></li></ul><pre><code>1\n2</code></pre></td></tr></table>",
         "<table><tbody><tr><th><p>h</p></th></tr><tr><td><ul><li><p>x</p></li></ul><pre><code>1&#10;2</code></pre></td></tr></tbody></table>"},

        {"image keeps its attributes",
         R"h(<p>before</p><img src="asset://localhost/a%20b.png" width="300" containerstyle="width: 300px;" wrapperstyle="display: flex;" onerror="alert(1)"><p>after</p>)h",
         "before\n\n<img src=\"asset://localhost/a%20b.png\" width=\"300\" containerstyle=\"width: 300px;\" "
         "wrapperstyle=\"display: flex;\">\n\nafter"},
        {"image inside a paragraph splits it", R"(<p>a<img src="x.png" alt="say &quot;hi&quot;">b</p><p><img></p>)",
         "a\n\n<img src=\"x.png\" alt=\"say &quot;hi&quot;\">\n\nb"},
        {"divs and unknown elements", "<div>a</div><div><span>b</span> <foo>c</foo></div><script>x()</script>",
         "a\n\nb c"},
    };
    // A pipe table needs a header row and cells holding plain inline content, with "|" escaped
    // inside cells. Otherwise the table is rewritten as HTML with tbody and p wrappers added,
    // rowspan="1" dropped and newlines in code written as "&#10;". Each failing case is reported
    // by its name.
    for (const auto& c : cases) {
        EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.name;
    }
}

// Input that is not well-formed HTML still gives text and never an error. Plain text is read as
// one paragraph, so its newlines collapse to spaces.
TEST(HtmlToMarkdownTest, AnyInputGivesText) {
    // Unclosed tags are closed at the end and stray closers are ignored. Each invalid UTF-8 byte
    // becomes U+FFFD, NUL is dropped, and comments, doctype and head content produce nothing.
    struct Case {
        const char* name;
        std::string html;
        std::string markdown;
    } cases[] = {
        {"empty", "", ""},
        {"blank only", "  \n\t \r\n", ""},
        {"plain text without tags", "just *text*\nhere & 1. there", "just \\*text\\* here & 1. there"},
        {"plain text starting like a list", "- item", "\\- item"},
        {"unclosed tags", "<p>open <strong>bold <em>both", "open **bold *both***"},
        {"stray closing tags", "<ul><li>a<li>b</table></ul>x</div></li>", "- a\n- b\n\nx"},
        {"broken markup", "<p <<<>>> a</p", "&gt;&gt; a"},
        {"invalid UTF-8 and NUL", std::string("a\xff\xfe", 3) + std::string("\0b", 2), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"comments and doctype", "<!DOCTYPE html><!-- note --><html><head><title>t</title></head><body><p>x</p></body></html>",
         "x"},
    };
    // Each case is reported by its name on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.name;
    }
}

TEST(HtmlToMarkdownTest, DeepNestingNeitherOverflowsNorBlowsUp) {
    // Ten thousand levels of each container are enough to exhaust the call stack if every level
    // were handled by recursion.
    constexpr int kDepth = 10000;
    struct Case {
        const char* name;
        const char* open;
        const char* close;
    } cases[] = {
        {"divs", "<div>", "</div>"},
        {"bullet lists", "<ul><li>", "</li></ul>"},
        {"block quotes", "<blockquote>", "</blockquote>"},
        {"bold", "<b>", "</b>"},
        {"tables", "<table><tr><td>", "</td></tr></table>"},
    };
    for (const auto& c : cases) {
        std::string html;
        // Opening and closing tags are balanced so that only the depth, not malformed markup, is
        // being tested.
        for (int i = 0; i < kDepth; ++i) html += c.open;
        html += "deep";
        for (int i = 0; i < kDepth; ++i) html += c.close;
        // The call must return rather than overflow, for inline marks and tables as well as block
        // containers.
        std::string markdown = html_to_markdown(html);
        // The innermost text must survive the flattening and not be dropped with the excess
        // levels.
        EXPECT_NE(markdown.find("deep"), std::string::npos) << c.name;
        // Containers are flattened beyond a fixed depth, so the output stays small.
        EXPECT_LT(markdown.size(), 4096u) << c.name;
    }
}

}  // namespace
}  // namespace cairnote::database
