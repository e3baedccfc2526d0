// The file layer: two roots (the writable SaveFolder, read first, and the read-only
// ResourceFolder), the shared PathBuffer, and a table of 16 open streams named by FileHandle.
// Every file the program names, and every file the host reads or writes for it, goes through
// here. A name that would resolve outside its root is refused.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace velm {

using FileHandle = uint32_t;
constexpr FileHandle kNoFile = 0xFFFFFFFF;
constexpr uint32_t kFail32 = 0xFFFFFFFF;

constexpr uint32_t kOpenModeRead = 32768;    // "rb": save folder, else resources folder
constexpr uint32_t kOpenModeUpdate = 32770;  // "r+b": existing file in the save folder
constexpr uint32_t kOpenModeCreate = 33538;  // "w+b": created or truncated in the save folder

constexpr int kFileSlots = 16;
constexpr size_t kPathBufferSize = 1024;

enum class Root { Save, Resources };

// Faults a test can inject where real ones happen (a full disk, a write cut short).
struct FileFaults {
    int64_t failWriteAfterBytes = -1;  // when >= 0: total bytes written before writes start failing
    int64_t bytesWritten = 0;
    bool failRename = false;
};

struct FileLayer {
    std::string saveFolder;      // ends in "/"
    std::string resourceFolder;  // ends in "/"
    std::string pathBuffer;      // the last path BuildPath made
    FILE* table[kFileSlots] = {};
    uint32_t fileCount = 0;
    FileFaults faults;
    // Per open slot: its path, whether it was opened for writing, and whether a failed write
    // was already reported (one line per file, not one per call).
    std::string paths[kFileSlots];
    bool writable[kFileSlots] = {};
    bool failureReported[kFileSlots] = {};
    // Where a failed save is reported: one line naming the file and the system's reason (the
    // host's system log). The program still gets its usual result.
    std::function<void(const std::string&)> reportFailure;

    FileLayer() = default;
    FileLayer(const FileLayer&) = delete;
    FileLayer& operator=(const FileLayer&) = delete;
    ~FileLayer();
};

// Fills layer.pathBuffer with root + name (the "../MUSIC" rule applied). False when the name
// would leave the root (a ".." component), when the root is unknown, or when the path does not
// fit in 1024 bytes; pathBuffer is then empty.
bool BuildPath(FileLayer& layer, const char* name, Root root);

FileHandle FileOpen(FileLayer& layer, const char* name, uint32_t mode);
void FileClose(FileLayer& layer, FileHandle handle);
uint32_t FileRead(FileLayer& layer, FileHandle handle, void* buffer, uint32_t count);
uint32_t FileWrite(FileLayer& layer, FileHandle handle, const void* buffer, uint32_t count);
uint32_t FileSeek(FileLayer& layer, FileHandle handle, uint32_t offset, uint32_t origin);
uint32_t FileEof(FileLayer& layer, FileHandle handle);
void FileDelete(FileLayer& layer, const char* name);
uint32_t MakeFolder(FileLayer& layer, const char* name);
uint32_t RemoveFolder(FileLayer& layer, const char* name);
// Size in bytes or 0xFFFFFFFF; *modTime (seconds since 1970, low 32 bits) when found.
uint32_t FileInfo(FileLayer& layer, const char* name, uint32_t* modTime);
void RenameFile(FileLayer& layer, const char* oldName, const char* newName);
bool FileHandleValid(const FileLayer& layer, FileHandle handle);

// Stream adapter for the PNG library: a stream value is FileHandle + 1, 0 for none.
uint32_t StreamOpen(FileLayer& layer, const char* name, const char* modeText);
uint32_t StreamRead(FileLayer& layer, void* data, uint32_t size, uint32_t count, uint32_t stream);
uint32_t StreamWrite(FileLayer& layer, const void* data, uint32_t size, uint32_t count, uint32_t stream);
uint32_t StreamEof(FileLayer& layer, uint32_t stream);
uint32_t StreamClose(FileLayer& layer, uint32_t stream);

// Writes `bytes` as the save-folder file `name` so that the old file stays whole until the new
// one is complete: a temporary file in the same folder, flushed, then renamed over the old one.
// Missing folders are created as FileOpen creates them. False (and the old file untouched) on
// any failure.
bool SaveFileAtomic(FileLayer& layer, const char* name, const void* bytes, size_t length);

// Appends text to "debug.log" in the save folder (opened for update, else created).
void AppendDebugLog(FileLayer& layer, const std::string& text);

}  // namespace velm
