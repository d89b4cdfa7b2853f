/*
 * Uploads one file, or removes one, over SFTP, each time on a fresh connection from sftp_connect.
 * A deposit creates the file exclusively, writes every byte, closes the handle and then resolves
 * the name to an absolute path; sftp_remove later takes that path. Any failure after the
 * connection is reworded in French with the file's name and the client's cause.
 */
#include "sftp/sftp_deposit.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "sftp/ssh_connection.hpp"

namespace lumidrop::sftp {

Result<std::string> sftp_deposit(const SftpParams& params, std::string_view name,
                                 std::span<const std::byte> bytes) {
    auto session = sftp_connect(params);
    if (!session)
        return std::unexpected(session.error());
    auto& sftp = **session;

    // Never over a file that this deposit did not make: a deposit of the same
    // name in the same second, by another upload, keeps its own.
    auto handle = sftp.open(name, open_write | open_create | open_exclusive);
    if (!handle)
        return fail(fmt::format("Création du fichier « {} » sur le serveur impossible : {}", name,
                                handle.error()));
    if (auto written = sftp.write_all(*handle, bytes); !written)
        return fail(fmt::format("Écriture du fichier « {} » sur le serveur échouée : {}", name,
                                written.error()));
    if (auto closed = sftp.close(*handle); !closed)
        return fail(fmt::format("Clôture du fichier « {} » sur le serveur échouée : {}", name,
                                closed.error()));
    // Resolved only after the close has succeeded, so the path given back names a file whose
    // writes have all been answered; a failure here still leaves the file on the server.
    auto absolute = sftp.realpath(name);
    if (!absolute)
        return fail(fmt::format("Résolution du chemin absolu de « {} » impossible : {}", name,
                                absolute.error()));
    (void)sftp.close_session();
    log_line(fmt::format("SFTP : déposé {} -> {}", name, *absolute));
    return *absolute;
}

Result<void> sftp_remove(const SftpParams& params, std::string_view absolute_path) {
    auto session = sftp_connect(params);
    if (!session)
        return std::unexpected(session.error());
    // The session is closed whether or not the removal succeeded, and the close's own result is
    // dropped: only the removal's error reaches the caller.
    auto removed = (*session)->remove(absolute_path);
    (void)(*session)->close_session();
    if (!removed)
        return fail(fmt::format("Suppression de « {} » sur le serveur impossible : {}",
                                absolute_path, removed.error()));
    return {};
}

} // namespace lumidrop::sftp
