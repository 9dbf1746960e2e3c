// The preferences' stored passwords (AuthPassword of any entity: PPP's, the
// AirPort entity's Wi-Fi passphrase) and the password file
// that keeps them apart from the shared preferences file (see
// SCPasswordFile.cpp for the two files' forms and how a commit pairs them).
// Not the PPP daemon's pap/chap secrets files: those are the connection's
// (SCNetworkConnectionPPP.cpp). Not installed.
#ifndef NETPREFS_SCPASSWORDFILEINTERNAL_H
#define NETPREFS_SCPASSWORDFILEINTERNAL_H

#include "SCInternal.h"

#include <string>

namespace netprefs::sc {

// ---- passwords in a tree ----
// Create: tree without the password keys of every entity that still holds a
// reference (restoreStoredPasswords had no value for it); tree itself when
// none does.
CFRef<CFDictionaryRef> withoutPasswordReferences(CFDictionaryRef tree);

// A tree with its stored passwords taken out: the shared tree holds
// references where the passwords were, and passwords maps service ID ->
// entity -> the values taken.
struct PasswordSplit {
    CFRef<CFDictionaryRef> shared;
    CFRef<CFDictionaryRef> passwords;
    bool holdsReferences = false; // the shared tree holds references, new or kept
};
PasswordSplit splitStoredPasswords(CFDictionaryRef tree);
// Whether a tree read from the shared file holds references to stored passwords.
bool holdsPasswordReferences(CFDictionaryRef tree);
// Create: tree with every reference that passwords has a value for replaced
// by the entity's values as they were written.
CFRef<CFDictionaryRef> restoreStoredPasswords(CFDictionaryRef tree, CFDictionaryRef passwords);
// The generation of passwords a tree read from the shared file names, lent;
// null for none.
CFStringRef passwordGenerationOf(CFDictionaryRef tree);
// Create: tree naming generation (null: naming none).
CFRef<CFDictionaryRef> withPasswordGeneration(CFDictionaryRef tree, CFStringRef generation);
// Create: the passwords a shared file naming generation (null: none) uses, of
// the password file's contents (null: no file): the generation's pending ones
// when there are any, else the file's own.
CFRef<CFDictionaryRef> passwordsOfGeneration(CFDictionaryRef passwordFile, CFStringRef generation);
// Create: the password file's contents holding passwords as its own and
// pending as generation's.
CFRef<CFDictionaryRef> passwordFileWithPending(CFDictionaryRef passwords, CFStringRef generation,
                                               CFDictionaryRef pending);

// ---- the password file ----

// Create: the password file's contents; an empty dictionary when there is
// none; null and the failure when it cannot be read or parsed.
CFRef<CFDictionaryRef> readPasswordFile(const std::string &path, Failure &failure);

// The password file as a commit left it.
struct PasswordFileOnDisk {
    FileIdentity identity;
    CFRef<CFPropertyListRef> contents; // null when there is no file
};

// The first step of a commit, before the shared file is written: reads the
// password file at path and chooses the generation the commit's shared file
// names: none without passwords, inUse (the one the shared file on disk
// names) when the file holds these passwords already, else a new one, whose
// passwords the file then holds as pending beside those the shared file on
// disk uses. Returns 0 or a status.
int savePasswordsBeforeCommit(const std::string &path, CFStringRef inUse, CFDictionaryRef passwords,
                              CFRef<CFStringRef> &generation, PasswordFileOnDisk &onDisk);
// The last step, once the shared file on disk uses passwords: the password
// file keeps only them. A failure here loses nothing: the next commit prunes
// them.
void prunePasswordsAfterCommit(const std::string &path, CFDictionaryRef passwords, PasswordFileOnDisk &onDisk);

} // namespace netprefs::sc

#endif
