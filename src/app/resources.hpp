#pragma once

#include <filesystem>
#include <optional>

namespace morvantix {

// The folder of the program's resource files: beside the executable in the
// build tree, <prefix>/share/morvantix once installed.
std::optional<std::filesystem::path> resource_folder();

} // namespace morvantix
