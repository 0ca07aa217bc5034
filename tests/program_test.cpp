// The built program, run as a user runs it: arguments, standard streams,
// exit status and reports.
#include "program_harness.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace test;

TEST_F(Everywhere, ConvertsTheStructuredPictureExactlyFromEveryKindOfInput) {
    const std::string expected = test::structured_image();
    ASSERT_EQ(expected.size(), std::size_t(test::image_size));
    const std::string picture = file("structured.spu", test::structured_picture());

    struct {
        const char *how;
        std::vector<std::string> arguments;
        std::string input;
    } const cases[] = {
        {"a file", {picture}, "/dev/null"},
        {"standard input", {}, picture},
        {"- as standard input", {"-"}, picture},
        {"a file after --", {"--", picture}, "/dev/null"},
    };
    for (const auto &c : cases) {
        const result r = run(c.arguments, {.input = c.input});
        EXPECT_EQ(r.status, 0) << c.how;
        EXPECT_EQ(r.err, "") << c.how;
        EXPECT_TRUE(r.out == expected) << c.how;
    }
}

TEST_F(Everywhere, IgnoresAnythingAfterThePicture) {
    const std::string expected = test::structured_image();
    const std::string longer =
        file("longer.spu", test::structured_picture() + std::string(5000, '\x5A'));
    const result from_file = run({longer});
    EXPECT_EQ(from_file.status, 0);
    EXPECT_TRUE(from_file.out == expected);

    // The picture's bytes are consumed and no more: what follows is left
    // for the next reader of the same standard input.
    const result from_input = run({}, {.input = longer});
    EXPECT_EQ(from_input.status, 0);
    EXPECT_TRUE(from_input.out == expected);
    EXPECT_EQ(from_input.input_offset, test::picture_size);
}

TEST_F(Program, BlackFirstLineWhateverThePictureHolds) {
    const result r = run({file("white.spu", std::string(test::picture_size, '\xFF'))});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), std::size_t(test::image_size));
    EXPECT_EQ(r.out.substr(0, 13), test::ppm_header);
    EXPECT_EQ(r.out.substr(13, 960), std::string(960, '\0'));
    EXPECT_EQ(r.out.substr(13 + 960), std::string(199 * 960, '\x07'));
}

TEST_F(Program, NamedFileLeavesStandardInputUntouched) {
    const std::string picture = file("a.spu", test::structured_picture());
    const result r = run({picture}, {.input = picture});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.input_offset, 0);
}

// A device that is no terminal (/dev/null; NUL on Windows, which Windows'
// own test of a terminal counts as one) is written and read as a file is.
TEST_F(Everywhere, ADeviceThatIsNoTerminalIsWrittenAndRead) {
    const std::string picture = file("a.spu", test::structured_picture());
    const result written = run({picture}, {.output = "/dev/null"});
    EXPECT_EQ(written.status, 0) << written.err;
    expect_report(run({}, {.input = "/dev/null"}), 1,
                  "spuconv: cannot read standard input: not a Spectrum 512 picture");
    // Named as the output, it is written as a redirection writes it (where
    // a run with -d takes no device for a picture's place).
    const bool under_wine = test::under_wine();
    for (const char *device : under_wine ? std::vector<const char *>{"NUL", "nul"}
                                         : std::vector<const char *>{"/dev/null"}) {
        const result named = run({"-o", device, picture});
        EXPECT_EQ(named.status, 0) << device << ": " << named.err;
        EXPECT_EQ(named.err, "") << device;
    }
}

TEST_F(Everywhere, MoreThanOneArgumentIsAUsageErrorAndReadsNothing) {
    const std::string picture = file("a.spu", test::structured_picture());
    for (const std::vector<std::string> &arguments : {std::vector<std::string>{picture, picture},
                                                      {"missing-1", "missing-2", "missing-3"},
                                                      {"--", picture, picture}}) {
        const result r = run(arguments, {.input = picture});
        expect_report(r, 2,
                      "spuconv: more than one input; use -d DIR to convert several\n"
                      "spuconv: usage: spuconv [options] [spufile | -d DIR FILE...]");
        EXPECT_EQ(r.input_offset, 0);
    }
}

TEST_F(Everywhere, AMissingFileIsReported) {
    expect_report(run({dir + "/missing.spu"}), 1,
                  "spuconv: cannot open '" + dir + "/missing.spu': No such file or directory");
    // An empty name is no file, as the system says, to read or to write.
    expect_report(run({""}), 1, "spuconv: cannot open '': No such file or directory");
    const std::string picture = file("a.spu", test::structured_picture());
    expect_report(run({"-o", "", picture}), 1,
                  "spuconv: cannot write '': No such file or directory");
}

