/*
 * Builds the temporary HOME behind TestHome. make_folder creates a unique folder with its
 * .quillory data folder, the ScopedEnv member points HOME at it, and the destructor removes the
 * tree. ScopedEnv records the variable's earlier value so that its destructor can restore it or
 * unset it.
 */
#include "test_home.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
    // A null result from getenv leaves m_old empty, so the destructor unsets the variable rather
    // than setting it to an empty string.
    if (const char* old = std::getenv(name)) {
        m_old = old;
    }
    set(value);
}

void ScopedEnv::set(const std::optional<std::string>& value) const {
    if (value) {
        ::setenv(m_name, value->c_str(), 1);
    } else {
        ::unsetenv(m_name);
    }
}

std::filesystem::path TestHome::make_folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillory-home-XXXXXX").string();
    // Without a folder of its own nothing that follows would be isolated from the user's home.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
        std::abort();
    }
    std::filesystem::create_directory(std::filesystem::path(pattern) / ".quillory");
    return pattern;
}

// m_home is declared before m_env, so the folder exists before HOME changes. The destructor body
// removes the folder first, and then m_env restores HOME.
TestHome::TestHome() : m_home(make_folder()), m_env("HOME", m_home.string()) {}

TestHome::~TestHome() {
    // Errors are only collected, so a folder that cannot be removed never makes the destructor
    // throw.
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
}

void TestHome::write_descriptor(std::string_view bytes) const {
    std::ofstream(data() / "local-api.json", std::ios::binary | std::ios::trunc) << bytes;
}

void TestHome::write_descriptor(std::uint16_t port, std::string_view token) const {
    write_descriptor(nlohmann::json{{"port", port}, {"token", token}}.dump());
}
