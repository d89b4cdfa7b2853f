#include "sftp/known_hosts.hpp"

#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/append_file.hpp"
#include "platform/config_dir.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"
#include "platform/whole_file.hpp"

namespace lumidrop::sftp {

namespace {

constexpr const char* record_name = "known_hosts.txt";
// Far above any real record (a line is under a kilobyte), and keeps what a
// wrong file can cost bounded.
constexpr std::uintmax_t record_size_limit = 16 * 1024 * 1024;

// Held with the file lock below, from the reading of the record to the end
// of the append. The file lock alone would do on a local disk, but where it
// is emulated by record locks (NFS) threads of one process share it.
std::timed_mutex record_lock;

std::string changed_key_reason() {
    return "La clé d'hôte présentée par le serveur diffère de celle enregistrée pour ce serveur "
           "lors de la première connexion : connexion refusée. Si le changement de clé du "
           "serveur est attendu, supprimez la ligne de ce serveur dans known_hosts.txt, dans le "
           "dossier de configuration de l'application.";
}

std::string unavailable_reason(std::string_view cause) {
    return fmt::format(
        "Le registre des clés d'hôte connues known_hosts.txt n'a pas pu être lu ou écrit : {}",
        cause);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

struct Entry {
    std::string_view host;
    std::uint16_t port;
    std::string_view algorithm;
    std::string_view key;
};

// A line with exactly four fields and a port from 0 to 65535, or nothing.
std::optional<Entry> parse_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        auto space = line.find(' ', start);
        fields.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    if (fields.size() != 4)
        return std::nullopt;
    const auto& port_text = fields[1];
    unsigned port = 0;
    auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size() ||
        port > 65535)
        return std::nullopt;
    return Entry{fields[0], static_cast<std::uint16_t>(port), fields[2], fields[3]};
}

} // namespace

Result<void> KnownHostsHandler::verify_host_key(
    const HostKey& key,
    const std::optional<std::chrono::steady_clock::time_point>& deadline) const {
    // A check that hangs, in this process or another, must not hold every
    // later connection: past the deadline the record counts as unavailable.
    std::unique_lock guard(record_lock, std::defer_lock);
    if (!deadline)
        guard.lock();
    else if (!guard.try_lock_until(*deadline))
        return fail(unavailable_reason(platform::os_error_text(EWOULDBLOCK)));

    auto folder = platform::config_dir();
    if (!folder)
        return fail(unavailable_reason(folder.error()));
    // The lock is taken on the record itself, so the folder must exist. A
    // missing folder holds no record, so it would be made for the new line
    // anyway.
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error)
        return fail(unavailable_reason(platform::os_error_text(error)));
    auto path = *folder / record_name;
    // Other Lumidrop processes meeting the same host wait here, so the first
    // key recorded is the one that every later check sees.
    auto lock = platform::FileLock::acquire(path, deadline);
    if (!lock)
        return fail(unavailable_reason(lock.error()));
    auto record = platform::read_whole_file(path, record_size_limit);
    if (!record)
        return fail(unavailable_reason(record.error()));

    std::string_view rest = *record;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto entry = parse_line(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!entry || entry->port != port || !ascii_iequal(entry->host, host))
            continue;
        // The first entry of a host and port is the one that counts.
        if (entry->algorithm == key.algorithm && entry->key == key.blob_base64)
            return {};
        return fail(changed_key_reason());
    }

    std::string line = fmt::format("{} {} {} {}\n", host, port, key.algorithm, key.blob_base64);
    if (!record->empty() && record->back() != '\n')
        line.insert(line.begin(), '\n');
    errno = 0;
    if (!platform::append_with_one_write(path, line))
        return fail(unavailable_reason(platform::os_error_text(errno != 0 ? errno : EIO)));
    return {};
}

} // namespace lumidrop::sftp
