// SPDX-License-Identifier: MIT
// The velkmsg tool run as a user runs it: each case spawns the built binary
// with its standard input, output and error on files in a fresh directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct Outcome {
    int status; // the exit status, or 256 + the signal that ended the tool
    std::string out;
    std::string err;
};

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// True when a terminal shown `text` receives no control byte: printable ASCII
// and line ends only.
bool terminalSafe(const std::string &text)
{
    for (char c : text) {
        if (c != '\n' && (c < 0x20 || c >= 0x7f)) {
            return false;
        }
    }
    return true;
}

class Tool : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(testing::TempDir()) / "velkmsg-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "io");
        fs::create_directory(work());
    }
    void TearDown() override { fs::remove_all(root_); }

    // The directory for the files a case reads and writes; nothing else is in it.
    fs::path work() const { return root_ / "work"; }
    std::string at(const std::string &name) const { return (work() / name).string(); }

    std::set<std::string> workFiles() const
    {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(work())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Runs the tool; `stdoutPath` replaces the file that captures its output.
    // `environment_` entries come before the test's own, so they win. The
    // tool starts as a shell starts it: every signal at its default
    // disposition and unblocked, so a write past `fileSizeLimit_` (set in the
    // child, as `ulimit -f` does) or into a closed pipe would kill it unless
    // the tool itself guards against that.
    Outcome velkmsg(const std::vector<std::string> &args, const std::string &input = "",
                    const fs::path &stdoutPath = {})
    {
        fs::path in = root_ / "io" / "in";
        fs::path out = stdoutPath.empty() ? root_ / "io" / "out" : stdoutPath;
        fs::path err = root_ / "io" / "err";
        writeFile(in, input);
        std::vector<std::string> words{VELKMSG_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &entry : environment_) {
            envp.push_back(entry.data());
        }
        for (char **entry = environ; *entry; entry++) {
            envp.push_back(*entry);
        }
        envp.push_back(nullptr);
        int ends[2] = {-1, -1};
        if (pipeReaderTakes_) {
            EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
            if (*pipeReaderTakes_ == 0) {
                close(ends[0]); // gone before the tool starts: even a short output fails
                ends[0] = -1;
            }
        }

        // Between fork and exec the child calls async-signal-safe functions only.
        pid_t pid = fork();
        if (pid == 0) {
            int inFd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
            int outFd = pipeReaderTakes_ ? ends[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
                _exit(126);
            }
            struct sigaction standard{};
            standard.sa_handler = SIG_DFL;
            for (int signal = 1; signal < NSIG; signal++) {
                sigaction(signal, &standard, nullptr); // fails harmlessly for KILL, STOP
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (fileSizeLimit_) {
                rlimit limited{};
                getrlimit(RLIMIT_FSIZE, &limited);
                limited.rlim_cur = fileSizeLimit_;
                setrlimit(RLIMIT_FSIZE, &limited);
            }
            execve(VELKMSG_TOOL, argv.data(), envp.data());
            _exit(127);
        }
        EXPECT_GT(pid, 0) << "cannot start " << VELKMSG_TOOL;
        if (pipeReaderTakes_) {
            // The reader takes what it wants, then goes away.
            close(ends[1]);
            char chunk[4096];
            for (size_t left = *pipeReaderTakes_; left > 0 && ends[0] >= 0;) {
                ssize_t n = read(ends[0], chunk, std::min(left, sizeof chunk));
                if (n <= 0) {
                    break;
                }
                left -= static_cast<size_t>(n);
            }
            if (ends[0] >= 0) {
                close(ends[0]);
            }
        }
        int wstatus = 0;
        if (pid > 0) {
            waitpid(pid, &wstatus, 0);
        }
        // A death by a signal is told apart from any exit status.
        int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 256 + WTERMSIG(wstatus);
        bool outFile = stdoutPath.empty() && !pipeReaderTakes_;
        return Outcome{status, outFile ? readFile(out) : "", readFile(err)};
    }

    std::vector<std::string> environment_;   // NAME=VALUE, for the next runs
    rlim_t fileSizeLimit_ = 0;              // 0: none
    std::optional<size_t> pipeReaderTakes_; // standard output is a pipe whose reader reads this many bytes

private:
    fs::path root_;
};

// ---- encode ------------------------------------------------------------

struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;       // the whole of standard output
    std::string errPart;   // a part of standard error; empty: stderr must be empty
};

void expectCase(const Outcome &got, const Case &want)
{
    EXPECT_EQ(got.status, want.status) << got.err;
    EXPECT_EQ(got.out, want.out);
    if (want.errPart.empty()) {
        EXPECT_EQ(got.err, "");
    } else {
        EXPECT_NE(got.err.find(want.errPart), std::string::npos) << got.err;
    }
    EXPECT_TRUE(terminalSafe(got.err)) << got.err;
}

