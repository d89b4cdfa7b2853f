#include "json_v17/json_v17_client.hpp"

#include <gtest/gtest.h>

namespace lumidrop::json_v17 {
namespace {

Settings settings_with(std::string url) {
    Settings settings;
    settings.url = std::move(url);
    settings.login = " marie ";
    settings.password = " pw ";
    return settings;
}

TEST(JsonV17Construction, AddressGivesBaseAndSftpHost) {
    struct Case {
        const char* url;
        const char* base_url;
        const char* sftp_host;
    };
    const Case cases[] = {
        {"https://Tessarion.Example.org:8443/ca/service.php/",
         "https://Tessarion.Example.org:8443/ca", "tessarion.example.org"},
        {"http://127.0.0.1:8080/index.php", "http://127.0.0.1:8080", "127.0.0.1"},
        {"http://[::1]:8080/", "http://[::1]:8080", "[::1]"},
        {"https://user:secret@host.example/", "https://user:secret@host.example", "host.example"},
        {" https://host.example ", " https://host.example ", "host.example"},
        // IDNA refuses a label that begins with a hyphen, in any locale: the
        // name stays as typed.
        {"https://-ä.example/", "https://-ä.example", "-ä.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto client = JsonV17Client::from_settings(settings_with(c.url));
        ASSERT_TRUE(client) << client.error();
        EXPECT_EQ((*client)->base_url(), c.base_url);
        EXPECT_EQ((*client)->sftp_host(), c.sftp_host);
        EXPECT_EQ((*client)->api_version(), ApiVersion::JsonV17);
    }
}

TEST(JsonV17Construction, AddressWithoutHostIsRefused) {
    // A blank or a line end in the host would break the line of known_hosts.txt.
    for (const char* url : {"", "tessarion.example.org", "http://", "https://:443/x", "file:///srv",
                            "http://a%0Ab/", "https://a%20b/", "https://a b/"}) {
        SCOPED_TRACE(url);
        auto client = JsonV17Client::from_settings(settings_with(url));
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error(), "URL de l'instance invalide : hôte SFTP introuvable.");
    }
}

TEST(JsonV17Construction, TypesAndImportFolderAreTidied) {
    struct Case {
        const char* import_path;
        const char* expected;
    };
    const Case cases[] = {
        {"/", ""},
        {"  ///  ", ""},
        {"/srv/import//", "/srv/import"},
        {"\u00a0/srv/a/b/\t", "/srv/a/b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.import_path);
        auto settings = settings_with("https://h.example");
        settings.object_type = "\u2003ca_obj \n";
        settings.representation_type = " front ";
        settings.import_path = c.import_path;
        auto client = JsonV17Client::from_settings(settings);
        ASSERT_TRUE(client);
        EXPECT_EQ((*client)->import_path(), c.expected);
        EXPECT_EQ((*client)->object_type(), "ca_obj");
        EXPECT_EQ((*client)->representation_type(), "front");
    }
}

TEST(JsonV17Construction, DepositNameIsStampedAndSanitised) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    struct Case {
        system_clock::time_point now;
        const char* file_name;
        const char* expected;
    };
    const Case cases[] = {
        {system_clock::time_point(seconds(1700000000)), "photo é.jpg", "1700000000_photo__.jpg"},
        {system_clock::time_point(seconds(1700000000)) + std::chrono::milliseconds(999), "a.pdf",
         "1700000000_a.pdf"},
        {system_clock::time_point(seconds(-5)), "x.png", "0_x.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        EXPECT_EQ(deposit_name(c.now, c.file_name), c.expected);
    }
}

} // namespace
} // namespace lumidrop::json_v17
