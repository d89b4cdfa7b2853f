// One deposit and one removal of a file, each over its own connection, as an
// upload does them, against the sshd that tests/support/ssh_netns.sh starts.
// One process per upload, so that it is timed from outside as a whole, like
// the command-line client beside it. Prints the two phases on stderr.
//
//   sftp_bench <file>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "core/file_checks.hpp"
#include "sftp/sftp_deposit.hpp"

int main(int argc, char** argv) {
    const char* user = std::getenv("LUMIDROP_TEST_SSH_USER");
    const char* password = std::getenv("LUMIDROP_TEST_SSH_PASSWORD");
    if (argc != 2 || user == nullptr || password == nullptr) {
        std::fprintf(stderr, "usage: sftp_bench <file>, run through tests/support/ssh_netns.sh\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    // Read as the upload command reads the dropped file.
    auto content = lumidrop::read_file_bytes(argv[1]);
    if (!content) {
        std::fprintf(stderr, "%s\n", content.error().c_str());
        return 1;
    }
    lumidrop::sftp::SftpParams params{std::chrono::seconds(20), "127.0.0.1", user, password, 22};
    auto path =
        lumidrop::sftp::sftp_deposit(params, "bench.bin", std::as_bytes(std::span(*content)));
    if (!path) {
        std::fprintf(stderr, "%s\n", path.error().c_str());
        return 1;
    }
    auto deposited = Clock::now();
    if (auto removed = lumidrop::sftp::sftp_remove(params, *path); !removed) {
        std::fprintf(stderr, "%s\n", removed.error().c_str());
        return 1;
    }
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::fprintf(stderr, "deposit %.3f removal %.3f\n", seconds(deposited - start),
                 seconds(Clock::now() - deposited));
}
