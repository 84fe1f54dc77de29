/*
 * Unit tests for the note template service and the template command bodies, each run against a
 * fresh test state in a temporary directory. A new database is expected to hold four templates,
 * with ids 1 to 4. TemplatesTest adds a row count of note_templates, used to check that refused
 * calls store nothing. call runs a template command body with an Args reader, and text_of flattens
 * a reply to its JSON dump or "ERR " plus the error. No clock is pinned here, so creation times
 * are only checked by length or by comparison.
 */
#include <gtest/gtest.h>

#include "commands/areas.hpp"
#include "services/templates.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using commands::Reply;
using core::Json;
using testing::TempDir;

class TemplatesTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<AppState> state = testing::make_test_state(dir.path());

    // Counts rows directly, so rows stored by a call that also failed would still show.
    std::int64_t count_templates() {
        auto db = state->lock_db().value();
        return db->query_row("SELECT COUNT(*) FROM note_templates", [](const core::Row& r) { return r.i64(0); }).value();
    }
};

// The command bodies of this area, called the way the dispatcher calls them.
Reply call(commands::CommandContext& ctx, std::string_view name, const Json& args) {
    // Built once on first use, holding only the template commands. The result of find is used
    // unchecked, so the name must be registered.
    static const commands::Registry registry = [] {
        commands::Registry r;
        commands::register_template_commands(r);
        return r;
    }();
    commands::Args reader(name, &args);
    return registry.body(*registry.find(name))(reader, ctx);
}

std::string text_of(const Reply& reply) { return reply ? reply->dump() : "ERR " + reply.error(); }

TEST_F(TemplatesTest, ANewDatabaseListsTheFourSeededTemplatesInIdOrder) {
    auto templates = services::list_templates(*state).value();
    std::vector<std::tuple<std::int64_t, std::string, std::string>> seen;
    for (const auto& t : templates) seen.emplace_back(t.id, t.name, t.description);
    EXPECT_EQ(seen, (std::vector<std::tuple<std::int64_t, std::string, std::string>>{
                        {1, "会议记录", "记录会议要点、决策和待办事项"},
                        {2, "读书笔记", "记录书籍要点、摘抄和感想"},
                        {3, "周报", "总结本周工作和下周计划"},
                        {4, "项目文档", "记录项目背景、方案和进展"}}));
    // The seeded contents stay the editor's HTML.
    EXPECT_TRUE(templates[2].content.starts_with("<h2>本周完成</h2><ul data-type=\"taskList\">"));
}

TEST_F(TemplatesTest, NameIsCheckedTrimmedButStoredAsSent) {
    // The name is checked after trimming but stored untrimmed; an empty description and empty
    // content are accepted.
    auto created = services::create_template(*state, {"  周计划  ", "", ""}).value();
    EXPECT_EQ(created.name, "  周计划  ");
    EXPECT_EQ(created.description, "");
    EXPECT_EQ(created.content, "");
    EXPECT_EQ(services::get_template_by_id(*state, created.id).value().name, "  周计划  ");

    // Another template of the same name is a template of its own.
    auto twin = services::create_template(*state, {"  周计划  ", "d", "c"}).value();
    EXPECT_NE(twin.id, created.id);

    struct Case {
        const char* label;
        std::string name;
    } blanks[] = {{"empty", ""}, {"spaces", "    "}, {"tab and newline", "\t\n"}, {"ideographic space", "\u3000"}};
    // The same blanks are refused by update_template on seeded id 1, which keeps its name. The
    // count of 6 is the four seeded templates plus the two created above.
    for (const auto& c : blanks) {
        EXPECT_EQ(services::create_template(*state, {c.name, "d", "c"}).error().display(), "参数无效: 模板名称不能为空")
            << c.label;
        EXPECT_EQ(services::update_template(*state, 1, {c.name, "d", "c"}).error().display(),
                  "参数无效: 模板名称不能为空")
            << c.label;
    }
    EXPECT_EQ(count_templates(), 6);
    EXPECT_EQ(services::get_template_by_id(*state, 1).value().name, "会议记录");
}

