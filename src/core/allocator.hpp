#pragma once
// Memory kept for the large replies, and only for them.

#include <cstddef>
#include <string>

namespace cairnote::core {

// A large reply (the note graph of 10,000 notes and 50,000 links is 2.5 MB of JSON) is written,
// wrapped and freed on every call. Freed, its memory went back to the system, and the next such
// reply faulted every page in again, which cost more than writing the JSON itself (about 45 ms of
// a 150 ms graph). Such a reply is written into the buffer of an earlier one instead, given back
// by whoever holds the reply last. Only these buffers are kept, and few of them, for the whole
// process, whichever threads write and free them; the allocator's own settings stay as they are.
inline constexpr std::size_t kKeptReplyBuffers = 2;
inline constexpr std::size_t kLeastKeptReplyBytes = 256 << 10;  // smaller ones cost little afresh
inline constexpr std::size_t kMostKeptReplyBytes = 16 << 20;

// An empty text with the capacity of the largest kept buffer, or a new empty text.
std::string take_reply_buffer();

// Keeps the buffer of a reply that has gone out for the next large reply, when its capacity is
// within the bounds above and there is room (a larger one replaces the smallest kept); otherwise
// it is freed.
void keep_reply_buffer(std::string&& buffer);

}  // namespace cairnote::core
