// Minisign key pairs made when the tests run, with the minisign program: no
// private key is ever stored with the sources.
#pragma once

#include "files.hpp"

#include <shell/base64.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

class MinisignKeys {
public:
    explicit MinisignKeys(std::filesystem::path folder)
        : m_folder(std::move(folder))
    {
        std::filesystem::create_directories(m_folder);
        run("minisign -G -W -p '" + public_file().string() + "' -s '" + secret_file().string() + "' >/dev/null");
    }

    std::filesystem::path public_file() const { return m_folder / "key.pub"; }
    std::filesystem::path secret_file() const { return m_folder / "key.sec"; }
    // The public-key file in Base64, the form of the build setting.
    std::string public_base64() const
    {
        auto text = read_text(public_file());
        return shell::base64_encode(text);
    }

    // The signature file's text for `file`; `legacy` signs the bytes, not their hash.
    std::string sign(std::filesystem::path const& file, std::string const& trusted_comment = "timestamp:1 file:package",
        bool legacy = false) const
    {
        auto signature = file.string() + ".minisig";
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + secret_file().string() + "' -m '" + file.string()
            + "' -x '" + signature + "' -t '" + trusted_comment + "' >/dev/null");
        return read_text(signature);
    }

private:
    static void run(std::string const& command)
    {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    std::filesystem::path m_folder;
};

} // namespace test_support
