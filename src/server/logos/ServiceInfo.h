// Finding a station's logo in a service-information document (SI.xml) by
// plain text search; the document is not parsed as XML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sarv {

// The value of name="..." in the text of one tag, or empty. Only a blank
// before the name and double quotes count.
std::string xmlAttribute(std::string_view tag, const std::string& name);

// The "<service" block that carries the bearer identifier (as written, else
// all in upper case); empty when there is none.
std::string_view findServiceBlock(std::string_view document, const std::string& bearer);

// The https URL of the service block's logo: the widest up to 600 wide, else
// the narrowest wider than that; empty when there is no usable one.
std::string chooseLogo(std::string_view serviceBlock);

// The first bearer identifier that leads to a logo, in order.
std::string logoForBearers(std::string_view document, const std::vector<std::string>& bearers);

}  // namespace sarv
