/*
 * Picks the notes a chat question seems to be about and turns them into prompt context. Keywords
 * are cut from the question, and each becomes a "%keyword%" LIKE pattern. One query then ranks
 * notes that are not deleted by how many patterns they match. When every keyword was a stop word,
 * the question's plain pieces are used instead. If any keyword is ASCII and fewer than
 * kMaxContextNotes notes were found, the full-text index adds more. take_notes and its id set keep
 * the combined list free of duplicates and within the cap.
 */
#include "services/ai_retrieval.hpp"

#include <array>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/unicode.hpp"
#include "services/ai_provider.hpp"

namespace cairnote::services {

namespace {

// Each term is compared whole against these entries, so a CJK pair is dropped only when it equals
// one exactly; the other pairs of a longer run remain.
constexpr std::array<std::string_view, 75> kStopWords = {
    "的", "了", "在", "是", "我", "有", "和", "就", "不", "人", "都", "一", "一个", "上", "也",
    "很", "到", "说", "要", "去", "你", "会", "着", "没有", "看", "好", "自己", "这", "他", "她",
    "它", "吗", "什么", "怎么", "哪", "那", "里", "面", "里面", "这个", "那个", "还", "能", "可以", "被",
    "把", "给", "让", "用", "从", "写", "中", "吧", "呢", "啊", "哦", "嗯", "请", "帮", "关于",
    "介绍", "描述", "内容", "告诉", "解释", "如何", "为什么", "哪些", "什么样", "看看", "帮我", "一下", "有没", "里的", "那些"};

bool is_stop_word(std::string_view term) {
    for (auto word : kStopWords)
        if (word == term) return true;
    return false;
}

// CJK Unified Ideographs, Extension A, and Hiragana plus Katakana; these characters are cut into
// pairs rather than gathered into words.
bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF);
}

// Underscore joins words here, while like_keyword_patterns treats it as a break.
bool is_word_char(char32_t c) { return c == U'_' || core::is_alphanumeric(c); }

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Makes the keyword one quoted full-text string by doubling every inner quote, so quotes or
// operators typed in the question match as text. Example: a"b becomes "a""b".
std::string fts_string(std::string_view keyword) {
    std::string out = "\"";
    for (char c : keyword) {
        if (c == '"') out += "\"\"";
        else out += c;
    }
    return out + "\"";
}

// Adds the rows not yet held, up to the cap.
void take_notes(std::vector<model::AiContextNote>&& rows, std::vector<model::AiContextNote>& notes,
                std::unordered_set<std::int64_t>& seen) {
    // An id already held is skipped without using up a place, so a duplicate never crowds out a
    // new note.
    for (auto& note : rows) {
        if (notes.size() >= kMaxContextNotes) break;
        if (seen.insert(note.id).second) notes.push_back(std::move(note));
    }
}

}  // namespace

// Example: the run 笔记本 yields 笔记 and 记本; a one-character run yields itself and an empty run yields
// nothing.
void push_cjk_terms(std::u32string& run, std::vector<std::string>& terms) {
    if (run.size() == 1) terms.push_back(core::to_utf8(run));
    for (std::size_t i = 0; run.size() >= 2 && i + 1 < run.size(); ++i) terms.push_back(core::to_utf8(run.substr(i, 2)));
    run.clear();
}

std::vector<std::string> extract_chat_keywords(std::string_view question) {
    std::vector<std::string> raw;
    std::string word;
    std::u32string run;
    // A CJK character ends the word in progress and extends the run; a word character ends the run
    // and extends the word; anything else ends both. Example: "rust笔记" gives rust, then 笔记.
    for (char32_t c : core::to_u32(question)) {
        if (is_cjk(c)) {
            if (!word.empty()) raw.push_back(std::exchange(word, {}));
            run.push_back(c);
        } else if (is_word_char(c)) {
            push_cjk_terms(run, raw);
            word += core::to_utf8(c);
        } else {
            push_cjk_terms(run, raw);
            if (!word.empty()) raw.push_back(std::exchange(word, {}));
        }
    }
    push_cjk_terms(run, raw);
    if (!word.empty()) raw.push_back(std::move(word));

    std::vector<std::string> keywords;
    std::unordered_set<std::string> kept;
    for (auto& term : raw)
        if (!term.empty() && !is_stop_word(term) && kept.insert(term).second) keywords.push_back(std::move(term));
    return keywords;
}

std::vector<std::string> like_keyword_patterns(std::string_view question) {
    std::vector<std::string> patterns;
    std::string piece;
    auto flush = [&] {
        // Size counts bytes, so one CJK character (three bytes in UTF-8) passes while a lone ASCII
        // letter does not.
        if (piece.size() >= 2) patterns.push_back(fmt::format("%{}%", piece));
        piece.clear();
    };
    for (char32_t c : core::to_u32(question)) {
        // Reached only when extraction left nothing. Example: 什么 is a stop word, so it yields no
        // keyword, and here it gives the single pattern %什么%.
        if (core::is_alphanumeric(c) || is_cjk(c)) piece += core::to_utf8(c);
        else flush();
    }
    flush();
    return patterns;
}