TEST_F(Everywhere, BytesThatTextStreamsWouldTranslatePassUnchanged) {
    // CR LF pairs and Ctrl-Z all through the picture: a text-mode stream
    // would drop the CRs, stop at the first 0x1A, and write CR LF for LF.
    std::string bytes;
    const char pattern[] = "\r\n\x1a\n\r\r\n\x1a\x1a\x0d\x0a\x05\x70\x0a\x1a";
    while (bytes.size() < std::size_t(test::picture_size))
        bytes.append(pattern, sizeof pattern - 1);
    bytes.resize(test::picture_size);
    const std::string expected = test::reference_image(bytes);
    const std::string picture = file("crlf.spu", bytes);
    for (const result &r : {run({picture}), run({}, {.input = picture})}) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, 13), "P6\n320 200\n7\n");
        EXPECT_TRUE(r.out == expected);
    }
}

TEST_F(Everywhere, ADirectoryIsReportedWithTheSystemsReason) {
    expect_report(run({dir}), 1, "spuconv: cannot read '" + dir + "': Is a directory");
}

TEST_F(Everywhere, ShortInputIsAnErrorNotAnImage) {
    const std::string picture = test::structured_picture();
    // Shorter than the smallest picture of any kind (a smooshed one of 1,547
    // bytes) and without the packed signature, it is no picture at all.
    for (int size : {0, 1, 2, 1546, 1547, 12345, 31999, 32000, 32001, 32095, 32096, 51102, 51103}) {
        const std::string path =
            file("short-" + std::to_string(size) + ".spu", picture.substr(0, std::size_t(size)));
        SCOPED_TRACE(size);
        const std::string why =
            size < 1547 ? "not a Spectrum 512 picture" : "unexpected end of file";
        expect_report(run({path}), 1, "spuconv: cannot read '" + path + "': " + why);
        expect_report(run({}, {.input = path}), 1, "spuconv: cannot read standard input: " + why);
    }
    const std::string text = file("readme.txt", "A picture of the family, made in 1988.\n");
    expect_report(run({text}), 1,
                  "spuconv: cannot read '" + text + "': not a Spectrum 512 picture");
    expect_report(run({"--from=spu", text}), 1,
                  "spuconv: cannot read '" + text + "': unexpected end of file");
}

TEST_F(Program, AFullOutputDeviceIsAFailure) {
    const std::string picture = file("a.spu", test::structured_picture());
    const result r = run({picture}, {.output = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "spuconv: cannot write standard output: No space left on device\n");
}

TEST_F(Program, HelpAndVersion) {
    const result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: spuconv [options] [spufile | -d DIR FILE...]\n", 0), 0u)
        << help.out;

    const result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "spuconv " SPUCONV_VERSION "\n");

    const result help_to_full = run({"--help"}, {.output = "/dev/full"});
    EXPECT_EQ(help_to_full.status, 1);
    EXPECT_EQ(help_to_full.err, "spuconv: cannot write standard output: No space left on device\n");
}

// Reports and --version name the program as it was called: a copy or link
// under another name (a Windows program's ".exe" in any case left out).
TEST_F(Everywhere, ReportsNameTheProgramAsItWasCalled) {
    const bool under_wine = test::under_wine();
    const std::string name = under_wine ? "picture-tool.EXE" : "picture-tool";
    expect_report(run({dir + "/missing.spu"}, {.named = name}), 1,
                  "picture-tool: cannot open '" + dir + "/missing.spu': No such file or directory");
    EXPECT_EQ(run({"--version"}, {.named = name}).out, "picture-tool " SPUCONV_VERSION "\n");
}

