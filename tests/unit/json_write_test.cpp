/*
 * Checks the hand-written JSON output in core against nlohmann's own serializer. Strings must
 * match the library's compact dump byte for byte. Values built through JsonWriter's chained calls
 * must match a fixed text and still parse. A record's text must equal the dump of its tree, and
 * command replies must wrap into an ok/value or ok/error envelope.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/json_write.hpp"
#include "model/records.hpp"

namespace cairnote {
namespace {

using Tree = nlohmann::ordered_json;

// What the channel has always sent for a string: the library's compact dump, bad UTF-8 replaced.
std::string library_form(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonWrite, StringsAreEscapedExactlyAsTheLibraryDumpsThem) {
    std::string every_control;
    // Appending char by char lets all 32 C0 control bytes, NUL included, land in the string, which
    // a C-string literal would cut at NUL.
    for (int c = 0; c < 0x20; ++c) every_control += static_cast<char>(c);
    every_control += '\x7f';
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"plain", "hello world"},
        {"quotes and backslashes", R"(周报 "Q1" \ C:\path\)"},
        {"every control byte and DEL", every_control},
        {"NUL inside text", std::string("a\0b", 3)},
        {"Chinese, accents and emoji", "中文标题 café 🎉 𠮷"},
        {"html and script-looking text", "</script><mark>词</mark>\u2028\u2029"},
        {"lone continuation byte", "ok \x80 ok"},
        {"truncated three-byte sequence at the end", "标\xe6\xa0"},
        {"truncated sequence before ASCII", "\xe6\xa0x"},
        {"overlong slash", "\xc0\xaf"},
        {"surrogate half", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"bad lead byte", "\xff\xfe"},
        {"control byte after bad UTF-8", "\x80\n\""},
    };
    // Each case's name goes into the failure message, so a mismatch says which input broke.
    for (const auto& c : cases) {
        std::string written;
        core::append_json_string(written, c.text);
        EXPECT_EQ(written, library_form(c.text)) << c.name;
    }
}

TEST(JsonWrite, ValuesNestAndSeparateWithNumbersWrittenInPlace) {
    core::JsonWriter out;
    // Each field call writes its key and value, and the writer adds the commas. Calling key and
    // then begin_object opens a nested value under that key, and every begin needs its end before
    // text is read.
    out.begin_object()
        .field("min", std::numeric_limits<std::int64_t>::min())
        .field("max", std::numeric_limits<std::uint64_t>::max())
        .field("small", std::int32_t{-7})
        .field("flags", std::vector<bool>{})
        .field("yes", true)
        .field("absent", std::optional<std::string>{})
        .field("present", std::optional<std::int64_t>{0})
        .field("texts", std::vector<std::string>{"a", "b\""})
        .field("nested", std::vector<std::vector<std::int64_t>>{{}, {1, 2}})
        .field("tree", Tree{{"z", 1}, {"a", {nullptr, "x"}}})
        .key("empty")
        .begin_object()
        .end_object()
        .end_object();
    // The int64 minimum and uint64 maximum show that numbers are written at full width. An empty
    // optional becomes null and an empty vector becomes []. The ordered tree keeps z before a, as
    // inserted.
    EXPECT_EQ(out.text(),
              R"({"min":-9223372036854775808,"max":18446744073709551615,"small":-7,"flags":[],"yes":true,)"
              R"("absent":null,"present":0,"texts":["a","b\""],"nested":[[],[1,2]],"tree":{"z":1,"a":[null,"x"]},)"
              R"("empty":{}})");
    // accept parses without throwing, so it also catches unbalanced brackets or stray commas that
    // the expected text might share.
    EXPECT_TRUE(Tree::accept(out.text()));
}

TEST(JsonWrite, RecordTreesAreTheWrittenTextReadBack) {
    model::Note note{.id = 3, .title = "周报 \"Q1\"", .content = "a\tb", .folder_id = std::nullopt, .is_daily = false,
                     .daily_date = std::nullopt, .is_pinned = true, .word_count = 2, .created_at = "c",
                     .updated_at = "u", .source_file_path = std::nullopt, .source_file_type = "md"};
    // The library's dump of the record tree and the direct writer must agree, including the
    // escaped quote in the title and the tab in the content.
    EXPECT_EQ(model::to_json(note).dump(), core::to_json_text(note));
    // A NoteTitle is written as an [id, title] pair, not as an object.
    EXPECT_EQ(core::to_json_text(std::vector<model::NoteTitle>{{1, "a"}}), R"([[1,"a"]])");
}

TEST(JsonWrite, RepliesAndTheirEnvelope) {
    model::GraphData graph{.nodes = {{.id = 1, .title = "甲", .is_daily = false, .is_pinned = true, .tag_count = 0,
                                      .link_count = 1}},
                           .edges = {{.source = 1, .target = 1}}};
    struct Case {
        const char* name;
        commands::Reply reply;
        const char* envelope;
    } cases[] = {
        {"nothing", commands::to_reply(Result<void>{}), R"({"ok":true,"value":null})"},
        {"a record", commands::to_reply(Result<model::GraphData>(graph)),
         R"({"ok":true,"value":{"nodes":[{"id":1,"title":"甲","is_daily":false,"is_pinned":true,"tag_count":0,)"
         R"("link_count":1}],"edges":[{"source":1,"target":1}]}})"},
        {"an absent record", commands::to_reply(Result<std::optional<model::Tag>>(std::nullopt)),
         R"({"ok":true,"value":null})"},
        {"a free-form tree", commands::Reply(commands::Value{{"b", 1}, {"a", "\x80"}}),
         "{\"ok\":true,\"value\":{\"b\":1,\"a\":\"\xef\xbf\xbd\"}}"},
        {"an error with quotes and a line break", std::unexpected(std::string("笔记 \"x\"\n不存在")),
         R"({"ok":false,"error":"笔记 \"x\"\n不存在"})"},
    };
    // The free-form case shows that the envelope repairs bad UTF-8 the same way: the lone 0x80
    // comes out as EF BF BD.
    for (const auto& c : cases) EXPECT_EQ(commands::envelope(c.reply), c.envelope) << c.name;
}

}  // namespace
}  // namespace cairnote
