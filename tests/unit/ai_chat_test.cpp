/*
 * Runs the chat and writing-assistant commands end to end through a command harness, with a
 * scripted HTTP server standing in for the model provider. Each fixture builds a temporary data
 * folder, registers a model aimed at the scripted server, makes it the default and opens a
 * conversation. Tests queue scripted responses, run commands (some on background threads), then
 * check the returned text, emitted events, stored messages, the requests the server recorded and
 * log lines. Streams can be held open or stopped at a gate, which lets a test time a cancellation
 * or an overlap between two requests.
 */
#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "services/ai_chat.hpp"
#include "services/ai_write.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/scripted_http_server.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using core::Json;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::TempDir;

// Builds one server-sent event whose data is a delta chunk carrying the content, and the blank
// line ends the event; sse("答") gives a data line holding {"choices":[{"delta":{"content":"答"}}]}
// followed by two newlines.
std::string sse(std::string_view content) {
    return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() + "\n\n";
}
// Builds one newline-delimited JSON line with a message of role assistant and a done flag.
std::string ndjson(std::string_view content, bool done = false) {
    return nlohmann::json{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}}.dump() + "\n";
}
// A complete 200 stream: one event per piece, then the [DONE] marker, then the end of the body.
ScriptedResponse answer(std::vector<std::string> pieces) {
    auto response = ScriptedResponse::chunked(200, "text/event-stream");
    for (const auto& piece : pieces) response.chunk(sse(piece));
    return std::move(response.chunk("data: [DONE]\n\n").end());
}
// A 400 carrying a context_length_exceeded error; the chat service answers it by retrying with a
// shorter history, as the long-conversation test shows.
ScriptedResponse too_long() {
    return ScriptedResponse::text(400, R"({"error":{"code":"context_length_exceeded","message":"context_length_exceeded: too many tokens"}})",
                                  "application/json");
}

// The messages of a recorded request body, as (role, content) pairs.
std::vector<std::pair<std::string, std::string>> sent_messages(const testing::RecordedRequest& request) {
    std::vector<std::pair<std::string, std::string>> out;
    auto body = Json::parse(request.body);
    for (const auto& m : body["messages"]) out.emplace_back(m["role"], m["content"]);
    return out;
}

// Members initialise in declaration order and depend on it: harness needs dir, model_id needs
// server's URL, and conversation needs model_id, so reordering them would read members that are
// not yet built.
class AiChatTest : public ::testing::Test {
protected:
    TempDir dir;
    testing::CommandHarness harness{dir.path()};
    ScriptedHttpServer server;
    std::int64_t model_id = add_model("openai", server.url() + "/v1", "sk-very-secret");
    std::int64_t conversation = harness.value("create_ai_conversation", {{"modelId", model_id}})["id"].get<std::int64_t>();

