// The Markdown title rule, with its passing over of front-matter fences, headings and blank
// lines: any text gives a title or none, and a title is never blank.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/unicode.hpp"
#include "services/markdown_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto title = cairnote::services::markdown_title(text);
    if (title && cairnote::core::is_blank(*title)) std::abort();
    return 0;
}
