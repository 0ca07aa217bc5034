// Runs the built program as a user runs it, in a directory of its own:
// arguments, standard streams, exit status and reports.
#pragma once

#include "pictures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace test {

// The program under test; SPUCONV_LAUNCHER, when set, runs it (as "wine").
inline const char *program() {
    const char *path = std::getenv("SPUCONV_PROGRAM");
    return path != nullptr ? path : SPUCONV_PROGRAM;
}

// Whether the program under test is the Windows program, run by Wine.
inline bool under_wine() {
    return std::getenv("SPUCONV_LAUNCHER") != nullptr;
}

inline void write_file(const std::string &path, const std::string &bytes) {
    std::FILE *stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    ASSERT_EQ(std::fclose(stream), 0);
}

struct result {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    long input_offset = -1; // where the standard input file was left
};

struct run_options {
    std::string input = "/dev/null";  // the file on standard input
    std::string output;               // a file for standard output, else captured
    bool close_output = false;        // run with standard output closed
    int pipe_reader_quits_after = -1; // standard output a pipe, closed after this many bytes
    bool ignore_sigpipe = false;
    std::string directory;       // where to run, else here
    int umask = -1;              // the umask to run under, else the test's
    bool unprivileged = false;   // run as nobody (when the test runs as root)
    std::string named;           // run as a copy of the program of this file name
    long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, else none
    long open_file_limit = -1;   // RLIMIT_NOFILE, else the test's
    int terminate_after_ms = -1; // send stop_signal after this long
    int stop_signal = SIGTERM;
    int ignored_signal = 0;       // a signal ignored as the program starts, as under nohup
    bool append_output = false;   // the output file opened to append, as >> does
    bool terminal_input = false;  // standard input a terminal (a pseudo-terminal)
    bool terminal_output = false; // standard output a terminal
    bool terminal_error = false;  // standard error a terminal, whose output becomes err
};

class Program : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        char pattern[] = "/tmp/spuconv-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        chmod(pattern, 0755); // for the cases run as nobody
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string file(const std::string &name, const std::string &bytes) {
        const std::string path = dir + "/" + name;
        write_file(path, bytes);
        return path;
    }

    // The program never fails without a line of why: under Wine, a failure
    // without words is Wine's, which now and then starts nothing for a
    // moment (its own errors silenced), and the run is made again, once.
    result run(const std::vector<std::string> &arguments, const run_options &options = {}) {
        result r = run_once(arguments, options);
        const bool repeatable = options.pipe_reader_quits_after < 0 &&
                                options.terminate_after_ms < 0 && !options.terminal_input &&
                                !options.terminal_output && !options.terminal_error;
        if (under_wine() && repeatable && r.status != 0 && r.err.empty()) {
            std::fprintf(stderr, "Wine ran nothing (status %d, no words): again\n", r.status);
            sleep(2);
            r = run_once(arguments, options);
        }
        return r;
    }

    // A copy of the program, runnable by anyone, in a folder of the test's
    // directory.
    std::string copy_of_program(const std::string &folder, const std::string &name) {
        const std::string path = dir + "/" + folder, copy = path + "/" + name;
        mkdir(path.c_str(), 0755);
        write_file(copy, read_file(program()));
        chmod(copy.c_str(), 0755);
        return copy;
    }

    result run_once(const std::vector<std::string> &arguments, const run_options &options) {
        const std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
        const int in = open(options.input.c_str(), O_RDONLY);
        EXPECT_GE(in, 0) << options.input;
        std::vector<std::string> words;
        if (const char *launcher = std::getenv("SPUCONV_LAUNCHER")) words.push_back(launcher);
        words.push_back(program());
        if (options.unprivileged && geteuid() == 0) {
            // Nobody may not reach the build tree (a checkout in root's home):
            // a copy of the program in the test's own directory runs instead.
            // (Named spuconv, as its reports name it.)
            words.back() = copy_of_program(".as-nobody", "spuconv");
        }
        if (!options.named.empty()) words.back() = copy_of_program(".named", options.named);
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        int pipe_ends[2] = {-1, -1};
        if (options.pipe_reader_quits_after >= 0) {
            EXPECT_EQ(pipe(pipe_ends), 0);
        }
        int terminal = -1; // the pseudo-terminal's controlling side
        // Its program's side, opened here, not by the child: a child stopped
        // before it opened the side would leave it never opened, and the read
        // of the controlling side below waiting for ever (it ends once every
        // copy of a side once opened is closed).
        int terminal_side = -1;
        if (options.terminal_input || options.terminal_output || options.terminal_error) {
            terminal = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(terminal, 0);
            EXPECT_EQ(grantpt(terminal), 0);
            EXPECT_EQ(unlockpt(terminal), 0);
            terminal_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
            EXPECT_GE(terminal_side, 0);
        }

        const pid_t child = fork();
        if (child == 0) {
            const std::string out_target = options.output.empty() ? out_path : options.output;
            const int out =
                pipe_ends[1] >= 0 ? pipe_ends[1]
                : options.terminal_output
                    ? terminal_side
                    : open(out_target.c_str(),
                           O_WRONLY | O_CREAT | (options.append_output ? O_APPEND : O_TRUNC), 0644);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(options.terminal_input ? terminal_side : in, 0);
            dup2(options.terminal_error ? terminal_side : err, 2);
            if (options.close_output)
                close(1);
            else
                dup2(out, 1);
            if (terminal_side >= 0) close(terminal_side);
            if (terminal >= 0) close(terminal);
            if (pipe_ends[0] >= 0) close(pipe_ends[0]);
            signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
            if (options.ignored_signal != 0) signal(options.ignored_signal, SIG_IGN);
            if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(127);
            if (options.umask >= 0) ::umask(mode_t(options.umask));
            if (options.file_size_limit >= 0) {
                const rlimit limit{rlim_t(options.file_size_limit),
                                   rlim_t(options.file_size_limit)};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (options.open_file_limit >= 0) {
                const rlimit limit{rlim_t(options.open_file_limit),
                                   rlim_t(options.open_file_limit)};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            if (options.unprivileged && geteuid() == 0 &&
                (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(127);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (terminal_side >= 0) close(terminal_side);
        result r;
        if (pipe_ends[0] >= 0) {
            close(pipe_ends[1]);
            char byte;
            for (int n = 0;
                 n < options.pipe_reader_quits_after && read(pipe_ends[0], &byte, 1) == 1; ++n)
                r.out += byte;
            close(pipe_ends[0]);
        }
        if (options.terminate_after_ms >= 0) {
            usleep(useconds_t(options.terminate_after_ms) * 1000);
            kill(child, options.stop_signal);
        }
        std::string terminal_text; // what the program showed on the terminal
        if (options.terminal_error) {
            // Until the program and every copy of the terminal's end close.
            char piece[4096];
            for (ssize_t got; (got = read(terminal, piece, sizeof piece)) > 0;)
                terminal_text.append(piece, std::size_t(got));
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (terminal >= 0) close(terminal);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.input_offset = lseek(in, 0, SEEK_CUR);
        close(in);
        if (options.output.empty() && pipe_ends[0] < 0 && !options.terminal_output)
            r.out = read_file(out_path);
        r.err = options.terminal_error ? terminal_text : read_file(err_path);
        return r;
    }
};

// The cases that matter on every system, Windows among them.
class Everywhere : public Program {};

// A failure: the given status, one line on standard error, nothing on
// standard output.
inline void expect_report(const result &r, int status, const std::string &line) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, line + "\n");
    EXPECT_EQ(r.out.size(), 0u);
}

} // namespace test