    // Creates a model with model_id "m-1", adds api_key only when given, and makes it the default,
    // so the latest call always decides the default model.
    std::int64_t add_model(std::string_view provider, const std::string& url, std::optional<std::string> key = {}) {
        Json input = {{"name", provider}, {"provider", provider}, {"api_url", url}, {"model_id", "m-1"}};
        if (key) input["api_key"] = *key;
        auto id = harness.value("create_ai_model", {{"input", input}})["id"].get<std::int64_t>();
        harness.value("set_default_ai_model", {{"id", id}});
        return id;
    }
    // Sets conversationId and message on extra, overwriting any such keys; the result is the
    // command's text, "null" on success or "ERR ..." on failure in these tests.
    std::string send(std::string_view message, Json extra = Json::object()) {
        extra["conversationId"] = conversation;
        extra["message"] = message;
        return harness.run("send_ai_message", extra);
    }
    std::future<std::string> send_async(std::string message) {
        // The message is captured by value so it outlives the caller's string; the future from
        // std::async blocks in its destructor, so a test cannot leave with the command still
        // running.
        return std::async(std::launch::async, [this, message] { return send(message); });
    }
    // Stored messages as role, content and references.
    std::vector<std::tuple<std::string, std::string, Json>> stored() {
        std::vector<std::tuple<std::string, std::string, Json>> out;
        for (const auto& m : harness.value("list_ai_messages", {{"conversationId", conversation}}))
            out.emplace_back(m["role"], m["content"], m["references"]);
        return out;
    }
    // Reads the title straight from the database, bypassing the commands, while the database lock
    // is held.
    std::string title() {
        auto db = harness.state->lock_db().value();
        return db->query_row("SELECT title FROM ai_conversations WHERE id = ?1", model::text_from_row, conversation).value();
    }
    // Inserts a note row directly; trashed sets is_deleted to 1, and the returned rowid is what
    // the stored references list.
    std::int64_t note(std::string_view title, std::string_view content, bool trashed = false) {
        auto db = harness.state->lock_db().value();
        db->execute("INSERT INTO notes (title, content, is_deleted) VALUES (?1, ?2, ?3)", title, content, trashed ? 1 : 0)
            .value();
        return db->last_insert_rowid();
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::vector<std::pair<std::string, std::string>> out;
        // Payloads are dumped back to JSON text, so a string payload compares with its quotes, as
        // in "\"答\"".
        for (const auto& [name, payload] : harness.events.events()) out.emplace_back(name, payload.dump());
        return out;
    }
    using Events = std::vector<std::pair<std::string, std::string>>;
};

// Retrieval finds the live note but not the trashed one; the question is stored as typed, while
// the title trims it and folds the newline into one space.
TEST_F(AiChatTest, AnAnswerStreamsIsStoredWithItsReferencesAndNamesTheConversation) {
    testing::LogCapture log;
    auto related = note("RAG 笔记", "<p>检索增强生成</p>");
    note("RAG 已删除", "x", true);
    server.enqueue(answer({"答", "案"}));
    EXPECT_EQ(send("  什么是\nRAG  "), "null");

    // One ai:token per streamed piece, then ai:done carrying the conversation id.
    EXPECT_EQ(events(), (Events{{"ai:token", "\"答\""}, {"ai:token", "\"案\""}, {"ai:done", std::to_string(conversation)}}));
    EXPECT_EQ(stored(), (std::vector<std::tuple<std::string, std::string, Json>>{
                            {"user", "  什么是\nRAG  ", fmt::format("[{}]", related)}, {"assistant", "答案", nullptr}}));
    EXPECT_EQ(title(), "什么是 RAG");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The model's key goes out as a Bearer Authorization header.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-very-secret");
    auto messages = sent_messages(requests[0]);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, "system");
    // The system message wraps the retrieved note, whose HTML tags are stripped, so
    // "<p>检索增强生成</p>" is sent as 检索增强生成.
    EXPECT_EQ(messages[0].second,
              services::chat_system_text("以下是通过关键词检索到的笔记内容（可能相关，也可能无关）：\n\n---\n标题: RAG 笔记\n内容: 检索增强生成\n\n"));
    EXPECT_TRUE(messages[0].second.starts_with(std::string(services::kChatSystemPrompt) + "\n\n接下来会提供检索到的笔记片段。"));
    EXPECT_EQ(messages[1], (std::pair<std::string, std::string>{"user", "  什么是\nRAG  "}));
    // One request line: model id, two messages (system and question) and a history window of 20.
    EXPECT_EQ(log.messages("cairnote_lib::services::ai"),
              std::vector<std::string>{"AI Request: model=m-1, messages=2, max_history=20"});
    // The key must appear in no captured log line.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("sk-very-secret"), std::string::npos) << line;

    // A title the user chose stays; the next request carries the whole exchange.
    harness.value("rename_ai_conversation", {{"id", conversation}, {"title", "我的标题"}});
    server.enqueue(answer({"好"}));
    // With retrieval off the system message is the bare prompt, followed by the whole earlier
    // exchange and then the new question.
    EXPECT_EQ(send("再问", {{"useRag", false}}), "null");
    EXPECT_EQ(title(), "我的标题");
    auto second = sent_messages(server.requests()[1]);
    EXPECT_EQ(second, (std::vector<std::pair<std::string, std::string>>{{"system", std::string(services::kChatSystemPrompt)},
                                                                         {"user", "  什么是\nRAG  "},
                                                                         {"assistant", "答案"},
                                                                         {"user", "再问"}}));
    EXPECT_TRUE(std::get<2>(stored()[2]).is_null());  // no retrieval, no references
}

