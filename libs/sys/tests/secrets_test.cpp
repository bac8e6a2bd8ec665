// Token protection against a real Secret Service. CTest runs each suite in a
// D-Bus session of its own, in a temporary home (secret_session.sh):
//   Keyring, LockedKeyring   gnome-keyring serving an unlocked login keyring
//   NoDefaultCollection      gnome-keyring started by the bus, with no keyring of the user's
//   SilentService            a service that takes every call and never answers
#include "torvane/sys/token_protection.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace torvane::sys {
namespace {

using namespace std::chrono_literals;

const char* const APPLICATION = "app.torvane.launcher";

std::string id_of(const std::string& saved) { return saved.substr(SECRET_SERVICE_PREFIX.size()); }

// The items with our attributes for that id, as the service holds them now
// (a fresh proxy: a shared one keeps properties it has seen before).
struct FoundItem {
  bool locked = false;
  std::vector<std::string> attribute_names;
};

std::vector<FoundItem> items_for(const std::string& id) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>(APPLICATION));
  g_hash_table_insert(attributes, const_cast<char*>("session"), const_cast<char*>(id.c_str()));
  GError* error = nullptr;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_NE(service, nullptr);
  GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  EXPECT_EQ(error, nullptr) << error->message;
  g_clear_error(&error);
  std::vector<FoundItem> found;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    FoundItem entry{static_cast<bool>(secret_item_get_locked(item)), {}};
    GHashTable* held = secret_item_get_attributes(item);
    GList* names = g_hash_table_get_keys(held);
    for (GList* name = names; name != nullptr; name = name->next) {
      entry.attribute_names.emplace_back(static_cast<const char*>(name->data));
    }
    g_list_free(names);
    g_hash_table_unref(held);
    std::sort(entry.attribute_names.begin(), entry.attribute_names.end());
    found.push_back(std::move(entry));
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

// A second connection to the session bus that owns the given names and counts
// the method calls that reach it. It either lets GDBus refuse them (no such
// object) or swallows them, so that the caller waits for an answer that never comes.
class BusNames {
 public:
  enum class Calls { Refuse, Swallow };

  BusNames(std::initializer_list<const char*> names, Calls calls) : calls_(calls) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    g_free(address);
    EXPECT_NE(connection_, nullptr);
    if (connection_ == nullptr) return;
    g_dbus_connection_add_filter(connection_, &on_message, this, nullptr);
    for (const char* name : names) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      guint32 outcome = 0;
      if (reply != nullptr) g_variant_get(reply, "(u)", &outcome);
      EXPECT_EQ(outcome, 1u) << name << " is taken";  // PRIMARY_OWNER
      if (reply != nullptr) g_variant_unref(reply);
    }
  }
  ~BusNames() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  BusNames(const BusNames&) = delete;
  BusNames& operator=(const BusNames&) = delete;

  int calls() const { return seen_.load(); }

 private:
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto& self = *static_cast<BusNames*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    ++self.seen_;
    if (self.calls_ == Calls::Refuse) return message;
    g_object_unref(message);
    return nullptr;
  }

  Calls calls_;
  GDBusConnection* connection_ = nullptr;
  std::atomic<int> seen_{0};
};

// gnome-keyring shows its prompts through one of these.
BusNames watch_prompters() {
  return BusNames({"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}, BusNames::Calls::Refuse);
}

bool protected_form(const std::string& saved) {
  if (!saved.starts_with(SECRET_SERVICE_PREFIX) || saved.size() != SECRET_SERVICE_PREFIX.size() + 32) return false;
  return id_of(saved).find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Keyring, RoundTrip) {
  const std::string token = "tv_live_8f3a\xc3\xa9 \"quoted\"";
  std::string saved = protect_token(token);
  ASSERT_TRUE(protected_form(saved)) << "not protected";
  EXPECT_EQ(saved.find("tv_live"), std::string::npos);
  EXPECT_EQ(unprotect_token(saved), token);

  // One item, with exactly our two attributes (the service may add its own
  // "xdg:" ones, such as the item's type).
  auto items = items_for(id_of(saved));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].locked);
  std::vector<std::string> ours;
  for (const auto& name : items[0].attribute_names)
    if (!name.starts_with("xdg:")) ours.push_back(name);
  EXPECT_EQ(ours, (std::vector<std::string>{"application", "session"}));

  // Every token gets an id of its own.
  std::string again = protect_token(token);
  ASSERT_TRUE(protected_form(again));
  EXPECT_NE(again, saved);
  EXPECT_EQ(unprotect_token(again), token);
}

