// This machine's host name, as the certificate, the web server's host check
// and the admin page's system status name it.
#pragma once

#include <string>

namespace sarv {

// The system's host name; empty when the system cannot tell it.
std::string hostName();

}  // namespace sarv
