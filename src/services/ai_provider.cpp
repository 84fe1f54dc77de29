/*
 * Sends a chat request to a model's service and streams the answer back. stream_provider_reply
 * picks by provider name between two request forms. The "ollama" form posts to /api/chat and reads
 * one JSON object per line; the chat-completions form, used for every other supported name, reads
 * "data: " event lines. Both build the same JSON body and timeouts through chat_request, open a
 * Transfer that watches the stop flag, and turn a failed open or an error status into a readable
 * message. read_lines then splits the body into lines with LineSplitter, and each content piece
 * goes both into the reply and to the sink's on_token.
 */
#include "services/ai_provider.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/unicode.hpp"

namespace cairnote::services {

namespace {

// Shown under the 402 title by provider_error_message.
constexpr std::string_view kBillingHint =
    "请到对应厂商控制台充值：\n"
    "· DeepSeek: https://platform.deepseek.com/top_up\n"
    "· OpenAI:   https://platform.openai.com/settings/organization/billing/overview\n"
    "· 智谱 GLM: https://open.bigmodel.cn/usercenter/finance\n"
    "想免费试用可切到「智谱 GLM」→ 模型选 glm-4-flash。";

// Matches a path segment such as "v1", "v4" or "v1.5": a 'v' followed only by digits and dots. "v"
// alone or "version" does not match.
bool is_version_segment(std::string_view segment) {
    if (segment.size() < 2 || segment.front() != 'v') return false;
    for (char c : segment.substr(1))
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

// What one line of the body does to the answer: nothing, a piece, or the end.
enum class LineEffect { Continue, Stop };
using LineHandler = std::function<LineEffect(const std::string& line)>;

// Reads the body line by line until it ends, the handler stops it, or the flag is set.
// `flush_rest` says whether an unfinished last line still counts.
std::expected<ProviderReply, std::string> read_lines(core::http::Transfer& transfer, const ReplySink& sink,
                                                     const core::CancelChannel::Receiver& cancel,
                                                     const LineHandler& handle, bool flush_rest,
                                                     ProviderReply& reply) {
    // One splitter per body holds a line that is cut between two reads until its newline arrives.
    LineSplitter splitter;
    for (;;) {
        // A set flag ends the stream with the text so far, marked cancelled rather than returned
        // as an error.
        auto piece = transfer.read(&cancel);
        if (!piece) {
            // A read failure is both emitted through the sink and returned, and the text gathered
            // so far is dropped with it.
            if (sink.on_stream_error) sink.on_stream_error(piece.error().description);
            return std::unexpected(fmt::format("流读取错误: {}", piece.error().description));
        }
        switch (piece->outcome) {
            case core::http::Transfer::ReadOutcome::Cancelled: reply.cancelled = true; return std::move(reply);
            case core::http::Transfer::ReadOutcome::End:
                if (flush_rest) {
                    // A last line without a newline is handled only when flush_rest is set. Its
                    // Stop or Continue no longer matters, since the body is over.
                    if (auto rest = splitter.rest(); !rest.empty()) handle(rest);
                }
                return std::move(reply);
            case core::http::Transfer::ReadOutcome::Bytes:
                for (const auto& line : splitter.feed(piece->bytes))
                    if (handle(line) == LineEffect::Stop) return std::move(reply);
                break;
        }
    }
}

// Each piece goes to both the stored text and the live stream, so the stored answer equals what
// was streamed.
void deliver(ProviderReply& reply, const ReplySink& sink, const std::string& piece) {
    reply.text += piece;
    if (sink.on_token) sink.on_token(piece);
}

// The body of an error answer as text; one that cannot be read counts as empty. A stop ends the
// reading: the error then stands with as much of its body as had come.
std::string error_body(core::http::Transfer& transfer, const core::CancelChannel::Receiver& cancel) {
    std::string body;
    for (;;) {
        auto piece = transfer.read(&cancel);
        if (!piece) return {};
        // End and Cancelled both stop the loop, and the body gathered so far is still decoded.
        if (piece->outcome != core::http::Transfer::ReadOutcome::Bytes) break;
        body += piece->bytes;
    }
    return core::http::body_text(body, transfer.header("content-type"));
}

core::http::Request chat_request(std::string url, const model::AiModel& model, const std::vector<ChatMessage>& messages,
                                 const ProviderLimits& limits) {
    core::http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = chat_request_body(model.model_id, messages);
    request.connect_timeout_seconds = limits.connect_seconds;
    request.stall_seconds = limits.stall_seconds;
    return request;
}

std::expected<ProviderReply, std::string> stream_ollama(const model::AiModel& model,
                                                        const std::vector<ChatMessage>& messages,
                                                        const ReplySink& sink,
                                                        const core::CancelChannel::Receiver& cancel,
                                                        const ProviderLimits& limits) {
    // The address is kept so a connection error can name it.
    std::string address = ollama_chat_url(model.api_url);
    auto request = chat_request(address, model, messages, limits);
    // The service is local: a system proxy must not swallow the request.
    request.direct = true;
    auto transfer = core::http::Transfer::open(request, &cancel);
    if (!transfer) return std::unexpected(ollama_error_text(address, transfer.error()));
    // A stop that arrives while connecting gives an empty, cancelled reply, not an error.
    if ((*transfer)->stopped()) return ProviderReply{.text = {}, .cancelled = true};
    // An error status is reported with its status text and the body, which is read until the end
    // or a stop.
    if (!(*transfer)->success())
        return std::unexpected(fmt::format("Ollama 返回错误 {}: {}", core::http::status_text((*transfer)->status()),
                                           error_body(**transfer, cancel)));
    ProviderReply reply;
    // Each line is one JSON object. Blank lines, a trailing \r and lines that do not parse as an
    // object are skipped rather than failing the answer.
    auto handle = [&](const std::string& raw) {
        std::string_view line = raw;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) return LineEffect::Continue;
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded() || !json.is_object()) return LineEffect::Continue;
        if (auto message = json.find("message"); message != json.end() && message->is_object()) {
            if (auto content = message->find("content"); content != message->end() && content->is_string())
                deliver(reply, sink, content->get<std::string>());
        }
        // done set to true ends the answer even if more bytes follow.
        if (auto done = json.find("done"); done != json.end() && done->is_boolean() && done->get<bool>())
            return LineEffect::Stop;
        return LineEffect::Continue;
    };
    // flush_rest is true because the final object may arrive without a closing newline.
    return read_lines(**transfer, sink, cancel, handle, true, reply);
}

std::expected<ProviderReply, std::string> stream_chat_completions(const model::AiModel& model,
                                                                  const std::vector<ChatMessage>& messages,
                                                                  const ReplySink& sink,
                                                                  const core::CancelChannel::Receiver& cancel,
                                                                  const ProviderLimits& limits) {
    auto request = chat_request(chat_completions_url(model.api_url), model, messages, limits);
    // No Authorization header is sent for a missing or empty key.
    if (model.api_key && !model.api_key->empty())
        request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *model.api_key));
    auto transfer = core::http::Transfer::open(request, &cancel);
    // A failed open, such as no connection or a timeout, is wrapped with its description only.
    if (!transfer) return std::unexpected(fmt::format("API 请求失败: {}", transfer.error().description));
    if ((*transfer)->stopped()) return ProviderReply{.text = {}, .cancelled = true};
    if (!(*transfer)->success())
        return std::unexpected(provider_error_message((*transfer)->status(), error_body(**transfer, cancel)));
    ProviderReply reply;
    auto handle = [&](const std::string& raw) {
        // Trimming keeps a \r before the newline from spoiling the "data: " match. Lines of any
        // other field, such as "event:", are skipped.
        std::string_view line = core::trim(raw);
        // "data: [DONE]" is only the service saying so; the body's end is what ends the answer.
        if (line.empty() || line == "data: [DONE]" || !line.starts_with("data: ")) return LineEffect::Continue;
        // substr(6) drops the six characters of "data: ". Only the first choice's delta.content is
        // taken, so a role-only or empty delta adds nothing.
        auto json = nlohmann::json::parse(line.substr(6), nullptr, false);
        if (json.is_discarded() || !json.is_object()) return LineEffect::Continue;
        auto choices = json.find("choices");
        if (choices == json.end() || !choices->is_array() || choices->empty()) return LineEffect::Continue;
        const auto& first = (*choices)[0];
        if (!first.is_object()) return LineEffect::Continue;
        auto delta = first.find("delta");
        if (delta == first.end() || !delta->is_object()) return LineEffect::Continue;
        if (auto content = delta->find("content"); content != delta->end() && content->is_string())
            deliver(reply, sink, content->get<std::string>());
        return LineEffect::Continue;
    };
    // flush_rest is false, so an event line still missing its newline at the end of the body is
    // dropped.
    return read_lines(**transfer, sink, cancel, handle, false, reply);
}

}  // namespace

