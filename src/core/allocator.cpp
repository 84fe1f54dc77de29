/*
 * Keeps up to kKeptReplyBuffers spare reply buffers in one process-wide list guarded by a mutex,
 * so a large reply can reuse the memory of an earlier one. take_reply_buffer removes and empties
 * the largest kept buffer. keep_reply_buffer stores a buffer whose capacity is within bounds and,
 * when the list is full, evicts the smallest.
 */
#include "core/allocator.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace cairnote::core {

namespace {

std::mutex kept_mutex;
std::vector<std::string> kept;  // at most kKeptReplyBuffers

bool by_capacity(const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); }

}  // namespace

std::string take_reply_buffer() {
    std::string buffer;
    {
        std::lock_guard lock(kept_mutex);
        auto largest = std::max_element(kept.begin(), kept.end(), by_capacity);
        if (largest == kept.end()) return buffer;
        buffer = std::move(*largest);
        kept.erase(largest);
    }
    // clear() empties the text but keeps its capacity, which is the point of reusing the buffer.
    buffer.clear();
    return buffer;
}

void keep_reply_buffer(std::string&& buffer) {
    const std::size_t capacity = buffer.capacity();
    if (capacity < kLeastKeptReplyBytes || capacity > kMostKeptReplyBytes) return;
    std::string dropped;  // freed outside the lock
    std::lock_guard lock(kept_mutex);
    if (kept.size() < kKeptReplyBuffers) {
        kept.push_back(std::move(buffer));
        return;
    }
    auto smallest = std::min_element(kept.begin(), kept.end(), by_capacity);
    // A full list takes a new buffer only if it is strictly larger than the smallest kept one. The
    // displaced buffer is moved into `dropped`, which was declared before the lock, so it is freed
    // after the lock is released.
    if (smallest->capacity() >= capacity) return;
    dropped = std::exchange(*smallest, std::move(buffer));
}

}  // namespace cairnote::core
