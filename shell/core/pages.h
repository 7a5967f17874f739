#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/types.h"

namespace shell::core {

// The embedded pages are served from this origin; a page whose address starts with it is one
// of the application's own.
inline constexpr std::string_view page_scheme = "quillory";
inline constexpr std::string_view page_origin = "quillory://app/";

[[nodiscard]] bool is_embedded_page(std::string_view page_url);

// Refuses to produce more than this, so that a damaged entry cannot exhaust memory.
inline constexpr std::size_t max_decoded_page_size = 64u << 20;

[[nodiscard]] Result<std::vector<std::uint8_t>> decode_brotli(
    std::span<const std::uint8_t> stream, std::size_t max_size = max_decoded_page_size);

// The configured policy with the page's script and style digests added.
[[nodiscard]] std::string complete_policy(std::string_view policy,
                                          std::span<const CspDigest> global_digests,
                                          std::span<const CspDigest> page_digests);

[[nodiscard]] std::string content_type_for(std::string_view key);

// The page table entry that answers a request for `path`: the path itself, the path with
// ".html", the path with "/index.html", and last "/index.html". An empty path means the root.
[[nodiscard]] const PageEntry* find_page(const PageTable& pages, std::string_view path);

struct ServedPage {
    std::vector<std::uint8_t> body;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // for ".html" entries
};

[[nodiscard]] Result<ServedPage> serve_page(const Context& context, std::string_view path);

}  // namespace shell::core