TEST_F(Everywhere, ShortFormsAndFormatsInAnyCase) {
    const result help = run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: spuconv [options] [spufile | -d DIR FILE...]\n", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("-h, --help"), std::string::npos);
    EXPECT_NE(help.out.find("-V, --version"), std::string::npos);
    const result version = run({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "spuconv " SPUCONV_VERSION "\n");
    const std::string picture = file("a.spu", test::structured_picture());
    for (const char *to : {"--to=PNG", "--to=Png"}) {
        const result r = run({to, picture});
        EXPECT_EQ(r.status, 0) << to << r.err;
        EXPECT_EQ(r.out.substr(1, 3), "PNG") << to;
    }
    EXPECT_TRUE(run({"--to=PPM", picture}).out == test::structured_image());
}

// Without --to, a name in an image format the program does not write is a
// usage error that names the formats it does; with --to, or any other
// name, the rule stays.
TEST_F(Everywhere, AnOutputNameOfAnotherFormatIsAUsageError) {
    const std::string picture = file("a.spu", test::structured_picture());
    for (const char *name : {"a.jpg", "a.JPEG", "a.gif", "a.bmp", "a.tif", "a.TIFF", "a.webp"}) {
        const result r = run({"-o", dir + "/" + name, picture});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(
            r.err,
            "spuconv: cannot write '" + dir + "/" + name +
                "': the formats written are PPM and PNG (.ppm, .png, or "
                "--to=ppm|png)\nspuconv: usage: spuconv [options] [spufile | -d DIR FILE...]\n");
        EXPECT_EQ(read_file(dir + "/" + name), "") << name;
    }
    EXPECT_EQ(run({"--to=ppm", "-o", dir + "/a.jpg", picture}).status, 0);
    EXPECT_TRUE(read_file(dir + "/a.jpg") == test::structured_image());
    EXPECT_EQ(run({"-o", dir + "/a.jpgx", picture}).status, 0);
}

// No image goes to a terminal; with no picture named and standard input a
// terminal, the usage, not a silent wait.
TEST_F(Program, TerminalsGetNoImageAndNoWait) {
    const std::string picture = file("a.spu", test::structured_picture());
    // (Ended after 2 s where it would write: nothing reads the terminal.)
    expect_report(run({picture}, {.terminate_after_ms = 2000, .terminal_output = true}), 2,
                  "spuconv: not writing an image to a terminal; use -o FILE or a pipe");
    expect_report(run({}, {.terminate_after_ms = 2000, .terminal_input = true}), 2,
                  "spuconv: usage: spuconv [options] [spufile | -d DIR FILE...]");
    // A picture named, or an output that is no terminal, is converted.
    EXPECT_EQ(run({picture}, {.terminal_input = true}).status, 0);
}

TEST_F(Program, DoubleDashMakesAnOptionAFileName) {
    file("--help", test::structured_picture());
    const result r = run({"--", "--help"}, {.directory = dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == test::structured_image());

    // A lone argument that is no option of ours is a usage error; a file of
    // that name is reached after -- or as ./-x.
    const result unknown = run({"-x"}, {.directory = dir});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "spuconv: unknown option '-x'\nspuconv: usage: spuconv [options] "
                           "[spufile | -d DIR FILE...]\n");
    EXPECT_EQ(unknown.out, "");
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--", "-x"}, {"./-x"}})
        expect_report(run(arguments, {.directory = dir}), 1,
                      "spuconv: cannot open '" + arguments.back() + "': No such file or directory");
}

TEST_F(Program, FileNamesAreTakenExactlyAsGiven) {
    const std::string expected = test::structured_image();
    for (const std::string name :
         {"with space.spu", "new\nline.spu", "100%.spu", "%s%n%d.spu", "./-x.spu"}) {
        file(name, test::structured_picture());
        const result r = run({name}, {.directory = dir});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_TRUE(r.out == expected) << name;
        std::string shown = "missing " + name; // a newline is reported as \n
        if (const std::size_t at = shown.find('\n'); at != std::string::npos)
            shown.replace(at, 1, "\\n");
        expect_report(run({"missing " + name}, {.directory = dir}), 1,
                      "spuconv: cannot open '" + shown + "': No such file or directory");
    }
}

// A report is one line, whatever the name holds: control characters are
// shown escaped, and none reaches the terminal.
TEST_F(Everywhere, ReportsShowControlCharactersEscaped) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"two\nlines.spu", "two\\nlines.spu"},
        {"\x1b[31mred.spu", "\\x1b[31mred.spu"},
        {"tab\there\r.spu", "tab\\there\\r.spu"},
        {"bell\a\x7f.spu", "bell\\x07\\x7f.spu"},
        {"caf\xc3\xa9.spu", "caf\xc3\xa9.spu"}, // not a control character
        // C1 controls, in an 8-bit locale (OSC ... ST) and in UTF-8, and
        // bytes that are not UTF-8: each byte shown.
        {"\x9d"
         "0;title\x9c.spu",
         "\\x9d0;title\\x9c.spu"},
        {"\xc2\x9b"
         "31m.spu",
         "\\xc2\\x9b31m.spu"},
        {"cut\xc3.spu", "cut\\xc3.spu"},
        {"long\xc0\xaf.spu", "long\\xc0\\xaf.spu"},
        {"\xf0\x9f\x8e\xa8.spu", "\xf0\x9f\x8e\xa8.spu"},
        // Three bytes: Devanagari (the least lead byte) shown; a surrogate,
        // an overlong form and a value past U+10FFFF are no characters.
        {"\xe0\xa4\x95.spu", "\xe0\xa4\x95.spu"},
        {"\xed\xa0\x80.spu", "\\xed\\xa0\\x80.spu"},
        {"\xe0\x80\xaf.spu", "\\xe0\\x80\\xaf.spu"},
        {"\xf4\x90\x80\x80.spu", "\\xf4\\x90\\x80\\x80.spu"},
        {"\xa0\x90\x80\x80.spu", "\\xa0\\x90\\x80\\x80.spu"}, // no lead byte
        // The least character of each length past the C1 controls, and the
        // greatest of all (U+10FFFF): shown.
        {"\xc2\xa0\xe0\xa0\x80\xf0\x90\x80\x80.spu", "\xc2\xa0\xe0\xa0\x80\xf0\x90\x80\x80.spu"},
        {"\xf4\x8f\xbf\xbf.spu", "\xf4\x8f\xbf\xbf.spu"},
    };
    // (Windows refuses such names for reasons of its own, and reads names
    // through its code page: there only the ASCII ones are tried.)
    const bool under_wine = test::under_wine();
    for (const auto &c : cases) {
        const bool ascii = std::all_of(c.name.begin(), c.name.end(),
                                       [](char k) { return static_cast<unsigned char>(k) < 0x80; });
        if (under_wine && !ascii) continue;
        const result missing = run({dir + "/" + c.name});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.err.rfind("spuconv: cannot open '" + dir + "/" + c.shown + "': ", 0), 0u)
            << missing.err;
        EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1) << "one line: " << missing.err;
        const result unknown = run({"--" + c.name});
        EXPECT_EQ(unknown.err.substr(0, unknown.err.find('\n') + 1),
                  "spuconv: unknown option '--" + c.shown + "'\n");
    }
}

