/*
 * Tests GraphqlClient, built from Settings and run against FakeGraphqlInstance, a fake that serves
 * Auth, Schema, Search and Edit routes plus a web login and a file upload. Each operation logs in
 * through Auth without a token and then sends the returned jwt as a bearer. list_types asks Schema
 * for a table's types, and for the two object tables it falls back on list items found through
 * Search. upload finds the object by idno or creates it, sends the file through a web session and
 * then adds a representation linked to the object, undoing nothing when a later step fails.
 */
#include "graphql/graphql_client.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphql/fake_graphql_instance.hpp"
#include "support/log_capture.hpp"

namespace lumidrop::graphql {
namespace {

using nlohmann::json;
using testing::FakeGraphqlInstance;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::Reply;

// EXPECT rather than ASSERT because the helper returns a value; the factory's error text goes into
// the failure message.
std::unique_ptr<GraphqlClient> client_for(const Settings& settings) {
    auto made = GraphqlClient::from_settings(settings);
    EXPECT_TRUE(made.has_value()) << made.error();
    return std::move(*made);
}

// Views the string's bytes without copying, so the string must outlive the returned span.
std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Wraps value as {"data": value}, the shape of a successful GraphQL reply.
Reply data(const json& value) {
    return Reply::json(json{{"data", value}}.dump());
}

// The login document expected for the fake's default settings: both credentials quoted, asking for
// jwt, refresh and the user's id, names and email.
const std::string login_document =
    R"(query { login(username: "marie.lefevre", password: "pw-Secret-7781") { jwt, refresh, user { id, fname, lname, email } } })";

// A URL ending in /service.php/ loses that part and the slash to give the base. Login and password
// keep their spaces. The two type settings are trimmed, including a no-break space and a tab, and
// import_path has no effect on the client.
TEST(GraphqlClient, FromSettingsNormalisesAndTrims) {
    Settings settings;
    settings.url = "https://tq.example.org/base/service.php/";
    settings.login = " marie ";
    settings.password = " pw ";
    settings.object_type = "  photo  ";
    settings.representation_type = "\u00a0front\t";
    settings.import_path = "/ignored";
    auto client = client_for(settings);
    EXPECT_EQ(client->base_url(), "https://tq.example.org/base");
    EXPECT_EQ(client->login(), " marie ");
    EXPECT_EQ(client->password(), " pw ");
    EXPECT_EQ(client->object_type(), "photo");
    EXPECT_EQ(client->representation_type(), "front");
    EXPECT_EQ(client->api_version(), ApiVersion::GraphqlV2);
}

// test_connection returns the user's display name built from the login reply; the Auth request
// carries no Authorization header, so header() yields an empty optional.
TEST(GraphqlClient, TestConnectionLogsInWithoutTokenAndShowsTheName) {
    FakeGraphqlInstance fake;
    auto client = client_for(fake.settings());
    auto name = client->test_connection();
    ASSERT_TRUE(name.has_value()) << name.error();
    EXPECT_EQ(*name, "Marie Lefèvre");
    EXPECT_EQ(fake.documents("Auth"), std::vector<std::string>{login_document});
    EXPECT_FALSE(fake.server().requests_to("POST", "/service.php/Auth")[0].header("Authorization"));
}

// Either name alone is shown; names that are absent, blank (an ideographic space counts as blank)
// or not strings fall back on the login.
TEST(GraphqlClient, DisplayNameFallsBackOnTheLogin) {
    struct Case {
        const char* name;
        json fname;
        json lname;
        std::string shown;
    };
    const Case cases[] = {
        {"first name only", "Ada", nullptr, "Ada"},
        {"last name only", nullptr, "Lovelace", "Lovelace"},
        {"both absent", nullptr, nullptr, "marie.lefevre"},
        {"blanks only", "  ", "\u3000", "marie.lefevre"},
        {"not texts", 3, json::array(), "marie.lefevre"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        // Sets the first and last name values the fake puts in its login reply.
        fake.set_user(c.fname, c.lname);
        auto name = client_for(fake.settings())->test_connection();
        ASSERT_TRUE(name.has_value()) << name.error();
        EXPECT_EQ(*name, c.shown);
    }
}

// A quote, backslash, newline and carriage return must come out as GraphQL escapes in the
// document, while the name returned falls back on the login exactly as typed.
TEST(GraphqlClient, LoginIsEscapedInTheDocumentButShownAsTyped) {
    FakeGraphqlInstance fake;
    fake.server().on("POST", "/service.php/Auth", [](const RecordedRequest&) {
        // A reply with an empty jwt and a user with no names, so the login becomes the display
        // name.
        return data({{"login", {{"jwt", ""}, {"user", json::object()}}}});
    });
    Settings settings = fake.settings();
    settings.login = "ma\"rie\\";
    settings.password = "a\nb\rc";
    auto name = client_for(settings)->test_connection();
    ASSERT_TRUE(name.has_value()) << name.error(); // an empty token is a token
    EXPECT_EQ(*name, "ma\"rie\\");
    EXPECT_EQ(
        fake.documents("Auth"),
        std::vector<std::string>{
            R"(query { login(username: "ma\"rie\\", password: "a\nb\rc") { jwt, refresh, user { id, fname, lname, email } } })"});
}

// Each operation starts by logging in, so one failing login gives the same text from all three
// calls. A jwt that is missing or not a string means refused; a failing call is prefixed
// "Authentification échouée : ".
TEST(GraphqlClient, LoginFailures) {
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    };
    const std::string refused =
        "Authentification refusée : vérifiez le login, le mot de passe et le privilège "
        "« can_use_graphql_services » de l'utilisateur.";
    const Case cases[] = {
        {"jwt null", data({{"login", {{"jwt", nullptr}}}}), refused},
        {"jwt a number", data({{"login", {{"jwt", 5}}}}), refused},
        {"no login member", data(json::object()), refused},
        {"server error", Reply::json(R"({"errors":[{"message":"Invalid credentials"}]})"),
         "Authentification échouée : Invalid credentials"},
        {"html page", Reply::html("<html></html>"),
         "Authentification échouée : Réponse invalide du serveur (HTTP 200 OK) : vérifiez "
         "l'adresse de l'instance."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        fake.server().on("POST", "/service.php/Auth",
                         [&](const RecordedRequest&) { return c.reply; });
        auto client = client_for(fake.settings());
        EXPECT_EQ(client->test_connection().error(), c.error);
        EXPECT_EQ(client->list_types("tq_objects").error(), c.error);
        EXPECT_EQ(client->upload("A1", "a.jpg", bytes_of("x")).error(), c.error);
        // Nothing but logins was tried.
        EXPECT_EQ(fake.server().request_count(), 3u);
    }
}

// The fake rejects a wrong password with its own error message, which the client passes on after
// its prefix.
TEST(GraphqlClient, WrongPasswordIsTheServersMessage) {
    FakeGraphqlInstance fake;
    Settings settings = fake.settings();
    settings.password = "wrong";
    EXPECT_EQ(client_for(settings)->test_connection().error(),
              "Authentification échouée : Identifiant ou mot de passe invalide");
}

// Elements are kept only when they are objects with a non-empty string code; a name that is
// missing or not a string becomes "". The server's order is kept.
TEST(GraphqlClient, SchemaTypesKeepTheServersOrderAndSkipBadElements) {
    FakeGraphqlInstance fake;
    fake.set_types("tq_objects", json::parse(R"([
        {"code":"photo","name":"Photographie"},
        {"name":"no code"},
        {"code":"","name":"empty code"},
        {"code":7,"name":"code not a text"},
        "not an object",
        {"code":"doc","name":5},
        {"code":"art"}])"));
    auto client = client_for(fake.settings());
    auto types = client->list_types("tq_objects");
    ASSERT_TRUE(types.has_value()) << types.error();
    EXPECT_EQ(*types, (std::vector<TypeItem>{{"photo", "Photographie"}, {"doc", ""}, {"art", ""}}));

    EXPECT_EQ(fake.documents("Schema"),
              std::vector<std::string>{
                  R"(query { types(table: "tq_objects") { types { code, name } } })"});
    // A schema that returns types needs no list-item fallback, so Search is never called.
    EXPECT_TRUE(fake.documents("Search").empty());
    // Every operation logs in afresh.
    ASSERT_TRUE(client->list_types("tq_objects"));
    EXPECT_EQ(fake.documents("Auth").size(), 2u);
}

// List items where the first bundle value names the list and the second, if any, is the label. For
// object_types the kept items are image (label Image), bare and blank (label falls back on the
// idno), and the lower-case root node. The root node itself, swapped, the empty idno, the item
// without bundles and the numeric code are dropped.
const json list_items = json::parse(R"([
    {"idno":"Root node for object_types","bundles":[{"values":[{"value":"object_types"}]}]},
    {"idno":"image","bundles":[{"values":[{"value":"object_types"}]},{"values":[{"value":"Image"}]}]},
    {"idno":"front","bundles":[{"values":[{"value":"object_representation_types"}]},{"values":[{"value":"Recto"}]}]},
    {"idno":"bare","bundles":[{"values":[{"value":"object_types"}]}]},
    {"idno":"blank","bundles":[{"values":[{"value":"object_types"}]},{"values":[{"value":""}]}]},
    {"idno":"swapped","bundles":[{"values":[{"value":"Permuté"}]},{"values":[{"value":"object_types"}]}]},
    {"idno":"","bundles":[{"values":[{"value":"object_types"}]}]},
    {"idno":"no bundles"},
    {"idno":"code as number","bundles":[{"values":[{"value":1}]}]},
    {"idno":"root node lower case","bundles":[{"values":[{"value":"object_types"}]}]}
])");

// tq_objects uses list object_types and tq_object_representations uses
// object_representation_types. The fallback runs both when the schema list is empty and when the
// schema call fails, and the schema's error is then not reported.
TEST(GraphqlClient, ListItemsStandInForAnEmptyOrFailingSchema) {
    const std::vector<TypeItem> object_types{{"image", "Image"},
                                             {"bare", "bare"},
                                             {"blank", "blank"},
                                             {"root node lower case", "root node lower case"}};
    struct Case {
        const char* name;
        std::optional<Reply> schema; // nullopt: the fake's empty list
    };
    const Case cases[] = {
        {"empty list", std::nullopt},
        {"failing schema", Reply::json(R"({"errors":[{"message":"Schema down"}]})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        fake.set_list_items(list_items);
        if (c.schema)
            fake.server().on("POST", "/service.php/Schema",
                             [&](const RecordedRequest&) { return *c.schema; });
        auto client = client_for(fake.settings());
        auto types = client->list_types("tq_objects");
        ASSERT_TRUE(types.has_value()) << types.error();
        EXPECT_EQ(*types, object_types);
        auto representations = client->list_types("tq_object_representations");
        ASSERT_TRUE(representations.has_value()) << representations.error();
        EXPECT_EQ(*representations, (std::vector<TypeItem>{{"front", "Recto"}}));
        auto search = fake.server().requests_to("POST", "/service.php/Search");
        // One Search per list_types call, each sent with the fake's jwt as bearer.
        ASSERT_EQ(search.size(), 2u);
        EXPECT_EQ(search[0].header("Authorization"),
                  std::string("Bearer ") + FakeGraphqlInstance::jwt);
    }
}

TEST(GraphqlClient, ListTypeFailures) {
    struct Case {
        const char* name;
        std::string table;
        std::optional<Reply> schema;
        std::optional<Reply> search;
        // Compared as a whole: either the types expected or the error built by fail().
        Result<std::vector<TypeItem>> outcome;
    };
    const Reply failing = Reply::json(R"({"errors":[{"message":"boom"}]})");
    // Only the two object tables fall back, and only on an exact match, so TQ_OBJECTS and
    // tq_entities return the schema's result, empty list or error. A failing fallback reports only
    // its own error with the list name, and a result that is not an array counts as finding
    // nothing.
    const std::vector<Case> cases{
        {"fallback fails: only its error", "tq_objects", failing,
         Reply::json(R"({"errors":[{"message":"no search"}]})"),
         fail("Récupération des items de la liste object_types échouée : no search")},
        {"fallback finds nothing", "tq_object_representations", std::nullopt,
         data({{"find", {{"result", list_items.at(1) /* not an array */}}}}),
         fail("Aucun type trouvé dans la liste « object_representation_types » de "
              "l'instance.")},
        {"other table, empty list", "tq_entities", std::nullopt, std::nullopt,
         std::vector<TypeItem>{}},
        {"other table, failing schema", "tq_entities", failing, std::nullopt,
         fail("Récupération des types de tq_entities échouée : boom")},
        {"table compared exactly", "TQ_OBJECTS", std::nullopt, std::nullopt,
         std::vector<TypeItem>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        if (c.schema)
            fake.server().on("POST", "/service.php/Schema",
                             [&](const RecordedRequest&) { return *c.schema; });
        if (c.search)
            fake.server().on("POST", "/service.php/Search",
                             [&](const RecordedRequest&) { return *c.search; });
        EXPECT_EQ(client_for(fake.settings())->list_types(c.table), c.outcome);
    }
}

TEST(GraphqlClient, TableIsEscapedInTheSchemaDocument) {
    FakeGraphqlInstance fake;
    // The quote in the table name must be escaped in the Schema document; the fake's empty schema
    // makes an empty list for this table.
    auto types = client_for(fake.settings())->list_types("a\"b");
    ASSERT_TRUE(types.has_value()) << types.error();
    EXPECT_TRUE(types->empty());
    EXPECT_EQ(
        fake.documents("Schema"),
        std::vector<std::string>{R"(query { types(table: "a\"b") { types { code, name } } })"});
}

// The fake stores the file as "." + name + ".part": substr(1, size - 6) drops the dot and the five
// characters of ".part", so ".abc.part" (9 characters) gives "abc". Returns "" when nothing was
// uploaded.
std::string stored_name(const FakeGraphqlInstance& fake) {
    auto uploads = fake.uploads();
    EXPECT_EQ(uploads.size(), 1u);
    if (uploads.empty())
        return {};
    const std::string& part = uploads[0].file_name; // ".{upload name}.part"
    return part.substr(1, part.size() - 6);
}

TEST(GraphqlClientUpload, CreatesTheObjectThenTheRepresentation) {
    FakeGraphqlInstance fake;
    Settings settings = fake.settings();
    // A URL ending in /index.php/ is also cut back to the base, as the editor URL below shows.
    settings.url += "/index.php/";
    settings.representation_type = " front ";
    auto client = client_for(settings);
    const std::string file = "JPEG bytes";
    auto result = client->upload("A\"1", "Photo 1.JPG", bytes_of(file));
    ASSERT_TRUE(result.has_value()) << result.error();

    // 101 and 501 are the ids the fake assigns to the new object and representation, and the idno
    // is returned unescaped.
    EXPECT_EQ(result->idno, "A\"1");
    EXPECT_EQ(result->object_id, 101);
    EXPECT_TRUE(result->object_created);
    EXPECT_EQ(result->representation_id, 501);
    EXPECT_EQ(result->editor_url,
              fake.base_url() + "/index.php/editor/objects/ObjectEditor/Edit/object_id/101");
    EXPECT_EQ(result->version, ApiVersion::GraphqlV2);

    // The representation's media value is the fake's stored prefix followed by the name the file
    // was uploaded under.
    const std::string media = FakeGraphqlInstance::stored_prefix + stored_name(fake);
    // The whole upload uses one login.
    EXPECT_EQ(fake.documents("Auth").size(), 1u);
    // The object is looked up by idno with an EQ criterion and created with its idno as preferred
    // label. With no object type set, the create has no type clause. The representation gets the
    // trimmed type, the label, the media value and a relationship to object 101.
    EXPECT_EQ(
        fake.documents("Search"),
        std::vector<std::string>{
            R"(query { find(table: "tq_objects", criteria: [{ name: "tq_objects.idno", operator: EQ, value: "A\"1" }]) { count, result { id } } })"});
    EXPECT_EQ(
        fake.documents("Edit"),
        (std::vector<std::string>{
            R"(mutation { add(table: "tq_objects", idno: "A\"1", bundles: [{ name: "preferred_labels", value: "A\"1" }]) { id, idno, errors { code, message, bundle } } })",
            R"(mutation { add(table: "tq_object_representations", type: "front", bundles: [{ name: "preferred_labels", value: "A\"1" }, { name: "media", value: ")" +
                media +
                R"(" }], relationships: [{ target: "tq_objects", targetId: 101 }]) { id, idno, errors { code, message, bundle }, warnings { code, message, bundle } } })"}));
    ASSERT_EQ(fake.objects().size(), 1u);
    EXPECT_EQ(fake.objects()[0].idno, "A\"1");
    ASSERT_EQ(fake.representations().size(), 1u);
    EXPECT_EQ(fake.representations()[0].media, media);
    EXPECT_EQ(fake.uploads()[0].bytes, file);
}

