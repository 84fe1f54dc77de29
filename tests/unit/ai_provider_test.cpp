/*
 * Exercises the chat provider client against scripted local HTTP servers: address building, error
 * texts, line splitting, the request bytes sent, and the parsing of event-stream and
 * newline-delimited JSON replies. The stream helper wires a ReplySink that records each token and
 * each stream error, calls stream_provider_reply with a cancel receiver, and returns both
 * alongside the result. This lets tests compare what the sink saw with the final text or error.
 * Scripted servers answer queued responses in order, can pause, hold or gate a response, and
 * record each request, so tests can time stops and stalls against the reader.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/http.hpp"
#include "services/ai_provider.hpp"
#include "support/lib/scripted_http_server.hpp"

namespace cairnote {
namespace {

using namespace std::chrono_literals;
using services::ChatMessage;
using services::ProviderReply;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;

// Fixes model_id at "m-1", the value named in the expected request body of
// RequestBytesOfBothProtocols.
model::AiModel make_model(std::string provider, std::string api_url, std::optional<std::string> key = std::nullopt) {
    model::AiModel model;
    model.provider = std::move(provider);
    model.api_url = std::move(api_url);
    model.api_key = std::move(key);
    model.model_id = "m-1";
    return model;
}

// Encodes one event-stream data line carrying a content delta. dump() gives compact JSON after the
// six-byte "data: " prefix, so the byte offsets cut by tests below are stable.
std::string sse_line(std::string_view content) {
    return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() + "\n";
}
// Encodes one newline-delimited JSON reply line. done set to true marks the last line the reader
// takes.
std::string ndjson_line(std::string_view content, bool done = false) {
    return nlohmann::json{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}}.dump() + "\n";
}

// One streamed answer with what the sink saw.
struct StreamRun {
    // The reply, or the error text returned by stream_provider_reply.
    std::expected<ProviderReply, std::string> result;
    std::vector<std::string> tokens;
    // Errors reported to the sink while reading, kept apart from the result's error.
    std::vector<std::string> stream_errors;
};

// The sink's callbacks capture run by reference. run is returned only after stream_provider_reply
// has finished with them.
StreamRun stream(const model::AiModel& model, const core::CancelChannel::Receiver& cancel,
           std::vector<ChatMessage> messages = {{"user", "你好"}}) {
    StreamRun run;
    services::ReplySink sink{[&](const std::string& t) { run.tokens.push_back(t); },
                             [&](const std::string& e) { run.stream_errors.push_back(e); }};
    run.result = services::stream_provider_reply(model, messages, sink, cancel);
    return run;
}
// Keeps the sender alive for the call and never sets it, so the stream is never stopped.
StreamRun stream(const model::AiModel& model) {
    auto [sender, receiver] = core::CancelChannel::open();
    return stream(model, receiver);
}

// A loopback port on which nothing listens.
int closed_port() {
    // The zero-initialised address has port 0, so bind lets the system pick a free loopback port.
    // getsockname reads which one, and closing the socket leaves it with no listener, so a connect
    // there is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(AiProviderTest, RequestAddresses) {
    struct Case {
        const char* api_url;
        const char* expected;
    };
    // Trailing slashes are trimmed. A last segment of v followed by digits or dots keeps the path,
    // and a path already ending in chat/completions is left as is. Anything else gets /v1 before
    // /chat/completions, as the bare v and version cases show.
    for (const auto& c : std::initializer_list<Case>{
             {"https://api.x.test/v1/", "https://api.x.test/v1/chat/completions"},
             {"https://api.x.test/v1", "https://api.x.test/v1/chat/completions"},
             {"https://open.x.test/api/paas/v4", "https://open.x.test/api/paas/v4/chat/completions"},
             {"https://api.x.test/v1/chat/completions/", "https://api.x.test/v1/chat/completions"},
             {"https://api.x.test/v3.1", "https://api.x.test/v3.1/chat/completions"},
             {"https://api.x.test/v", "https://api.x.test/v/v1/chat/completions"},
             {"https://api.x.test/version", "https://api.x.test/version/v1/chat/completions"},
             {"https://api.x.test", "https://api.x.test/v1/chat/completions"},
             {"https://api.x.test///", "https://api.x.test/v1/chat/completions"},
             {"v2", "v2/chat/completions"},
         })
        EXPECT_EQ(services::chat_completions_url(c.api_url), c.expected) << c.api_url;
    // The ollama address only loses its trailing slashes and gains /api/chat.
    EXPECT_EQ(services::ollama_chat_url("http://localhost:11434//"), "http://localhost:11434/api/chat");
    EXPECT_EQ(services::ollama_chat_url("http://localhost:11434"), "http://localhost:11434/api/chat");
}

TEST(AiProviderTest, TagStripping) {
    // Tags are removed but entities such as &amp; stay as written. A lone > is dropped too, and an
    // unclosed < swallows the rest of the text.
    EXPECT_EQ(services::strip_html_tags("<p>a <b>粗</b> &amp; c</p>"), "a 粗 &amp; c");
    EXPECT_EQ(services::strip_html_tags("1 > 0 且 2"), "1  0 且 2");
    EXPECT_EQ(services::strip_html_tags("前 <未闭合 后面都没了"), "前 ");
    EXPECT_EQ(services::strip_html_tags("<br><hr/>"), "");
}

TEST(AiProviderTest, ErrorTexts) {
    EXPECT_EQ(core::http::status_text(404), "404 Not Found");
    // A code with no standard reason phrase still gets a text rather than failing.
    EXPECT_EQ(core::http::status_text(599), "599 <unknown status code>");

    // Hinted statuses give a heading with the status text, a hint, a blank line and the detail.
    // For this JSON body the detail is error.message.
    EXPECT_EQ(services::provider_error_message(401, R"({"error":{"message":"bad key","type":"auth"}})"),
              "API Key 无效或已过期 (401 Unauthorized)\n"
              "请到设置页重新检查 API Key；注意不同厂商 Key 不通用（OpenAI/DeepSeek/智谱 各有各的）。\n\n详情: bad key");
    std::string long_body(300, 'x');
    // Statuses without a hint get a generic heading and no blank line. The 300-byte body is cut to
    // its first 200 characters.
    EXPECT_EQ(services::provider_error_message(418, long_body),
              "AI 服务返回错误 (418 I'm a teapot)\n详情: " + std::string(200, 'x'));
    // Characters, not bytes, and a JSON body without the message is cut like any text.
    std::string wide;
    for (int i = 0; i < 210; ++i) wide += "错";
    // Each 错 takes three UTF-8 bytes, so the first 200 characters of the 210-character body are
    // its first 600 bytes.
    EXPECT_EQ(services::provider_error_message(503, wide),
              "服务端暂时故障 (503 Service Unavailable)\n不是你的配置问题，稍后再试；如持续报错可到厂商状态页查看。\n\n详情: " +
                  wide.substr(0, 600));
    EXPECT_EQ(services::provider_error_message(404, R"({"error":"gone"})"),
              "模型或接口不存在 (404 Not Found)\n检查「模型标识」是否填对（如 deepseek-chat / glm-4-flash / gpt-4o-mini），"
              "以及 API 地址是否正确。\n\n详情: {\"error\":\"gone\"}");
    auto billing = services::provider_error_message(402, "{}");
    EXPECT_TRUE(billing.starts_with("账户余额不足 (402 Payment Required)\n请到对应厂商控制台充值：\n· DeepSeek: "));
    EXPECT_NE(billing.find("\n· OpenAI:   "), std::string::npos);
    EXPECT_NE(billing.find("\n· 智谱 GLM: "), std::string::npos);
    EXPECT_TRUE(billing.ends_with("\n想免费试用可切到「智谱 GLM」→ 模型选 glm-4-flash。\n\n详情: {}"));
    EXPECT_TRUE(services::provider_error_message(429, "").starts_with("请求被限流 (429 Too Many Requests)\n"));
    EXPECT_TRUE(services::provider_error_message(403, "").starts_with("无访问权限 (403 Forbidden)\n"));

    // A connect failure gets the step-by-step ollama hint with the original error last. Any other
    // kind gets only a short prefix.
    core::http::Failure refused{core::http::Failure::Kind::Connect, "Connection refused"};
    EXPECT_EQ(services::ollama_error_text("http://h/api/chat", refused),
              "无法连接到 Ollama 服务 (http://h/api/chat)。请确认：\n1. Ollama 已启动（命令行运行 `ollama serve`）\n"
              "2. 设置里的 API 地址正确\n3. 若设置了系统代理，确保其不拦截本地请求\n原始错误: Connection refused");
    core::http::Failure other{core::http::Failure::Kind::Other, "weird"};
    EXPECT_EQ(services::ollama_error_text("http://h/api/chat", other), "Ollama 请求失败: weird");
}

TEST(AiProviderTest, LinesAreDecodedOnlyWhenComplete) {
    services::LineSplitter splitter;
    std::string text = "汉字\n";  // the second character's bytes arrive in two pieces
    // Four bytes are the first character plus one byte of the second. With no newline yet, nothing
    // comes out.
    EXPECT_TRUE(splitter.feed(text.substr(0, 4)).empty());
    EXPECT_EQ(splitter.feed(text.substr(4)), std::vector<std::string>{"汉字"});
    // Only \n ends a line. A \r before it stays in the text, an empty line comes out as an empty
    // string, and b waits in rest() for its newline.
    EXPECT_EQ(splitter.feed("a\r\n\nb"), (std::vector<std::string>{"a\r", ""}));
    EXPECT_EQ(splitter.rest(), "b");
}

TEST(AiProviderTest, RequestBytesOfBothProtocols) {
    // Four answers queued for the four streams below, each stream taking the next one.
    ScriptedHttpServer server;
    server.enqueue(ScriptedResponse::chunked(200, "application/x-ndjson").chunk(ndjson_line("", true)).end());
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").end());
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").end());
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").end());
    std::vector<ChatMessage> messages{{"system", "规则\n\"引号\""}, {"user", "问题"}};
    // Messages in order with their newline and quotes escaped, object keys sorted, and stream
    // true. The same bytes are expected for both protocols.
    const std::string body =
        R"({"messages":[{"content":"规则\n\"引号\"","role":"system"},{"content":"问题","role":"user"}],"model":"m-1","stream":true})";

    auto [sender, cancel] = core::CancelChannel::open();
    // The key is never sent to Ollama.
    ASSERT_TRUE(stream(make_model("ollama", server.url() + "/", "sk-secret"), cancel, messages).result);
    ASSERT_TRUE(stream(make_model("deepseek", server.url() + "/v1", "sk-secret"), cancel, messages).result);
    // The "zhipu" and "claude" providers also take the chat-completions path. A URL with no path
    // gets /v1 added.
    ASSERT_TRUE(stream(make_model("zhipu", server.url(), ""), cancel, messages).result);
    ASSERT_TRUE(stream(make_model("claude", server.url()), cancel, messages).result);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/chat");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(requests[1].target, "/v1/chat/completions");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer sk-secret");
    EXPECT_EQ(requests[2].target, "/v1/chat/completions");
    EXPECT_FALSE(requests[2].header("Authorization"));  // an empty key is no key
    EXPECT_FALSE(requests[3].header("Authorization"));
    for (const auto& request : requests) {
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Content-Length"), std::to_string(body.size()));
        // An Expect header would make the client wait for an interim answer before sending the
        // body; none is sent.
        EXPECT_FALSE(request.header("Expect"));
    }
}

TEST(AiProviderTest, ChatCompletionStreams) {
    ScriptedHttpServer server;
    // split is later cut after 12 bytes, inside its JSON, so this line is completed only by the
    // next chunk.
    std::string split = sse_line("跨块");
    std::string bytes = sse_line("字");  // "字" is split inside its UTF-8 bytes between two chunks
    // One byte past the start of 字, leaving its other two bytes for a later chunk.
    auto cut = bytes.find("字") + 1;
    // The script mixes a keep-alive comment, blank lines, a [DONE] marker, a data: line without
    // its space, a non-JSON data line, an empty-content line padded with spaces, and a last line
    // cut before its newline. Pauses make split pieces arrive in separate reads.
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream")
                       .chunk(sse_line("一") + split.substr(0, 12))
                       .pause(20ms)
                       .chunk(split.substr(12))
                       .chunk(": keep-alive\n\n" + bytes.substr(0, cut))
                       .pause(20ms)
                       .chunk(bytes.substr(cut) + "data: [DONE]\n")
                       .chunk("data:" + sse_line("无空格").substr(6) + "data: not json\n  " + sse_line("").substr(0, sse_line("").size() - 1) +
                              "  \n" + sse_line("后"))
                       .chunk(sse_line("尾巴没有换行").substr(0, 40))
                       .end());
    auto run = stream(make_model("openai", server.url() + "/v1"));
    ASSERT_TRUE(run.result) << run.result.error();
    // [DONE] does not end the read; a "data:" line without the blank and an unfinished last line are dropped.
    EXPECT_EQ(run.tokens, (std::vector<std::string>{"一", "跨块", "字", "", "后"}));
    EXPECT_EQ(run.result->text, "一跨块字后");
    EXPECT_FALSE(run.result->cancelled);
}

TEST(AiProviderTest, OllamaStreams) {
    ScriptedHttpServer server;
    std::string wide = ndjson_line("汉");
    // The +2 leaves one of the character's three bytes for the second chunk.
    auto inside = wide.find("汉") + 2;  // the character's bytes arrive in two pieces
    // The first chunk carries a blank line and a broken JSON line, both skipped. The second ends a
    // line with \r\n, has a message with empty content and no done field, then a done line. Lines
    // after the done line, including the later chunk, yield no tokens.
    server.enqueue(ScriptedResponse::chunked(200, "application/x-ndjson")
                       .chunk(ndjson_line("甲") + "\n{broken\n" + wide.substr(0, inside))
                       .pause(20ms)
                       .chunk(wide.substr(inside) + R"({"message":{"content":""}})" "\r\n" + ndjson_line("乙", true) + ndjson_line("不该出现"))
                       .chunk(ndjson_line("也不该"))
                       .end());
    // Without a done line the body's end ends the answer; an unfinished last line still counts.
    server.enqueue(ScriptedResponse::chunked(200, "application/x-ndjson").chunk(ndjson_line("a") + R"({"message":{"content":"b"}})").end());
    auto run = stream(make_model("ollama", server.url()));
    ASSERT_TRUE(run.result) << run.result.error();
    // The empty token is the message without a done field. Nothing after the done line appears.
    EXPECT_EQ(run.tokens, (std::vector<std::string>{"甲", "汉", "", "乙"}));
    EXPECT_EQ(run.result->text, "甲汉乙");

    // The second queued answer: one full line, then one without a newline before the body ends,
    // which still yields b.
    auto second = stream(make_model("ollama", server.url()));
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.result->text, "ab");
}

TEST(AiProviderTest, FailuresBecomeTexts) {
    ScriptedHttpServer server;
    server.enqueue(ScriptedResponse::text(404, "model 'm-1' not found"));
    server.enqueue(ScriptedResponse::text(401, R"({"error":{"message":"Incorrect API key"}})", "application/json"));
    server.enqueue(ScriptedResponse::text(400, R"({"error":{"code":"context_length_exceeded","message":"too long"}})"));
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse_line("半")));  // cut off: no closing chunk

    auto ollama = stream(make_model("ollama", server.url()));
    // An ollama error status gives the status text and raw body on one line, not the hinted
    // provider text.
    EXPECT_EQ(ollama.result.error(), "Ollama 返回错误 404 Not Found: model 'm-1' not found");
    auto unauthorized = stream(make_model("openai", server.url(), "k"));
    EXPECT_EQ(unauthorized.result.error(),
              services::provider_error_message(401, R"({"error":{"message":"Incorrect API key"}})"));
    // The nested error.message still reaches the text when a code field sits beside it.
    EXPECT_NE(stream(make_model("openai", server.url())).result.error().find("too long"), std::string::npos);

    // The chunked body ends without its closing chunk. The token already read reaches the sink,
    // the read failure goes once to the error callback, and the result repeats it after a prefix.
    auto broken = stream(make_model("openai", server.url()));
    EXPECT_EQ(broken.tokens, std::vector<std::string>{"半"}) << (broken.result ? "" : broken.result.error());
    ASSERT_EQ(broken.stream_errors.size(), 1u);
    EXPECT_FALSE(broken.stream_errors[0].empty());
    EXPECT_EQ(broken.result.error(), "流读取错误: " + broken.stream_errors[0]);
    // An error status ends the request before any streaming, so the sink hears of no stream error.
    EXPECT_TRUE(ollama.stream_errors.empty());

    // Nothing listens on that port, so the connect is refused for both providers. An ftp address
    // fails with the same generic prefix.
    std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port());
    auto refused = stream(make_model("ollama", nowhere));
    EXPECT_TRUE(refused.result.error().starts_with("无法连接到 Ollama 服务 (" + nowhere + "/api/chat)。请确认：\n"))
        << refused.result.error();
    EXPECT_TRUE(stream(make_model("openai", nowhere)).result.error().starts_with("API 请求失败: "));
    EXPECT_TRUE(stream(make_model("openai", "ftp://127.0.0.1/")).result.error().starts_with("API 请求失败: "));

    // Provider names are matched case-sensitively: "Ollama" is unknown and fails before any
    // request.
    EXPECT_EQ(stream(make_model("Ollama", server.url())).result.error(), "不支持的模型提供商: Ollama");
    EXPECT_EQ(server.requests().size(), 4u);  // no request for the unknown provider
}

TEST(AiProviderTest, AStopEndsAStalledStreamAtOnce) {
    ScriptedHttpServer server;
    // Holds the answer open after the first token, so the reader blocks waiting for more.
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse_line("先")).hold());
    auto [sender, cancel] = core::CancelChannel::open();
    StreamRun run;
    std::thread reader([&] { run = stream(make_model("openai", server.url()), cancel); });
    // A change back to false lets reading go on; true ends it.
    ASSERT_TRUE(server.wait_for_requests(1));
    sender->set(false);
    // Gives the change to false time to reach the reader before true is set.
    std::this_thread::sleep_for(30ms);
    sender->set(true);
    reader.join();
    ASSERT_TRUE(run.result);
    // A stop is not an error: the result holds what arrived and is flagged cancelled.
    EXPECT_TRUE(run.result->cancelled);
    EXPECT_EQ(run.result->text, "先");

    // A service that takes the request and never answers can be left as well.
    server.enqueue(ScriptedResponse::raw("").hold());
    auto [silent_sender, silent_cancel] = core::CancelChannel::open();
    StreamRun silent;
    std::thread waiting([&] { silent = stream(make_model("ollama", server.url()), silent_cancel); });
    ASSERT_TRUE(server.wait_for_requests(2));
    silent_sender->set(true);
    waiting.join();
    ASSERT_TRUE(silent.result);
    EXPECT_TRUE(silent.result->cancelled);
    EXPECT_EQ(silent.result->text, "");

    // A flag set before the stream starts is seen at the first wait.
    server.enqueue(ScriptedResponse::chunked(200, "application/x-ndjson").chunk(ndjson_line("x")).hold());
    // cancel is the first channel, still true from the earlier stop, so this stream is cancelled
    // without another set call.
    auto early = stream(make_model("ollama", server.url()), cancel);
    ASSERT_TRUE(early.result);
    EXPECT_TRUE(early.result->cancelled);
}

// A service that takes the request and then sends nothing (a connection lost while the machine
// slept looks the same) is given up once nothing has arrived for the stall limit, before its
// answer as well as in the middle of it.
TEST(AiProviderTest, AStalledServiceIsGivenUpAfterTheStallLimit) {
    // The one-second stall limit is what ends each of the three runs below, since nobody sets the
    // cancel flag.
    const services::ProviderLimits limits{.connect_seconds = 5, .stall_seconds = 1};
    auto [sender, cancel] = core::CancelChannel::open();
    // Like the stream helper but passes limits. The sender opened above is never set.
    auto run = [&](const model::AiModel& model) {
        StreamRun run;
        services::ReplySink sink{[&](const std::string& t) { run.tokens.push_back(t); },
                                 [&](const std::string& e) { run.stream_errors.push_back(e); }};
        run.result = services::stream_provider_reply(model, {{"user", "你好"}}, sink, cancel, limits);
        return run;
    };
    ScriptedHttpServer server;
    // Two silent answers for the ollama and openai runs, then one that stalls after a token.
    for (int i = 0; i < 2; ++i) server.enqueue(ScriptedResponse::raw("").hold());
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse_line("先")).hold());

    auto ollama = run(make_model("ollama", server.url()));
    // A stall before the head is reported like a failed connection: the ollama connect text here,
    // the generic request-failure prefix for the other provider.
    ASSERT_FALSE(ollama.result);
    EXPECT_TRUE(ollama.result.error().starts_with("无法连接到 Ollama 服务 (" + server.url() + "/api/chat)。"))
        << ollama.result.error();
    auto remote = run(make_model("openai", server.url()));
    ASSERT_FALSE(remote.result);
    EXPECT_TRUE(remote.result.error().starts_with("API 请求失败: ")) << remote.result.error();

    auto midway = run(make_model("openai", server.url()));
    // A stall mid-stream is a stream error: the token read so far reaches the sink, then the error
    // goes to the sink and into the result.
    EXPECT_EQ(midway.tokens, std::vector<std::string>{"先"});
    ASSERT_EQ(midway.stream_errors.size(), 1u);
    ASSERT_FALSE(midway.result);
    EXPECT_EQ(midway.result.error(), "流读取错误: " + midway.stream_errors[0]);
}

// The body of an error answer that trickles in (or stops coming) no longer outlasts a stop.
TEST(AiProviderTest, AStopWhileAnErrorBodyIsReadEndsIt) {
    // A stop that comes before the head has arrived ends the request as stopped instead; the
    // stop is then given a little later.
    for (auto head_time : {100ms, 1000ms, 3000ms}) {
        std::future<StreamRun> running;  // before the server: its end releases a held answer
        ScriptedHttpServer server;
        // Promises 1000 body bytes but sends only a few and holds, so reading the body to its end
        // would block until the stop.
        server.enqueue(ScriptedResponse::raw("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                             "Content-Length: 1000\r\n\r\n过载")
                           .hold());
        auto [sender, cancel] = core::CancelChannel::open();
        // The lambda takes its own copy of the receiver.
        running = std::async(std::launch::async,
                             [&, receiver = cancel] { return stream(make_model("deepseek", server.url()), receiver); });
        ASSERT_TRUE(server.wait_for_requests(1));
        // Later passes wait longer, giving the head more time to arrive before the stop.
        std::this_thread::sleep_for(head_time);
        sender->set(true);
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the error body is still being read";
        auto run = running.get();
        // That outcome says nothing about the body read, so the loop tries the next, longer wait.
        if (run.result && run.result->cancelled) continue;
        ASSERT_FALSE(run.result);
        // Only the bytes received before the stop make up the body passed to the error text.
        EXPECT_EQ(run.result.error(), services::provider_error_message(503, "过载"));
        EXPECT_TRUE(run.stream_errors.empty());
        return;
    }
    // Reached only when all three waits ended in a cancelled stream.
    FAIL() << "the head of the error answer never arrived before the stop";
}

TEST(AiProviderTest, AClosedFlagNeverStopsTheStream) {
    ScriptedHttpServer server;
    // gate() holds the second token until open_gate(), leaving a window in which the flag is set
    // and the sender is then dropped.
    server.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse_line("a")).gate().chunk(sse_line("b")).end());
    auto [sender, cancel] = core::CancelChannel::open();
    StreamRun run;
    std::thread reader([&] { run = stream(make_model("openai", server.url()), cancel); });
    ASSERT_TRUE(server.wait_for_requests(1));
    sender->set(true);
    sender.reset();  // the entry was replaced: its channel closed before the stream looked
    server.open_gate();
    reader.join();
    // Either the stop was seen before the sender went, or the answer ran to its end.
    ASSERT_TRUE(run.result);
    // Only when the stop went unseen must the whole answer have arrived.
    if (!run.result->cancelled) {
        EXPECT_EQ(run.result->text, "ab");
    }
}

TEST(AiProviderTest, OllamaGoesDirectWhileOtherServicesUseTheEnvironmentsProxy) {
    ScriptedHttpServer service;
    ScriptedHttpServer proxy;
    // Each server answers once, with a different token, so the text shows which one replied.
    service.enqueue(ScriptedResponse::chunked(200, "application/x-ndjson").chunk(ndjson_line("d", true)).end());
    proxy.enqueue(ScriptedResponse::chunked(200, "text/event-stream").chunk(sse_line("p")).end());
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    // With no_proxy cleared above, the ollama stream must reach the service itself while the
    // openai one is sent through the proxy.
    auto direct = stream(make_model("ollama", service.url()));
    auto proxied = stream(make_model("openai", service.url()));
    ::unsetenv("http_proxy");
    // http_proxy is removed before the first ASSERT, so a failing check cannot leave the proxy set
    // for later tests.
    ASSERT_TRUE(direct.result) << direct.result.error();
    ASSERT_TRUE(proxied.result) << proxied.result.error();
    EXPECT_EQ(direct.result->text, "d");
    EXPECT_EQ(proxied.result->text, "p");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // Through the proxy, the request target is the full address, not just the path.
    EXPECT_EQ(proxy.requests()[0].target, service.url() + "/v1/chat/completions");
}

}  // namespace
}  // namespace cairnote
