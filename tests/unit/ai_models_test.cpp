/*
 * Drives the AI model and conversation commands through a command harness over a temporary
 * library, checking both the JSON replies and the rows left behind. Each test starts from a
 * library holding one seeded default model. A command replies with JSON text, with "null" when it
 * has no value, or with a line starting "ERR". The scalar helper reads straight from the shared
 * connection to confirm effects the replies do not show, such as how many models carry the default
 * flag.
 */
#include <gtest/gtest.h>

#include "services/ai_models.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using core::Json;
using testing::TempDir;

class AiModelsTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir on purpose: members are built in declaration order, so the directory
    // exists when the harness is built on its path.
    testing::CommandHarness harness{dir.path()};

    std::string run(std::string_view name, const Json& args = Json::object()) { return harness.run(name, args); }
    Json value(std::string_view name, const Json& args = Json::object()) { return harness.value(name, args); }
    // Locks the shared connection for this one query and reads the first column of its single row
    // as an integer, unwrapping both results with value().
    std::int64_t scalar(std::string_view sql) {
        auto db = harness.state->lock_db().value();
        return db->query_row(sql, core::read_i64).value();
    }
    // Builds a full create/update input for provider "openai". api_key is added only when a key is
    // passed, so leaving it out tests the keyless path.
    Json model_input(std::string_view name, std::optional<std::string> key = std::nullopt) {
        Json input = {{"name", name}, {"provider", "openai"}, {"api_url", "https://api.example.test/v1"},
                      {"model_id", "gpt-4o-mini"}};
        if (key) input["api_key"] = *key;
        return input;
    }
};

TEST_F(AiModelsTest, ModelsAreStoredAsGivenAndTheDefaultComesFirst) {
    // The new library carries the one seeded Ollama model, marked default.
    auto seeded = value("list_ai_models");
    ASSERT_EQ(seeded.size(), 1u);
    EXPECT_EQ(seeded[0]["provider"], "ollama");
    EXPECT_EQ(seeded[0]["is_default"], true);
    EXPECT_TRUE(seeded[0]["api_key"].is_null());

    // The name is non-ASCII so the check shows it comes back byte for byte.
    auto created = value("create_ai_model", {{"input", model_input("远端", "sk-1")}});
    EXPECT_EQ(created["name"], "远端");
    EXPECT_EQ(created["api_key"], "sk-1");  // sent back as stored
    EXPECT_EQ(created["is_default"], false);
    auto id = created["id"].get<std::int64_t>();

    // Nothing is checked: an unknown provider and empty texts are stored.
    auto odd = value("create_ai_model", {{"input", {{"name", ""}, {"provider", "nobody"}, {"api_url", ""}, {"model_id", ""}}}});
    EXPECT_EQ(odd["provider"], "nobody");

    // Updating without a key clears the stored one; the flag and creation time stay.
    auto updated = value("update_ai_model", {{"id", id}, {"input", model_input("改名")}});
    EXPECT_EQ(updated["name"], "改名");
    EXPECT_TRUE(updated["api_key"].is_null());
    EXPECT_EQ(updated["created_at"], created["created_at"]);
    // An unknown id on update surfaces the database's no-row error text, not a not-found message.
    EXPECT_EQ(run("update_ai_model", {{"id", 999}, {"input", model_input("x")}}), "ERR 数据库错误: Query returned no rows");

    EXPECT_EQ(run("set_default_ai_model", {{"id", id}}), "null");
    auto listed = value("list_ai_models");
    // Three rows: the seeded model, created and odd. The new default is listed first, ahead of the
    // older seeded row.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_models WHERE is_default = 1"), 1);

    // An unknown id leaves no default at all.
    EXPECT_EQ(run("set_default_ai_model", {{"id", 4242}}), "null");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_models WHERE is_default = 1"), 0);
    // Creating a conversation needs a default model. The failed command leaves no conversation
    // row, as the next count confirms.
    EXPECT_EQ(run("create_ai_conversation"), "ERR 数据库错误: Query returned no rows");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_conversations"), 0);

    // A missing input key is the channel's argument error.
    EXPECT_TRUE(run("create_ai_model", {{"input", {{"name", "x"}}}}).starts_with("ERR invalid args `input`"));
}

