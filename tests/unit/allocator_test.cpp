// The program keeps the memory of its large replies for the next one (the note graph is megabytes
// of JSON, written and freed on every call) instead of taking fresh pages from the system for each.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include "core/allocator.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define CAIRNOTE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAIRNOTE_OWN_ALLOCATOR 1
#endif
#endif

namespace cairnote {
namespace {

long thread_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST(AllocatorTest, LaterGraphRepliesReuseTheMemoryOfEarlierOnes) {
#ifdef CAIRNOTE_OWN_ALLOCATOR
    GTEST_SKIP() << "AddressSanitizer brings its own allocator, which keeps freed memory aside on purpose";
#endif
    testing::TempDir dir;
    testing::CommandHarness app(dir.path());
    {
        auto db = testing::expect_ok(app.state->lock_db());
        testing::expect_ok(db->execute_batch(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO notes (title, content) SELECT 'note number ' || i, '' FROM n;
WITH RECURSIVE l(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM l WHERE i < 50000)
INSERT OR IGNORE INTO note_links (source_id, target_id) SELECT 1 + (i * 7919) % 10000, 1 + (i * 104729 + 13) % 10000 FROM l;
COMMIT;
)"));
    }
    long faults = -1;
    std::thread([&] {
        ASSERT_TRUE(app.call("get_graph_data", {}));  // the first reply takes its memory once
        const long before = thread_faults();
        for (int reply = 0; reply < 3; ++reply) ASSERT_TRUE(app.call("get_graph_data", {}));
        faults = thread_faults() - before;
    }).join();
    // Fresh pages for each 1.5 MB reply would fault hundreds of times per reply.
    EXPECT_LT(faults, 300);
}

// Only a few buffers are kept, none beyond the bound, whichever threads give them back: the
// memory held for the next reply stays small however many threads write replies.
TEST(AllocatorTest, FewBuffersOfBoundedSizeAreKept) {
    // A new text when nothing is kept.
    auto taken_bytes = [] {
        auto buffer = core::take_reply_buffer();
        return buffer.capacity() >= core::kLeastKeptReplyBytes ? buffer.capacity() : 0;
    };
    while (taken_bytes() > 0) {
    }
    auto buffer_of = [](std::size_t bytes) {
        std::string buffer;
        buffer.reserve(bytes);
        return buffer;
    };
    core::keep_reply_buffer(buffer_of(core::kMostKeptReplyBytes + 1));
    core::keep_reply_buffer(buffer_of(1000));
    EXPECT_EQ(taken_bytes(), 0u);

    std::vector<std::thread> givers;
    for (std::size_t mib = 1; mib <= 2 * core::kKeptReplyBuffers; ++mib)
        givers.emplace_back([&, mib] { core::keep_reply_buffer(buffer_of(mib << 20)); });
    for (auto& giver : givers) giver.join();
    // The largest are kept, and given out largest first.
    for (std::size_t i = 0; i < core::kKeptReplyBuffers; ++i)
        EXPECT_EQ(taken_bytes(), (2 * core::kKeptReplyBuffers - i) << 20) << i;
    EXPECT_EQ(taken_bytes(), 0u);
}

}  // namespace
}  // namespace cairnote
