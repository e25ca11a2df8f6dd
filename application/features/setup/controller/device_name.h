#pragma once

#include <QString>

#include <optional>

namespace ostrel {

// The name offered for this device: the host name without its domain, with dashes as
// spaces ("DESKTOP-7Q2K" gives "DESKTOP 7Q2K", "my-pc.home.lan" gives "my pc"). A name
// that starts with a dot stays whole; no host name gives "".
QString defaultDeviceName(const std::optional<QString>& hostName);

// The same for this computer's host name.
QString defaultDeviceName();

}  // namespace ostrel
