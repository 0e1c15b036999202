// The admin page's four hooks as start-up makes them: the settings object,
// the status object, the system object, and applying one change. Every change
// lives in Live, in the Hub and in settings.json; the hooks keep nothing.
#pragma once

#include <cstdint>
#include <string>

#include "server/admin/AdminPage.h"
#include "server/admin/SystemStatus.h"
#include "server/startup/Live.h"
#include "server/text/Json.h"

namespace sarv {

// The settings object; holds the Live lock while it builds the text.
std::string adminSettingsJson(Live& live);
// The status object: the tunnel's state, the links on this network, then the
// Hub's admin status. Takes the Live lock only to copy what it needs.
std::string adminStatusJson(Live& live);
// One change from the admin page: an error text, empty when it was accepted.
// Takes and releases the Live lock itself.
std::string applyAdminSetting(Live& live, const std::string& key, const JsonValue& value);
// Carries the token and tunnel switches of Live to the Hub and the tunnel.
// An error text, empty on success. Expects live.mutex.
std::string applyTokenSettings(Live& live);

// The four hooks on Live; startNs is the steady clock when start-up made them,
// sources where the system object is read (this machine's own by default).
AdminHooks makeAdminHooks(Live& live, int64_t startNs, SystemSources sources = {});

}  // namespace sarv