TEST_F(AiChatTest, AStopStoresThePartialAnswer) {
    // The stream sends one piece and then stays open, so the command is still running when the
    // cancel arrives.
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse("半截")).hold());
    auto reply = send_async("长问题");
    // Waiting for the token makes the cancel land mid-stream rather than before the request.
    ASSERT_TRUE(harness.events.wait_for("ai:token"));
    EXPECT_EQ(harness.run("cancel_ai_generation", {{"conversationId", conversation}}), "null");
    EXPECT_EQ(reply.get(), "null");
    // A stop emits ai:done "cancelled" first, then the usual ai:done with the id; the partial
    // answer is stored and, with no notes to find, the question has null references.
    EXPECT_EQ(events(), (Events{{"ai:token", "\"半截\""}, {"ai:done", "\"cancelled\""},
                                {"ai:done", std::to_string(conversation)}}));
    EXPECT_EQ(stored(), (std::vector<std::tuple<std::string, std::string, Json>>{{"user", "长问题", nullptr},
                                                                                  {"assistant", "半截", nullptr}}));
    EXPECT_EQ(title(), "长问题");

    // Before the first piece: an empty answer is stored and the conversation is still named.
    harness.events.clear();
    // Resetting the title to 新对话, the title a fresh conversation carries, lets the next question
    // name the conversation again.
    harness.value("rename_ai_conversation", {{"id", conversation}, {"title", "新对话"}});
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").hold());
    auto early = send_async("第二问");
    // No piece is ever sent, so the test waits for the second request instead of a token event.
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(harness.run("cancel_ai_generation", {{"conversationId", conversation}}), "null");
    EXPECT_EQ(early.get(), "null");
    EXPECT_EQ(events(), (Events{{"ai:done", "\"cancelled\""}, {"ai:done", std::to_string(conversation)}}));
    EXPECT_EQ(std::get<1>(stored().back()), "");
    EXPECT_EQ(title(), "第二问");

    // Nothing running: nothing happens.
    EXPECT_EQ(harness.run("cancel_ai_generation", {{"conversationId", 999}}), "null");
    EXPECT_EQ(harness.run("cancel_ai_write_assist"), "null");
    EXPECT_TRUE(harness.state->ai_cancel_tokens.lock().value()->empty());
}

