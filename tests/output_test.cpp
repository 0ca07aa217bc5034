// Output files (-o) and formats (--to): a file appears only when complete,
// keeps its old content after any failure, and is replaced as a shell
// redirection would write it; PNG decodes to the expected 8-bit pixels.
#include "program_harness.h"

#include <gtest/gtest.h>
#include <png.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace test;

const std::string png_signature = "\x89PNG\r\n\x1a\n";

std::set<std::string> entries(const std::string &directory) {
    std::set<std::string> names;
    if (DIR *d = opendir(directory.c_str())) {
        while (const dirent *entry = readdir(d))
            names.insert(entry->d_name);
        closedir(d);
    }
    // What is left besides the harness's own: a temporary file would show.
    for (const char *own : {".", "..", ".stdout", ".stderr", ".as-nobody"})
        names.erase(own);
    return names;
}

unsigned permissions(const std::string &path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// The RGB bytes of a PNG, decoded by libpng; empty if it is no PNG.
std::string decoded_png(const std::string &bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return "";
    image.format = PNG_FORMAT_RGB;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return "";
    return std::to_string(image.width) + "x" + std::to_string(image.height) + ":" + pixels;
}

// The 8-bit pixels of a PPM image of maxval 7 or 15, scaled by the table
// of round(255 v / maxval).
std::string eight_bit(const std::string &ppm) {
    constexpr unsigned char from_7[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    const bool fifteen = ppm.compare(0, 14, "P6\n320 200\n15\n") == 0;
    std::string pixels;
    for (std::size_t i = fifteen ? 14 : 13; i < ppm.size(); ++i) {
        const auto v = static_cast<unsigned char>(ppm[i]);
        pixels += static_cast<char>(fifteen ? v * 17 : from_7[v]);
    }
    return "320x200:" + pixels;
}

TEST_F(Everywhere, WritesTheNamedFileInTheFormatItsNameOrToAsks) {
    const std::string picture = file("a.spu", structured_picture());
    const std::string ppm = structured_image();
    struct {
        std::vector<std::string> arguments;
        const char *output;
        bool png;
    } const cases[] = {
        {{"-o", dir + "/out.ppm", picture}, "out.ppm", false},
        {{"--output=" + dir + "/out.png", picture}, "out.png", true},
        {{"-o" + dir + "/UPPER.PNG", picture}, "UPPER.PNG", true},
        {{"--output", dir + "/out", picture}, "out", false},
        {{"--to=ppm", "-o", dir + "/ppm.png", picture}, "ppm.png", false},
        {{"--to", "png", "-o", dir + "/png.ppm", picture}, "png.ppm", true},
    };
    for (const auto &c : cases) {
        const result r = run(c.arguments);
        EXPECT_EQ(r.status, 0) << c.output << r.err;
        EXPECT_EQ(r.out, "");
        const std::string written = read_file(dir + "/" + c.output);
        if (c.png)
            EXPECT_TRUE(decoded_png(written) == eight_bit(ppm)) << c.output;
        else
            EXPECT_TRUE(written == ppm) << c.output;
    }
    EXPECT_EQ(entries(dir), (std::set<std::string>{"a.spu", "out.ppm", "out.png", "UPPER.PNG",
                                                   "out", "ppm.png", "png.ppm"}));

    // Standard output: PPM unless --to asks.
    const result standard = run({"-o", "-", picture});
    EXPECT_TRUE(standard.out == ppm);
    const result png = run({"--to=png", picture});
    EXPECT_EQ(png.out.substr(0, 8), png_signature);
    EXPECT_TRUE(decoded_png(png.out) == eight_bit(ppm));
}

// A picture of noise: its PNG's data is longer than the output's buffer,
// as a photo's is, in several chunks each written past the buffer after
// the bytes held in it.
TEST_F(Everywhere, APngOfManyChunksReadsBackToAFileAndStandardOutput) {
    std::string noise(51104, '\0');
    std::uint32_t state = 12345;
    for (char &byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    const std::string picture = file("noise.spu", noise);
    const std::string expected = eight_bit(reference_image(noise));
    const result named = run({"-o", dir + "/noise.png", picture});
    EXPECT_EQ(named.status, 0) << named.err;
    const std::string written = read_file(dir + "/noise.png");
    EXPECT_GT(written.size(), 2u * 32 * 1024);
    EXPECT_TRUE(decoded_png(written) == expected);
    const result standard = run({"--to=png", picture});
    EXPECT_EQ(standard.status, 0) << standard.err;
    EXPECT_TRUE(standard.out == written);
}

TEST_F(Everywhere, PngOfEveryKindAndReadingHasTheOriginalsColours) {
    const std::string examples = SPUCONV_EXAMPLES;
    struct {
        const char *picture;
        const char *original;
        bool ste;
    } const cases[] = {
        {"demo.spu", "demo.spu", false},     {"family.spc", "family.spu", false},
        {"family.sps", "family.spu", false}, {"family-planes.sps", "family.spu", false},
        {"ste.spc", "ste.spu", true},        {"ste.spu", "ste.spu", true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = {"--to=png", examples + "/" + c.picture};
        if (c.ste) arguments.insert(arguments.begin(), "--palette=ste");
        const result r = run(arguments);
        EXPECT_EQ(r.status, 0) << c.picture << r.err;
        const std::string expected =
            eight_bit(reference_image(read_file(examples + "/" + c.original), c.ste));
        EXPECT_TRUE(decoded_png(r.out) == expected) << c.picture;
        // A picture of at most 256 colours is written indexed (colour type
        // 3), one of more as RGB (2): the STE's has 389.
        std::set<std::string> colours;
        for (std::size_t at = expected.find(':') + 1; at < expected.size(); at += 3)
            colours.insert(expected.substr(at, 3));
        EXPECT_EQ(int(r.out.at(25)), colours.size() <= 256 ? 3 : 2) << c.picture;
        // The Atari screen's pixels, a fifth taller than wide: 6 across to 5
        // down, the unit unknown, before the image data.
        const std::size_t aspect = r.out.find("pHYs");
        EXPECT_EQ(r.out.substr(aspect - 4, 17),
                  std::string("\0\0\0\x09pHYs\0\0\0\x06\0\0\0\x05\0", 17))
            << c.picture;
        EXPECT_LT(aspect, r.out.find("IDAT")) << c.picture;
    }
}

// An output that is the input's own file is refused before anything is
// written, by its name, through a link or on standard input.
TEST_F(Program, AnOutputThatIsTheInputIsRefused) {
    const std::string picture = structured_picture();
    const std::string path = file("self.spu", picture);
    expect_report(run({"-o", path, path}), 1,
                  "spuconv: cannot write '" + path + "': it is the input");
    expect_report(run({"-o", path}, {.input = path}), 1,
                  "spuconv: cannot write '" + path + "': it is the input");
    EXPECT_TRUE(read_file(path) == picture);
    EXPECT_EQ(entries(dir), std::set<std::string>{"self.spu"});
}

TEST_F(Program, AnOutputThatIsTheInputThroughALinkOrOnStandardInputIsRefused) {
    const std::string picture = structured_picture();
    const std::string path = file("self.spu", picture);
    ASSERT_EQ(symlink("self.spu", (dir + "/link.ppm").c_str()), 0);
    ASSERT_EQ(link(path.c_str(), (dir + "/hard.ppm").c_str()), 0);
    for (const char *name : {"link.ppm", "hard.ppm"})
        expect_report(run({"-o", name, "self.spu"}, {.directory = dir}), 1,
                      std::string("spuconv: cannot write '") + name + "': it is the input");
    EXPECT_TRUE(read_file(path) == picture);
}

// Standard output that is the input's own file, as >> makes it (leaving
// the picture there to be read), is refused before anything is written;
// any other is written.
TEST_F(Everywhere, StandardOutputThatIsTheInputIsRefused) {
    const std::string picture = structured_picture();
    const std::string path = file("self.spu", picture);
    expect_report(run({path}, {.output = path, .append_output = true}), 1,
                  "spuconv: cannot write standard output: it is the input");
    EXPECT_TRUE(read_file(path) == picture);
    // Another file is appended to.
    const std::string log = file("log", "header\n");
    const result r = run({path}, {.output = log, .append_output = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(log) == "header\n" + structured_image());
}

// An output already open as standard output, or named as a descriptor, is
// written through that descriptor as it stands: what an appending
// redirection holds stays, and a pipe takes the image.
TEST_F(Program, StandardOutputNamedIsWrittenAsItStands) {
    const std::string picture = file("a.spu", structured_picture());
    const std::string log = dir + "/log";
    for (const std::string &name :
         std::vector<std::string>{"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", log}) {
        write_file(log, "header\n");
        const result r = run({"-o", name, picture}, {.output = log, .append_output = true});
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_TRUE(read_file(log) == "header\n" + structured_image()) << name;
    }
    const result piped = run({"-o", "/dev/stdout", picture}, {.pipe_reader_quits_after = 1 << 20});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == structured_image());
    // Another process's descriptor (this test's): its file is appended to.
    write_file(log, "header\n");
    const int held = open(log.c_str(), O_WRONLY);
    ASSERT_GE(held, 0);
    const std::string named = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
    const result other = run({"-o", named, picture});
    close(held);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_TRUE(read_file(log) == "header\n" + structured_image());
    EXPECT_EQ(entries(dir), (std::set<std::string>{"a.spu", "log"}));
}

// A file the caller may not write is not replaced, as a shell redirection
// would not write it: on Linux one of mode 0444 in a folder the caller may
// write (run as nobody, as root may write anything), under Wine a
// read-only file.
TEST_F(Everywhere, AFileTheCallerMayNotWriteIsNotReplaced) {
    const bool under_wine = test::under_wine();
    const std::string picture = file("a.spu", structured_picture());
    chmod(picture.c_str(), 0644);
    chmod(dir.c_str(), 0777);
    const std::string kept = file("kept.ppm", "the old content\n");
    chmod(kept.c_str(), 0444);
    expect_report(run({"-o", kept, picture}, {.unprivileged = !under_wine}), 1,
                  "spuconv: cannot write '" + kept + "': Permission denied");
    EXPECT_EQ(read_file(kept), "the old content\n");
    EXPECT_EQ(permissions(kept), 0444u);
    EXPECT_EQ(entries(dir), (std::set<std::string>{"a.spu", "kept.ppm"}));
}

TEST_F(Program, StandardOutputPastTheFileSizeLimitIsReported) {
    const std::string picture = file("a.spu", structured_picture());
    const result r = run({picture}, {.output = dir + "/out.ppm", .file_size_limit = 100000});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "spuconv: cannot write standard output: File too large\n");
}

TEST_F(Everywhere, AFailureLeavesTheOldFileAsItWas) {
    const std::string old = "the old content\n";
    const std::string picture = file("a.spu", structured_picture());
    const std::string target = file("out.ppm", old);
    // Replaced once complete...
    const result done = run({"-o", target, picture});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(read_file(target) == structured_image());
    // ...and left alone when the input is bad.
    file("out.ppm", old);
    const std::string damaged = file("damaged.spc", std::string("SP\0\0\0\0\0\2\0\0\0\0", 12));
    const std::string short_picture = file("short.spu", structured_picture().substr(0, 40000));
    for (const std::string &input : {damaged, short_picture}) {
        const result r = run({"-o", target, input});
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(read_file(target), old) << input;
    }
    EXPECT_EQ(entries(dir),
              (std::set<std::string>{"a.spu", "out.ppm", "damaged.spc", "short.spu"}));
}

TEST_F(Program, AWriteThatFailsPartWayLeavesNoTrace) {
    const std::string old = "the old content\n";
    const std::string picture = file("a.spu", structured_picture());
    const std::string target = file("out.ppm", old);
    for (const char *format : {"--to=ppm", "--to=png"}) {
        const result r = run({format, "-o", target, picture}, {.file_size_limit = 4000});
        expect_report(r, 1, "spuconv: cannot write '" + target + "': File too large");
        EXPECT_EQ(read_file(target), old);
    }
    expect_report(run({"-o", "/dev/full", picture}), 1,
                  "spuconv: cannot write '/dev/full': No space left on device");
    EXPECT_EQ(entries(dir), (std::set<std::string>{"a.spu", "out.ppm"}));
    // The same in a run of many, an output replaced and one made.
    ASSERT_EQ(mkdir((dir + "/out").c_str(), 0755), 0);
    file("out/a.ppm", old);
    file("b.spu", structured_picture());
    const result many = run({"--to=ppm", "-d", "out", "a.spu", "b.spu"},
                            {.directory = dir, .file_size_limit = 4000});
    EXPECT_EQ(many.status, 1);
    for (const char *name : {"out/a.ppm", "out/b.ppm"})
        EXPECT_NE(many.err.find("cannot write '" + std::string(name) + "': File too large"),
                  std::string::npos)
            << many.err;
    EXPECT_EQ(read_file(dir + "/out/a.ppm"), old);
    EXPECT_EQ(entries(dir + "/out"), (std::set<std::string>{"a.ppm"}));
}

TEST_F(Program, ATerminatedRunLeavesTheOldFile) {
    const std::string old = "the old content\n";
    const std::string target = file("out.png", old);
    const std::string fifo = dir + "/slow.spu";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        // Half the picture, then nothing until the reader has gone.
        const int out = open(fifo.c_str(), O_WRONLY);
        const std::string half = structured_picture().substr(0, 25000);
        if (write(out, half.data(), half.size()) != ssize_t(half.size())) _exit(1);
        sleep(3);
        _exit(0);
    }
    const result r = run({"-o", target, fifo}, {.terminate_after_ms = 300});
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(entries(dir), (std::set<std::string>{"out.png", "slow.spu"}));
}

// A signal ignored as the program starts (under nohup, say) stays ignored:
// sent while the program writes to a reader that is slow, it ends nothing.
TEST_F(Program, ASignalIgnoredAsItStartsStaysIgnored) {
    const std::string picture = file("a.spu", structured_picture());
    const std::string fifo = dir + "/slow.ppm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        // Nothing read until the signal has come: the image is more than
        // the pipe holds, so the program waits to write the rest.
        const int in = open(fifo.c_str(), O_RDONLY);
        usleep(600000);
        std::string image;
        char piece[4096];
        for (ssize_t got; (got = read(in, piece, sizeof piece)) > 0;)
            image.append(piece, std::size_t(got));
        _exit(image == structured_image() ? 0 : 1);
    }
    const result r =
        run({"-o", fifo, picture},
            {.terminate_after_ms = 200, .stop_signal = SIGHUP, .ignored_signal = SIGHUP});
    int read_whole = -1;
    waitpid(reader, &read_whole, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_whole, 0) << "the reader had the whole image";
}

TEST_F(Program, PermissionsAsARedirectionGivesThem) {
    const std::string picture = file("a.spu", structured_picture());
    for (const auto &[mask, mode] : {std::pair{022, 0644u}, std::pair{077, 0600u}}) {
        const std::string target = dir + "/new-" + std::to_string(mask);
        EXPECT_EQ(run({"-o", target, picture}, {.umask = mask}).status, 0);
        EXPECT_EQ(permissions(target), mode) << mask;
    }
    const std::string kept = file("kept.ppm", "old");
    chmod(kept.c_str(), 0640);
    EXPECT_EQ(run({"-o", kept, picture}, {.umask = 077}).status, 0);
    EXPECT_EQ(permissions(kept), 0640u);
    EXPECT_TRUE(read_file(kept) == structured_image());
}

TEST_F(Program, ALinkStaysALinkAndDevicesStayDevices) {
    const std::string picture = file("a.spu", structured_picture());
    const std::string target = file("target.ppm", "old");
    const std::string link = dir + "/link.ppm";
    ASSERT_EQ(symlink("target.ppm", link.c_str()), 0);
    EXPECT_EQ(run({"-o", link, picture}).status, 0);
    struct stat status {};
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_TRUE(read_file(target) == structured_image());

    // A link to a file that does not exist yet creates it, as > would.
    const std::string dangling = dir + "/dangling.ppm";
    ASSERT_EQ(symlink("created.ppm", dangling.c_str()), 0);
    EXPECT_EQ(run({"-o", dangling, picture}).status, 0);
    EXPECT_TRUE(read_file(dir + "/created.ppm") == structured_image());
    ASSERT_EQ(lstat(dangling.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    // The same named from its own directory, without a slash.
    const std::string near_target = file("near.ppm", "old");
    ASSERT_EQ(symlink("near.ppm", (dir + "/near-link.ppm").c_str()), 0);
    EXPECT_EQ(run({"-o", "near-link.ppm", "a.spu"}, {.directory = dir}).status, 0);
    EXPECT_TRUE(read_file(near_target) == structured_image());
    ASSERT_EQ(lstat((dir + "/near-link.ppm").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    // A link to an absolute name, through a second link.
    const std::string far_target = file("far.ppm", "old");
    ASSERT_EQ(symlink(far_target.c_str(), (dir + "/far-link.ppm").c_str()), 0);
    ASSERT_EQ(symlink("far-link.ppm", (dir + "/far-link-link.ppm").c_str()), 0);
    EXPECT_EQ(run({"-o", dir + "/far-link-link.ppm", picture}).status, 0);
    EXPECT_TRUE(read_file(far_target) == structured_image());

    EXPECT_EQ(run({"-o", "/dev/null", picture}).status, 0);
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    ASSERT_EQ(stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(entries(dir),
              (std::set<std::string>{"a.spu", "target.ppm", "link.ppm", "dangling.ppm",
                                     "created.ppm", "near.ppm", "near-link.ppm", "far.ppm",
                                     "far-link.ppm", "far-link-link.ppm"}));
}

TEST_F(Program, AnOutputThatCannotBeAFileIsReported) {
    const std::string picture = file("a.spu", structured_picture());
    const std::string read_only = dir + "/read-only";
    mkdir(read_only.c_str(), 0555);
    struct {
        std::string target;
        const char *why;
        bool unprivileged;
    } const cases[] = {
        {dir, "Is a directory", false},
        {dir + "/missing/out.ppm", "No such file or directory", false},
        {read_only + "/out.ppm", "Permission denied", true},
        {dir + "/" + std::string(5000, 'n') + ".ppm", "File name too long", false},
    };
    for (const auto &c : cases) {
        expect_report(run({"-o", c.target, picture}, {.unprivileged = c.unprivileged}), 1,
                      "spuconv: cannot write '" + c.target + "': " + c.why);
    }
    EXPECT_EQ(entries(read_only), std::set<std::string>{});
}

} // namespace
