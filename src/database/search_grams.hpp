#pragma once
// What the substring index stores, apart from how it is kept in step: the grams of a text (every
// character and every pair of neighbouring characters, the way LIKE compares them), the grams a
// LIKE word requires, and the block form of the file, where the notes of 8,192 consecutive ids
// share one row per gram as a list of offsets or a bitmap. Kept apart so that the rules that decide
// whether the index answers exactly what the scan answers can be read, and tested, on their own.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace cairnote::database {

// A character (its code point) or a pair of neighbouring characters; ASCII capitals are taken as
// small letters, the way the database's LIKE compares them (it folds no other letters).
using Gram = std::uint64_t;

// Every gram of a text, sorted and without repeats. None when the text is not valid UTF-8: LIKE
// reads such bytes by rules of its own, so such a note is offered to every search instead.
std::optional<std::vector<Gram>> text_grams(std::string_view text);

// What a text must hold to match the LIKE pattern "%" + word + "%": the grams of every run of
// characters between the wildcards "%" and "_" (a run of one character gives that character).
// Empty when the word restricts nothing (wildcards only); none when the index cannot stand in for
// LIKE on this word (not valid UTF-8, or a NUL).
std::optional<std::vector<Gram>> like_word_grams(std::string_view word);

void sort_grams(std::vector<Gram>& grams);
// Whether the sorted `held` includes every gram of the sorted `wanted`.
bool holds_all_grams(const std::vector<Gram>& held, const std::vector<Gram>& wanted);

// A title or content column as LIKE sees it: text and numbers as their text; NULL and BLOB values
// never match (the database is built so that LIKE does not match blobs), so they add nothing.
struct ColumnText {
    int storage_class;
    std::string_view text;
};
ColumnText column_text(sqlite3_stmt* statement, int column);

// The grams of one note (title and content each on its own: no pair spans the two).
struct NoteGrams {
    std::vector<Gram> grams;
    bool opaque = false;  // not valid UTF-8: offered to every search
};
NoteGrams note_grams(ColumnText title, ColumnText content);

// The digest of an indexed note: the storage class and the bytes of its title and content. It
// only has to tell a changed note from an unchanged one.
std::int64_t note_digest(ColumnText title, ColumnText content);

// --- blocks -------------------------------------------------------------------------------------
// Block b holds the ids b * 8192 to b * 8192 + 8191, negative ones included; a note's offset is its
// place in its block. Only blocks that hold notes have rows, so the ids themselves cost nothing.

inline constexpr int kBlockBits = 13;
inline constexpr std::int64_t kBlockNotes = std::int64_t{1} << kBlockBits;
inline constexpr std::size_t kBlockWords = kBlockNotes / 64;
inline constexpr std::int64_t kLowestBlock = std::numeric_limits<std::int64_t>::min() >> kBlockBits;
inline constexpr std::int64_t kHighestBlock = std::numeric_limits<std::int64_t>::max() >> kBlockBits;

inline std::int64_t block_of(std::int64_t id) { return id >> kBlockBits; }
inline std::int64_t first_id_of(std::int64_t block) { return block * kBlockNotes; }
inline std::int64_t last_id_of(std::int64_t block) { return first_id_of(block) + (kBlockNotes - 1); }
inline std::uint16_t offset_in_block(std::int64_t id) { return static_cast<std::uint16_t>(id - first_id_of(block_of(id))); }

// The notes of one block per gram, while a block is built: offsets arrive note after note in
// rising order, each gram keeps a list. ASCII pairs and characters of the first plane go through
// tables, the rest through a map; most of a note's grams are found without hashing.
class BlockGrams {
public:
    BlockGrams() : plane_(0x10000, -1), ascii_pairs_(128 * 128, -1) {}

    void add_text(std::string_view text, std::uint16_t offset);

    // (gram, offsets) in rising gram order.
    std::vector<std::pair<Gram, std::vector<std::uint16_t>>> take_sorted();

private:
    // The slot of a gram the tables do not hold; a new one has no list yet.
    std::int32_t& other(Gram gram) { return others_.try_emplace(gram, -1).first->second; }
    void add(std::int32_t& slot, Gram gram, std::uint16_t offset);

    std::vector<std::int32_t> plane_;
    std::vector<std::int32_t> ascii_pairs_;
    std::unordered_map<Gram, std::int32_t> others_{};
    std::vector<std::pair<Gram, std::vector<std::uint16_t>>> lists_;
};

// One gram's notes of a block as the file stores them (a list of 2-byte offsets, or a bitmap once
// the list would be half as long), and back as a bitmap of the block.
using BlockBits = std::array<std::uint64_t, kBlockWords>;
std::string encode_offsets(const std::vector<std::uint16_t>& offsets);
BlockBits decode_offsets(const void* data, std::size_t size);

}  // namespace cairnote::database
