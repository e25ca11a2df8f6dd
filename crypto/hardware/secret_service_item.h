#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

struct _GError;

namespace ostrel::crypto {

// The Secret Service answered a request with a refusal (a locked collection, a declined
// prompt, a broken connection).
class SecretServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One secret of this user in the desktop's Secret Service (GNOME Keyring, KWallet), kept in
// the default collection and found by its name. It lives outside every folder of the
// program, so a copy of the data folder does not carry it. Linux only.
class SecretServiceItem {
public:
    // The service's well-known name on the session bus.
    static constexpr std::string_view kServiceName = "org.freedesktop.secrets";

    // The item `name` (shown to the user as `label`) when the session offers a Secret
    // Service: a session bus is configured (DBUS_SESSION_BUS_ADDRESS, or the bus socket in
    // XDG_RUNTIME_DIR) and a service owns its name there. Nothing otherwise; neither a bus
    // nor a service is ever started from here.
    static std::unique_ptr<SecretServiceItem> connect(std::string name, std::string label);

    ~SecretServiceItem();
    SecretServiceItem(const SecretServiceItem&) = delete;
    SecretServiceItem& operator=(const SecretServiceItem&) = delete;

    const std::string& name() const { return m_name; }

    // The stored bytes; nothing when there is no such item. SecretServiceError when the
    // service refuses: also when it refused once before in this run (a locked keyring
    // whose prompt was dismissed is asked once per program start, not at every use).
    std::optional<SecureBytes> read();
    // Stores the bytes, replacing the item's old ones. SecretServiceError when refused.
    void write(ByteView secret);
    // Deletes the item; nothing when there is none. SecretServiceError when refused.
    void remove();

private:
    struct Connection;
    SecretServiceItem(std::unique_ptr<Connection> connection, std::string name, std::string label);
    bool refusedEarlier() const;
    // Remembers that this service refused, then fails.
    [[noreturn]] void refuse(const char* what, ::_GError* error);

    std::unique_ptr<Connection> m_connection;
    std::string m_name;
    std::string m_label;
};

}  // namespace ostrel::crypto
