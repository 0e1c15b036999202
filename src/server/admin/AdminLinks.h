// The page links on this network, as the admin status lists them.
#pragma once

#include <string>
#include <vector>

namespace sarv {

// One link per address: the link with its host (a bracketed IPv6 host whole)
// replaced by each address, as a JSON array of strings.
std::string linksJson(const std::string& link, const std::vector<std::string>& addresses);

}  // namespace sarv
