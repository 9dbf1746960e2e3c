/* Folders of the file system by type and domain, file references, and the
 * catalog of a folder. Every folder lives under the root NETPREFS_ROOT
 * (default "/"), except the user domain's, which is the user's configuration
 * folder ($XDG_CONFIG_HOME, default $HOME/.config). */
#ifndef NETPREFS_FILES_H
#define NETPREFS_FILES_H

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

/* File Manager statuses (fnfErr and bdNamErr are in CFBase.h). */
enum {
    dskFulErr = -34,
    nsvErr = -35, /* no such volume: the domain has no folders */
    ioErr = -36,
    wPrErr = -44, /* read-only file system */
    permErr = -54,
    dirNFErr = -120, /* a path names something that is not a folder */
    errFSNoMoreItems = -1417
};

/* A file name of at most 255 UTF-16 units. */
typedef struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
} HFSUniStr255;

/* A reference to a file or folder: its absolute path, NUL-terminated (room
 * for the system's longest path, PATH_MAX). */
typedef struct FSRef {
    char path[4096];
} FSRef;

/* Folder domains, passed where a volume reference number goes. */
typedef SInt16 FSVolumeRefNum;
enum {
    kOnSystemDisk = -32768,
    kOnAppropriateDisk = -32767,
    kSystemDomain = -32766,
    kLocalDomain = -32765,
    kNetworkDomain = -32764,
    kUserDomain = -32763
};

/* Folder types: four-character codes. */
#define kModemScriptsFolderType ((OSType) 0xC46D6F64) /* 0xC4 'm' 'o' 'd' */
#define kFrameworksFolderType ((OSType) 0x6672616D)   /* 'fram' */

enum {
    kDontCreateFolder = 0,
    kCreateFolder = 1
};

/* Finds the folder of folderType in the domain vRefNum and fills *foundRef.
 * With createFolder, a missing folder is made (with its parents). Statuses:
 * fnfErr when the folder is missing (or the domain has no folder of that
 * type), nsvErr for the network domain and unknown domains, dirNFErr when
 * the path names something else, and the file system's error (permErr,
 * wPrErr, dskFulErr, ioErr) when the folder cannot be made. *foundRef is
 * written only on noErr. */
OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef *foundRef);

/* Fills *ref for the existing file or folder at the NUL-terminated path (made
 * absolute), and *isDirectory when given. fnfErr when nothing is there,
 * bdNamErr when the path is too long. Nothing is written on failure. */
OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory);
/* Writes the reference's path with its terminating zero; bdNamErr when it
 * does not fit in maxPathSize bytes. */
OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize);

/* Create: a file URL of the reference (a folder's URL is a directory URL);
 * null for an empty reference. */
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef *fsRef);
/* Fills *fsRef for the existing file or folder at the file URL; false when
 * there is none. */
Boolean CFURLGetFSRef(CFURLRef url, FSRef *fsRef);


/* ---- The catalog: the entries of a folder and their information. ---- */

/* Node flags. */
enum {
    kFSNodeLockedMask = 0x0001,
    kFSNodeIsDirectoryMask = 0x0010
};

/* Finder flags. An entry is invisible when its name begins with "." or when
 * its folder's ".hidden" file lists its name on a line of its own. */
enum {
    kIsInvisible = 0x4000
};

typedef struct Point {
    SInt16 v;
    SInt16 h;
} Point;

/* The Finder information of a file, as held in FSCatalogInfo.finderInfo. */
typedef struct FileInfo {
    OSType fileType;
    OSType fileCreator;
    UInt16 finderFlags;
    Point location;
    UInt16 reservedField;
} FileInfo;

/* Which fields of FSCatalogInfo to fill. */
typedef UInt32 FSCatalogInfoBitmap;
enum {
    kFSCatInfoNone = 0x00000000,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoNodeID = 0x00000010,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoDataSizes = 0x00004000,
    kFSCatInfoValence = 0x00020000
};

typedef struct FSCatalogInfo {
    UInt16 nodeFlags;
    UInt32 nodeID;        /* the inode number, truncated */
    UInt8 finderInfo[16]; /* a FileInfo */
    UInt64 dataLogicalSize;
    UInt64 dataPhysicalSize;
    UInt32 valence; /* a folder's number of entries */
} FSCatalogInfo;

/* Old-style file specifications are not supported: pass null. */
typedef struct FSSpec FSSpec;

typedef struct OpaqueFSIterator *FSIterator;
typedef UInt32 FSIteratorFlags;
enum {
    kFSIterateFlat = 0
};

/* Fills, for the entry ref, the fields whichInfo asks for, and its name and
 * its folder's reference when outName / parentRef are given. fnfErr when the
 * entry is gone. Nothing is written on failure. */
OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfo,
                       HFSUniStr255 *outName, FSSpec *fsSpec, FSRef *parentRef);
/* Opens an iterator over the direct entries of the folder container (only
 * kFSIterateFlat), listed in byte order of their names as the folder held
 * them at the opening. While it is open, the node flags, node ID and Finder
 * flags of an entry it lists come from that listing (FSGetCatalogInfo too),
 * without reading each entry again. fnfErr, dirNFErr or permErr when the
 * folder cannot be read. Close it with FSCloseIterator. */
OSErr FSOpenIterator(const FSRef *container, FSIteratorFlags iteratorFlags, FSIterator *iterator);
OSErr FSCloseIterator(FSIterator iterator);
/* Hands out up to maximumObjects further entries: *actualObjects of them,
 * with their references, names and catalog information in the arrays that
 * are given (each of room for maximumObjects). Returns errFSNoMoreItems with
 * the last batch (possibly empty) once the folder is exhausted.
 * *containerChanged, when asked for, is always false. */
OSErr FSGetCatalogInfoBulk(FSIterator iterator, UInt32 maximumObjects, UInt32 *actualObjects,
                           Boolean *containerChanged, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfos,
                           FSRef *refs, FSSpec *specs, HFSUniStr255 *names);

CF_EXTERN_C_END

#endif