// The chat page was left while an answer ran, then a second question went to the same
// conversation: the second took the stop entry, and the first one's end must not take it away.
TEST_F(AiChatTest, WhenTwoQuestionsOverlapTheSecondCanStillBeStopped) {
    // Declared before the service, so that the service goes first and ends any stream it holds.
    std::future<std::string> first, second;
    ScriptedHttpServer service;
    // The model is pointed at the local service, without a key, so both questions reach it.
    harness.value("update_ai_model", {{"id", model_id},
                                      {"input", {{"name", "openai"}, {"provider", "openai"},
                                                 {"api_url", service.url() + "/v1"}, {"model_id", "m-1"}}}});
    // The first stream sends 一, waits at the gate, then sends 完 and ends; the second sends 二 and
    // stays open.
    service.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse("一")).gate().chunk(sse("完")).end());
    service.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse("二")).hold());
    first = send_async("第一个问题");
    // Waiting for each request in turn ties the first queued response to the first question.
    ASSERT_TRUE(service.wait_for_requests(1));
    second = send_async("第二个问题");
    ASSERT_TRUE(service.wait_for_requests(2));
    ASSERT_TRUE(harness.events.wait_for("ai:token", 2));

    // Opening the gate lets the first answer finish; its cleanup must leave the stop entry the
    // second question now owns.
    service.open_gate();
    EXPECT_EQ(first.get(), "null");
    EXPECT_EQ(harness.run("cancel_ai_generation", {{"conversationId", conversation}}), "null");
    // A bounded wait turns a lost stop entry into a failure instead of a hang.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the second answer was not stopped";
    EXPECT_EQ(second.get(), "null");
    auto answers = stored();
    // Both questions are stored before either answer, so the answers sit at indexes 2 and 3.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(std::get<1>(answers[2]), "一完");
    EXPECT_EQ(std::get<1>(answers[3]), "二");
    auto names = harness.events.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ai:done"), 3);  // "cancelled" once, then both ids
    EXPECT_TRUE(harness.state->ai_cancel_tokens.lock().value()->empty());
}

// Streams that wait on a service which has stopped sending (a connection lost while the machine
// slept) hold their worker until their limit; meanwhile every other command still runs.
TEST_F(AiChatTest, StalledStreamsDoNotHoldBackTheNextCommand) {
    std::vector<std::int64_t> conversations;
    std::vector<std::future<std::string>> stalled;
    // Four conversations each get a stream that sends one piece and then stalls.
    for (int i = 0; i < 4; ++i) {
        server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse("等")).hold());
        conversations.push_back(harness.value("create_ai_conversation", {{"modelId", model_id}})["id"].get<std::int64_t>());
        auto id = conversations.back();
        stalled.push_back(std::async(std::launch::async, [this, id] {
            return harness.run("send_ai_message", {{"conversationId", id}, {"message", "问"}});
        }));
    }
    ASSERT_TRUE(server.wait_for_requests(4));
    // All four have streamed a token, so every one of them is holding its worker.
    ASSERT_TRUE(harness.events.wait_for("ai:token", 4));

    server.enqueue(answer({"写好了"}));
    // The writing command is the fifth concurrent command and receives the complete answer queued
    // just before it.
    auto writing = std::async(std::launch::async, [this] {
        return harness.run("ai_write_assist", {{"action", "rewrite"}, {"selectedText", "x"}});
    });
    // If commands shared a small fixed pool taken by the stalled streams, this would time out
    // instead of finishing.
    EXPECT_EQ(writing.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the fifth command waits behind the stalled streams";
    // Cancelling every conversation lets the stalled futures finish; otherwise their destructors
    // would block.
    for (auto id : conversations) harness.run("cancel_ai_generation", {{"conversationId", id}});
    EXPECT_EQ(writing.get(), "null");
    for (auto& reply : stalled) EXPECT_EQ(reply.get(), "null");
}

TEST_F(AiChatTest, FailuresDeleteTheQuestionExceptWhenNoRequestWasMade) {
    // A stream that breaks: the pieces so far, then the error; nothing of the answer is kept.
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse("一半")));
    auto broken = send("问");
    ASSERT_TRUE(broken.starts_with("ERR 流读取错误: ")) << broken;
    auto seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"ai:token", "\"一半\""}));
    EXPECT_EQ(seen[1].first, "ai:error");
    // The ai:error payload is the message that follows the "ERR " prefix of the command result.
    EXPECT_EQ("ERR 流读取错误: " + Json::parse(seen[1].second).get<std::string>(), broken);
    EXPECT_TRUE(stored().empty());
    // A failed answer also leaves the default title in place.
    EXPECT_EQ(title(), "新对话");

    // An error status: only the command's text.
    harness.events.clear();
    // An error status sends no events, and the command text comes from provider_error_message for
    // that status and body.
    server.enqueue(ScriptedResponse::text(401, R"({"error":{"message":"bad key"}})"));
    EXPECT_EQ(send("问"), "ERR " + services::provider_error_message(401, R"({"error":{"message":"bad key"}})"));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(stored().empty());

    // A provider the assistant does not speak: no request, and the question stays.
    {
        auto db = harness.state->lock_db().value();
        // The provider is changed in the database to one the service cannot talk to, so no request
        // is made and the question stays stored; the request count remains 2.
        db->execute("UPDATE ai_models SET provider = 'nobody' WHERE id = ?1", model_id).value();
    }
    EXPECT_EQ(send("留下"), "ERR 不支持的模型提供商: nobody");
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(server.requests().size(), 2u);

    // A conversation id with no row fails as a database error and leaves no stop entry.
    conversation = 999;
    EXPECT_EQ(send("无"), "ERR 数据库错误: Query returned no rows");
    EXPECT_TRUE(harness.state->ai_cancel_tokens.lock().value()->empty());
}

