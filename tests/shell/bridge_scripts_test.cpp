/*
 * Checks that bridge_scripts gives the three script files from the shell core folder, byte for
 * byte, in injection order, the bridge first.
 */
#include "core/bridge_scripts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Binary mode keeps line endings unchanged; a file that cannot be read gives an empty string.
std::string source(const char* name) {
    std::ifstream in(std::string(QUILLORY_SHELL_CORE_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BridgeScripts, AreTheScriptFilesInInjectionOrder) {
    const std::vector<std::string> scripts = shell::core::bridge_scripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0], source("bridge.js"));
    EXPECT_EQ(scripts[1], source("autostart.js"));
    EXPECT_EQ(scripts[2], source("positioner.js"));
    EXPECT_NE(scripts[0].find("window.bridge"), std::string::npos);
}

}  // namespace
