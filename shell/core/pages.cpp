/*
 * Serves the application's embedded pages. find_page maps a request path to a table entry through
 * a fixed list of fallbacks. decode_brotli expands the stored body under a size cap, and
 * content_type_for picks the type from the key's extension. For entries ending in ".html",
 * complete_policy rebuilds the configured content security policy with the global and per-page
 * script and style digests added. serve_page runs these steps in that order.
 */
#include "pages.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace shell::core {

bool is_embedded_page(std::string_view page_url) {
    return page_url.starts_with(page_origin);
}

// Hands the whole input to the decoder at once and drains its output in 64 KiB chunks until the
// stream ends or fails.
Result<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream,
                                                std::size_t max_size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::unexpected("the Brotli decoder could not be created");
    }
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        const std::size_t produced = chunk.size() - available_out;
        // The check comes before the append, so the output never grows past max_size, even
        // briefly.
        if (out.size() + produced > max_size) {
            return std::unexpected("the stream decodes to more than " + std::to_string(max_size) +
                                   " bytes");
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes left over after the end of the stream are refused rather than ignored.
                if (available_in != 0) {
                    return std::unexpected("data follows the end of the Brotli stream");
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // The chunk filled up; the loop goes round to drain more output from the same
                // input.
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // The whole input was given at once, so a call for more input means the stream
                // stopped early.
                return std::unexpected("the Brotli stream is truncated");
            case BROTLI_DECODER_RESULT_ERROR:
                // Leaves the switch for the error text below.
                break;
        }
        return std::unexpected(std::string("the Brotli stream is damaged: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
}

namespace {

// One policy directive: its name, then its source words in order.
struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits on ASCII whitespace, so "  script-src 'self' " gives "script-src" and "'self'".
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\n\f\r", at);
        if (start == std::string_view::npos) {
            break;
        }
        // std::min turns npos into the end of the text for the last word.
        const std::size_t end = std::min(text.find_first_of(" \t\n\f\r", start), text.size());
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// Compares only ASCII letters without case. Strings of different lengths never match, and other
// bytes must be equal.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

std::string_view directive_for(CspDigestKind kind) {
    return kind == CspDigestKind::script ? "script-src" : "style-src";
}

}  // namespace

std::string complete_policy(std::string_view policy, std::span<const CspDigest> global_digests,
                            std::span<const CspDigest> page_digests) {
    std::vector<Directive> directives;
    std::size_t at = 0;
    // The test uses <= so that the text after the last ';' is parsed. Segments holding only
    // whitespace are dropped.
    while (at <= policy.size()) {
        const std::size_t end = std::min(policy.find(';', at), policy.size());
        std::vector<std::string> words = split_words(policy.substr(at, end - at));
        if (!words.empty()) {
            directives.push_back({std::move(words.front()), {words.begin() + 1, words.end()}});
        }
        at = end + 1;
    }

    // Finds the directive by name without case, adding it at the end when absent. It puts 'self'
    // in once, then the digest. For example, "script-src https:" with one script digest
    // 'sha256-abc' becomes "script-src https: 'self' 'sha256-abc'".
    auto add_digest = [&](const CspDigest& digest) {
        const std::string_view name = directive_for(digest.kind);
        auto found = std::ranges::find_if(
            directives, [&](const Directive& d) { return equal_ascii_nocase(d.name, name); });
        if (found == directives.end()) {
            directives.push_back({std::string(name), {}});
            found = directives.end() - 1;
        }
        if (std::ranges::find(found->sources, "'self'") == found->sources.end()) {
            found->sources.emplace_back("'self'");
        }
        found->sources.push_back(digest.source);
    };
    // Global digests come before the page's own digests within each directive.
    std::ranges::for_each(global_digests, add_digest);
    std::ranges::for_each(page_digests, add_digest);

    // Rejoins the directives with "; " and single spaces, so the header is not byte for byte the
    // configured text.
    std::string header;
    for (const Directive& directive : directives) {
        if (!header.empty()) {
            header += "; ";
        }
        header += directive.name;
        for (const std::string& source : directive.sources) {
            header += ' ';
            header += source;
        }
    }
    return header;
}

std::string content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const std::size_t slash = key.rfind('/');
    const std::size_t dot = key.rfind('.');
    // The extension counts only after the last slash, so "/a.b/readme" gets the default type. The
    // match ignores case, so "/app.JS" gets text/javascript.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const std::string_view extension = key.substr(dot);
        for (const auto& [known, type] : types) {
            if (equal_ascii_nocase(extension, known)) {
                return std::string(type);
            }
        }
    }
    return "application/octet-stream";
}

// Strips one leading slash; an empty path means "index.html". For example, "docs" tries "/docs",
// "/docs.html", "/docs/index.html" and then "/index.html". Because of that last fallback, the
// result is null only when the table has no "/index.html".
const PageEntry* find_page(const PageTable& pages, std::string_view path) {
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    // Appended to, since GCC 12 warns wrongly of overlapping copies in "/" + std::string.
    std::string base = "/";
    base += path.empty() ? std::string_view("index.html") : path;
    const std::array<std::string, 4> candidates{base, base + ".html", base + "/index.html",
                                                "/index.html"};
    for (const std::string& key : candidates) {
        // A linear search over the entries by key.
        const auto found = std::ranges::find(pages.entries, key, &PageEntry::key);
        if (found != pages.entries.end()) {
            return &*found;
        }
    }
    return nullptr;
}

Result<ServedPage> serve_page(const Context& context, std::string_view path) {
    const PageEntry* entry = find_page(context.pages, path);
    if (entry == nullptr) {
        return std::unexpected("no page answers " + std::string(path));
    }
    // Decoded with the default cap of max_decoded_page_size.
    Result<std::vector<std::uint8_t>> body = decode_brotli(entry->brotli);
    if (!body) {
        return std::unexpected("page " + entry->key + ": " + body.error());
    }
    ServedPage page{std::move(*body), content_type_for(entry->key), std::nullopt};
    // A policy is built only for keys ending in ".html".
    if (entry->key.ends_with(".html")) {
        // A page with no digests of its own passes an empty span and so still gets the global
        // digests.
        const auto own = context.pages.page_digests.find(entry->key);
        page.content_security_policy = complete_policy(
            context.content_security_policy, context.pages.global_digests,
            own == context.pages.page_digests.end() ? std::span<const CspDigest>()
                                                    : std::span<const CspDigest>(own->second));
    }
    return page;
}

}  // namespace shell::core
