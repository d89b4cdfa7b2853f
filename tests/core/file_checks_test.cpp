#include "core/file_checks.hpp"

#include <filesystem>
#include <utility>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace lumidrop {
namespace {

namespace fs = std::filesystem;
using lumidrop::testing::Sandbox;

// A file of `size` bytes that takes no room on disk.
std::string sparse_file(const Sandbox& sandbox, const std::string& name, std::uintmax_t size) {
    auto path = sandbox.write_file(name, "");
    fs::resize_file(path, size);
    return path.string();
}

TEST(ValidateFile, AcceptsByExtensionAndGivesNameSizeAndType) {
    Sandbox sandbox;
    struct Case {
        const char* name;
        std::uintmax_t size;
        const char* media_type;
    };
    const Case cases[] = {
        {"PHOTO.JPEG", 3, "image/jpeg"},  {"photo.Png", 3, "image/png"},
        {"x.png", 0, "image/png"},        {"scan.pdf", 3, "application/pdf"},
        {"a.jpg", 5242880, "image/jpeg"}, {"..jpg", 1, "image/jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = validate_file(sparse_file(sandbox, c.name, c.size));
        ASSERT_TRUE(check) << check.error();
        EXPECT_EQ(check->name, c.name);
        EXPECT_EQ(check->size, c.size);
        EXPECT_EQ(check->media_type, c.media_type);
    }
}

TEST(ValidateFile, RefusalsInTheirOrder) {
    Sandbox sandbox;
    const auto dir = sandbox.root().string();
    sandbox.write_file("notes.txt", "x");
    fs::create_directories(sandbox.root() / "album.png");
    sparse_file(sandbox, "big.jpg", 5242881);
    sparse_file(sandbox, "bigger.png", 7500000);
    sparse_file(sandbox, "huge.pdf", 2147483648u);
    sandbox.write_file("plain", "x");
    const std::string format_tail = ") : seuls les fichiers JPEG, PNG et PDF sont acceptés.";

    struct Case {
        const char* name;
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"empty path", "", "Nom de fichier invalide."},
        {"root alone", "/", "Nom de fichier invalide."},
        {"ends with ..", dir + "/a.jpg/..", "Nom de fichier invalide."},
        {"dot file", dir + "/.jpg", "Format non pris en charge (.jpg" + format_tail},
        {"ends with a dot", dir + "/photo.", "Format non pris en charge (photo." + format_tail},
        {"no extension", dir + "/plain", "Format non pris en charge (plain" + format_tail},
        {"extension before existence", dir + "/missing/notes.txt",
         "Format non pris en charge (notes.txt" + format_tail},
        {"existing other type", dir + "/notes.txt",
         "Format non pris en charge (notes.txt" + format_tail},
        {"missing", dir + "/photo.jpg",
         "Fichier inaccessible : No such file or directory (os error 2)"},
        {"NUL inside", dir + std::string("/a\0/b.jpg", 9),
         "Fichier inaccessible : Invalid argument (os error 22)"},
        {"directory", dir + "/album.png", "Seuls les fichiers peuvent être déposés."},
        {"one byte over", dir + "/big.jpg",
         "Fichier trop volumineux (5.0 Mo) : la limite est de 5 Mo."},
        {"rounded", dir + "/bigger.png",
         "Fichier trop volumineux (7.2 Mo) : la limite est de 5 Mo."},
        {"no separators", dir + "/huge.pdf",
         "Fichier trop volumineux (2048.0 Mo) : la limite est de 5 Mo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = validate_file(c.path);
        ASSERT_FALSE(check);
        EXPECT_EQ(check.error(), c.error);
    }
}

TEST(ValidateFile, FollowsSymbolicLinksButKeepsTheLinkName) {
    Sandbox sandbox;
    auto target = sandbox.write_file("target.dat", "12345");
    const auto link = sandbox.root() / "link.jpg";
    fs::create_symlink(target, link);
    auto check = validate_file(link.string());
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->name, "link.jpg");
    EXPECT_EQ(check->size, 5u);

    fs::create_symlink(sandbox.root() / "gone", sandbox.root() / "dangling.png");
    auto dangling = validate_file((sandbox.root() / "dangling.png").string());
    ASSERT_FALSE(dangling);
    EXPECT_TRUE(dangling.error().starts_with("Fichier inaccessible : ")) << dangling.error();
}

TEST(InspectFile, ProposesTheInventoryNumber) {
    Sandbox sandbox;
    struct Case {
        const char* name;
        const char* idno;
    };
    const Case cases[] = {
        {"2019.12.3 face.jpg", "2019.12.3"},
        {"INV-042.PNG", "INV-042"},
        {"A 1.2.jpg", "A"},
        {"x.tar.pdf", "x.tar"},
        {"\u00A012 face.jpg", "12"},
        {"12\u00A0face.jpg", "12\u00A0face"},
        {"\t7\u3000.png", "7"},
        {"..jpg", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = inspect_file(sandbox.write_file(c.name, "abc").string());
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->filename, c.name);
        EXPECT_EQ(info->idno, c.idno);
        EXPECT_EQ(info->size, 3u);
    }

    const char* no_number =
        "Impossible de déterminer un numéro d'inventaire à partir du nom du fichier.";
    for (const char* name : {" face.jpg", "\u00A0\u2003.png"}) {
        SCOPED_TRACE(name);
        auto info = inspect_file(sandbox.write_file(name, "abc").string());
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), no_number);
    }

    auto missing = inspect_file((sandbox.root() / "nope.jpg").string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Fichier inaccessible : "));
}

