// A process that ends as the program does once its window has closed, while
// a network command still works on a worker of the runtime.
//
//   lumidrop_exit_probe COMMAND ARGS_JSON file FOLDER
//       ends as soon as a file shows in FOLDER (a deposit has begun)
//   lumidrop_exit_probe COMMAND ARGS_JSON after MICROSECONDS
//       ends that long after the command was handed over
//
// The configuration folder is the one of XDG_CONFIG_HOME. Exit status 0 is
// the program's own end; 3 means that the command answered before any file
// showed, so that the end did not meet a deposit; 2 is a wrong call or a
// wait in vain.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "core/app_handle.hpp"

namespace {

bool holds_a_file(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::directory_iterator(folder, error) !=
           std::filesystem::directory_iterator();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    auto args = nlohmann::json::parse(argv[2], nullptr, false);
    const std::string_view trigger = argv[3];
    if (args.is_discarded() || (trigger != "file" && trigger != "after"))
        return 2;

    auto answered = std::make_shared<std::atomic<bool>>(false);
    lumidrop::CommandCall call{argv[1], std::move(args), [answered](lumidrop::Answer answer) {
                                   answered->store(true);
                                   std::fprintf(stderr, "answered: %s\n",
                                                answer ? answer->c_str() : answer.error().c_str());
                               }};
    if (!lumidrop::dispatch_command(std::make_shared<lumidrop::PlatformAppHandle>(),
                                    std::move(call)))
        return 2;

    if (trigger == "file") {
        const std::filesystem::path folder = argv[4];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!holds_a_file(folder) && !answered->load()) {
            if (std::chrono::steady_clock::now() > deadline)
                return 2;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (answered->load())
            return 3;
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(std::stol(argv[4])));
    }
    lumidrop::end_process(0);
}