TEST_F(Program, AFifoFedSlowlyInSmallPiecesConvertsCompletely) {
    const std::string picture = test::structured_picture();
    const std::string fifo = dir + "/slow.spu";
    for (bool as_input : {false, true}) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            const int out = open(fifo.c_str(), O_WRONLY);
            for (std::size_t at = 0; at < picture.size(); at += 997) {
                const std::size_t size = std::min<std::size_t>(997, picture.size() - at);
                if (write(out, picture.data() + at, size) != ssize_t(size)) _exit(1);
                usleep(1000);
            }
            _exit(0);
        }
        const result r = as_input ? run({}, {.input = fifo}) : run({fifo});
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == test::structured_image()) << as_input;
        unlink(fifo.c_str());
    }
}

TEST_F(Program, EndlessInputGivesOnePicture) {
    // 51,104 zero bytes: black on line 0, slots showing 0x000 everywhere else.
    const std::string black = test::ppm_header + std::string(test::width * test::height * 3, '\0');
    for (const result &r : {run({"/dev/zero"}), run({}, {.input = "/dev/zero"})}) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == black);
    }

    const std::string sparse = dir + "/sparse.spu";
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0);
    close(fd);
    const result from_file = run({sparse});
    EXPECT_EQ(from_file.status, 0);
    EXPECT_TRUE(from_file.out == black);
    const result from_input = run({}, {.input = sparse});
    EXPECT_EQ(from_input.status, 0);
    EXPECT_EQ(from_input.input_offset, test::picture_size);
}

TEST_F(Program, AClosedOutputIsAFailure) {
    const std::string picture = file("a.spu", test::structured_picture());
    for (const result &r : {run({picture}, {.close_output = true}),
                            run({}, {.input = picture, .close_output = true})}) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "spuconv: cannot write standard output: Bad file descriptor\n");
    }
}

TEST_F(Program, AReaderThatQuitsEarlyNeverGetsSuccess) {
    const std::string picture = file("a.spu", test::structured_picture());
    const result killed = run({picture}, {.pipe_reader_quits_after = 100});
    EXPECT_EQ(killed.status, 128 + SIGPIPE);
    EXPECT_EQ(killed.out, test::structured_image().substr(0, 100));

    const result told = run({picture}, {.pipe_reader_quits_after = 100, .ignore_sigpipe = true});
    EXPECT_EQ(told.status, 1);
    EXPECT_EQ(told.err, "spuconv: cannot write standard output: Broken pipe\n");
}

TEST_F(Program, RandomInputsConvertExactlyOrFailCleanly) {
    std::mt19937 generator(51104);
    for (int run_number = 0; run_number < 40; ++run_number) {
        // Half the lengths reach a whole picture.
        const std::size_t size = run_number % 2 == 0 ? generator() % test::picture_size
                                                     : test::picture_size + generator() % 19000;
        std::string bytes(size, '\0');
        for (char &byte : bytes)
            byte = static_cast<char>(generator());
        const std::string path = file("random.spu", bytes);
        const result r = run({path});
        SCOPED_TRACE(size);
        if (size >= std::size_t(test::picture_size)) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.out == test::reference_image(bytes));
        } else {
            expect_report(r, 1, "spuconv: cannot read '" + path + "': unexpected end of file");
        }
    }
}

} // namespace