// Appends to the kept tail and cuts every complete line. For example, feed("ab\ncd") returns
// {"ab"} and keeps "cd"; then feed("e\n") returns {"cde"}. Since lines are emitted only whole, a
// UTF-8 sequence split across reads is joined first, and lossy_utf8 replaces any invalid bytes
// instead of failing.
std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(core::lossy_utf8(std::string_view(buffer_).substr(start, end - start)));
    // Only the unfinished tail stays buffered, so the buffer holds at most one partial line.
    buffer_.erase(0, start);
    return lines;
}

// Does not clear the buffer; it only converts what is left.
std::string LineSplitter::rest() const { return core::lossy_utf8(buffer_); }

std::string chat_request_body(std::string_view model_id, const std::vector<ChatMessage>& messages) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& message : messages) list.push_back({{"role", message.role}, {"content", message.content}});
    // nlohmann::json keeps object keys sorted, which is the order these bodies are written in.
    nlohmann::json body = {{"model", model_id}, {"messages", std::move(list)}, {"stream", true}};
    // Indent -1 writes compact JSON. error_handler_t::replace turns invalid UTF-8 in a message
    // into replacement characters instead of throwing.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ollama_chat_url(std::string_view api_url) {
    // Trailing slashes are removed first, so "base/" and "base" both give "base/api/chat".
    return fmt::format("{}/api/chat", core::without_trailing_slashes(api_url));
}

