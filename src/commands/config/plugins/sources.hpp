#pragma once
// The texts of the agent plug-ins that are single files, as they are written to disk: the
// files under assets/, embedded byte for byte when the program is built (CR LF line ends
// kept). An installed file is current only when it holds exactly these bytes.

#include <string_view>

namespace qv::commands::config {

// Pi: <agent directory>/extensions/quorvel.ts
extern const std::string_view PI_EXTENSION_SOURCE;
// OpenCode: <configuration directory>/plugins/quorvel.ts
extern const std::string_view OPENCODE_PLUGIN_SOURCE;
// oh-my-pi: <agent directory>/hooks/pre/quorvel.ts
extern const std::string_view OMP_HOOK_SOURCE;

}  // namespace qv::commands::config
