/*
 * Turns files into generated C++ source when the program is built. generate_page_table_source
 * reads each page and Brotli-compresses it. It checks the keys and digest references, then writes
 * byte arrays and a function that fills a shell::PageTable with entries, SHA-256 script digests
 * and empty page digest lists. generate_bytes_source writes raw byte arrays behind functions that
 * return spans. Both check everything before writing and return the first error as text, never
 * partial output.
 */
#include "embed.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace embed_pages {
namespace {

// Keys become C++ string literals; anything but plain printable ASCII is written as an octal
// escape, which cannot run on into the next character the way a hex escape does.
std::string string_literal(std::string_view text) {
    // Example: a newline (byte 10) becomes \012 and byte 200 becomes \310. Each escape is always
    // three octal digits, so a digit that follows cannot extend it.
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The quote and the backslash are printable, so they must be caught before the printable
        // range.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            constexpr char digits[] = "01234567";
            out += '\\';
            out += digits[(byte >> 6) & 7];
            out += digits[(byte >> 3) & 7];
            out += digits[byte & 7];
        }
    }
    return out + "\"";
}

// Checks only that the first character is not a digit and that every character is a letter, digit,
// underscore or colon. The pairing of colons is not checked here.
bool is_qualified_identifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
    });
}

void write_byte_array(std::ostringstream& out, std::string_view name, const Bytes& bytes) {
    out << "constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Writes sixteen values per line, each a decimal number followed by a comma; a trailing
        // comma is valid in an initializer.
        out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ',';
    }
    out << "\n};\n";
}

struct Entry {
    std::string key;
    Bytes plain;
    Bytes stored;
};

}  // namespace

Result<Bytes> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    // Reads the whole file through the stream buffer; bad() then tells a read error apart from the
    // normal end of file.
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    return bytes;
}

Result<Bytes> brotli_compress(std::span<const std::uint8_t> plain) {
    // Gives the worst-case output size; 0 means the input is too large for one stream.
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) {
        return std::unexpected("the input of " + std::to_string(plain.size()) +
                               " bytes is too large for one Brotli stream");
    }
    Bytes stored(size);
    // On success, size is replaced with the bytes actually written, and the buffer is shrunk to
    // that size.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                               plain.size(), plain.data(), &size, stored.data())) {
        return std::unexpected("the Brotli encoder failed");
    }
    stored.resize(size);
    return stored;
}

// Gives the SHA-256 of the bytes in the quoted 'sha256-<base64>' source form used by a
// Content-Security-Policy.
Result<std::string> script_digest(std::span<const std::uint8_t> plain) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(plain.data(), plain.size(), digest, &digest_size, EVP_sha256(), nullptr)) {
        return std::unexpected("SHA-256 failed");
    }
    // Base64 writes 4 characters for every 3 bytes begun, and a terminating NUL.
    std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
    // For the 32 bytes of SHA-256, 4 * ((32 + 2) / 3) + 1 = 45 bytes are allocated. EncodeBlock
    // writes 44 characters plus a NUL and returns 44, and the resize drops the NUL.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                        static_cast<int>(digest_size));
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

