// Version texts of update packages: SemVer 2.0 with its precedence rule.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvantix {

struct SemVer {
    unsigned long long major { 0 };
    unsigned long long minor { 0 };
    unsigned long long patch { 0 };
    std::vector<std::string> prerelease; // dot-separated identifiers, empty for a release
    std::string build;                   // after "+", ignored by precedence
};

// Longer texts are refused: a version also names a folder of the install.
inline constexpr std::size_t k_max_version_length = 64;

// None unless the text is a whole SemVer 2.0 version: no leading "v", no
// leading zeros in numbers, no empty identifier, only [0-9A-Za-z-] in them.
std::optional<SemVer> parse_semver(std::string_view text);

// SemVer precedence: build metadata is ignored; a pre-release ranks below its release.
std::strong_ordering compare_semver(SemVer const& a, SemVer const& b);

// Whether `offered` counts as an update of `running` by the default rule: a
// strictly higher version. Either text failing to parse gives false.
bool is_higher_version(std::string_view offered, std::string_view running);

} // namespace morvantix