TEST(Keyring, ItemGoneGivesTheTextItself) {
  std::string saved = protect_token("tv_live_gone");
  ASSERT_TRUE(protected_form(saved));
  // Removed behind our back, as a user may do in the keyring's manager.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  std::string id = id_of(saved);
  g_hash_table_insert(attributes, const_cast<char*>("session"), id.data());
  ASSERT_TRUE(secret_service_clear_sync(nullptr, nullptr, attributes, nullptr, nullptr));
  g_hash_table_unref(attributes);
  EXPECT_EQ(unprotect_token(saved), saved);
  // A plain token, or a text that only looks protected, reads as it is.
  EXPECT_EQ(unprotect_token("tv_live_plain"), "tv_live_plain");
  EXPECT_EQ(unprotect_token("secret-service:not-an-id"), "secret-service:not-an-id");
}

TEST(Keyring, ForgetDeletesOnlyThatItem) {
  std::string first = protect_token("tv_live_first");
  std::string second = protect_token("tv_live_second");
  ASSERT_TRUE(protected_form(first) && protected_form(second));
  forget_token(first);
  EXPECT_TRUE(items_for(id_of(first)).empty());
  EXPECT_EQ(unprotect_token(first), first);
  EXPECT_EQ(unprotect_token(second), "tv_live_second");
  forget_token(first);  // gone already
  forget_token("tv_live_second");  // a plain text names no item
  EXPECT_EQ(unprotect_token(second), "tv_live_second");
}

class LockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = protect_token("tv_live_locked");
    ASSERT_TRUE(protected_form(saved));
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    GList* collections = secret_service_get_collections(service);
    ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
  }
  std::string saved;
};

TEST_F(LockedKeyring, TakesThePlainFormWithoutAPrompt) {
  BusNames prompters = watch_prompters();
  EXPECT_EQ(protect_token("tv_live_new"), "tv_live_new");
  // The item is there but locked: reading it would need a prompt.
  EXPECT_EQ(unprotect_token(saved), saved);
  forget_token(saved);
  EXPECT_EQ(prompters.calls(), 0);
  auto items = items_for(id_of(saved));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].locked);

  // The watch does see a prompt: libsecret's own lookup unlocks, and asks.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  std::string id = id_of(saved);
  g_hash_table_insert(attributes, const_cast<char*>("session"), id.data());
  SecretValue* value = secret_service_lookup_sync(nullptr, nullptr, attributes, nullptr, nullptr);
  g_hash_table_unref(attributes);
  if (value != nullptr) secret_value_unref(value);
  EXPECT_GT(prompters.calls(), 0);
}

TEST(NoDefaultCollection, TakesThePlainFormWithoutAPrompt) {
  BusNames prompters = watch_prompters();
  // The bus starts the service on the first call; it answers, with no default collection.
  GError* error = nullptr;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                    nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* fallback = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                SECRET_COLLECTION_NONE, nullptr, nullptr);
  EXPECT_EQ(fallback, nullptr);
  if (fallback != nullptr) g_object_unref(fallback);
  g_object_unref(service);

  EXPECT_EQ(protect_token("tv_live_nowhere"), "tv_live_nowhere");
  EXPECT_EQ(prompters.calls(), 0);
}

TEST(SilentService, EndsAtTheBackstop) {
  BusNames service({"org.freedesktop.secrets"}, BusNames::Calls::Swallow);
  const std::string saved = "secret-service:0123456789abcdef0123456789abcdef";
  EXPECT_EQ(protect_token("tv_live_silent", 200ms), "tv_live_silent");
  EXPECT_EQ(unprotect_token(saved, 200ms), saved);
  forget_token(saved, 200ms);
  EXPECT_GT(service.calls(), 0);
}

}  // namespace
}  // namespace torvane::sys
