// The accelerator parser: any text parses or fails with its error line, and
// a parsed combination's canonical text parses back to the same combination.
#include <shell/services/global_shortcut.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto parsed = shell::parse_accelerator(text);
    if (!parsed) {
        if (!parsed.error().starts_with("Invalid accelerator \""))
            std::abort();
        return 0;
    }
    if (parsed->key.empty() || parsed->modifiers > 15)
        std::abort();
    auto canonical = parsed->text();
    auto again = shell::parse_accelerator(canonical);
    if (!again || *again != *parsed || again->text() != canonical)
        std::abort();
    return 0;
}
