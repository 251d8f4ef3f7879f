// The system interface on Windows (built with MinGW-w64 here, and meant for any Windows
// compiler). Windows hands a program its command line as UTF-16, so files are opened by the
// names Qt gives, never by bytes.

#include "platform/system.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <iterator>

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

// Standard output or standard error where it is a console, which shows the bytes written to it in
// its code page (437, say, where words beyond ASCII come out garbled) and UTF-16 text as it is.
// Written from one thread at a time, as the program writes its output.
struct Console {
    explicit Console(int fd)
    {
        const HANDLE stream = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        DWORD mode = 0;
        if (stream != INVALID_HANDLE_VALUE && GetConsoleMode(stream, &mode))
            handle = stream;
    }
    HANDLE handle = nullptr; // null: not a console
    char pending[4] = {}; // the start of a sequence that the last write ended in
    std::size_t pendingSize = 0;
};

Console &consoleOf(std::FILE *stream)
{
    static Console output(1);
    static Console error(2);
    return stream == stderr ? error : output;
}

// How many bytes of text, from its start, hold no sequence that the end cuts off.
std::size_t completeUtf8(const char *text, std::size_t size)
{
    // A sequence is at most four bytes: a lead byte and three continuation bytes (10xxxxxx).
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = uchar(text[size - back]);
        if ((byte & 0xc0) == 0x80)
            continue;
        const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// Writes the UTF-8 text to console as UTF-16, in slices; a sequence cut off at the end waits for
// the next write. A malformed sequence is shown as U+FFFD.
bool writeToConsole(Console &console, const char *text, std::size_t size)
{
    constexpr std::size_t sliceSize = 8192;
    char slice[sizeof console.pending + sliceSize];
    wchar_t wide[sizeof slice]; // UTF-16 takes no more code units than UTF-8 takes bytes
    while (size > 0) {
        std::memcpy(slice, console.pending, console.pendingSize);
        const std::size_t taken = qMin(size, sliceSize);
        std::memcpy(slice + console.pendingSize, text, taken);
        const std::size_t filled = console.pendingSize + taken;
        text += taken;
        size -= taken;
        const std::size_t complete = completeUtf8(slice, filled);
        console.pendingSize = filled - complete;
        std::memcpy(console.pending, slice + complete, console.pendingSize);
        if (complete == 0)
            continue;
        const int units = MultiByteToWideChar(CP_UTF8, 0, slice, int(complete), wide, int(std::size(wide)));
        if (units <= 0) {
            errno = EIO;
            return false;
        }
        for (DWORD done = 0; done < DWORD(units);) {
            DWORD written = 0;
            if (!WriteConsoleW(console.handle, wide + done, DWORD(units) - done, &written, nullptr) || written == 0) {
                errno = EIO;
                return false;
            }
            done += written;
        }
    }
    return true;
}

// Standard input as the input file, for the name /dev/stdin.
System::OpenFailure openStandardInput(QFile &file)
{
    const HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    if (input == INVALID_HANDLE_VALUE)
        return System::OpenFailure::NotFound; // as a closed standard input is on Linux
    // A pipe or a file is read as its bytes. A console is left in text mode, where Ctrl+Z ends the
    // input.
    if (GetFileType(input) != FILE_TYPE_CHAR)
        _setmode(0, _O_BINARY);
    return file.open(0, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::DontCloseHandle)
            ? System::OpenFailure::None
            : System::OpenFailure::NotReadable;
}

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

void System::releaseMemory(void *address, std::size_t bytes)
{
    // Memory of the C run-time's heap cannot be decommitted page by page.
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
    if (name == QLatin1String("/dev/stdin"))
        return openStandardInput(file);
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

bool System::writeText(std::FILE *stream, const char *data, std::size_t size)
{
    Console &console = consoleOf(stream);
    if (!console.handle)
        return std::fwrite(data, 1, size, stream) == size;
    // Whatever the C library holds goes first.
    return std::fflush(stream) == 0 && writeToConsole(console, data, size);
}

bool System::isBrokenPipe(int error)
{
    // A write to a pipe fails for no other reason than a reader that closed it, which the C
    // run-time seldom reports as EPIPE: a closing pipe (ERROR_NO_DATA) as EINVAL, and a write that
    // the pipe took only in part by whatever error code an earlier call left (under Wine, EBADF).
    const HANDLE output = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    return error == EPIPE || (output != INVALID_HANDLE_VALUE && GetFileType(output) == FILE_TYPE_PIPE);
}

void System::reportFileSizeLimitAsError()
{
    // Windows has no file size limit that ends a process by a signal: a write that does not fit
    // fails with an error (a full disk, a quota), which is reported like any other.
}
