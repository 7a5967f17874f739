/*
 * Manages a per-user start-at-login desktop entry. It finds the entry's path under the XDG config
 * directory, and writes the entry with each Exec argument quoted and then string-escaped. It also
 * removes the entry, and reads it back to decide whether it is on. Writing goes through a side
 * file that is renamed over the entry. Reading treats a missing file as off, and Hidden=true in
 * the [Desktop Entry] group as off. Every failure comes back as text naming the action, the path
 * and the system message for the errno.
 */
#include "autostart.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <os/env.h>

namespace shell::core {

namespace {

// The message reads as the action, the path, then the text of the error code, e.g. "couldn't
// remove /home/u/.config/autostart/x.desktop: <message>".
std::string os_error(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + std::generic_category().message(error);
}

// The escapes of a desktop entry's string values; they apply after the Exec quoting.
std::string escape_string_value(std::string_view text) {
    // Only backslash, newline, tab and carriage return change. For example, a\b becomes a\\b, and
    // a real newline becomes the two characters \n.
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Every argument is quoted whole, so no reserved character needs a rule of its own; inside
// the quotes `"`, `` ` ``, `$` and `\` take a backslash, and `%` doubles since it starts a
// field code.
std::string quote_argument(std::string_view argument) {
    // For example, say %d $x becomes "say %%d \$x". The escaping pass that follows then doubles
    // that backslash in the file.
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    out += '"';
    return out;
}

// Strips spaces, tabs and carriage returns at both ends, so a CRLF line compares like an LF line.
// For example, "  ab \r" gives "ab". An all-blank line gives an empty view.
std::string_view trim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

}  // namespace

Result<std::filesystem::path> autostart_file(std::string_view product_name) {
    // Both variables are read by the one rule of HOME: a value that is not valid UTF-8 counts as
    // unset. A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
    const std::filesystem::path config_home = os::env_text("XDG_CONFIG_HOME");
    const std::string home = os::env_text("HOME");
    std::filesystem::path config;
    // An empty XDG_CONFIG_HOME gives an empty path, which is not absolute either, so it also falls
    // through to HOME.
    if (config_home.is_absolute()) {
        config = config_home;
    } else if (!home.empty()) {
        config = std::filesystem::path(home) / ".config";
    } else {
        return std::unexpected("neither XDG_CONFIG_HOME nor HOME is set");
    }
    return config / "autostart" / (std::string(product_name) + ".desktop");
}

std::string desktop_exec(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments) {
    std::string exec = quote_argument(program.string());
    for (const std::string& argument : arguments) {
        exec += ' ';
        exec += quote_argument(argument);
    }
    // Quoting first and escaping second means an argument a\b is quoted to "a\\b" and written to
    // the file as "a\\\\b".
    return escape_string_value(exec);
}

std::string desktop_entry_text(const AutostartEntry& entry) {
    return "[Desktop Entry]\nType=Application\nName=" + escape_string_value(entry.product_name) +
           "\nExec=" + desktop_exec(entry.program, entry.arguments) + "\n";
}

Status enable_autostart(const AutostartEntry& entry) {
    Result<std::filesystem::path> file = autostart_file(entry.product_name);
    if (!file) {
        return std::unexpected(file.error());
    }
    std::error_code error;
    // Succeeds with no error when the directory already exists.
    std::filesystem::create_directories(file->parent_path(), error);
    if (error) {
        return std::unexpected(os_error("couldn't create", file->parent_path(), error.value()));
    }
    // Written beside and renamed over, so that a reader never sees half an entry.
    std::filesystem::path partial = *file;
    partial += ".partial";
    const std::string text = desktop_entry_text(entry);
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) {
        return std::unexpected(os_error("couldn't write", partial, errno));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // errno is saved before fclose, which may overwrite it.
    const int write_error = errno;
    if (std::fclose(out) != 0 || !written) {
        // When the write itself failed, the write's errno is reported. When only the close failed,
        // the close's errno is reported.
        const int close_error = written ? errno : write_error;
        std::filesystem::remove(partial, error);
        return std::unexpected(os_error("couldn't write", partial, close_error));
    }
    std::filesystem::rename(partial, *file, error);
    if (error) {
        // Saved first because the remove below reuses and overwrites error.
        const int rename_error = error.value();
        std::filesystem::remove(partial, error);
        return std::unexpected(os_error("couldn't write", *file, rename_error));
    }
    return {};
}

Status disable_autostart(std::string_view product_name) {
    Result<std::filesystem::path> file = autostart_file(product_name);
    if (!file) {
        return std::unexpected(file.error());
    }
    std::error_code error;
    // Removing an entry that does not exist sets no error, so disabling an entry that is already
    // off succeeds.
    std::filesystem::remove(*file, error);
    if (error) {
        return std::unexpected(os_error("couldn't remove", *file, error.value()));
    }
    return {};
}

Result<bool> autostart_enabled(std::string_view product_name) {
    Result<std::filesystem::path> file = autostart_file(product_name);
    if (!file) {
        return std::unexpected(file.error());
    }
    std::FILE* in = std::fopen(file->c_str(), "rb");
    if (in == nullptr) {
        // ENOTDIR arises when a part of the path is a regular file. Like a missing file, it means
        // there is no entry, so it reads as off.
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        return std::unexpected(os_error("couldn't read", *file, errno));
    }
    std::string text;
    std::array<char, 4096> chunk{};
    for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) {
        text.append(chunk.data(), got);
    }
    // errno is read only when the stream reports an error, since reaching end of file leaves it
    // meaningless.
    const int read_error = std::ferror(in) != 0 ? errno : 0;
    std::fclose(in);
    if (read_error != 0) {
        return std::unexpected(os_error("couldn't read", *file, read_error));
    }

    bool in_main_group = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        // The last line may have no newline. Then find gives npos, min turns that into the view's
        // size, and the remove_prefix below clamps end + 1 the same way.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = trim(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.starts_with('[')) {
            // Every group header switches the state, so only keys under [Desktop Entry] count. For
            // example, [Other] followed by Hidden=true leaves the entry on.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        // Key and value are trimmed, so Hidden = true counts. The comparison is case-sensitive, so
        // Hidden=True does not.
        const std::size_t equals = line.find('=');
        if (in_main_group && equals != std::string_view::npos &&
            trim(line.substr(0, equals)) == "Hidden" && trim(line.substr(equals + 1)) == "true") {
            return false;
        }
    }
    // An existing file with no matching Hidden line, even an empty one, counts as enabled.
    return true;
}

}  // namespace shell::core
