#include "secret_store.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <type_traits>

namespace shell::desktop {

namespace {

// Lookups and deletions match the schema's name, which every item we store
// carries: another program's item with the same service and account is not ours.
SecretSchema const* schema()
{
    static SecretSchema const value {
        "com.morvantix.Credential",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

std::string failure(char const* what, GError* error)
{
    std::string text = std::string("The credential store is not available (") + what + "): "
        + (error && error->message ? error->message : "no Secret Service answered");
    g_clear_error(&error);
    return text;
}

GHashTable* attributes(std::string const& service, std::string const& account)
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
    return table;
}

// One call at a time: the pages ask for several keys at once, and libsecret's
// shared service object is set up by whichever call comes first.
std::mutex g_calls;

// The Secret Service on the session bus, with a session open for secrets.
std::expected<SecretService*, std::string> connect()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        return std::unexpected(failure("connecting", error));
    return service;
}

// One call on the item of `service` and `account`: under the lock, with the
// Secret Service and the item's attributes, both let go of after `body`.
template<typename Body>
std::invoke_result_t<Body, SecretService*, GHashTable*> on_item(std::string const& service, std::string const& account,
    Body body)
{
    std::lock_guard lock(g_calls);
    auto connected = connect();
    if (!connected)
        return std::unexpected(connected.error());
    GHashTable* table = attributes(service, account);
    auto result = body(*connected, table);
    g_hash_table_unref(table);
    g_object_unref(*connected);
    return result;
}

} // namespace

std::expected<std::optional<std::string>, std::string> SecretStore::get(std::string const& service,
    std::string const& account)
{
    return on_item(service, account, [](SecretService* connected, GHashTable* table)
                       -> std::expected<std::optional<std::string>, std::string> {
        GError* error = nullptr;
        // The first matching item, unlocked if need be, with its secret loaded.
        // A search rather than secret_service_lookup_sync: with libsecret 0.20 that
        // call keeps both replies it reads (about 1.2 KiB a lookup, never freed),
        // and the program reads a key on every invocation.
        GList* items = secret_service_search_sync(connected, schema(), table,
            SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
        SecretValue* value = items ? secret_item_get_secret(SECRET_ITEM(items->data)) : nullptr;
        g_list_free_full(items, g_object_unref);
        if (error)
            return std::unexpected(failure("reading", error));
        if (!value)
            return std::optional<std::string>();
        gsize length = 0;
        gchar const* bytes = secret_value_get(value, &length);
        std::string password(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(password));
    });
}

std::expected<void, std::string> SecretStore::set(std::string const& service, std::string const& account,
    std::string const& password)
{
    return on_item(service, account, [&](SecretService* connected, GHashTable* table) -> std::expected<void, std::string> {
        SecretValue* value = secret_value_new(password.data(), gssize(password.size()), "text/plain");
        std::string const label = "Morvantix: " + service + " (" + account + ")";
        GError* error = nullptr;
        gboolean stored = secret_service_store_sync(connected, schema(), table, SECRET_COLLECTION_DEFAULT,
            label.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        if (!stored)
            return std::unexpected(failure("storing", error));
        return {};
    });
}

std::expected<void, std::string> SecretStore::remove(std::string const& service, std::string const& account)
{
    return on_item(service, account, [](SecretService* connected, GHashTable* table) -> std::expected<void, std::string> {
        GError* error = nullptr;
        secret_service_clear_sync(connected, schema(), table, nullptr, &error);
        // FALSE without an error: nothing was stored, which is success.
        if (error)
            return std::unexpected(failure("removing", error));
        return {};
    });
}

} // namespace shell::desktop
