/*
 * Runs each HTTP request as one libcurl easy handle driven by its own multi handle, so the calling
 * thread does the network work in short poll-and-perform rounds instead of one blocking call. Open
 * configures the handle, then pumps until the header callback marks the final response's header
 * block complete or the transfer ends. Read keeps pumping and hands over whatever the write
 * callback appended to the pending buffer. The two callbacks, pump and the read methods share the
 * Transfer's fields (status, headers, pending bytes, finished flag, result code), and the
 * callbacks run inside pump on the caller's thread.
 */
#include "core/http.hpp"

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/unicode.hpp"

namespace cairnote::core::http {

namespace {

// libcurl's global setup must run before any handle is created; call_once makes concurrent first
// opens wait for one initialisation instead of each running it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Used only by status_text; a code missing from this table yields the placeholder text rather than
// an empty phrase.
std::string_view reason_phrase(long code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace

// The charset comes from the lowercased Content-Type: the text after "charset=" up to the next
// ";", trimmed and unquoted, so Text/HTML; Charset="ISO-8859-1" gives iso-8859-1. No charset, a
// UTF-8 name, a name ICU does not know or a failed conversion all fall back to lossy_utf8 on the
// raw bytes.
std::string body_text(std::string_view bytes, const std::optional<std::string>& content_type) {
    std::string charset;
    if (content_type) {
        auto type = ascii_lower(*content_type);
        if (auto at = type.find("charset="); at != std::string::npos) {
            auto value = std::string_view(type).substr(at + 8);
            value = value.substr(0, value.find(';'));
            value = trim_ascii(value);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            charset = std::string(value);
        }
    }
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return lossy_utf8(bytes);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(charset.c_str(), &status);
    if (U_FAILURE(status) || !converter) return lossy_utf8(bytes);
    // ICU converts into UTF-16 in this preallocated buffer; a result that does not fit sets a
    // failure status, which takes the lossy_utf8 fallback below.
    std::u16string units(bytes.size() * 2 + 16, u'\0');
    int32_t length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(converter);
    if (U_FAILURE(status)) return lossy_utf8(bytes);
    // length counts only the UTF-16 units written, so the unused padding is cut off here.
    units.resize(static_cast<std::size_t>(length));
    std::u32string chars;
    // UTF-16 to code points: a high surrogate followed by a low one combines, e.g. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate of either kind becomes U+FFFD, so
    // to_utf8 never receives one.
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        chars.push_back(c);
    }
    return to_utf8(chars);
}

// Works byte by byte, so a non-ASCII character becomes one %XX per UTF-8 byte, e.g. é (C3 A9)
// becomes %C3%A9; because "%" is left alone, an address that is already percent-encoded is not
// encoded a second time.
std::string escape_url(std::string_view url) {
    static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
    std::string out;
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || kUnsafe.find(static_cast<char>(c)) != std::string_view::npos)
            out += fmt::format("%{:02X}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::string encode_path_segment(std::string_view segment) {
    std::string out;
    for (unsigned char c : segment) {
        // Only the unreserved set stays literal; "/" becomes %2F, a space %20 and "%" itself %25.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' || c == '.';
        if (plain) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    // "." and ".." would still name the folder itself or its parent.
    if (out == "." || out == "..") {
        // Each dot is encoded, so ".." becomes %2E%2E; in any longer segment the dots stay literal
        // because the segment can no longer equal a dot name.
        std::string dots;
        for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
        return dots;
    }
    return out;
}

std::string status_text(long code) { return fmt::format("{} {}", code, reason_phrase(code)); }

// Owns the libcurl objects of one transfer. The destructor detaches the easy handle from the multi
// handle before cleaning up either, and frees the header list last, after the easy handle that
// points at it is gone.
struct Transfer::Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    ~Handles() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headers) curl_slist_free_all(headers);
    }
};

// Called by libcurl inside curl_multi_perform with each chunk of body bytes, which wait in
// pending_ until read collects them. Returning the full size tells libcurl the chunk was taken; a
// smaller count would abort the transfer.
std::size_t transfer_write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->pending_.append(data, size * count);
    return size * count;
}

