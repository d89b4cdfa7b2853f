// A fake JSON v1.7 instance as a process of its own, for the window's
// end-to-end tests: it runs beside the real sshd in the test's network
// namespace, and its import folder is the SFTP start folder.
//
//   lumidrop_fake_json_v17 LOGIN PASSWORD REPORT_FOLDER
//
// Prints "{base url}" once it listens, then a JSON line with the secrets that
// must never reach a log, and ends when its standard input closes, leaving
// report.json in the folder (the requests and whether the named file was
// there when the object was created) and that file's content, as it stood
// then, in media-at-creation.bin.

#include <filesystem>

#include "support/fake_process.hpp"
#include "json_v17/fake_json_v17_instance.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lumidrop_fake_json_v17 LOGIN PASSWORD REPORT_FOLDER\n");
        return 2;
    }
    lumidrop::testing::FakeJsonV17Instance fake(argv[1], argv[2],
                                                R"({"ok":false,"errors":["Item does NOT exist"]})",
                                                R"({"ok":true,"object_id":512})");
    lumidrop::testing::announce_and_serve(fake.server().base_url(),
                                          {{"login", argv[1]}, {"secrets", {argv[2]}}});

    const std::filesystem::path folder = argv[3];
    const auto media = fake.media_at_creation();
    if (media)
        lumidrop::testing::write_file(folder / "media-at-creation.bin", *media);
    lumidrop::testing::write_report(
        folder, {{"requests", lumidrop::testing::request_record(fake.server())},
                 {"media_at_creation", media ? nlohmann::json(media->size()) : nlohmann::json()}});
    return 0;
}
