// Many pictures in one run (-d DIR): the outputs' names, the reports and
// the status, the threads, the progress line and the signals.  Expected
// images come from the pictures' own rules (reference_image) or, for the
// packed kinds, from a single conversion of the same file, which every
// picture of a run must match.
#include "program_harness.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace {

using test::Everywhere;
using test::Program;
using test::read_file;

// A picture of its own for each seed: indices and colours shift with it.
std::string picture_of(int seed) {
    return test::build_picture(
        [seed](int x, int y) { return (x / (seed % 5 + 1) + y * seed) % 16; },
        [seed](int line, int slot) {
            return test::rgb{(line + seed) % 8, (slot * seed) % 8, (line * slot + seed) % 8};
        });
}

std::string example(const char *name) {
    return read_file(std::string(SPUCONV_EXAMPLES) + "/" + name);
}

// Every file under root, by its path from root, with its bytes.
std::map<std::string, std::string> tree(const std::string &root, const std::string &under = "") {
    std::map<std::string, std::string> files;
    DIR *directory = opendir((root + "/" + under).c_str());
    if (directory == nullptr) return files;
    while (const dirent *entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string relative = under.empty() ? name : under + "/" + name;
        struct stat status;
        if (lstat((root + "/" + relative).c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            files.merge(tree(root, relative));
        else
            files[relative] = read_file(root + "/" + relative);
    }
    closedir(directory);
    return files;
}

class Batch : public Program {
  protected:
    void folder(const std::string &name) { ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0); }

    // A folder "in" of count copies of one picture, p0.spc and on.
    void copies_in_folder(int count) {
        folder("in");
        const std::string picture = example("family.spc");
        for (int k = 0; k < count; ++k)
            file("in/p" + std::to_string(k) + ".spc", picture);
    }

    // What a single conversion of the file writes.
    std::string single(const std::string &path, const std::string &format) {
        const test::result r = run({"--to=" + format, path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

class EverywhereBatch : public Batch {};

TEST_F(EverywhereBatch, ATreeOfMixedCaseSpacedAndNonAsciiNamesIsMirrored) {
    folder("in");
    folder("in/with space");
    folder("in/deeper");
    folder("in/deeper/still");
    file("in/A.SPU", picture_of(1));
    file("in/b.spU", picture_of(2));
    file("in/with space/\xc3\x9cn\xc3\xaf \xce\xa9.Spu", picture_of(3));
    file("in/deeper/still/x.sps", example("family.sps"));
    file("in/deeper/y.SPC", example("ste.spc"));
    file("in/notes.txt", "not a picture");
    file("in/deeper/picture.png", "not a picture either");

    const test::result r = run({"-r", "-d", "out", "--to=ppm", "in"}, {.directory = dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const std::map<std::string, std::string> expected = {
        {"A.ppm", test::reference_image(picture_of(1))},
        {"b.ppm", test::reference_image(picture_of(2))},
        {"with space/\xc3\x9cn\xc3\xaf \xce\xa9.ppm", test::reference_image(picture_of(3))},
        {"deeper/still/x.ppm", single(dir + "/in/deeper/still/x.sps", "ppm")},
        {"deeper/y.ppm", single(dir + "/in/deeper/y.SPC", "ppm")},
    };
    EXPECT_EQ(tree(dir + "/out"), expected);
    // DIR's folders are made, and nothing else beside them (but the
    // harness's own .stdout and .stderr).
    std::set<std::string> beside;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (const std::string name = entry.path().filename().string(); name[0] != '.')
            beside.insert(name);
    EXPECT_EQ(beside, (std::set<std::string>{"in", "out"}));
}

TEST_F(Batch, ThePngsAreTheSingleConversionsAndTheVerboseLinesTellEach) {
    folder("in");
    const std::vector<std::string> names = {"demo.spu", "family.spc", "family-planes.sps",
                                            "ste.spu"};
    std::vector<std::string> operands = {"-v", "--palette=auto", "-d", "out"};
    for (const std::string &name : names)
        operands.push_back(file("in/" + name, example(name.c_str())));
    const test::result r = run(operands, {.directory = dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "spuconv: '" + dir + "/in/demo.spu' (spu, st palette) -> 'out/demo.png'\n" +
                         "spuconv: '" + dir +
                         "/in/family.spc' (spc, st palette) -> 'out/family.png'\n" + "spuconv: '" +
                         dir +
                         "/in/family-planes.sps' (sps, st palette) -> 'out/family-planes.png'\n" +
                         "spuconv: '" + dir + "/in/ste.spu' (spu, ste palette) -> 'out/ste.png'\n");
    for (const std::string &name : names) {
        const std::string stem = name.substr(0, name.find('.'));
        const test::result one =
            run({"--palette=auto", "-o", "one.png", dir + "/in/" + name}, {.directory = dir});
        EXPECT_EQ(one.status, 0);
        EXPECT_TRUE(read_file(dir + "/out/" + stem + ".png") == read_file(dir + "/one.png"))
            << name;
    }
}

TEST_F(EverywhereBatch, SameNamedPicturesKeepEveryOutputWhateverTheOrder) {
    folder("in");
    folder("a");
    folder("b");
    file("in/TITLE.SPU", picture_of(4));
    file("in/TITLE.spc", example("family.spc"));
    file("in/other.spu", picture_of(5));
    file("a/x.spu", picture_of(6));
    file("b/x.spu", picture_of(7));
    file("b/x.spu-2.spu", picture_of(8)); // the name the numbering would give first
    file("in/Mixed.spu", picture_of(14)); // names that differ only in case clash too
    file("in/MIXED.sps", example("family.sps"));
    // Letters outside ASCII too, as Windows compares them: Latin, Greek
    // (a final sigma a sigma) and Cyrillic.
    file("a/\xc3\x89t\xc3\xa9.spu", picture_of(20));                                // Été
    file("b/\xc3\x89T\xc3\x89.spu", picture_of(21));                                // ÉTÉ
    file("a/\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1\xcf\x82.spu", picture_of(22)); // σοφίας
    file("b/\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91\xce\xa3.spu", picture_of(23)); // ΣΟΦΊΑΣ
    file("a/\xd0\xba\xd0\xbe\xd1\x82.spu", picture_of(24));                         // кот
    file("b/\xd0\x9a\xd0\x9e\xd0\xa2.spu", picture_of(25));                         // КОТ
    const std::vector<std::string> pictures = {
        "in/TITLE.SPU",
        "in/TITLE.spc",
        "in/other.spu",
        "a/x.spu",
        "b/x.spu",
        "b/x.spu-2.spu",
        "in/Mixed.spu",
        "in/MIXED.sps",
        "a/\xc3\x89t\xc3\xa9.spu",
        "b/\xc3\x89T\xc3\x89.spu",
        "a/\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1\xcf\x82.spu",
        "b/\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91\xce\xa3.spu",
        "a/\xd0\xba\xd0\xbe\xd1\x82.spu",
        "b/\xd0\x9a\xd0\x9e\xd0\xa2.spu"};
    const std::map<std::string, std::string> expected = {
        {"TITLE.SPU.ppm", test::reference_image(picture_of(4))},
        {"TITLE.spc.ppm", single(dir + "/in/TITLE.spc", "ppm")},
        {"Mixed.spu.ppm", test::reference_image(picture_of(14))},
        {"MIXED.sps.ppm", single(dir + "/in/MIXED.sps", "ppm")},
        {"other.ppm", test::reference_image(picture_of(5))},
        {"x.spu.ppm", test::reference_image(picture_of(6))},
        {"x.spu-2.ppm", test::reference_image(picture_of(8))},
        {"x.spu-3.ppm", test::reference_image(picture_of(7))},
        {"\xc3\x89t\xc3\xa9.spu.ppm", test::reference_image(picture_of(20))},
        {"\xc3\x89T\xc3\x89.spu-2.ppm", test::reference_image(picture_of(21))},
        {"\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1\xcf\x82.spu.ppm",
         test::reference_image(picture_of(22))},
        {"\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91\xce\xa3.spu-2.ppm",
         test::reference_image(picture_of(23))},
        {"\xd0\xba\xd0\xbe\xd1\x82.spu.ppm", test::reference_image(picture_of(24))},
        {"\xd0\x9a\xd0\x9e\xd0\xa2.spu-2.ppm", test::reference_image(picture_of(25))},
    };
    std::vector<std::string> order = pictures;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string out = "out" + std::to_string(attempt);
        std::vector<std::string> arguments = {"--to=ppm", "-j", "3", "-d", out};
        arguments.insert(arguments.end(), order.begin(), order.end());
        const test::result r = run(arguments, {.directory = dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tree(dir + "/" + out), expected);
        std::reverse(order.begin(), order.end());
        std::rotate(order.begin(), order.begin() + 2, order.end());
    }
}

// A small letter and its capital, as Windows' file systems compare names,
// for each run of letters that pairs them its own way (Unicode's simple
// case mapping): a picture named with each keeps its own output.
TEST_F(EverywhereBatch, EachRunOfLettersIsComparedWithItsCapitals) {
    const struct {
        const char *small, *capital;
    } pairs[] = {
        {"\xc2\xb5", "\xce\x9c"}, // µ, micro sign: Μ
        {"\xc3\xbf", "\xc5\xb8"}, // ÿ Ÿ
        {"\xc4\x81", "\xc4\x80"}, // ā Ā
        {"\xc4\xb3", "\xc4\xb2"}, // ĳ Ĳ
        {"\xc4\xbe", "\xc4\xbd"}, // ľ Ľ, the capital first in its pair
        {"\xc5\xa1", "\xc5\xa0"}, // š Š
        {"\xc5\xbe", "\xc5\xbd"}, // ž Ž, the capital first
        {"\xce\xac", "\xce\x86"}, // ά Ά
        {"\xce\xad", "\xce\x88"}, // έ Έ
        {"\xcf\x8c", "\xce\x8c"}, // ό Ό
        {"\xcf\x8d", "\xce\x8e"}, // ύ Ύ
        {"\xd1\x91", "\xd0\x81"}, // ё Ё
        {"\xd1\xa3", "\xd1\xa2"}, // ѣ Ѣ
        {"\xd2\x91", "\xd2\x90"}, // ґ Ґ
        {"\xd3\x82", "\xd3\x81"}, // ӂ Ӂ, the capital first
        {"\xd3\x91", "\xd3\x90"}, // ӑ Ӑ
    };
    folder("a");
    folder("b");
    std::vector<std::string> arguments = {"--to=ppm", "-d", "out"};
    std::map<std::string, std::string> expected;
    int k = 0;
    for (const auto &pair : pairs) {
        const std::string small = std::string("x") + pair.small,
                          capital = std::string("X") + pair.capital;
        file("a/" + small + ".spu", picture_of(60 + 2 * k));
        file("b/" + capital + ".spu", picture_of(61 + 2 * k));
        arguments.insert(arguments.end(), {"a/" + small + ".spu", "b/" + capital + ".spu"});
        expected[small + ".spu.ppm"] = test::reference_image(picture_of(60 + 2 * k));
        expected[capital + ".spu-2.ppm"] = test::reference_image(picture_of(61 + 2 * k));
        ++k;
    }
    const test::result r = run(arguments, {.directory = dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(dir + "/out"), expected);
}

TEST_F(EverywhereBatch, ADamagedPictureAmongGoodOnesIsReportedAndTheOthersConverted) {
    const std::string damaged = example("family.spc").substr(0, 20000);
    file("good.spu", picture_of(9));
    file("damaged.spc", damaged);
    file("later.spu", picture_of(10));
    folder("folder");
    const test::result alone = run({"damaged.spc"}, {.directory = dir});
    ASSERT_EQ(alone.status, 1);
    const test::result r = run(
        {"-d", "out", "--to=ppm", "good.spu", "damaged.spc", "missing.spu", "folder", "later.spu"},
        {.directory = dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, alone.err + "spuconv: cannot open 'missing.spu': " + std::strerror(ENOENT) +
                         "\nspuconv: cannot read 'folder': " + std::strerror(EISDIR) +
                         " (use -r to convert the pictures in it)"
                         "\nspuconv: converted 2 of 5 pictures; 3 failed\n");
    const std::map<std::string, std::string> expected = {
        {"good.ppm", test::reference_image(picture_of(9))},
        {"later.ppm", test::reference_image(picture_of(10))},
    };
    EXPECT_EQ(tree(dir + "/out"), expected);
}

TEST_F(Batch, AnOutputThatWouldReplaceAnInputIsRefused) {
    // A picture named as its own output, and an output that is a hard link
    // to another of the run's inputs.
    const std::string first = picture_of(11), second = picture_of(12);
    file("pic.ppm", first);
    folder("out");
    // (The linked input made last, so that its identity is likely the
    // larger: named first, the two are then out of order for the search.)
    file("hard.spu", picture_of(13));
    file("second.spu", second);
    ASSERT_EQ(link((dir + "/second.spu").c_str(), (dir + "/out/hard.ppm").c_str()), 0);
    const test::result r = run({"-d", ".", "--to=ppm", "pic.ppm"}, {.directory = dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "spuconv: cannot write './pic.ppm': it is the input\n"
                     "spuconv: converted 0 of 1 pictures; 1 failed\n");
    EXPECT_EQ(read_file(dir + "/pic.ppm"), first);
    for (const auto &operands : {std::pair{"second.spu", "hard.spu"}, {"hard.spu", "second.spu"}}) {
        const test::result linked =
            run({"-d", "out", "--to=ppm", operands.first, operands.second}, {.directory = dir});
        EXPECT_EQ(linked.status, 1);
        EXPECT_EQ(linked.err, "spuconv: cannot write 'out/hard.ppm': it is the input\n"
                              "spuconv: converted 1 of 2 pictures; 1 failed\n");
        EXPECT_EQ(read_file(dir + "/second.spu"), second);
        EXPECT_EQ(read_file(dir + "/out/second.ppm"), test::reference_image(second));
    }
}

// Outputs that are symbolic links to the run's inputs, many of them, each
// to another: every one refused, every input kept (whatever order the
// inputs' identities come in).
TEST_F(Batch, OutputsLinkedToManyInputsAreEachRefused) {
    constexpr int count = 12;
    folder("out");
    std::vector<std::string> arguments = {"-d", "out", "--to=ppm"}, originals(count);
    // Made in another order than they are named in, so that their file
    // numbers come in no order.
    const auto name_of = [](int k) { return std::string(1, 'p').append(std::to_string(k)); };
    for (const int k : {5, 11, 0, 7, 2, 9, 4, 1, 10, 3, 8, 6}) {
        originals[std::size_t(k)] = picture_of(20 + k);
        file(name_of(k) + ".spu", originals[std::size_t(k)]);
        const std::string target = "../" + name_of(count - 1 - k) + ".spu";
        ASSERT_EQ(symlink(target.c_str(), (dir + "/out/" + name_of(k) + ".ppm").c_str()), 0);
    }
    for (int k = 0; k < count; ++k)
        arguments.push_back(name_of(k) + ".spu");
    const test::result r = run(arguments, {.directory = dir});
    EXPECT_EQ(r.status, 1);
    for (int k = 0; k < count; ++k) {
        EXPECT_NE(r.err.find("cannot write 'out/" + name_of(k) + ".ppm': it is the input"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(dir + "/" + name_of(k) + ".spu"), originals[std::size_t(k)]);
    }
}

// A replaced output keeps its permissions, as a single conversion's does.
TEST_F(Batch, AReplacedOutputKeepsItsMode) {
    file("pic.spu", picture_of(40));
    folder("out");
    for (const mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0640)}) {
        file("out/pic.ppm", "old");
        ASSERT_EQ(chmod((dir + "/out/pic.ppm").c_str(), mode), 0);
        const test::result r = run({"-d", "out", "--to=ppm", "pic.spu"}, {.directory = dir});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat status {};
        ASSERT_EQ(stat((dir + "/out/pic.ppm").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(read_file(dir + "/out/pic.ppm"), test::reference_image(picture_of(40)));
    }
}

// A run keeps no descriptor of a picture once it is done, written,
// replaced or refused: 60 pictures under a limit of 24 open files.
TEST_F(Batch, ARunOfMorePicturesThanOpenFilesKeepsNoneOpen) {
    const auto name_of = [](int k) {
        std::string name = "p";
        name += std::to_string(k);
        return name;
    };
    // Outputs new, old, folders, and links to old files elsewhere (each
    // followed through folders of its own).
    folder("out");
    folder("linked");
    std::vector<std::string> arguments = {"-j", "1", "-d", "out", "--to=ppm"};
    for (int k = 0; k < 60; ++k) {
        const std::string name = name_of(k);
        file(name + ".spu", picture_of(k));
        if (k % 4 == 1) file("out/" + name + ".ppm", "old");
        if (k % 4 == 2) folder("out/" + name + ".ppm");
        if (k % 4 == 3) {
            file("linked/" + name + ".ppm", "old");
            EXPECT_EQ(symlink(("../linked/" + name + ".ppm").c_str(),
                              (dir + "/out/" + name + ".ppm").c_str()),
                      0);
        }
        arguments.push_back(name + ".spu");
    }
    const test::result r = run(arguments, {.directory = dir, .open_file_limit = 24});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("converted 45 of 60 pictures; 15 failed\n"), std::string::npos) << r.err;
    for (int k = 0; k < 60; ++k) {
        const std::string name = name_of(k);
        if (k % 4 == 2)
            EXPECT_NE(r.err.find("cannot write 'out/" + name + ".ppm': Is a directory\n"),
                      std::string::npos)
                << name;
        else
            EXPECT_EQ(read_file(dir + (k % 4 == 3 ? "/linked/" : "/out/") + name + ".ppm"),
                      test::reference_image(picture_of(k)))
                << name;
    }
}

// One picture's output (-o) and a run's (-d) are written by the same
// rules: each case of an output that is there already, through both.
TEST_F(Batch, OnePictureAndARunWriteByTheSameRules) {
    const std::string picture = picture_of(41), image = test::reference_image(picture);
    struct rules_case {
        const char *what;
        std::function<void()> make; // out/pic.ppm, as the case has it
        int single_status, run_status;
        const char *why;       // the run's report of its failure, or empty
        const char *kept_file; // a file that must be left as it was, or null
        mode_t mode;           // what out/pic.ppm's file must have, or 0
    };
    const std::string out = dir + "/out/pic.ppm";
    const rules_case cases[] = {
        {"a replaced file keeps its mode",
         [&] {
             file("out/pic.ppm", "old");
             ASSERT_EQ(chmod(out.c_str(), 0640), 0);
         },
         0, 0, "", nullptr, 0640},
        {"a new file gets the mode a redirection gives", [&] { unlink(out.c_str()); }, 0, 0, "",
         nullptr, 0644},
        {"a link is followed and stays a link",
         [&] {
             file("target.ppm", "old");
             ASSERT_EQ(symlink("../target.ppm", out.c_str()), 0);
         },
         0, 0, "", nullptr, 0},
        {"the input, through a link, is refused",
         [&] { ASSERT_EQ(symlink("../pic.spu", out.c_str()), 0); }, 1, 1, "it is the input",
         "pic.spu", 0},
        {"a device is written through by one picture's output, refused by a run",
         [&] { ASSERT_EQ(symlink("/dev/null", out.c_str()), 0); }, 0, 1, "not a regular file",
         nullptr, 0},
        {"a folder is refused as one", [&] { folder("out/pic.ppm"); }, 1, 1, "Is a directory",
         nullptr, 0},
    };
    file("pic.spu", picture);
    folder("out");
    for (const rules_case &c : cases)
        for (const bool run_of_many : {false, true}) {
            std::filesystem::remove(out);
            std::filesystem::remove(dir + "/target.ppm");
            c.make();
            const test::result r =
                run_of_many ? run({"-d", "out", "--to=ppm", "pic.spu"}, {.directory = dir})
                            : run({"-o", "out/pic.ppm", "pic.spu"}, {.directory = dir});
            const int status = run_of_many ? c.run_status : c.single_status;
            EXPECT_EQ(r.status, status) << c.what << (run_of_many ? " (-d)" : " (-o)") << r.err;
            if (status != 0) {
                EXPECT_NE(r.err.find(std::string("out/pic.ppm': ") + c.why), std::string::npos)
                    << c.what << r.err;
            }
            if (c.kept_file != nullptr) {
                EXPECT_EQ(read_file(dir + "/" + c.kept_file), picture) << c.what;
            }
            struct stat status_of_link {};
            ASSERT_EQ(lstat(out.c_str(), &status_of_link), 0) << c.what;
            const bool linked = S_ISLNK(status_of_link.st_mode);
            if (status == 0 && linked && std::filesystem::exists(dir + "/target.ppm")) {
                EXPECT_EQ(read_file(dir + "/target.ppm"), image) << c.what;
            }
            if (status == 0 && !linked) {
                EXPECT_EQ(read_file(out), image) << c.what;
            }
            if (c.mode != 0) {
                EXPECT_EQ(status_of_link.st_mode & 07777, c.mode) << c.what;
            }
        }
}

TEST_F(Batch, FolderLinksAreNotFollowedAndEveryNameOfAFileIsConverted) {
    folder("in");
    folder("in/sub");
    folder("elsewhere");
    file("in/sub/a.spu", picture_of(14));
    file("elsewhere/far.spu", picture_of(15));
    ASSERT_EQ(symlink("..", (dir + "/in/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere", (dir + "/in/away").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere/far.spu", (dir + "/in/near.spu").c_str()), 0);
    ASSERT_EQ(link((dir + "/in/sub/a.spu").c_str(), (dir + "/in/hard.spu").c_str()), 0);
    // A tree deduplicated by links keeps every name; the same folder named
    // twice gives each of its pictures once.
    const test::result r = run({"-r", "-d", "out", "--to=ppm", "in", "in"}, {.directory = dir});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::map<std::string, std::string> expected = {
        {"sub/a.ppm", test::reference_image(picture_of(14))},
        {"hard.ppm", test::reference_image(picture_of(14))},
        {"near.ppm", test::reference_image(picture_of(15))},
    };
    EXPECT_EQ(tree(dir + "/out"), expected);
    // One file under two names gets both; one operand named twice, once.
    const test::result twice = run({"-v", "-d", "twice", "--to=ppm", "in/near.spu",
                                    "elsewhere/far.spu", "in/near.spu", "./in/near.spu"},
                                   {.directory = dir});
    EXPECT_EQ(twice.err, "spuconv: 'in/near.spu' (spu, st palette) -> 'twice/near.ppm'\n"
                         "spuconv: 'elsewhere/far.spu' (spu, st palette) -> 'twice/far.ppm'\n");
    EXPECT_EQ(tree(dir + "/twice").size(), 2u);
}

TEST_F(EverywhereBatch, AnOutputFolderUnderAWalkedFolderIsNotWalked) {
    // Made again, a run finds the outputs of the last one beside its
    // inputs: they are not pictures to convert (nor to refuse to replace).
    folder("in");
    file("in/a.spu", example("family.spu"));
    const std::vector<std::string> again = {"--to=spc", "-r", "-d", "in/out", "in"};
    for (int time = 1; time <= 2; ++time) {
        const test::result r = run(again, {.directory = dir});
        EXPECT_EQ(r.status, 0) << "run " << time << ": " << r.err;
        EXPECT_EQ(r.err, "");
    }
    const std::map<std::string, std::string> files = tree(dir + "/in/out");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(single(dir + "/in/out/a.spc", "ppm"), single(dir + "/in/a.spu", "ppm"));
    // Named, it is walked.
    const test::result named = run({"-v", "-r", "-d", "in/out", "in/out"}, {.directory = dir});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find("-> 'in/out/a.png'"), std::string::npos) << named.err;
}

TEST_F(EverywhereBatch, FoldersWithNoPictureAreReported) {
    folder("empty");
    folder("empty/inner");
    file("empty/inner/notes.txt", "no picture here");
    folder("full");
    file("full/a.spu", picture_of(16));
    const test::result none = run({"-r", "-d", "out", "empty"}, {.directory = dir});
    test::expect_report(none, 1, "spuconv: no pictures found under 'empty'");
    struct stat status;
    EXPECT_NE(stat((dir + "/out").c_str(), &status), 0) << "nothing was made";
    const test::result some =
        run({"-r", "-d", "out", "--to=ppm", "empty", "full"}, {.directory = dir});
    test::expect_report(some, 1, "spuconv: no pictures found under 'empty'");
    EXPECT_EQ(tree(dir + "/out"), (std::map<std::string, std::string>{
                                      {"a.ppm", test::reference_image(picture_of(16))}}));
}

// DIR that cannot be made (a file where it or a folder of it would be, a
// name longer than any path) ends the run with that one line, before any
// picture is read.
TEST_F(Batch, AnOutputFolderThatCannotBeMadeEndsTheRunAtOnce) {
    file("pic.spu", picture_of(16));
    file("out", "a file");
    const std::pair<std::string, int> cases[] = {
        {"out", ENOTDIR}, {"out/sub", ENOTDIR}, {std::string(4096, 'd'), ENAMETOOLONG}};
    for (const auto &[folder, error] : cases) {
        const test::result r = run({"-d", folder, "--to=ppm", "pic.spu"}, {.directory = dir});
        test::expect_report(r, 1,
                            "spuconv: cannot write '" + folder + "': " + std::strerror(error));
    }
    EXPECT_EQ(tree(dir)["out"], "a file");
}

TEST_F(Batch, OneThreadAndEightWriteTheSameBytes) {
    folder("in");
    const char *examples[] = {"demo.spu", "family.spc", "family.sps", "family-planes.sps",
                              "ste.spc",  "ste.spu",    "family.spu"};
    for (int k = 0; k < 42; ++k) {
        const std::string name = "in/p" + std::to_string(k);
        if (k % 2 == 0)
            file(name + ".spu", picture_of(k + 20));
        else
            file(name + (k % 3 == 0 ? ".spc" : ".sps"), example(examples[k % 7]));
    }
    file("in/broken.sps", example("family.sps").substr(0, 3000));
    const test::result one = run({"-v", "-j", "1", "-r", "-d", "one", "in"}, {.directory = dir});
    const test::result eight = run({"-v", "-j8", "-rd", "eight", "in"}, {.directory = dir});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(eight.status, 1);
    const auto a = tree(dir + "/one"), b = tree(dir + "/eight");
    EXPECT_EQ(a.size(), 42u);
    EXPECT_TRUE(a == b);
    // The reports too, in the pictures' order, whatever the threads.
    std::string renamed = eight.err;
    for (std::size_t at; (at = renamed.find("'eight/")) != std::string::npos;)
        renamed.replace(at, 7, "'one/");
    EXPECT_EQ(one.err, renamed);
}

TEST_F(Batch, ProgressOnlyOnATerminalAndClearedAtTheEnd) {
    for (int k = 0; k < 6; ++k)
        file("p" + std::to_string(k) + ".spu", picture_of(k + 40));
    const std::vector<std::string> arguments = {"-d",     "out",    "p0.spu", "p1.spu",
                                                "p2.spu", "p3.spu", "p4.spu", "p5.spu"};
    const test::result shown = run(arguments, {.directory = dir, .terminal_error = true});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.err.find("\rspuconv: 0 of 6 pictures, 0 failed, "), std::string::npos)
        << shown.err;
    ASSERT_GE(shown.err.size(), 4u);
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K") << "cleared at the end";

    const test::result piped = run(arguments, {.directory = dir});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    std::vector<std::string> quiet = arguments;
    quiet.insert(quiet.begin(), "-q");
    EXPECT_EQ(run(quiet, {.directory = dir, .terminal_error = true}).err, "");
    const test::result one =
        run({"-d", "out", "p0.spu"}, {.directory = dir, .terminal_error = true});
    EXPECT_EQ(one.err, "") << "one picture has no progress";
    // A report during the run is on a line of its own: the progress line,
    // shown before any picture is done, is cleared first.
    file("bad.spu", "not a picture");
    std::vector<std::string> with_bad = arguments;
    with_bad.push_back("bad.spu");
    const test::result failing = run(with_bad, {.directory = dir, .terminal_error = true});
    EXPECT_EQ(failing.status, 1);
    const std::size_t report = failing.err.find("spuconv: cannot read 'bad.spu'");
    ASSERT_NE(report, std::string::npos) << failing.err;
    ASSERT_GE(report, 4u) << failing.err;
    EXPECT_EQ(failing.err.substr(report - 4, 4), "\r\x1b[K") << failing.err;
}

TEST_F(Batch, ASignalStopsTheRunAndLeavesNoTemporaryFile) {
    copies_in_folder(800);
    const std::string expected = single(dir + "/in/p0.spc", "png");
    const test::result r =
        run({"-j", "2", "-r", "-d", "out", "in"}, {.directory = dir, .terminate_after_ms = 100});
    EXPECT_EQ(r.status, 128 + SIGTERM);
    const auto written = tree(dir + "/out");
    EXPECT_LT(written.size(), 800u) << "the run was stopped";
    // How far it got, in one line: at least the outputs that are there.
    unsigned long done = 0;
    ASSERT_EQ(std::sscanf(r.err.c_str(), "spuconv: stopped after %lu of 800 pictures\n", &done), 1)
        << r.err;
    EXPECT_EQ(r.err, "spuconv: stopped after " + std::to_string(done) + " of 800 pictures\n");
    EXPECT_GE(done, written.size());
    EXPECT_LT(done, 800u);
    for (const auto &[name, bytes] : written) {
        EXPECT_EQ(name.find(".spuconv-"), std::string::npos) << name;
        EXPECT_EQ(bytes, expected) << name << " is complete";
    }
    // On a terminal, the progress line (shown once the pictures are found)
    // is cleared before that line.
    const test::result shown =
        run({"-j", "2", "-r", "-d", "shown", "in"},
            {.directory = dir, .terminate_after_ms = 100, .terminal_error = true});
    EXPECT_EQ(shown.status, 128 + SIGTERM);
    const std::size_t stop = shown.err.find("spuconv: stopped after ");
    ASSERT_NE(stop, std::string::npos) << shown.err;
    if (shown.err.find("\rspuconv: ") < stop) {
        EXPECT_EQ(shown.err.substr(stop - 4, 4), "\r\x1b[K") << shown.err;
    }
}

// A stop after outputs that could not be made (their folder one the run may
// not write: run as nobody, as root may write anything) reports those
// failures before its line, and ends the run as promptly: a writer that
// failed holds nothing the stop waits for.
TEST_F(Batch, AStopAfterOutputsThatCouldNotBeMadeEndsTheRun) {
    copies_in_folder(800);
    ASSERT_EQ(mkdir((dir + "/out").c_str(), 0555), 0);
    const test::result r = run({"-j", "2", "-r", "-d", "out", "in"},
                               {.directory = dir, .unprivileged = true, .terminate_after_ms = 100});
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_NE(r.err.find("spuconv: cannot write 'out/p"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("': Permission denied\n"), std::string::npos) << r.err;
    const std::size_t last = r.err.rfind("spuconv: ");
    unsigned long done = 0;
    ASSERT_EQ(
        std::sscanf(r.err.c_str() + last, "spuconv: stopped after %lu of 800 pictures\n", &done), 1)
        << r.err;
    EXPECT_LT(done, 800u);
    EXPECT_EQ(tree(dir + "/out").size(), 0u);
}

// A run started with a signal ignored (under nohup, say) keeps ignoring it:
// the run goes on to its end.
TEST_F(Batch, ASignalIgnoredAsTheRunStartsStaysIgnored) {
    copies_in_folder(800);
    const test::result r = run({"-j", "2", "-r", "-d", "out", "in"}, {.directory = dir,
                                                                      .terminate_after_ms = 100,
                                                                      .stop_signal = SIGHUP,
                                                                      .ignored_signal = SIGHUP});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree(dir + "/out").size(), 800u);
}

TEST_F(EverywhereBatch, UsageErrorsStopBeforeAnythingIsRead) {
    file("a.spu", picture_of(50));
    const std::string usage = "spuconv: usage: spuconv [options] [spufile | -d DIR FILE...]\n";
    const struct {
        std::vector<std::string> arguments;
        std::string why;
    } cases[] = {
        {{"a.spu", "a.spu"}, "more than one input; use -d DIR to convert several"},
        {{"-d"}, "option '-d' needs a value"},
        {{"-x", "-d", "out", "a.spu"}, "unknown option '-x'"},
        {{"-j", "many", "-d", "out", "a.spu"},
         "option '-j' takes a number from 1 to 1024, not 'many'"},
        {{"-j0", "-d", "out", "a.spu"}, "option '-j' takes a number from 1 to 1024, not '0'"},
        {{"-j1025", "-d", "out", "a.spu"}, "option '-j' takes a number from 1 to 1024, not '1025'"},
        {{"-j4294967297", "-d", "out", "a.spu"}, // 2 to the 32nd and 1: no wrapping round to 1
         "option '-j' takes a number from 1 to 1024, not '4294967297'"},
        {{"-o", "x.png", "-d", "out", "a.spu"},
         "-o and -d do not go together: -d names each output after its input"},
        {{"-d", "out"}, "-d needs the pictures (FILE...) to convert"},
        {{"-d", "", "a.spu"}, "-d needs a folder's name"},
        {{"-d", "out", "-"}, "-d cannot name an output after standard input; convert it with -o"},
        {{"-r", "a.spu"}, "-r and -j go with -d DIR, which converts many pictures"},
        {{"--recursive=yes", "-d", "out", "a.spu"}, "option '--recursive' takes no value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        test::expect_report(run(c.arguments, {.directory = dir}), 2,
                            "spuconv: " + c.why + "\n" + usage.substr(0, usage.size() - 1));
        struct stat status;
        EXPECT_NE(stat((dir + "/out").c_str(), &status), 0) << "nothing was made";
    }
    // The bounds themselves are taken, and numbers of every digit.
    for (const char *jobs : {"-j1", "-j1024", "-j9", "-j350", "-j678"}) {
        const test::result r = run({jobs, "-d", "out", "a.spu"}, {.directory = dir});
        EXPECT_EQ(r.status, 0) << jobs << ": " << r.err;
    }
}

} // namespace

namespace {

// What the Windows program does itself that a Unix shell does for the
// others: run under Wine only.
class Windows : public Batch {
  protected:
    void SetUp() override {
        if (!test::under_wine()) GTEST_SKIP() << "for the Windows program";
        Batch::SetUp();
    }

    // The characters a console showed.  (Wine's console draws the line with
    // escape sequences, spaces among them as moves of the cursor: the
    // sequences are left out, and so are the spaces.)
    static std::string console_characters(const std::string &console) {
        std::string shown;
        for (std::size_t k = 0; k < console.size(); ++k) {
            if (console[k] != '\x1b') {
                if (console[k] != ' ') shown += console[k];
                continue;
            }
            while (++k < console.size() && !std::isalpha(static_cast<unsigned char>(console[k])))
                ;
        }
        return shown;
    }
};

TEST_F(Windows, PathsKeepTheSeparatorTyped) {
    folder("in");
    folder("in/deeper");
    file("in/deeper/x.spc", example("family.spc"));
    for (const std::string separator : {"\\", "/"}) {
        const std::string out = "out" + separator + "made";
        const test::result r = run({"-v", "-r", "-d", out, "in"}, {.directory = dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "spuconv: 'in" + separator + "deeper" + separator +
                             "x.spc' (spc, st palette) -> '" + out + separator + "deeper" +
                             separator + "x.png'\n");
        // An output folder typed without one: the first operand's.
        const test::result flat =
            run({"-v", "-r", "-d", "flat", "in" + separator + "deeper"}, {.directory = dir});
        EXPECT_EQ(flat.status, 0) << flat.err;
        EXPECT_EQ(flat.err, "spuconv: 'in" + separator + "deeper" + separator +
                                "x.spc' (spc, st palette) -> 'flat" + separator + "x.png'\n");
    }
}

TEST_F(Windows, WildcardsAreExpandedAndNamesOutsideTheCodePageOpen) {
    const std::string unusual = "\xce\xa9mega \xe7\x94\xbb"; // Greek and CJK: in no code page
    file("a.spc", example("family.spc"));
    file("B.SPC", example("ste.spc"));
    file(unusual + ".spc", example("family.spc"));
    file(".hidden.spc", example("family.spc"));
    file("x.spcbak", example("family.spc")); // *.spc by its short name, X~1.SPC
    file("d.spu", picture_of(60));
    const test::result r = run({"-d", "out", "*.spc", "*.sps"}, {.directory = dir});
    EXPECT_EQ(r.status, 1);
    // A pattern that names nothing stays as it is, as in a shell, and Windows
    // takes no such name.
    EXPECT_EQ(r.err, std::string("spuconv: cannot open '*.sps': ") + std::strerror(EINVAL) +
                         "\nspuconv: converted 3 of 4 pictures; 1 failed\n");
    const std::map<std::string, std::string> expected = {
        {"a.png", single(dir + "/a.spc", "png")},
        {"B.png", single(dir + "/B.SPC", "png")},
        {unusual + ".png", single(dir + "/" + unusual + ".spc", "png")},
    };
    EXPECT_EQ(tree(dir + "/out").size(), 3u);
    EXPECT_TRUE(tree(dir + "/out") == expected);
    // A pattern in a folder: the names found are the folder's, by either
    // separator.
    folder("sub");
    file("sub/c.spc", example("family.spc"));
    for (const char *pattern : {"sub\\*.spc", "sub/?.SPC"}) {
        const test::result in_folder = run({"-v", "-d", "in", pattern}, {.directory = dir});
        EXPECT_EQ(in_folder.status, 0) << in_folder.err;
        EXPECT_NE(in_folder.err.find("'sub" + std::string(1, pattern[3]) + "c.spc'"),
                  std::string::npos)
            << in_folder.err;
        EXPECT_TRUE(read_file(dir + "/in/c.png") == expected.at("a.png")) << pattern;
    }
    // A pattern of hidden names finds them, but never the folder itself or
    // its parent, "." and "..", which a folder's listing holds.
    file("sub/.e.spc", example("family.spc"));
    const test::result hidden = run({"-d", "dots", "sub\\.*"}, {.directory = dir});
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_TRUE(tree(dir + "/dots") ==
                (std::map<std::string, std::string>{{".e.png", expected.at("a.png")}}));
    // A name without a wildcard is taken as typed, not as the folder
    // spells it.
    const test::result typed = run({"-d", "typed", "A.SPC"}, {.directory = dir});
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_TRUE(tree(dir + "/typed") ==
                (std::map<std::string, std::string>{{"A.png", expected.at("a.png")}}));
    // A single conversion by that name, to a file by that name.
    const test::result one = run({"-o", unusual + ".png", unusual + ".spc"}, {.directory = dir});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(read_file(dir + "/" + unusual + ".png") == expected.at("a.png"));
}

// A report reaches a console as its characters, where the UTF-8 of a
// name would show in the console's code page (\xc3\x89 as two signs).
TEST_F(Windows, ReportsReachAConsoleAsTheirCharacters) {
    const std::string name = "\xc3\x89t\xc3\xa9.spc"; // Ete, accented
    const test::result r = run({"-o", "x.png", name}, {.directory = dir, .terminal_error = true});
    EXPECT_EQ(r.status, 1);
    const std::string shown = console_characters(r.err);
    EXPECT_NE(shown.find("'" + name + "'"), std::string::npos) << shown;
}

// A run with a console for its standard error shows its progress there, as
// on a terminal.
TEST_F(Windows, ARunOnAConsoleShowsItsProgress) {
    copies_in_folder(20);
    const test::result r =
        run({"-r", "-d", "out", "in"}, {.directory = dir, .terminal_error = true});
    EXPECT_EQ(r.status, 0);
    const std::string shown = console_characters(r.err);
    EXPECT_NE(shown.find("spuconv:0of20pictures,0failed,"), std::string::npos) << shown;
    EXPECT_EQ(tree(dir + "/out").size(), 20u);
}

} // namespace

namespace {

// Pictures made of Spectrum pictures, the same on every system.
TEST_F(EverywhereBatch, PicturesAreRepackedIntoTheKindTheOutputNames) {
    file("family.spc", example("family.spc"));
    const test::result made = run({"-o", "family.sps", "family.spc"}, {.directory = dir});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(single(dir + "/family.sps", "ppm"), single(dir + "/family.spc", "ppm"));
    const test::result many = run({"--to=spu", "-d", "out", "family.spc"}, {.directory = dir});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(read_file(dir + "/out/family.spu").substr(160),
              example("family.spu").substr(160, 51104 - 160));
}

} // namespace
