#pragma once
// Markdown notes like the ones users keep, for the import and memory benchmarks: mixed Chinese and
// English prose in paragraphs of varied length, headings at two levels, bullet and numbered lists,
// inline code, emphasis, web links and [[wiki links]] to other notes; about 5 KB each by default.
// The same seed gives the same notes.

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace cairnote::bench {

inline constexpr std::string_view kChinesePhrases[] = {
    "今天整理了一下项目的进度", "会议上讨论了下个季度的计划", "这个问题需要再仔细想一想", "本地优先的笔记应用",
    "数据库的索引需要重新设计", "阅读笔记：第三章的要点", "同步的时候要注意冲突", "周报里要写清楚完成的事情",
    "先把最重要的事情做完", "用户反馈说搜索有点慢", "下周一之前提交文档", "这段代码还可以再简化",
    "记录一下踩过的坑", "和团队一起复盘了上线过程", "明天继续写测试", "把想法先记下来，以后再整理",
};
inline constexpr std::string_view kEnglishPhrases[] = {
    "the migration finished without errors", "we should measure before optimising", "see the design notes",
    "full-text search over titles and bodies", "the release checklist is almost done", "follow up with the team",
    "write the summary before Friday", "a quick sketch of the idea", "performance looks fine on large libraries",
    "remember to back up the database", "draft for the quarterly review", "local-first means offline by default",
};
inline constexpr std::string_view kTerms[] = {"SQLite", "Markdown", "WebDAV", "FTS5", "React", "GTK", "JSON",
                                              "CMake", "Git", "PDF", "API", "UTF-8"};
inline constexpr std::string_view kTopics[] = {"项目", "会议", "读书", "周报", "计划", "想法", "复盘", "旅行",
                                               "Design", "Release", "Research", "Notes"};

class RealisticNotes {
public:
    explicit RealisticNotes(std::uint64_t seed = 2024, std::size_t target_bytes = 5 * 1024)
        : random_(seed), target_bytes_(target_bytes) {}

    // The note numbered `index`: its text starts with a "# " title that names the index.
    std::string note(int index) {
        std::string text = fmt::format("# {} {} {}\n\n", pick(kTopics), index, pick(kChinesePhrases));
        // A byte goal near the target, so notes differ in length like real ones.
        std::uniform_int_distribution<std::size_t> goal(target_bytes_ * 6 / 10, target_bytes_ * 14 / 10);
        const std::size_t bytes = goal(random_);
        int section = 0;
        while (text.size() < bytes) {
            switch (roll(10)) {
            case 0: text += fmt::format("## {} {}\n\n", ++section, pick(kTopics)); break;
            case 1:
            case 2: list(text); break;
            default: paragraph(text, index); break;
            }
        }
        return text;
    }

private:
    template <typename T, std::size_t N>
    std::string_view pick(const T (&items)[N]) {
        return items[roll(N)];
    }
    std::size_t roll(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    void sentence(std::string& text, int index) {
        switch (roll(8)) {
        case 0: text += fmt::format("参考 [[{} {}]]", pick(kTopics), roll(static_cast<std::size_t>(index) + 1)); break;
        case 1: text += fmt::format("[{}](https://example.com/{}/{})", pick(kTerms), pick(kTerms), roll(1000)); break;
        case 2: text += fmt::format("`{}` {}", pick(kTerms), pick(kEnglishPhrases)); break;
        case 3: text += fmt::format("**{}**", pick(kChinesePhrases)); break;
        case 4:
        case 5: text += pick(kEnglishPhrases); break;
        default: text += pick(kChinesePhrases); break;
        }
        text += roll(3) == 0 ? ". " : "，";
    }

    void paragraph(std::string& text, int index) {
        const std::size_t sentences = 2 + roll(7);
        for (std::size_t i = 0; i < sentences; ++i) sentence(text, index);
        text += "。\n\n";
    }

    void list(std::string& text) {
        const bool numbered = roll(2) == 0;
        const std::size_t items = 2 + roll(5);
        for (std::size_t i = 0; i < items; ++i) {
            if (numbered) text += fmt::format("{}. ", i + 1);
            else text += roll(4) == 0 ? "- [ ] " : "- ";
            text += roll(2) == 0 ? pick(kChinesePhrases) : pick(kEnglishPhrases);
            text += '\n';
        }
        text += '\n';
    }

    std::mt19937_64 random_;
    std::size_t target_bytes_;
};

}  // namespace cairnote::bench
