#pragma once

// A GraphQL Tessarion instance for the tests, on the fake framework: the
// GraphQL services Auth, Schema, Search and Edit, the web login form, and the
// media uploader with its session, tus, complete and recent actions.
//
// It answers only the documents the client is meant to send, matched whole:
// a document of another shape gets a GraphQL error, so a drift in what the
// client writes shows as a failed test. Logins, tokens, cookies and session
// keys are checked the way a server would, so a client that forgets one is
// refused. Any route can be replaced with server().on(...) for a failure row.
//
// Every member may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "http/http_client.hpp"
#include "support/fake_tessarion.hpp"

namespace lumidrop::testing {

struct FakeObject {
    std::int64_t id = 0;
    std::string idno;
    std::string type;
};

struct FakeRepresentation {
    std::int64_t id = 0;
    std::string type;
    std::string label;
    std::string media;
    std::int64_t object_id = 0;
};

struct FakeTusUpload {
    std::string id;
    std::uint64_t length = 0;
    // The "filename" metadata, decoded: ".{upload name}.part".
    std::string file_name;
    std::string session_key;
    std::string bytes;
};

class FakeGraphqlInstance {
public:
    // The secrets that must never reach app.log; each is a text no log line
    // could hold by chance.
    static constexpr const char* login = "marie.lefevre";
    static constexpr const char* password = "pw-Secret-7781";
    static constexpr const char* jwt = "jwt-Bearer-5521";
    static constexpr const char* csrf_token = "csrf-Token-3390";
    static constexpr const char* session_cookie = "cookie-Session-4467";
    // "&" and "=" show whether the completion key is percent-encoded.
    static constexpr const char* session_key = "key-Upload-9902&b=c";
    static constexpr const char* stored_prefix = "/srv/tessarion/import/";

    // `root` is the path under which the instance lives ("" or "/sub").
    explicit FakeGraphqlInstance(std::string root = "");

    // (Re)installs the instance's own routes, undoing the tests' overrides.
    void install_routes();

    FakeTessarion& server() { return server_; }
    std::string base_url() const { return server_.base_url(); }

    // Settings that reach this instance with the right login.
    Settings settings() const;

    // The login answer's user member; a null value leaves the member out.
    void set_user(nlohmann::json fname, nlohmann::json lname);
    // The value of "/types/types" for one table (absent tables answer []).
    void set_types(const std::string& table, nlohmann::json types);
    // The value of "/find/result" for the list-items query.
    void set_list_items(nlohmann::json result);
    // An object the search finds; `id` is written as given (a number, a text).
    void add_object(const std::string& idno, nlohmann::json id);
    // Forward the tus creation and transfer to a real tus server on loopback.
    void forward_tus_to(std::uint16_t port);
    // The requests a test can hold: the detection's probe of the Auth
    // service, and the tus PATCH.
    enum class Step { probe, patch };
    // Runs `hook` on the connection's thread for each request of that step
    // the instance takes, once its body has arrived and before it is
    // answered: the answer waits as long as the hook does.
    void before_answer(Step step, std::function<void()> hook);

    std::vector<FakeObject> objects() const;
    std::vector<FakeRepresentation> representations() const;
    std::vector<FakeTusUpload> uploads() const;
    std::vector<std::string> completed_keys() const;

    // The GraphQL documents that reached one service, in order.
    std::vector<std::string> documents(const std::string& service) const;

private:
    Reply auth(const RecordedRequest& request);
    Reply schema(const RecordedRequest& request);
    Reply search(const RecordedRequest& request);
    Reply edit(const RecordedRequest& request);
    Reply login_page(const RecordedRequest& request);
    Reply do_login(const RecordedRequest& request);
    Reply upload_session(const RecordedRequest& request);
    Reply tus_create(const RecordedRequest& request);
    Reply tus_patch(const RecordedRequest& request);
    Reply complete(const RecordedRequest& request);
    Reply recent(const RecordedRequest& request);

    std::optional<Reply> refuse_web(const RecordedRequest& request, bool needs_key) const;
    Reply forward_create(const RecordedRequest& request, std::size_t index);
    Reply forward_patch(const RecordedRequest& request, const std::string& id);
    void run_before_answer(Step step);

    FakeTessarion server_;
    const std::string root_;
    mutable std::mutex mutex_;
    nlohmann::json fname_ = "Marie";
    nlohmann::json lname_ = "Lefèvre";
    std::map<std::string, nlohmann::json> types_;
    nlohmann::json list_items_ = nlohmann::json::array();
    std::vector<std::pair<std::string, nlohmann::json>> found_;
    std::vector<FakeObject> objects_;
    std::vector<FakeRepresentation> representations_;
    std::vector<FakeTusUpload> uploads_;
    std::vector<std::string> completed_;
    std::int64_t next_object_id_ = 101;
    std::int64_t next_representation_id_ = 501;
    int next_upload_ = 1;
    std::optional<std::uint16_t> tus_upstream_;
    std::map<Step, std::function<void()>> before_answer_;
    std::optional<http::Client> forwarder_;
};

} // namespace lumidrop::testing