// Each attempt that fails on context length is retried with a shorter history window (20, 10, 4,
// 0) until one works or all four fail.
TEST_F(AiChatTest, ALongConversationIsRetriedWithShorterHistories) {
    testing::LogCapture log;
    {
        // Rising created_at seconds fix the order: even i is a question, odd i an answer, from m0
        // to m29.
        auto db = harness.state->lock_db().value();
        // Thirty earlier messages; the window of 20 starts at an answer, so it moves to the next question.
        for (int i = 0; i < 30; ++i)
            db->execute("INSERT INTO ai_messages (conversation_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)",
                        conversation, i % 2 == 0 ? "user" : "assistant", fmt::format("m{}", i),
                        fmt::format("2024-01-01 00:00:{:02}", i))
                .value();
    }
    // One context error for each of the four attempts.
    for (int i = 0; i < 4; ++i) server.enqueue(too_long());
    EXPECT_EQ(send("新问题", {{"useRag", false}}), "ERR AI 服务返回错误 (400 Bad Request)\n详情: context_length_exceeded: too many tokens");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    std::vector<std::size_t> counts;
    for (const auto& r : requests) counts.push_back(sent_messages(r).size());
    // History of 31: windows 20 (from m11, an answer, on to m12), 10, 4 and 0.
    EXPECT_EQ(counts, (std::vector<std::size_t>{1 + 19, 1 + 9, 1 + 3, 1}));
    EXPECT_EQ(sent_messages(requests[0])[1].second, "m12");
    EXPECT_EQ(sent_messages(requests[3])[0].first, "system");
    // After every attempt fails the new question is deleted, leaving the 30 seeded messages.
    EXPECT_EQ(stored().size(), 30u);  // the question is gone again
    auto lines = log.messages("cairnote_lib::services::ai");
    // Each attempt logs a request line and then a failure line, so lines[1] is the first failure
    // and lines[6] is the fourth request.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "API 请求失败(max_history=20), 尝试减少历史: AI 服务返回错误 (400 Bad Request)\n详情: context_length_exceeded: too many tokens");
    EXPECT_EQ(lines[6], "AI Request: model=m-1, messages=1, max_history=0");

    // A shorter window that works ends the retries; the answer is stored.
    server.enqueue(too_long());
    server.enqueue(answer({"短"}));
    EXPECT_EQ(send("再来", {{"useRag", false}}), "null");
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(std::get<1>(stored().back()), "短");
}

