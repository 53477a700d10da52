// What a start finds in the per-user install folder: the newer version our
// installer left there, and the files of installs that never finished.
#include "support/files.hpp"

#include <updater/newest_install.hpp>
#include <updater/package.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using test_support::write_text;

// A version's folder as our installer leaves it: the launcher and the record.
void install(fs::path const& root, std::string const& folder, std::optional<std::string> record, fs::perms launcher_mode = fs::perms::owner_all)
{
    write_text(root / folder / "bin" / "morvantix", "#!/bin/sh\n");
    // The mode is set once the file exists. The default lets the owner run the launcher;
    // owner_read makes one that cannot be started.
    fs::permissions(root / folder / "bin" / "morvantix", launcher_mode);
    // With nullopt no record file is written at all, which is how a folder from elsewhere looks.
    if (record)
        write_text(root / folder / morvantix::k_install_record, *record);
}

// Makes "current" a link to the target as written, so a relative target is resolved from root:
// "2.1.0" leads to root/2.1.0. The old link goes first because create_symlink fails on a taken
// name; removing a missing one is no error.
void point_current(fs::path const& root, std::string const& target)
{
    fs::remove(root / "current");
    fs::create_symlink(target, root / "current");
}

} // namespace

TEST(UpdaterStart, HandsOnOnlyToANewerVersionOurInstallerRecorded)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> arrange;
        bool hands_on;
    };
    // The running version is 2.0.0 throughout. A pre-release ranks below its release, so
    // 2.0.0-beta.1 counts as older. The folder 2.1.0.r2 with the record 2.1.0 is accepted, while a
    // folder named 2.1.0 with the record v2.1.0 is not: a good folder name does not make up for a
    // bad record.
    Case const cases[] {
        { "newer, recorded", [](auto const& root) { install(root, "2.1.0", "2.1.0\n"); point_current(root, "2.1.0"); }, true },
        { "a second install of a version", [](auto const& root) { install(root, "2.1.0.r2", "2.1.0\n"); point_current(root, "2.1.0.r2"); }, true },
        { "the running version", [](auto const& root) { install(root, "2.0.0", "2.0.0\n"); point_current(root, "2.0.0"); }, false },
        { "an older version", [](auto const& root) { install(root, "1.9.0", "1.9.0\n"); point_current(root, "1.9.0"); }, false },
        { "a pre-release of ours", [](auto const& root) { install(root, "2.0.0-beta.1", "2.0.0-beta.1\n"); point_current(root, "2.0.0-beta.1"); }, false },
        { "no record: not installed by us", [](auto const& root) { install(root, "2.1.0", std::nullopt); point_current(root, "2.1.0"); }, false },
        { "a record that is no version", [](auto const& root) { install(root, "2.1.0", "v2.1.0\n"); point_current(root, "2.1.0"); }, false },
        { "a launcher that cannot run", [](auto const& root) { install(root, "2.1.0", "2.1.0\n", fs::perms::owner_read); point_current(root, "2.1.0"); }, false },
        { "no current", [](auto const& root) { install(root, "2.1.0", "2.1.0\n"); }, false },
        { "current outside the folder", [](auto const& root) { install(root / "..", "2.1.0", "2.1.0\n"); point_current(root, "../2.1.0"); }, false },
        { "current a folder, not our link", [](auto const& root) { install(root, "current", "2.1.0\n"); }, false },
        { "the launcher a link", [](auto const& root) {
             // Version, record and current link are all good here and the link leads to a launcher
             // that can run, so only its being a link can rule it out.
             install(root, "2.1.0", "2.1.0\n");
             install(root, "other", std::nullopt);
             fs::remove(root / "2.1.0" / "bin" / "morvantix");
             fs::create_symlink(root / "other" / "bin" / "morvantix", root / "2.1.0" / "bin" / "morvantix");
             point_current(root, "2.1.0");
         }, false },
    };
    for (auto const& c : cases) {
        TempFolder folder;
        // One level below the temporary folder, so the case that installs into root/.. still
        // writes inside it.
        auto root = folder.path() / "app";
        // Needed before arranging: a path through root/.. resolves only once root exists.
        fs::create_directories(root);
        c.arrange(root);
        // The last argument is the running program. Here it is the test binary, which none of the
        // arranged launchers is, so that check cannot decide a case.
        auto found = morvantix::newer_installed_launcher({ root }, "2.0.0", "/proc/self/exe");
        EXPECT_EQ(found.has_value(), c.hands_on) << c.name;
        // Both sides are resolved through their links, so the answer may be spelled through
        // current or through the version's folder.
        if (found)
            EXPECT_EQ(fs::canonical(*found), fs::canonical(root / "current" / "bin" / "morvantix")) << c.name;
    }

    // Never into ourselves, whatever the record says.
    TempFolder folder;
    auto root = folder.path() / "app";
    // 9.0.0 is newer than 2.0.0 and properly recorded, so only the launcher being the running
    // program can stop the hand-over.
    install(root, "9.0.0", "9.0.0\n");
    point_current(root, "9.0.0");
    EXPECT_FALSE(morvantix::newer_installed_launcher({ root }, "2.0.0", root / "9.0.0" / "bin" / "morvantix"));
}

