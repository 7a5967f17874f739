// embed_pages --output FILE --include HEADER --function NAME
//             (--entry KEY=PATH)... (--script-digest KEY)... (--empty-page-digests KEY)...
//   the page table: NAME() returns it, as HEADER declares
// embed_pages --output FILE (--bytes NAME=PATH)...
//   a function `std::span<const std::uint8_t> NAME()` over the bytes of each file
// Writes FILE only when every file has been read and encoded.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "embed.h"

namespace {

// Holds the parsed command line; desc gathers the page-table options and bytes the --bytes files,
// and parse_arguments lets only one of the two be used.
struct Arguments {
    std::filesystem::path output;
    embed_pages::TableLayout desc;
    std::vector<embed_pages::ByteFile> bytes;
};

// Splits at the first '=' only, so "a=b=c" gives the name "a" and the path "b=c", and "=x" gives
// an empty name; option appears only in the error text.
embed_pages::Result<std::pair<std::string, std::string>> split_pair(std::string_view option,
                                                                    const std::string& value) {
    const auto equals = value.find('=');
    if (equals == std::string::npos) {
        return std::unexpected(std::string(option) + " takes NAME=PATH, not " + value);
    }
    return std::pair{value.substr(0, equals), value.substr(equals + 1)};
}

// Reads the arguments as option and value pairs; repeatable options append in the order given,
// while a repeated --output, --include or --function keeps the last value.
embed_pages::Result<Arguments> parse_arguments(std::vector<std::string_view> args) {
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view option = args[i];
        // Reached when the count is odd, so the last option has no value after it.
        if (i + 1 >= args.size()) {
            return std::unexpected("the option " + std::string(option) + " needs a value");
        }
        const std::string value(args[i + 1]);
        if (option == "--output") {
            parsed.output = value;
        } else if (option == "--include") {
            parsed.desc.include = value;
        } else if (option == "--function") {
            parsed.desc.function = value;
        } else if (option == "--entry" || option == "--bytes") {
            auto pair = split_pair(option, value);
            if (!pair) {
                return std::unexpected(pair.error());
            }
            if (option == "--entry") {
                parsed.desc.entries.push_back({pair->first, pair->second});
            } else {
                parsed.bytes.push_back({pair->first, pair->second});
            }
        } else if (option == "--script-digest") {
            parsed.desc.script_digest_keys.push_back(value);
        } else if (option == "--empty-page-digests") {
            parsed.desc.empty_digest_pages.push_back(value);
        } else {
            return std::unexpected("unknown option " + std::string(option));
        }
    }
    if (parsed.output.empty()) {
        return std::unexpected("--output is required");
    }
    // Only --include, --function and --entry mark table mode; --script-digest or
    // --empty-page-digests on their own do not.
    const bool table = !parsed.desc.include.empty() || !parsed.desc.function.empty() ||
                       !parsed.desc.entries.empty();
    // Rejects both modes and neither: with only --output, table is false and the bytes list is
    // empty, so false == false fails; with --entry and --bytes, true == true fails.
    if (table == !parsed.bytes.empty()) {
        return std::unexpected("either the page table (--include, --function, --entry) or --bytes");
    }
    // Table mode needs both names, but its entry list may be empty.
    if (table && (parsed.desc.include.empty() || parsed.desc.function.empty())) {
        return std::unexpected("the page table needs --include and --function");
    }
    return parsed;
}

// Writes beside the target and renames, so an interrupted build never leaves half a table.
embed_pages::Result<bool> write_file(const std::filesystem::path& path, const std::string& text) {
    // For "out.cpp" the bytes go first to "out.cpp.partial".
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing before the check makes a failed flush show up in the stream state.
        out.close();
        if (!out) {
            return std::unexpected("cannot write " + partial.string());
        }
    }
    std::error_code error;
    // The rename puts the finished text in place in one step, replacing any earlier output.
    std::filesystem::rename(partial, path, error);
    if (error) {
        return std::unexpected("cannot write " + path.string() + ": " + error.message());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Skips argv[0], the program name.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = parse_arguments(args);
    if (!parsed) {
        std::fprintf(stderr, "embed_pages: %s\n", parsed.error().c_str());
        // Exit code 2 marks a bad command line; 1 marks a failure to read, encode or write.
        return 2;
    }
    // parse_arguments leaves exactly one mode, so an empty bytes list means table mode.
    auto source = parsed->bytes.empty() ? embed_pages::generate_page_table_source(parsed->desc)
                                        : embed_pages::generate_bytes_source(parsed->bytes);
    if (!source) {
        std::fprintf(stderr, "embed_pages: %s\n", source.error().c_str());
        return 1;
    }
    if (auto written = write_file(parsed->output, *source); !written) {
        std::fprintf(stderr, "embed_pages: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
