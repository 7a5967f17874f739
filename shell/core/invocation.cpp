/*
 * Carries one page call from the page to its handler and back. A Responder keeps its answer
 * callback in a State shared through a shared pointer. The first resolve or reject takes the
 * callback under the State's mutex and later ones do nothing; if the State is destroyed still
 * holding the callback, the page gets a rejection instead. Invocation holds the command, its
 * payload (a JSON argument object or raw bytes), the calling window's label and the responder. Its
 * accessors read named members through member and required_member and turn an absent key or a
 * wrong type into error text that names both the key and the command.
 */
#include "shell/invocation.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace shell {

namespace {

// The rejection text given when the last holder of a State goes away before any answer was taken.
constexpr std::string_view dropped_text = "the command was dropped without an answer";

}  // namespace

// Guards the answer callback with a mutex so that resolve and reject arriving from different
// threads answer at most once between them.
struct Responder::State {
    explicit State(Answer answer_) : answer(std::move(answer_)) {}
    // The last copy of an unanswered responder rejects, so that the page's promise settles.
    ~State() {
        if (answer) {
            // No lock is taken here, since at destruction nothing else can reach this State.
            answer(std::unexpected(std::string(dropped_text)));
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Takes the answer out exactly once; empty when it was taken already.
    Answer take() {
        std::lock_guard lock(mutex);
        return std::exchange(answer, nullptr);
    }

    mutable std::mutex mutex;
    Answer answer;  // guarded by mutex; empty once answered
};

Responder::Responder(Answer answer) : m_state(std::make_shared<State>(std::move(answer))) {}

// A responder with no State ignores the value.
void Responder::resolve(Json value) const {
    if (!m_state) {
        return;
    }
    // The callback runs after take has released the lock, so a callback that calls back into this
    // responder, for example answered(), does not deadlock on the mutex.
    if (Answer answer = m_state->take()) {
        answer(std::move(value));
    }
}

void Responder::reject(std::string message) const {
    if (!m_state) {
        return;
    }
    if (Answer answer = m_state->take()) {
        answer(std::unexpected(std::move(message)));
    }
}

// True once the callback has been taken by resolve or reject; a responder with no State reports
// false.
bool Responder::answered() const {
    if (!m_state) {
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    return !m_state->answer;
}

Invocation::Invocation(std::string command, Payload payload, std::string window_label,
                       Responder responder)
    : m_command(std::move(command)),
      m_payload(std::move(payload)),
      m_window_label(std::move(window_label)),
      m_responder(std::move(responder)) {}

// For example, key "x" on command "window.set_title" with reason "missing required key x" gives
// "invalid args `x` for command `window.set_title`: missing required key x".
std::string Invocation::invalid_args(std::string_view key, std::string_view reason) const {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(m_command).append("`: ").append(reason);
    return text;
}

// Gives a pointer to the member, or nullptr when the key is absent. It is an error when the
// payload is raw bytes or is not an object. A call sent without args still reads as an empty
// object, because parse_page_message defaults the payload to one.
Result<const Json*> Invocation::member(std::string_view key) const {
    const Json* args = std::get_if<Json>(&m_payload);
    if (args == nullptr) {
        return std::unexpected(
            invalid_args(key, "the call carries raw bytes, not an argument object"));
    }
    if (!args->is_object()) {
        return std::unexpected(invalid_args(
            key, std::string("expected an argument object, found ") + args->type_name()));
    }
    const auto found = args->find(key);
    // The pointer points into m_payload and stays valid only while this Invocation and its payload
    // are unchanged.
    return found == args->end() ? nullptr : &*found;
}

// Turns an absent key into an error; errors from member pass through unchanged.
Result<const Json*> Invocation::required_member(std::string_view key) const {
    Result<const Json*> value = member(key);
    if (value && *value == nullptr) {
        return std::unexpected(invalid_args(key, std::string("missing required key ").append(key)));
    }
    return value;
}

std::string Invocation::wrong_type(std::string_view key, std::string_view expected,
                                   const Json& found) const {
    return invalid_args(
        key,
        std::string("expected ").append(expected).append(", found ").append(found.type_name()));
}

Result<std::string> Invocation::required_string(std::string_view key) const {
    Result<const Json*> value = required_member(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_string()) {
        return std::unexpected(wrong_type(key, "a string", **value));
    }
    return (*value)->get<std::string>();
}

Result<bool> Invocation::required_bool(std::string_view key) const {
    Result<const Json*> value = required_member(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_boolean()) {
        return std::unexpected(wrong_type(key, "a boolean", **value));
    }
    return (*value)->get<bool>();
}

Result<double> Invocation::required_number(std::string_view key) const {
    Result<const Json*> value = required_member(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_number()) {
        return std::unexpected(wrong_type(key, "a number", **value));
    }
    // Integer members are accepted here as well and are converted, so 3 gives 3.0.
    return (*value)->get<double>();
}

Result<Json> Invocation::required_value(std::string_view key) const {
    Result<const Json*> value = required_member(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    // Returns a copy of the member, of any JSON type, including null.
    return **value;
}

Result<std::int64_t> Invocation::required_integer(std::string_view key, std::int64_t min,
                                                  std::int64_t max) const {
    Result<const Json*> value = required_member(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    const Json& number = **value;
    const std::string range =
        "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    // Non-negative whole numbers arrive as unsigned. max >= 0 is tested first so that a negative
    // max is never cast to a huge unsigned bound.
    if (number.is_number_unsigned()) {
        const auto whole = number.get<std::uint64_t>();
        if (max >= 0 && whole <= static_cast<std::uint64_t>(max)) {
            return static_cast<std::int64_t>(whole);
        }
    } else if (number.is_number_integer()) {
        const auto whole = number.get<std::int64_t>();
        if (whole >= min && whole <= max) {
            return whole;
        }
    } else if (number.is_number_float()) {
        // Pages write numbers as doubles; 10.0 is as good as 10.
        const double real = number.get<double>();
        // Below 2^53 a whole double is exact and fits in int64, so the cast is defined. For
        // example, 10.0 gives 10, while 10.5 fails the floor test.
        constexpr double exact_limit = 9007199254740992.0;  // 2^53: every whole double below
        if (real == std::floor(real) && std::abs(real) <= exact_limit &&
            real >= static_cast<double>(min) && real <= static_cast<double>(max)) {
            return static_cast<std::int64_t>(real);
        }
    }
    // A non-number gets a type error. A number that is out of range or fractional gets the value
    // itself through dump, for example "expected an integer from 0 to 5, found 10.5".
    if (!number.is_number()) {
        return std::unexpected(wrong_type(key, range, number));
    }
    return std::unexpected(invalid_args(key, "expected " + range + ", found " + number.dump()));
}

// An absent key and null both give an empty optional. A raw-bytes payload or a non-object payload
// is still an error, even though the key is optional.
Result<std::optional<std::string>> Invocation::optional_string(std::string_view key) const {
    Result<const Json*> value = member(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (*value == nullptr || (*value)->is_null()) {
        return std::optional<std::string>();
    }
    if (!(*value)->is_string()) {
        return std::unexpected(wrong_type(key, "a string", **value));
    }
    return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::optional<bool>> Invocation::optional_bool(std::string_view key) const {
    Result<const Json*> value = member(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (*value == nullptr || (*value)->is_null()) {
        return std::optional<bool>();
    }
    if (!(*value)->is_boolean()) {
        return std::unexpected(wrong_type(key, "a boolean", **value));
    }
    return std::optional<bool>((*value)->get<bool>());
}

Result<std::optional<Json>> Invocation::optional_value(std::string_view key) const {
    Result<const Json*> value = member(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (*value == nullptr || (*value)->is_null()) {
        return std::optional<Json>();
    }
    return std::optional<Json>(**value);
}

}  // namespace shell