TEST_F(TemplatesTest, UpdateReplacesTheTextsAndKeepsIdAndCreationTime) {
    // The record is read before the update so that created_at can be compared afterwards.
    auto before = services::get_template_by_id(*state, 2).value();
    auto updated = services::update_template(*state, 2, {" 书评 ", "新的描述", "# 标题"}).value();
    EXPECT_EQ(updated.id, 2);
    EXPECT_EQ(updated.created_at, before.created_at);
    EXPECT_EQ(updated.name, " 书评 ");
    EXPECT_EQ(updated.description, "新的描述");
    EXPECT_EQ(updated.content, "# 标题");
    EXPECT_EQ(model::to_json(updated), model::to_json(services::get_template_by_id(*state, 2).value()));
}

TEST_F(TemplatesTest, AMissingIdHasThreeDifferentAnswers) {
    commands::CommandContext ctx{state, nullptr, dir.path()};
    Json input = {{"name", "n"}, {"description", "d"}, {"content", "c"}};
    // For a missing id, get_template fails as a row query with no rows, while update and delete
    // report the template as not found.
    EXPECT_EQ(text_of(call(ctx, "get_template", {{"id", 99}})), "ERR 数据库错误: Query returned no rows");
    EXPECT_EQ(text_of(call(ctx, "update_template", {{"id", 99}, {"input", input}})), "ERR 未找到: 模板 99 不存在");
    EXPECT_EQ(text_of(call(ctx, "delete_template", {{"id", 99}})), "ERR 未找到: 模板 99 不存在");
    EXPECT_EQ(count_templates(), 4);
}

TEST_F(TemplatesTest, DeletingTwiceAnswersNullThenNotFound) {
    commands::CommandContext ctx{state, nullptr, dir.path()};
    // A successful delete answers null, and a second one finds nothing.
    EXPECT_EQ(text_of(call(ctx, "delete_template", {{"id", 3}})), "null");
    EXPECT_EQ(text_of(call(ctx, "delete_template", {{"id", 3}})), "ERR 未找到: 模板 3 不存在");
    auto names = text_of(call(ctx, "list_templates", Json::object()));
    EXPECT_EQ(names.find("周报"), std::string::npos);
    EXPECT_EQ(count_templates(), 3);
}

TEST_F(TemplatesTest, CommandsReadTheirArgumentsAndAnswerTheRecord) {
    commands::CommandContext ctx{state, nullptr, dir.path()};
    // The new id is 5, after the four seeded ones. created_at has 19 characters, the length of a
    // stamp such as 2024-05-01 12:00:00.
    auto created = call(ctx, "create_template",
                        {{"input", {{"name", "日记"}, {"description", ""}, {"content", "今天"}}}});
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ((*created)["id"], 5);
    EXPECT_EQ((*created)["name"], "日记");
    auto created_at = (*created)["created_at"].get<std::string>();
    EXPECT_EQ(created_at.size(), 19u);

    // The array form of the input, and an update answering the record in field order.
    auto updated = call(ctx, "update_template", {{"id", 5}, {"input", Json::array({"日志", "d", "c"})}});
    EXPECT_EQ(text_of(updated),
              R"({"id":5,"name":"日志","description":"d","content":"c","created_at":")" + created_at + R"("})");
    EXPECT_EQ(text_of(call(ctx, "get_template", {{"id", 5}})), text_of(updated));

    // A missing field is refused before the body runs: nothing is stored.
    auto refused = call(ctx, "create_template", {{"input", {{"name", "x"}, {"content", ""}}}});
    // The reader refuses the missing description before the body runs, so the count stays at 5.
    EXPECT_EQ(text_of(refused),
              "ERR invalid args `input` for command `create_template`: missing field `description`");
    EXPECT_EQ(count_templates(), 5);
}

}  // namespace
}  // namespace cairnote
