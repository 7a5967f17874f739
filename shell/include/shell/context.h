#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/types.h"

namespace shell {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool operator==(const Version&) const = default;
};

struct Identity {
    std::string product_name;
    Version version;
    std::string identifier;
    std::string description;
    std::string authors;
};

struct WindowConfig {
    std::string label;
    std::string page;  // key of the page table without its leading "/"
    std::string title;
    double width = 800;  // logical pixels
    double height = 600;
    bool create = true;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    std::array<std::uint8_t, 4> background_rgba{255, 255, 255, 255};
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    bool focusable = true;
    bool shadow = true;
};

enum class CspDigestKind { script, style };

struct CspDigest {
    CspDigestKind kind = CspDigestKind::script;
    std::string source;  // "'sha256-…'"
};

struct PageEntry {
    std::string key;                       // "/" + file name
    std::span<const std::uint8_t> brotli;  // one Brotli stream of the file's bytes
};

struct PageTable {
    std::vector<PageEntry> entries;
    std::vector<CspDigest> global_digests;                       // for every page
    std::map<std::string, std::vector<CspDigest>> page_digests;  // by key
};

// A grant to the embedded pages of the named windows.
struct GrantRecord {
    bool local = true;  // embedded pages only
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

struct PermissionSet {
    // Built-in page commands by "area.command", each with one grant record.
    std::map<std::string, GrantRecord, std::less<>> granted;
    // Whether host commands from embedded pages are checked too. Calls from any other page are
    // always checked.
    bool check_host_commands = false;
};

struct Context {
    Identity identity;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    PageTable pages;
    std::optional<Image> default_window_icon;
    PermissionSet permissions;
};

}  // namespace shell
