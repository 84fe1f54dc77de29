#pragma once
// How the process takes memory from the system and gives it back.

namespace cairnote::core {

// Large replies are written, wrapped in their envelope and freed on every call (the note graph of
// 10,000 notes is 2.5 MB of JSON). With glibc's defaults each such block was mapped fresh from the
// system and handed back once freed, and touching the new pages cost more than writing the JSON
// itself (about 45 ms of a 150 ms graph). Blocks up to 16 MiB now come from the heap, and up to
// 32 MiB of freed heap is kept for the next call instead of being returned at once. Safe to call
// more than once.
void keep_freed_memory_for_reuse();

}  // namespace cairnote::core