TEST_F(Tool, EncodeWritesTheBlock)
{
    const Case cases[] = {
        {{"encode", "a=1 2", "b_c=x&y"}, "", 0, "a=1%202&b_c=x%26y\r\n", ""},
        {{"encode", "a=b=c", "e="}, "", 0, "a=b%3Dc&e=\r\n", ""}, // split at the first "="
        {{"encode"}, "", 0, "\r\n", ""},
        {{"encode", "\xe9\x1b=\x7f%+-"}, "", 0, "%E9%1B=%7F%25%2B%2D\r\n", ""},
        {{"encode", "a=1", "--body", "-"}, "B\r\nI\0N"s, 0, "a=1\r\nB\r\nI\0N"s, ""},
        {{"encode", "--body", "-"}, "", 0, "\r\n", ""}, // an empty body adds nothing
        {{"encode", "--", "-x=1"}, "", 0, "%2Dx=1\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        expectCase(velkmsg(c.args, c.input), c);
    }
}

TEST_F(Tool, EncodeRefusalsSayWhyAndWriteNothing)
{
    writeFile(work() / "kept", "old");
    const Case cases[] = {
        {{"encode", "a=1", "a=2"}, "", 65, "", "duplicate field name a"},
        {{"encode", "a=1", "b"}, "", 64, "", "argument 2 \"b\": expected NAME=VALUE"},
        {{"encode", "=x"}, "", 65, "", "empty field name"},
        {{"encode", "a=1", "--body", at("missing")}, "", 66, "", "cannot open"},
        {{"encode", "a=1", "--body", work().string()}, "", 66, "", "cannot read"},
        {{"encode", "a=1", "--body", ""}, "", 66, "", "cannot open \"\""},
        {{"encode", "--json", "-", "a=1"}, "", 64, "", "excludes"},
        {{"encode", "--bogus"}, "", 64, "", "--bogus"},
        {{"encode", "\x1b[2J=1", "\x1b[2J=2"}, "", 65, "", "duplicate field name \\x1b[2J"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        expectCase(velkmsg(c.args, c.input), c);
        for (const char *target : {"new", "kept"}) {
            std::vector<std::string> toFile = c.args;
            toFile.insert(toFile.begin() + 1, {"-o", at(target)});
            expectCase(velkmsg(toFile, c.input), Case{c.args, c.input, c.status, "", c.errPart});
        }
        EXPECT_EQ(workFiles(), std::set<std::string>{"kept"}); // no new file, no temporary left
        EXPECT_EQ(readFile(work() / "kept"), "old");
    }
}

TEST_F(Tool, EncodeToFileReplacesItWhole)
{
    writeFile(work() / "out", "a much longer old content");
    Outcome got = velkmsg({"encode", "-o", at("out"), "a=1"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(readFile(work() / "out"), "a=1\r\n");
    EXPECT_EQ(workFiles(), std::set<std::string>{"out"});

    got = velkmsg({"encode", "-o", (work() / "no-such-dir" / "out").string(), "a=1"});
    EXPECT_EQ(got.status, 73);
}

TEST_F(Tool, AFailedWriteIsReported)
{
    Outcome got = velkmsg({"encode", "a=1"}, "", "/dev/full");
    EXPECT_EQ(got.status, 74);
    EXPECT_NE(got.err.find("cannot write standard output"), std::string::npos) << got.err;
}

// ---- decode and check ----------------------------------------------------

TEST_F(Tool, DecodeListsFieldsWithEveryControlByteEscaped)
{
    std::string body = "\0\x01\x1b[2J\r\nbody bytes beyond sixteen"s;
    std::string block = "a=1%202&b%3Dc=x%3Dy&esc=%1B%5B2J%5C%9B%7F%0D%0A&e=\r\n" + body;
    writeFile(work() / "block", block);
    Outcome got = velkmsg({"decode", at("block")});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "a=1 2\n"
                       "b\\x3dc=x=y\n" // "=" inside a name is escaped: the first "=" splits
                       "esc=\\x1b[2J\\\\\\x9b\\x7f\\x0d\\x0a\n"
                       "e=\n"
                       "body: 33 bytes: 00 01 1b 5b 32 4a 0d 0a 62 6f 64 79 20 62 79 74 ...\n");
    EXPECT_TRUE(terminalSafe(got.out));

    got = velkmsg({"decode"}, "\r\n");
    EXPECT_EQ(got.out, "body: none\n");
    got = velkmsg({"decode", "-"}, "a=1\r\nBIN");
    EXPECT_EQ(got.out, "a=1\nbody: 3 bytes: 42 49 4e\n");
}

TEST_F(Tool, DecodeWritesTheBodyOut)
{
    std::string body = "\0\r\n\r\nX\0"s;
    Outcome got = velkmsg({"decode", "--body-out", at("body")}, "a=1\r\n" + body);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(readFile(work() / "body"), body);

    // No body: an empty file all the same, a new one or an old one emptied.
    writeFile(work() / "old", "old bytes");
    for (const char *name : {"none", "old"}) {
        got = velkmsg({"decode", "--json", "--body-out", at(name)}, "a=1");
        EXPECT_EQ(got.status, 0) << got.err;
        ASSERT_TRUE(fs::is_regular_file(work() / name)) << name;
        EXPECT_EQ(fs::file_size(work() / name), 0u) << name;
    }

    // "-" is standard output, and then the body is the whole output.
    got = velkmsg({"decode", "--body-out", "-"}, "a=1\r\n" + body);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, body);
    got = velkmsg({"encode", "-o", "-", "a=1"});
    EXPECT_EQ(got.out, "a=1\r\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "-"));
}

TEST_F(Tool, CheckAndDecodeExitWithTheDecodersCodeAndPointAtThePair)
{
    struct Row {
        std::string block;
        int status;
        std::string where; // "pair N at byte OFFSET: ", or empty for a fault in no pair
        std::string text;
    };
    const Row rows[] = {
        {"a=1&b=%41\r\nbody", 0, "", ""},
        {"", 1, "", "invalid message body (the input is empty)"}, // the library's text, and why
        {"a=1&b=2&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&", 3, "pair 3 at byte 8: ", "missing '=' in name value pair"},
        {"a=1&&b=2", 3, "pair 2 at byte 4: ", "missing '=' in name value pair"},
        {"&a=1", 3, "pair 1 at byte 0: ", "missing '=' in name value pair"},
        {"a%2=1", 4, "pair 1 at byte 0: ", "Could not decode name"},
        {"a=1&b=%zz\r\n", 5, "pair 2 at byte 4: ", "Could not decode value"},
        {"a=1&bb=2&a=2&c=%zz", 6, "pair 3 at byte 9: ", "Could not add field a"},
        {"x=1&=1", 7, "pair 2 at byte 4: ", "empty name"},
        {"a=1\r&b\r\n&c", 3, "pair 2 at byte 5: ", "missing '=' in name value pair"}, // a lone CR is header
        // The name in the text is the unescaped one: its control bytes are escaped on stderr.
        {"%1B%5D0%3Bx%07%0A=1&%1B%5D0%3Bx%07%0A=2", 6, "pair 2 at byte 20: ",
         "Could not add field \\x1b]0;x\\x07\\x0a"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.block);
        auto expected = [&](const std::string &file) {
            return row.status == 0 ? "" : "velkmsg: " + file + ": " + row.where + row.text + "\n";
        };
        writeFile(work() / "block", row.block);
        expectCase(velkmsg({"check", at("block")}), Case{{}, "", row.status, "", expected(at("block"))});
        expectCase(velkmsg({"check"}, row.block), Case{{}, "", row.status, "", expected("-")});
        if (row.status != 0) {
            expectCase(velkmsg({"decode", "--json"}, row.block), Case{{}, "", row.status, "", expected("-")});
            expectCase(velkmsg({"get", "a"}, row.block), Case{{}, "", row.status, "", expected("-")});
        }
    }
    expectCase(velkmsg({"check", "/dev/null"}), Case{{}, "", 1, "", "velkmsg: /dev/null: invalid message body (the input is empty)\n"});
    expectCase(velkmsg({"check", at("missing")}), Case{{}, "", 66, "", "cannot open"});
}

// Far into a large block, the pair and offset are still exact.
TEST_F(Tool, CheckPointsAtTheFaultInALargeBlock)
{
    std::string block;
    for (int pair = 0; pair < 50000; pair++) {
        block += (pair ? "&f" : "f") + std::to_string(pair) + "=v";
    }
    size_t offset = block.find("&f37777=") + 1;
    block.insert(offset + 7, "%z"); // f37777=%zv
    Outcome got = velkmsg({"check"}, block + "\r\n&&&");
    EXPECT_EQ(got.status, 5);
    EXPECT_EQ(got.err, "velkmsg: -: pair 37778 at byte " + std::to_string(offset) + ": Could not decode value\n");
}

// ---- output targets ---------------------------------------------------------

// The two ways the tool writes a file: a block with -o, a body with --body-out.
struct Writer {
    const char *what;
    std::vector<std::string> args; // the target is appended
    std::string input;
    std::string bytes; // what the target receives
};

const Writer writers[] = {
    {"encode -o", {"encode", "a=1", "-o"}, "", "a=1\r\n"},
    {"decode --body-out", {"decode", "--body-out"}, "a=1\r\nBODY\r\n", "BODY\r\n"},
};

std::vector<std::string> withTarget(const Writer &writer, const std::string &target)
{
    std::vector<std::string> args = writer.args;
    args.push_back(target);
    return args;
}

TEST_F(Tool, WritesThroughASymlinkIntoItsTarget)
{
    for (const Writer &writer : writers) {
        SCOPED_TRACE(writer.what);
        fs::remove_all(work());
        fs::create_directory(work());
        writeFile(work() / "target", "older and longer content");
        fs::create_symlink("target", work() / "link");
        fs::create_symlink("absent", work() / "dangling");
        for (const char *link : {"link", "dangling"}) {
            Outcome got = velkmsg(withTarget(writer, at(link)), writer.input);
            EXPECT_EQ(got.status, 0) << got.err;
            EXPECT_TRUE(fs::is_symlink(work() / link)) << link;
            EXPECT_EQ(readFile(work() / link), writer.bytes) << link;
        }
        EXPECT_EQ(readFile(work() / "target"), writer.bytes);
        EXPECT_EQ(readFile(work() / "absent"), writer.bytes);
    }
}

TEST_F(Tool, KeepsAnExistingFilesModeAndHardLinks)
{
    for (const Writer &writer : writers) {
        SCOPED_TRACE(writer.what);
        fs::remove_all(work());
        fs::create_directory(work());
        writeFile(work() / "private", "older and longer content");
        ASSERT_EQ(chmod(at("private").c_str(), 0600), 0);
        fs::create_hard_link(work() / "private", work() / "other-name");
        Outcome got = velkmsg(withTarget(writer, at("other-name")), writer.input);
        EXPECT_EQ(got.status, 0) << got.err;
        struct stat one{}, two{};
        ASSERT_EQ(stat(at("private").c_str(), &one), 0);
        ASSERT_EQ(stat(at("other-name").c_str(), &two), 0);
        EXPECT_EQ(one.st_mode & 07777, 0600u);
        EXPECT_EQ(one.st_ino, two.st_ino);
        EXPECT_EQ(one.st_nlink, 2u);
        EXPECT_EQ(readFile(work() / "private"), writer.bytes);
    }
}

TEST_F(Tool, ANewFileGetsTheModeThatTheUmaskLeaves)
{
    const std::pair<mode_t, mode_t> rows[] = {{0, 0666}, {022, 0644}, {077, 0600}};
    for (const Writer &writer : writers) {
        for (const auto &[mask, mode] : rows) {
            SCOPED_TRACE(std::string(writer.what) + " umask " + std::to_string(mask));
            fs::remove(work() / "new");
            mode_t saved = umask(mask); // inherited by the tool
            Outcome got = velkmsg(withTarget(writer, at("new")), writer.input);
            umask(saved);
            EXPECT_EQ(got.status, 0) << got.err;
            struct stat status{};
            ASSERT_EQ(stat(at("new").c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, mode);
            EXPECT_TRUE(S_ISREG(status.st_mode));
        }
    }
}

TEST_F(Tool, WritesIntoAFifoItsReaderReads)
{
    for (const Writer &writer : writers) {
        SCOPED_TRACE(writer.what);
        fs::remove(work() / "fifo");
        ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = readFile(work() / "fifo"); });
        Outcome got = velkmsg(withTarget(writer, at("fifo")), writer.input);
        reader.join();
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(received, writer.bytes);
        EXPECT_TRUE(fs::is_fifo(work() / "fifo"));
    }
}

// A device node made here (never one under /dev): the null and full devices.
TEST_F(Tool, WritesIntoADeviceAndLeavesItADevice)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a device node needs root";
    }
    const std::tuple<const char *, dev_t, int> devices[] = {
        {"null", makedev(1, 3), 0}, {"full", makedev(1, 7), 74}};
    for (const auto &[name, number, status] : devices) {
        ASSERT_EQ(mknod(at(name).c_str(), S_IFCHR | 0600, number), 0) << name;
        int probe = open(at(name).c_str(), O_WRONLY);
        if (probe < 0) {
            GTEST_SKIP() << "device nodes cannot be opened here (nodev mount?)";
        }
        close(probe);
        for (const Writer &writer : writers) {
            SCOPED_TRACE(std::string(writer.what) + " " + name);
            Outcome got = velkmsg(withTarget(writer, at(name)), writer.input);
            EXPECT_EQ(got.status, status) << got.err;
            struct stat after{};
            ASSERT_EQ(lstat(at(name).c_str(), &after), 0);
            EXPECT_TRUE(S_ISCHR(after.st_mode));
            EXPECT_EQ(after.st_rdev, number);
        }
    }
}