// A non-empty object type adds an escaped type clause right after the table, and an empty
// representation type leaves its clause out entirely.
TEST(GraphqlClientUpload, TypeClausesFollowTheSettings) {
    FakeGraphqlInstance fake;
    Settings settings = fake.settings();
    settings.object_type = "ph\"oto";
    auto result = client_for(settings)->upload("A1", "a.png", bytes_of("png"));
    ASSERT_TRUE(result.has_value()) << result.error();
    auto edits = fake.documents("Edit");
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_TRUE(edits[0].starts_with(
        R"(mutation { add(table: "tq_objects", type: "ph\"oto", idno: "A1", bundles: )"))
        << edits[0];
    EXPECT_TRUE(edits[1].starts_with(
        R"(mutation { add(table: "tq_object_representations", bundles: [{ name: "preferred_labels")"))
        << edits[1];
}

// Only an integer first search result counts as an existing object, negative ones included. A
// digit string, a float, 2^63 (one above the int64 maximum) or a non-integer first result all lead
// to creating object 101.
TEST(GraphqlClientUpload, OnlyAnIntegerFirstResultIsAnExistingObject) {
    struct Case {
        const char* name;
        std::vector<json> found_ids;
        std::int64_t object_id;
        bool created;
    };
    const std::vector<Case> cases{
        {"integer", {12}, 12, false},
        {"negative", {-5}, -5, false},
        {"text of digits", {"12"}, 101, true},
        {"float", {json::parse("4.0")}, 101, true},
        {"beyond 64 bits", {json::parse("9223372036854775808")}, 101, true},
        {"only the first result counts", {"x", 12}, 101, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        for (const auto& id : c.found_ids)
            fake.add_object("A1", id);
        auto result = client_for(fake.settings())->upload("A1", "a.jpg", bytes_of("x"));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->object_id, c.object_id);
        EXPECT_EQ(result->object_created, c.created);
        // objects() lists only objects created through Edit, not ones added with add_object.
        EXPECT_EQ(fake.objects().size(), c.created ? 1u : 0u);
        ASSERT_EQ(fake.representations().size(), 1u);
        EXPECT_EQ(fake.representations()[0].object_id, c.object_id);
        EXPECT_TRUE(result->editor_url.ends_with("/object_id/" + std::to_string(c.object_id)));
    }
}

TEST(GraphqlClientUpload, MutationAnswers) {
    struct Case {
        const char* name;
        std::optional<Reply> object;
        std::optional<Reply> representation;
        // Mutation errors are joined after " : ", while a failing call is reported after " échouée
        // : " with graphql_call's text.
        std::string error;          // empty: success
        std::int64_t object_id = 0; // on success
    };
    auto add = [](json value) { return data({{"add", std::move(value)}}); };
    // Errors win over a present id. An id must be an integer or an array whose first element is
    // one, and the representation's warnings never fail the upload.
    const std::vector<Case> cases{
        {"object errors win over its id",
         add({{"id", 9}, {"errors", {{{"message", "bad idno"}}, {{"message", "dup"}}}}}),
         std::nullopt, "Création de l'objet « A\"1 » : bad idno ; dup"},
        {"object without id", add({{"errors", json::array()}}), std::nullopt,
         "Création de l'objet « A\"1 » : aucun identifiant retourné."},
        {"object id as text", add({{"id", "9"}}), std::nullopt,
         "Création de l'objet « A\"1 » : aucun identifiant retourné."},
        {"object call fails", Reply::html("<html/>", 502), std::nullopt,
         "Création de l'objet « A\"1 » échouée : Réponse invalide du serveur (HTTP 502 Bad "
         "Gateway) : vérifiez l'adresse de l'instance."},
        {"object id array takes the first", add({{"id", {9, 10}}}), std::nullopt, "", 9},
        {"representation errors", std::nullopt, add({{"id", 3}, {"errors", {{{"message", "m"}}}}}),
         "Création de la représentation pour « A\"1 » : m"},
        {"representation without id", std::nullopt, add(nullptr),
         "Création de la représentation pour « A\"1 » : aucun identifiant retourné."},
        {"representation call fails", std::nullopt,
         Reply::json(R"({"errors":[{"message":"quota"}]})"),
         "Création de la représentation pour « A\"1 » échouée : quota"},
        {"representation warnings are ignored", std::nullopt,
         add({{"id", 3}, {"errors", json::array()}, {"warnings", {{{"message", "w"}}}}}), "", 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraphqlInstance fake;
        // Tells the two adds apart by the table name in the body; steps with no reply given in the
        // case get ids 101 and 501.
        fake.server().on("POST", "/service.php/Edit", [&](const RecordedRequest& request) {
            bool object = request.body.find("tq_object_representations") == std::string::npos;
            if (object && c.object)
                return *c.object;
            if (!object && c.representation)
                return *c.representation;
            return add({{"id", object ? 101 : 501}});
        });
        auto result = client_for(fake.settings())->upload("A\"1", "a.jpg", bytes_of("x"));
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->object_id, c.object_id);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
        // The file goes up only for an object that exists.
        EXPECT_EQ(fake.uploads().size(), c.object && !c.error.empty() ? 0u : 1u);
    }
}

// The error quotes the idno as typed, not escaped, and no Edit is tried after a failed search.
TEST(GraphqlClientUpload, FailedSearchNamesTheNumberAsTyped) {
    FakeGraphqlInstance fake;
    fake.server().on("POST", "/service.php/Search", [](const RecordedRequest&) {
        return Reply::json(R"({"errors":[{"message":"boom"}]})");
    });
    EXPECT_EQ(client_for(fake.settings())->upload("A\"1", "a.jpg", bytes_of("x")).error(),
              "Recherche de l'objet « A\"1 » échouée : boom");
    EXPECT_TRUE(fake.documents("Edit").empty());
}

TEST(GraphqlClientUpload, NothingIsUndoneAndTheNextUploadFindsTheObject) {
    FakeGraphqlInstance fake;
    auto client = client_for(fake.settings());
    // The object add succeeds with id 88 while every representation add fails.
    fake.server().on("POST", "/service.php/Edit", [](const RecordedRequest& request) {
        if (request.body.find("tq_object_representations") != std::string::npos)
            return Reply::json(R"({"errors":[{"message":"no media"}]})");
        return data({{"add", {{"id", 88}}}});
    });
    EXPECT_EQ(client->upload("A1", "a.jpg", bytes_of("x")).error(),
              "Création de la représentation pour « A1 » échouée : no media");

    // Restores the fake's own handlers, and add_object makes the search find the object left by
    // the first attempt.
    fake.install_routes();
    fake.add_object("A1", 88);
    auto result = client->upload("A1", "a.jpg", bytes_of("x"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->object_created);
    EXPECT_EQ(result->object_id, 88);
    // Two Edits from the first upload, the object and the failed representation, plus one
    // representation add from the second.
    EXPECT_EQ(fake.documents("Edit").size(), 2u + 1u);
}

// A login page without a CSRF token gives an error passed on without any prefix, after the object
// was already created.
TEST(GraphqlClientUpload, WebSessionFailureIsPassedOnUnchanged) {
    FakeGraphqlInstance fake;
    fake.server().on("GET", "/index.php/system/auth/login", [](const RecordedRequest&) {
        return Reply::html("<html>maintenance</html>");
    });
    EXPECT_EQ(client_for(fake.settings())->upload("A1", "a.jpg", bytes_of("x")).error(),
              "Jeton CSRF introuvable sur la page de login de l'instance.");
    EXPECT_EQ(fake.objects().size(), 1u); // created before, and left
    EXPECT_TRUE(fake.representations().empty());
}

} // namespace
} // namespace lumidrop::graphql