TEST(UpdaterStart, RemovesWhatInterruptedInstallsLeft)
{
    TempFolder folder;
    auto root = folder.path() / "app";
    install(root, "2.1.0", "2.1.0\n");
    point_current(root, "2.1.0");
    // The leftovers end in six letters or digits. The lookalikes below miss that form: "keep" has
    // four characters, "abc.def" has seven with a dot among them.
    write_text(root / ".download-a1B2c3", "half a package");
    write_text(root / ".staging-Z9y8X7" / "bin" / "morvantix", "half a tree");
    fs::create_symlink("2.1.0", root / ".current-new");
    // Not the installer's names: kept.
    write_text(root / ".download-keep", "x");
    write_text(root / ".staging-abc.def", "x");
    write_text(root / "notes.txt", "x");
    fs::create_directories(root / ".download-d1r3ct"); // a folder, never a download
    // In byte order, dots before digits before letters, to match the sorted listing; a directory
    // iterator gives no fixed order.
    std::vector<std::string> const kept { ".download-d1r3ct", ".download-keep", ".staging-abc.def", "2.1.0", "current", "notes.txt" };
    auto listing = [&] {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    };

    // An install under way in another process holds the folder: nothing is touched.
    auto before = listing();
    // A flock lock belongs to the open file description, not to the process, so the one taken here
    // stands in the way of another open of the folder just as another process's would.
    int held = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    morvantix::remove_interrupted_installs(root);
    EXPECT_EQ(listing(), before);
    ::close(held);

    // Closing the descriptor released the lock, so this run goes ahead: nine entries become six,
    // without the download, the staging tree and .current-new.
    morvantix::remove_interrupted_installs(root);
    EXPECT_EQ(listing(), kept);
    // The link's own text is read. The removed .current-new had the same target, and neither
    // current nor the version's folder may go with it.
    EXPECT_EQ(fs::read_symlink(root / "current"), "2.1.0");
    // A folder that does not exist must be passed over quietly; an exception here would fail the
    // test.
    morvantix::remove_interrupted_installs(folder.path() / "missing");
}

// The autostart entry is written by whichever version runs: it names the
// "current" link's launcher, which stays through updates, never a version's
// folder, which is removed two updates later.
TEST(UpdaterStart, TheAutostartEntryNamesALauncherThatOutlastsUpdates)
{
    TempFolder folder;
    // Resolved before "app" is added, since canonical needs an existing path and app is not there
    // yet.
    auto const root = fs::canonical(folder.path()) / "app";
    install(root, "2.0.0", "2.0.0\n");
    install(root, "2.1.0", "2.1.0\n");
    install(root, "2.1.0.r2", "2.1.0\n");
    auto const current = root / "current" / "bin" / "morvantix";
    struct Case {
        char const* name;
        fs::path self;
        fs::path named;
    };
    // Current leads to 2.1.0, yet launchers in 2.0.0 and 2.1.0.r2 are also answered with the
    // current path: the place below root counts, not whether the link leads to that version. Paths
    // outside root, or to another program, come back unchanged.
    Case const cases[] {
        { "the version current names", root / "2.1.0" / "bin" / "morvantix", current },
        { "a second install of a version", root / "2.1.0.r2" / "bin" / "morvantix", current },
        { "the version before, kept for going back", root / "2.0.0" / "bin" / "morvantix", current },
        { "through current already", current, current },
        { "the system install", "/usr/bin/morvantix", "/usr/bin/morvantix" },
        { "another program in a version's folder", root / "2.1.0" / "bin" / "helper", root / "2.1.0" / "bin" / "helper" },
        { "beside the install folder", folder.path() / "2.1.0" / "bin" / "morvantix", folder.path() / "2.1.0" / "bin" / "morvantix" },
    };
    point_current(root, "2.1.0");
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::lasting_launcher({ root }, c.self), c.named) << c.name;

    // Without a current link to a launcher that runs, the running one is all there is.
    fs::remove(root / "current");
    EXPECT_EQ(morvantix::lasting_launcher({ root }, root / "2.1.0" / "bin" / "morvantix"), root / "2.1.0" / "bin" / "morvantix");
    // The link exists but leads to nothing, which must count the same as no link.
    point_current(root, "missing");
    EXPECT_EQ(morvantix::lasting_launcher({ root }, root / "2.1.0" / "bin" / "morvantix"), root / "2.1.0" / "bin" / "morvantix");
}
