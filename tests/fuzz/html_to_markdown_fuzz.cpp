// The HTML-to-Markdown converter of the v13→v14 migration: any bytes stored as a note's content
// must convert without a crash, a hang or undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/html_to_markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view html(reinterpret_cast<const char*>(data), size);
    auto markdown = cairnote::database::html_to_markdown(html);
    // Converting the converter's own output again must hold up as well.
    (void)cairnote::database::html_to_markdown(markdown);
    return 0;
}
