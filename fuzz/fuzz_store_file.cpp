// Reading a store file: any bytes open as a document (a damaged file moved
// aside, never lost); an opened document saves and reads back the same.
#include "support/scratch_folder.hpp"

#include <shell/services/store.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static fuzz::ScratchFolder const folder;
    folder.empty();
    folder.write("settings.json", data, size);

    auto store = shell::Store::open("settings.json", folder.path(), {});
    if (!store)
        std::abort();
    auto document = (*store)->document();
    if (!document.is_object())
        std::abort();
    if ((*store)->damage()) {
        // The damaged bytes are kept aside whole, and the document starts empty.
        if (!document.empty() || std::filesystem::exists(folder.path() / "settings.json"))
            std::abort();
        std::size_t kept = 0;
        for (auto const& entry : std::filesystem::directory_iterator(folder.path()))
            kept += entry.path().filename().string().starts_with("settings.json.damaged-") && entry.file_size() == size;
        if (kept != 1)
            std::abort();
        return 0;
    }
    for (auto const& [key, value] : (*store)->entries()) {
        if (!(*store)->has(key) || (*store)->get(key) != value)
            std::abort();
    }
    if (!(*store)->save())
        std::abort();
    auto reopened = shell::Store::open("settings.json", folder.path(), {});
    if (!reopened || (*reopened)->damage() || (*reopened)->document() != document)
        std::abort();
    return 0;
}