// Under a file size limit (`ulimit -f`) a failed write removes a file the
// tool created, and leaves an existing one, or a symlink and the target it
// made through it, as the write left them; all exit 74 with a message.
TEST_F(Tool, AFailedWriteRemovesOnlyAFileTheToolCreated)
{
    const std::string value(3000, 'v');
    const Writer bigWriters[] = {
        {"encode -o", {"encode", "a=" + value, "-o"}, "", "a=" + value + "\r\n"},
        {"decode --body-out", {"decode", "--body-out"}, "a=1\r\n" + value, value},
    };
    for (const Writer &writer : bigWriters) {
        SCOPED_TRACE(writer.what);
        fs::remove_all(work());
        fs::create_directory(work());
        writeFile(work() / "old", "old");
        fs::create_symlink("absent", work() / "dangling");
        fileSizeLimit_ = 1000;
        Outcome got = velkmsg(withTarget(writer, at("new")), writer.input);
        EXPECT_EQ(got.status, 74) << got.err;
        EXPECT_NE(got.err.find("cannot write \"" + at("new") + "\": File too large (removed)"), std::string::npos)
            << got.err;
        EXPECT_FALSE(fs::exists(work() / "new"));

        got = velkmsg(withTarget(writer, at("old")), writer.input);
        EXPECT_EQ(got.status, 74) << got.err;
        EXPECT_NE(got.err.find("(left as written so far)"), std::string::npos) << got.err;
        EXPECT_EQ(readFile(work() / "old"), writer.bytes.substr(0, 1000));

        // The target is made through the link, but the link is the user's.
        got = velkmsg(withTarget(writer, at("dangling")), writer.input);
        EXPECT_EQ(got.status, 74) << got.err;
        EXPECT_NE(got.err.find("(left as written so far)"), std::string::npos) << got.err;
        EXPECT_TRUE(fs::is_symlink(work() / "dangling"));
        EXPECT_EQ(readFile(work() / "absent"), writer.bytes.substr(0, 1000));
        fileSizeLimit_ = 0;
    }

    Outcome got = velkmsg({"encode", "-o", work().string(), "a=1"});
    EXPECT_EQ(got.status, 73);
    EXPECT_NE(got.err.find("cannot open"), std::string::npos) << got.err;
}

