// The Secret Service on Linux and the other Unix systems, through libsecret.
#include "crypto/hardware/secret_service_item.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

namespace ostrel::crypto {

namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr const char* kEntryAttribute = "entry";

// Items of this program carry their name under one attribute; the schema name keeps them
// apart from every other program's.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "org.ostrel.Keystore",
        SECRET_SCHEMA_NONE,
        {{kEntryAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &kSchema;
}

// The session bus to use, as an address; nothing when none is configured. The fallbacks
// GLib would try beyond these (launching a bus for an X display) are left out on purpose.
std::optional<std::string> sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return std::string(address);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') return std::nullopt;
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    return "unix:path=" + socket;
}

// Owns a GError and turns it into SecretServiceError.
[[noreturn]] void fail(const char* what, GError* error) {
    std::string message = std::string("Secret Service: ") + what;
    if (error != nullptr) {
        message += ": ";
        message += error->message;
        g_error_free(error);
    }
    throw SecretServiceError(message);
}

// The keyrings that refused this program since it started, by bus and the unique name
// of the service there: a locked keyring whose unlock prompt the user dismissed (or that
// cannot store) is not asked again until the program starts again. Every read, write and
// removal of every entry would otherwise bring the same prompt back, again and again. A
// keyring started anew has another unique name, and is asked afresh.
class Refusals {
public:
    static Refusals& instance() {
        static Refusals refusals;
        return refusals;
    }
    bool refused(const std::string& service) {
        const std::lock_guard lock(m_mutex);
        return m_refused.contains(service);
    }
    void add(const std::string& service) {
        const std::lock_guard lock(m_mutex);
        m_refused.insert(service);
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_refused;
};

struct Attributes {
    explicit Attributes(const std::string& name) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>(kEntryAttribute), const_cast<char*>(name.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

}  // namespace

// The session bus and the service proxy over it. The bus is GLib's shared connection
// (libsecret works on no other); it must not end the process when the bus goes away, as
// GLib's default has it.
struct SecretServiceItem::Connection {
    GDBusConnection* bus = nullptr;
    SecretService* service = nullptr;
    // The bus and the service's unique name on it: who refusals are remembered for.
    std::string who;
    ~Connection() {
        if (service != nullptr) g_object_unref(service);
        if (bus != nullptr) g_object_unref(bus);
    }
};

std::unique_ptr<SecretServiceItem> SecretServiceItem::connect(std::string name, std::string label) {
    // GLib finds the same bus from the same two places; checking them first keeps it from
    // falling back to launching a bus of its own.
    if (!sessionBusAddress()) return nullptr;
    auto connection = std::make_unique<Connection>();
    connection->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection->bus == nullptr) return nullptr;
    g_dbus_connection_set_exit_on_close(connection->bus, FALSE);
    if (g_dbus_connection_is_closed(connection->bus)) return nullptr;

    // Only a service that already runs counts: asking the bus to start one could bring up
    // a keyring that then waits on a prompt nobody sees. The bus answers an error when
    // nobody owns the name.
    GVariant* reply = g_dbus_connection_call_sync(
        connection->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", std::string(kServiceName).c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    connection->who = *sessionBusAddress() + " " + owner;
    g_variant_unref(reply);

    connection->service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (connection->service == nullptr) return nullptr;
    return std::unique_ptr<SecretServiceItem>(
        new SecretServiceItem(std::move(connection), std::move(name), std::move(label)));
}

SecretServiceItem::SecretServiceItem(std::unique_ptr<Connection> connection, std::string name, std::string label)
    : m_connection(std::move(connection)), m_name(std::move(name)), m_label(std::move(label)) {}

SecretServiceItem::~SecretServiceItem() = default;

bool SecretServiceItem::refusedEarlier() const { return Refusals::instance().refused(m_connection->who); }

void SecretServiceItem::refuse(const char* what, GError* error) {
    Refusals::instance().add(m_connection->who);
    fail(what, error);
}

std::optional<SecureBytes> SecretServiceItem::read() {
    if (refusedEarlier()) throw SecretServiceError("Secret Service: refused earlier in this run");
    const Attributes attributes(m_name);
    GError* error = nullptr;
    // Found without unlocking first, so that a locked item is unlocked (and the user
    // asked) once, here, and a dismissed prompt is told apart from a missing item.
    GList* found = secret_service_search_sync(m_connection->service, schema(), attributes.table, SECRET_SEARCH_NONE,
                                              nullptr, &error);
    if (error != nullptr) fail("cannot look for the item", error);
    if (found == nullptr) return std::nullopt;
    auto* item = static_cast<SecretItem*>(g_object_ref(found->data));
    g_list_free_full(found, g_object_unref);
    struct Release {
        SecretItem* item;
        ~Release() { g_object_unref(item); }
    } release{item};
    if (secret_item_get_locked(item)) {
        GList* locked = g_list_append(nullptr, item);
        const gint unlocked = secret_service_unlock_sync(m_connection->service, locked, nullptr, nullptr, &error);
        g_list_free(locked);
        if (error != nullptr || unlocked < 1) refuse("the keyring stayed locked", error);
    }
    if (!secret_item_load_secret_sync(item, nullptr, &error)) fail("cannot read the item", error);
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecureBytes secret = SecureBytes::copyOf(ByteView(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);  // libsecret keeps secrets in memory it wipes itself
    return secret;
}

void SecretServiceItem::write(ByteView secret) {
    if (refusedEarlier()) throw SecretServiceError("Secret Service: refused earlier in this run");
    const Attributes attributes(m_name);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(m_connection->service, schema(), attributes.table,
                                                      SECRET_COLLECTION_DEFAULT, m_label.c_str(), value, nullptr,
                                                      &error);
    secret_value_unref(value);
    // A locked collection asks to be unlocked first: refused, it is not asked again.
    if (!stored) refuse("cannot store the item", error);
}

void SecretServiceItem::remove() {
    if (refusedEarlier()) throw SecretServiceError("Secret Service: refused earlier in this run");
    const Attributes attributes(m_name);
    GError* error = nullptr;
    secret_service_clear_sync(m_connection->service, schema(), attributes.table, nullptr, &error);
    if (error != nullptr) refuse("cannot delete the item", error);
}

}  // namespace ostrel::crypto
