#include "resources.hpp"

#include <system_error>

namespace morvantix {

std::optional<std::filesystem::path> resource_folder()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    auto beside = executable.parent_path();
    if (std::filesystem::exists(beside / "icons", error))
        return beside;
    auto installed = beside.parent_path() / "share" / "morvantix";
    if (std::filesystem::exists(installed, error))
        return installed;
    return std::nullopt;
}

} // namespace morvantix
