#include "sftp/key_exchange_watch.hpp"

#include <charconv>
#include <string_view>

#include <libssh/callbacks.h>

namespace lumidrop::sftp {

namespace {

using namespace std::string_view_literals;

thread_local KeyExchangeWatch* active_watch = nullptr;

// Installed for good on every thread that connects: libssh cannot take a
// callback back, and without one it would write to standard error.
void read_log(int, const char* function, const char* message, void*) {
    if (active_watch != nullptr && function != nullptr && message != nullptr)
        active_watch->on_log(function, message);
}

} // namespace

KeyExchangeWatch::KeyExchangeWatch(ssh_session session)
    : session_(session), previous_level_(ssh_get_log_level()), previous_watch_(active_watch) {
    active_watch = this;
    ssh_set_log_callback(&read_log);
    ssh_set_log_level(SSH_LOG_PACKET);
}

KeyExchangeWatch::~KeyExchangeWatch() {
    ssh_set_log_level(previous_level_);
    active_watch = previous_watch_;
}

// libssh writes "Negotiated {kex},{host key},..." once the methods are
// chosen, then "packet: read type {type} [len={},padding={},comp={},payload={}]"
// for every packet it receives, and "Socket exception callback: {code} ({errno})"
// just before it sets the error of a socket exception.
void KeyExchangeWatch::on_log(const char* function, const char* message) noexcept {
    std::string_view text(message);
    // libssh logs each error it sets, from the function that sets it. Our
    // record of host keys is not libssh's, so the session has no host: its
    // known-hosts lookup, as it orders the host-key list for its KEXINIT,
    // fails with a fatal error that it then goes on past.
    if (function == "ssh_session_get_host_port"sv) {
        lookup_error_ = ssh_get_error(session_);
        return;
    }
    if (text.find("Socket exception callback: "sv) != std::string_view::npos) {
        if (!fatal_before_exception_ && ssh_get_error_code(session_) == SSH_FATAL &&
            ssh_get_error(session_) != lookup_error_)
            fatal_before_exception_ = ssh_get_error(session_);
        return;
    }
    if (!group_exchange_) {
        auto at = text.find("Negotiated "sv);
        if (at != std::string_view::npos)
            group_exchange_ = text.substr(at + "Negotiated "sv.size())
                                  .starts_with("diffie-hellman-group-exchange");
        return;
    }
    if (!*group_exchange_ || group_payload_ ||
        text.find("packet: read type 31 ["sv) == std::string_view::npos)
        return;
    auto at = text.find("payload="sv);
    if (at == std::string_view::npos)
        return;
    auto digits = text.substr(at + "payload="sv.size());
    std::uint32_t payload = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), payload);
    if (error == std::errc() && end != digits.data())
        group_payload_ = payload;
}

std::string KeyExchangeWatch::failure() const {
    return fatal_before_exception_.value_or(ssh_get_error(session_));
}

bool KeyExchangeWatch::group_too_small() const {
    if (!group_exchange_.value_or(false))
        return false;
    // The group is the type byte, the prime and the generator, each of
    // the two with a 4-byte length. A prime of b bits takes b / 8 + 1 bytes
    // (a leading zero keeps it positive) and a generator at least one, so
    // the prime has at most payload - 10 bytes. A generator longer than its
    // usual single byte would let a prime that many bytes shorter pass.
    // A group that did not show at all is not taken on trust.
    if (!group_payload_)
        return true;
    constexpr std::uint32_t prime_bytes_needed = minimum_bits / 8 + 1;
    return *group_payload_ < 10 + prime_bytes_needed;
}

} // namespace lumidrop::sftp
