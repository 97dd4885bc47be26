#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldravost {

// The few system calls the files of the operator, the register file, the trace and the journal
// make besides those of FolderEntry and openWithoutDevices, one file per system behind this
// header. Errors come back as errno values on both, so that the messages read alike.

// An open flag that makes opening never wait (a FIFO without a writer); 0 where opening a file
// cannot wait (Windows, where a named pipe is no file of a folder).
extern const int kOpenNeverWaits;

// What separates the folders of a path: '/' on Linux, where '\\' may be part of a name; either
// slash on Windows.
extern const char* const kFolderSeparators;

// A path as a message shows it (escapedForMessage): a control character in a name never reaches
// the terminal as itself. On Linux a backslash or a quote may be part of a name and is escaped;
// on Windows neither can be, and the backslash between folders is shown as it is.
std::string pathForMessage(std::string_view path);

// pread and pwrite: how many bytes, or -1 with errno set.
std::int64_t readAt(int fd, void* bytes, std::size_t n, std::int64_t offset);
std::int64_t writeAt(int fd, const void* bytes, std::size_t n, std::int64_t offset);

enum class FileLock { Shared, Exclusive };
// Locks the whole file for as long as it is open, without waiting: 0, EWOULDBLOCK when another
// program holds it, or another errno.
int lockFile(int fd, FileLock kind);

// 0 or the errno.
int cutFile(int fd, std::int64_t size);
int syncFileData(int fd);
// Frees the file's first length bytes in place, keeping its size (reads give zeros).
int freeFileSpace(int fd, std::int64_t length);

// The whole file, its data and what the system keeps of it (fsync; FlushFileBuffers): 0 or the
// errno.
int syncFile(int fd);
// The times a stat tells, in nanoseconds: the last change of the contents, and of the file.
std::int64_t modifiedNanoseconds(const struct stat& info);
std::int64_t changedNanoseconds(const struct stat& info);
// Renames from to to, all at once, never over another file: 0, EEXIST when to is there, or
// another errno.
int renameWithoutReplacing(const std::string& from, const std::string& to);
// The rights a file made to replace another keeps of it (replaced, null for a new file): on
// Linux the old file's mode (and owner, when root saves a user's file) or, for a new file, what
// any program would give it, 0666 less the umask. On Windows a new file takes its folder's rights,
// as every other one there, and nothing is done.
void giveRightsOfReplaced(int fd, const struct stat* replaced);
// What a file of mode is in words, when a regular file was wanted: "a directory".
const char* fileKindText(unsigned mode);

// A new file where nothing is (a symlink is not followed), read and write: fd, or -1 with errno.
int createNewFile(const std::string& path, bool never_waits, unsigned permissions = 0666);
// What the open file is (fstat): 0 and info filled, or the errno. The device and inode (on
// Windows the volume and the file index) tell two files apart as the other looks here do.
int lookAtOpenFile(int fd, struct stat& info);
// What path leads to, symlinks followed (stat): 0 and info, or the errno.
int lookAtFile(const std::string& path, struct stat& info);
// Whether path itself is a symlink (on Windows a reparse point: a symbolic link or a junction).
bool isLink(const std::string& path);
// What path itself is, a symlink not followed: 0 and info filled, or the errno.
int lookAtName(const std::string& path, struct stat& info);
// Makes one folder, private to the user: 0, or the errno (EEXIST when there already).
int makePrivateFolder(const std::string& folder);
// Makes a rename or a creation in folder durable.
void syncFolder(const std::string& folder);
// Writes to fd wait again (after an open that would not).
void writesMayWait(int fd);

// ENOSPC, or a quota's EDQUOT where the system has quotas.
bool isDiskFull(int error_number);

// A write past a file size limit must fail, not end the program with the coils as they are.
void keepFileSizeLimitFromKilling();
// A device that takes any bytes and does nothing with them (/dev/null, /dev/full), where a
// trace may go.
bool isByteSink(const struct stat& info);
// What info is, said to the operator when a file was wanted: "a directory, not a file".
std::string notAFileText(const struct stat& info);
// The name of a file system of the kernel's own that path is on (/proc, /sys): its files take no
// bytes of ours. Null for an ordinary one.
const char* kernelFileSystem(const std::string& path);

// The folder the user's state is kept in ($XDG_STATE_HOME, ~/.local/state; %LOCALAPPDATA% on
// Windows), with '/' between folders below it; empty when there is none.
std::string userStateFolder();
// The folder the user's settings are kept in ($XDG_CONFIG_HOME, ~/.config; %APPDATA% on
// Windows), as userStateFolder says it.
std::string userConfigFolder();

}  // namespace keldravost
