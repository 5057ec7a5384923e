/*
 * Tests the platform file layer against a real scratch folder. The areas covered are
 * case-insensitive path resolution with backslash separators, GetFullPathNameA folding, read
 * probes, the crt open, read, write and seek wrappers with text-mode line endings, folders refused
 * as files, and the crt random sequence. The fixture makes the scratch folder the current folder
 * for each test, so every relative path lands inside it.
 */
#include "platform/sys/crt.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs a test inside a scratch folder as the current folder.
class InScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before switching so TearDown can go back. TearDown runs before members are
        // destroyed, so the process leaves the scratch folder before the folder is removed.
        saved_ = fs::current_path();
        fs::current_path(scratch_.Path());
    }
    void TearDown() override { fs::current_path(saved_); }
    static void Touch(const std::string& p, const std::string& contents = "x")
    {
        // A bare file name has an empty parent path, so "." is used in its place.
        fs::create_directories(fs::path(p).parent_path().empty() ? "." : fs::path(p).parent_path());
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the next step.
        std::ofstream(p, std::ios::binary) << contents;
    }
    std::string Here() const { return fs::current_path().string(); }

    testsupport::ScratchFolder scratch_;
    fs::path saved_;
};

TEST_F(InScratchDir, ResolvePathMatchesEachLevelIgnoringCase)
{
    Touch("Meshes/sphere.DAW");
    Touch("textures/Weapons/weapon1.dds");
    // Each level is matched on its own: "meshes" finds "Meshes" and "SPHERE.daw" finds
    // "sphere.DAW". The result uses the names on disk with forward slashes.
    EXPECT_EQ(ResolvePath("meshes\\SPHERE.daw"), "Meshes/sphere.DAW");
    EXPECT_EQ(ResolvePath("Textures\\weapons\\WEAPON1.DDS"), "textures/Weapons/weapon1.dds");
    // For an absolute path, only the levels below the current folder need case folding in this
    // example.
    EXPECT_EQ(ResolvePath(Here() + "/MESHES/Sphere.daw"), Here() + "/Meshes/sphere.DAW");
    // Exact names win over case-insensitive ones.
    Touch("Textures/a.dds");
    EXPECT_EQ(ResolvePath("Textures\\a.dds"), "Textures/a.dds");
    // Nothing matches: separators mapped, the rest as given.
    EXPECT_EQ(ResolvePath("Textures\\Missing\\x.dds"), "Textures/Missing/x.dds");
    EXPECT_EQ(ResolvePath(""), "");
}

TEST_F(InScratchDir, FullPathNameFoldsDotsAndPointsAtTheName)
{
    char buf[1024];
    char* part = nullptr;
    // Backslashes become slashes, "sub/.." cancels and "." drops, giving Here()/Textures/Foo.DDS
    // without the file existing. The count excludes the terminator, and part points into buf at
    // the last name.
    DWORD n = GetFullPathNameA("Textures\\sub\\..\\.\\Foo.DDS", sizeof buf, buf, &part);
    std::string expect = Here() + "/Textures/Foo.DDS";
    ASSERT_EQ(n, expect.size());
    EXPECT_EQ(std::string(buf), expect);
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, "Foo.DDS");

    // Doubled slashes collapse and ".." removes b, leaving the 4 characters "/a/c".
    n = GetFullPathNameA("/a//b/../c", sizeof buf, buf, &part);
    EXPECT_STREQ(buf, "/a/c");
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(part, "c");

    // A folder name ends in a separator and has no name part.
    n = GetFullPathNameA("dir\\", sizeof buf, buf, &part);
    EXPECT_EQ(std::string(buf), Here() + "/dir/");
    EXPECT_EQ(part, nullptr);
    // ".." at the root stays at the root.
    EXPECT_EQ(GetFullPathNameA("/../..", sizeof buf, buf, &part), 1u);
    EXPECT_STREQ(buf, "/");

    // Too small: the size needed with the terminator, nothing written.
    std::memset(buf, '#', sizeof buf);
    // "/abc/def" is 8 characters and needs 9 bytes with the terminator. A buffer of 8 gets 9 back
    // with buf untouched; a buffer of 9 fits and returns 8, and the name-part pointer may be null.
    EXPECT_EQ(GetFullPathNameA("/abc/def", 8, buf, &part), 9u);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(GetFullPathNameA("/abc/def", 9, buf, nullptr), 8u);
    EXPECT_EQ(GetFullPathNameA("", sizeof buf, buf, &part), 0u);
    EXPECT_EQ(GetFullPathNameA(nullptr, sizeof buf, buf, &part), 0u);
}

TEST_F(InScratchDir, ReadProbeOpensOnlyExistingFiles)
{
    Touch("Textures/Sky.dds");
    std::string found;
    // found receives the path as it is on disk.
    EXPECT_TRUE(ProbeFileForReading("textures\\SKY.DDS", &found));
    EXPECT_EQ(found, "Textures/Sky.dds");
    EXPECT_FALSE(ProbeFileForReading("textures\\none.dds"));
    EXPECT_FALSE(ProbeFileForReading("Textures"));  // a folder is not a file
    EXPECT_FALSE(ProbeFileForReading(""));
    EXPECT_FALSE(ProbeFileForReading(nullptr));
    // root ignores permission bits, so the unreadable case runs only for other users.
    if (::geteuid() != 0) {
        fs::permissions("Textures/Sky.dds", fs::perms::none);
        EXPECT_FALSE(ProbeFileForReading("Textures/Sky.dds"));
    }
}

