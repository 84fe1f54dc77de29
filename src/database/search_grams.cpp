// The substring index's grams and blocks: what a note and a search word come to, and how a
// block's notes of one gram are written to the file and read back.

#include "database/search_grams.hpp"

#include <algorithm>
#include <cstring>

#include "core/unicode.hpp"

namespace cairnote::database {

namespace {

// 21 bits hold the highest code point, 0x10FFFF.
constexpr unsigned kCharBits = 21;  // every code point fits
// 8192 notes take 1024 bytes as a bitmap.
constexpr std::size_t kBitmapBytes = kBlockNotes / 8;
// A block's notes of one gram are a list of 2-byte offsets, or from this many on a bitmap: a list
// is never as long as a bitmap, so the length of a row tells which it is.
constexpr std::size_t kListLimit = kBitmapBytes / 2;

// Adding 1 to the first character puts every pair at 2^21 or above, above every single character,
// so a pair can never equal a character gram.
Gram pair_of(char32_t first, char32_t second) { return ((Gram{first} + 1) << kCharBits) | second; }
char32_t folded(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

std::u32string folded_chars(std::string_view text) {
    std::u32string chars = core::to_u32(text);
    for (auto& c : chars) c = folded(c);
    return chars;
}

class Digest {
public:
    void add(int storage_class, std::string_view bytes) {
        // The storage class goes in the top byte and the length in the low bits. This way the same
        // bytes under another class, or split differently between title and content, digest
        // differently.
        mix(static_cast<std::uint64_t>(storage_class) << 56 | bytes.size());
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            mix(word);
        }
        std::uint64_t tail = 0;
        // The tail is zero-padded: with 3 bytes left, the upper 5 bytes of `tail` stay 0.
        std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
        mix(tail);
    }
    std::int64_t value() const { return static_cast<std::int64_t>(state_ ^ (state_ >> 31)); }

private:
    void mix(std::uint64_t word) {
        state_ = (state_ ^ word) * 0x9FB21C651E98DF25ULL;
        state_ ^= state_ >> 29;
    }
    std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

}  // namespace

// Sorted and unique, as std::includes in holds_all_grams requires.
void sort_grams(std::vector<Gram>& grams) {
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
}

bool holds_all_grams(const std::vector<Gram>& held, const std::vector<Gram>& wanted) {
    return std::includes(held.begin(), held.end(), wanted.begin(), wanted.end());
}

// Example: "Ab" folds to "ab" and gives a, b and the pair (a, b).
std::optional<std::vector<Gram>> text_grams(std::string_view text) {
    if (!core::is_valid_utf8(text)) return std::nullopt;
    const std::u32string chars = folded_chars(text);
    std::vector<Gram> grams;
    grams.reserve(chars.size() * 2);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        grams.push_back(chars[i]);
        if (i + 1 < chars.size()) grams.push_back(pair_of(chars[i], chars[i + 1]));
    }
    sort_grams(grams);
    return grams;
}

std::optional<std::vector<Gram>> like_word_grams(std::string_view word) {
    // LIKE reads its pattern up to the first NUL, so a word with one is not what it seems.
    if (!core::is_valid_utf8(word) || word.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<Gram> grams;
    std::u32string run;
    // A longer run gives only its pairs, since each pair already requires both of its characters,
    // and an empty run gives nothing. Example: "a%bc" requires a and the pair (b, c). "_" stands
    // for any one character, so it breaks neighbourhood just as "%" does.
    auto end_run = [&] {
        if (run.size() == 1) grams.push_back(run[0]);
        for (std::size_t i = 0; i + 1 < run.size(); ++i) grams.push_back(pair_of(run[i], run[i + 1]));
        run.clear();
    };
    for (char32_t c : folded_chars(word)) {
        if (c == U'%' || c == U'_') end_run();
        else run.push_back(c);
    }
    end_run();
    sort_grams(grams);
    return grams;
}

ColumnText column_text(sqlite3_stmt* statement, int column) {
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_NULL || type == SQLITE_BLOB) return {type, {}};
    // sqlite3_column_text is called before sqlite3_column_bytes, so the byte count is the count of
    // the text form.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {type, std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))};
}

NoteGrams note_grams(ColumnText title, ColumnText content) {
    NoteGrams note;
    for (const auto& column : {title, content}) {
        auto grams = text_grams(column.text);
        // An invalid column marks the note opaque, but the other column's grams are still kept.
        if (!grams) {
            note.opaque = true;
            continue;
        }
        note.grams.insert(note.grams.end(), grams->begin(), grams->end());
    }
    // Sorting again merges the title's and the content's grams into one set.
    sort_grams(note.grams);
    return note;
}

std::int64_t note_digest(ColumnText title, ColumnText content) {
    Digest digest;
    digest.add(title.storage_class, title.text);
    digest.add(content.storage_class, content.text);
    return digest.value();
}

// --- blocks -----------------------------------------------------------------------------------------

void BlockGrams::add_text(std::string_view text, std::uint16_t offset) {
    const std::u32string chars = folded_chars(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        // Characters below 0x10000 index `plane_` directly, and the rest go through the map.
        add(c < 0x10000 ? plane_[c] : other(Gram{c}), Gram{c}, offset);
        // The last character has no neighbour, so it makes no pair.
        if (i + 1 == chars.size()) break;
        const char32_t next = chars[i + 1];
        // Example: the pair 'a','b' uses slot 97 * 128 + 98 = 12514.
        if (c < 128 && next < 128) add(ascii_pairs_[c * 128 + next], pair_of(c, next), offset);
        else add(other(pair_of(c, next)), pair_of(c, next), offset);
    }
}

std::vector<std::pair<Gram, std::vector<std::uint16_t>>> BlockGrams::take_sorted() {
    std::sort(lists_.begin(), lists_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::move(lists_);
}

void BlockGrams::add(std::int32_t& slot, Gram gram, std::uint16_t offset) {
    // -1 means this gram has no list yet. The slot then takes the index of a new list in `lists_`.
    if (slot < 0) {
        slot = static_cast<std::int32_t>(lists_.size());
        lists_.push_back({gram, {}});
    }
    auto& offsets = lists_[static_cast<std::size_t>(slot)].second;
    // Offsets arrive in rising order, so a repeat (the title and the content of one note) can only
    // be the last one. Each list therefore stays sorted and unique.
    if (offsets.empty() || offsets.back() != offset) offsets.push_back(offset);
}

std::string encode_offsets(const std::vector<std::uint16_t>& offsets) {
    // From 512 offsets on, the list would need 1024 bytes or more, so a bitmap is written instead.
    // A list never exceeds 511 * 2 = 1022 bytes.
    if (offsets.size() >= kListLimit) {
        std::string bitmap(kBitmapBytes, '\0');
        // Example: offset 13 sets bit 5 of byte 1.
        for (auto offset : offsets) bitmap[offset / 8] = static_cast<char>(bitmap[offset / 8] | (1 << (offset % 8)));
        return bitmap;
    }
    std::string list;
    list.reserve(offsets.size() * 2);
    for (auto offset : offsets) {
        // Little-endian: offset 300 is stored as bytes 0x2C, 0x01.
        list.push_back(static_cast<char>(offset & 0xFF));
        list.push_back(static_cast<char>(offset >> 8));
    }
    return list;
}

BlockBits decode_offsets(const void* data, std::size_t size) {
    BlockBits bits{};
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Byte 8w + b fills bits 8b to 8b + 7 of word w, so offset o lands on bit o % 64 of word o /
    // 64, just as in the list branch below.
    if (size == kBitmapBytes) {
        for (std::size_t word = 0; word < kBlockWords; ++word)
            for (std::size_t byte = 0; byte < 8; ++byte)
                bits[word] |= static_cast<std::uint64_t>(bytes[word * 8 + byte]) << (8 * byte);
        return bits;
    }
    // An odd trailing byte is ignored, and offsets of 8192 or more are dropped.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned offset = bytes[i] | (static_cast<unsigned>(bytes[i + 1]) << 8);
        if (offset < kBlockNotes) bits[offset / 64] |= std::uint64_t{1} << (offset % 64);
    }
    return bits;
}

}  // namespace cairnote::database
