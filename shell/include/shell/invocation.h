#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/types.h"

namespace shell {

using RawPayload = std::vector<std::uint8_t>;
using Payload = std::variant<Json, RawPayload>;

// Answers one page call exactly once; later answers are ignored. A call dropped without an
// answer is rejected, so a page's promise never hangs. Safe to use from any thread.
class Responder {
  public:
    using Answer = std::function<void(Result<Json>)>;

    Responder() = default;
    explicit Responder(Answer answer);

    void resolve(Json value) const;
    void reject(std::string message) const;
    [[nodiscard]] bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

// One call of a host command from a page: name, arguments, and the means to answer it.
class Invocation {
  public:
    Invocation(std::string command, Payload payload, std::string window_label, Responder responder);

    [[nodiscard]] const std::string& command() const { return m_command; }
    [[nodiscard]] const Payload& payload() const { return m_payload; }
    [[nodiscard]] const std::string& window_label() const { return m_window_label; }
    [[nodiscard]] const Responder& responder() const { return m_responder; }

    // Argument readers. Each failure is the shell's invalid-arguments text, which names the
    // argument and the command.
    [[nodiscard]] Result<std::string> required_string(std::string_view key) const;
    // Absent or null give none; any other type than a boolean is an error.
    [[nodiscard]] Result<std::optional<bool>> optional_bool(std::string_view key) const;
    // Absent or null give none.
    [[nodiscard]] Result<std::optional<Json>> optional_value(std::string_view key) const;
    [[nodiscard]] Result<bool> required_bool(std::string_view key) const;
    [[nodiscard]] Result<double> required_number(std::string_view key) const;
    // Any value, null included; only an absent key is an error.
    [[nodiscard]] Result<Json> required_value(std::string_view key) const;
    // A whole number from `min` to `max`.
    [[nodiscard]] Result<std::int64_t> required_integer(std::string_view key, std::int64_t min,
                                                        std::int64_t max) const;
    // Absent or null give none; any other type than a string is an error.
    [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;

    void resolve(Json value) const { m_responder.resolve(std::move(value)); }
    void reject(std::string message) const { m_responder.reject(std::move(message)); }

  private:
    [[nodiscard]] std::string invalid_args(std::string_view key, std::string_view reason) const;
    [[nodiscard]] std::string wrong_type(std::string_view key, std::string_view expected,
                                         const Json& found) const;
    // The member `key` of the argument object, or null when the key is absent.
    [[nodiscard]] Result<const Json*> member(std::string_view key) const;
    [[nodiscard]] Result<const Json*> required_member(std::string_view key) const;

    std::string m_command;
    Payload m_payload;
    std::string m_window_label;
    Responder m_responder;
};

}  // namespace shell