// A FIFO whose reader goes away early is a failed write like any other: a
// message and 74, not a death by SIGPIPE.
TEST_F(Tool, AFifoWhoseReaderLeavesEarlyIsAFailedWrite)
{
    const std::string value(4 << 20, 'v'); // far more than a pipe holds
    const Writer bigWriters[] = {
        {"encode -o", {"encode", "a=1", "--body", "-", "-o"}, value, ""},
        {"decode --body-out", {"decode", "--body-out"}, "a=1\r\n" + value, ""},
    };
    for (const Writer &writer : bigWriters) {
        SCOPED_TRACE(writer.what);
        fs::remove(work() / "fifo");
        ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
        std::thread reader([&] {
            int fd = open(at("fifo").c_str(), O_RDONLY);
            char some[100];
            EXPECT_GT(read(fd, some, sizeof some), 0);
            close(fd);
        });
        Outcome got = velkmsg(withTarget(writer, at("fifo")), writer.input);
        close(open(at("fifo").c_str(), O_WRONLY | O_NONBLOCK)); // frees a reader the tool never met
        reader.join();
        EXPECT_EQ(got.status, 74) << got.err;
        EXPECT_NE(got.err.find("cannot write \"" + at("fifo") + "\": Broken pipe"), std::string::npos) << got.err;
        EXPECT_TRUE(fs::is_fifo(work() / "fifo"));
    }
}

// Standard output into a pipe whose reader has read enough (`velkmsg ... |
// head -c N`) ends the tool quietly with status 141, whatever writes it.
TEST_F(Tool, StandardOutputToAClosedPipeEndsQuietly)
{
    const std::string value(4 << 20, 'v');
    writeFile(work() / "block", "a=" + value + "\r\n" + value);
    const std::vector<std::string> commands[] = {
        {"encode", "--field-file", "a=" + at("block")},
        {"decode", at("block")},
        {"decode", "--json", at("block")},
        {"decode", "--body-out", "-", at("block")},
        {"get", "a", at("block")},
    };
    for (size_t takes : {0, 1000}) {
        for (const auto &args : commands) {
            SCOPED_TRACE(args[0] + " " + args[1] + " after " + std::to_string(takes));
            pipeReaderTakes_ = takes;
            Outcome got = velkmsg(args);
            pipeReaderTakes_.reset();
            EXPECT_EQ(got.status, 141);
            EXPECT_EQ(got.err, "");
        }
    }
    // Help too; a reader that takes everything sees success.
    pipeReaderTakes_ = 0;
    Outcome got = velkmsg({"--help"});
    EXPECT_EQ(got.status, 141);
    EXPECT_EQ(got.err, "");
    pipeReaderTakes_ = 1 << 30;
    got = velkmsg({"encode", "a=1"});
    pipeReaderTakes_.reset();
    EXPECT_EQ(got.status, 0) << got.err;
}

// What a terminal has received so far.
std::string drain(int master)
{
    std::string received;
    char chunk[256];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 100) == 1 && (ready.revents & POLLIN)) {
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        received.append(chunk, static_cast<size_t>(n));
    }
    return received;
}

// A binary block is not written to a terminal unless forced.
TEST_F(Tool, RefusesToWriteBinaryToATerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal";
    }
    std::string terminal = ptsname(master);
    const std::pair<std::vector<std::string>, int> rows[] = {
        {{"encode", "a=1"}, 64},
        {{"encode", "-f", "a=1"}, 0},
        {{"encode", "-o", at("out"), "a=1"}, 0},
        {{"decode", "--body-out", "-"}, 64},
        {{"decode", "--body-out", "-", "--force"}, 0},
        {{"decode"}, 0}, // the listing is text
    };
    for (const auto &[args, status] : rows) {
        SCOPED_TRACE(args.back());
        Outcome got = velkmsg(args, "a=1\r\nB", terminal);
        EXPECT_EQ(got.status, status) << got.err;
        if (status != 0) {
            EXPECT_NE(got.err.find("refusing to write"), std::string::npos) << got.err;
        }
    }
    drain(master);

    // `get` shows a terminal the value escaped, with a line end.
    Outcome got = velkmsg({"get", "a"}, "a=%1B%5D0%3Bx%07\r\n", terminal);
    EXPECT_EQ(got.status, 0) << got.err;
    std::string shown = drain(master);
    EXPECT_EQ(shown, "\\x1b]0;x\\x07\r\n"); // the terminal turns the line end into CR LF
    close(master);
}

