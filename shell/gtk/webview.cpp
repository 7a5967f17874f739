#include "webview.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bridge_scripts.h"
#include "core/pages.h"
#include "glib_ptr.h"
#include "signal.h"

namespace shell::gtk {
namespace {

constexpr const char* message_handler = "quillory";

// Invalid UTF-8 in a string becomes U+FFFD instead of failing the whole answer.
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A page's pending promise. WebKit's reply and the script context belong to the main thread, so
// an answer given on any thread is carried there, and so is the release of both.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
                 std::shared_ptr<MainQueue> queue)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(retain(context)),
          m_queue(std::move(queue)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { answer(std::unexpected("the command was dropped without an answer")); }

    // Any thread; only the first answer counts.
    void answer(Result<Json> result) {
        std::lock_guard lock(m_mutex);
        if (m_reply == nullptr) {
            return;
        }
        // Both are released by the task itself: a task that never runs (the loop has ended)
        // leaves them to the end of the process rather than to another thread.
        m_queue->post([reply = std::exchange(m_reply, nullptr), context = m_context.release(),
                       result = std::move(result)] {
            auto owned_context = adopt(context);
            if (result) {
                const std::string text = json_text(*result);
                auto value = adopt(jsc_value_new_from_json(context, text.c_str()));
                webkit_script_message_reply_return_value(reply, value.get());
            } else {
                webkit_script_message_reply_return_error_message(reply, result.error().c_str());
            }
            webkit_script_message_reply_unref(reply);
        });
    }

  private:
    std::mutex m_mutex;
    WebKitScriptMessageReply* m_reply;  // null once answered
    GObjectPtr<JSCContext> m_context;
    std::shared_ptr<MainQueue> m_queue;
};

gboolean on_page_message(WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply,
                         const WebViewSetup& setup) {
    if (!jsc_value_is_string(message)) {
        webkit_script_message_reply_return_error_message(reply, "a page message must be a text");
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(message));
    const char* uri = webkit_web_view_get_uri(view);
    auto pending =
        std::make_shared<PendingReply>(reply, jsc_value_get_context(message), setup.queue);
    setup.events->page_message(
        setup.label, uri == nullptr ? "" : uri, text.get(),
        Responder([pending](Result<Json> result) { pending->answer(std::move(result)); }));
    return TRUE;
}

// The message handler is open to whatever document the view shows, so the view never leaves our
// origin: other addresses and new windows are refused.
gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && core::is_embedded_page(uri)) {
                return FALSE;
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

GObjectPtr<WebKitUserContentManager> content_manager(const std::vector<std::string>& scripts) {
    auto manager = adopt(webkit_user_content_manager_new());
    const std::string pattern = std::string(core::page_origin) + "*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    for (const std::string& source : scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager.get(), message_handler, nullptr);
    return manager;
}

}  // namespace

WebKitWebView* create_webview(const WebViewSetup& setup) {
    auto manager = content_manager(core::bridge_scripts());
    auto settings = adopt(webkit_settings_new());
    if (setup.opaque) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Without a related view each view has a web process of its own, which ends with the view:
    // a view that comes and goes gives back all that its page drew, and one page's crash leaves
    // the other drawn.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager.get(), "settings",
                     settings.get(), "web-context", webkit_web_context_get_default(), nullptr));
    const auto& [red, green, blue, alpha] = setup.background_rgba;
    const GdkRGBA background{red / 255.0, green / 255.0, blue / 255.0, alpha / 255.0};
    webkit_web_view_set_background_color(view, &background);

    const std::string signal =
        std::string("script-message-with-reply-received::") + message_handler;
    connect_signal<gboolean, WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*>(
        manager.get(), signal.c_str(),
        [view, setup](WebKitUserContentManager*, JSCValue* message,
                      WebKitScriptMessageReply* reply) {
            return on_page_message(view, message, reply, setup);
        });
    connect_signal<gboolean, WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType>(
        view, "decide-policy",
        [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
            return on_decide_policy(decision, type);
        });
    // A new document starts without the subscriptions of the one it replaces.
    connect_signal<void, WebKitWebView*, WebKitLoadEvent>(
        view, "load-changed", [setup](WebKitWebView*, WebKitLoadEvent event) {
            if (event == WEBKIT_LOAD_COMMITTED) {
                setup.events->page_loaded(setup.label);
            }
        });
    if (setup.on_web_process_ended) {
        connect_signal<void, WebKitWebView*, WebKitWebProcessTerminationReason>(
            view, "web-process-terminated",
            [ended = setup.on_web_process_ended](WebKitWebView*,
                                                 WebKitWebProcessTerminationReason reason) {
                if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
                    ended();
                }
            });
        connect_signal<gboolean, WebKitWebView*, WebKitLoadEvent, gchar*, GError*>(
            view, "load-failed",
            [ended = setup.on_web_process_ended](WebKitWebView*, WebKitLoadEvent, gchar*,
                                                 GError* error) -> gboolean {
                // A navigation that we refused, or one that the next replaced, is no failure of
                // the page.
                if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                                     WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
                    !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
                    ended();
                }
                return FALSE;
            });
    }
    return view;
}

// The event and the payload's JSON text reach the function as string arguments, never as script
// source: the bridge parses the text with JSON.parse, so a payload is data whatever its member
// names ("__proto__" included) and whatever characters its texts hold.
void deliver_to_page(WebKitWebView* view, const std::string& event, const Json& payload) {
    static constexpr std::string_view body = "window.__quillory_deliver(event, payload);";
    // A GVariant string must be valid UTF-8; json_text already replaces what is not.
    const GCharPtr event_text(g_utf8_make_valid(event.data(), static_cast<gssize>(event.size())));
    const std::string payload_text = json_text(payload);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event_text.get()));
    g_variant_builder_add(&arguments, "{sv}", "payload",
                          g_variant_new_string(payload_text.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&arguments),
        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ask_whether_page_keeps(WebKitWebView* view, GCancellable* cancellable,
                            std::function<void(bool)> answer) {
    static constexpr std::string_view body =
        "return typeof window.__quillory_keep === 'function' && window.__quillory_keep();";
    // The question may end in an error other than the cancel once the view goes: the
    // cancellable, not the error, says whether the asker still waits.
    struct Question {
        std::function<void(bool)> answer;
        GObjectPtr<GCancellable> cancellable;
    };
    webkit_web_view_call_async_javascript_function(
        view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Question> question(static_cast<Question*>(data));
            GError* failure = nullptr;
            auto value = adopt(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &failure));
            const GErrorPtr error(failure);
            if (g_cancellable_is_cancelled(question->cancellable.get())) {
                return;
            }
            question->answer(value != nullptr && jsc_value_is_boolean(value.get()) &&
                             jsc_value_to_boolean(value.get()));
        },
        new Question{std::move(answer), retain(cancellable)});
}

}  // namespace shell::gtk
