#pragma once
// Opening a URL or a local file with the desktop's default application. Callers check the
// opener's scope first (context/permissions.hpp); implementations hand the text over as one
// argument and never through a shell.

#include <string>

#include "core/result.hpp"

namespace cairnote::platform {

class Opener {
public:
    virtual ~Opener() = default;
    virtual Unit open_url(const std::string& url) = 0;
    virtual Unit open_path(const std::string& path) = 0;
};

}  // namespace cairnote::platform
