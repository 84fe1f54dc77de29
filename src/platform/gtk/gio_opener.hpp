#pragma once
// Opens URLs and files with the desktop's default application through GIO: the handler is
// started with the address as one argument, never through a shell.

#include "platform/opener.hpp"

namespace cairnote::platform::gtk {

class GioOpener final : public Opener {
public:
    Unit open_url(const std::string& url) override;
    Unit open_path(const std::string& path) override;
};

}  // namespace cairnote::platform::gtk
