#pragma once
// The built interface carried by the program. The table is generated when the program is built
// (src/app/tools/embed_ui.cpp) and linked only into the desktop program, its tests and its
// benchmark; the core library does not define it.

#include "context/embedded_files.hpp"

namespace cairnote::context {

const EmbeddedFileTable& embedded_interface();

}  // namespace cairnote::context
