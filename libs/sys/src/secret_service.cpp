#include "secret_service.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <string>

#include "torvane/sys/app_data.hpp"

namespace torvane::sys::detail {
namespace {

constexpr const char* ITEM_LABEL = "Torvane sign-in";

// A Secret Service proxy that never shows a prompt. Where a call needs the
// user (unlocking, a password for a collection) the service hands back a
// prompt; this one dismisses it at once and the call fails as if the user had
// declined.

void dismiss(SecretPrompt* prompt) {
  g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                    nullptr);
}

GError* prompt_refused() {
  return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the Secret Service asked for a prompt");
}

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*,
                             GError** error) {
  dismiss(prompt);
  g_propagate_error(error, prompt_refused());
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType*, GCancellable* cancellable,
                         GAsyncReadyCallback callback, gpointer user_data) {
  dismiss(prompt);
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  g_task_return_error(task, prompt_refused());
  g_object_unref(task);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quiet_service_class_init(gpointer klass, gpointer) {
  auto* service = static_cast<SecretServiceClass*>(klass);
  service->prompt_sync = &refuse_prompt_sync;
  service->prompt_async = &refuse_prompt_async;
  service->prompt_finish = &refuse_prompt_finish;
}

GType quiet_service_type() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "TorvaneQuietSecretService", sizeof(SecretServiceClass), &quiet_service_class_init,
      sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// Owns one reference to a GObject.
template <class T>
class Ref {
 public:
  explicit Ref(T* object = nullptr) : object_(object) {}
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

// The two attributes of our items, as libsecret takes them.
class Attributes {
 public:
  explicit Attributes(std::string_view session) : session_(session) {
    g_hash_table_insert(table_, const_cast<char*>("application"), application_.data());
    g_hash_table_insert(table_, const_cast<char*>("session"), session_.data());
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  std::string application_{APP_ID};
  std::string session_;
  GHashTable* table_ = g_hash_table_new(g_str_hash, g_str_equal);
};

gboolean on_deadline(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

void on_complete(GObject*, GAsyncResult* result, gpointer slot) {
  *static_cast<GAsyncResult**>(slot) = static_cast<GAsyncResult*>(g_object_ref(result));
}

// One exchange with the Secret Service on a main context of this thread's own,
// so that its replies need no other loop and a timer can end it: when the
// backstop runs out every call still under way is cancelled and fails.
class Conversation {
 public:
  explicit Conversation(std::chrono::milliseconds backstop)
      : timer_(g_timeout_source_new(static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(
            backstop.count(), 0, G_MAXUINT)))) {
    g_main_context_push_thread_default(context_);
    g_source_set_callback(timer_, &on_deadline, cancellable_, nullptr);
    g_source_attach(timer_, context_);
  }

  ~Conversation() {
    if (service_ != nullptr) g_object_unref(service_);
    g_source_destroy(timer_);
    g_source_unref(timer_);
    // What the service still owes us ends here; cancelled calls complete at once.
    g_cancellable_cancel(cancellable_);
    for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // False when no Secret Service answers on the session bus (or there is no bus).
  bool open() {
    Ref<GAsyncResult> opened(await([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      secret_service_open(quiet_service_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, done, slot);
    }));
    service_ = secret_service_open_finish(opened.get(), nullptr);
    return service_ != nullptr;
  }

  bool store(std::string_view session, std::string_view secret) {
    Ref<GAsyncResult> found(await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      secret_collection_for_alias(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, done,
                                  slot);
    }));
    Ref<SecretCollection> collection(secret_collection_for_alias_finish(found.get(), nullptr));
    // A locked collection could only be used after asking for its password.
    if (!collection || secret_collection_get_locked(collection.get())) return false;
    Attributes attributes(session);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    Ref<GAsyncResult> created(await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      // No schema: the item carries exactly our two attributes.
      secret_item_create(collection.get(), nullptr, attributes.get(), ITEM_LABEL, value, SECRET_ITEM_CREATE_NONE,
                         cancellable, done, slot);
    }));
    secret_value_unref(value);
    Ref<SecretItem> item(secret_item_create_finish(created.get(), nullptr));
    return static_cast<bool>(item);
  }

  std::optional<std::string> lookup(std::string_view session) {
    Attributes attributes(session);
    Ref<GAsyncResult> searched(await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      // Without SECRET_SEARCH_UNLOCK: a locked item is passed over, never unlocked.
      auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
      secret_service_search(service_, nullptr, attributes.get(), flags, cancellable, done, slot);
    }));
    GList* items = secret_service_search_finish(service_, searched.get(), nullptr);
    std::optional<std::string> secret;
    for (GList* at = items; at != nullptr && !secret; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) continue;
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        secret = std::string(bytes, length);
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    return secret;
  }

  void remove(std::string_view session) {
    Attributes attributes(session);
    // Clearing passes over locked items rather than unlocking them.
    Ref<GAsyncResult> cleared(await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      secret_service_clear(service_, nullptr, attributes.get(), cancellable, done, slot);
    }));
    (void)secret_service_clear_finish(service_, cleared.get(), nullptr);
  }

 private:
  // Starts a call with `start(cancellable, callback, slot)` and runs the
  // context until it completes; the caller finishes the call with the result.
  template <class Start>
  GAsyncResult* await(Start&& start) {
    GAsyncResult* result = nullptr;
    start(cancellable_, &on_complete, &result);
    while (result == nullptr) g_main_context_iteration(context_, TRUE);
    return result;
  }

  GMainContext* context_ = g_main_context_new();
  GCancellable* cancellable_ = g_cancellable_new();
  GSource* timer_;
  SecretService* service_ = nullptr;
};

}  // namespace

bool secret_service_store(std::string_view session, std::string_view secret, std::chrono::milliseconds backstop) {
  Conversation talk(backstop);
  return talk.open() && talk.store(session, secret);
}

std::optional<std::string> secret_service_lookup(std::string_view session, std::chrono::milliseconds backstop) {
  Conversation talk(backstop);
  if (!talk.open()) return std::nullopt;
  return talk.lookup(session);
}

void secret_service_remove(std::string_view session, std::chrono::milliseconds backstop) {
  Conversation talk(backstop);
  if (talk.open()) talk.remove(session);
}

}  // namespace torvane::sys::detail
