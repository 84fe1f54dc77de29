#pragma once
// The content security policy of the interface page, one text for every build. The desktop
// program's page handler and the loopback test server both send it with every page.

#include <string_view>

namespace cairnote::context {

// Scripts only from the page's own files; inline styles allowed; images also from local files
// through the asset scheme (both URL forms), data and blob URLs; connections to the page's own
// origin, any local http port and any https server. The editor's alignment icons ship with the
// interface, so no web-font host is listed.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: http://asset.localhost data: blob:; "
    "connect-src 'self' http://localhost:* https://*; "
    "font-src 'self' data:";

}  // namespace cairnote::context
