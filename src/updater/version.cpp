/*
 * Parses version texts strictly by the SemVer grammar and orders them by its precedence rules.
 * is_higher_version ties the two together: it parses both texts and compares the results, and a
 * text that does not parse makes the answer false. The helpers check and cut the text without
 * changing it.
 */
#include "version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace morvantix {

namespace {

bool all_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Refuses leading zeros, so "0" passes and "01" does not. A number too large for the type gives
// none instead of wrapping.
std::optional<unsigned long long> number(std::string_view text)
{
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2"; the callers' checks then refuse the empty
// one. The views point into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text)
{
    if (text.empty() || text.size() > k_max_version_length)
        return std::nullopt;
    SemVer version;
    // The build part is cut off first because it may contain dashes: in "1.0.0+a-b" the dash does
    // not start a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto part : split(build, '.'))
            if (!identifier_chars(part))
                return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // Leading zeros are refused only in purely numeric identifiers: "beta.01" fails,
            // "beta.0a" passes. Build parts have no such rule.
            if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0'))
                return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Build metadata takes no part, so 2.0.0+1 and 2.0.0+2 are equal.
std::strong_ordering compare_semver(SemVer const& a, SemVer const& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // With equal numbers, the version without a pre-release is the higher one: 2.0.0 is above
    // 2.0.0-beta.
    if (a.prerelease.empty() != b.prerelease.empty())
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
        auto const& x = a.prerelease[i];
        auto const& y = b.prerelease[i];
        bool x_numeric = all_digits(x);
        bool y_numeric = all_digits(y);
        // Numeric identifiers are compared as text, by length first, so they may have any number
        // of digits without overflow: "9" is below "10" because it is shorter.
        if (x_numeric && y_numeric) {
            // Equal lengths compare as numbers once leading zeros are excluded.
            if (auto c = x.size() <=> y.size(); c != 0)
                return c;
            if (auto c = x.compare(y) <=> 0; c != 0)
                return c;
            continue;
        }
        // A numeric identifier ranks below one with letters or dashes, so "1" is below "alpha".
        if (x_numeric != y_numeric)
            return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        if (auto c = x.compare(y) <=> 0; c != 0)
            return c;
    }
    // All shared identifiers are equal here, so the longer list wins: "beta" is below "beta.1".
    return a.prerelease.size() <=> b.prerelease.size();
}

bool is_higher_version(std::string_view offered, std::string_view running)
{
    auto a = parse_semver(offered);
    auto b = parse_semver(running);
    // Only strictly higher counts; the same version with another build part is not an update.
    return a && b && compare_semver(*a, *b) == std::strong_ordering::greater;
}

} // namespace morvantix