Result<std::string> generate_page_table_source(const TableLayout& layout) {
    if (!is_qualified_identifier(layout.function)) {
        return std::unexpected("not a function name: " + layout.function);
    }
    std::vector<Entry> entries;
    std::set<std::string, std::less<>> keys;
    for (const auto& file : layout.entries) {
        // Every key must start with a slash and be unique, and both are checked before that
        // entry's file is read.
        if (!file.key.starts_with('/')) {
            return std::unexpected("the key " + file.key + " does not start with \"/\"");
        }
        if (!keys.insert(file.key).second) {
            return std::unexpected("the key " + file.key + " is given twice");
        }
        auto plain = read_file(file.path);
        if (!plain) {
            return std::unexpected(plain.error());
        }
        auto stored = brotli_compress(*plain);
        if (!stored) {
            return std::unexpected(file.path.string() + ": " + stored.error());
        }
        entries.push_back({file.key, std::move(*plain), std::move(*stored)});
    }
    // A linear search over the entries in their given order.
    const auto find_entry = [&](std::string_view key) -> const Entry* {
        const auto it = std::ranges::find(entries, key, &Entry::key);
        return it == entries.end() ? nullptr : &*it;
    };

    std::vector<std::string> digests;
    // Digests are taken from the uncompressed bytes in the order the keys are listed, and they
    // appear in the table in that order.
    for (const auto& key : layout.script_digest_keys) {
        const Entry* entry = find_entry(key);
        if (entry == nullptr) {
            return std::unexpected("a script digest names " + key + ", which is not an entry");
        }
        auto digest = script_digest(entry->plain);
        if (!digest) {
            return std::unexpected(digest.error());
        }
        digests.push_back(std::move(*digest));
    }
    // These keys are only checked to exist; the generated table gets an empty digest list for each
    // one.
    for (const auto& key : layout.empty_digest_pages) {
        if (find_entry(key) == nullptr) {
            return std::unexpected("a page digest list names " + key + ", which is not an entry");
        }
    }

    std::ostringstream out;
    // layout.include goes through string_literal, so it always becomes a quoted include.
    out << "// Generated by embed_pages from the page files when the program is built.\n"
        << "#include " << string_literal(layout.include) << "\n\n"
        << "#include <cstdint>\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "// " << entries[i].key << ": " << entries[i].plain.size() << " bytes, "
            << entries[i].stored.size() << " stored\n";
        // Arrays are named by position (k_entry_0, k_entry_1, and so on), so their names cannot
        // clash whatever the keys are.
        write_byte_array(out, "k_entry_" + std::to_string(i), entries[i].stored);
        out << '\n';
    }
    out << "}  // namespace\n\nshell::PageTable " << layout.function << "() {\n"
        << "    shell::PageTable table;\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    table.entries.push_back({" << string_literal(entries[i].key) << ", k_entry_"
            << i << "});\n";
    }
    for (const auto& digest : digests) {
        out << "    table.global_digests.push_back({shell::CspDigestKind::script, "
            << string_literal(digest) << "});\n";
    }
    for (const auto& key : layout.empty_digest_pages) {
        out << "    table.page_digests[" << string_literal(key) << "] = {};\n";
    }
    out << "    return table;\n}\n";
    return out.str();
}

Result<std::string> generate_bytes_source(const std::vector<ByteFile>& files) {
    std::ostringstream arrays;
    std::ostringstream functions;
    std::set<std::string, std::less<>> names;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ByteFile& file = files[i];
        // A trailing colon is refused, since a name ending in :: would leave nothing after the
        // last separator.
        if (!is_qualified_identifier(file.function) || file.function.ends_with(':')) {
            return std::unexpected("not a function name: " + file.function);
        }
        if (!names.insert(file.function).second) {
            return std::unexpected("the function " + file.function + " is given twice");
        }
        auto bytes = read_file(file.path);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        // An array cannot be empty; an empty file is an empty span.
        const std::string array = bytes->empty() ? "{}" : "k_bytes_" + std::to_string(i);
        if (!bytes->empty()) {
            arrays << "// " << file.path.filename().string() << ": " << bytes->size() << " bytes\n";
            write_byte_array(arrays, array, *bytes);
            arrays << '\n';
        }
        // Splits at the last ::, so a::b::f becomes f() inside namespace a::b, written as a nested
        // namespace definition.
        const std::size_t last = file.function.rfind("::");
        const std::string name =
            last == std::string::npos ? file.function : file.function.substr(last + 2);
        const std::string space = last == std::string::npos ? "" : file.function.substr(0, last);
        if (!space.empty()) {
            functions << "namespace " << space << " {\n";
        }
        functions << "std::span<const std::uint8_t> " << name << "() {\n    return " << array
                  << ";\n}\n";
        if (!space.empty()) {
            functions << "}  // namespace " << space << "\n";
        }
    }
    std::ostringstream out;
    // The arrays sit in an anonymous namespace and the functions follow outside it, so only the
    // functions can be seen from other files.
    out << "// Generated by embed_pages from the files it names when the program is built.\n"
        << "#include <cstdint>\n#include <span>\n\nnamespace {\n\n"
        << arrays.str() << "}  // namespace\n\n"
        << functions.str();
    return out.str();
}

}  // namespace embed_pages
