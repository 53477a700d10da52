/*
 * Exercises the update path end to end: a package is built or crafted on disk, signed with a
 * throwaway key, queued on a local HTTP double and handed to install_update, or in places straight
 * to extract_package or download_package. The fixture ties these together, so a test chooses the
 * archive, the signed comment and the offered version independently and can make just one of them
 * wrong. Replies have to be queued before the call that fetches them. Refusals are checked twice,
 * by a fragment of the error text and by the install folder being unchanged. Building the archives
 * needs a shell, the packaging script and python3.
 */
#include "support/files.hpp"
#include "support/minisign_keys.hpp"
#include "support/provider_double.hpp"

#include <shell/services/updater.hpp>
#include <updater/package.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using morvantix::Release;
using test_support::MinisignKeys;
using test_support::ProviderDouble;
using test_support::ScriptedReply;
using test_support::TempFolder;

// The server double speaks plain http, so installs that should get as far as the download need
// this permission. One case passes Refused instead to show that http is then turned down.
auto const k_loopback = shell::InsecureTransport::LoopbackAllowed;

// Builds archives the packaging script never would, with Python's tarfile.
constexpr char const* k_crafter = R"PY(
import io, sys, tarfile
out, case = sys.argv[1], sys.argv[2]
def add(tar, name, kind=tarfile.REGTYPE, data=b"", link=""):
    info = tarfile.TarInfo(name)
    info.type, info.linkname, info.size, info.mode = kind, link, len(data), 0o755
    tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open(out, "w:gz", format=tarfile.USTAR_FORMAT) as tar:
    add(tar, "bin/morvantix", data=b"#!/bin/sh\n")
    if case == "absolute": add(tar, "/tmp/morvantix-escape", data=b"x")
    if case == "dotdot": add(tar, "bin/../../escape", data=b"x")
    if case == "link-absolute": add(tar, "lib/passwd", tarfile.SYMTYPE, link="/etc/passwd")
    if case == "link-up": add(tar, "lib/up", tarfile.SYMTYPE, link="../../outside")
    if case == "through-file":
        add(tar, "lib/tool", data=b"x")
        add(tar, "lib/tool/extra", data=b"x")
    if case == "through-link":
        add(tar, "lib", tarfile.SYMTYPE, link="bin")
        add(tar, "lib/extra", data=b"x")
    if case == "char-device": add(tar, "dev/tty", tarfile.CHRTYPE)
    if case == "block-device": add(tar, "dev/sda", tarfile.BLKTYPE)
    if case == "fifo": add(tar, "run/pipe", tarfile.FIFOTYPE)
    if case == "hard-link": add(tar, "bin/copy", tarfile.LNKTYPE, link="bin/morvantix")
    if case == "twice": add(tar, "bin/morvantix", data=b"#!/bin/sh\necho second\n")
    if case == "link-inside": add(tar, "lib/launcher", tarfile.SYMTYPE, link="../bin/morvantix")
    if case == "link-through-dot":
        add(tar, "b", tarfile.SYMTYPE, link=".")
        add(tar, "a", tarfile.SYMTYPE, link="b/..")
    if case == "link-through-later-dot":
        add(tar, "a", tarfile.SYMTYPE, link="lib/b/../..")
        add(tar, "lib/b", tarfile.SYMTYPE, link=".")
    if case == "link-loop":
        add(tar, "lib/x", tarfile.SYMTYPE, link="y")
        add(tar, "lib/y", tarfile.SYMTYPE, link="x")
    # Headers alone: the bounds must refuse them before any data is read.
    def promise(name, size):
        info = tarfile.TarInfo(name)
        info.size = size
        tar.fileobj.write(info.tobuf(tarfile.USTAR_FORMAT, "utf-8", "surrogateescape"))
    if case == "ten-gibibytes":
        for i in range(10): promise(f"data/blob{i}", 1 << 30)
    if case == "two-halves":
        add(tar, "data/first", data=b"x" * (200 << 10))
        promise("data/second", 200 << 10)
)PY";

