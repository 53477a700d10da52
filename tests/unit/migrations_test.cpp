/*
 * Pins the SQL text of the database migrations to a fixed table of versions, descriptions, byte
 * lengths and SHA-384 digests. Rows are matched to migrations by position, so the order of the
 * returned list counts as much as its content. The digest is taken over the SQL bytes and turned
 * into hex text before it is compared with the table.
 */
#include <database/migrations.hpp>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace {

std::string hex(std::string const& bytes)
{
    // The stream builds two lowercase hex digits per byte, so a 48-byte SHA-384 digest gives the
    // 96 characters held in the table.
    std::ostringstream out;
    // Reading through unsigned char keeps bytes from 0x80 up positive; a signed char holding 0xd3
    // would widen to a negative int and print as ffffffd3.
    for (unsigned char byte : bytes)
        out << std::hex << std::setw(2) << std::setfill('0') << int(byte);
    return out.str();
}

// Every existing database recorded these digests: a changed byte locks it out.
TEST(DatabaseMigrations, TextsKeepTheirReleasedLengthsAndDigests)
{
    struct Expected {
        std::int64_t version;
        std::string_view description;
        std::size_t length;
        std::string_view sha384;
    };
    Expected const expected[] {
        { 1, "create_prompts_table", 706, "d3965eb2ab0551f3856615f799e65cebe1e13b95127111d34508512f5c0fc39748b3eec66a6d7ed2abbfcf360b4e04e8" },
        { 2, "add_diff_mode_to_prompts", 72, "c208d37da607aa8e5cc5e7eb29bd6f6d74c8913b361b7a0bd2c3bad86ca26b99fec1552b09a790573987fc7c85f1a354" },
        { 3, "add_diff_algorithm_to_prompts", 75, "cc6b2d49149f78ad71451674636bdab2aec8163d93c2164a7f961e7ecbbf28180260a3c4d7341a8484841b5916b1fd69" },
        { 4, "create_prompt_runs_table", 896, "9f15ddb9a3d604836bc8f8e8e27e548de08f1806f97e3dc7efcca6ec9c4c7198d1404949f20c43c6192e40a139870b36" },
        { 5, "add_minimal_mode_to_prompts", 71, "ff090b7aa7a924311a477da704ca46ee2bd7d6f9f8e3783a15df133f3546d7ada187362e681558aa37d09db42540ce70" },
        { 6, "add_routing_preferences_to_prompts", 188, "38dff9def0f6a92708d4f7a659f22b2b2e57aed4698145ee7a300f965e6549e1721afcfa769d674c50c5b7758d0c8238" },
        { 7, "add_tracking_columns_to_prompt_runs", 256, "63d8159af0ef11c020a649ce78a1e8dbd92b51d79f33d49b3749a6e1b5d024770355c693593a2f9257edf96418ad98c9" },
        { 8, "add_generation_params_to_prompts", 243, "82d4ebab842b6459ee27cef6ce0e243dfff53d2cea8994f18d4b82a0c4ac3c74667e949de23caa441bf26076d3eaa8a2" },
    };
    auto migrations = morvantix::database_migrations();
    // This must stop the test on a mismatch, because the loop below indexes expected with
    // positions taken from migrations.
    ASSERT_EQ(migrations.size(), std::size(expected));
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        SCOPED_TRACE(expected[i].description);
        EXPECT_EQ(migrations[i].version, expected[i].version);
        EXPECT_EQ(migrations[i].description, expected[i].description);
        EXPECT_EQ(migrations[i].sql.size(), expected[i].length);
        EXPECT_EQ(hex(shell::sha384(migrations[i].sql)), expected[i].sha384);
    }
}

} // namespace
