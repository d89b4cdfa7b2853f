// The fake GraphQL instance as a process of its own, so that its memory
// stays out of the measured client's, and so that the window's end-to-end
// tests can reach it from another process.
//
//   lumidrop_fake_graphql [REPORT_FOLDER]
//
// Prints "{base url}" once it listens, then a JSON line with the login and the
// secrets that must never reach a log, and ends when its standard input
// closes. With a report folder it leaves report.json there (the requests, the
// objects, the representations, the tus uploads) and each upload's bytes in
// upload-{id}.bin.

#include <filesystem>

#include "support/fake_process.hpp"
#include "graphql/fake_graphql_instance.hpp"

int main(int argc, char** argv) {
    using lumidrop::testing::FakeGraphqlInstance;
    FakeGraphqlInstance fake;
    lumidrop::testing::announce_and_serve(
        fake.base_url(),
        {{"login", FakeGraphqlInstance::login},
         {"password", FakeGraphqlInstance::password},
         {"secrets",
          {FakeGraphqlInstance::password, FakeGraphqlInstance::jwt, FakeGraphqlInstance::csrf_token,
           FakeGraphqlInstance::session_cookie, FakeGraphqlInstance::session_key}}});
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