TEST_F(InScratchDir, RuntimeTextModeWritesCrLfInOneWrite)
{
    // Without O_BINARY_ the file is in text mode, where each "\n" is stored as "\r\n".
    int fd = crt::Open("Log.TXT", crt::O_WRONLY_ | crt::O_CREAT_ | crt::O_TRUNC_);
    ASSERT_GE(fd, 0);
    const char line[] = "a\nb\n\n";
    // Write reports the caller's 5 bytes although 3 newlines grow the stored file to 8.
    EXPECT_EQ(crt::Write(fd, line, 5), 5);
    crt::Close(fd);
    // Reopened by another letter case, binary mode: bytes as stored.
    fd = crt::Open("log.txt", crt::O_RDONLY_ | crt::O_BINARY_);
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    EXPECT_EQ(crt::Read(fd, buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), "a\r\nb\r\n\r\n");
    // Seek offsets count stored bytes: 3 is just past "a\r\n", so the next byte is 'b'.
    EXPECT_EQ(crt::Seek(fd, 3, crt::SEEK_SET_), 3);
    EXPECT_EQ(crt::Read(fd, buf, 1), 1);
    EXPECT_EQ(buf[0], 'b');
    crt::Close(fd);

    // Binary mode writes the bytes unchanged.
    fd = crt::Open("bin.dat", crt::O_WRONLY_ | crt::O_CREAT_ | crt::O_BINARY_);
    EXPECT_EQ(crt::Write(fd, "\n\n", 2), 2);
    crt::Close(fd);
    EXPECT_EQ(fs::file_size("bin.dat"), 2u);
    // Without O_CREAT_ a missing file is not created.
    EXPECT_EQ(crt::Open("missing.dat", crt::O_RDONLY_), -1);
}

TEST_F(InScratchDir, AFolderDoesNotOpenAsAFileInAnyMode)
{
    fs::create_directories("Meshes/macro.DAW");
    struct Case {
        int flags;
        const char* mode;
    };
    // Read binary, read text, read-write and write-create must all fail with EACCES, both through
    // Open and FileOpen, after case-insensitive lookup finds the folder.
    for (const Case& c : {Case{crt::O_RDONLY_ | crt::O_BINARY_, "rb"}, Case{crt::O_RDONLY_, "rt"},
                          Case{crt::O_RDWR_ | crt::O_BINARY_, "r+b"}, Case{crt::O_WRONLY_ | crt::O_CREAT_, "w"}}) {
        SCOPED_TRACE(c.mode);
        // Cleared first so the check sees only the errno this call sets.
        errno = 0;
        EXPECT_EQ(crt::Open("meshes\\MACRO.daw", c.flags), -1);
        EXPECT_EQ(errno, EACCES);
        errno = 0;
        EXPECT_EQ(crt::FileOpen("meshes\\MACRO.daw", c.mode), nullptr);
        EXPECT_EQ(errno, EACCES);
    }
    // Even the "w" case with create left the folder in place.
    EXPECT_TRUE(fs::is_directory("Meshes/macro.DAW"));

    // Files in it, and files in general, still open both ways.
    Touch("Meshes/macro.DAW/inner.dat", "ab");
    // Case folding applies at the folder level and at the file level alike.
    const int fd = crt::Open("Meshes\\macro.DAW\\INNER.dat", crt::O_RDONLY_ | crt::O_BINARY_);
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    EXPECT_EQ(crt::Read(fd, buf, sizeof buf), 2);
    crt::Close(fd);
    std::FILE* file = crt::FileOpen("meshes/macro.daw/inner.DAT", "rt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), 'a');
    std::fclose(file);
    errno = 0;
    // A missing file reports ENOENT, unlike the folder's EACCES.
    EXPECT_EQ(crt::FileOpen("missing.cfg", "rt"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(crt::FileOpen(nullptr, "rt"), nullptr);
}

TEST(RuntimeRandomTest, SequenceMatchesTheRuntimeGenerator)
{
    // Seed 1 gives 41, 18467, 6334. A default RandomGenerator starts on the same sequence, and
    // every value stays within 0 and RAND_MAX_.
    crt::Srand(1);
    EXPECT_EQ(crt::Rand(), 41);
    EXPECT_EQ(crt::Rand(), 18467);
    EXPECT_EQ(crt::Rand(), 6334);
    crt::RandomGenerator g;
    EXPECT_EQ(g.Next(), 41);
    EXPECT_EQ(g.Next(), 18467);
    crt::Srand(1);
    for (int i = 0; i < 1000; ++i) {
        int r = crt::Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, crt::RAND_MAX_);
    }
}

}  // namespace
