// Reading and replacing the server's small state files.
#pragma once

#include <string>

namespace sarv {

enum class StateFileRead {
    Missing,  // could not be opened (absent, among others): an empty state
    Read,     // content holds the whole file
    Failed,   // opened but not read to the end; content is unusable
};

// Reads the whole file into content.
StateFileRead readStateFile(const std::string& path, std::string& content);

// Replaces the file with text so that a crash or power cut leaves either the
// old or the new content: the text goes to path + ".tmp" (made afresh, never
// through a link left at that name), is flushed to disk (fsync), and is
// renamed over path.
// On failure *err is "cannot write " and the temporary path (open, write or
// flush failed; the temporary file is left) or the target path (rename
// failed; the temporary file is removed), and the previous file stays.
bool writeStateFile(const std::string& path, const std::string& text, std::string* err);

}  // namespace sarv