// ---- input limit -------------------------------------------------------------

TEST_F(Tool, InputPastTheLimitIsRefusedWithoutReadingIt)
{
    // A sparse file one byte past the largest block: nothing of it is read.
    {
        std::ofstream(work() / "huge");
    }
    fs::resize_file(work() / "huge", 4294967296u);
    const std::vector<std::string> commands[] = {
        {"check", at("huge")},
        {"decode", at("huge")},
        {"encode", "--body", at("huge")},
        {"encode", "--field-file", "a=" + at("huge")},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(args.front());
        expectCase(velkmsg(args), Case{{}, "", 65, "", "holds more than 4294967295 bytes"});
    }
}

// --max-bytes and --max-fields refuse a block over them with 100 and the
// library's text, the bound named after it, before the decoder sees its
// fields, whatever else is wrong with it.
TEST_F(Tool, BlockLimitsRefuseWithTheirOwnStatus)
{
    const std::string block = "a=1&b=2&&c=%zz\r\nBODY"; // 20 bytes, 4 pairs, bad at pair 3
    const std::string overFields = "velkmsg: -: pair 4 at byte 9: message over decode limit "
                                   "(more than 3 fields, the limit --max-fields sets)\n";
    const std::string overBytes =
        "velkmsg: -: message over decode limit (more than 19 bytes, the limit --max-bytes sets)\n";
    const std::string bad = "velkmsg: -: pair 3 at byte 8: missing '=' in name value pair\n";
    const std::tuple<std::vector<std::string>, int, std::string> rows[] = {
        {{"--max-fields", "3"}, 100, overFields},
        {{"--max-fields", "4"}, 3, bad},
        {{"--max-fields=0"}, 100, "-: pair 1 at byte 0: message over decode limit (more than 0 fields, "},
        {{"--max-fields", "4294967295"}, 3, bad}, // the library's "no limit"
        {{"--max-fields", "18446744073709551615"}, 3, bad},
        {{"--max-bytes", "19"}, 100, overBytes},
        {{"--max-bytes", "20"}, 3, bad},
        {{"--max-bytes", "19", "--max-fields", "3"}, 100, overBytes}, // the bytes, before anything is decoded
        {{"--max-bytes", "-1"}, 64, "--max-bytes: expected a count"},
        {{"--max-fields", "1e3"}, 64, "--max-fields: expected a count"},
        {{"--max-fields", "99999999999999999999"}, 64, "--max-fields: expected a count"},
    };
    for (const char *command : {"check", "decode", "get"}) {
        for (const auto &[options, status, errPart] : rows) {
            std::vector<std::string> args{command};
            args.insert(args.end(), options.begin(), options.end());
            if (std::string(command) == "get") {
                args.push_back("a");
            }
            SCOPED_TRACE(testing::PrintToString(args));
            expectCase(velkmsg(args, block), Case{{}, "", status, "", errPart});
        }
    }
    // Within the bounds a block reads as without them.
    Outcome got = velkmsg({"get", "--max-bytes", "9", "--max-fields", "2", "b"}, "a=1&b=2\r\n");
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "2");
    // Past --max-bytes, the input is not read: a 4 GiB file is refused at once.
    {
        std::ofstream(work() / "huge");
    }
    fs::resize_file(work() / "huge", 4294967295u);
    expectCase(velkmsg({"check", "--max-bytes", "100", at("huge")}),
               Case{{}, "", 100, "", "velkmsg: " + at("huge") +
                                         ": message over decode limit (more than 100 bytes, the limit --max-bytes sets)\n"});
}

