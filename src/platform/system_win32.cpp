// The system interface on Windows (built with MinGW-w64 here, and meant for any Windows
// compiler). Windows hands a program its command line as UTF-16, so files are opened by the
// names Qt gives, never by bytes.

#include "platform/system.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#if defined(__MINGW32__)
// The MinGW run-time's wildcard switch: nonzero when the program links CRT_glob.o, which makes
// the run-time expand wildcards in argv, and the wide arguments below with it.
extern "C" int _dowildcard;

// The C run-time's own splitting of the wide command line (msvcrt.dll exports it; MinGW's
// headers declare it only for its start-up code).
struct LexitallyStartupInfo {
    int newMode;
};
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment,
                                                            int expandWildcards, LexitallyStartupInfo *info);
#endif

namespace {

HANDLE nativeHandle(const QFile &file)
{
    return file.handle() < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
}

// Seconds between 1601-01-01, where a FILETIME counts from, and the Unix epoch.
constexpr qint64 epochOffsetSeconds = 11644473600;

// ticks: of 100 ns since 1601-01-01.
qint64 nanosecondsSinceEpoch(qint64 ticks)
{
    return (ticks - epochOffsetSeconds * 10000000) * 100;
}

qint64 nanosecondsSinceEpoch(const FILETIME &time)
{
    return nanosecondsSinceEpoch(qint64((quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime));
}

// A read at an offset on a handle opened for ordinary (synchronous) input moves the handle's file
// pointer, which the serial reader goes on from, and the system serialises all requests on such
// a handle. Each read therefore opens the file once more, with a pointer of its own, so that
// reads on several threads run side by side and leave the input's pointer where it was.
struct OwnReadHandle {
    explicit OwnReadHandle(HANDLE file)
        : handle(ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0))
    {
    }
    ~OwnReadHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    OwnReadHandle(const OwnReadHandle &) = delete;
    OwnReadHandle &operator=(const OwnReadHandle &) = delete;
    HANDLE handle;
};

} // namespace

int System::availableProcessors()
{
    static const int processors = [] {
        DWORD_PTR process = 0, system = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
            return 1; // one thread is safe where the affinity cannot be told
        // The mask covers the processor group the process runs in, up to 64 processors.
        int count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }();
    return processors;
}

// Threads stay where Windows puts them.
int System::processorToStartOn()
{
    return -1;
}

void System::settleOnProcessor(int, int) noexcept { }

System::FileState System::fileState(const QFile &file)
{
    const HANDLE handle = nativeHandle(file);
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK
        || !GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return {};
    const qint64 size = qint64((quint64(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    // The change time, which the system sets on every write and every change of the file's
    // times; where the file system does not keep it, the size and modification time alone tell.
    FILE_BASIC_INFO basic;
    qint64 changed = 0;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0)
        changed = nanosecondsSinceEpoch(basic.ChangeTime.QuadPart);
    return {size, nanosecondsSinceEpoch(information.ftLastWriteTime), changed};
}

qint64 System::readAt(const QFile &file, char *data, qint64 size, qint64 offset)
{
    const HANDLE source = nativeHandle(file);
    if (source == INVALID_HANDLE_VALUE)
        return -1;
    const OwnReadHandle own(source);
    if (own.handle == INVALID_HANDLE_VALUE)
        return -1;
    qint64 done = 0;
    while (done < size) {
        const qint64 at = offset + done;
        OVERLAPPED overlapped{};
        overlapped.Offset = DWORD(quint64(at) & 0xffffffffu);
        overlapped.OffsetHigh = DWORD(quint64(at) >> 32);
        const DWORD wanted = DWORD(qMin<qint64>(size - done, qint64(1) << 30));
        DWORD n = 0;
        if (!ReadFile(own.handle, data + done, wanted, &n, &overlapped)) {
            // A read that starts at or beyond the end reports the end as an error.
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void System::adviseHugePages(void *address, std::size_t bytes)
{
    // Windows gives large pages only to a process holding the privilege to lock memory, and only
    // for memory allocated as such from the start; there is nothing to advise afterwards.
    Q_UNUSED(address);
    Q_UNUSED(bytes);
}

void System::tuneAllocator()
{
    // The C run-time allocates from the process heap, whose low-fragmentation front end needs no
    // settings for many threads or for large blocks.
}

QStringList System::commandLineArguments()
{
#if defined(__MINGW32__)
    // Qt rebuilds QCoreApplication::arguments() from the wide command line, so a wildcard that
    // the run-time expanded in argv reaches it unexpanded. The run-time's wide splitting expands
    // it just as argv was, whole names included: an ANSI argv would have lost the letters beyond
    // the code page.
    int count = 0;
    wchar_t **arguments = nullptr;
    wchar_t **environment = nullptr;
    LexitallyStartupInfo info{0};
    if (__wgetmainargs(&count, &arguments, &environment, _dowildcard, &info) >= 0 && arguments) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << QString::fromWCharArray(arguments[i]);
        return list;
    }
#endif
    return QCoreApplication::arguments();
}

System::OpenFailure System::openInputFile(const QString &name, const QByteArray &bytes, QFile &file)
{
    Q_UNUSED(bytes);
    // Others may go on writing or even delete the file while it is read, as on POSIX systems; a
    // program that holds it open without sharing it for reading makes it unreadable. A directory
    // cannot be opened this way (access is denied), and is not readable.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(name.utf16()), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: // an unexpanded wildcard, say
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY:
            return OpenFailure::NotFound;
        default:
            return OpenFailure::NotReadable;
        }
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(handle);
        return OpenFailure::NotReadable;
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return OpenFailure::NotReadable;
    }
    return OpenFailure::None;
}

bool System::standardOutputIsTerminal()
{
    // The C run-time's isatty() is true of any character device, the null device among them.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void System::holdClosedOutputs()
{
    // A descriptor that is not open would be handed to the next file opened, which would then
    // receive the program's output; it is held by the null device, opened for reading only.
    for (int fd : {1, 2}) {
        if (_get_osfhandle(fd) == -1) {
            const int held = _open("NUL", _O_RDONLY | _O_BINARY);
            if (held != fd && held != -1)
                _close(held);
        }
    }
    // The reports are UTF-8 bytes with line feeds, as on other systems; in text mode the
    // run-time would write a carriage return before every line feed.
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

void System::reportFileSizeLimitAsError()
{
    // Windows has no file size limit that ends a process by a signal: a write that does not fit
    // fails with an error (a full disk, a quota), which is reported like any other.
}
