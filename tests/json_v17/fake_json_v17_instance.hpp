#pragma once

// A JSON v1.7 Tessarion instance for the tests, on the fake framework: the
// detection probe, the object lookup and the creating request. Its import
// folder is the SFTP start folder, so the creating request is judged on
// arrival: the file that it names must be there, whole, and a copy of what
// was there is kept for the test.
//
// Every member may be called from any thread.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "support/fake_tessarion.hpp"
#include "support/sandbox.hpp"

namespace lumidrop::testing {

class FakeJsonV17Instance {
public:
    FakeJsonV17Instance(std::string login, std::string password, std::string lookup_reply,
                        std::string create_reply)
        : login_(std::move(login)), password_(std::move(password)) {
        server_.serve_json_v17_probe(login_, password_);
        server_.on_prefix(
            "GET", "/service.php/item/tq_objects/id/",
            [lookup_reply](const RecordedRequest&) { return Reply::json(lookup_reply, 404); });
        server_.on("PUT", "/service.php/item/tq_objects",
                   [this, create_reply](const RecordedRequest& request) {
                       auto body = nlohmann::json::parse(request.body, nullptr, false);
                       std::string media =
                           body.is_discarded()
                               ? ""
                               : body.value("/representations/0/media"_json_pointer, std::string{});
                       std::lock_guard guard(lock_);
                       media_at_creation_ = std::filesystem::exists(media)
                                                ? Sandbox::read_file(media)
                                                : std::optional<std::string>{};
                       if (on_create_)
                           on_create_(media);
                       return Reply::json(create_reply);
                   });
    }
    FakeJsonV17Instance(const FakeJsonV17Instance&) = delete;
    FakeJsonV17Instance& operator=(const FakeJsonV17Instance&) = delete;

    // Settings that reach this instance with the right login.
    Settings settings(std::string import_path) const {
        Settings settings;
        settings.url = server_.base_url() + "/";
        settings.login = login_;
        settings.password = password_;
        settings.import_path = std::move(import_path);
        return settings;
    }

    // The content of the named file when the creating request arrived;
    // nullopt when none arrived or the file was not there.
    std::optional<std::string> media_at_creation() const {
        std::lock_guard guard(lock_);
        return media_at_creation_;
    }
    void on_create(std::function<void(const std::string&)> action) {
        std::lock_guard guard(lock_);
        on_create_ = std::move(action);
    }
    FakeTessarion& server() { return server_; }

private:
    const std::string login_;
    const std::string password_;
    FakeTessarion server_;
    mutable std::mutex lock_;
    std::optional<std::string> media_at_creation_;
    std::function<void(const std::string&)> on_create_;
};

} // namespace lumidrop::testing