// Options that ask for opposite things are refused, not one of them ignored.
TEST_F(Tool, ContradictoryOptionsAreRefused)
{
    const Case cases[] = {
        {{"decode", "--json", "--body-out", "-"}, "a=1\r\nB", 64, "", "--json and --body-out - cannot both"},
        {{"decode", "--body-out", "-", "--json", "-f"}, "a=1\r\nB", 64, "", "--json and --body-out - cannot both"},
        {{"encode", "--json", "-", "--body", "x"}, "", 64, "", "excludes"},
        {{"encode", "--field-file", "a=x", "--json", "-"}, "", 64, "", "excludes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        expectCase(velkmsg(c.args, c.input), c);
    }
    Outcome got = velkmsg({"decode", "--json", "--body-out", at("body")}, "a=1\r\nB");
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(readFile(work() / "body"), "B");
}

// ---- get, check of several files, --field-file ---------------------------------

TEST_F(Tool, GetPrintsValuesRaw)
{
    std::string block = "a=1&b=x%0Ay&c=%01%FF&e=\r\nBODY";
    writeFile(work() / "block", block);
    const Case cases[] = {
        {{"get", "a"}, block, 0, "1", ""},
        {{"get", "c"}, block, 0, "\x01\xff", ""},
        {{"get", "e"}, block, 0, "", ""},
        {{"get", "b", at("block")}, "", 0, "x\ny", ""},
        {{"get", "-n", "a", "-n", "c"}, block, 0, "1\n\x01\xff\n", ""},
        {{"get", "-0", "-n", "b", "-n", "a", at("block")}, "", 0, "x\ny\0" "1\0"s, ""},
        {{"get", "-0", "a"}, block, 0, "1\0"s, ""},
        {{"get", "z"}, block, 101, "", "no field named z"}, // not 1, an empty input's status
        {{"get", "-n", "a", "-n", "z"}, block, 101, "", "no field named z"},
        {{"get", "a"}, "", 1, "", "invalid message body (the input is empty)"},
        {{"get"}, block, 64, "", "expected NAME [FILE]"},
        {{"get", "a", "b", "c"}, block, 64, "", ""},
        {{"get", "a", at("missing")}, "", 66, "", "cannot open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Outcome got = velkmsg(c.args, c.input);
        EXPECT_EQ(got.status, c.status) << got.err;
        EXPECT_EQ(got.out, c.out);
        EXPECT_NE(got.err.find(c.errPart), std::string::npos) << got.err;
    }
}

TEST_F(Tool, CheckReportsEachFailingFileAndExitsWithTheFirst)
{
    writeFile(work() / "good", "a=1\r\n");
    writeFile(work() / "value", "a=%zz");
    writeFile(work() / "pair", "a=1&b");
    Outcome got = velkmsg({"check", at("good"), at("value"), at("missing"), at("pair"), at("good")});
    EXPECT_EQ(got.status, 5);
    EXPECT_EQ(got.err, "velkmsg: " + at("value") + ": pair 1 at byte 0: Could not decode value\n"
                       "velkmsg: cannot open \"" + at("missing") + "\": No such file or directory\n"
                       "velkmsg: " + at("pair") + ": pair 2 at byte 4: missing '=' in name value pair\n");
    got = velkmsg({"check", "-q", at("good"), at("pair"), at("value")});
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(got.err, "");
    got = velkmsg({"check", at("good"), at("good")});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
}

TEST_F(Tool, EncodeTakesFieldValuesFromFilesInCommandLineOrder)
{
    writeFile(work() / "binary", "\x01\xff&=\r\n");
    writeFile(work() / "zero", "a\0b"s);
    const Case cases[] = {
        {{"encode", "a=1", "--field-file", "b=" + at("binary"), "c=3"}, "", 0, "a=1&b=%01%FF%26%3D%0D%0A&c=3\r\n", ""},
        {{"encode", "--field-file", "b=-", "a=1"}, "in", 0, "b=in&a=1\r\n", ""},
        {{"encode", "--field-file=b=-", "--field-file", "c=" + at("binary")}, "", 0, "b=&c=%01%FF%26%3D%0D%0A\r\n", ""},
        {{"encode", "--field-file", "b=-", "--body", "-"}, "", 64, "", "can be read only once"},
        {{"encode", "--field-file", "b=" + at("missing")}, "", 66, "", "cannot open"},
        {{"encode", "--field-file", "b=" + at("zero")}, "", 65, "", "zero byte"},
        {{"encode", "--field-file", "b"}, "", 64, "", "expected NAME=FILE"},
        {{"encode", "a=1", "--field-file", "a=-"}, "2", 65, "", "duplicate field name a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        expectCase(velkmsg(c.args, c.input), c);
    }
}

// ---- text for a UTF-8 terminal --------------------------------------------------

TEST_F(Tool, DecodeShowsUtf8AsItselfInAUtf8Locale)
{
    // é, a C1 control (U+0085), DEL, a cut sequence, Latin-1 é, a four-byte character.
    std::string block = "n%C3%A9=%C3%A9%C2%85%7F%E2%82x%E9%F0%9F%98%80\r\n";
    environment_ = {"LC_ALL=C.UTF-8"};
    Outcome got = velkmsg({"decode"}, block);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "n\xc3\xa9=\xc3\xa9\\xc2\\x85\\x7f\\xe2\\x82x\\xe9\xf0\x9f\x98\x80\nbody: none\n");
    environment_ = {"LC_ALL=C"};
    got = velkmsg({"decode"}, block);
    EXPECT_EQ(got.out, "n\\xc3\\xa9=\\xc3\\xa9\\xc2\\x85\\x7f\\xe2\\x82x\\xe9\\xf0\\x9f\\x98\\x80\nbody: none\n");
    EXPECT_TRUE(terminalSafe(got.out));
}

// ---- JSON ----------------------------------------------------------------

TEST_F(Tool, JsonShowsTextAsStringsAndOtherBytesAsBase64)
{
    Outcome got = velkmsg({"decode", "--json"}, "a=1%202&%E9=&u=%C3%A9%1B\r\nBIN");
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, R"({"fields":[{"name":"a","value":"1 2"},)"
                       R"({"name":{"base64":"6Q=="},"value":""},)"
                       R"({"name":"u","value":"\u00e9\u001b"}],"body":"QklO"})"
                       "\n");
    got = velkmsg({"decode", "--json"}, "\r\n");
    EXPECT_EQ(got.out, "{\"fields\":[],\"body\":null}\n");
}

// Blocks as the encoder writes them come back byte for byte through JSON.
TEST_F(Tool, JsonRoundTripRebuildsTheSameBlock)
{
    const std::string blocks[] = {
        "\r\n",
        "a=\r\n",
        "\r\n\r\n", // no fields; the body is CR LF
        "%E9%FF=%C3%A9\r\n",
        "over=%C0%AF&sur=%ED%A0%80&big=%F4%90%80%80&cut=%E2%82&lat=caf%E9\r\n",
        "emoji=%F0%9F%98%80&del=%7F&esc=%1B&bs=%5C&q=%22%27&ctl=%01%0D%0A\r\n",
        "a=1\r\n\0\r\n\r\n\0X\xff"s,
        "%0D%0A=%0D%0A&%26=%3D\r\n%26=",
        "long=" + std::string(600, 'v') + "\r\n" + std::string(1000, '\0'),
    };
    for (const std::string &block : blocks) {
        SCOPED_TRACE(block.substr(0, 80));
        writeFile(work() / "block", block);
        Outcome json = velkmsg({"decode", "--json", at("block")});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_TRUE(terminalSafe(json.out)) << json.out;
        Outcome back = velkmsg({"encode", "--json", "-"}, json.out);
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, block);
    }
}

// Any other valid block comes back as the encoder's form of the same message.
TEST_F(Tool, JsonRoundTripOfOtherBlocksGivesTheEncodersForm)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a=1", "a=1\r\n"},                   // no header end
        {"a=1\r\n", "a=1\r\n"},               // an empty body is no body
        {"a=1&", "a=1\r\n"},                  // a closing "&"
        {"a=%e9&%62=b", "a=%E9&b=b\r\n"},     // lowercase and needless escapes
        {"a=1+2 -.~", "a=1%2B2%20%2D%2E%7E\r\n"},
        {"a=x%00y&b=p\0q"s, "a=x&b=p\r\n"},   // a zero byte ends the text
        {"a=x\ry\r\nB", "a=x%0Dy\r\nB"},
    };
    for (const auto &[block, canonical] : cases) {
        SCOPED_TRACE(block);
        Outcome json = velkmsg({"decode", "--json"}, block);
        ASSERT_EQ(json.status, 0) << json.err;
        Outcome back = velkmsg({"encode", "--json", "-"}, json.out);
        EXPECT_EQ(back.out, canonical);
    }
}