Result<std::vector<model::AiContextNote>> find_related_notes(core::Db& db, std::string_view question) {
    auto keywords = extract_chat_keywords(question);
    std::vector<std::string> patterns;
    if (!keywords.empty()) {
        for (const auto& keyword : keywords) patterns.push_back(fmt::format("%{}%", keyword));
    } else {
        patterns = like_keyword_patterns(question);
    }

    std::vector<model::AiContextNote> notes;
    std::unordered_set<std::int64_t> seen;
    if (!patterns.empty()) {
        std::vector<std::string> scores;
        std::vector<std::string> filters;
        // Pattern i is bound once as ?i and used in both its score term and its filter, and ?N+1
        // takes the row limit. Example: with two keywords hits runs from 0 to 2, and a note
        // matching both outranks a newer note matching one.
        for (std::size_t i = 1; i <= patterns.size(); ++i) {
            scores.push_back(fmt::format("(CASE WHEN n.title LIKE ?{0} OR n.content LIKE ?{0} THEN 1 ELSE 0 END)", i));
            filters.push_back(fmt::format("(n.title LIKE ?{0} OR n.content LIKE ?{0})", i));
        }
        auto sql = fmt::format(
            "SELECT n.id, n.title, n.content, ({}) AS hits\n"
            "                 FROM notes n\n"
            "                 WHERE n.is_deleted = 0 AND ({})\n"
            "                 ORDER BY hits DESC, n.updated_at DESC\n"
            "                 LIMIT ?{}",
            fmt::join(scores, " + "), fmt::join(filters, " OR "), patterns.size() + 1);
        auto statement = TRY(db.prepare(sql));
        // Confirms that the generated text declares exactly N+1 parameters before any binding.
        if (sqlite3_bind_parameter_count(statement.handle()) != static_cast<int>(patterns.size() + 1))
            return fail(AppError::database("Wrong number of parameters passed to query"));
        for (std::size_t i = 0; i < patterns.size(); ++i) TRY(statement.bind(static_cast<int>(i + 1), patterns[i]));
        TRY(statement.bind(static_cast<int>(patterns.size() + 1), static_cast<std::int64_t>(kMaxContextNotes)));
        take_notes(model::read_ai_context_notes(statement), notes, seen);
    }

    bool has_ascii_keyword = false;
    for (const auto& keyword : keywords)
        if (is_ascii(keyword)) has_ascii_keyword = true;
    // Runs only while places are left. Every keyword, CJK ones included, is joined into the MATCH
    // text with OR.
    if (has_ascii_keyword && notes.size() < kMaxContextNotes) {
        std::vector<std::string> terms;
        for (const auto& keyword : keywords) terms.push_back(fts_string(keyword));
        // The index may refuse the text or fail: the notes found by scoring stand.
        if (auto statement = db.prepare(
                "SELECT n.id, n.title, n.content\n"
                "                 FROM notes_fts fts\n"
                "                 JOIN notes n ON n.id = fts.rowid\n"
                "                 WHERE notes_fts MATCH ?1\n"
                "                   AND n.is_deleted = 0\n"
                "                 ORDER BY rank\n"
                "                 LIMIT ?2")) {
            if (statement->bind_all(fmt::format("{}", fmt::join(terms, " OR ")),
                                    static_cast<std::int64_t>(kMaxContextNotes)))
                take_notes(model::read_ai_context_notes(*statement), notes, seen);
        }
    }
    return notes;
}

Result<std::vector<model::AiContextNote>> find_related_notes(AppState& state, std::string_view question) {
    std::optional<std::filesystem::path> file;
    std::optional<core::UseCount::Hold> reading;
    {
        auto db = TRY(state.lock_db());
        file = db->file_path();
        if (!file) return find_related_notes(*db, question);
        // Counted while the lock is held: a sync import, which holds it while it replaces the
        // file, knows of every reader that started before it.
        reading.emplace(state.note_readers.hold());
    }
    {
        auto reader = core::Db::open(*file, {.create = false, .read_only = true});
        // The hold lasts through this read and ends when the function returns. If the reader will
        // not open, the code falls through to the shared connection.
        if (reader) return find_related_notes(*reader, question);
    }
    // Not counted while it waits for the lock, which the import may hold while it waits for readers.
    reading.reset();
    auto db = TRY(state.lock_db());
    return find_related_notes(*db, question);
}

NoteContext build_note_context(const std::vector<model::AiContextNote>& notes) {
    NoteContext context;
    if (notes.empty()) return context;
    context.text = "以下是通过关键词检索到的笔记内容（可能相关，也可能无关）：\n\n";
    for (const auto& note : notes) {
        auto body = strip_html_tags(note.content);
        // Tags go before the cut, so the 500 characters are text. note_ids keep the order in which
        // the notes appear in the text.
        context.text += fmt::format("---\n标题: {}\n内容: {}\n\n", note.title, core::char_slice(body, 0, 500));
        context.note_ids.push_back(note.id);
    }
    return context;
}

}  // namespace cairnote::services
