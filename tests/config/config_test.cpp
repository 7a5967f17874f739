/*
 * Tests for the application's built context and the parsers it relies on. A fixture builds the
 * context once, and the tests read its page table, script digests, served pages and their
 * Content-Security-Policy, identity, window table, default icon and permission set. Embedded pages
 * are checked against the files under the source tree's ui folder, which are read afresh and
 * decompressed with Brotli for the comparison. Two plain tests drive window-label validation and
 * semantic-version parsing through tables of cases.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_context.h"
#include "core/command_catalogue.h"
#include "core/pages.h"
#include "embed.h"
#include "permissions.h"
#include "version.h"

namespace {

const std::filesystem::path k_source_dir = QUILLORY_SOURCE_DIR;

// Built once: the record is read-only, like the program's own.
class AppContext : public testing::Test {
  protected:
    // The function-local static is built on the first call and then shared by every test, so no
    // test may change it.
    static const shell::Context& context() {
        static const shell::Context built = build_app_context(embedded_page_table());
        return built;
    }
};

// Decodes a whole Brotli stream into 64 KiB chunks for as long as the decoder asks for more
// output. A truncated stream ends the loop with "needs more input", which fails the first
// expectation instead of looping forever.
std::vector<std::uint8_t> brotli_decode(std::span<const std::uint8_t> stored) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> plain;
    std::size_t available_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t chunk[65536];
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // The decoder advances next_out past the bytes it wrote, so only the written part of the
        // chunk is kept.
        plain.insert(plain.end(), chunk, next_out);
    }
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
    // Input left over after a finished stream means extra bytes were stored after its end.
    EXPECT_EQ(available_in, 0u) << "bytes after the end of the stream";
    BrotliDecoderDestroyInstance(state);
    return plain;
}

// Keys start with "/", which is dropped, so "/app.js" reads ui/app.js. On a failed read the
// failure is recorded and an empty vector is returned, so the comparisons that follow fail without
// stopping the test.
std::vector<std::uint8_t> ui_file(std::string_view key) {
    auto bytes = embed_pages::read_file(k_source_dir / "ui" / key.substr(1));
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes.value_or(std::vector<std::uint8_t>{});
}

// Both the order of the keys and each entry's bytes are pinned. Every stored entry must decode
// exactly to its source file and be strictly smaller than it.
TEST_F(AppContext, PageTableHoldsEveryPageFileInOrder) {
    const std::vector<std::string> keys = {"/pointer.svg", "/index.html", "/pointer.html",
                                           "/pointer.css", "/style.css",  "/pointer.js",
                                           "/app.js",      "/logo.png"};
    const auto& entries = context().pages.entries;
    std::vector<std::string> got;
    for (const auto& entry : entries) {
        got.push_back(entry.key);
    }
    EXPECT_EQ(got, keys);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.key);
        const auto plain = ui_file(entry.key);
        EXPECT_EQ(brotli_decode(entry.brotli), plain);
        EXPECT_LT(entry.brotli.size(), plain.size());
    }
}

TEST_F(AppContext, ScriptDigestsArePointerJsThenAppJs) {
    const auto& pages = context().pages;
    // Both indexes are asserted first, so the loop may read entries 0 and 1 without a bounds
    // check.
    ASSERT_EQ(pages.global_digests.size(), 2u);
    const char* scripts[] = {"/pointer.js", "/app.js"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(scripts[i]);
        const auto expected = embed_pages::script_digest(ui_file(scripts[i]));
        ASSERT_TRUE(expected);
        EXPECT_EQ(pages.global_digests[i].kind, shell::CspDigestKind::script);
        EXPECT_EQ(pages.global_digests[i].source, *expected);
        EXPECT_EQ(pages.global_digests[i].source.size(), 53u);
    }
    ASSERT_EQ(pages.page_digests.size(), 2u);
    // Both pages are present in the table but carry no digests of their own. Only the two global
    // script digests apply.
    for (const char* page : {"/pointer.html", "/index.html"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(pages.page_digests.contains(page));
        EXPECT_TRUE(pages.page_digests.at(page).empty());
    }
}

// The directives of a Content-Security-Policy header, each with its sources.
std::map<std::string, std::vector<std::string>> directives_of(std::string_view header) {
    // Splits the header on ";", takes each part's first word as the name and the remaining words
    // as its sources. For example, "default-src 'self'; style-src 'self' 'unsafe-inline'" gives
    // default-src → ['self'] and style-src → ['self', 'unsafe-inline'].
    std::map<std::string, std::vector<std::string>> directives;
    std::istringstream parts{std::string(header)};
    for (std::string part; std::getline(parts, part, ';');) {
        std::istringstream words(part);
        std::string name;
        words >> name;
        // operator[] adds the name even when no sources follow. A blank part, such as one after a
        // trailing ";", yields an entry under the empty name, which the size check further down
        // would catch.
        auto& sources = directives[name];
        for (std::string source; words >> source;) {
            sources.push_back(source);
        }
    }
    return directives;
}

// The context's own policy has two directives. The served policy must add a third, script-src,
// listing 'self' and then the pointer.js and app.js digests in that order.
TEST_F(AppContext, ServedPagesCarryThePolicyWithBothScriptDigests) {
    const auto pointer_js = embed_pages::script_digest(ui_file("/pointer.js"));
    const auto app_js = embed_pages::script_digest(ui_file("/app.js"));
    ASSERT_TRUE(pointer_js && app_js);
    struct Case {
        const char* path;
        const char* file;
    };
    // An empty path and "/" must both serve index.html, and "/pointer" is served without its
    // ".html" suffix.
    const Case cases[] = {{"", "/index.html"}, {"/", "/index.html"}, {"/pointer", "/pointer.html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto served = shell::core::serve_page(context(), c.path);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->body, ui_file(c.file));
        ASSERT_TRUE(served->content_security_policy);
        const auto directives = directives_of(*served->content_security_policy);
        // Exactly three directives means no empty name was parsed and nothing beyond these three
        // was added.
        EXPECT_EQ(directives.size(), 3u);
        EXPECT_EQ(directives.at("default-src"), (std::vector<std::string>{"'self'"}));
        EXPECT_EQ(directives.at("style-src"),
                  (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
        EXPECT_EQ(directives.at("script-src"),
                  (std::vector<std::string>{"'self'", *pointer_js, *app_js}));
    }
}

TEST_F(AppContext, IdentityAndPolicy) {
    const auto& identity = context().identity;
    EXPECT_EQ(identity.product_name, "quillory");
    EXPECT_EQ(identity.version, (shell::Version{0, 5, 4}));
    EXPECT_EQ(identity.identifier, "app.quillory.desktop");
    EXPECT_EQ(identity.description,
              "quillory for Mac and Windows: what agents do on this computer (ADR-0025)");
    EXPECT_EQ(identity.authors, "");
    // script-src is absent here. It appears only in the policy of a served page.
    EXPECT_EQ(context().content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'");
    // The two directives take 19 characters, then 1 for the space and 32 for the second, giving
    // 52. The size check therefore rules out any trailing characters.
    EXPECT_EQ(context().content_security_policy.size(), 52u);
}

// Pins the per-window values of the two windows in table order, then the settings both must share.
TEST_F(AppContext, WindowTableDeclaresPanelThenPointer) {
    struct Expected {
        std::string label, page, title;
        double width, height;
        bool focus, shadow;
    };
    const Expected expected[] = {
        {"panel", "index.html", "quillory", 380, 540, true, true},
        {"pointer", "pointer.html", "quillory pointer", 400, 300, false, false},
    };
    const auto& windows = context().windows;
    ASSERT_EQ(windows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& w = windows[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(w.label, e.label);
        EXPECT_EQ(w.page, e.page);
        EXPECT_EQ(w.title, e.title);
        EXPECT_EQ(w.width, e.width);
        EXPECT_EQ(w.height, e.height);
        EXPECT_EQ(w.focus, e.focus);
        EXPECT_EQ(w.shadow, e.shadow);
        // The settings both windows share.
        EXPECT_TRUE(w.create);
        EXPECT_FALSE(w.visible);
        EXPECT_FALSE(w.resizable);
        EXPECT_FALSE(w.decorations);
        EXPECT_TRUE(w.transparent);
        EXPECT_EQ(w.background_rgba, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
        EXPECT_TRUE(w.always_on_top);
        EXPECT_TRUE(w.skip_taskbar);
        EXPECT_TRUE(w.focusable);
        // Every window shows a page of the table.
        const auto& entries = context().pages.entries;
        // A window's page is looked up under a leading "/", so "index.html" must appear as
        // "/index.html".
        EXPECT_TRUE(
            std::ranges::any_of(entries, [&](const auto& p) { return p.key == "/" + w.page; }));
    }
}

// The default icon must be 32 by 32 RGBA.
TEST_F(AppContext, DefaultWindowIconIsTheApplicationIconInRgba) {
    ASSERT_TRUE(context().default_window_icon);
    const auto& icon = *context().default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    const auto pixel = [&](std::size_t x, std::size_t y) {
        // Pixel (x, y) starts at byte (y·32 + x)·4. For example, (16, 0) starts at byte 64.
        const auto* p = &icon.rgba[(y * 32 + x) * 4];
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    // The rounded square leaves the corners clear and the edge middles opaque black.
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(31, 31)[3], 0);
    EXPECT_EQ(pixel(16, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    // The hand is #FDEA2B in red, green, blue order.
    std::size_t yellow = 0;
    for (std::size_t i = 0; i < 32 * 32; ++i) {
        // i % 32 is the column and i / 32 the row. The bool result adds 1 for each exact match.
        yellow += pixel(i % 32, i / 32) == std::array<std::uint8_t, 4>{0xFD, 0xEA, 0x2B, 0xFF};
    }
    EXPECT_GT(yellow, 50u);
}

// Every grant must be local and must cover both windows by label, with no webviews.
TEST_F(AppContext, PermissionSetGrantsTheNineAreasDefaultsToBothWindows) {
    const auto& set = context().permissions;
    EXPECT_FALSE(set.check_host_commands);
    EXPECT_EQ(set.granted.size(), 92u);
    for (const auto& [name, grant] : set.granted) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(grant.local);
        EXPECT_EQ(grant.windows, (std::vector<std::string>{"panel", "pointer"}));
        EXPECT_TRUE(grant.webviews.empty());
    }

    struct Area {
        std::string area;
        std::size_t granted;
    };
    const Area areas[] = {{"app", 8},   {"event", 4},   {"image", 5},
                          {"menu", 22}, {"path", 8},    {"resources", 1},
                          {"tray", 12}, {"webview", 4}, {"window", 28}};
    std::size_t total = 0;
    for (const auto& [area, granted] : areas) {
        SCOPED_TRACE(area);
        // The "." in the prefix keeps an area's count from including names that merely begin with
        // the same letters.
        const auto count = std::ranges::count_if(
            set.granted, [&](const auto& entry) { return entry.first.starts_with(area + "."); });
        EXPECT_EQ(static_cast<std::size_t>(count), granted);
        total += granted;
    }
    // The table's counts sum to 8+4+5+22+8+1+12+4+28 = 92. Matching the grant count means no
    // granted name falls outside the nine areas.
    EXPECT_EQ(total, set.granted.size()) << "a granted name outside the nine areas";
}

// Every grant must name a catalogued command.
TEST_F(AppContext, PermissionSetGrantsOnlyCommandsOfTheShellsCatalogue) {
    const auto& granted = context().permissions.granted;
    for (const auto& [name, grant] : granted) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(shell::core::is_catalogued(name)) << "a grant that names no command";
    }
    const char* refused_names[] = {
        "window.show",
        "window.hide",
        "window.set_position",
        "window.set_size",
        "window.set_focus",
        "window.close",
        "window.set_ignore_cursor_events",
        "window.set_focusable",
        "window.set_shadow",
        "window.toggle_maximize",
        "app.exit",
        "app.hide",
        "app.show",
        "app.default_window_icon",
        "autostart.enable",
        "autostart.disable",
        "autostart.is_enabled",
        "positioner.move_window",
        "positioner.move_window_constrained",
        "positioner.set_tray_icon_state",
    };
    // Each refused name must still be catalogued, so its absence from the grants is a choice
    // rather than an unknown name.
    for (const char* name : refused_names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(shell::core::is_catalogued(name));
        EXPECT_FALSE(granted.contains(name));
    }
    for (const auto& [name, grant] : granted) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.starts_with("autostart.") || name.starts_with("positioner."));
    }
}

// Labels are matched exactly, so wildcard characters, spaces, non-ASCII letters and the empty
// label are rejected. Building a set over "panel" plus the label must succeed exactly when the
// label is valid.
TEST(PermissionSet, GrantLabelsMustBeExactLabels) {
    struct Case {
        const char* label;
        bool valid;
    };
    const Case cases[] = {
        {"panel", true},      {"pointer", true}, {"main-2", true}, {"a/b:c_d", true},
        {"", false},          {"pan*", false},   {"p?", false},    {"[ab]", false},
        {"two words", false}, {"panél", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(is_valid_window_label(c.label), c.valid);
        const std::string_view windows[] = {"panel", c.label};
        const auto set = build_permission_set(windows);
        EXPECT_EQ(set.has_value(), c.valid);
        if (!set) {
            EXPECT_NE(set.error().find("is not a valid label"), std::string::npos) << set.error();
        }
    }
}

// Only bare MAJOR.MINOR.PATCH is accepted. Leading zeros, signs, prefixes, trailing text,
// pre-release and build parts are all rejected.
TEST(SemanticVersion, ParsesOnlyPlainMajorMinorPatch) {
    struct Case {
        const char* text;
        std::optional<shell::Version> version;
    };
    // The largest accepted part is 18446744073709551615. One more must fail to parse rather than
    // wrap around.
    const Case cases[] = {
        {"0.5.4", shell::Version{0, 5, 4}},
        {"10.20.30", shell::Version{10, 20, 30}},
        {"0.0.0", shell::Version{0, 0, 0}},
        {"18446744073709551615.0.1", shell::Version{18446744073709551615u, 0, 1}},
        {"18446744073709551616.0.1", std::nullopt},  // one past the largest number
        {"", std::nullopt},
        {"0.5", std::nullopt},
        {"0.5.4.1", std::nullopt},
        {"0..4", std::nullopt},
        {"0.5.", std::nullopt},
        {"00.5.4", std::nullopt},
        {"0.05.4", std::nullopt},
        {"v0.5.4", std::nullopt},
        {"0.5.4 ", std::nullopt},
        {"0.+5.4", std::nullopt},
        {"0.5.4-beta.1", std::nullopt},  // the record has no place for a pre-release part
        {"0.5.4+build.7", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_semantic_version(c.text);
        ASSERT_EQ(parsed.has_value(), c.version.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *c.version);
        } else {
            // A failure message must begin by quoting the input, so the empty string gives a
            // message starting with two quotes.
            EXPECT_TRUE(parsed.error().starts_with("\"" + std::string(c.text) +
                                                   "\" is not a semantic version: "))
                << parsed.error();
        }
    }
}

}  // namespace