TEST_F(Tool, EncodeJsonRefusesWhatItCannotRebuildExactly)
{
    const std::pair<std::string, std::string> cases[] = {
        {"not json", "parse error"},
        {"[]", "\"fields\" array"},
        {R"({"feilds":[]})", "\"fields\" array"},
        {R"({"fields":[],"body":null,"extra":1})", "unknown member \"extra\""},
        {R"({"fields":[{"name":"a"}]})", "field 0 must be an object with \"name\" and \"value\""},
        {R"({"fields":[{"name":"a","value":"1","x":2}]})", "field 0 has an unknown member"},
        {R"({"fields":[{"name":1,"value":"x"}]})", "field 0 name must be a string"},
        {R"({"fields":[{"name":"a","value":"x\u0000y"}]})", "zero byte"},
        {R"({"fields":[{"name":{"base64":"AGE="},"value":""}]})", "zero byte"},
        {R"({"fields":[{"name":{"base64":"6Q="},"value":""}]})", "field 0 name is not valid base64"},
        {R"({"fields":[{"name":{"base64":"6Q==","x":1},"value":""}]})", "must be a string or"},
        {R"({"fields":[{"name":"a","value":"1"},{"name":"a","value":"2"}]})", "field 1: duplicate field name a"},
        {R"({"fields":[{"name":"","value":"1"}]})", "empty field name"},
        {R"({"fields":[],"body":"QQ=x"})", "body is not valid base64"},
        {R"({"fields":[],"body":{"base64":"QQ=="}})", "body must be a base64 string"},
        {"{\"fields\":[{\"name\":\"\xe9\",\"value\":\"\"}]}", "parse error"}, // raw bytes, not UTF-8
        {R"({"fields":[{"name":"a","value":"1"}],"fields":[]})", "repeated key \"fields\" at fields"},
        {R"({"body":null,"fields":[],"body":"QQ=="})", "repeated key \"body\" at body"},
        {R"({"fields":[{"name":"a","value":"1"},{"name":"b","value":"2","name":"c"}]})",
         "repeated key \"name\" at fields[1].name"},
        {R"({"fields":[{"name":{"base64":"YQ==","base64":"Yg=="},"value":""}]})",
         "repeated key \"base64\" at fields[0].name.base64"},
    };
    for (const auto &[document, errPart] : cases) {
        SCOPED_TRACE(document);
        expectCase(velkmsg({"encode", "--json", "-", "-o", at("out")}, document),
                   Case{{}, "", 65, "", errPart});
        EXPECT_TRUE(workFiles().empty());
    }
}

// Nesting past what the document can need is refused where it passes the
// bound, however deep the rest goes.
TEST_F(Tool, EncodeJsonRefusesDeepNesting)
{
    std::string inside;
    for (int level = 0; level < 64; level++) {
        inside += "{\"a\":";
    }
    const std::pair<std::string, std::string> cases[] = {
        {std::string(200000, '[') + std::string(200000, ']'),
         "JSON: nested deeper than 64 levels at [0][0][0][0][0][0][0][0]"},
        {"{\"fields\":[{\"name\":{\"base64\":" + std::string(100000, '['), "at fields[0].name.base64[0][0]"},
        {inside + "{}" + std::string(64, '}'), "at a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a"},
    };
    for (const auto &[document, errPart] : cases) {
        SCOPED_TRACE(document.substr(0, 40));
        expectCase(velkmsg({"encode", "--json", "-"}, document), Case{{}, "", 65, "", errPart});
    }
    // Just within the bound it is the document's shape that is refused.
    Outcome got = velkmsg({"encode", "--json", "-"}, std::string(64, '[') + std::string(64, ']'));
    EXPECT_EQ(got.status, 65);
    EXPECT_NE(got.err.find("expected an object"), std::string::npos) << got.err;
}

// ---- batch ------------------------------------------------------------------