// ASSERT_EQ needs a function returning void, which is why the helpers that return paths go through
// this one. A failing command marks the test as failed but returns only from here; the calling
// helper carries on.
void run(std::string const& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// GoogleTest constructs a new fixture for each test, so no install, key or queued reply carries
// over. Member order matters: keys and root are initialised from folder, and layout from root, so
// folder has to be declared first.
struct Install : ::testing::Test {
    TempFolder folder { "morvantix-install-" };
    MinisignKeys keys { folder.path() / "keys" };
    ProviderDouble server;
    // Only named here, not created. Until the first successful install the folder may be missing,
    // and listing() then reports it as empty.
    fs::path root = folder.path() / "app";
    morvantix::InstallLayout layout { root };
    // The second value is the version taken as running, so a plain offer has to be above 2.0.0. It
    // stays 2.0.0 throughout a test, whatever has been installed in the meantime.
    morvantix::SignedFor signed_for { "morvantix", "2.0.0" };

    shell::MinisignPublicKey key() const { return shell::parse_minisign_public_key(keys.public_base64()).value(); }

    // A package built by the packaging script from a tree whose launcher prints `text`.
    fs::path package(std::string const& version, std::string const& text)
    {
        // Tree and output folders are named after the version, so packages of different versions
        // can exist side by side, while building one version twice reuses the same two folders.
        auto tree = folder.path() / ("tree-" + version);
        test_support::write_text(tree / "bin" / "morvantix", "#!/bin/sh\necho " + text + "\n");
        // Mode 0744: the launcher is a script and needs its execute bit in the tree that gets
        // packaged.
        fs::permissions(tree / "bin" / "morvantix", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        test_support::write_text(tree / "share" / "morvantix" / "notes.txt", "notes " + version);
        auto out = folder.path() / ("out-" + version);
        // The single quotes keep temporary paths with spaces in one piece. Only standard output is
        // dropped, so error messages from the script still reach the test log.
        run(std::string(MORVANTIX_PACKAGE_SCRIPT) + " --version " + version + " --key '" + keys.secret_file().string()
            + "' --out '" + out.string() + "' --tree '" + tree.string() + "' >/dev/null");
        return out / ("morvantix-" + version + "-linux-x86_64.tar.gz");
    }
    fs::path crafted(std::string const& name)
    {
        // The name serves both as the file stem and as the case the Python script switches on. A
        // name the script doesn't know still gives a valid archive, holding bin/morvantix alone,
        // so a typing error here shows up as an unexpected success.
        auto path = folder.path() / (name + ".tar.gz");
        test_support::write_text(folder.path() / "craft.py", k_crafter);
        run("python3 '" + (folder.path() / "craft.py").string() + "' '" + path.string() + "' " + name);
        return path;
    }
    // What the packaging script signs a package of `version` as.
    static std::string comment(std::string const& version)
    {
        // The wording has to match exactly what the installer expects for the offered version; a
        // later case is refused for one extra word at the end.
        return "morvantix " + version + " linux " + std::string(morvantix::k_update_arch);
    }
    // The version goes only into the signed comment and isn't compared with the file, so a crafted
    // archive can be validly signed as whichever version a test offers.
    std::string signature_for(fs::path const& file, std::string const& version) { return keys.sign(file, comment(version)); }
    // The address is the same for every release. Which bytes arrive depends on the reply queued on
    // the server, not on the version.
    Release release(std::string const& version, std::string const& signature)
    {
        return Release { version, std::nullopt, std::nullopt, server.origin() + "/package.tar.gz", signature };
    }
    // What the install folder holds besides the versions: nothing but dot-free names.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        // With an error code the iterator doesn't throw for a missing folder but starts at its
        // end, which gives an empty list before the first install.
        std::error_code ignored;
        for (auto const& entry : fs::directory_iterator(root, ignored))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, and the tests compare whole lists. Names starting with a
        // dot are listed too, so a leftover working folder would break those comparisons.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Install, SwitchesAndKeepsThePreviousVersion)
{
    // One row per install: the new version, the one before it and the link remain. Installing
    // 2.3.0 removes 2.1.0. Installing 2.3.0 again can't reuse the folder that current points to,
    // so it goes to 2.3.0.r2, and the earlier 2.3.0 becomes the version kept.
    std::vector<std::string> const expected_listing[] {
        { "2.1.0", "current" },
        { "2.1.0", "2.2.0", "current" },
        { "2.2.0", "2.3.0", "current" },
        { "2.3.0", "2.3.0.r2", "current" },
    };
    char const* versions[] { "2.1.0", "2.2.0", "2.3.0", "2.3.0" };
    for (std::size_t i = 0; i < std::size(versions); ++i) {
        auto file = package(versions[i], std::string("v") + versions[i]);
        auto bytes = test_support::read_text(file);
        server.queue(ScriptedReply::document(200, bytes, "application/gzip"));
        // The callbacks write to these locals by reference, so they are declared anew for each
        // install and outlive the call. The chunk sizes have to add up to the announced length,
        // which is the size of the archive.
        std::optional<std::uint64_t> announced;
        std::uint64_t downloaded = 0;
        bool finished = false;
        morvantix::DownloadEvents events { [&](auto length) { announced = length; },
            [&](std::uint64_t chunk) { downloaded += chunk; }, [&] { finished = true; } };
        auto launcher = morvantix::install_update(layout, release(versions[i], signature_for(file, versions[i])), key(), signed_for, k_loopback, events);
        ASSERT_TRUE(launcher) << launcher.error();
        // The returned path runs through the current link and not the version folder, so it is the
        // same after every install. Reading the file behind it proves that the link has moved.
        EXPECT_EQ(*launcher, root / "current" / "bin" / "morvantix");
        EXPECT_EQ(test_support::read_text(*launcher), std::string("#!/bin/sh\necho v") + versions[i] + "\n");
        EXPECT_EQ(listing(), expected_listing[i]) << versions[i];
        // What a later start of an older program goes by.
        EXPECT_EQ(test_support::read_text(fs::canonical(root / "current") / morvantix::k_install_record), std::string(versions[i]) + "\n");
        EXPECT_EQ(announced, bytes.size());
        EXPECT_EQ(downloaded, bytes.size());
        EXPECT_TRUE(finished);
    }
    // The link holds a bare folder name relative to root, not a full path.
    EXPECT_EQ(fs::read_symlink(root / "current"), "2.3.0.r2");
}

TEST_F(Install, RefusesBadPackagesBeforeTheInstallChanges)
{
    // A working install comes first, so that each refusal below can be compared with something
    // that must survive: the folder 2.1.0 and the link to it.
    auto good = package("2.1.0", "first");
    server.queue(ScriptedReply::document(200, test_support::read_text(good)));
    ASSERT_TRUE(morvantix::install_update(layout, release("2.1.0", signature_for(good, "2.1.0")), key(), signed_for, k_loopback, {}));
    auto const before = listing();

    MinisignKeys other { folder.path() / "other" };
    auto next = package("2.2.0", "second");
    auto signature = signature_for(next, "2.2.0");
    auto changed_comment = signature;
    // The leading line break in the search text skips the "untrusted comment: " line, which
    // contains the same words. The search text is 18 characters long, so the replacement starts
    // right at the product name and swaps its 9 letters for 9 others, leaving the rest of the
    // signature intact.
    changed_comment.replace(changed_comment.find("\ntrusted comment: ") + 18, 9, "morvantiy");
    struct Case {
        char const* name;
        fs::path file;
        std::string signature;
        char const* error;
        std::string version { "2.2.0" };
    };
    // The first five cases serve the same good archive, so only the signature can cause the
    // refusal. "other bytes" is a valid signature by the right key, but over the 2.1.0 package.
    std::vector<Case> cases {
        { "another key", next, other.sign(next, comment("2.2.0")), "signed by another key" },
        { "other bytes", next, keys.sign(good, comment("2.2.0")), "does not match the package" },
        { "changed trusted comment", next, changed_comment, "trusted comment does not verify" },
        { "empty signature", next, "", "malformed" },
        { "truncated signature", next, signature.substr(0, 60), "malformed" },
        { "version forming a path", next, signature, "not a SemVer", "../../2.2.0" },
    };
    for (char const* name : { "absolute", "dotdot" })
        cases.push_back({ name, crafted(name), "", "leaves the install folder" });
    // The two dot cases look harmless as text: b/.. reads as the target folder itself. But b links
    // to ".", so following it and then going up ends one level above the target. In the "later"
    // case the link lib/b comes after the link that uses it, so links can't be judged one by one
    // as they are read. The loop never resolves to a place inside and gets the same error.
    for (char const* name : { "link-absolute", "link-up", "link-through-dot", "link-through-later-dot", "link-loop" })
        cases.push_back({ name, crafted(name), "", "leads outside the install folder" });
    // The link lib points to bin, which is inside the folder, so it is the entry beneath the link
    // that gets refused here, not the link's target.
    cases.push_back({ "through-link", crafted("through-link"), "", "passes through a link" });
    cases.push_back({ "through-file", crafted("through-file"), "", "passes through a file" });
    for (char const* name : { "char-device", "block-device", "fifo" })
        cases.push_back({ name, crafted(name), "", "is a device or FIFO" });
    cases.push_back({ "hard-link", crafted("hard-link"), "", "is a hard link" });
    // Every crafted archive starts with bin/morvantix; this one adds the same name again with
    // other contents.
    cases.push_back({ "twice", crafted("twice"), "", "stands twice" });
    for (auto& c : cases) {
        // Crafted archives get a valid signature here, so they fail for their contents and not for
        // their signature. The cases expecting "malformed" keep their empty or cut signature.
        // Comparing with a std::string compares the text, not the pointers.
        if (c.signature.empty() && c.error != std::string("malformed"))
            c.signature = signature_for(c.file, c.version);
        // A version that would form a path is refused before anything is fetched.
        if (c.version == "2.2.0")
            server.queue(ScriptedReply::document(200, test_support::read_text(c.file)));
        auto installed = morvantix::install_update(layout, release(c.version, c.signature), key(), signed_for, k_loopback, {});
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
        EXPECT_EQ(listing(), before) << c.name;
        EXPECT_EQ(fs::read_symlink(root / "current"), "2.1.0") << c.name;
    }
    // listing() sees only the install folder, so places outside it are looked at separately.
    EXPECT_FALSE(fs::exists("/tmp/morvantix-escape"));
    EXPECT_FALSE(fs::exists(folder.path() / "escape"));

    // Links as such are allowed: lib/launcher points to ../bin/morvantix, which resolves to
    // bin/morvantix inside the folder.
    auto inside = crafted("link-inside");
    server.queue(ScriptedReply::document(200, test_support::read_text(inside)));
    EXPECT_TRUE(morvantix::install_update(layout, release("2.4.0", signature_for(inside, "2.4.0")), key(), signed_for, k_loopback, {}));
}

// The release's description is not signed, the trusted comment is: an old
// package offered under a new version, or a package made for another
// product, platform or architecture, is refused before anything changes.
TEST_F(Install, TakesOnlyAPackageSignedForThisProgramAndTheOfferedNewerVersion)
{
    // All cases serve this one archive and sign it with the right key, so the outcome depends only
    // on the signed comment, the offered version and the version rule.
    auto old = package("1.0.0", "old");
    auto arch = std::string(morvantix::k_update_arch);
    // Yields an architecture other than the one this test was built for, on either of the two.
    auto other_arch = arch == "aarch64" ? "x86_64" : "aarch64";
    struct Case {
        char const* name;
        std::string offered;
        std::string comment;
        morvantix::Versions versions;
        char const* error; // nullptr: installed
    };
    // The signed comment has to name the offered version in full: 9.0.0+7 signed as 9.0.0 is
    // refused although SemVer ranks the two equal. 2.0.0-rc.1 ranks below 2.0.0 and so isn't
    // newer. The two installing cases stand last, and 2.0.1 is measured against the running 2.0.0,
    // not against the 1.0.0 installed just before it.
    Case const cases[] {
        { "old package as a new version", "9.0.0", comment("1.0.0"), morvantix::Versions::Newer,
            "signed as \"morvantix 1.0.0 linux" },
        { "minisign's own comment", "9.0.0", "timestamp:1 file:package", morvantix::Versions::Newer, "signed as \"timestamp:1" },
        { "another product", "9.0.0", "morvantiy 9.0.0 linux " + arch, morvantix::Versions::Newer, "signed as \"morvantiy" },
        { "another platform", "9.0.0", "morvantix 9.0.0 windows " + arch, morvantix::Versions::Newer, "signed as" },
        { "another architecture", "9.0.0", std::string("morvantix 9.0.0 linux ") + other_arch, morvantix::Versions::Newer,
            "signed as" },
        { "a word more", "9.0.0", comment("9.0.0") + " extra", morvantix::Versions::Newer, "signed as" },
        { "build metadata left out", "9.0.0+7", comment("9.0.0"), morvantix::Versions::Newer, "signed as" },
        { "the running version", "2.0.0", comment("2.0.0"), morvantix::Versions::Newer, "not newer than the running 2.0.0" },
        { "an older version", "1.0.0", comment("1.0.0"), morvantix::Versions::Newer, "not newer than the running 2.0.0" },
        { "a pre-release of the running version", "2.0.0-rc.1", comment("2.0.0-rc.1"), morvantix::Versions::Newer,
            "not newer" },
        { "an older version on a channel switch", "1.0.0", comment("1.0.0"), morvantix::Versions::Any, nullptr },
        { "a newer version", "2.0.1", comment("2.0.1"), morvantix::Versions::Newer, nullptr },
    };
    for (auto const& c : cases) {
        auto before = listing();
        // read_symlink throws if there is no link, which is the state before the first install; an
        // empty path stands for that.
        auto current = fs::is_symlink(root / "current") ? fs::read_symlink(root / "current") : fs::path();
        server.queue(ScriptedReply::document(200, test_support::read_text(old)));
        // A copy, so that one case's version rule doesn't leak into the next.
        auto for_case = signed_for;
        for_case.versions = c.versions;
        auto installed = morvantix::install_update(layout, release(c.offered, keys.sign(old, c.comment)), key(), for_case, k_loopback, {});
        if (!c.error) {
            ASSERT_TRUE(installed) << c.name << ": " << installed.error();
            EXPECT_EQ(fs::read_symlink(root / "current"), c.offered) << c.name;
            EXPECT_EQ(test_support::read_text(fs::canonical(root / "current") / morvantix::k_install_record), c.offered + "\n")
                << c.name;
            continue;
        }
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
        EXPECT_EQ(listing(), before) << c.name;
        if (!current.empty()) {
            EXPECT_EQ(fs::read_symlink(root / "current"), current) << c.name;
        }
    }
}

// Nothing is written before the whole archive has been read and found to fit.
TEST_F(Install, UnpackingIsBoundedAndFitsTheFreeSpaceBeforeAnythingIsWritten)
{
    auto good = package("2.1.0", "fits");
    // Asks for 2^60 bytes to stay free, more than the test machine's disk is expected to have, so
    // the check fails without filling the disk.
    morvantix::ArchiveLimits no_room;
    no_room.free_space_reserve = 1ULL << 60;
    morvantix::ArchiveLimits small;
    // 300 << 10 is 307200 bytes. Each of the two entries in "two-halves" is 204800 bytes and fits
    // alone; together they reach 409600. This shows that the bound applies to the running total
    // and not to single entries.
    small.max_total = 300 << 10;
    struct Case {
        char const* name;
        fs::path archive;
        morvantix::ArchiveLimits limits;
        char const* error;
    };
    // The first archive is tiny on disk, since its entries are headers without data. Its first 1
    // GiB header already exceeds the default bound of 268435456 bytes (256 MiB), so it has to be
    // refused on the promised size.
    Case const cases[] {
        { "ten 1 GiB entries", crafted("ten-gibibytes"), {}, "unpacks to more than 268435456 bytes" },
        { "two entries past the bound together", crafted("two-halves"), small, "unpacks to more than 307200 bytes" },
        { "no room on the file system", good, no_room, "not enough free space" },
    };
    for (auto const& c : cases) {
        auto target = folder.path() / "unpacked" / c.name;
        // The folder has to exist for is_empty to inspect it afterwards. Each case has its own, so
        // a leftover can be traced to the case that wrote it.
        fs::create_directories(target);
        auto extracted = morvantix::extract_package(c.archive, target, c.limits);
        ASSERT_FALSE(extracted) << c.name;
        EXPECT_NE(extracted.error().find(c.error), std::string::npos) << c.name << ": " << extracted.error();
        EXPECT_TRUE(fs::is_empty(target)) << c.name << ": written before the refusal";
    }
    auto target = folder.path() / "unpacked" / "fits";
    fs::create_directories(target);
    // The same archive that was refused for lack of room unpacks under the default limits, so that
    // refusal came from the reserve alone.
    ASSERT_TRUE(morvantix::extract_package(good, target));
    EXPECT_EQ(test_support::read_text(target / "share" / "morvantix" / "notes.txt"), "notes 2.1.0");
}

TEST_F(Install, RefusesBadDownloads)
{
    // One good package with a valid signature serves all cases, so a refusal can only come from
    // the transport, the sizes or the server's answer.
    auto file = package("2.1.0", "one");
    auto bytes = test_support::read_text(file);
    auto signature = signature_for(file, "2.1.0");
    auto redirect = [](std::string location) {
        ScriptedReply reply;
        reply.status = 302;
        reply.headers = { { "Location", std::move(location) } };
        // An announced length of zero completes the reply, so the client needn't wait for a body.
        reply.content_length = 0;
        return reply;
    };
    ScriptedReply stalled;
    // Announces the whole package, sends half of it and then goes quiet with the connection still
    // in use.
    stalled.content_length = bytes.size();
    stalled.write(bytes.substr(0, bytes.size() / 2)).stall();
    ScriptedReply huge;
    // Only the announced length is huge; the body is the ordinary package. The refusal therefore
    // has to rest on the header.
    huge.content_length = 5'000'000'000ULL;
    huge.write(bytes);
    // No length is set, so the client can't check the size in advance and has to do without it
    // while the pieces of 1000 bytes arrive.
    ScriptedReply unsized;
    unsized.write_in_pieces(bytes, 1000);
    ScriptedReply short_body;
    // Promises 100 bytes more than are sent, so the transfer ends early even though the whole
    // package has arrived.
    short_body.content_length = bytes.size() + 100;
    short_body.write(bytes);
    struct Case {
        char const* name;
        std::vector<ScriptedReply> replies;
        shell::InsecureTransport transport;
        char const* error;
        std::uint64_t free_space_reserve { morvantix::k_free_space_reserve };
    };
    // The http case queues no reply because its address is refused before a request is made. The
    // two cases with 1ULL << 60 differ in whether a length is announced: the space check has to
    // work both from the header and without one.
    Case const cases[] {
        { "redirect to http", { redirect("http://example.com/package.tar.gz") }, k_loopback, "redirected to http://example.com" },
        { "http in a release build", {}, shell::InsecureTransport::Refused, "does not use https" },
        { "5 GB announced", { huge }, k_loopback, "larger than" },
        { "more than the free space announced", { ScriptedReply::document(200, bytes, "application/gzip") }, k_loopback, "not enough free space",
            1ULL << 60 },
        { "stall mid-download", { stalled }, k_loopback, "download failed" },
        { "interrupted", { short_body }, k_loopback, "the package download" },
        { "server error", { ScriptedReply::document(404, "gone") }, k_loopback, "404 Not Found" },
        { "no length, and less free space than the reserve", { unsized }, k_loopback, "not enough free space", 1ULL << 60 },
        { "redirect to another scheme", { redirect("ftp://127.0.0.1/package.tar.gz") }, k_loopback, "without a usable address" },
        { "redirect to another server without a scheme", { redirect("//example.com/package.tar.gz") }, k_loopback,
            "without a usable address" },
    };
    morvantix::DownloadLimits limits;
    // Shortened so that the stalled case ends after about a second.
    limits.stall = std::chrono::seconds(1);
    for (auto const& c : cases) {
        for (auto const& reply : c.replies)
            server.queue(reply);
        auto case_limits = limits;
        case_limits.free_space_reserve = c.free_space_reserve;
        auto installed = morvantix::install_update(layout, release("2.1.0", signature), key(), signed_for, c.transport, {}, case_limits);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
        // Nothing has been installed in this test yet, so even a leftover working folder would
        // show up here.
        EXPECT_TRUE(listing().empty()) << c.name;
        server.release();
    }

    // No Content-Length, and a redirect to a loopback address, both fine.
    server.queue(redirect("/elsewhere.tar.gz"));
    // Replies are used in order: the redirect answers the first request, this one the request that
    // follows it.
    server.queue(unsized);
    // Starts with a value on purpose. Ending up as nullopt proves that the callback ran and
    // reported no length; starting from nullopt, the check would pass even if it was never called.
    // The other two callbacks are left empty, which the installer has to accept.
    std::optional<std::uint64_t> announced { 1 };
    morvantix::DownloadEvents events { [&](auto length) { announced = length; }, {}, {} };
    auto installed = morvantix::install_update(layout, release("2.1.0", signature), key(), signed_for, k_loopback, events, limits);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(announced, std::nullopt);
    EXPECT_EQ(server.requests().back().path, "/elsewhere.tar.gz");
}

// A redirect names the next address absolutely (in any case), from the
// server's root, or beside the current address.
TEST_F(Install, FollowsRedirectsInEveryFormOfAddress)
{
    auto upper_origin = server.origin();
    // Replaces the four letters of "http" at the front of the origin; URL schemes are
    // case-insensitive, so the address stays the same.
    upper_origin.replace(0, 4, "HTTP");
    struct Case {
        std::string location;
        char const* requested;
    };
    // Relative forms are resolved against /downloads/package.tar.gz?from=release: the last segment
    // and the old query are dropped and the folder stays. The mirror case has "://" only inside
    // its query and must still count as relative, not as an address on another server.
    Case const cases[] {
        { "/elsewhere.tar.gz", "/elsewhere.tar.gz" },
        { "beside.tar.gz", "/downloads/beside.tar.gz" },
        { "older/package.tar.gz", "/downloads/older/package.tar.gz" },
        { "mirror.tar.gz?from=https://example.com", "/downloads/mirror.tar.gz?from=https://example.com" },
        { upper_origin + "/upper.tar.gz", "/upper.tar.gz" },
    };
    for (auto const& c : cases) {
        ScriptedReply redirect;
        redirect.status = 302;
        redirect.headers = { { "Location", c.location } };
        redirect.content_length = 0;
        server.queue(redirect);
        server.queue(ScriptedReply::document(200, "package bytes"));
        // Every case downloads to this same path, so from the second one on the file already
        // exists and has to be replaced; appending would give the text twice.
        auto const destination = folder.path() / "download";
        auto downloaded = morvantix::download_package(server.origin() + "/downloads/package.tar.gz?from=release", k_loopback,
            destination, {});
        ASSERT_TRUE(downloaded) << c.location << ": " << downloaded.error();
        // The last request is the one made after the redirect, and its path includes the query.
        EXPECT_EQ(server.requests().back().path, c.requested) << c.location;
        EXPECT_EQ(test_support::read_text(destination), "package bytes") << c.location;
    }
}

} // namespace
