// The fake GraphQL instance as a process of its own, so that its memory
// stays out of the measured client's, and so that the window's end-to-end
// tests can reach it from another process.
//
//   lumidrop_fake_graphql [--hold-probe] [--hold-patch] [REPORT_FOLDER]
//
// Prints "{base url}" once it listens, then a JSON line with the login and the
// secrets that must never reach a log, and ends when its standard input
// closes. With a report folder it leaves report.json there (the requests, the
// objects, the representations, the tus uploads) and each upload's bytes in
// upload-{id}.bin.
//
// With --hold-probe, each GraphQL probe of the Auth service prints "PROBE"
// once it has arrived and holds its answer; with --hold-patch, each tus PATCH
// prints "PATCH" and holds its answer. A test can then act while the client
// waits: until the input ends, so that the fake's own end never waits on a
// held answer, and a minute at most, longer than any step of a test is let
// take.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

#include "graphql/fake_graphql_instance.hpp"
#include "support/fake_process.hpp"

int main(int argc, char** argv) {
    using lumidrop::testing::FakeGraphqlInstance;
    using Step = FakeGraphqlInstance::Step;
    std::map<Step, const char*> held;
    for (; argc > 1; --argc, ++argv) {
        const std::string_view option = argv[1];
        if (option == "--hold-probe")
            held[Step::probe] = "PROBE";
        else if (option == "--hold-patch")
            held[Step::patch] = "PATCH";
        else
            break;
    }
    // Declared before the instance, whose connection threads wait on them
    // until it is destroyed.
    std::mutex mutex;
    std::condition_variable input_ended;
    bool ended = false;

    FakeGraphqlInstance fake;
    for (const auto& [step, name] : held)
        fake.before_answer(step, [&, name] {
            std::cout << name << std::endl;
            std::unique_lock lock(mutex);
            input_ended.wait_for(lock, std::chrono::minutes(1), [&] { return ended; });
        });
    lumidrop::testing::announce_and_serve(
        fake.base_url(),
        {{"login", FakeGraphqlInstance::login},
         {"password", FakeGraphqlInstance::password},
         {"secrets",
          {FakeGraphqlInstance::password, FakeGraphqlInstance::jwt, FakeGraphqlInstance::csrf_token,
           FakeGraphqlInstance::session_cookie, FakeGraphqlInstance::session_key}}});
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    input_ended.notify_all();
    if (argc < 2)
        return 0;

    const std::filesystem::path folder = argv[1];
    nlohmann::json report = {{"requests", lumidrop::testing::request_record(fake.server())},
                             {"objects", nlohmann::json::array()},
                             {"representations", nlohmann::json::array()},
                             {"uploads", nlohmann::json::array()},
                             {"completed_keys", fake.completed_keys()}};
    for (const auto& object : fake.objects())
        report["objects"].push_back(
            {{"id", object.id}, {"idno", object.idno}, {"type", object.type}});
    for (const auto& representation : fake.representations())
        report["representations"].push_back({{"id", representation.id},
                                             {"type", representation.type},
                                             {"label", representation.label},
                                             {"media", representation.media},
                                             {"object_id", representation.object_id}});
    for (const auto& upload : fake.uploads()) {
        report["uploads"].push_back({{"id", upload.id},
                                     {"length", upload.length},
                                     {"file_name", upload.file_name},
                                     {"received", upload.bytes.size()}});
        lumidrop::testing::write_file(folder / ("upload-" + upload.id + ".bin"), upload.bytes);
    }
    lumidrop::testing::write_report(folder, report);
    return 0;
}