// Hex of `text`, as batch's requests and answers write bytes.
std::string hex(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// One run answers every line in order, a bad line too, and goes on after it.
TEST_F(Tool, BatchAnswersEachLineInOrder)
{
    const std::string missingEquals = hex("missing '=' in name value pair");
    const std::string overLimit = hex("message over decode limit");
    struct Line {
        std::string request;
        std::string answer; // the whole answer, or for a refusal a part of its reason
    };
    const Line lines[] = {
        {R"({"op":"encode","fields":[["61","312032"],["625f63","782679"]],"body":"42494e"})",
         R"({"block":"613d312532303226625f633d78253236790d0a42494e"})"},
        {R"({"op":"encode","fields":[],"body":null})", R"({"block":"0d0a"})"},
        {R"({"op":"encode","fields":[["4E","4f"]],"body":""})", R"({"block":"4e3d4f0d0a"})"},
        {R"({"op":"decode","block":"613d31266231"})",
         R"({"error":{"code":3,"text":")" + missingEquals + R"(","pair":2,"offset":4}})"},
        {R"({"op":"decode","block":"613d25323026623d0d0a58"})", R"({"fields":[["61","20"],["62",""]],"body":"58"})"},
        {R"({"op":"decode","block":"613d310d0a"})", R"({"fields":[["61","31"]],"body":null})"},
        {R"({"op":"decode","block":""})",
         R"({"error":{"code":1,"text":")" + hex("invalid message body") + R"(","pair":null,"offset":null}})"},
        {R"({"op":"decode","block":"613d3126623d320d0a","limits":{"maxFields":1}})",
         R"({"error":{"code":8,"text":")" + overLimit + R"(","pair":2,"offset":4}})"},
        {R"({"op":"decode","block":"613d310d0a","limits":{"maxBytes":4,"maxFields":5}})",
         R"({"error":{"code":8,"text":")" + overLimit + R"(","pair":null,"offset":null}})"},
        {R"({"op":"decode","block":"613d310d0a","limits":{"maxBytes":5,"maxFields":1}})",
         R"({"fields":[["61","31"]],"body":null})"},
        // What encode refuses, named as encode names it; a refusal is ASCII.
        {R"({"op":"encode","fields":[["","31"]],"body":null})", "field 0: empty field name"},
        {R"({"op":"encode","fields":[["1bff","31"],["1bff","32"]],"body":null})",
         R"(field 1: duplicate field name \u001b\ufffd)"},
        {R"({"op":"encode","fields":[["61","3100"]],"body":null})", "zero byte"},
        // Lines that are no request.
        {"", "parse error"},
        {"not json", "parse error"},
        {"\xe9\x1b", R"(last read: '\ufffd')"},
        {"[]", "a request is a JSON object"},
        {R"({"op":"sign","block":""})", R"(unknown \"op\" \"sign\")"},
        {R"({"block":"00"})", "key 'op' not found"},
        {R"({"op":"encode","fields":[]})", "key 'body' not found"},
        {R"({"op":"encode","fields":{"61":"31"},"body":null})", R"(\"fields\" must be an array of [name, value])"},
        {R"({"op":"encode","fields":[["61"]],"body":null})", R"(\"fields\" must be an array of [name, value])"},
        {R"({"op":"encode","fields":[["61",49]],"body":null})", "a value must be a string of hex digit pairs"},
        {R"({"op":"decode","block":"613"})", R"(\"block\" must be a string of hex digit pairs)"},
        {R"({"op":"decode","block":"6g"})", R"(\"block\" must be a string of hex digit pairs)"},
        {R"({"op":"decode","block":"","limits":[]})", R"(\"limits\" must be an object)"},
        {R"({"op":"decode","block":"","limits":{"maxBytes":-1}})", "whole numbers from 0 up"},
        {R"({"op":"decode","block":"","limits":{"maxbytes":1}})", "whole numbers from 0 up"},
        {R"({"op":"encode","fields":[[["61"],"31"]],"body":null})", "nests arrays and objects at most 3 deep"},
        {std::string(200000, '[') + std::string(200000, ']'), "nests arrays and objects at most 3 deep"},
        // Still answering after all that.
        {R"({"op":"decode","block":"0d0a"})", R"({"fields":[],"body":null})"},
    };
    std::string input;
    for (const Line &line : lines) {
        input += line.request + "\n";
    }
    input.pop_back(); // a last line without its line end is read all the same

    Outcome got = velkmsg({"batch"}, input);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(terminalSafe(got.out)) << got.out;
    std::vector<std::string> answers;
    for (size_t start = 0, end; (end = got.out.find('\n', start)) != std::string::npos; start = end + 1) {
        answers.push_back(got.out.substr(start, end - start));
    }
    ASSERT_EQ(answers.size(), std::size(lines)) << got.out;
    for (size_t i = 0; i < answers.size(); i++) {
        SCOPED_TRACE(lines[i].request.substr(0, 80));
        if (lines[i].answer.starts_with('{')) {
            EXPECT_EQ(answers[i], lines[i].answer);
        } else {
            EXPECT_TRUE(answers[i].starts_with(R"({"refused":")")) << answers[i];
            EXPECT_NE(answers[i].find(lines[i].answer), std::string::npos) << answers[i];
        }
    }
}

// ---- help and version ------------------------------------------------------

TEST_F(Tool, HelpAndVersion)
{
    for (const char *command : {"encode", "decode", "check", "batch"}) {
        Outcome got = velkmsg({command, "--help"});
        EXPECT_EQ(got.status, 0);
        EXPECT_NE(got.out.find("velkmsg " + std::string(command)), std::string::npos) << got.out;
    }
    Outcome got = velkmsg({"--help"});
    EXPECT_EQ(got.status, 0);
    EXPECT_NE(got.out.find("Exit status"), std::string::npos) << got.out;
    got = velkmsg({"--version"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, VELKMSG_VERSION "\n");
    // The user's own command may name a full device as its output.
    for (const char *flag : {"--help", "--version"}) {
        got = velkmsg({flag}, "", "/dev/full");
        EXPECT_EQ(got.status, 74) << flag;
        EXPECT_NE(got.err.find("cannot write standard output"), std::string::npos) << got.err;
    }
    got = velkmsg({"get", "--help"});
    EXPECT_EQ(got.status, 0);
    EXPECT_NE(got.out.find("Usage: velkmsg get [OPTIONS] [NAME] [FILE]\n"), std::string::npos) << got.out;
    got = velkmsg({});
    EXPECT_EQ(got.status, 64);
    EXPECT_NE(got.err.find("subcommand"), std::string::npos) << got.err;
}

} // namespace

namespace {

// The manual page names every command, every option each command's help
// lists, and every exit status the help gives.
TEST_F(Tool, ManualPageCoversEveryCommandOptionAndExitStatus)
{
    std::string page = readFile(VELKMSG_MANPAGE);
    ASSERT_FALSE(page.empty());
    Outcome top = velkmsg({"--help"});
    std::string commands = top.out.substr(top.out.find("Subcommands:"));
    std::regex command("\n  ([a-z]+) ");
    int seen = 0;
    for (auto it = std::sregex_iterator(commands.begin(), commands.end(), command); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        seen++;
        EXPECT_NE(page.find("\\fB" + name + "\\fR\n"), std::string::npos) << name;
        std::string help = velkmsg({name, "--help"}).out;
        // Option lines: "  -o,--output FILE ..." or "  --json ...".
        std::regex option("\\n  (-[a-z0-9]|--[a-z-]+)(,(--[a-z-]+))?");
        int options = 0;
        for (auto o = std::sregex_iterator(help.begin(), help.end(), option); o != std::sregex_iterator(); ++o) {
            for (size_t group : {1u, 3u}) {
                std::string flag = (*o)[group];
                if (flag.empty() || flag == "-h") {
                    continue; // CLI11's short form of --help
                }
                options++;
                EXPECT_NE(page.find("\\fB" + flag + "\\fR"), std::string::npos) << name << " " << flag;
            }
        }
        EXPECT_GE(options, name == "batch" ? 1 : 2) << help; // batch has --help alone
    }
    EXPECT_EQ(seen, 5);
    std::string footer = top.out.substr(top.out.find("Exit status"));
    std::regex status("\\b([0-9]+)\\b");
    for (auto it = std::sregex_iterator(footer.begin(), footer.end(), status); it != std::sregex_iterator(); ++it) {
        std::string number = (*it)[1];
        EXPECT_NE(page.find("\\fB" + number + "\\fR"), std::string::npos) << number;
    }
}

} // namespace