TEST_F(AiChatTest, MessageListsOfOneAttempt) {
    auto message = [](std::string role, std::string content) {
        model::AiMessage m;
        m.role = std::move(role);
        m.content = std::move(content);
        return m;
    };
    // An earlier question left without an answer: only the later one is sent.
    std::vector<model::AiMessage> history{message("assistant", "a0"), message("user", "q1"), message("user", "q2"),
                                          message("assistant", "a2"), message("user", "q3")};
    using Sent = std::vector<std::pair<std::string, std::string>>;
    auto pairs = [](const std::vector<services::ChatMessage>& messages) {
        Sent out;
        for (const auto& m : messages) out.emplace_back(m.role, m.content);
        return out;
    };
    EXPECT_EQ(pairs(services::build_chat_messages("openai", "S", history, 20)),
              (Sent{{"system", "S"}, {"user", "q2"}, {"assistant", "a2"}, {"user", "q3"}}));
    // For "claude" the system text is left out of the list; with a window of 0 it is empty, while
    // "ollama" still gets the system entry alone.
    EXPECT_EQ(pairs(services::build_chat_messages("claude", "S", history, 20)),
              (Sent{{"user", "q2"}, {"assistant", "a2"}, {"user", "q3"}}));
    EXPECT_TRUE(services::build_chat_messages("claude", "S", history, 0).empty());
    EXPECT_EQ(pairs(services::build_chat_messages("ollama", "S", history, 0)), (Sent{{"system", "S"}}));
    // A window without any question keeps its start.
    EXPECT_EQ(pairs(services::build_chat_messages("openai", "S", {message("assistant", "x")}, 4)),
              (Sent{{"system", "S"}, {"assistant", "x"}}));

    struct Case {
        const char* question;
        const char* title;
    };
    // chat_title folds runs of whitespace into one space and trims; 24 characters stay whole, 25
    // are cut to 24 plus "…", and all-whitespace input, including U+3000, gives "".
    for (const auto& c : std::initializer_list<Case>{
             {"  你好\n\t世界  ", "你好 世界"},
             {"一二三四五六七八九十一二三四五六七八九十一二三四", "一二三四五六七八九十一二三四五六七八九十一二三四"},
             {"一二三四五六七八九十一二三四五六七八九十一二三四五", "一二三四五六七八九十一二三四五六七八九十一二三四…"},
             {" \u3000\n", ""},
         })
        EXPECT_EQ(services::chat_title(c.question), c.title) << c.question;
}

TEST_F(AiChatTest, ClaudeGetsNoSystemMessageButTheReferencesAreKept) {
    // The claude model has no key and its URL has no /v1; switching the conversation to it changes
    // only where and how the request is sent.
    auto claude = add_model("claude", server.url());
    harness.value("update_ai_conversation_model", {{"id", conversation}, {"modelId", claude}});
    auto related = note("Rust 笔记", "ownership");
    server.enqueue(answer({"ok"}));
    EXPECT_EQ(send("Rust ownership"), "null");
    EXPECT_EQ(sent_messages(server.requests()[0]),
              (std::vector<std::pair<std::string, std::string>>{{"user", "Rust ownership"}}));
    // References are stored even though no system message carried the retrieved note.
    EXPECT_EQ(std::get<2>(stored()[0]), fmt::format("[{}]", related));
}

class AiWriteTest : public AiChatTest {
protected:
    // Runs ai_write_assist and returns its text; nothing is added to the conversation.
    std::string write(Json args) { return harness.run("ai_write_assist", args); }
};

