#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Sets an environment variable, or unsets it, for the life of the value; the old value, or its
// absence, comes back after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv() { set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) const;

    const char* m_name;
    std::optional<std::string> m_old;
};

// A temporary HOME, with the data folder made in it, for one test, benchmark or fuzz run. It is
// HOME for the life of the value; then the old HOME comes back and the folder is removed.
class TestHome {
  public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    [[nodiscard]] const std::filesystem::path& home() const { return m_home; }
    [[nodiscard]] std::filesystem::path data() const { return m_home / ".quillory"; }

    // Writes local-api.json with exactly these bytes.
    void write_descriptor(std::string_view bytes) const;
    // Writes a valid local-api.json.
    void write_descriptor(std::uint16_t port, std::string_view token) const;

  private:
    static std::filesystem::path make_folder();

    std::filesystem::path m_home;
    ScopedEnv m_env;
};
