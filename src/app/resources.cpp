/*
 * Finds the folder with the program's resource files by looking around the executable's own path.
 */
#include "resources.hpp"

#include <shell/files.hpp>

#include <system_error>

namespace morvantix {

std::optional<std::filesystem::path> resource_folder()
{
    auto executable = shell::read_executable_path();
    if (!executable)
        return std::nullopt;
    auto beside = std::filesystem::path(*executable).parent_path();
    std::error_code error;
    if (std::filesystem::exists(beside / "icons", error))
        return beside;
    // The error code overload of exists reports failure without throwing. From /usr/bin this gives
    // /usr/share/morvantix.
    auto installed = beside.parent_path() / "share" / "morvantix";
    if (std::filesystem::exists(installed, error))
        return installed;
    return std::nullopt;
}

} // namespace morvantix