TEST_F(AiWriteTest, PromptsAndContext) {
    // Action names are case-sensitive: "Summarize" falls back to the general prompt.
    EXPECT_EQ(services::write_assist_prompt("summarize"), "你是一个写作助手。请对以下文本进行简洁的总结概括。使用中文。");
    EXPECT_EQ(services::write_assist_prompt("Summarize"), "你是一个写作助手。请按照用户的要求处理文本。使用中文。");
    EXPECT_EQ(services::write_assist_prompt("translate_en"), "你是一个翻译助手。请将以下文本翻译为英文。只输出翻译结果。");

    std::string context = "<p>" + std::string(2000, 'c') + "</p>";
    std::string selection = "<b>" + std::string(1000, 's') + "</b>";
    server.enqueue(answer({"续", "写"}));
    EXPECT_EQ(write({{"action", "continue"}, {"selectedText", selection}, {"context", context}}), "null");
    // Writing emits ai-write:token per piece and ai-write:done with an empty string.
    EXPECT_EQ(events(), (Events{{"ai-write:token", "\"续\""}, {"ai-write:token", "\"写\""}, {"ai-write:done", "\"\""}}));
    using Sent = std::vector<std::pair<std::string, std::string>>;
    // The context is stripped of tags and cut to 500 characters and sent as its own turn, followed
    // by a fixed assistant acknowledgement; then the selection, stripped of tags, goes last.
    EXPECT_EQ(sent_messages(server.requests()[0]),
              (Sent{{"system", std::string(services::write_assist_prompt("continue"))},
                    {"user", "以下是笔记的上下文内容（供参考）：\n" + std::string(500, 'c')},
                    {"assistant", "好的，我已了解上下文。请提供需要处理的文本。"},
                    {"user", std::string(1000, 's')}}));

    // A context of tags only still adds the turn; an empty selection is an empty message.
    EXPECT_EQ(services::build_write_assist_messages("shorten", "", "<br>")[1].content, "以下是笔记的上下文内容（供参考）：\n");
    EXPECT_EQ(services::build_write_assist_messages("shorten", "", "<br>")[3].content, "");
    // An empty context adds no context turn, leaving only the system prompt and the selection.
    EXPECT_EQ(services::build_write_assist_messages("shorten", "x", "").size(), 2u);
    // Nothing is stored.
    EXPECT_TRUE(stored().empty());
}

TEST_F(AiWriteTest, StopAndBrokenStream) {
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse("部分")).hold());
    auto running = std::async(std::launch::async, [&] { return write({{"action", "rewrite"}, {"selectedText", "x"}}); });
    ASSERT_TRUE(harness.events.wait_for("ai-write:token"));
    EXPECT_EQ(harness.run("cancel_ai_write_assist"), "null");
    EXPECT_EQ(running.get(), "null");
    // Stopping the writing assistant emits only its done event, with no "cancelled" event as the
    // chat has.
    EXPECT_EQ(events(), (Events{{"ai-write:token", "\"部分\""}, {"ai-write:done", "\"\""}}));

    harness.events.clear();
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse("断")));
    auto broken = write({{"action", "expand"}, {"selectedText", "x"}});
    auto seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, "ai-write:error");
    // The error event's payload matches the text after the "ERR " prefix, as it does for chat.
    EXPECT_EQ(broken, "ERR 流读取错误: " + Json::parse(seen[1].second).get<std::string>());
    EXPECT_TRUE(harness.state->ai_cancel_tokens.lock().value()->empty());
}

TEST_F(AiWriteTest, AChatAndAWritingRequestRunSideBySide) {
    // Both wait at the gate together; stopping the writing assistant leaves the chat running.
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse("聊")).gate().chunk(sse("天")).end());
    // The gated response goes to the chat, queued first, and the held one goes to the writing
    // request.
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse("写")).hold());
    auto chat = send_async("并行");
    // Waiting for the chat's request first makes it take the gated response.
    ASSERT_TRUE(server.wait_for_requests(1));
    auto writing = std::async(std::launch::async, [&] { return write({{"action", "shorten"}, {"selectedText", "y"}}); });
    ASSERT_TRUE(harness.events.wait_for("ai-write:token"));
    ASSERT_TRUE(harness.events.wait_for("ai:token"));
    EXPECT_EQ(harness.run("cancel_ai_write_assist"), "null");
    EXPECT_EQ(writing.get(), "null");
    server.open_gate();
    EXPECT_EQ(chat.get(), "null");
    EXPECT_EQ(std::get<1>(stored().back()), "聊天");
    auto names = harness.events.names();
    // The chat was never stopped, so exactly one ai:done is emitted and none is "cancelled".
    EXPECT_EQ(std::count(names.begin(), names.end(), "ai:done"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ai-write:done"), 1);
}

}  // namespace
}  // namespace cairnote
