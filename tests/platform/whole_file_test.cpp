/*
 * Exercises replace_file, which writes a whole settings file, against the ways a save can go
 * wrong: no room left, a file-size limit, chains of symbolic links, a link loop, and nodes that
 * are not regular files. Small helpers list a folder's sorted entries, print a result as "done" or
 * its error, and compare a file's bytes. PrivateMount gives a root process a throwaway tmpfs or
 * ramfs that lives in a child's mount namespace. Each case checks the exact error text, the bytes
 * the target holds afterwards and that no stray entry remains; some also check that no descriptor
 * leaked.
 */
#include "platform/whole_file.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/file_permissions_bind.hpp"
#include "support/file_size_limit.hpp"
#include "support/open_descriptors.hpp"
#include "support/sandbox.hpp"

namespace lumidrop::platform {
namespace {

namespace fs = std::filesystem;
using lumidrop::testing::Sandbox;

// Sorted, so comparisons with an expected list do not depend on the order in which the directory
// iterator yields entries.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a save ended with, as the test prints it.
std::string outcome(const Result<void>& result) {
    return result ? "done" : result.error();
}

// A mismatch shows the length and the start: a text cut short is long.
::testing::AssertionResult holds(const fs::path& file, const std::string& expected) {
    const auto content = Sandbox::read_file(file);
    if (content == expected)
        return ::testing::AssertionSuccess();
    // Forty bytes keep the message short while still showing whether the file holds the old text
    // or the new one.
    return ::testing::AssertionFailure() << file << " holds " << content.size() << " bytes: \""
                                         << content.substr(0, 40) << "\"...";
}

// Writes in place: root passes over the folder's permissions unless the
// capabilities that let it are dropped meanwhile.
void make_read_only(const fs::path& folder) {
    // The mode is set, not added to, so group and others lose all access as well.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
}

// A file system of its own at `point`, mounted in a mount namespace that a
// child process holds: nothing outside the test sees it, and it goes with
// the child however the test ends. The test reaches it through the child's
// root.
class PrivateMount {
public:
    // The child reports success by writing one byte on the pipe, and the parent blocks on the
    // read. The constructor therefore returns only once the mount exists or the child has died.
    // mounted_ stays false on any failure, including a failed pipe or fork.
    PrivateMount(const fs::path& point, const char* type, const std::string& options)
        : point_(point) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            // Only system calls from here: the test process may have threads.
            ::close(ready[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Checking getppid after prctl catches a parent that died before the death signal was
            // armed. Making / recursively private keeps the new mount from propagating back into
            // the test's own namespace.
            if (::getppid() != parent || ::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(type, point_.c_str(), type, 0, options.c_str()) != 0)
                ::_exit(1);
            if (::write(ready[1], "", 1) != 1)
                ::_exit(1);
            // Stays alive, holding the namespace, until the destructor's SIGKILL.
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent closed its write end first, so a child that exits makes read return 0 instead
        // of blocking forever.
        mounted_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~PrivateMount() {
        // Killing the child tears down its namespace and the mount with it; waitpid reaps the
        // child so no zombie remains.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    PrivateMount(const PrivateMount&) = delete;
    PrivateMount& operator=(const PrivateMount&) = delete;

    bool mounted() const { return mounted_; }
    fs::path path() const {
        // The mount exists only inside the child's namespace, so the path goes through the child's
        // root under /proc. For example, point /tmp/x/disk with child 1234 gives
        // /proc/1234/root/tmp/x/disk.
        return fs::path("/proc") / std::to_string(child_) / "root" / point_.relative_path();
    }

private:
    fs::path point_;
    pid_t child_ = -1;
    bool mounted_ = false;
};

// Takes every page that is left.
void fill(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    // Writes 4096-byte blocks until write stops returning a positive count; the check below
    // requires that the reason was ENOSPC.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

const std::string old_text = "{\n  \"url\": \"https://collections.example\"\n}";

TEST(ReplaceFile, InPlaceWriteWithoutRoomKeepsTheOldFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a file system of its own";
    // Sizes are counted in pages so the cases follow the machine's page size. The mount holds 16
    // pages, and the longer text needs one page plus 1000 bytes, so it cannot fit in the single
    // page the old text occupies.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
        const char* name;
        const char* type;
        std::size_t new_length;
        std::string expected;
    };
    // On the full tmpfs a shorter text fits in the page the file already holds, so only growing
    // the file needs new room.
    const Case cases[] = {
        // The old text's page is all that the disk has left.
        {"full tmpfs, longer text", "tmpfs", page + 1000, "No space left on device (os error 28)"},
        {"full tmpfs, shorter text", "tmpfs", old_text.size() - 10, "done"},
        // A file system that cannot reserve room.
        {"ramfs, longer text", "ramfs", page + 1000, "Operation not supported (os error 95)"},
    };
    // Taken before the loop, so the final comparison catches a descriptor left open by any case.
    const auto descriptors = testing::open_descriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const auto point = sandbox.root() / "disk";
        fs::create_directory(point);
        // Each case gets its own mount, which ends when disk goes out of scope at the end of the
        // iteration.
        PrivateMount disk(point, c.type, "size=" + std::to_string(16 * page));
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount " << c.type << " in a mount namespace of its own";
        const auto folder = disk.path();
        const auto file = folder / "settings.json";
        sandbox.write_file(file, old_text);
        std::vector<std::string> others;
        // Only tmpfs is filled, because ramfs has no size limit and filling it would never end.
        if (std::string_view(c.type) == "tmpfs") {
            fill(folder / "filler");
            others.push_back("filler");
        }
        make_read_only(folder);
        const std::string new_text(c.new_length, 'n');
        {
            testing::FilePermissionsBind bind;
            ASSERT_TRUE(bind.active());
            EXPECT_EQ(outcome(replace_file(file, new_text)), c.expected);
        }
        // A successful shorter write leaves the new text; any failure must leave the old text
        // whole, not a truncated or mixed file.
        EXPECT_TRUE(holds(file, c.expected == "done" ? new_text : old_text));
        others.push_back("settings.json");
        // No temporary file may remain beside settings.json; "filler" sorts first, matching the
        // order entries_of returns.
        EXPECT_EQ(entries_of(folder), others);
    }
    EXPECT_EQ(testing::open_descriptors(), descriptors);
}

// The same without root: a file-size limit stops the write as a full disk would.
TEST(ReplaceFile, InPlaceWriteOverTheSizeLimitKeepsTheOldFile) {
    Sandbox sandbox;
    const auto file = sandbox.write_file("config/settings.json", old_text);
    make_read_only(file.parent_path());
    testing::FilePermissionsBind bind;
    ASSERT_TRUE(bind.active());
    {
        // With the limit at the old text's size plus 4, a 200-byte text cannot be written; the
        // expected cause is "File too large", and the old text must survive.
        testing::FileSizeLimit limit(old_text.size() + 4);
        EXPECT_EQ(outcome(replace_file(file, std::string(200, 'n'))),
                  "File too large (os error 27)");
    }
    EXPECT_TRUE(holds(file, old_text));
    EXPECT_EQ(entries_of(file.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFile, ALinkIsFollowedToItsEndAndStaysALink) {
    struct Link {
        const char* at;
        const char* to;
        // When absolute is set, the link points to the path under the sandbox root; otherwise `to`
        // is stored as written and resolves from the link's own folder.
        bool absolute = false;
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        const char* target;
        bool target_exists;
    };
    const Case cases[] = {
        {"absolute link to a missing file",
         {{"config/settings.json", "dotfiles/settings.json", true}},
         "dotfiles/settings.json",
         false},
        {"relative link to a missing file",
         {{"config/settings.json", "../dotfiles/settings.json"}},
         "dotfiles/settings.json",
         false},
        {"link to a link to a missing file",
         {{"config/settings.json", "../dotfiles/current"}, {"dotfiles/current", "v2/s.json"}},
         "dotfiles/v2/s.json",
         false},
        {"link to a file",
         {{"config/settings.json", "../dotfiles/settings.json"}},
         "dotfiles/settings.json",
         true},
    };
    const std::string bytes = "{\"url\":\"new\"}";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const auto& base = sandbox.root();
        // The end of the chain, where the new bytes must land. In the third case,
        // config/settings.json points to ../dotfiles/current, which points to v2/s.json, so the
        // chain ends at dotfiles/v2/s.json.
        const auto target = base / c.target;
        fs::create_directories(target.parent_path());
        if (c.target_exists)
            sandbox.write_file(target, "{}");
        // What a killed save left beside the target.
        sandbox.write_file(target.parent_path() /
                               ("." + target.filename().string() + ".00c0ffee00c0ffee.tmp"),
                           "{\"url\":\"half");
        for (const auto& link : c.links) {
            fs::create_directories((base / link.at).parent_path());
            fs::create_symlink(link.absolute ? base / link.to : fs::path(link.to), base / link.at);
        }

        auto replaced = replace_file(base / "config/settings.json", bytes);
        ASSERT_TRUE(replaced) << replaced.error();
        // symlink_status does not follow links, so this requires the target itself to be a regular
        // file rather than another link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_TRUE(holds(target, bytes));
        for (const auto& link : c.links)
            EXPECT_TRUE(fs::is_symlink(base / link.at)) << link.at;
        // Neither the link's folder nor the target's may hold a dot entry afterwards. The leftover
        // temporary file planted above must therefore be gone too, not only any file this save
        // made.
        for (const auto& folder : {base / "config", target.parent_path()})
            for (const auto& name : entries_of(folder))
                EXPECT_FALSE(name.starts_with(".")) << folder / name;
    }

    // A link pointing at itself never resolves; the save must fail with ELOOP and leave the link
    // in place.
    Sandbox sandbox;
    const auto loop = sandbox.root() / "settings.json";
    fs::create_symlink("settings.json", loop);
    EXPECT_EQ(outcome(replace_file(loop, bytes)),
              "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_symlink(loop));
}

// Each case puts something other than a regular file at the settings path, directly or through a
// link. replace_file must refuse it, the node must keep its type, and the folder must hold no
// other entry.
TEST(ReplaceFile, OnlyARegularFileIsReplaced) {
    Sandbox sandbox;
    const auto folder = sandbox.root() / "config";
    fs::create_directories(folder);
    const auto file = folder / "settings.json";
    const auto node = sandbox.root() / "node";
    // Holds the FIFO's read end for the second case; the loop closes it after that case's checks
    // so the descriptor comparison at the end still matches.
    int reader = -1;
    struct Case {
        const char* name;
        // False where this process may not make the node.
        std::function<bool()> make;
        fs::file_type type;
        std::string cause;
    };
    auto link_to_node = [&] { fs::create_symlink(node, file); };
    const Case cases[] = {
        {"FIFO", [&] { return ::mkfifo(file.c_str(), 0600) == 0; }, fs::file_type::fifo,
         "Invalid argument (os error 22)"},
        {"link to a FIFO that a reader holds open",
         [&] {
             if (::mkfifo(node.c_str(), 0600) != 0)
                 return false;
             // O_NONBLOCK lets this open return without a writer. The case then shows a refusal
             // even where an open for writing would not block.
             reader = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             link_to_node();
             return reader >= 0;
         },
         fs::file_type::fifo, "Invalid argument (os error 22)"},
        // What a link to /dev/null is, made where the test may lose it.
        {"link to a device",
         [&] {
             if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
                 return false;
             link_to_node();
             return true;
         },
         fs::file_type::character, "Invalid argument (os error 22)"},
        {"link to a socket",
         [&] {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Copies at most sizeof sun_path - 1 bytes, so the zeroed last byte keeps the path
             // terminated.
             node.string().copy(address.sun_path, sizeof address.sun_path - 1);
             const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             // Binding creates the socket node on disk, and the node stays after the descriptor is
             // closed.
             const bool bound =
                 ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(socket);
             link_to_node();
             return bound;
         },
         fs::file_type::socket, "Invalid argument (os error 22)"},
        {"link to a folder",
         [&] {
             fs::create_directory(node);
             link_to_node();
             return true;
         },
         fs::file_type::directory, "Is a directory (os error 21)"},
    };
    const auto descriptors = testing::open_descriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's node and link so each make starts from an empty place.
        fs::remove_all(node);
        fs::remove(file);
        if (!c.make()) {
            // A device node needs root.
            EXPECT_NE(::geteuid(), 0u);
            continue;
        }
        EXPECT_EQ(outcome(replace_file(file, "{}")), c.cause);
        // fs::status follows the link, so the type checked is the node's own; the settings path
        // must not have been turned into a regular file.
        EXPECT_EQ(fs::status(file).type(), c.type);
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{"settings.json"});
        if (reader >= 0)
            ::close(reader);
        reader = -1;
    }
    EXPECT_EQ(testing::open_descriptors(), descriptors);
}

} // namespace
} // namespace lumidrop::platform
