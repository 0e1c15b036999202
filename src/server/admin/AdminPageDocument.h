// The admin page's HTML document.
#pragma once

namespace sarv {

extern const char* const kAdminPageDocument;

}  // namespace sarv
