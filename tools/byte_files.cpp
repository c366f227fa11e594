#include "byte_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "exit_codes.h"

namespace {

std::string quoted(const std::string &path)
{
    return "\"" + path + "\"";
}

std::string describe(const std::string &what, const std::string &where, int error)
{
    return what + " " + where + ": " + strerror(error);
}

// Writes all of `bytes` to `fd`; false with errno set when a write fails.
bool writeAll(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The mode a plain open(O_CREAT, 0666) would give: mkstemp makes files 0600.
mode_t defaultFileMode() noexcept
{
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

} // namespace

std::string readInput(const std::string &path)
{
    bool standardInput = path == "-";
    int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError(exitNoInput, describe("cannot open", quoted(path), errno));
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int error = errno;
            if (!standardInput) {
                close(fd);
            }
            throw ToolError(exitNoInput, describe("cannot read", standardInput ? "standard input" : quoted(path), error));
        }
        if (n == 0) {
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    if (!standardInput) {
        close(fd);
    }
    return bytes;
}

void writeOutput(const std::string &path, std::string_view bytes)
{
    if (path == "-") {
        if (!writeAll(STDOUT_FILENO, bytes)) {
            throw ToolError(exitIoError, describe("cannot write", "standard output", errno));
        }
        return;
    }
    std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path().empty() ? "." : target.parent_path();
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = (directory / hidden).string();
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw ToolError(exitCannotCreate, describe("cannot create a file beside", quoted(path), errno));
    }
    bool written = writeAll(fd, bytes) && fchmod(fd, defaultFileMode()) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(temporary.data());
        throw ToolError(exitIoError, describe("cannot write", quoted(path), error));
    }
    if (rename(temporary.data(), path.c_str()) != 0) {
        error = errno;
        unlink(temporary.data());
        throw ToolError(exitCannotCreate, describe("cannot create", quoted(path), error));
    }
}