TEST(PreviewFile, DataUrlForImagesNullForTheRest) {
    Sandbox sandbox;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> preview;
    };
    const Case cases[] = {
        {"a.JPG", "foo", "data:image/jpeg;base64,Zm9v"},
        {"b.jpeg", std::string("\xff\xd8\xff", 3), "data:image/jpeg;base64,/9j/"},
        {"c.png", "fo", "data:image/png;base64,Zm8="},
        {"empty.png", "", "data:image/png;base64,"},
        {"scan.pdf", "%PDF", std::nullopt},
        {"notes.txt", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto preview = preview_file(sandbox.write_file(c.name, c.bytes).string());
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_EQ(*preview, c.preview);
    }

    // A PDF is never touched, so a missing one still answers nothing.
    auto pdf = preview_file((sandbox.root() / "gone.pdf").string());
    ASSERT_TRUE(pdf);
    EXPECT_EQ(*pdf, std::nullopt);

    auto missing = preview_file((sandbox.root() / "gone.jpg").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Lecture du fichier impossible : No such file or directory (os error 2)");

    fs::create_directories(sandbox.root() / "album.png");
    auto folder = preview_file((sandbox.root() / "album.png").string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Lecture du fichier impossible : Is a directory (os error 21)");
}

TEST(PreviewFile, WholeFileAtTheSizeLimit) {
    Sandbox sandbox;
    auto path = sparse_file(sandbox, "big.png", 5242880);
    auto preview = preview_file(path);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(*preview);
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ((*preview)->size(), prefix.size() + (5242880 + 2) / 3 * 4);
    EXPECT_EQ((*preview)->find('\n'), std::string::npos);
}

TEST(PreviewFile, ReadsOnlyARegularFileUpToTheSizeLimit) {
    Sandbox sandbox;
    ASSERT_EQ(::mkfifo((sandbox.root() / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", sandbox.root() / "zero.png");
    const std::pair<std::string, std::string> cases[] = {
        {(sandbox.root() / "pipe.png").string(), "Invalid argument (os error 22)"},
        {(sandbox.root() / "zero.png").string(), "Invalid argument (os error 22)"},
        {sparse_file(sandbox, "grown.png", 5242881), "File too large (os error 27)"},
    };
    for (const auto& [path, cause] : cases) {
        SCOPED_TRACE(path);
        auto preview = preview_file(path);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error(), "Lecture du fichier impossible : " + cause);
    }
}

} // namespace
} // namespace lumidrop
