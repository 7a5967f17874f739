/*
 * Tests the generator that embeds files into C++ source: CSP script digests, Brotli compression,
 * and the generated source for a page table and for byte functions. Results and failures come back
 * as expected-like values, so each test checks the value or searches the error text for a reason.
 * Generated source is checked as substrings that must appear in order, and Brotli output is
 * checked by decoding it with the library's standard decoder. The PageFolder fixture writes three
 * small files into a fresh temporary folder before each test and removes it afterwards; each test
 * copies the layout from desc() and alters it.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>

#include "embed.h"

namespace {

namespace fs = std::filesystem;
using embed_pages::Bytes;

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Each of `texts` is in `source`, each after the one before it.
void expect_in_order(const std::string& source, std::span<const std::string> texts) {
    // Each search starts just past the previous match, so matches may not overlap: texts "ab" then
    // "b" fail on the source "ab".
    std::size_t at = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::size_t found = source.find(text, at);
        ASSERT_NE(found, std::string::npos) << source;
        at = found + text.size();
    }
}

Bytes brotli_decode(const Bytes& stored, std::size_t plain_size) {
    Bytes plain(plain_size + 1);  // one spare byte shows a stream that decodes too long
    // Capacity going in and decoded length coming out: for plain_size 3 the buffer holds 4, and a
    // correct stream sets size to 3.
    std::size_t size = plain.size();
    EXPECT_EQ(BrotliDecoderDecompress(stored.size(), stored.data(), &size, plain.data()),
              BROTLI_DECODER_RESULT_SUCCESS);
    // Trimming to the decoded length lets the caller's equality check catch output that is too
    // short as well as too long.
    plain.resize(size);
    return plain;
}

TEST(EmbedPages, ScriptDigestIsSha256InStandardBase64) {
    struct Case {
        const char* name;
        std::string input;
        std::string digest;
    };
    const Case cases[] = {
        {"empty", "", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
        {"abc", "abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
        // Two blocks of input; the digest's Base64 holds both "+" and "/".
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "'sha256-JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto digest = embed_pages::script_digest(bytes_of(c.input));
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, c.digest);
        // 53 characters are 2 quotes, 7 for "sha256-", and 44 Base64 characters for the 32-byte
        // hash (11 groups of 4, one "=" pad).
        EXPECT_EQ(digest->size(), 53u);
    }
}

TEST(EmbedPages, BrotliStreamDecodesToTheInput) {
    // A fixed seed makes the noise, and therefore the stream, the same on every run.
    std::mt19937 random(7);
    Bytes noise(300'000);
    for (auto& byte : noise) {
        // Only the low byte of each 32-bit draw is kept.
        byte = static_cast<std::uint8_t>(random());
    }
    std::string text;
    // About 2000 lines of nearly identical markup, which the check after the loop requires to
    // shrink to under a tenth of its size.
    for (int i = 0; i < 2000; ++i) {
        text += "<div class=\"row\">line " + std::to_string(i) + "</div>\n";
    }
    struct Case {
        const char* name;
        Bytes plain;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x2a}},
        {"repetitive text", bytes_of(text)},
        // Larger than a small window; must still decode with a standard decoder.
        {"incompressible", noise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = embed_pages::brotli_compress(c.plain);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(brotli_decode(*stored, c.plain.size()), c.plain);
    }
    EXPECT_LT(embed_pages::brotli_compress(bytes_of(text))->size(), text.size() / 10);
}

// A folder of small page files, removed afterwards.
class PageFolder : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so after the call the string names the
        // folder it created.
        std::string pattern = (fs::temp_directory_path() / "embed_pages_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        write("index.html", "<!doctype html><script src=\"app.js\"></script>");
        write("app.js", "abc");
        // An empty file, so its digest is the one for empty input that the ordering test expects
        // first.
        write("pointer.js", "");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void write(const std::string& name, std::string_view text) const {
        // Binary mode writes the text byte for byte; the temporary stream is flushed and closed at
        // the end of the statement.
        std::ofstream(m_dir / name, std::ios::binary) << text;
    }
    // The entries are deliberately out of key order, and the digest keys list /pointer.js before
    // /app.js, so the tests can tell which order the generator follows.
    [[nodiscard]] embed_pages::TableLayout desc() const {
        return {
            .include = "pages.h",
            .function = "pages::table",
            .entries = {{"/index.html", m_dir / "index.html"},
                        {"/pointer.js", m_dir / "pointer.js"},
                        {"/app.js", m_dir / "app.js"}},
            .script_digest_keys = {"/pointer.js", "/app.js"},
            .empty_digest_pages = {"/index.html"},
        };
    }

    fs::path m_dir;
};

TEST_F(PageFolder, SourceHoldsEntriesInOrderAndDigestsInOrder) {
    // The k_entry_N numbers follow the entries' order, and the two digests follow
    // script_digest_keys (empty input first, then "abc"), not the entry order.
    const auto source = embed_pages::generate_page_table_source(desc());
    ASSERT_TRUE(source) << source.error();
    const std::string expected_order[] = {
        "#include \"pages.h\"",
        "shell::PageTable pages::table() {",
        "table.entries.push_back({\"/index.html\", k_entry_0});",
        "table.entries.push_back({\"/pointer.js\", k_entry_1});",
        "table.entries.push_back({\"/app.js\", k_entry_2});",
        "{shell::CspDigestKind::script, "
        "\"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='\"}",
        "{shell::CspDigestKind::script, "
        "\"'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='\"}",
        "table.page_digests[\"/index.html\"] = {};",
    };
    expect_in_order(*source, expected_order);
}

TEST_F(PageFolder, BadSpecsFailWithTheirReason) {
    struct Case {
        const char* name;
        // Non-capturing lambdas convert to this plain function pointer.
        void (*change)(embed_pages::TableLayout&, const fs::path& dir);
        std::string reason;
    };
    const Case cases[] = {
        {"missing file",
         [](auto& s, const auto& dir) {
             s.entries.push_back({"/logo.png", dir / "logo.png"});
         },
         "logo.png: No such file or directory"},
        {"key given twice",
         [](auto& s, const auto& dir) {
             s.entries.push_back({"/app.js", dir / "app.js"});
         },
         "the key /app.js is given twice"},
        {"key without slash", [](auto& s, const auto&) { s.entries[0].key = "index.html"; },
         "does not start with"},
        {"digest of no entry",
         [](auto& s, const auto&) { s.script_digest_keys.emplace_back("/missing.js"); },
         "/missing.js, which is not an entry"},
        {"page list of no entry",
         [](auto& s, const auto&) { s.empty_digest_pages.emplace_back("/missing.html"); },
         "/missing.html, which is not an entry"},
        {"function name", [](auto& s, const auto&) { s.function = "table(); int x"; },
         "not a function name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh layout, so one case's change never carries into the next.
        auto changed = desc();
        c.change(changed, m_dir);
        const auto source = embed_pages::generate_page_table_source(changed);
        ASSERT_FALSE(source);
        EXPECT_NE(source.error().find(c.reason), std::string::npos) << source.error();
    }
}

TEST_F(PageFolder, KeysAreWrittenAsSafeLiterals) {
    write("odd", "x");
    auto changed = desc();
    // A key holding a quote, a backslash and a newline; the expected literal escapes the newline
    // in octal, since 10 is 012.
    changed.entries.push_back({"/a\"b\\c\n", m_dir / "odd"});
    const auto source = embed_pages::generate_page_table_source(changed);
    ASSERT_TRUE(source) << source.error();
    EXPECT_NE(source->find("{\"/a\\\"b\\\\c\\012\", k_entry_3}"), std::string::npos);
}

TEST_F(PageFolder, BytesBecomeFunctionsInTheirNamespaces) {
    // The length argument keeps the leading NUL byte; built from the pointer alone the string
    // would be empty.
    write("pixels", std::string("\x00\x7f\xff", 3));
    // A qualified name is split at its last "::": the prefix becomes the namespace and the rest
    // the function's name.
    const auto source = embed_pages::generate_bytes_source({
        {"shell::core::bridge_js", m_dir / "app.js"},
        {"tray_pixels", m_dir / "pixels"},
        {"empty", m_dir / "pointer.js"},
    });
    ASSERT_TRUE(source) << source.error();
    const std::string expected_order[] = {
        "constexpr std::uint8_t k_bytes_0[] = {\n    97, 98, 99,\n};",
        "constexpr std::uint8_t k_bytes_1[] = {\n    0, 127, 255,\n};",
        "namespace shell::core {\nstd::span<const std::uint8_t> bridge_js() {\n    return "
        "k_bytes_0;\n}\n}  // namespace shell::core",
        "std::span<const std::uint8_t> tray_pixels() {\n    return k_bytes_1;\n}",
        // An array cannot be empty.
        "std::span<const std::uint8_t> empty() {\n    return {};\n}",
    };
    expect_in_order(*source, expected_order);
}

TEST_F(PageFolder, BadByteFilesFailWithTheirReason) {
    struct Case {
        const char* name;
        std::vector<embed_pages::ByteFile> files;
        std::string reason;
    };
    const Case cases[] = {
        {"missing file", {{"f", m_dir / "missing"}}, "missing: No such file or directory"},
        {"name given twice",
         {{"f", m_dir / "app.js"}, {"f", m_dir / "app.js"}},
         "the function f is given twice"},
        {"not a name", {{"f(); int x", m_dir / "app.js"}}, "not a function name"},
        {"namespace without a name", {{"a::", m_dir / "app.js"}}, "not a function name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = embed_pages::generate_bytes_source(c.files);
        ASSERT_FALSE(source);
        EXPECT_NE(source.error().find(c.reason), std::string::npos) << source.error();
    }
}

}  // namespace
