/*
 * Tests the embedded page table. find_page resolves a request path to an entry; serve_page decodes
 * that entry's Brotli bytes and sets a content type and, for HTML pages, a Content-Security-Policy
 * completed with script and style digests. complete_policy, decode_brotli, content_type_for and
 * is_embedded_page are also tested on their own. The fixture compresses each text with the real
 * Brotli encoder and keeps the plain text beside it, so every decoded body can be compared byte
 * for byte; SetUp rebuilds the entries from both lists.
 */
#include "core/pages.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::Context;
using shell::CspDigest;
using shell::CspDigestKind;
using shell::core::complete_policy;
using shell::core::decode_brotli;
using shell::core::serve_page;

std::vector<std::uint8_t> brotli(std::string_view text) {
    // Sized by BrotliEncoderMaxCompressedSize plus some slack; size is passed in and out, so after
    // the call it holds the real length and out is shrunk to it.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    const bool ok = BrotliEncoderCompress(
        BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

const std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
// Digest texts are copied as they are into script-src, in the order of global_digests.
const CspDigest pointer_js{CspDigestKind::script, "'sha256-AAAA'"};
const CspDigest app_js{CspDigestKind::script, "'sha256-BBBB'"};

// A small page table of our own, stored the way the embedded one is.
class PagesTest : public ::testing::Test {
  protected:
    PagesTest() {
        add("/index.html", "<!doctype html><title>panel</title>");
        add("/pointer.html", "<!doctype html><title>pointer</title>");
        // The non-ASCII character checks that multi-byte text survives compression.
        add("/app.js", "console.log('app…');");
        add("/style.css", "body{margin:0}");
        // The explicit length 10 keeps the two trailing zero bytes, making this a binary entry.
        add("/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        context.content_security_policy = policy;
        context.pages.global_digests = {pointer_js, app_js};
        // Both HTML pages have an empty per-page digest list until a test fills one.
        context.pages.page_digests["/index.html"] = {};
        context.pages.page_digests["/pointer.html"] = {};
    }

    // plain and stored grow together, so index i in one matches index i in the other; SetUp
    // depends on this.
    void add(std::string key, std::string text) {
        plain.emplace_back(key, text);
        stored.push_back(brotli(text));
    }

    void SetUp() override {
        // Cleared first, so that calling SetUp again after add does not duplicate entries.
        context.pages.entries.clear();
        for (std::size_t i = 0; i < plain.size(); ++i) {
            context.pages.entries.push_back({plain[i].first, stored[i]});
        }
    }

    std::string plain_of(std::string_view key) const {
        for (const auto& [k, text] : plain) {
            if (k == key) {
                return text;
            }
        }
        // An unknown key gives an empty string.
        return {};
    }

    std::vector<std::pair<std::string, std::string>> plain;
    std::vector<std::vector<std::uint8_t>> stored;
    Context context;
};

TEST_F(PagesTest, RequestsFindTheirPage) {
    struct Case {
        const char* path;
        const char* served;
    };
    const Case cases[] = {
        {"/", "/index.html"},           // the root
        {"", "/index.html"},            // an empty path
        {"/pointer", "/pointer.html"},  // ".html" added
        {"pointer", "/pointer.html"},   // without the leading slash
        {"/pointer.html", "/pointer.html"},
        {"/app.js", "/app.js"},
        {"/missing", "/index.html"},   // anything else falls back to index.html
        {"/pointer/", "/index.html"},  // no "/pointer//index.html" entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Never null here, because every unmatched path falls back to /index.html.
        const shell::PageEntry* entry = shell::core::find_page(context.pages, c.path);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->key, c.served);
        auto page = serve_page(context, c.path);
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_EQ(text_of(page->body), plain_of(c.served));
    }
}

TEST_F(PagesTest, FolderIndexIsFound) {
    add("/docs/index.html", "<p>docs</p>");
    // SetUp is called again so the newly added page reaches context.pages.entries.
    SetUp();
    EXPECT_EQ(shell::core::find_page(context.pages, "/docs")->key, "/docs/index.html");
}

TEST_F(PagesTest, TableWithoutIndexAnswersMissingPagesWithAnError) {
    context.pages.entries.clear();
    // stored[2] holds the compressed /app.js, the third page added; with no index.html in the
    // table, a missing path has nothing to fall back on.
    context.pages.entries.push_back({"/app.js", stored[2]});
    EXPECT_FALSE(serve_page(context, "/nothing").has_value());
    EXPECT_TRUE(serve_page(context, "/app.js").has_value());
}

TEST_F(PagesTest, EveryEntryDecodesToItsOriginalBytes) {
    for (const auto& [key, text] : plain) {
        SCOPED_TRACE(key);
        auto page = serve_page(context, key);
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_EQ(text_of(page->body), text);
    }
}

TEST_F(PagesTest, HtmlPagesCarryTheCompletedPolicyAndOthersNone) {
    // The policy has no script-src, so one is appended with 'self' first, followed by the global
    // digests in order.
    const std::string expected = policy + "; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'";
    for (const char* path : {"/", "/pointer"}) {
        SCOPED_TRACE(path);
        auto page = serve_page(context, path);
        ASSERT_TRUE(page.has_value());
        ASSERT_TRUE(page->content_security_policy.has_value());
        EXPECT_EQ(*page->content_security_policy, expected);
        EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    }
    for (const char* path : {"/app.js", "/style.css", "/logo.png"}) {
        SCOPED_TRACE(path);
        auto page = serve_page(context, path);
        ASSERT_TRUE(page.has_value());
        // Scripts, stylesheets and images get no policy at all.
        EXPECT_FALSE(page->content_security_policy.has_value());
    }
}

TEST_F(PagesTest, PerPageDigestsFollowTheGlobalOnes) {
    context.pages.page_digests["/pointer.html"] = {{CspDigestKind::script, "'sha256-PPPP'"},
                                                   {CspDigestKind::style, "'sha256-SSSS'"}};
    auto pointer = serve_page(context, "/pointer.html");
    ASSERT_TRUE(pointer.has_value());
    // The style digest joins the existing style-src after an added 'self', and the page's script
    // digest follows the global ones.
    EXPECT_EQ(*pointer->content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-SSSS'; "
              "script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-PPPP'");
    // The other page keeps its own (empty) list.
    auto index = serve_page(context, "/index.html");
    EXPECT_EQ(*index->content_security_policy,
              policy + "; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'");
}

TEST(CompletePolicy, FollowsTheDirectiveRules) {
    const std::vector<CspDigest> script{{CspDigestKind::script, "'sha256-X'"}};
    const std::vector<CspDigest> style{{CspDigestKind::style, "'sha256-Y'"}};
    const std::vector<CspDigest> none;
    struct Case {
        const char* name;
        const char* policy;
        // References are enough, because the vectors they point to outlive the case array.
        const std::vector<CspDigest>& global;
        const std::vector<CspDigest>& page;
        const char* expected;
    };
    const Case cases[] = {
        {"no digests leave the policy as it is",
         "default-src 'self'; style-src 'self' 'unsafe-inline'", none, none,
         "default-src 'self'; style-src 'self' 'unsafe-inline'"},
        {"a missing directive is created with 'self'", "default-src 'none'", script, none,
         "default-src 'none'; script-src 'self' 'sha256-X'"},
        {"'self' is not added twice", "script-src 'self' https://a", script, none,
         "script-src 'self' https://a 'sha256-X'"},
        {"'self' is added to an existing directive without it", "script-src https://a", none,
         script, "script-src https://a 'self' 'sha256-X'"},
        {"style digests go to style-src only", "default-src 'self'; style-src 'unsafe-inline'",
         none, style, "default-src 'self'; style-src 'unsafe-inline' 'self' 'sha256-Y'"},
        {"spaces and empty directives are tidied", "  default-src   'self' ;; ", script, none,
         "default-src 'self'; script-src 'self' 'sha256-X'"},
        {"directive names match without regard to case", "Script-Src 'self'", script, none,
         "Script-Src 'self' 'sha256-X'"},
        {"an empty policy gets the directive", "", script, style,
         "script-src 'self' 'sha256-X'; style-src 'self' 'sha256-Y'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(complete_policy(c.policy, c.global, c.page), c.expected);
    }
}

TEST(DecodeBrotli, RefusesDamagedTruncatedAndOversizedStreams) {
    // 100000 repeats of one letter compress to a short stream, which makes the size bound easy to
    // test.
    const std::string text(100000, 'q');
    const std::vector<std::uint8_t> good = brotli(text);
    ASSERT_TRUE(decode_brotli(good).has_value());
    EXPECT_EQ(decode_brotli(good)->size(), text.size());

    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    EXPECT_FALSE(decode_brotli(truncated).has_value());

    // Any byte after a complete stream is refused, not ignored.
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    EXPECT_FALSE(decode_brotli(trailing).has_value());

    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(decode_brotli(garbage).has_value());

    // The second argument caps the decoded size: one byte under the real size fails with a "more
    // than" message, and exactly the real size passes.
    auto bounded = decode_brotli(good, text.size() - 1);
    ASSERT_FALSE(bounded.has_value());
    EXPECT_NE(bounded.error().find("more than"), std::string::npos);
    EXPECT_TRUE(decode_brotli(good, text.size()).has_value());
}

TEST(ContentType, ByExtension) {
    struct Case {
        const char* key;
        const char* type;
    };
    // The extension is matched without regard to case, and a dot in a directory name does not
    // count as an extension.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/logo.png", "image/png"},
        {"/pointer.svg", "image/svg+xml"},
        {"/LOGO.PNG", "image/png"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(shell::core::content_type_for(c.key), c.type);
    }
}

TEST(EmbeddedPage, OnlyTheShellsOwnOriginCounts) {
    EXPECT_TRUE(shell::core::is_embedded_page("quillory://app/index.html"));
    EXPECT_TRUE(shell::core::is_embedded_page("quillory://app/"));
    EXPECT_FALSE(shell::core::is_embedded_page("quillory://app.example/index.html"));
    EXPECT_FALSE(shell::core::is_embedded_page("quillory://other/index.html"));
    EXPECT_FALSE(shell::core::is_embedded_page("https://quillory.test/index.html"));
    EXPECT_FALSE(shell::core::is_embedded_page("about:blank"));
    EXPECT_FALSE(shell::core::is_embedded_page(""));
}

}  // namespace
