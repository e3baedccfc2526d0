// File layer: path resolution against the two roots, the 16-slot stream table, folder creation
// on open, and the atomic save used by every writer of whole files.
#include "files/file_layer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm {
namespace {

bool PathExists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name escapes its root when any of its components is "..". Checked on the part that is
// appended to the root, component by component.
bool EscapesRoot(const char* rel) {
    const char* p = rel;
    while (*p) {
        const char* end = std::strchr(p, '/');
        size_t len = end ? size_t(end - p) : std::strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

FileHandle Register(FileLayer& layer, FILE* f, const std::string& path, bool writable) {
    if (layer.fileCount >= kFileSlots) {
        std::fclose(f);
        return kNoFile;
    }
    layer.table[layer.fileCount] = f;
    layer.paths[layer.fileCount] = path;
    layer.writable[layer.fileCount] = writable;
    layer.failureReported[layer.fileCount] = false;
    return layer.fileCount++;
}

void ReportFailure(FileLayer& layer, const std::string& what, const std::string& path, int error) {
    if (layer.reportFailure) layer.reportFailure("could not " + what + " " + path + ": " + std::strerror(error));
}

// A failed write or close of an open slot, reported once for its file.
void ReportSlotFailure(FileLayer& layer, FileHandle h, int error) {
    if (layer.failureReported[h]) return;
    layer.failureReported[h] = true;
    ReportFailure(layer, "write", layer.paths[h], error);
}

// Creates the missing folders on the way to `target`, outer first. Failures are silent: the
// open that follows then fails.
void MakeParentFolders(const std::string& target) {
    size_t last = target.find_last_of('/');
    if (last == std::string::npos || last == 0) return;
    for (size_t pos = target.find('/', 1); pos != std::string::npos && pos <= last; pos = target.find('/', pos + 1)) {
        std::string prefix = target.substr(0, pos);
        if (!IsDir(prefix)) mkdir(prefix.c_str(), 0777);
    }
}

bool WritesAllowed(FileLayer& layer, size_t count) {
    FileFaults& f = layer.faults;
    if (f.failWriteAfterBytes < 0) return true;
    return f.bytesWritten + int64_t(count) <= f.failWriteAfterBytes;
}

}  // namespace

FileLayer::~FileLayer() {
    for (FILE*& f : table) {
        if (f) std::fclose(f);
        f = nullptr;
    }
}

bool BuildPath(FileLayer& layer, const char* name, Root root) {
    const std::string& base = root == Root::Save ? layer.saveFolder : layer.resourceFolder;
    layer.pathBuffer.clear();
    if (base.empty() || !name) return false;
    const char* rel = std::strncmp(name, "../MUSIC", 8) == 0 ? name + 3 : name;
    if (EscapesRoot(rel)) return false;
    if (base.size() + std::strlen(rel) + 1 > kPathBufferSize) return false;
    layer.pathBuffer = base;
    layer.pathBuffer += rel;
    return true;
}

bool FileHandleValid(const FileLayer& layer, FileHandle handle) {
    return handle != kNoFile && handle < layer.fileCount && layer.table[handle] != nullptr;
}

FileHandle FileOpen(FileLayer& layer, const char* name, uint32_t mode) {
    if (layer.fileCount >= kFileSlots) return kNoFile;
    if (mode == kOpenModeRead) {
        if (BuildPath(layer, name, Root::Save) && !IsDir(layer.pathBuffer))
            if (FILE* f = std::fopen(layer.pathBuffer.c_str(), "rb")) return Register(layer, f, layer.pathBuffer, false);
        if (BuildPath(layer, name, Root::Resources) && !IsDir(layer.pathBuffer))
            if (FILE* f = std::fopen(layer.pathBuffer.c_str(), "rb")) return Register(layer, f, layer.pathBuffer, false);
        return kNoFile;
    }
    if (!BuildPath(layer, name, Root::Save)) return kNoFile;
    std::string target = layer.pathBuffer;
    if (!PathExists(target)) MakeParentFolders(target);
    const char* platformMode = mode == kOpenModeUpdate ? "r+b" : mode == kOpenModeCreate ? "w+b" : "rb";
    if (IsDir(target)) return kNoFile;
    FILE* f = std::fopen(target.c_str(), platformMode);
    if (!f) {
        // Opening an existing file for update is also how a program asks whether it exists:
        // only a real failure is reported.
        int error = errno;
        if (mode == kOpenModeCreate || error != ENOENT)
            ReportFailure(layer, mode == kOpenModeCreate ? "create" : "open", target, error);
        return kNoFile;
    }
    return Register(layer, f, target, true);
}

void FileClose(FileLayer& layer, FileHandle handle) {
    if (handle >= layer.fileCount || !layer.table[handle]) return;
    // Buffered bytes reach the disk here: a full disk may show only now.
    if (std::fclose(layer.table[handle]) != 0 && layer.writable[handle]) ReportSlotFailure(layer, handle, errno);
    layer.table[handle] = nullptr;
    while (layer.fileCount > 0 && !layer.table[layer.fileCount - 1]) --layer.fileCount;
}

uint32_t FileRead(FileLayer& layer, FileHandle handle, void* buffer, uint32_t count) {
    if (!FileHandleValid(layer, handle) || !buffer) return 0;
    FILE* f = layer.table[handle];
    if (std::feof(f)) return 0;
    return uint32_t(std::fread(buffer, 1, count, f));
}

uint32_t FileWrite(FileLayer& layer, FileHandle handle, const void* buffer, uint32_t count) {
    if (!FileHandleValid(layer, handle) || !buffer) return 0;
    if (!WritesAllowed(layer, count)) {
        ReportSlotFailure(layer, handle, ENOSPC);  // the injected fault plays a full disk
        return 0;
    }
    size_t n = std::fwrite(buffer, 1, count, layer.table[handle]);
    if (n < count) ReportSlotFailure(layer, handle, errno);
    layer.faults.bytesWritten += int64_t(n);
    return uint32_t(n);
}

uint32_t FileSeek(FileLayer& layer, FileHandle handle, uint32_t offset, uint32_t origin) {
    if (!FileHandleValid(layer, handle)) return kFail32;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return kFail32;
    FILE* f = layer.table[handle];
    if (fseeko(f, off_t(offset), whence) != 0) return kFail32;
    off_t pos = ftello(f);
    return pos < 0 ? kFail32 : uint32_t(uint64_t(pos));
}

uint32_t FileEof(FileLayer& layer, FileHandle handle) {
    if (!FileHandleValid(layer, handle)) return kFail32;
    return std::feof(layer.table[handle]) ? 1 : 0;
}

// Removes a file only: a folder of that name stays (RemoveFolder is the way to remove one), and it
// still stops the search, so the resources folder's entry of that name is left alone too.
void FileDelete(FileLayer& layer, const char* name) {
    if (BuildPath(layer, name, Root::Save) && PathExists(layer.pathBuffer)) {
        unlink(layer.pathBuffer.c_str());
        return;
    }
    if (BuildPath(layer, name, Root::Resources) && PathExists(layer.pathBuffer))
        unlink(layer.pathBuffer.c_str());
}

uint32_t MakeFolder(FileLayer& layer, const char* name) {
    if (!BuildPath(layer, name, Root::Save)) return kFail32;
    if (mkdir(layer.pathBuffer.c_str(), 0777) == 0) return 0;
    return errno == EEXIST && IsDir(layer.pathBuffer) ? 0 : kFail32;
}

uint32_t RemoveFolder(FileLayer& layer, const char* name) {
    if (!BuildPath(layer, name, Root::Save)) return kFail32;
    return rmdir(layer.pathBuffer.c_str()) == 0 ? 0 : kFail32;
}

uint32_t FileInfo(FileLayer& layer, const char* name, uint32_t* modTime) {
    struct stat st;
    bool found = BuildPath(layer, name, Root::Save) && stat(layer.pathBuffer.c_str(), &st) == 0;
    if (!found) found = BuildPath(layer, name, Root::Resources) && stat(layer.pathBuffer.c_str(), &st) == 0;
    if (!found) return kFail32;
    if (modTime) *modTime = uint32_t(uint64_t(st.st_mtime));
    // A folder has no byte stream to measure; its size is reported as 0.
    if (S_ISDIR(st.st_mode)) return 0;
    FILE* f = std::fopen(layer.pathBuffer.c_str(), "rb");
    if (!f) return kFail32;
    fseeko(f, 0, SEEK_END);
    off_t size = ftello(f);
    std::fclose(f);
    return size < 0 ? kFail32 : uint32_t(uint64_t(size));
}

void RenameFile(FileLayer& layer, const char* oldName, const char* newName) {
    if (!BuildPath(layer, oldName, Root::Save)) return;
    std::string from = layer.pathBuffer;
    if (!BuildPath(layer, newName, Root::Save)) return;
    std::string to = layer.pathBuffer;
    if (layer.faults.failRename) return;
    // A move that never replaces: link the new name, then drop the old one. Where hard links
    // are not possible (folders), fall back to rename after an existence check.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return;
    }
    if (errno != EEXIST && !PathExists(to)) std::rename(from.c_str(), to.c_str());
}

uint32_t StreamOpen(FileLayer& layer, const char* name, const char* modeText) {
    uint32_t mode = 0;
    if (std::strcmp(modeText, "rb") == 0) mode = kOpenModeRead;
    else if (std::strcmp(modeText, "wb") == 0) mode = kOpenModeCreate;
    else if (std::strcmp(modeText, "w+b") == 0) mode = kOpenModeUpdate;
    FileHandle h = FileOpen(layer, name, mode);
    return h == kNoFile ? 0 : h + 1;
}

uint32_t StreamRead(FileLayer& layer, void* data, uint32_t size, uint32_t count, uint32_t stream) {
    return FileRead(layer, stream - 1, data, size * count);
}

uint32_t StreamWrite(FileLayer& layer, const void* data, uint32_t size, uint32_t count, uint32_t stream) {
    return FileWrite(layer, stream - 1, data, size * count);
}

uint32_t StreamEof(FileLayer& layer, uint32_t stream) { return FileEof(layer, stream - 1); }

uint32_t StreamClose(FileLayer& layer, uint32_t stream) {
    FileClose(layer, stream - 1);
    return 0;
}

bool SaveFileAtomic(FileLayer& layer, const char* name, const void* bytes, size_t length) {
    if (!BuildPath(layer, name, Root::Save)) return false;
    std::string target = layer.pathBuffer;
    if (IsDir(target)) {
        ReportFailure(layer, "save", target, EISDIR);
        return false;
    }
    if (!PathExists(target)) MakeParentFolders(target);
    std::string temp = target + ".velm-tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        ReportFailure(layer, "save", target, errno);
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    size_t left = length;
    int error = 0;  // the first failure's reason
    while (left > 0) {
        size_t chunk = left;
        if (!WritesAllowed(layer, chunk)) {
            error = ENOSPC;  // the injected fault plays a full disk
            break;
        }
        ssize_t n = write(fd, p, chunk);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        layer.faults.bytesWritten += n;
        p += n;
        left -= size_t(n);
    }
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && layer.faults.failRename) error = EIO;
    if (!error && std::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error) {
        unlink(temp.c_str());
        ReportFailure(layer, "save", target, error);
    }
    return error == 0;
}

void AppendDebugLog(FileLayer& layer, const std::string& text) {
    FileHandle h = FileOpen(layer, "debug.log", kOpenModeUpdate);
    if (h == kNoFile) h = FileOpen(layer, "debug.log", kOpenModeCreate);
    if (h == kNoFile) return;
    FileSeek(layer, h, 0, 2);
    FileWrite(layer, h, text.data(), uint32_t(text.size()));
    FileClose(layer, h);
}

}  // namespace velm
