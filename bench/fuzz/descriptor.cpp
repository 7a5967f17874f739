// local-api.json as the daemon, or anyone who can write the data folder, leaves it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <daemon_client.h>
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<LocalApiDescriptor> descriptor = parse_local_api_descriptor(bytes);
    if (!descriptor) {
        return 0;
    }
    // What was accepted reads back the same when written out plainly.
    const std::string again =
        nlohmann::json{{"port", descriptor->port}, {"token", descriptor->token}}.dump();
    const std::optional<LocalApiDescriptor> reread = parse_local_api_descriptor(again);
    if (!reread || reread->port != descriptor->port || reread->token != descriptor->token) {
        std::abort();
    }
    return 0;
}