// libcurl passes one header line at a time, including each status line and the blank line that
// ends every header block.
std::size_t transfer_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after an interim 1xx one): its headers replace the earlier.
        transfer->headers_.clear();
        transfer->headers_done_ = false;
        // The three characters after the first blank are the code, e.g. "HTTP/1.1 404 Not Found"
        // gives 404; a status line without a blank keeps the previous status.
        auto first_blank = line.find(' ');
        if (first_blank != std::string_view::npos) {
            transfer->status_ = std::strtol(std::string(line.substr(first_blank + 1, 3)).c_str(), nullptr, 10);
        }
    } else if (trim_ascii(line).empty()) {
        // A redirect that will be followed is not the response either.
        bool followed = transfer->follow_redirects_ && transfer->status_ >= 300 && transfer->status_ <= 399 &&
                        transfer->headers_.contains("location");
        // Only a block ending a final status (200 or more) that libcurl will not redirect from
        // completes the headers; a 1xx block or a followed 3xx leaves open waiting for the next
        // status line.
        if (transfer->status_ >= 200 && !followed) transfer->headers_done_ = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Names are trimmed and lowercased as map keys, so a repeated name overwrites the earlier
        // value.
        transfer->headers_[ascii_lower(trim_ascii(line.substr(0, colon)))] = std::string(trim_ascii(line.substr(colon + 1)));
    }
    // Every line is reported as taken, including lines without a colon, which are ignored.
    return size * count;
}

Transfer::Transfer() : handles_(std::make_unique<Handles>()) {}
Transfer::~Transfer() = default;

// Maps a CURLcode to a kind; the text prefers the detailed message libcurl wrote into
// error_buffer_ and falls back to the generic description of the code when that buffer stayed
// empty.
Failure Transfer::failure_of(int code) const {
    Failure failure;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR: failure.kind = Failure::Kind::Connect; break;
        case CURLE_OPERATION_TIMEDOUT: failure.kind = Failure::Kind::Timeout; break;
        default: failure.kind = Failure::Kind::Other;
    }
    failure.description = error_buffer_[0] ? std::string(error_buffer_)
                                           : std::string(curl_easy_strerror(static_cast<CURLcode>(code)));
    return failure;
}

std::expected<std::unique_ptr<Transfer>, Failure> Transfer::open(const Request& request,
                                                                  const CancelChannel::Receiver* cancel) {
    init_curl_once();
    // A plain new is needed because the constructor is private and make_unique could not reach it.
    std::unique_ptr<Transfer> transfer(new Transfer());
    auto& h = *transfer->handles_;
    h.easy = curl_easy_init();
    h.multi = curl_multi_init();
    // On this early return the Handles destructor releases whichever of the two handles was
    // created.
    if (!h.easy || !h.multi) return std::unexpected(Failure{Failure::Kind::Other, "cannot create an HTTP transfer"});

    CURL* easy = h.easy;
    // libcurl writes into this buffer during the transfer; it lives inside the heap-allocated
    // Transfer, whose address stays fixed for as long as the unique_ptr owns it.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer_);
    // url is a local, but libcurl copies string options when they are set, so it may end with this
    // function.
    const std::string url = escape_url(request.url);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which matters when transfers run on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy tunnel's own "200 Connection established" must not pass for the response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.connect_timeout_seconds > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
    if (request.stall_seconds > 0) {
        // Less than one byte per second for stall_seconds counts as a stall, which libcurl reports
        // as an operation timeout and failure_of maps to Timeout.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
    }
    if (request.follow_https_redirects) {
        // The flag lets transfer_header tell a redirect libcurl will follow from the response that
        // ends the headers.
        transfer->follow_redirects_ = true;
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    if (request.direct) {
        // The empty proxy overrides any configured proxy, and "*" exempts every host from the
        // environment's proxy variables.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }

    if (request.method == "GET") curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    else if (request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (request.method == "POST") curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The size is set first so COPYPOSTFIELDS copies exactly that many bytes, keeping any zero
    // bytes and letting the request's string end before the transfer does.
    if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
    }
    // Any other method name goes verbatim into the request line while keeping the body settings
    // above, e.g. PUT with a body, or PROPFIND.
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    bool has_content_type = false;
    // Headers are sent in the caller's order; a Content-Type in any letter case is noticed, so the
    // empty override below is added only when the caller named none.
    for (const auto& [name, value] : request.headers) {
        if (ascii_iequals(name, "content-type")) has_content_type = true;
        h.headers = curl_slist_append(h.headers, fmt::format("{}: {}", name, value).c_str());
    }
    if (request.body) {
        // Only the headers the caller names: no form type of curl's own, no 100-continue round.
        if (!has_content_type) h.headers = curl_slist_append(h.headers, "Content-Type:");
        h.headers = curl_slist_append(h.headers, "Expect:");
    }
    // The list is owned by Handles and stays alive for the whole transfer, because libcurl keeps a
    // pointer to it rather than a copy.
    if (h.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h.headers);

    if (request.basic_auth) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(easy, CURLOPT_USERNAME, request.basic_auth->username.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, request.basic_auth->password.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, transfer_write);
    // Both callbacks receive the Transfer itself, so during pump they write straight into its
    // fields.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, transfer_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_multi_add_handle(h.multi, easy);

    // A first round without waiting starts the connection before any cancel subscription exists.
    if (auto pumped = transfer->pump(0); !pumped) return std::unexpected(pumped.error());
    std::optional<CancelChannel::Subscription> subscription;
    // The subscription wakes a pending curl_multi_poll when the stop flag is set, so the loop sees
    // cancelled() at once instead of after the one-second wait; it ends when open returns.
    if (cancel) subscription.emplace(cancel->subscribe([multi = h.multi] { curl_multi_wakeup(multi); }));
    while (!transfer->headers_done_ && !transfer->finished_) {
        if (cancel && cancel->cancelled()) {
            // A stopped transfer comes back as a value, not an error; status_ is still 0 unless a
            // status line had already arrived.
            transfer->stopped_ = true;
            return transfer;
        }
        if (auto pumped = transfer->pump(1000); !pumped) return std::unexpected(pumped.error());
    }
    // Once the headers are in, a failure belongs to the body: read reports it after the bytes
    // that came before it.
    if (!transfer->headers_done_ && transfer->result_ != CURLE_OK)
        return std::unexpected(transfer->failure_of(transfer->result_));
    // The transfer ended successfully before a header block was marked final, so the status is
    // taken from libcurl's record of the last response code.
    if (!transfer->headers_done_) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        transfer->status_ = code;
    }
    return transfer;
}

// With a positive wait it first sleeps in curl_multi_poll until socket activity, a wakeup or the
// timeout; then one curl_multi_perform runs the callbacks for whatever arrived. A done message
// sets finished_ and stores the CURLcode in result_, which open and read check after each round.
std::expected<void, Failure> Transfer::pump(int wait_ms) {
    auto& h = *handles_;
    if (wait_ms > 0) {
        if (auto code = curl_multi_poll(h.multi, nullptr, 0, wait_ms, nullptr); code != CURLM_OK)
            return std::unexpected(Failure{Failure::Kind::Other, curl_multi_strerror(code)});
    }
    int running = 0;
    if (auto code = curl_multi_perform(h.multi, &running); code != CURLM_OK)
        return std::unexpected(Failure{Failure::Kind::Other, curl_multi_strerror(code)});
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(h.multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
            finished_ = true;
            result_ = message->data.result;
        }
    }
    return {};
}

