#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/backend.hpp"
#include "core/records.hpp"
#include "http/http_client.hpp"

namespace lumidrop::graphql {

// The Backend of instances that speak GraphQL. It keeps no token and no
// session: every operation logs in afresh. Nothing changes after construction,
// so the object may move between worker threads; its operations block.
class GraphqlClient : public Backend {
public:
    static Result<std::unique_ptr<GraphqlClient>> from_settings(const Settings& settings);

    struct Login {
        std::string token;
        // "{fname} {lname}" trimmed, or the configured login when that is empty.
        std::string display_name;
    };
    Result<Login> authenticate() const;

    ApiVersion api_version() const override;
    Result<std::string> test_connection() override;
    Result<std::vector<TypeItem>> list_types(std::string_view table) override;
    Result<UploadResult> upload(std::string_view idno, std::string_view file_name,
                                std::span<const std::byte> bytes) override;

    const std::string& base_url() const { return base_url_; }
    const std::string& login() const { return login_; }
    const std::string& password() const { return password_; }
    const std::string& object_type() const { return object_type_; }
    const std::string& representation_type() const { return representation_type_; }

private:
    GraphqlClient(const Settings& settings, http::Client client);

    // The GraphQL call with this client's address and handle.
    Result<nlohmann::json> call(std::string_view service, std::string_view query,
                                std::optional<std::string_view> token) const;

    std::string base_url_;
    std::string login_;
    std::string password_;
    std::string object_type_;
    std::string representation_type_;
    http::Client http_client_;
};

} // namespace lumidrop::graphql
