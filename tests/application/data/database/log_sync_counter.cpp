/*
 * Puts a thin layer over SQLite's default file system to count syncs of write-ahead logs. openFile
 * places a small header in front of the real file's memory, and every later call finds the real
 * file behind that header and passes the work on; only syncFile also reports to the counter. The
 * constructor makes the layer the default and the destructor restores the old one. A connection
 * opened in between keeps using the registration held in the counter, so it must be closed before
 * the counter goes.
 */
#include "tests/application/data/database/log_sync_counter.h"

#include <stdexcept>

namespace ostrel::test {

namespace {

// SQLite calls plain functions that carry no counter object, so they find it and the replaced file
// system here. That is why there can be one counter at a time.
LogSyncCounter* g_counter = nullptr;
sqlite3_vfs* g_base = nullptr;

// A file of the counting file system: its own header, then the real file as the base
// file system made it.
struct CountedFile {
    // Must stay the first member: SQLite knows the file only as a sqlite3_file pointer, and the
    // casts in both directions rely on the two addresses being equal.
    sqlite3_file header;
    bool isLog;
    // The real file starts right after this struct, at byte 16 where pointers have 8 bytes. The
    // memory is there because the constructor adds the base's szOsFile to the size SQLite
    // allocates.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<CountedFile*>(file)->real(); }

int closeFile(sqlite3_file* file) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xClose(real);
}
int readFile(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xRead(real, out, amount, offset);
}
int writeFile(sqlite3_file* file, const void* in, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xWrite(real, in, amount, offset);
}
int truncateFile(sqlite3_file* file, sqlite3_int64 size) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xTruncate(real, size);
}
int syncFile(sqlite3_file* file, int flags) {
    // Noted before the real sync runs, so one that fails is counted as well.
    if (reinterpret_cast<CountedFile*>(file)->isLog && g_counter != nullptr) g_counter->noteSync();
    sqlite3_file* real = realOf(file);
    return real->pMethods->xSync(real, flags);
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xFileSize(real, size);
}
int lockFile(sqlite3_file* file, int level) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xLock(real, level);
}
int unlockFile(sqlite3_file* file, int level) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xUnlock(real, level);
}
int checkReserved(sqlite3_file* file, int* out) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xCheckReservedLock(real, out);
}
int fileControl(sqlite3_file* file, int op, void* arg) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xFileControl(real, op, arg);
}
int sectorSize(sqlite3_file* file) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xSectorSize(real);
}
int deviceCharacteristics(sqlite3_file* file) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xDeviceCharacteristics(real);
}
int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xShmMap(real, region, size, extend, out);
}
int shmLock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xShmLock(real, offset, n, flags);
}
void shmBarrier(sqlite3_file* file) {
    sqlite3_file* real = realOf(file);
    real->pMethods->xShmBarrier(real);
}
int shmUnmap(sqlite3_file* file, int deleteFlag) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xShmUnmap(real, deleteFlag);
}
int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xFetch(real, offset, amount, out);
}
int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* real = realOf(file);
    return real->pMethods->xUnfetch(real, offset, page);
}

// Version 3, as the base file system's own: the log needs the shared-memory calls.
const sqlite3_io_methods kMethods = {
    3,           closeFile,     readFile,  writeFile,   truncateFile, syncFile,     fileSize,
    lockFile,    unlockFile,    checkReserved, fileControl, sectorSize, deviceCharacteristics,
    shmMap,      shmLock,       shmBarrier, shmUnmap,   fetch,        unfetch,
};

int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* counted = reinterpret_cast<CountedFile*>(file);
    // SQLite closes a file whose methods are set even if opening it failed, and closeFile would
    // then call through methods the real file never got. So this stays null until the real file
    // has its own.
    counted->header.pMethods = nullptr;
    // SQLite gives this flag when it opens a write-ahead log, so syncs of the database file are
    // passed on uncounted.
    counted->isLog = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = g_base->xOpen(g_base, name, counted->real(), flags, outFlags);
    // The real file's methods are only there when it opened; without them SQLite calls none.
    if (counted->real()->pMethods != nullptr) counted->header.pMethods = &kMethods;
    return rc;
}

}  // namespace

LogSyncCounter::LogSyncCounter() {
    // Checked before anything is changed, so a refused second counter leaves the first one
    // working.
    if (g_counter != nullptr) throw std::logic_error("one log sync counter at a time");
    m_base = sqlite3_vfs_find(nullptr);
    g_base = m_base;
    g_counter = this;
    // The copy keeps the base's other functions and its private data, so deleting files or reading
    // the clock goes straight to the base; only opening is replaced.
    m_vfs = *m_base;
    m_vfs.zName = "ostrel-log-sync-counter";
    m_vfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + m_base->szOsFile;
    m_vfs.pNext = nullptr;
    m_vfs.xOpen = openFile;
    sqlite3_vfs_register(&m_vfs, 1);
}

LogSyncCounter::~LogSyncCounter() {
    sqlite3_vfs_unregister(&m_vfs);
    // Registering it again with 1 makes the old file system the default once more, instead of
    // leaving the choice to SQLite.
    sqlite3_vfs_register(m_base, 1);
    g_counter = nullptr;
}

void LogSyncCounter::noteSync() {
    // Runs on whichever thread does the sync, which is why both counts are atomic.
    if (std::this_thread::get_id() == m_thread) ++m_syncs;
    else ++m_elsewhere;
}

}  // namespace ostrel::test
