// Reading and replacing the server's small state files.
#pragma once

#include <sys/types.h>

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

// Replaces a file that holds a secret or a setting (settings.json, the token
// files, the admin password, the key and certificate): the text goes to
// path + ".new", created exclusively without following a link and given
// exactly `mode` whatever the umask, is flushed to disk and renamed over
// path. On failure the temporary file is removed, the old file stays, the
// result is false and errno holds the failing call's error.
bool writeFileAtomic(const std::string& path, mode_t mode, const std::string& text);

}  // namespace sarv