TEST_F(AiModelsTest, WithoutModelsNothingDefaultsAndTheFirstNewModelIsNotDefault) {
    auto seeded = value("list_ai_models")[0]["id"].get<std::int64_t>();
    // Removes the only model, so the table is empty and no default exists.
    EXPECT_EQ(run("delete_ai_model", {{"id", seeded}}), "null");
    EXPECT_EQ(run("delete_ai_model", {{"id", seeded}}), "null");  // nothing to delete is no error
    EXPECT_EQ(run("list_ai_models"), "[]");
    EXPECT_EQ(run("create_ai_conversation", {{"title", "t"}}), "ERR 数据库错误: Query returned no rows");
    // The first model created into an empty table is not made default, so the conversation and
    // writing-assist commands below still find no default model.
    value("create_ai_model", {{"input", model_input("first")}});
    EXPECT_EQ(run("create_ai_conversation"), "ERR 数据库错误: Query returned no rows");
    EXPECT_EQ(run("ai_write_assist", {{"action", "continue"}, {"selectedText", "x"}}),
              "ERR 数据库错误: Query returned no rows");
}

TEST_F(AiModelsTest, ConversationsFollowTheirModelAndKeepTheirTitles) {
    auto seeded = value("list_ai_models")[0]["id"].get<std::int64_t>();
    auto other = value("create_ai_model", {{"input", model_input("other")}})["id"].get<std::int64_t>();

    // With no title or modelId, the conversation gets the default title and the default model,
    // here the seeded one.
    auto untitled = value("create_ai_conversation");
    EXPECT_EQ(untitled["title"], "新对话");
    EXPECT_EQ(untitled["model_id"], seeded);
    auto empty = value("create_ai_conversation", {{"title", ""}, {"modelId", other}});
    EXPECT_EQ(empty["title"], "");
    EXPECT_EQ(empty["model_id"], other);
    // An unknown model id is rejected by the foreign key, not by a lookup.
    EXPECT_EQ(run("create_ai_conversation", {{"modelId", 777}}), "ERR 数据库错误: FOREIGN KEY constraint failed");

    auto first = untitled["id"].get<std::int64_t>();
    auto second = empty["id"].get<std::int64_t>();
    // The padded title is stored untrimmed, as the listing below shows. Renaming an unknown id is
    // not an error.
    EXPECT_EQ(run("rename_ai_conversation", {{"id", first}, {"title", "  读书  "}}), "null");
    EXPECT_EQ(run("rename_ai_conversation", {{"id", 999}, {"title", "x"}}), "null");
    // An unknown conversation gets its own error text, while an unknown model again fails on the
    // foreign key.
    EXPECT_EQ(run("update_ai_conversation_model", {{"id", 42}, {"modelId", other}}), "ERR 对话 42 不存在");
    EXPECT_EQ(run("update_ai_conversation_model", {{"id", first}, {"modelId", 777}}),
              "ERR 数据库错误: FOREIGN KEY constraint failed");

    // Switching the model moves the conversation to the top.
    {
        // Ages every conversation equally, so only a command that refreshes updated_at can put
        // first ahead of second in the listing.
        auto db = harness.state->lock_db().value();
        db->execute("UPDATE ai_conversations SET updated_at = '2020-01-01 00:00:00'").value();
    }
    EXPECT_EQ(run("update_ai_conversation_model", {{"id", first}, {"modelId", other}}), "null");
    auto listed = value("list_ai_conversations");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], first);
    EXPECT_EQ(listed[0]["title"], "  读书  ");
    EXPECT_EQ(listed[0]["model_id"], other);

    // Messages come oldest first with their references as stored text.
    {
        auto db = harness.state->lock_db().value();
        // Rows are inserted newest first, so the listing's order must come from created_at and not
        // from insertion order.
        db->execute("INSERT INTO ai_messages (conversation_id, role, content, references_json, created_at) VALUES "
                    "(?1, 'assistant', '答', NULL, '2024-01-01 10:00:01'), (?1, 'user', '问', '[3,17]', '2024-01-01 10:00:00')",
                    first)
            .value();
    }
    auto messages = value("list_ai_messages", {{"conversationId", first}});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["content"], "问");
    EXPECT_EQ(messages[0]["references"], "[3,17]");
    EXPECT_TRUE(messages[1]["references"].is_null());
    EXPECT_EQ(run("list_ai_messages", {{"conversationId", 999}}), "[]");

    // A conversation goes with its messages; a model with its conversations.
    EXPECT_EQ(run("delete_ai_conversation", {{"id", second}}), "null");
    EXPECT_EQ(run("delete_ai_conversation", {{"id", second}}), "null");
    // first was moved to other, so deleting other takes first and its two messages with it,
    // leaving both counts at zero. The seeded model keeps the default.
    EXPECT_EQ(run("delete_ai_model", {{"id", other}}), "null");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_conversations"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_models WHERE is_default = 1"), 1);

    // Deleting the default model promotes nobody.
    EXPECT_EQ(run("delete_ai_model", {{"id", seeded}}), "null");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_models WHERE is_default = 1"), 0);
}

}  // namespace
}  // namespace cairnote
