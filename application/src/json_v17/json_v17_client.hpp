#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "core/backend.hpp"
#include "core/records.hpp"
#include "http/http_client.hpp"

namespace lumidrop::json_v17 {

// The client of the JSON interface version 1.7, with HTTP Basic on every
// request and the file deposited by SFTP for the creating request to name.
// Built per command and never changed; its operations block, so they run on
// worker threads, one after the other.
class JsonV17Client : public Backend {
public:
    static Result<std::unique_ptr<JsonV17Client>> from_settings(const Settings& settings);

    ApiVersion api_version() const override { return ApiVersion::JsonV17; }
    Result<std::string> test_connection() override;
    Result<std::vector<TypeItem>> list_types(std::string_view table) override;
    Result<UploadResult> upload(std::string_view idno, std::string_view file_name,
                                std::span<const std::byte> bytes) override;

    // One request to "{base_url}/service.php/{path}": the status and the body
    // parsed as JSON, whatever the status. Logs one line.
    Result<std::pair<int, nlohmann::json>> json_call(std::string_view method, std::string_view path,
                                                     const nlohmann::json* body = nullptr) const;
    // json_call, failing with the server's errors when "ok" is false.
    Result<nlohmann::json> json_call_ok(std::string_view method, std::string_view path,
                                        const nlohmann::json* body = nullptr) const;

    const std::string& base_url() const { return base_url_; }
    const std::string& sftp_host() const { return sftp_host_; }
    const std::string& object_type() const { return object_type_; }
    const std::string& representation_type() const { return representation_type_; }
    const std::string& import_path() const { return import_path_; }

private:
    explicit JsonV17Client(http::Client client) : http_client_(std::move(client)) {}

    std::string base_url_;
    std::string sftp_host_;
    std::string login_;
    std::string password_;
    std::string object_type_;
    std::string representation_type_;
    std::string import_path_;
    http::Client http_client_;
};

// The host of an instance address as typed, or an error when it has none.
Result<std::string> host_of_address(std::string_view url);

// "{Unix seconds}_{sanitised name}"; a clock before 1970 counts as 0.
std::string deposit_name(std::chrono::system_clock::time_point now, std::string_view file_name);

} // namespace lumidrop::json_v17
