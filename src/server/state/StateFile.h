// Reading and replacing the server's small state files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "server/text/Json.h"

namespace sarv {

// The largest state file read. A larger one is refused, not read: a state
// file the server wrote stays far below this (4,096 receivers' hardware
// settings are under 3 MiB).
inline constexpr std::size_t kMaxStateFileBytes = 4u << 20;

// The most receivers a max-rates or hardware file keeps, as bans.json keeps
// at most kMaxBans addresses.
inline constexpr std::size_t kMaxStateFileReceivers = 4096;

enum class StateFileRead {
    Missing,  // nothing at the name: an empty state
    Read,     // content holds the whole file
    Failed,   // something at the name cannot be read as a state file; content is empty
};

// Whether a symbolic link at the name is followed. A file of the state
// directory is the server's own: a link found there is refused, so that no
// one can make the server take another file (a lan-token linked to
// /proc/self/environ) for it. Followed is for files the administrator names.
enum class FileLinks { Refused, Followed };

// The one reader of the server's small files: every state file (settings,
// the Hub's files, the tokens, the admin password, the kept key and
// certificate). Reads the whole file into content without ever blocking:
// only a regular file is read, a FIFO or a device at the name is refused at
// once, and so is a symbolic link unless links are Followed. A file larger
// than maxBytes is refused unread. Failed says why in *reason (when given):
// the system's error text, "a directory", "not a regular file", "larger than
// 4 MiB", "a symbolic link" or (followed) "a link to nothing".
StateFileRead readStateFile(const std::string& path, std::string& content, std::string* reason = nullptr,
                            std::size_t maxBytes = kMaxStateFileBytes);

// The same, but a longer file is not refused: content holds its first
// maxBytes bytes and the rest is never read (a huge or endless file costs no
// more than a small one).
StateFileRead readStateFilePrefix(const std::string& path, std::string& content, std::size_t maxBytes,
                                  std::string* reason = nullptr, FileLinks links = FileLinks::Refused);

// How a reader of one state file (bans, caps, hardware settings) fared.
enum class StateFileLoad {
    Loaded,      // read
    Missing,     // nothing at the name: an empty state
    Malformed,   // read, but not what the file holds; an empty state, and the next change rewrites it
    Unreadable,  // there, but not readable: an empty state, and the file is to be left as it is
};

// Whether nothing at all is at the name (not even a link).
bool isMissing(const std::string& path);

// Reads a state file that holds one JSON object into root. A missing file is
// Missing with root left null; a file that cannot be read is Unreadable with
// *err = path + ": cannot be read (" + the reason + ")"; a text that is not a
// JSON object is Malformed with *err = path + ": not a JSON object of " + what.
StateFileLoad readJsonObjectFile(const std::string& path, JsonValue& root, const std::string& what, std::string* err);

// Replaces the file with text so that a crash or power cut leaves either the
// old or the new content: the text goes to path + ".tmp" (made afresh, never
// through a link left at that name), is flushed to disk (fsync), and is
// renamed over path.
// On failure *err is "cannot write " and the temporary path (open, write or
// flush failed; the temporary file is left) or the target path (rename
// failed; the temporary file is removed), ": " and the system's text for the
// failing call's error (a full disk: "No space left on device"), and the
// previous file stays.
bool writeStateFile(const std::string& path, const std::string& text, std::string* err);

// Replaces a file that holds a secret or a setting (settings.json, the token
// files, the admin password, the key and certificate): the text goes to
// path + ".new", created exclusively without following a link and given
// exactly `mode` whatever the umask, is flushed to disk and renamed over
// path. On failure the temporary file is removed, the old file stays, the
// result is false, and *reason (when given) is the system's text for the
// failing call's error, which errno also holds on return; the clean-up after
// it never replaces it.
bool writeFileAtomic(const std::string& path, mode_t mode, const std::string& text, std::string* reason = nullptr);

}  // namespace sarv
