#include "commands/areas.hpp"

namespace cairnote::commands {

const Registry& default_registry() {
    static const Registry registry = [] {
        Registry r;
        register_settings_commands(r);
        return r;
    }();
    return registry;
}

}  // namespace cairnote::commands
