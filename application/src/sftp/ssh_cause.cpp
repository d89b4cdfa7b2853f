/*
 * Turns libssh's error text into fixed causes by matching its known wording. A few parsers pull
 * details out of the messages that carry them, and prefix or equality tests group the rest.
 * ssh_cause tries them in order and returns the first match. A parser returns nullopt on any
 * message whose shape differs, so a partial match falls through to the later tests, and text that
 * matches nothing passes through unchanged.
 */
#include "sftp/ssh_cause.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace lumidrop::sftp {

namespace {

using namespace std::string_view_literals;

// The text between `before` and the next `after`, if both are there.
std::optional<std::string_view> between(std::string_view text, std::string_view before,
                                        std::string_view after) {
    auto start = text.find(before);
    if (start == std::string_view::npos)
        return std::nullopt;
    // Only the first `before` counts, and `after` is searched for past its end. For example, text
    // "a(12)b" with "(" and ")" gives "12".
    start += before.size();
    auto end = text.find(after, start);
    if (end == std::string_view::npos)
        return std::nullopt;
    return text.substr(start, end - start);
}

std::optional<std::uint32_t> leading_number(std::string_view text) {
    std::uint32_t value = 0;
    // from_chars reads digits only as far as they go, so "12 rest" gives 12. No leading digit, or
    // a value too large for 32 bits, gives nullopt.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// "kex error : no match for method {what}: server [{theirs}], client [{ours}]"
std::optional<std::string> no_common_algorithm(std::string_view message) {
    constexpr auto prefix = "kex error : no match for method "sv;
    if (!message.starts_with(prefix))
        return std::nullopt;
    auto what = between(message, prefix, ": server ["sv);
    auto theirs = between(message, ": server ["sv, "], client ["sv);
    if (!what || !theirs || !message.ends_with(']'))
        return std::nullopt;
    // `theirs` was found, so "], client [" occurs and find cannot return npos here. Its first
    // occurrence is the one `theirs` ended at, and ours runs to just before the closing ']'.
    auto ours_start = message.find("], client ["sv) + "], client ["sv.size();
    auto ours = message.substr(ours_start, message.size() - 1 - ours_start);

    constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"kex algos", "key exchange"},
        {"server host key algo", "host key"},
        {"encryption", "cipher"},
        {"mac algo", "MAC"},
        {"compression algo", "compression"},
    };
    std::string_view kind = *what;
    // A method name that no entry begins is quoted as libssh gave it.
    for (const auto& [libssh_words, ours_words] : kinds)
        if (what->starts_with(libssh_words))
            kind = ours_words;
    return fmt::format("No common {} algorithm - ours: {}, theirs: {}", kind, ours, *theirs);
}

// "Channel opening failure: channel {n} error ({code}) {text}"
std::optional<std::string> channel_refused(std::string_view message) {
    if (!message.starts_with("Channel opening failure: "sv))
        return std::nullopt;
    auto code_text = between(message, " error ("sv, ")"sv);
    auto code = code_text ? leading_number(*code_text) : std::nullopt;
    if (!code)
        return std::nullopt;
    constexpr std::string_view reasons[] = {"AdministrativelyProhibited", "ConnectFailed",
                                            "UnknownChannelType", "ResourceShortage"};
    // Codes 1 to 4 index the table from 0, so code 2 gives "ConnectFailed". Any other code, 0
    // included, gives "Unknown".
    auto reason = *code >= 1 && *code <= 4 ? reasons[*code - 1] : "Unknown"sv;
    return fmt::format("Failed to open channel ({})", reason);
}

// "read_packet(): Packet len too high({length} {hex})"
std::optional<std::string> bad_packet_size(std::string_view message) {
    constexpr auto prefix = "read_packet(): Packet len too high("sv;
    if (!message.starts_with(prefix))
        return std::nullopt;
    // Only the decimal length after the parenthesis is kept: "...too high(70000 {hex})" yields
    // "Bad packet size: 70000".
    auto length = leading_number(message.substr(prefix.size()));
    if (!length)
        return std::nullopt;
    return fmt::format("Bad packet size: {}", *length);
}

// libssh words the end of the connection as a socket error; a reset or a
// broken pipe is the peer going away just as much as an orderly close.
bool connection_closed(std::string_view message) {
    constexpr auto prefix = "Socket error: "sv;
    if (!message.starts_with(prefix))
        return false;
    auto rest = message.substr(prefix.size());
    // The reset and broken-pipe texts are the standard library's own messages for those errors.
    // Any other socket error keeps libssh's words.
    return rest == "disconnected"sv ||
           rest == std::make_error_code(std::errc::connection_reset).message() ||
           rest == std::make_error_code(std::errc::broken_pipe).message();
}

bool starts_with_any(std::string_view message, std::initializer_list<std::string_view> starts) {
    for (auto start : starts)
        if (message.starts_with(start))
            return true;
    return false;
}

} // namespace

std::string ssh_cause(std::string_view message) {
    if (auto cause = no_common_algorithm(message))
        return *cause;
    if (auto cause = channel_refused(message))
        return *cause;
    if (auto cause = bad_packet_size(message))
        return *cause;
    if (connection_closed(message))
        return "Connection closed by the remote side";
    // Every disconnect the server sends reads the same, whatever reason text follows the prefix.
    if (message.starts_with("Received SSH_MSG_DISCONNECT: "sv))
        return "Disconnected";
    if (starts_with_any(message, {"Receiving banner: too large banner", "Protocol mismatch: ",
                                  "No version of SSH protocol usable", "Invalid banner"}))
        return "invalid SSH version string";
    // Integrity failures: a wrong HMAC, or an AEAD tag that does not verify.
    if (message == "HMAC error"sv || message == "Decryption error"sv)
        return "Wrong packet authentication code";
    if (message.starts_with("Failed to verify server hostkey signature"sv))
        return "Wrong server signature";
    // These prefixes come from different stages of the key exchange, and all of them collapse into
    // one cause.
    if (starts_with_any(
            message,
            {"No public key in packet", "Failed to import next public key",
             "No Q_S ECC point in packet", "Incorrect size for server Curve25519 public key",
             "No signature in packet", "Cannot build k number", "Could not generate shared secret",
             "Invalid dh group parameter", "Invalid DH_GEX_GROUP packet",
             "Received DH_GEX_GROUP in invalid state", "The received DH group is not FIPS approved",
             "SSH_KEXINIT received in wrong state", "ssh_packet_kexinit: ",
             "ssh_packet_newkeys called in wrong state", "Invalid state in dh_handshake()"}))
        return "Key exchange failed";
    // Returned as it came, an empty message included.
    return std::string(message);
}

} // namespace lumidrop::sftp