// The name must already be lower case, matching how transfer_header stores keys; a found value is
// returned as a copy.
std::optional<std::string> Transfer::header(std::string_view lower_case_name) const {
    auto it = headers_.find(std::string(lower_case_name));
    if (it == headers_.end()) return std::nullopt;
    return it->second;
}

// The stop flag is checked first, then buffered bytes, then the end, so bytes received before a
// failure or the end are handed out before either is reported. Each Bytes piece takes the whole
// buffer and leaves it empty for the next round.
std::expected<Transfer::Piece, Failure> Transfer::read(const CancelChannel::Receiver* cancel) {
    std::optional<CancelChannel::Subscription> subscription;
    if (cancel) subscription.emplace(cancel->subscribe([multi = handles_->multi] { curl_multi_wakeup(multi); }));
    for (;;) {
        if (cancel && cancel->cancelled()) return Piece{ReadOutcome::Cancelled, {}};
        if (!pending_.empty()) return Piece{ReadOutcome::Bytes, std::exchange(pending_, {})};
        if (finished_) {
            if (result_ != CURLE_OK) return std::unexpected(failure_of(result_));
            return Piece{ReadOutcome::End, {}};
        }
        if (auto pumped = pump(1000); !pumped) return std::unexpected(pumped.error());
    }
}

// Calls read without a stop flag, so it ends only at the body's end or a failure; on failure the
// bytes gathered so far are dropped.
std::expected<std::string, Failure> Transfer::read_all() {
    std::string body;
    for (;;) {
        auto piece = read();
        if (!piece) return std::unexpected(piece.error());
        if (piece->outcome == ReadOutcome::End) return body;
        body += piece->bytes;
    }
}

// Without a stop flag, open and read_all wait as long as the request's own time-out settings
// allow.
std::expected<Response, Failure> fetch(const Request& request) {
    auto transfer = Transfer::open(request);
    if (!transfer) return std::unexpected(transfer.error());
    auto body = (*transfer)->read_all();
    if (!body) return std::unexpected(body.error());
    return Response{(*transfer)->status(), (*transfer)->headers(), std::move(*body)};
}

}  // namespace cairnote::core::http
