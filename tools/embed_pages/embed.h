#pragma once

// The build's one generator of embedded data. It writes C++ sources that hold files' bytes: the
// embedded page table, each page file as one Brotli stream with the digests of the page scripts,
// and plain byte arrays (the shell's page scripts, the tray pictures, the application icon).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace embed_pages {

template <class T>
using Result = std::expected<T, std::string>;

using Bytes = std::vector<std::uint8_t>;

[[nodiscard]] Result<Bytes> read_file(const std::filesystem::path& path);

// One Brotli stream at the highest quality and the largest window that RFC 7932 allows, so any
// standard decoder reads it.
[[nodiscard]] Result<Bytes> brotli_compress(std::span<const std::uint8_t> plain);

// "'sha256-" + standard Base64 of the SHA-256 digest + "'": a script source of a
// Content-Security-Policy.
[[nodiscard]] Result<std::string> script_digest(std::span<const std::uint8_t> plain);

struct PageFile {
    std::string key;  // "/" + file name
    std::filesystem::path path;
};

struct TableLayout {
    std::string include;                          // header that declares the function
    std::string function;                         // the function that returns the shell::PageTable
    std::vector<PageFile> entries;                // in table order
    std::vector<std::string> script_digest_keys;  // entries whose digests every page gets, in order
    std::vector<std::string> empty_digest_pages;  // pages that carry an empty list of their own
};

// The whole generated source; fails when a file cannot be read or the layout names a key that is
// not an entry.
[[nodiscard]] Result<std::string> generate_page_table_source(const TableLayout& layout);

struct ByteFile {
    std::string function;  // "name" or "name::space::name"
    std::filesystem::path path;
};

// A source that defines `std::span<const std::uint8_t> <function>()` over the bytes of each file,
// in its namespace; fails when a file cannot be read or a name is not a function name.
[[nodiscard]] Result<std::string> generate_bytes_source(const std::vector<ByteFile>& files);

}  // namespace embed_pages
