// Deposit plus removal of a 5 MiB file against the sshd that
// tests/support/ssh_netns.sh starts, each over its own connection, as an
// upload does them. Prints the median of the runs in seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "sftp/sftp_deposit.hpp"

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* user = std::getenv("LUMIDROP_TEST_SSH_USER");
    const char* password = std::getenv("LUMIDROP_TEST_SSH_PASSWORD");
    if (user == nullptr || password == nullptr) {
        std::fprintf(stderr, "run me through tests/support/ssh_netns.sh\n");
        return 2;
    }
    // A private configuration folder for the host-key record.
    auto home =
        std::filesystem::temp_directory_path() / ("lumidrop-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);

    std::vector<std::byte> content(5 * 1024 * 1024);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::byte>(i * 31 + 7);
    lumidrop::sftp::SftpParams params{std::chrono::seconds(20), "127.0.0.1", user, password, 22};

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto path = lumidrop::sftp::sftp_deposit(params, "bench.bin", content);
        if (!path) {
            std::fprintf(stderr, "%s\n", path.error().c_str());
            return 1;
        }
        auto deposited = std::chrono::steady_clock::now();
        if (auto removed = lumidrop::sftp::sftp_remove(params, *path); !removed) {
            std::fprintf(stderr, "%s\n", removed.error().c_str());
            return 1;
        }
        auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(end - start).count());
        std::fprintf(stderr, "run %d: deposit %.3f s, removal %.3f s\n", run + 1,
                     std::chrono::duration<double>(deposited - start).count(),
                     std::chrono::duration<double>(end - deposited).count());
    }
    std::filesystem::remove_all(home);
    std::sort(times.begin(), times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
}
