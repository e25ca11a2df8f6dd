// The Secret Service on Linux and the other Unix systems, through libsecret.
#include "crypto/hardware/secret_service_item.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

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
    // a keyring that then waits on a prompt nobody sees.
    GVariant* reply = g_dbus_connection_call_sync(
        connection->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", std::string(kServiceName).c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned) return nullptr;

    connection->service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (connection->service == nullptr) return nullptr;
    return std::unique_ptr<SecretServiceItem>(
        new SecretServiceItem(std::move(connection), std::move(name), std::move(label)));
}

SecretServiceItem::SecretServiceItem(std::unique_ptr<Connection> connection, std::string name, std::string label)
    : m_connection(std::move(connection)), m_name(std::move(name)), m_label(std::move(label)) {}

SecretServiceItem::~SecretServiceItem() = default;

std::optional<SecureBytes> SecretServiceItem::read() {
    const Attributes attributes(m_name);
    GError* error = nullptr;
    SecretValue* value =
        secret_service_lookup_sync(m_connection->service, schema(), attributes.table, nullptr, &error);
    if (error != nullptr) fail("cannot read the item", error);
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecureBytes secret = SecureBytes::copyOf(ByteView(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);  // libsecret keeps secrets in memory it wipes itself
    return secret;
}

void SecretServiceItem::write(ByteView secret) {
    const Attributes attributes(m_name);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(m_connection->service, schema(), attributes.table,
                                                      SECRET_COLLECTION_DEFAULT, m_label.c_str(), value, nullptr,
                                                      &error);
    secret_value_unref(value);
    if (!stored) fail("cannot store the item", error);
}

void SecretServiceItem::remove() {
    const Attributes attributes(m_name);
    GError* error = nullptr;
    secret_service_clear_sync(m_connection->service, schema(), attributes.table, nullptr, &error);
    if (error != nullptr) fail("cannot delete the item", error);
}

}  // namespace ostrel::crypto
