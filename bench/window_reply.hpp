#pragma once
// A reply as the program's window takes it.

#include <cstddef>
#include <utility>

#include "commands/dispatcher.hpp"
#include "core/allocator.hpp"

namespace cairnote::bench {

// The envelope is written around the reply's own text and sent on; a large reply's buffer is then
// given back for the next one. Answers the envelope's size.
inline std::size_t send_like_the_window(commands::Reply reply) {
    auto sent = commands::envelope(std::move(reply));
    const std::size_t bytes = sent.size();
    core::keep_reply_buffer(std::move(sent));
    return bytes;
}

}  // namespace cairnote::bench
