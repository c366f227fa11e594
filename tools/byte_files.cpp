// SPDX-License-Identifier: MIT
#include "byte_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

[[noreturn]] void tooLarge(const std::string &where, const InputLimit &limit)
{
    if (!limit.refusal.empty()) {
        throw ToolError(limit.code, limit.refusal);
    }
    throw ToolError(limit.code,
                    where + " holds more than " + std::to_string(limit.bytes) + " bytes, the most a block can hold");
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

// Closes `fd` on every path out of a read.
struct OpenedInput {
    int fd;
    bool owned;
    ~OpenedInput()
    {
        if (owned) {
            close(fd);
        }
    }
};

struct OpenedOutput {
    int fd;
    bool created; // a new regular file this call made
};

// Opens what `path` names for writing. O_EXCL first tells a file made here
// from one that was there: only the former may be removed after a failure.
OpenedOutput openOutput(const std::string &path)
{
    constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 8; attempt++) {
        int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            return {fd, true};
        }
        if (errno != EEXIST) {
            break;
        }
        // There already: a file, device or FIFO, or a symlink (O_EXCL does not
        // follow one), written through as it is. O_TRUNC leaves a device or
        // FIFO alone.
        fd = open(path.c_str(), flags | O_TRUNC);
        if (fd >= 0) {
            return {fd, false};
        }
        if (errno != ENOENT) {
            break;
        }
        // A symlink whose target does not exist: create the target, as curl -o
        // does. Whether it raced with another writer cannot be told, so it is
        // not removed after a failure (and the link, which the path names,
        // never is).
        fd = open(path.c_str(), flags | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) {
            return {fd, false};
        }
        if (errno != ENOENT) {
            break;
        }
        // The path vanished between two calls: try again.
    }
    throw ToolError(exitCannotCreate, describe("cannot open", quoted(path), errno));
}

} // namespace

std::string readInput(const std::string &path, const InputLimit &limit)
{
    bool standardInput = path == "-";
    std::string where = standardInput ? "standard input" : quoted(path);
    OpenedInput input{standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC),
                      !standardInput};
    if (input.fd < 0) {
        input.owned = false;
        throw ToolError(exitNoInput, describe("cannot open", where, errno));
    }
    struct stat status{};
    if (fstat(input.fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
        static_cast<unsigned long long>(status.st_size) > limit.bytes) {
        tooLarge(where, limit);
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        // One byte more than the limit allows is enough to know it is passed.
        size_t room = limit.bytes - bytes.size() + 1;
        ssize_t n = read(input.fd, chunk, room < sizeof chunk ? room : sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw ToolError(exitNoInput, describe("cannot read", where, errno));
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(chunk, static_cast<size_t>(n));
        if (bytes.size() > limit.bytes) {
            tooLarge(where, limit);
        }
    }
}

void writeOutput(const std::string &path, std::string_view bytes)
{
    if (path == "-") {
        if (!writeAll(STDOUT_FILENO, bytes)) {
            if (errno == EPIPE) {
                throw ToolError(exitClosedPipe, "");
            }
            throw ToolError(exitIoError, describe("cannot write", "standard output", errno));
        }
        return;
    }
    OpenedOutput output = openOutput(path);
    bool written = writeAll(output.fd, bytes);
    int error = errno;
    if (close(output.fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        if (output.created) {
            unlink(path.c_str());
        }
        throw ToolError(exitIoError, describe("cannot write", quoted(path), error) +
                                         (output.created ? " (removed)" : " (left as written so far)"));
    }
}

bool standardOutputIsTerminal() noexcept
{
    return isatty(STDOUT_FILENO) == 1;
}
