// Parsed preferences trees shared by the process: the last tree read or saved
// for each file, keyed by the file's identity, so that a reference made while
// the file is unchanged costs a stat, not a parse. Not installed.
#ifndef NETPREFS_SCPREFERENCESCACHEINTERNAL_H
#define NETPREFS_SCPREFERENCESCACHEINTERNAL_H

#include "SCInternal.h"

#include <optional>
#include <string>

namespace netprefs::sc {

// A tree as read: the shared file's values with the stored passwords restored
// where the password file could be read.
struct LoadedTree {
    FileIdentity identity;
    // Of the password file when the shared file holds references to it: the
    // tree depends on it too.
    std::optional<FileIdentity> passwordFileIdentity;
    CFRef<CFDictionaryRef> tree;
    // The generation of passwords the shared file names (none: null).
    CFRef<CFStringRef> generation = {};
    // Set when the tree holds references whose passwords could not be read:
    // a commit of it would lose them, so it is refused with this.
    Failure passwordFailure = {};
};

// The tree the file at path holds now: the shared one when the file (and the
// password file at passwordPath, for a tree that refers to it) is unchanged,
// else read and parsed, and then shared. A missing file is an empty tree.
// Returns the failure (status and message naming the file and, for a damaged
// one, the line and column); loaded is set on success.
Failure loadTree(const std::string &path, const std::string &passwordPath, LoadedTree &loaded);

// Shares a tree just saved to the file at path.
void shareSavedTree(const std::string &path, const LoadedTree &saved);

} // namespace netprefs::sc

#endif
