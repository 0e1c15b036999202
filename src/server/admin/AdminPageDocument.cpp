// The admin page: one self-contained document (style and script inline, no
// other resource) served byte for byte at "/admin/". Its files are in page/:
// admin.html with admin.css and admin.js, which the build writes into one
// template (cmake/EmbedDocument.cmake); the models' line of the script comes
// from the server's model table. Every text that comes from the server is put
// into the document as text, never as markup, and the script adds its
// handlers itself: the page's policy allows inline scripts, so no inline
// handler attribute may appear.
#include "server/admin/AdminPageDocument.h"

#include <string>

#include "server/admin/AdminModels.h"

namespace sarv {

// Written by the build from page/ (AdminPageTemplate.cpp in the build tree).
extern const char kAdminPageTemplate[];
extern const std::size_t kAdminPageTemplateBytes;

namespace {

// The line of admin.js that the model table replaces.
constexpr const char* kModelsLine = "const HW = {}, MODELS = {};";

std::string assembleAdminPage() {
    std::string page(kAdminPageTemplate, kAdminPageTemplateBytes);
    const std::size_t at = page.find(kModelsLine);
    if (at != std::string::npos) page.replace(at, std::string(kModelsLine).size(), adminModelsScript());
    return page;
}

// Made once, on first use, and never changed: the page is the same text for
// every request.
const std::string& adminPage() {
    static const std::string page = assembleAdminPage();
    return page;
}

}  // namespace

const char* const kAdminPageDocument = adminPage().c_str();

}  // namespace sarv