// Accepts three forms of base. One already ending in /chat/completions is used as is. One whose
// last segment is a version, such as ".../v4", gets "/chat/completions" appended, and any other,
// such as ".../api", gets "/v1/chat/completions".
std::string chat_completions_url(std::string_view api_url) {
    std::string_view base = core::without_trailing_slashes(api_url);
    if (base.ends_with("/chat/completions")) return std::string(base);
    auto slash = base.rfind('/');
    std::string_view last = slash == std::string_view::npos ? base : base.substr(slash + 1);
    if (is_version_segment(last)) return fmt::format("{}/chat/completions", base);
    return fmt::format("{}/v1/chat/completions", base);
}

std::string ollama_error_text(std::string_view address, const core::http::Failure& failure) {
    // Connection failures and timeouts get a checklist that names the address; any other failure
    // gets only its description.
    if (failure.is_connect_or_timeout())
        return fmt::format(
            "无法连接到 Ollama 服务 ({})。请确认：\n1. Ollama 已启动（命令行运行 `ollama serve`）\n2. "
            "设置里的 API 地址正确\n3. 若设置了系统代理，确保其不拦截本地请求\n原始错误: {}",
            address, failure.description);
    return fmt::format("Ollama 请求失败: {}", failure.description);
}

std::string provider_error_message(long status, std::string_view body) {
    // The detail defaults to a 200-character slice of the body. It is replaced by error.message
    // when the body is a JSON object carrying one; a body that is not JSON keeps the slice.
    std::string detail(core::char_slice(body, 0, 200));
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object()) {
        if (auto error = json.find("error"); error != json.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) detail = message->get<std::string>();
        }
    }

    std::string_view title;
    std::string_view hint;
    // Known statuses get a title and a hint, and 503, for instance, falls in the 500 to 599 range.
    // A status such as 418 gets neither and takes the short form, with only the status text and
    // the detail.
    switch (status) {
        case 401:
            title = "API Key 无效或已过期";
            hint = "请到设置页重新检查 API Key；注意不同厂商 Key 不通用（OpenAI/DeepSeek/智谱 各有各的）。";
            break;
        case 402: title = "账户余额不足"; hint = kBillingHint; break;
        case 403: title = "无访问权限"; hint = "该 API Key 没有此模型/接口的权限，检查后台是否开通对应能力。"; break;
        case 404:
            title = "模型或接口不存在";
            hint = "检查「模型标识」是否填对（如 deepseek-chat / glm-4-flash / gpt-4o-mini），以及 API 地址是否正确。";
            break;
        case 429: title = "请求被限流"; hint = "短时间内请求过多，稍等片刻再试；付费账户限流更宽松。"; break;
        default:
            if (status >= 500 && status <= 599) {
                title = "服务端暂时故障";
                hint = "不是你的配置问题，稍后再试；如持续报错可到厂商状态页查看。";
            }
    }
    std::string code = core::http::status_text(status);
    if (title.empty()) return fmt::format("AI 服务返回错误 ({})\n详情: {}", code, detail);
    return fmt::format("{} ({})\n{}\n\n详情: {}", title, code, hint, detail);
}

std::string strip_html_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_tag = false;
    // "<" and ">" are ASCII and never part of a longer UTF-8 sequence, so bytes do.
    for (char c : text) {
        // Everything from a '<' to the next '>' is dropped, so "a<b>c" gives "ac". A '<' with no
        // closing '>' drops the rest of the text.
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) out.push_back(c);
    }
    return out;
}

// The five provider names a request can be made for; any other name fails without a request.
bool is_supported_provider(std::string_view provider) {
    return provider == "ollama" || provider == "openai" || provider == "claude" || provider == "deepseek" ||
           provider == "zhipu";
}

std::expected<ProviderReply, std::string> stream_provider_reply(const model::AiModel& model,
                                                                const std::vector<ChatMessage>& messages,
                                                                const ReplySink& sink,
                                                                const core::CancelChannel::Receiver& cancel,
                                                                const ProviderLimits& limits) {
    // Only "ollama" has its own request form. Every other supported name, "claude" included, uses
    // the chat-completions request.
    if (model.provider == "ollama") return stream_ollama(model, messages, sink, cancel, limits);
    if (is_supported_provider(model.provider))
        return stream_chat_completions(model, messages, sink, cancel, limits);
    return std::unexpected(fmt::format("不支持的模型提供商: {}", model.provider));
}

}  // namespace cairnote::services
